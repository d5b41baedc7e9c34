// The area samplers' general road and baseline: a general path that weighs
// every pixel of any box (wrapped, clipped, cropped) and, in front of it,
// fast paths for the common cases with the same integers: boxes of at most
// 4 x 4 pixels in SSE2 registers, larger plain boxes by whole rows and
// columns (box_sum.h), footprints whose bounds need no care; and the choice
// of road. Where simd::gAvx2 holds, the small boxes, the low wide boxes and
// the runs go to the AVX2 kernels of area_sampler_avx2.cpp. The tests
// compare every path with the first-written samplers.
#include "engine/area_sampler.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__x86_64__)
#include "engine/area_sampler_avx2.h"
#include "engine/bilinear_avx2.h"
#include "engine/box_sum_avx2.h"
#endif
#include "engine/area_sampler_kernels.h"
#include "engine/box_sum.h"
#include "engine/thin_box.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {

using namespace area_kernels;

// The box area in pixels from the 16.16 edges with their low 8 bits
// cleared; a negative area is negated and 0 counts as 1.
float area_kernels::BoxArea(int32_t x, int32_t w, int32_t y, int32_t h) noexcept {
  // Example: x = 1.5 and w = 2.0 pixels (0x18000 and 0x20000) give dx = 0x38000 - 0x18000, which
  // is 2 pixels; with equal rows the area is 4. Clearing the low 8 bits keeps the edges at 1/256
  // of a pixel, the same scale as the weights. Finish divides by the area, so a zero-sized box
  // counts as one pixel instead of giving a division by zero.
  const int64_t mask = ~static_cast<int64_t>(0xff);
  const int64_t dx = ((static_cast<int64_t>(x) + w) & mask) - (static_cast<int64_t>(x) & mask);
  const int64_t dy = ((static_cast<int64_t>(y) + h) & mask) - (static_cast<int64_t>(y) & mask);
  float area =
      static_cast<float>(static_cast<double>(dx) / 65536.0 * static_cast<double>(dy) / 65536.0);
  if (area < 0.0f) area = -area;
  if (area == 0.0f) area = 1.0f;
  return area;
}

