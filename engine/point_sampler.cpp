#include "engine/point_sampler.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/pin_weights.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

const Pixel kClear{0, 0, 0, 0};

// The pixel at (row, column) when the source really has it, else transparent.
inline Pixel Read(const ImageBuffer* source, int32_t row, int32_t column) noexcept {
  if (row < 0 || column < 0 || row >= source->Height() || column >= source->Width()) return kClear;
  return source->RowPixels(row)[column];
}

}  // namespace

void PointSampler::BilinearAtEdge(int32_t r0, int32_t c0, float w00, float w01, float w10,
                                  float w11, Pixel& out) const noexcept {
  // Neighbours past the last row or column (r0 + 1 = height, c0 + 1 = width)
  // count as transparent.
  const bool right = c0 + 1 < width;
  const bool below = r0 + 1 < height;
  const Pixel p00 = Read(source, r0, c0);
  const Pixel p01 = right ? Read(source, r0, c0 + 1) : kClear;
  const Pixel p10 = below ? Read(source, r0 + 1, c0) : kClear;
  const Pixel p11 = right && below ? Read(source, r0 + 1, c0 + 1) : kClear;
  auto mix = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return TruncToByte(static_cast<double>(w00) * a + static_cast<double>(w01) * b +
                       static_cast<double>(w10) * c + static_cast<double>(w11) * d);
  };
  out.alpha = mix(p00.alpha, p01.alpha, p10.alpha, p11.alpha);
  out.red = mix(p00.red, p01.red, p10.red, p11.red);
  out.green = mix(p00.green, p01.green, p10.green, p11.green);
  out.blue = mix(p00.blue, p01.blue, p10.blue, p11.blue);
}

#if defined(__x86_64__)
namespace {

__attribute__((target("avx2"))) inline __m256d ChannelsAvx2(const Pixel& p) noexcept {
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(p.Word()))));
}

}  // namespace

__attribute__((target("avx2"))) void PointSampler::BlendAvx2(const Pixel* top, const Pixel* below,
                                                             double fx, double fy,
                                                             Pixel& out) noexcept {
  // (1 - fx, fx) times (1 - fy) and times fy: w00, w01 and w10, w11, each
  // rounded to float as Bilinear does, then widened again.
  const __m128d across = _mm_setr_pd(1.0 - fx, fx);
  const __m128 upperPair = _mm_cvtpd_ps(_mm_mul_pd(across, _mm_set1_pd(1.0 - fy)));
  const __m128 lowerPair = _mm_cvtpd_ps(_mm_mul_pd(across, _mm_set1_pd(fy)));
  const __m256d w = _mm256_cvtps_pd(_mm_movelh_ps(upperPair, lowerPair));
  const __m256d sum = _mm256_add_pd(
      _mm256_add_pd(
          _mm256_add_pd(_mm256_mul_pd(_mm256_permute4x64_pd(w, 0x00), ChannelsAvx2(top[0])),
                        _mm256_mul_pd(_mm256_permute4x64_pd(w, 0x55), ChannelsAvx2(top[1]))),
          _mm256_mul_pd(_mm256_permute4x64_pd(w, 0xAA), ChannelsAvx2(below[0]))),
      _mm256_mul_pd(_mm256_permute4x64_pd(w, 0xFF), ChannelsAvx2(below[1])));
  // Each sum lies in [0, 4 x 255]: it truncates in range and the saturating
  // packs clamp it as TruncToByte does.
  const __m128i zero = _mm_setzero_si128();
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(_mm256_cvttpd_epi32(sum), zero), zero);
  out = Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(packed)));
}
#else
void PointSampler::BlendAvx2(const Pixel*, const Pixel*, double, double, Pixel&) noexcept {}
#endif

void BlendPointByColumnWeight(int32_t row, int32_t column, FloatPoint& point) noexcept {
  BlendPointWith(PinColumnWeights(), PinColumnCount(), column, row, column, point);
}

void BlendPointByRowWeight(int32_t row, int32_t column, FloatPoint& point) noexcept {
  BlendPointWith(PinRowWeights(), PinRowCount(), row, row, column, point);
}

void BlendPointByColumnWeight(int32_t row, int32_t column, SamplePoint& point) noexcept {
  BlendPointWith(PinColumnWeights(), PinColumnCount(), column, row, column, point);
}

void BlendPointByRowWeight(int32_t row, int32_t column, SamplePoint& point) noexcept {
  BlendPointWith(PinRowWeights(), PinRowCount(), row, row, column, point);
}

}  // namespace korvo
