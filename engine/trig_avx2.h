// The AVX2 forms of the table lookup and the atan2 of trig.h, eight points
// at a time, for the AVX2 kernels (the bulge's row map, the atan2 run of
// trig_avx2.cpp), and that run's declaration. Compiled for AVX2 alone: only
// for code reached when simd::gAvx2 holds.
#pragma once

#include "engine/trig.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

namespace korvo {

// The AVX2 forms, eight points at a time for maps that keep their points in
// registers: only for code compiled for AVX2 (a target attribute) and
// reached when simd::gAvx2 says so. Each lane gives the scalar function's
// bits. A float quotient or difference of two floats equals the double one
// rounded to float (double has more than twice float's precision, so the
// second rounding never matters), which lets these work in float where the
// scalar forms round a double result.

// The 16.16 position of four arguments in the table, held to it.
__attribute__((target("avx2"))) inline __m128i InverseTrigPositionAvx2(
    const InverseTrigTable& table, __m128 x) noexcept {
  const __m256d position =
      _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_cvtps_pd(x), _mm256_set1_pd(table.offset)),
                                  _mm256_set1_pd(table.scale)),
                    _mm256_set1_pd(65536.0));
  // max_pd gives its second operand for a NaN.
  const __m256d top = _mm256_set1_pd(static_cast<double>(InverseTrigTable::kLastIndex << 16));
  return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(position, _mm256_setzero_pd()), top));
}

// table.Lookup of eight arguments. The position is held to the table in
// double before it is truncated, which gives what the truncation and the
// clamp give (a NaN reads the lower end). The table's entries are at most
// pi in 16.16, so the blend of two neighbours fits 32 bits (it is the 64-bit
// one's), and mixed / 65536 is exact in float.
__attribute__((target("avx2"))) inline __m256 InverseTrigLookupAvx2(const InverseTrigTable& table,
                                                                    __m256 x) noexcept {
  const __m256i h = _mm256_set_m128i(InverseTrigPositionAvx2(table, _mm256_extractf128_ps(x, 1)),
                                     InverseTrigPositionAvx2(table, _mm256_castps256_ps128(x)));
  const __m256i i = _mm256_srli_epi32(h, 16);
  const __m256i f = _mm256_and_si256(_mm256_srli_epi32(h, 8), _mm256_set1_epi32(0xff));
  const __m256i left = _mm256_i32gather_epi32(table.entry, i, 4);
  const __m256i right = _mm256_i32gather_epi32(table.entry + 1, i, 4);
  // (left (256 - f) + right f) >> 8 is left + ((right - left) f >> 8): left
  // 256 is a multiple of 256, which the arithmetic shift (a floor) passes
  // whole.
  const __m256i mixed = _mm256_add_epi32(
      left, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(right, left), f), 8));
  return _mm256_mul_ps(_mm256_cvtepi32_ps(mixed), _mm256_set1_ps(1.0f / 65536.0f));
}

// FastAtan2Ratio of eight points.
__attribute__((target("avx2"))) inline __m256 FastAtan2RatioAvx2(__m256 y, __m256 x) noexcept {
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  const __m256 ay = _mm256_andnot_ps(signBit, y);
  const __m256 ax = _mm256_andnot_ps(signBit, x);
  const __m256 steep = _mm256_cmp_ps(ay, ax, _CMP_GT_OQ);
  return _mm256_div_ps(_mm256_blendv_ps(ay, ax, steep), _mm256_blendv_ps(ax, ay, steep));
}

// FastAtan2FromRatio of eight points.
__attribute__((target("avx2"))) inline __m256 FastAtan2FromRatioAvx2(const InverseTrigTable& atan,
                                                                     __m256 y, __m256 x,
                                                                     __m256 ratio) noexcept {
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 ay = _mm256_andnot_ps(signBit, y);
  const __m256 ax = _mm256_andnot_ps(signBit, x);
  const __m256 table = InverseTrigLookupAvx2(atan, ratio);
  const __m256 fromSteep = _mm256_sub_ps(_mm256_set1_ps(kAtanHalfPi), table);
  const __m256 flat = _mm256_and_ps(table, _mm256_cmp_ps(ax, zero, _CMP_GT_OQ));
  __m256 a = _mm256_blendv_ps(flat, fromSteep, _mm256_cmp_ps(ay, ax, _CMP_GT_OQ));
  a = _mm256_blendv_ps(a, _mm256_sub_ps(_mm256_set1_ps(kAtanPi), a),
                       _mm256_cmp_ps(x, zero, _CMP_LT_OQ));
  return _mm256_xor_ps(a, _mm256_and_ps(signBit, _mm256_cmp_ps(y, zero, _CMP_LT_OQ)));
}

// FastAtan2With of eight points.
__attribute__((target("avx2"))) inline __m256 FastAtan2Avx2(const InverseTrigTable& atan, __m256 y,
                                                            __m256 x) noexcept {
  return FastAtan2FromRatioAvx2(atan, y, x, FastAtan2RatioAvx2(y, x));
}

namespace trig_kernels {

// FastAtan2Run's values with AVX2.
__attribute__((target("avx2"))) void FastAtan2RunAvx2(const InverseTrigTable& atan, const float* y,
                                                      const float* x, float* angles,
                                                      int32_t n) noexcept;

}  // namespace trig_kernels
}  // namespace korvo
#endif
