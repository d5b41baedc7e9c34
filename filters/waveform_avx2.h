// WaveTableLookup eight angles at a time with AVX2, for the per-point maps
// that keep their points in registers, and the AVX2 run of lookups of
// waveform_avx2.cpp. Only for code compiled for AVX2 (a target attribute)
// and reached when simd::gAvx2 says so.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include "filters/waveform.h"

namespace korvo {

// values = WaveTableLookup of each lane of degrees, bit for bit. False (and
// values untouched) when a lane lies beyond the lookup limit and needs the
// wrap: the caller then looks those eight up one at a time.
//
// The scalar steps lane by lane: a NaN reads as 0 before it is converted;
// angles within the limit convert to 16.16 in range. The remainder by the
// period comes from a quotient estimated in float and corrected once
// (|n| + period < 2^31, so the products stay in 32 bits); a negative angle's
// position is the period less the remainder of its magnitude. The blend of
// two entries fits 32 bits (entries are at most about 2^17 in size).
__attribute__((target("avx2"))) inline bool WaveTableLookupEightAvx2(__m256 degrees,
                                                                     const WaveTable& table,
                                                                     __m256& values) noexcept {
  const __m256 x = _mm256_and_ps(degrees, _mm256_cmp_ps(degrees, degrees, _CMP_ORD_Q));
  const __m256 size = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
  if (_mm256_movemask_ps(_mm256_cmp_ps(size, _mm256_set1_ps(kWaveLookupLimit), _CMP_GT_OQ))) {
    return false;
  }
  // x * 65536 is exact in float as in double (a power of two, and within
  // +-2^31 here), and truncates the same.
  const __m256i n = _mm256_cvttps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(65536.0f)));
  const __m256i period = _mm256_set1_epi32(kWaveFixedPeriod);
  const __m256i negative = _mm256_cmpgt_epi32(_mm256_setzero_si256(), n);
  __m256i p;
  if (_mm256_movemask_ps(_mm256_cmp_ps(size, _mm256_set1_ps(360.0f), _CMP_LT_OQ)) == 0xff) {
    // |x| < 360 gives |n| < period: the remainder is |n| itself, and a
    // negative angle sits at period - |n| = period + n.
    p = _mm256_add_epi32(n, _mm256_and_si256(negative, period));
  } else {
    const __m256i magnitude = _mm256_abs_epi32(n);
    // The quotient estimated in float: |n| below 2^31 over the period is at
    // most 92, and three float roundings move it by far less than one.
    const __m256i q = _mm256_cvttps_epi32(
        _mm256_mul_ps(_mm256_cvtepi32_ps(magnitude),
                      _mm256_set1_ps(1.0f / static_cast<float>(kWaveFixedPeriod))));
    __m256i r = _mm256_sub_epi32(magnitude, _mm256_mullo_epi32(q, period));
    // One step either way puts r into [0, period).
    r = _mm256_add_epi32(r,
                         _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), r), period));
    r = _mm256_sub_epi32(r, _mm256_andnot_si256(_mm256_cmpgt_epi32(period, r), period));
    p = _mm256_blendv_epi8(r, _mm256_sub_epi32(period, r), negative);
  }
  const __m256i i = _mm256_srli_epi32(p, 16);
  const __m256i f = _mm256_and_si256(_mm256_srli_epi32(p, 8), _mm256_set1_epi32(255));
  const __m256i left = _mm256_i32gather_epi32(table.entries + 1, i, 4);
  const __m256i right = _mm256_i32gather_epi32(table.entries + 2, i, 4);
  // (left (256 - f) + right f) >> 8 is left + ((right - left) f >> 8): left
  // 256 is a multiple of 256, which the arithmetic shift (a floor) passes
  // whole.
  const __m256i v = _mm256_add_epi32(
      left, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(right, left), f), 8));
  // float(v) / 65536 as WaveTableLookup: the same rounding to float, then an
  // exact scaling by a power of two.
  values = _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_set1_ps(1.0f / 65536.0f));
  return true;
}

namespace waveform_kernels {

// WaveTableLookupRun's values with AVX2.
__attribute__((target("avx2"))) void WaveTableLookupRunAvx2(const float* degrees, float* values,
                                                            int32_t n,
                                                            const WaveTable& table) noexcept;

}  // namespace waveform_kernels
}  // namespace korvo

#endif
