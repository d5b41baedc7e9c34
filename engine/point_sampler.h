// Point samplers: one float source position per destination pixel, read
// nearest or bilinear, transparent outside the image; and the pin blends
// that pull a mapped position back toward the pixel's own position.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/image_buffer.h"
#include "engine/pin_weights.h"
#include "engine/pixel.h"
#include "engine/simd.h"
#include "platform/numeric.h"

namespace korvo {

// Sampling modes of a PointSampler.
enum PointSampleMode : int32_t {
  kPointSampleBilinear = 1,
  kPointSampleNearest = 2,
};

// A mapped position (v, h) with its in-bounds flag.
struct SamplePoint {
  float v = 0.0f;
  float h = 0.0f;
  uint8_t inBounds = 0;
};

// Filled by its users. Reads never leave the source image, whatever width
// and height say.
struct PointSampler {
  const ImageBuffer* source = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t fields = 0;
  int32_t mode = kPointSampleBilinear;
  Pixel outside{0, 0, 0, 0};

  // Row trunc(v + 0.5), column trunc(h + 0.5), toward zero: positions down to
  // -1.5 (exclusive) still read row or column 0.
  void Nearest(float v, float h, Pixel& out) const noexcept;
  // Transparent for v or h outside [0, height) x [0, width); the neighbours
  // past the last row or column count as transparent.
  void Bilinear(float v, float h, Pixel& out) const noexcept;
  // For each of `count` points: Bilinear at its position when it is in
  // bounds, else transparent; four points at a time where the CPU has AVX2
  // (for the distortions that map a row of points before they read it).
  void BilinearRun(const SamplePoint* points, int32_t count, Pixel* out) const noexcept;
  // Bilinear for kPointSampleBilinear, nearest for any other mode.
  void Sample(float v, float h, Pixel& out) const noexcept;
  // inBounds = 0 <= v <= height and 0 <= h <= width (both ends included).
  void MarkInBounds(SamplePoint& point) const noexcept;

 private:
  // The general bilinear read: any neighbour may lie past the sampler's or
  // the source's last row or column.
  void BilinearAtEdge(int32_t r0, int32_t c0, float w00, float w01, float w10, float w11,
                      Pixel& out) const noexcept;
  // Bilinear's blend of four neighbours on the source (top[0], top[1],
  // below[0], below[1]) with the AVX2 kernel: the same weights, products and
  // sums, all four channels in one register. Only when simd::gAvx2.
  static void BlendAvx2(const Pixel* top, const Pixel* below, double fx, double fy,
                        Pixel& out) noexcept;
  // BilinearRun with AVX2.
  void BilinearRunAvx2(const SamplePoint* points, int32_t count, Pixel* out) const noexcept;
};

// The samplers are read once per destination pixel by every distortion:
// defined here so that the per-pixel loops inline them.

inline void PointSampler::Nearest(float v, float h, Pixel& out) const noexcept {
  const int16_t row = TruncToInt16(static_cast<double>(v) + 0.5);
  const int16_t column = TruncToInt16(static_cast<double>(h) + 0.5);
  if (row < 0 || row >= height || column < 0 || column >= width || source == nullptr ||
      !source->HasPixels() || row >= source->Height() || column >= source->Width()) {
    out = Pixel(0, 0, 0, 0);
    return;
  }
  out = source->RowPixels(row)[column];
}

inline void PointSampler::Bilinear(float v, float h, Pixel& out) const noexcept {
  // Written so that NaN falls outside too.
  if (!(v >= 0.0f && v < static_cast<float>(height) && h >= 0.0f &&
        h < static_cast<float>(width)) ||
      source == nullptr || !source->HasPixels()) {
    out = Pixel(0, 0, 0, 0);
    return;
  }
  // 0 <= v < height <= 2^31 (likewise h): truncation is the floor and fits.
  const int32_t r0 = static_cast<int32_t>(v);
  const int32_t c0 = static_cast<int32_t>(h);
  const double fy = static_cast<double>(v) - r0;
  const double fx = static_cast<double>(h) - c0;
  const float w00 = static_cast<float>((1.0 - fx) * (1.0 - fy));
  const float w01 = static_cast<float>(fx * (1.0 - fy));
  const float w10 = static_cast<float>((1.0 - fx) * fy);
  const float w11 = static_cast<float>(fx * fy);
  // r0 + 1 and c0 + 1 cannot overflow: r0 < 2^31 - 1 here.
  if (r0 + 1 >= height || c0 + 1 >= width || r0 + 1 >= source->Height() ||
      c0 + 1 >= source->Width()) {
    BilinearAtEdge(r0, c0, w00, w01, w10, w11, out);
    return;
  }
  // All four neighbours are on the source.
  const Pixel* upper = source->RowPixels(r0) + c0;
  const Pixel* lower = source->RowPixels(r0 + 1) + c0;
  if (simd::gAvx2) {
    BlendAvx2(upper, lower, fx, fy, out);
    return;
  }
  const Pixel p00 = upper[0];
  const Pixel p01 = upper[1];
  const Pixel p10 = lower[0];
  const Pixel p11 = lower[1];
  const double d00 = w00;
  const double d01 = w01;
  const double d10 = w10;
  const double d11 = w11;
#if defined(__SSE2__)
  // The same double products and sums, two channels per register, in the
  // same order. Each sum lies in [0, 4 x 255] (weights and bytes are not
  // negative, all finite): it truncates in range, and the two saturating
  // packs clamp it to 0..255 as TruncToByte does.
  const __m128i zero = _mm_setzero_si128();
  auto channels = [&](const Pixel& p, __m128d& low, __m128d& high) {
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(p.Word()));
    const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
    low = _mm_cvtepi32_pd(words);                            // alpha, red
    high = _mm_cvtepi32_pd(_mm_shuffle_epi32(words, 0xEE));  // green, blue
  };
  __m128d l00, h00, l01, h01, l10, h10, l11, h11;
  channels(p00, l00, h00);
  channels(p01, l01, h01);
  channels(p10, l10, h10);
  channels(p11, l11, h11);
  const __m128d v00 = _mm_set1_pd(d00);
  const __m128d v01 = _mm_set1_pd(d01);
  const __m128d v10 = _mm_set1_pd(d10);
  const __m128d v11 = _mm_set1_pd(d11);
  const __m128d low = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(v00, l00), _mm_mul_pd(v01, l01)), _mm_mul_pd(v10, l10)),
      _mm_mul_pd(v11, l11));
  const __m128d high = _mm_add_pd(
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(v00, h00), _mm_mul_pd(v01, h01)), _mm_mul_pd(v10, h10)),
      _mm_mul_pd(v11, h11));
  const __m128i ints = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(ints, zero), zero);
  out = Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(packed)));
