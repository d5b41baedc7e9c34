// The gather and blend that every four-point bilinear kernel shares: the two
// upper and two lower neighbours of four points, weighted per channel in
// double and packed back into four pixels. Callers choose the weights (the
// samplers round theirs differently) and check the points lie on the source
// with a row and a column beyond them. Compiled for AVX2 alone: call it only
// where simd::gAvx2 holds. Included by the samplers' AVX2 kernels (the point
// sampler's in point_sampler_avx2.cpp, and the area sampler's).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "engine/pixel.h"

namespace korvo {

// The bytes of one channel of the four points' left (right) neighbours from
// a register holding, per 128-bit lane, two points' neighbour pairs: each
// byte lands in the low byte of a 64-bit lane, the rest zero, so that OR-ing
// in the exponent of 2^52 makes the double 2^52 + byte.
__attribute__((target("avx2"))) inline __m256i NeighbourChannelMaskAvx2(int32_t channel,
                                                                        int32_t right) noexcept {
  const char first = static_cast<char>(4 * right + channel);
  const char second = static_cast<char>(8 + 4 * right + channel);
  const char z = static_cast<char>(0x80);
  return _mm256_setr_epi8(first, z, z, z, z, z, z, z, second, z, z, z, z, z, z, z,  //
                          first, z, z, z, z, z, z, z, second, z, z, z, z, z, z, z);
}

// Two points' neighbour pairs at `offset` from their upper-left neighbours,
// points 0 and 1 in the low lane, 2 and 3 in the high one.
__attribute__((target("avx2"))) inline __m256i NeighbourPairsAvx2(const uint8_t* const* top,
                                                                  intptr_t offset) noexcept {
  const __m128i low = _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top[0] + offset))),
      reinterpret_cast<const double*>(top[1] + offset)));
  const __m128i high = _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top[2] + offset))),
      reinterpret_cast<const double*>(top[3] + offset)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// One channel of the neighbours `mask` picks, as doubles exactly:
// (2^52 + byte) - 2^52.
__attribute__((target("avx2"))) inline __m256d NeighbourChannelAvx2(__m256i neighbours,
                                                                    __m256i mask) noexcept {
  const __m256i exponent = _mm256_set1_epi64x(0x4330000000000000);
  return _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(_mm256_shuffle_epi8(neighbours, mask), exponent)),
      _mm256_castsi256_pd(exponent));
}

// The byte offsets from `base` of four points' upper-left neighbours:
// row x rowBytes + 4 x column in 64 bits (rows and columns are not
// negative; rowBytes fits 32 bits).
__attribute__((target("avx2"))) inline __m256i NeighbourOffsetsAvx2(__m128i rowsOfPoints,
                                                                    __m128i columnsOfPoints,
                                                                    intptr_t rowBytes) noexcept {
  return _mm256_add_epi64(
      _mm256_mul_epi32(_mm256_cvtepi32_epi64(rowsOfPoints), _mm256_set1_epi64x(rowBytes)),
      _mm256_slli_epi64(_mm256_cvtepi32_epi64(columnsOfPoints), 2));
}

// The blend of four points' neighbours as NeighbourPairsAvx2 gathers them
// (`upper` at the points' rows, `lower` a row below). Each channel's
// weighted sum is truncated and limited to 0..255, as TruncToByte does.
__attribute__((target("avx2"))) inline __m128i BlendNeighbourPairsAvx2(__m256i upper, __m256i lower,
                                                                       __m256d w00, __m256d w01,
                                                                       __m256d w10,
                                                                       __m256d w11) noexcept {
  __m128i sums[4];
  for (int32_t c = 0; c < 4; ++c) {
    const __m256i left = NeighbourChannelMaskAvx2(c, 0);
    const __m256i right = NeighbourChannelMaskAvx2(c, 1);
    const __m256d sum = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(w00, NeighbourChannelAvx2(upper, left)),
                                    _mm256_mul_pd(w01, NeighbourChannelAvx2(upper, right))),
                      _mm256_mul_pd(w10, NeighbourChannelAvx2(lower, left))),
        _mm256_mul_pd(w11, NeighbourChannelAvx2(lower, right)));
    sums[c] = _mm256_cvttpd_epi32(sum);
  }
  // Each sum lies in [0, 4 x 255] (weights and bytes are not negative, all
  // finite): it truncates in range and the saturating packs clamp it to
  // 0..255. The packs leave the bytes channel by channel; the shuffle puts
  // them back point by point.
  const __m128i bytes =
      _mm_packus_epi16(_mm_packs_epi32(sums[0], sums[1]), _mm_packs_epi32(sums[2], sums[3]));
  return _mm_shuffle_epi8(bytes,
                          _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
}

// The blend of four points given by row and column (their upper-left
// neighbours).
__attribute__((target("avx2"))) inline __m128i BlendFourNeighboursAvx2(
    const uint8_t* base, intptr_t rowBytes, __m128i rowsOfPoints, __m128i columnsOfPoints,
    __m256d w00, __m256d w01, __m256d w10, __m256d w11) noexcept {
  alignas(16) int32_t rows[4];
  alignas(16) int32_t columns[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(rows), rowsOfPoints);
  _mm_store_si128(reinterpret_cast<__m128i*>(columns), columnsOfPoints);
  const uint8_t* top[4];
  for (int32_t i = 0; i < 4; ++i) {
    top[i] = base + static_cast<intptr_t>(rows[i]) * rowBytes + columns[i] * intptr_t{4};
  }
  return BlendNeighbourPairsAvx2(NeighbourPairsAvx2(top, 0), NeighbourPairsAvx2(top, rowBytes), w00,
                                 w01, w10, w11);
}

// One point's blend: its neighbours top[0], top[1], below[0], below[1]
// weighted by w (w00, w01, w10, w11), every channel's products summed in
// double in that order, truncated and packed into a pixel (each sum lies
// within a hair of 0..255, and the saturating packs clamp it).
__attribute__((target("avx2"))) inline __m256d PixelChannelsAvx2(const Pixel& p) noexcept {
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(p.Word()))));
}

__attribute__((target("avx2"))) inline Pixel BlendOnePointAvx2(__m256d w, const Pixel* top,
                                                               const Pixel* below) noexcept {
  const __m256d sum = _mm256_add_pd(
      _mm256_add_pd(
          _mm256_add_pd(_mm256_mul_pd(_mm256_permute4x64_pd(w, 0x00), PixelChannelsAvx2(top[0])),
                        _mm256_mul_pd(_mm256_permute4x64_pd(w, 0x55), PixelChannelsAvx2(top[1]))),
          _mm256_mul_pd(_mm256_permute4x64_pd(w, 0xAA), PixelChannelsAvx2(below[0]))),
      _mm256_mul_pd(_mm256_permute4x64_pd(w, 0xFF), PixelChannelsAvx2(below[1])));
  const __m128i zero = _mm_setzero_si128();
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(_mm256_cvttpd_epi32(sum), zero), zero);
  return Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(packed)));
}

}  // namespace korvo