namespace area_kernels {

BoxAxis PlainAxis(int32_t a, int32_t extent, int32_t size) noexcept {
  // The box's pixels are limited to the image, 0 to size - 1, and pixels outside it are not
  // summed.
  BoxAxis axis = BoxAxis::Make(a, extent);
  axis.size = size;
  axis.Limit(0, static_cast<int64_t>(size) - 1);
  return axis;
}

BoxAxis WrappedAxis(int32_t a, int32_t extent, int32_t size, int64_t wrapFrom, int64_t base,
                    int32_t period) noexcept {
  BoxAxis axis = BoxAxis::Make(a, extent);
  axis.size = size;
  // A positive period makes the axis wrapped, and Map then places each pixel from wrapFrom, base
  // and period instead of a limit. A period of 0 or less gives a plain axis limited to the image.
  if (period > 0) {
    axis.wrap = true;
    axis.wrapFrom = wrapFrom;
    axis.base = base;
    axis.period = period;
  } else {
    axis.Limit(0, static_cast<int64_t>(size) - 1);
  }
  return axis;
}

inline void AddWeighted(WidePixelSum& s, const Pixel& p, int64_t w) noexcept {
  // The sums are 64-bit, so a channel times a weight (at most 255 x 256) can be added over a whole
  // 32767 x 32767 source without overflow.
  s.alpha += p.alpha * w;
  s.red += p.red * w;
  s.green += p.green * w;
  s.blue += p.blue * w;
}

WidePixelSum SumRow(const Pixel* row, const BoxAxis& columns) noexcept {
  WidePixelSum s;
  if (!columns.wrap) {
    // Plain columns were limited to the row already.
    for (int64_t i = columns.from; i <= columns.to; ++i) {
      const int32_t w = columns.Weight(i);
      if (w <= 0) continue;
      AddWeighted(s, row[i], w);
    }
    return s;
  }
  // On a wrapped axis, Map gives each pixel its column in the row, or a negative value for one
  // that is skipped.
  for (int64_t i = columns.from; i <= columns.to; ++i) {
    const int32_t w = columns.Weight(i);
    if (w <= 0) continue;
    const int32_t c = columns.Map(i);
    if (c < 0) continue;
    AddWeighted(s, row[c], w);
  }
  return s;
}

// A plain axis as whole pixels and edge pixels: the pixels of weight 256
// form one run, the first and last pixel may weigh less (or nothing).
BoxSpan SpanOf(const BoxAxis& axis) noexcept {
  BoxSpan span;
  // Example: first pixel 1 with weight 192 and last pixel 3 with weight 128, in a row of 10: the
  // full run is 2 to 2, and pixels 1 and 3 are edges. A first pixel of weight 256 joins the run
  // itself. The last pixel is never in the run, and at weight 0 (a box ending exactly on a pixel
  // boundary) it adds nothing.
  const int64_t from = std::max<int64_t>(axis.from, 0);
  const int64_t to = std::min<int64_t>(axis.to, static_cast<int64_t>(axis.size) - 1);
  if (to < from) return span;
  const int64_t fullFrom = std::max(from, axis.first + (axis.Weight(axis.first) == 256 ? 0 : 1));
  const int64_t fullTo = std::min(to, axis.last - 1);
  if (fullFrom <= fullTo) {
    span.fullFirst = static_cast<int32_t>(fullFrom);
    span.fullLast = static_cast<int32_t>(fullTo);
  }
  auto edge = [&](int64_t i) {
    if (i < from || i > to) return;
    const int32_t w = axis.Weight(i);
    if (w > 0 && w < 256) span.AddEdge(static_cast<int32_t>(i), w);
  };
  edge(axis.first);
  if (axis.last != axis.first) edge(axis.last);
  return span;
}

// SpanOf(PlainAxis(a, extent, size)) straight from the edges, without the
// general axis; with minusOneIsZero a box whose first pixel is -1 reads
// pixel 0 in its place, as BoxAverage's rows do.
inline BoxSpan PlainSpan(int32_t a, int32_t extent, int32_t size, bool minusOneIsZero) noexcept {
  BoxSpan span;
  const int64_t e = static_cast<int64_t>(a) + extent;
  // The shift floors the 16.16 edges to pixel indices, below 0 too. Example: a in pixel 1 at
  // fraction 64 and the end in pixel 3 at fraction 192 give a first weight of 256 - 64 = 192, the
  // run 2 to 2, and edges 1 (192) and 3 (192). When both edges fall in one pixel, its weight is
  // the difference of the fractions and it is added once.
  int64_t first = a >> 16;
  const int64_t last = e >> 16;
  // A box reaching into row -1 takes row 0 as its first row and keeps the first row's weight.
  if (minusOneIsZero && first == -1) first = 0;
  const int64_t from = std::max<int64_t>(first, 0);
  const int64_t to = std::min<int64_t>(last, static_cast<int64_t>(size) - 1);
  if (to < from) return span;
  const int32_t fFirst = Fraction(a), fLast = Fraction(e);
  const int32_t firstWeight = first == last ? fLast - fFirst : 256 - fFirst;
  const int64_t fullFrom = std::max(from, first + (firstWeight == 256 ? 0 : 1));
  const int64_t fullTo = std::min(to, last - 1);
  if (fullFrom <= fullTo) {
    span.fullFirst = static_cast<int32_t>(fullFrom);
    span.fullLast = static_cast<int32_t>(fullTo);
  }
  if (first >= from && first <= to && firstWeight > 0 && firstWeight < 256) {
    span.AddEdge(static_cast<int32_t>(first), firstWeight);
  }
  if (last != first && last >= from && last <= to && fLast > 0)
    span.AddEdge(static_cast<int32_t>(last), fLast);
  return span;
}

// The sums of a plain box (neither axis wrapped) by PlainSpan.
inline WidePixelSum SumPlainBox(const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                                int32_t h, bool minusOneIsZero) noexcept {
  if (!source.HasPixels()) return WidePixelSum{};
  return SumBoxSpans(source, PlainSpan(y, h, source.Height(), minusOneIsZero),
                     PlainSpan(x, w, source.Width(), false));
}

WidePixelSum SumBox(const ImageBuffer& source, const BoxAxis& rows,
                    const BoxAxis& columns) noexcept {
  WidePixelSum total;
  if (!source.HasPixels()) return total;
  // Where box_sum's fast sums exist, a box with neither axis wrapped goes by runs and edges;
  // otherwise every row is summed and weighed.
  if (kHasFastBoxSum && !rows.wrap && !columns.wrap) {
    return SumBoxSpans(source, SpanOf(rows), SpanOf(columns));
  }
  for (int64_t i = rows.from; i <= rows.to; ++i) {
    const int64_t w = rows.Weight(i);
    if (w <= 0) continue;
    const int32_t r = rows.Map(i);
    if (r < 0) continue;
    const WidePixelSum s = SumRow(source.RowPixels(r), columns);
    // Each row sum already carries column weights out of 256. Multiplied by the row weight and
    // shifted down 8, it stays on that scale, so one full pixel of byte b adds b x 256.
    total.alpha += (s.alpha * w) >> 8;
    total.red += (s.red * w) >> 8;
    total.green += (s.green * w) >> 8;
    total.blue += (s.blue * w) >> 8;
  }
  return total;
}

#if defined(__SSE2__)

// The common small box, at most 4 x 4 pixels, read straight into registers:
// four pixels of a row are weighted at once (a byte times a weight of at
// most 256 fits 16 bits unsigned), each row's sum times its weight is
// shifted down by 8 as in SumBox, and all of it stays in 32-bit lanes (4
// rows x 4 x 65280 x 256 / 256 < 2^21). Pixels the limits exclude weigh 0
// and are not read.

// Sums of a small box in 32-bit lanes (alpha, red, green, blue).
inline __m128i SumSmallBox(const ImageBuffer& source, const SmallAxis& rows,
                           const SmallAxis& columns) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightsLow =
      _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(columns.weight[0])),
                         _mm_set1_epi16(static_cast<int16_t>(columns.weight[1])));
  const __m128i weightsHigh =
      _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(columns.weight[2])),
                         _mm_set1_epi16(static_cast<int16_t>(columns.weight[3])));
  // Four whole pixels can be loaded when they all lie on the row.
  const int64_t c0 = columns.first;
  const bool direct = c0 >= 0 && c0 + 4 <= source.Width();
  __m128i total = zero;
  for (int32_t j = 0; j < 4; ++j) {
    const int32_t wr = rows.weight[j];
    if (wr == 0) continue;
    const Pixel* row = source.RowPixels(static_cast<int32_t>(rows.first + j));
    __m128i v;
    if (direct) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c0));
    } else {
      // Off the direct path, each pixel is fetched only where its column weight is not zero, with
      // 0 in its place otherwise, so nothing past the row's ends is read.
      uint32_t words[4];
      for (int32_t k = 0; k < 4; ++k) words[k] = columns.weight[k] ? row[c0 + k].Word() : 0u;
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    }
    // The two unpacks widen pixels 0-1 and 2-3 to 16 bits. weightsLow and weightsHigh repeat each
    // pixel's column weight across its four channels, and the 32-bit unpacks and adds leave one
    // sum per channel.
    const __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weightsLow);
    const __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh);
    const __m128i s = _mm_add_epi32(
        _mm_add_epi32(_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero)),
        _mm_add_epi32(_mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)));
    // Multiplying by 256 and shifting down 8 changes nothing, so a full-weight row is added as it
    // is.
    if (wr == 256) {
      total = _mm_add_epi32(total, s);
    } else {
      // (s x wr) >> 8 per lane: even lanes, then odd lanes, rejoined.
      const __m128i m = _mm_set1_epi32(wr);
      // _mm_mul_epu32 multiplies only lanes 0 and 2 into 64 bits, so lanes 1 and 3 are first
      // shifted down into those places. A sum below 2^21 gives a product below 2^29, and below
      // 2^21 after the shift, so the top half of every 64-bit result is 0 and the OR rejoins the
      // lanes exactly.
      const __m128i even = _mm_srli_epi64(_mm_mul_epu32(s, m), 8);
      const __m128i odd =
          _mm_slli_epi64(_mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(s, 32), m), 8), 32);
      total = _mm_add_epi32(total, _mm_or_si128(even, odd));
    }
  }
  return total;
}

