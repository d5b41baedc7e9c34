// The bilinear sample's AVX2 kernels: one point whose neighbours all lie on
// the source (the inline BilinearSample of area_sampler.h calls it), and a
// run of such points four at a time (BilinearSampleRun). They give the
// SSE2 road's bytes, which the fast-against-plain tests hold them to.
#include "engine/area_sampler_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "engine/area_sampler.h"
#include "engine/bilinear_avx2.h"
#include "engine/bilinear_inside_avx2.h"

namespace korvo {

// The inline path's weights and double sums, all four channels in one
// register.
__attribute__((target("avx2"))) void BilinearSampleInsideAvx2(float v, float h,
                                                              const ImageBuffer& source,
                                                              Pixel& out) noexcept {
  const int32_t r0 = static_cast<int32_t>(v);
  const int32_t c0 = static_cast<int32_t>(h);
  // The weights as the inline path forms them, side by side. In float,
  // v - r0 is exact (it needs no more bits than v) and fx * fy is the one
  // rounding of the exact double product; the other three are formed in
  // double and rounded to float as there.
  const __m128 fraction = _mm_sub_ps(_mm_setr_ps(h, v, 0.0f, 0.0f),
                                     _mm_cvtepi32_ps(_mm_setr_epi32(c0, r0, 0, 0)));  // fx, fy
  const __m128 w11 = _mm_mul_ss(fraction, _mm_shuffle_ps(fraction, fraction, 0x55));
  const __m128d fd = _mm_cvtps_pd(fraction);
  const __m128d w11d = _mm_cvtps_pd(_mm_shuffle_ps(w11, w11, 0x00));
  const __m128 sides = _mm_cvtpd_ps(_mm_sub_pd(fd, w11d));  // w01, w10
  const __m128d fxPlusFy = _mm_add_sd(fd, _mm_unpackhi_pd(fd, fd));
  const __m128 corner =
      _mm_cvtpd_ps(_mm_sub_sd(w11d, _mm_sub_sd(fxPlusFy, _mm_set_sd(1.0))));  // w00
  const __m128 a = _mm_unpacklo_ps(corner, sides);                            // w00, w01, -, w10
  const __m128 b = _mm_unpacklo_ps(sides, w11);                               // w01, w11, w10, -
  const __m256d w = _mm256_cvtps_pd(_mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 2, 1, 0)));
  out = BlendOnePointAvx2(w, source.RowPixels(r0) + c0, source.RowPixels(r0 + 1) + c0);
}

namespace area_kernels {
namespace {

// Four points whose neighbours all lie on the source, channel by channel:
// the lanes are the points, so the weights need no broadcasting. The
// weights and the double products and sums are BilinearSampleInsideAvx2's,
// in the same order; each sum lies within a hair of 0..255 and is limited
// to it after truncation, as the packs there do.
__attribute__((target("avx2"))) inline __m128i BilinearFourAvx2(__m128 v, __m128 h,
                                                                const uint8_t* base,
                                                                intptr_t rowBytes) noexcept {
  const __m128i r0 = _mm_cvttps_epi32(v);
  const __m128i c0 = _mm_cvttps_epi32(h);
  const __m128 fx = _mm_sub_ps(h, _mm_cvtepi32_ps(c0));
  const __m128 fy = _mm_sub_ps(v, _mm_cvtepi32_ps(r0));
  const __m128 w11 = _mm_mul_ps(fx, fy);
  const __m256d fxd = _mm256_cvtps_pd(fx);
  const __m256d fyd = _mm256_cvtps_pd(fy);
  const __m256d w11d = _mm256_cvtps_pd(w11);
  const __m256d w01d = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(fxd, w11d)));
  const __m256d w10d = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sub_pd(fyd, w11d)));
  const __m256d w00d = _mm256_cvtps_pd(_mm256_cvtpd_ps(
      _mm256_sub_pd(w11d, _mm256_sub_pd(_mm256_add_pd(fxd, fyd), _mm256_set1_pd(1.0)))));
  return BlendFourNeighboursAvx2(base, rowBytes, r0, c0, w00d, w01d, w10d, w11d);
}

}  // namespace

__attribute__((target("avx2"))) void BilinearRunAvx2(const float* v, const float* h, int32_t count,
                                                     const ImageBuffer& source,
                                                     Pixel* out) noexcept {
  // BilinearSample's test for the inside, four points at a time (NaN fails).
  const __m128 zero = _mm_setzero_ps();
  const __m128 lastRow = _mm_set1_ps(static_cast<float>(source.Height() - 1));
  const __m128 lastColumn = _mm_set1_ps(static_cast<float>(source.Width() - 1));
  const uint8_t* base = source.Base();
  const intptr_t rowBytes = source.RowBytes();
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128 vs = _mm_loadu_ps(v + i);
    const __m128 hs = _mm_loadu_ps(h + i);
    const __m128 inside = _mm_and_ps(
        _mm_and_ps(_mm_cmp_ps(vs, zero, _CMP_GE_OQ), _mm_cmp_ps(hs, zero, _CMP_GE_OQ)),
        _mm_and_ps(_mm_cmp_ps(vs, lastRow, _CMP_LT_OQ), _mm_cmp_ps(hs, lastColumn, _CMP_LT_OQ)));
    if (_mm_movemask_ps(inside) != 0xF) {
      for (int32_t k = i; k < i + 4; ++k) BilinearSample(v[k], h[k], source, out[k]);
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), BilinearFourAvx2(vs, hs, base, rowBytes));
  }
  for (; i < count; ++i) BilinearSample(v[i], h[i], source, out[i]);
}

}  // namespace area_kernels
}  // namespace korvo
#endif
