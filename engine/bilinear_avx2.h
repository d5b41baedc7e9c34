// The gather and blend that every four-point bilinear kernel shares: the two
// upper and two lower neighbours of four points, weighted per channel in
// double and packed back into four pixels. Callers choose the weights (the
// samplers round theirs differently) and check the points lie on the source
// with a row and a column beyond them. Compiled for AVX2 alone: call it only
// where simd::gAvx2 holds.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace korvo {

// Each channel's weighted sum is truncated and limited to 0..255, as
// TruncToByte does.
__attribute__((target("avx2"))) inline __m128i BlendFourNeighboursAvx2(
    const uint8_t* base, intptr_t rowBytes, __m128i rowsOfPoints, __m128i columnsOfPoints, __m256d w00,
    __m256d w01, __m256d w10, __m256d w11) noexcept {
  alignas(16) int32_t rows[4];
  alignas(16) int32_t columns[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(rows), rowsOfPoints);
  _mm_store_si128(reinterpret_cast<__m128i*>(columns), columnsOfPoints);
  // Each point's two upper and two lower neighbours, 64 bits each.
  __m128i upper[2], lower[2];
  for (int32_t pair = 0; pair < 2; ++pair) {
    const int32_t i = 2 * pair;
    const uint8_t* top0 = base + static_cast<intptr_t>(rows[i]) * rowBytes + columns[i] * intptr_t{4};
    const uint8_t* top1 =
        base + static_cast<intptr_t>(rows[i + 1]) * rowBytes + columns[i + 1] * intptr_t{4};
    upper[pair] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top0)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top1)));
    lower[pair] = _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top0 + rowBytes)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top1 + rowBytes)));
  }
  // p00 of the four points, p01, p10, p11.
  const __m128 u0 = _mm_castsi128_ps(upper[0]), u1 = _mm_castsi128_ps(upper[1]);
  const __m128 l0 = _mm_castsi128_ps(lower[0]), l1 = _mm_castsi128_ps(lower[1]);
  const __m128i p00 = _mm_castps_si128(_mm_shuffle_ps(u0, u1, 0x88));
  const __m128i p01 = _mm_castps_si128(_mm_shuffle_ps(u0, u1, 0xDD));
  const __m128i p10 = _mm_castps_si128(_mm_shuffle_ps(l0, l1, 0x88));
  const __m128i p11 = _mm_castps_si128(_mm_shuffle_ps(l0, l1, 0xDD));
  const __m128i byteMask = _mm_set1_epi32(0xff);
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi32(255);
  __m128i result = zero;
  for (int32_t channel = 0; channel < 4; ++channel) {
    const __m128i shift = _mm_cvtsi32_si128(8 * channel);
    const __m256d c00 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(p00, shift), byteMask));
    const __m256d c01 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(p01, shift), byteMask));
    const __m256d c10 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(p10, shift), byteMask));
    const __m256d c11 = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srl_epi32(p11, shift), byteMask));
    const __m256d sum = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w00, c00), _mm256_mul_pd(w01, c01)),
                      _mm256_mul_pd(w10, c10)),
        _mm256_mul_pd(w11, c11));
    const __m128i byte = _mm_min_epi32(_mm_max_epi32(_mm256_cvttpd_epi32(sum), zero), top);
    result = _mm_or_si128(result, _mm_sll_epi32(byte, shift));
  }
  return result;
}

}  // namespace korvo