// Finish for sums in 32-bit lanes (below 2^21), two quotients per register,
// limited to 255 before they are truncated.
inline void FinishLanes(Pixel& out, __m128i sums, float colourArea, float alphaArea) noexcept {
  const double colourDivisor = static_cast<double>(colourArea) * 255.0;
  const double alphaDivisor = static_cast<double>(alphaArea) * 255.0;
  // A reciprocal multiplied by kReciprocalMargin stands in for the division, two lanes at a time.
  // Alpha and red take the alpha and colour reciprocals; green and blue, moved down by shuffle
  // 0xEE, take the colour one.
  const __m128d margin = _mm_set1_pd(kReciprocalMargin);
  const __m128d colourReciprocal =
      _mm_mul_pd(_mm_div_pd(_mm_set1_pd(1.0), _mm_set1_pd(colourDivisor)), margin);
  const __m128d firstReciprocal =
      _mm_mul_pd(_mm_div_pd(_mm_set1_pd(1.0), _mm_set_pd(colourDivisor, alphaDivisor)), margin);
  const __m128d limit = _mm_set1_pd(255.0);
  const __m128d low = _mm_min_pd(_mm_mul_pd(_mm_cvtepi32_pd(sums), firstReciprocal), limit);
  const __m128d high = _mm_min_pd(
      _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sums, 0xEE)), colourReciprocal), limit);
  const __m128i ints = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
  const __m128i zero = _mm_setzero_si128();
  // Every quotient is 0 to 255 by this point, so the saturating packs to 16 and then 8 bits leave
  // it as it is, and the low 32 bits become the pixel word.
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(ints, zero), zero);
  out = Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(packed)));
}

// A plain box (rows and columns limited to [rowLo, rowHi] x [columnLo,
// columnHi]) averaged by the small path; false when it is not small.
inline bool SmallBoxAverage(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                            int32_t h, bool minusOneIsZero, int64_t rowLo, int64_t rowHi,
                            int64_t columnLo, int64_t columnHi, float colourArea,
                            float alphaArea) noexcept {
  SmallAxis rows, columns;
  // MakeSmallAxis fails for an axis the 4-pixel registers can't hold, and the caller then falls
  // back to a wider path.
  if (!MakeSmallAxis(y, h, rowLo, rowHi, minusOneIsZero, rows) ||
      !MakeSmallAxis(x, w, columnLo, columnHi, false, columns) || !source.HasPixels()) {
    return false;
  }
  FinishLanes(out, SumSmallBox(source, rows, columns), colourArea, alphaArea);
  return true;
}

