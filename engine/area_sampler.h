// Area samplers: the colour of a destination pixel's footprint in a source
// image. Footprints under 0.15 pixel both ways are sampled bilinearly at
// their centre; larger ones are box-filtered over their bounding box with
// fractional edge weights in 16.16 fixed point. Variants wrap the texture,
// clip the box to the image or to a crop rectangle. Every box filter first
// redraws a box too thin for its 1/256-pixel weights (thin_box.h), so a
// footprint keeps the colour of what it lies on whatever its extents.
//
// Box conventions: pixel (r, c) covers [r, r + 1) x [c, c + 1); a box is a
// left edge x and width w, a top edge y and height h, all 16.16. For
// BilinearSample the integer position (r, c) is that pixel's own value.
//
// No box filter reads outside its source: positions the box covers outside
// the image count as transparent, wrapped positions wrap with a true modulo.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/bilinear_inside_avx2.h"
#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "engine/simd.h"

namespace korvo {

// 0.15 pixel in 16.16 (9830 / 65536 = 0.14999): both extents of a footprint
// below this sample bilinearly.
inline constexpr int32_t kFootprintThreshold = 9830;

// Channel sums of a box (alpha, red, green, blue), 64-bit.
struct WidePixelSum {
  int64_t alpha = 0;
  int64_t red = 0;
  int64_t green = 0;
  int64_t blue = 0;
};

// Floor, saturated to int32 (NaN gives 0).
int32_t FloorToInt(float x) noexcept;

// Bilinear sample at (v, h); neighbours outside the source count as
// transparent, and positions a whole pixel or more outside give transparent.
// Inline for the per-pixel loops: the common case, all four neighbours on
// the source, is done here; the rest by BilinearSampleAnywhere.
inline void BilinearSample(float v, float h, const ImageBuffer& source, Pixel& out) noexcept;
void BilinearSampleAnywhere(float v, float h, const ImageBuffer& source, Pixel& out) noexcept;

// BilinearSample at each of `count` points (v[i], h[i]) into out[i], for
// the callers that map a row of points before they read it: the same
// pixels, four points at a time where the CPU has AVX2.
void BilinearSampleRun(const float* v, const float* h, int32_t count, const ImageBuffer& source,
                       Pixel* out) noexcept;

// Weighted sums of one row of `width` pixels over the columns of [x, x + w)
// (weights in 1/256 of a pixel). RowSum counts columns outside the row as
// transparent; RowSumWrapped reads a column outside [0, count) at its
// remainder modulo count; RowSumClipped reads only columns
// 0..min(count, width) - 1.
WidePixelSum RowSum(const Pixel* row, int32_t width, int32_t x, int32_t w) noexcept;
WidePixelSum RowSumWrapped(const Pixel* row, int32_t width, int32_t x, int32_t w,
                           int32_t count) noexcept;
WidePixelSum RowSumClipped(const Pixel* row, int32_t width, int32_t x, int32_t w,
                           int32_t count) noexcept;

// The box family; all divide by the box area x 255 (a whole pixel of value v
// comes out as trunc(256 v / 255), limited to 255).
// A first row of -1 is read as row 0.
void BoxAverage(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                int32_t h) noexcept;
// Columns wrap modulo count (a box wider than count is cut to count).
void BoxAverageWrappedX(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                        int32_t h, int32_t count) noexcept;
// Rows wrap modulo count.
void BoxAverageWrappedY(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                        int32_t h, int32_t count) noexcept;
void BoxAverageWrappedXY(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                         int32_t h, int32_t rowCount, int32_t columnCount) noexcept;
// Colour divided by the part of the box inside the image, as its weights
// count it (InsideArea), alpha by the box area: colour is averaged over
// the part inside the image, alpha over the whole box, so the part outside
// counts as transparent.
void BoxAverageClipped(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                       int32_t h) noexcept;

// A box in 16.16: left edge x, width w, top edge y, height h.
struct FixedBox {
  int32_t x, w, y, h;
};

// BoxAverage of each of `count` boxes into out[i], for the callers that
// work out a row of boxes before they read them: the same pixels, the
// small boxes' weights and quotients prepared four at a time where the
// CPU has AVX2.
void BoxAverages(Pixel* out, const ImageBuffer& source, const FixedBox* boxes,
                 int32_t count) noexcept;

// Whether two images' pixels share any byte (from each first pixel to the
// end of its last row).
bool PixelsOverlap(const ImageBuffer& a, const ImageBuffer& b) noexcept;

// The renderers read a run of a row's samples through the run samplers
// above before they write any of it. That gives the same pixels only when
// the destination's pixels are apart from the source's: RunsMayRead says
// so, and that gRowRuns is set. Tests may clear gRowRuns to compare with
// one pixel at a time, and restore it.
extern bool gRowRuns;
inline bool RunsMayRead(const ImageBuffer& source, const ImageBuffer& destination) noexcept {
  return gRowRuns && !PixelsOverlap(source, destination);
}

// Footprints: four points (v, h) in any order; only their bounding box
// matters.
// Box-filtered and clipped to the image.
void BoxAverageFootprint(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept;
// Bilinear when small, else box-filtered (unclipped).
void SampleFootprint(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept;
// SampleFootprint of each of `count` footprints into out[i], for the
// callers that map a row of cells before they read it: the same pixels,
// the small boxes' bounds, weights and quotients prepared four at a time
// where the CPU has AVX2.
void SampleFootprints(Pixel* out, const ImageBuffer& source, const FloatQuad* quads,
                      int32_t count) noexcept;
// SampleFootprintWrapped of each of `count` footprints, likewise.
void SampleFootprintsWrapped(Pixel* out, const ImageBuffer& source, const FloatQuad* quads,
                             int32_t count) noexcept;
// BoxAverageFootprint of each of `count` footprints into out[i], the same
// pixels, the small boxes prepared four at a time where the CPU has AVX2.
void BoxAverageFootprints(Pixel* out, const ImageBuffer& source, const FloatQuad* quads,
                          int32_t count) noexcept;
// What a renderer's cell leaves to the run samplers: nothing (its sample is
// made), or its footprint for SampleFootprints, SampleFootprintsWrapped or
// BoxAverageFootprints.
enum FootprintKind : int32_t {
  kFootprintSampled = 0,
  kFootprintPlain = 1,
  kFootprintWrapped = 2,
  kFootprintBox = 3,
};
// out[k] for each k < count whose kinds[k] names a run sampler: the
// footprints of one kind sampled together by that sampler; the other
// entries of out are left as they are.
void SampleFootprintsByKind(Pixel* out, const ImageBuffer& source, const FloatQuad* quads,
                            const int32_t* kinds, int32_t count) noexcept;
// One footprint by its kind's sampler; out is left as it is for
// kFootprintSampled.
void SampleFootprintOfKind(Pixel& out, const ImageBuffer& source, const FloatQuad& quad,
                           int32_t kind) noexcept;
// Wraps horizontally when the footprint straddles the seam.
void SampleFootprintWrapped(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept;
// Wraps both ways.
void BoxAverageFootprintWrapped(Pixel& out, const ImageBuffer& source,
                                const FloatQuad quad) noexcept;

inline void BilinearSample(float v, float h, const ImageBuffer& source, Pixel& out) noexcept {
#if defined(__SSE2__)
  // Written so that NaN takes the general path. Here 0 <= v < height - 1
  // and 0 <= h < width - 1: truncation is the floor, and the four
  // neighbours lie on the source.
  if (!(v >= 0.0f && h >= 0.0f && v < static_cast<float>(source.Height() - 1) &&
        h < static_cast<float>(source.Width() - 1)) ||
      !source.HasPixels()) {
    BilinearSampleAnywhere(v, h, source, out);
    return;
  }
  if (simd::gAvx2) {
    BilinearSampleInsideAvx2(v, h, source, out);
    return;
  }
  const int32_t r0 = static_cast<int32_t>(v);
  const int32_t c0 = static_cast<int32_t>(h);
  const float fy = static_cast<float>(static_cast<double>(v) - r0);
  const float fx = static_cast<float>(static_cast<double>(h) - c0);
  const float w11 = static_cast<float>(static_cast<double>(fx) * fy);
  const float w01 = static_cast<float>(static_cast<double>(fx) - w11);
  const float w10 = static_cast<float>(static_cast<double>(fy) - w11);
  const float w00 = static_cast<float>(w11 - (static_cast<double>(fx) + fy - 1.0));
  const Pixel* top = source.RowPixels(r0) + c0;
  const Pixel* below = source.RowPixels(r0 + 1) + c0;
  // The general path's double products and sums, two channels per
  // register, in the same order; each sum lies within a hair of 0..255, so
  // it truncates in range and the saturating packs clamp it as ClampToByte.
  const __m128i zero = _mm_setzero_si128();
  const __m128i upper =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero);
  const __m128i lower =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(below)), zero);
  // 32-bit lanes: p00, p01 (upper) and p10, p11 (lower), four channels each.
  const __m128i p00 = _mm_unpacklo_epi16(upper, zero);
  const __m128i p01 = _mm_unpackhi_epi16(upper, zero);
  const __m128i p10 = _mm_unpacklo_epi16(lower, zero);
  const __m128i p11 = _mm_unpackhi_epi16(lower, zero);
  const __m128d v00 = _mm_set1_pd(w00), v01 = _mm_set1_pd(w01);
  const __m128d v10 = _mm_set1_pd(w10), v11 = _mm_set1_pd(w11);
  auto blend = [&](__m128i a, __m128i b, __m128i c, __m128i d) {
    return _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(v00, _mm_cvtepi32_pd(a)),
                                            _mm_mul_pd(v01, _mm_cvtepi32_pd(b))),
                                 _mm_mul_pd(v10, _mm_cvtepi32_pd(c))),
                      _mm_mul_pd(v11, _mm_cvtepi32_pd(d)));
  };
  const __m128d low = blend(p00, p01, p10, p11);  // alpha, red
  const __m128d high = blend(_mm_shuffle_epi32(p00, 0xEE), _mm_shuffle_epi32(p01, 0xEE),
                             _mm_shuffle_epi32(p10, 0xEE), _mm_shuffle_epi32(p11, 0xEE));
  const __m128i ints = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(ints, zero), zero);
  out = Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(packed)));
#else
  BilinearSampleAnywhere(v, h, source, out);
#endif
}

}  // namespace korvo