#else
  out.alpha = TruncToByte(d00 * p00.alpha + d01 * p01.alpha + d10 * p10.alpha + d11 * p11.alpha);
  out.red = TruncToByte(d00 * p00.red + d01 * p01.red + d10 * p10.red + d11 * p11.red);
  out.green = TruncToByte(d00 * p00.green + d01 * p01.green + d10 * p10.green + d11 * p11.green);
  out.blue = TruncToByte(d00 * p00.blue + d01 * p01.blue + d10 * p10.blue + d11 * p11.blue);
#endif
}

inline void PointSampler::Sample(float v, float h, Pixel& out) const noexcept {
  if (mode == kPointSampleBilinear) {
    Bilinear(v, h, out);
  } else {
    Nearest(v, h, out);
  }
}

inline void PointSampler::MarkInBounds(SamplePoint& point) const noexcept {
  point.inBounds = (point.v >= 0.0f && point.v <= static_cast<float>(height) && point.h >= 0.0f &&
                    point.h <= static_cast<float>(width))
                       ? 1
                       : 0;
}

// Pin blends: with (w0, w1) the pair of the given column (row) in the pin
// table, (v, h) becomes (w1 v + w0 row, w1 h + w0 column). A point whose
// column (row) has no entry, or with no table built, is left as it is.
void BlendPointByColumnWeight(int32_t row, int32_t column, FloatPoint& point) noexcept;
// The same blend with a table the caller fetched once per render: the pair
// at `index` of a table of `count` pairs (nothing for a null table or an
// index without an entry).
template <typename Point>
inline void BlendPointWith(const PinWeightPair* table, int32_t count, int32_t index, int32_t row,
                           int32_t column, Point& point) noexcept {
  if (!table || index < 0 || index >= count) return;
  const double w0 = table[index].w0;
  const double w1 = table[index].w1;
  point.v = static_cast<float>(w1 * point.v + w0 * row);
  point.h = static_cast<float>(w1 * point.h + w0 * column);
}
void BlendPointByRowWeight(int32_t row, int32_t column, FloatPoint& point) noexcept;
void BlendPointByColumnWeight(int32_t row, int32_t column, SamplePoint& point) noexcept;
void BlendPointByRowWeight(int32_t row, int32_t column, SamplePoint& point) noexcept;

}  // namespace korvo