#endif

// The small box by the widest kernel the CPU runs: colour divides by the
// box area, or with `clipped` by the area it weighs inside the limits.
bool SmallBox(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y, int32_t h,
              bool minusOneIsZero, int64_t rowLo, int64_t rowHi, int64_t columnLo, int64_t columnHi,
              bool clipped) noexcept {
#if defined(__x86_64__)
  // The one-box AVX2 kernel takes no limits of its own, so it runs only when the limits are the
  // whole source and PlanFits accepts the source.
  if (simd::gAvx2 && PlanFits(source) && rowLo == 0 && columnLo == 0 &&
      rowHi == source.Height() - 1 && columnHi == source.Width() - 1) {
    return OneSmallBoxAvx2(out, source, x, w, y, h, minusOneIsZero, clipped);
  }
#endif
  const float area = BoxArea(x, w, y, h);
  // The limits are pixels of a source, at most 32767 a side.
  const SampledPixels inside{static_cast<int32_t>(columnLo), static_cast<int32_t>(columnHi + 1),
                             static_cast<int32_t>(rowLo), static_cast<int32_t>(rowHi + 1)};
  // Alpha always divides by the whole box area, so the part outside the limits counts as
  // transparent. With clipped, colour divides only by the area inside, so pixels at the edge keep
  // their colour instead of darkening.
  const float colourArea = clipped ? InsideArea(FixedBox{x, w, y, h}, inside) : area;
#if defined(__x86_64__)
  if (simd::gAvx2) {
    return SmallBoxAverageAvx2(out, source, x, w, y, h, minusOneIsZero, rowLo, rowHi, columnLo,
                               columnHi, colourArea, area);
  }
#endif
  return SmallBoxAverage(out, source, x, w, y, h, minusOneIsZero, rowLo, rowHi, columnLo, columnHi,
                         colourArea, area);
}

void Finish(Pixel& out, const WidePixelSum& s, float colourArea, float alphaArea) noexcept {
  const double colourDivisor = static_cast<double>(colourArea) * 255.0;
#if defined(__SSE2__)
  // Average's quotients two at a time: the same conversions and divisions,
  // and a quotient of 255 or more (never NaN) kept at 255 before it is
  // truncated.
  const __m128d limit = _mm_set1_pd(255.0);
  // _mm_set_pd puts its second argument in the low lane. Lane 0 is alpha over the alpha divisor
  // and lane 1 is red over the colour divisor; greenBlue likewise has green low and blue high. The
  // two pairs of truncated integers join into alpha, red, green, blue.
  const __m128d alphaRed =
      _mm_div_pd(_mm_set_pd(static_cast<double>(s.red), static_cast<double>(s.alpha)),
                 _mm_set_pd(colourDivisor, static_cast<double>(alphaArea) * 255.0));
  const __m128d greenBlue =
      _mm_div_pd(_mm_set_pd(static_cast<double>(s.blue), static_cast<double>(s.green)),
                 _mm_set1_pd(colourDivisor));
  const __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_min_pd(alphaRed, limit)),
                                       _mm_cvttpd_epi32(_mm_min_pd(greenBlue, limit)));
  const __m128i zero = _mm_setzero_si128();
  out = Pixel::FromWord(
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, zero), zero))));
#else
  out.alpha = Average(s.alpha, static_cast<double>(alphaArea) * 255.0);
  out.red = Average(s.red, colourDivisor);
  out.green = Average(s.green, colourDivisor);
  out.blue = Average(s.blue, colourDivisor);
#endif
}

Bounds BoundsOf(const FloatPoint* q) noexcept {
  // The bounds are filled as vMin, vMax, hMin, hMax from corner 0 and then widened by the other
  // three corners.
  Bounds b{q[0].v, q[0].v, q[0].h, q[0].h};
  for (int i = 1; i < 4; ++i) {
    b.vMin = std::min<double>(b.vMin, q[i].v);
    b.vMax = std::max<double>(b.vMax, q[i].v);
    b.hMin = std::min<double>(b.hMin, q[i].h);
    b.hMax = std::max<double>(b.hMax, q[i].h);
  }
  return b;
}

// Moves every corner below `below` by `by` on one axis.
void ShiftCornersV(FloatPoint* q, double below, double by) noexcept {
  for (int i = 0; i < 4; ++i)
    if (q[i].v < below) q[i].v = static_cast<float>(q[i].v + by);
}
void ShiftCornersH(FloatPoint* q, double below, double by) noexcept {
  for (int i = 0; i < 4; ++i)
    if (q[i].h < below) q[i].h = static_cast<float>(q[i].h + by);
}

void CopyQuad(const FloatQuad in, FloatPoint* out) noexcept {
  for (int i = 0; i < 4; ++i) out[i] = in[i];
}

