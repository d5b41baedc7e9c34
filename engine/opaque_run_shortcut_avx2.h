// The opaque-run shortcut's shape test for eight boxes at once, as the
// AVX2 box kernel (quad_rasterizer_avx2.cpp) forms them; the scalar test
// it matches and the runs' test are in opaque_run_shortcut.h. Compiled for
// AVX2 alone: only for code reached when simd::gAvx2 holds.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

#include "engine/opaque_run_shortcut.h"

namespace korvo::quad_kernels {

// The shape test of OpaqueShape for eight boxes in 32-bit lanes (as
// AreaBoxesAvx2 makes them: x, w >= 0 and x + w below 2^31, likewise y and
// h, so the lanes hold every value), only boxes k < count.

__attribute__((target("avx2"))) inline OpaqueGroup OpaqueShapeLanes(__m256i x, __m256i w, __m256i y,
                                                                    __m256i h, int32_t width,
                                                                    int32_t height,
                                                                    int32_t count) noexcept {
  OpaqueGroup group;
  PixelRect& all = group.all;
  const __m256i ax = _mm256_srai_epi32(x, 8);
  const __m256i ex = _mm256_srai_epi32(_mm256_add_epi32(x, w), 8);
  const __m256i ay = _mm256_srai_epi32(y, 8);
  const __m256i ey = _mm256_srai_epi32(_mm256_add_epi32(y, h), 8);
  const __m256i minusOne = _mm256_set1_epi32(-1);
  const __m256i three = _mm256_set1_epi32(3);
  const __m256i c0 = _mm256_srai_epi32(ax, 8),
                c1 = _mm256_srai_epi32(_mm256_add_epi32(ex, minusOne), 8);
  const __m256i r0 = _mm256_srai_epi32(ay, 8),
                r1 = _mm256_srai_epi32(_mm256_add_epi32(ey, minusOne), 8);
  __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi32(ax, minusOne), _mm256_cmpgt_epi32(ay, minusOne));
  ok = _mm256_and_si256(ok, _mm256_cmpgt_epi32(ex, ax));
  ok = _mm256_and_si256(ok, _mm256_cmpgt_epi32(ey, ay));
  ok = _mm256_andnot_si256(_mm256_cmpgt_epi32(ex, _mm256_set1_epi32(256 * width)), ok);
  ok = _mm256_andnot_si256(_mm256_cmpgt_epi32(ey, _mm256_set1_epi32(256 * height)), ok);
  ok = _mm256_andnot_si256(
      _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_srai_epi32(ex, 8), c0), three), ok);
  ok = _mm256_andnot_si256(
      _mm256_cmpgt_epi32(_mm256_sub_epi32(_mm256_srai_epi32(ey, 8), r0), three), ok);
  // Below 1280 each way where the tests above hold: the product fits.
  const __m256i area = _mm256_mullo_epi32(_mm256_sub_epi32(ex, ax), _mm256_sub_epi32(ey, ay));
  ok = _mm256_and_si256(ok, _mm256_cmpgt_epi32(area, _mm256_set1_epi32(1028)));
  ok = _mm256_and_si256(
      ok, _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
  // The span of the boxes with the shape: lanes without it give way.
  const __m256i high = _mm256_set1_epi32(INT32_MAX);
  __m256i lo = _mm256_blendv_epi8(high, c0, ok), hi = _mm256_blendv_epi8(minusOne, c1, ok);
  __m256i top = _mm256_blendv_epi8(high, r0, ok), bottom = _mm256_blendv_epi8(minusOne, r1, ok);
  // Three halvings leave the minimum (maximum) in every lane.
  lo = _mm256_min_epi32(lo, _mm256_permute2x128_si256(lo, lo, 1));
  hi = _mm256_max_epi32(hi, _mm256_permute2x128_si256(hi, hi, 1));
  top = _mm256_min_epi32(top, _mm256_permute2x128_si256(top, top, 1));
  bottom = _mm256_max_epi32(bottom, _mm256_permute2x128_si256(bottom, bottom, 1));
  lo = _mm256_min_epi32(lo, _mm256_shuffle_epi32(lo, 0x4E));
  hi = _mm256_max_epi32(hi, _mm256_shuffle_epi32(hi, 0x4E));
  top = _mm256_min_epi32(top, _mm256_shuffle_epi32(top, 0x4E));
  bottom = _mm256_max_epi32(bottom, _mm256_shuffle_epi32(bottom, 0x4E));
  lo = _mm256_min_epi32(lo, _mm256_shuffle_epi32(lo, 0xB1));
  hi = _mm256_max_epi32(hi, _mm256_shuffle_epi32(hi, 0xB1));
  top = _mm256_min_epi32(top, _mm256_shuffle_epi32(top, 0xB1));
  bottom = _mm256_max_epi32(bottom, _mm256_shuffle_epi32(bottom, 0xB1));
  all = {_mm256_cvtsi256_si32(lo), _mm256_cvtsi256_si32(hi), _mm256_cvtsi256_si32(top),
         _mm256_cvtsi256_si32(bottom)};
  group.shaped = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(ok)));
  return group;
}

}  // namespace korvo::quad_kernels
#endif