SeamedFootprint AcrossSeams(const FloatQuad quad, const Seam* rows, const Seam& columns) noexcept {
  FloatPoint q[4];
  CopyQuad(quad, q);
  SeamedFootprint f;
  f.b = BoundsOf(q);
  // A footprint spanning more than half a period on an axis is taken to straddle the wrap seam:
  // the corners below the seam move up by one period, and the bounds are taken again. Example:
  // with half and below at 50 and a period of 100, corners at h 2 and 97 span 95, so h 2 becomes
  // 102 and the bounds run from 97 to 102 with movedH set.
  if (rows && f.b.vMax - f.b.vMin > rows->half) {
    ShiftCornersV(q, rows->below, rows->period);
    f.b = BoundsOf(q);
    f.movedV = true;
  }
  if (f.b.hMax - f.b.hMin > columns.half) {
    ShiftCornersH(q, columns.below, columns.period);
    f.b = BoundsOf(q);
    f.movedH = true;
  }
  return f;
}

}  // namespace area_kernels

int32_t FloorToInt(float x) noexcept { return FloorToInt32(x); }

void BilinearSampleAnywhere(float v, float h, const ImageBuffer& source, Pixel& out) noexcept {
  const int32_t height = source.Height();
  const int32_t width = source.Width();
  // A whole pixel or more outside (and NaN): transparent.
  if (!(v > -1.0f && static_cast<double>(v) < height + 1.0 && h > -1.0f &&
        static_cast<double>(h) < width + 1.0) ||
      !source.HasPixels()) {
    out = kClear;
    return;
  }
  // v and h are finite and small here: floor by truncation and a step down.
  int32_t r0 = static_cast<int32_t>(v);
  // Example: v = -0.5 truncates to 0, which is above v, so r0 becomes -1; v = 2.25 gives r0 = 2
  // and fy = 0.25.
  if (static_cast<float>(r0) > v) --r0;
  int32_t c0 = static_cast<int32_t>(h);
  if (static_cast<float>(c0) > h) --c0;
  const float fy = static_cast<float>(static_cast<double>(v) - r0);
  const float fx = static_cast<float>(static_cast<double>(h) - c0);
  // The bilinear weights are w11 = fx fy, w01 = fx (1 - fy), w10 = fy (1 - fx) and w00 = (1 -
  // fx)(1 - fy). Example: fx = 0.5 and fy = 0.25 give 0.125, 0.375, 0.125 and 0.375.
  const float w11 = static_cast<float>(static_cast<double>(fx) * fy);
  const float w01 = static_cast<float>(static_cast<double>(fx) - w11);
  const float w10 = static_cast<float>(static_cast<double>(fy) - w11);
  const float w00 = static_cast<float>(w11 - (static_cast<double>(fx) + fy - 1.0));
  Pixel p00, p01, p10, p11;
  if (r0 >= 0 && c0 >= 0 && r0 + 1 < height && c0 + 1 < width) {
    const Pixel* top = source.RowPixels(r0) + c0;
    const Pixel* below = source.RowPixels(r0 + 1) + c0;
    p00 = top[0];
    p01 = top[1];
    p10 = below[0];
    p11 = below[1];
  } else {
    // At the border: neighbours outside count as transparent.
    auto at = [&](int32_t r, int32_t c) {
      return (r >= 0 && r < height && c >= 0 && c < width) ? source.RowPixels(r)[c] : kClear;
    };
    p00 = at(r0, c0);
    p01 = at(r0, c0 + 1);
    p10 = at(r0 + 1, c0);
    p11 = at(r0 + 1, c0 + 1);
  }
  // The weights sum to 1 up to rounding, so the blend is a finite value
  // within a hair of 0..255.
  auto mix = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const int32_t t =
        static_cast<int32_t>(static_cast<double>(w00) * a + static_cast<double>(w01) * b +
                             static_cast<double>(w10) * c + static_cast<double>(w11) * d);
    return ClampToByte(t);
  };
  out.alpha = mix(p00.alpha, p01.alpha, p10.alpha, p11.alpha);
  out.red = mix(p00.red, p01.red, p10.red, p11.red);
  out.green = mix(p00.green, p01.green, p10.green, p11.green);
  out.blue = mix(p00.blue, p01.blue, p10.blue, p11.blue);
}

#if !defined(__x86_64__)
void BilinearSampleInsideAvx2(float v, float h, const ImageBuffer& source, Pixel& out) noexcept {
  BilinearSampleAnywhere(v, h, source, out);
}
#endif

void BilinearSampleRun(const float* v, const float* h, int32_t count, const ImageBuffer& source,
                       Pixel* out) noexcept {
#if defined(__x86_64__)
  // A run goes to the AVX2 kernel only when the source has pixels; otherwise each sample goes
  // through BilinearSample.
  if (simd::gAvx2 && source.HasPixels()) {
    area_kernels::BilinearRunAvx2(v, h, count, source, out);
    return;
  }
#endif
  for (int32_t i = 0; i < count; ++i) BilinearSample(v[i], h[i], source, out[i]);
}

WidePixelSum RowSum(const Pixel* row, int32_t width, int32_t x, int32_t w) noexcept {
  if (!row) return {};
  return SumRow(row, PlainAxis(x, w, width));
}

WidePixelSum RowSumWrapped(const Pixel* row, int32_t width, int32_t x, int32_t w,
                           int32_t count) noexcept {
  if (!row) return {};
  // The width is cut to one period first, and the columns wrap at count.
  return SumRow(row, WrappedAxis(x, CutToPeriod(w, count), width, count, 0, count));
}

WidePixelSum RowSumClipped(const Pixel* row, int32_t width, int32_t x, int32_t w,
                           int32_t count) noexcept {
  if (!row) return {};
  BoxAxis columns = PlainAxis(x, w, width);
  // Clipped columns are limited a second time, to the first count columns of the row.
  columns.Limit(0, static_cast<int64_t>(count) - 1);
  return SumRow(row, columns);
}

void BoxAverage(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                int32_t h) noexcept {
  // Every path below works on the box WeighableBox returns for the whole source. The paths are
  // tried in order: the small SSE2 box, the low AVX2 box, box_sum runs, and then the general axes.
  const FixedBox b = WeighableBox(FixedBox{x, w, y, h}, SampledPixels::Whole(source));
#if defined(__SSE2__)
  if (!TallerThanSmall(b.y, b.h) && SmallBox(out, source, b.x, b.w, b.y, b.h, true, 0,
                                             source.Height() - 1, 0, source.Width() - 1, false)) {
    return;
  }
#endif
  const float area = BoxArea(b.x, b.w, b.y, b.h);
#if defined(__x86_64__)
  if (simd::gAvx2 && !TallerThanSmall(b.y, b.h) &&
      LowBoxAverageAvx2(out, source, b.x, b.w, b.y, b.h, true, area, area)) {
    return;
  }
#endif
  if (kHasFastBoxSum) {
    Finish(out, SumPlainBox(source, b.x, b.w, b.y, b.h, true), area, area);
    return;
  }
  BoxAxis rows = BoxAxis::Make(b.y, b.h);
  if (rows.first == -1) rows.first = rows.from = 0;  // a box starting just above reads row 0
  rows.size = source.Height();
  rows.Limit(0, static_cast<int64_t>(rows.size) - 1);
  const BoxAxis columns = PlainAxis(b.x, b.w, source.Width());
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageWrappedX(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                        int32_t h, int32_t count) noexcept {
  // The wrapped extent is cut to one period before the box is made weighable, and the area comes
  // from that cut box.
  const FixedBox b =
      WeighableBox(FixedBox{x, CutToPeriod(w, count), y, h}, SampledPixels::Whole(source));
  const BoxAxis rows = PlainAxis(b.y, b.h, source.Height());
  const BoxAxis columns = WrappedAxis(b.x, b.w, source.Width(), count, 0, count);
  const float area = BoxArea(b.x, b.w, b.y, b.h);
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageWrappedY(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                        int32_t h, int32_t count) noexcept {
  const FixedBox b =
      WeighableBox(FixedBox{x, w, y, CutToPeriod(h, count)}, SampledPixels::Whole(source));
  const BoxAxis rows = WrappedAxis(b.y, b.h, source.Height(), count, 0, count);
  const BoxAxis columns = PlainAxis(b.x, b.w, source.Width());
  const float area = BoxArea(b.x, b.w, b.y, b.h);
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageWrappedXY(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                         int32_t h, int32_t rowCount, int32_t columnCount) noexcept {
  const FixedBox b =
      WeighableBox(FixedBox{x, CutToPeriod(w, columnCount), y, CutToPeriod(h, rowCount)},
                   SampledPixels::Whole(source));
  const BoxAxis rows = WrappedAxis(b.y, b.h, source.Height(), rowCount, 0, rowCount);
  const BoxAxis columns = WrappedAxis(b.x, b.w, source.Width(), columnCount, 0, columnCount);
  const float area = BoxArea(b.x, b.w, b.y, b.h);
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageClipped(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                       int32_t h) noexcept {
  const SampledPixels whole = SampledPixels::Whole(source);
  const FixedBox b = WeighableBox(FixedBox{x, w, y, h}, whole);
#if defined(__SSE2__)
  if (!TallerThanSmall(b.y, b.h) && SmallBox(out, source, b.x, b.w, b.y, b.h, false, 0,
                                             source.Height() - 1, 0, source.Width() - 1, true)) {
    return;
  }
#endif
  // Colour divides by the part of the box inside the source, and alpha by the whole box area.
  const float colourArea = InsideArea(b, whole);
#if defined(__x86_64__)
  if (simd::gAvx2 && !TallerThanSmall(b.y, b.h) &&
      LowBoxAverageAvx2(out, source, b.x, b.w, b.y, b.h, false, colourArea,
                        BoxArea(b.x, b.w, b.y, b.h))) {
    return;
  }
#endif
  if (kHasFastBoxSum) {
    Finish(out, SumPlainBox(source, b.x, b.w, b.y, b.h, false), colourArea,
           BoxArea(b.x, b.w, b.y, b.h));
    return;
  }
  const BoxAxis rows = PlainAxis(b.y, b.h, source.Height());
  const BoxAxis columns = PlainAxis(b.x, b.w, source.Width());
  Finish(out, SumBox(source, rows, columns), colourArea, BoxArea(b.x, b.w, b.y, b.h));
}

void BoxAverageFootprint(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept {
  Bounds fast;
  FixedBox box;
  // FastBounds either hands over a ready 16.16 box, or the quad's float bounds are converted into
  // one below.
  if (FastBounds(quad, fast, box)) {
    BoxAverageClipped(out, source, box.x, box.w, box.y, box.h);
    return;
  }
  const Bounds b = BoundsOf(quad);
  BoxAverageClipped(out, source, ToFixed16(b.hMin), ToFixed16(b.hMax - b.hMin), ToFixed16(b.vMin),
                    ToFixed16(b.vMax - b.vMin));
}

void SampleFootprint(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept {
  Bounds fast;
  FixedBox box;
  if (FastBounds(quad, fast, box)) {
    // A footprint narrower than kFootprintThreshold both ways is sampled bilinearly at its centre
    // instead of being averaged.
    if (box.w < kFootprintThreshold && box.h < kFootprintThreshold) {
      BilinearAtCentre(fast, source, out);
    } else {
      BoxAverage(out, source, box.x, box.w, box.y, box.h);
    }
    return;
  }
  const Bounds b = BoundsOf(quad);
  if (IsSmall(b)) {
    BilinearAtCentre(b, source, out);
    return;
  }
  BoxAverage(out, source, ToFixed16(b.hMin), ToFixed16(b.hMax - b.hMin), ToFixed16(b.vMin),
             ToFixed16(b.vMax - b.vMin));
}

bool gRowRuns = true;

bool PixelsOverlap(const ImageBuffer& a, const ImageBuffer& b) noexcept {
  if (!a.HasPixels() || !b.HasPixels()) return false;
  auto end = [](const ImageBuffer& image) {
    // The end is one byte past the last pixel of the last row, from the base, the row pitch and
    // the width; two images overlap when each starts before the other ends.
    return reinterpret_cast<uintptr_t>(image.Base()) +
           static_cast<uintptr_t>(std::max(image.Height() - 1, 0)) *
               static_cast<uintptr_t>(image.RowBytes()) +
           static_cast<uintptr_t>(std::max<int32_t>(image.Width(), 0)) * sizeof(Pixel);
  };
  const uintptr_t aStart = reinterpret_cast<uintptr_t>(a.Base());
  const uintptr_t bStart = reinterpret_cast<uintptr_t>(b.Base());
  return aStart < end(b) && bStart < end(a);
}

void BoxAverages(Pixel* out, const ImageBuffer& source, const FixedBox* boxes,
                 int32_t count) noexcept {
#if defined(__x86_64__)
  if (simd::gAvx2 && source.HasPixels()) {
    BoxAveragesAvx2(out, source, boxes, count);
    return;
  }
#endif
  for (int32_t i = 0; i < count; ++i)
    BoxAverage(out[i], source, boxes[i].x, boxes[i].w, boxes[i].y, boxes[i].h);
}

void BoxAverageFootprints(Pixel* out, const ImageBuffer& source, const FloatQuad* quads,
                          int32_t count) noexcept {
#if defined(__x86_64__)
  if (simd::gAvx2 && source.HasPixels()) {
    BoxAverageFootprintsAvx2(out, source, quads, count);
    return;
  }
#endif
  for (int32_t i = 0; i < count; ++i) BoxAverageFootprint(out[i], source, quads[i]);
}

void SampleFootprints(Pixel* out, const ImageBuffer& source, const FloatQuad* quads,
                      int32_t count) noexcept {
#if defined(__x86_64__)
  if (simd::gAvx2 && source.HasPixels()) {
    SampleFootprintsAvx2(out, source, quads, count, false);
    return;
  }
#endif
  for (int32_t i = 0; i < count; ++i) SampleFootprint(out[i], source, quads[i]);
}

void SampleFootprintsWrapped(Pixel* out, const ImageBuffer& source, const FloatQuad* quads,
                             int32_t count) noexcept {
#if defined(__x86_64__)
  if (simd::gAvx2 && source.HasPixels()) {
    SampleFootprintsAvx2(out, source, quads, count, true);
    return;
  }
#endif
  for (int32_t i = 0; i < count; ++i) SampleFootprintWrapped(out[i], source, quads[i]);
}

void SampleFootprintOfKind(Pixel& out, const ImageBuffer& source, const FloatQuad& quad,
                           int32_t kind) noexcept {
  switch (kind) {
    case kFootprintPlain: SampleFootprint(out, source, quad); break;
    case kFootprintWrapped: SampleFootprintWrapped(out, source, quad); break;
    case kFootprintBox: BoxAverageFootprint(out, source, quad); break;
    // An unknown kind leaves out as it was.
    default: break;
  }
}

void SampleFootprintsByKind(Pixel* out, const ImageBuffer& source, const FloatQuad* quads,
                            const int32_t* kinds, int32_t count) noexcept {
  constexpr int32_t kChunk = 64;
  FloatQuad batch[kChunk];
  int32_t index[kChunk];
  Pixel sampled[kChunk];
  for (const int32_t kind : {kFootprintPlain, kFootprintWrapped, kFootprintBox}) {
    // Each kind takes its own pass over all the quads: matching quads are gathered 64 at a time
    // with their indices, sampled as one batch, and written back to their own places. Example:
    // kinds plain, box, plain give one plain batch of quads 0 and 2 and one box batch of quad 1;
    // quads of any other kind are never written.
    for (int32_t from = 0; from < count;) {
      int32_t m = 0;
      for (; from < count && m < kChunk; ++from) {
        if (kinds[from] != kind) continue;
        for (int32_t i = 0; i < 4; ++i) batch[m][i] = quads[from][i];
        index[m++] = from;
      }
      // A chunk with no quad of this kind means the scan has reached the end.
      if (m == 0) break;
      if (kind == kFootprintPlain) {
        SampleFootprints(sampled, source, batch, m);
      } else if (kind == kFootprintWrapped) {
        SampleFootprintsWrapped(sampled, source, batch, m);
      } else {
        BoxAverageFootprints(sampled, source, batch, m);
      }
      for (int32_t j = 0; j < m; ++j) out[index[j]] = sampled[j];
    }
  }
}

void SampleFootprintWrapped(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept {
  const int32_t W = source.Width();
  // half is W / 2 in integers, so a width of 101 gives 50.
  const double half = W / 2;
  Bounds fast;
  FixedBox box;
  // A footprint that does not straddle the seam is a plain one.
  if (FastBounds(quad, fast, box) && !(fast.hMax - fast.hMin > half)) {
    if (box.w < kFootprintThreshold && box.h < kFootprintThreshold) {
      BilinearAtCentre(fast, source, out);
    } else {
      BoxAverage(out, source, box.x, box.w, box.y, box.h);
    }
    return;
  }
  // Only columns wrap here, and rows stay plain. A moved footprint averages with columns wrapping
  // at W; an unmoved one averages as a plain box.
  const SeamedFootprint f = AcrossSeams(quad, nullptr, Seam{half, half, static_cast<double>(W)});
  if (IsSmall(f.b)) {
    BilinearAtCentre(f.b, source, out, PlainSpanOf(source.Height()),
                     SeamSpanOf(0, W - 1, W, f.movedH));
  } else if (f.movedH) {
    BoxAverageWrappedX(out, source, f.X16(), f.W16(), f.Y16(), f.H16(), W);
  } else {
    BoxAverage(out, source, f.X16(), f.W16(), f.Y16(), f.H16());
  }
}

void BoxAverageFootprintWrapped(Pixel& out, const ImageBuffer& source,
                                const FloatQuad quad) noexcept {
  const int32_t W = source.Width(), H = source.Height();
  // Both halves are integer divisions, as in SampleFootprintWrapped.
  const double halfW = W / 2, halfH = H / 2;
  Bounds fast;
  FixedBox box;
  if (FastBounds(quad, fast, box) && !(fast.vMax - fast.vMin > halfH) &&
      !(fast.hMax - fast.hMin > halfW)) {
    if (box.w < kFootprintThreshold && box.h < kFootprintThreshold) {
      BilinearAtCentre(fast, source, out);
    } else {
      BoxAverage(out, source, box.x, box.w, box.y, box.h);
    }
    return;
  }
  const Seam rows{halfH, halfH, static_cast<double>(H)};
  const SeamedFootprint f = AcrossSeams(quad, &rows, Seam{halfW, halfW, static_cast<double>(W)});
  // An axis wraps only when AcrossSeams moved it, and that picks among the four averages below. A
  // small footprint is still blended bilinearly, with its spans wrapping on the moved axes.
  if (IsSmall(f.b)) {
    BilinearAtCentre(f.b, source, out, SeamSpanOf(0, H - 1, H, f.movedV),
                     SeamSpanOf(0, W - 1, W, f.movedH));
  } else if (f.movedV && f.movedH) {
    BoxAverageWrappedXY(out, source, f.X16(), f.W16(), f.Y16(), f.H16(), H, W);
  } else if (f.movedV) {
    BoxAverageWrappedY(out, source, f.X16(), f.W16(), f.Y16(), f.H16(), H);
  } else if (f.movedH) {
    BoxAverageWrappedX(out, source, f.X16(), f.W16(), f.Y16(), f.H16(), W);
  } else {
    BoxAverage(out, source, f.X16(), f.W16(), f.Y16(), f.H16());
  }
}

}  // namespace korvo
