// What the area samplers' baseline road (area_sampler.cpp), their AVX2
// kernels (area_sampler_avx2.cpp) and the crop sampler (crop_sampler.cpp)
// share: a box's axes and sums, the small box's axes and the plan of four
// of them, the box's area and divisors, and the footprint's bounds and
// seams. Private to the area samplers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/area_sampler.h"
#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "engine/thin_box.h"
#include "platform/numeric.h"

namespace korvo::area_kernels {

const Pixel kClear{0, 0, 0, 0};

// The small box's quotients without a division after the sum. Finish
// truncates the double quotient S / D, where S < 2^21 is the sum and
// D = 255 x area (a float area: D = 255 M 2^e exactly, M < 2^24). Such a
// quotient truncates to the floor of the exact S / D: when S / D is not a
// whole number it lies at least 2^-32 below the next one (1 / (255 M) for
// e < 0; for e >= 0 at least 1 / D > 2^-21 once S / D >= 1, and far below
// 1 otherwise), far more than the half step by which a double below 256 can
// round. S x R with R = (1 / D)(1 + 2^-45) (each rounding at most 2^-53)
// lies in [S / D, S / D + 2^-36]: it truncates to the same floor, and any
// quotient of 255 or more still limits to 255. 1 / D is finite for every
// positive float area and 0 for an infinite one, as S / D is then.
inline constexpr double kReciprocalMargin = 1.0 + 0x1p-45;

struct SmallAxis {
  int64_t first;
  int32_t weight[4];
};

// The weights of pixels first..first+3 on one axis, those outside
// [lo, hi] zeroed; false when the box touches more than four pixels. A
// pixel's weight is its overlap in 1/256 pixel with [a, a + extent), which
// is BoxAxis::Weight's 256 - fFirst, fLast - fFirst, fLast or 256 (and 0 or
// less where SumBox skips the pixel); only the box starting in row -1 that
// BoxAverage reads from row 0 weighs row 0 otherwise.
inline bool MakeSmallAxis(int32_t a, int32_t extent, int64_t lo, int64_t hi, bool minusOneIsZero,
                          SmallAxis& axis) noexcept {
  const int64_t A = static_cast<int64_t>(a) >> 8;
  const int64_t E = (static_cast<int64_t>(a) + extent) >> 8;
  int64_t first = A >> 8;
  const int64_t last = E >> 8;
  if (last - first > 3) return false;
  int64_t start = A;
  if (minusOneIsZero && first == -1) {
    // Row 0 weighs 256 - fFirst (or fLast - fFirst when it is the last).
    first = 0;
    start = A + 256;
  }
  axis.first = first;
  for (int32_t j = 0; j < 4; ++j) {
    const int64_t p = (first + j) * 256;
    const int64_t w = std::min(E, p + 256) - std::max(start, p);
    const bool keep = w > 0 && first + j >= lo && first + j <= hi;
    axis.weight[j] = keep ? static_cast<int32_t>(w) : 0;
  }
  return true;
}

// Four small boxes side by side. Each axis of each box takes one 32-bit lane
// (the rows of boxes 0..3 in lanes 0..3, their columns in lanes 4..7) and
// gets MakeSmallAxis's weights for its pixels; the sums then read a window of
// 4 columns and 2 or 4 rows placed on the source around the weighted pixels.
// Pixels of the window that the box does not weigh add 0, so no box needs a
// gather or a test per row, and the area, both reciprocals and every weight
// come out of a few 256-bit operations for all four boxes.
//
// The window: on each axis the weighted pixels lie in [n, n + 3], n the first
// pixel MakeSmallAxis weighs (or the limit that cuts it). Columns read
// [c, c + 3], c = n moved left to width - 4 where it would run past the row.
// Rows read pairs: [p, p + 1], p = n moved up to height - 2, and when a row
// past that weighs anything [q, q + 1] as well, q = p + 2 moved up to
// height - 2 (a row the first pair read weighs 0 in the second). All of it
// lies on the source, so the sources narrower than 4 or lower than 2 pixels
// keep the kernel above.
struct SmallBoxPlan {
  alignas(32) int32_t weights[4][8];     // box k: row slots 0..3, then column weights 0..3
  alignas(32) int32_t firstPair[8];      // bytes from the source's first pixel to (p, c) of box k
  alignas(32) int32_t secondPair[8];     // and to (q, c)
  alignas(32) int32_t columnPairs01[8];  // lane 4 + k: column weights 0 and 1 as 16-bit halves
  alignas(32) int32_t columnPairs23[8];  // and weights 2 and 3
  alignas(32) double alphaReciprocal[4];
  alignas(32) double colourReciprocal[4];
  int32_t small = 0;     // bit k: box k is small (and not too thin to weigh as it is)
  int32_t twoPairs = 0;  // bit k: box k reads a second pair of rows
};

inline bool PlanFits(const ImageBuffer& source) noexcept {
  return source.HasPixels() && source.Width() >= 4 && source.Height() >= 2;
}

// The box area in pixels from the 16.16 edges with their low 8 bits
// cleared; a negative area is negated and 0 counts as 1.
float BoxArea(int32_t x, int32_t w, int32_t y, int32_t h) noexcept;

// Whether a box's rows span more than the four pixels the small and low
// kernels take (they would decline it after working out their weights).
inline bool TallerThanSmall(int32_t y, int32_t h) noexcept {
  return ((static_cast<int64_t>(y) + h) >> 16) - (y >> 16) > 3;
}

// 8-bit fraction of a 16.16 coordinate.
inline int32_t Fraction(int64_t a) noexcept { return static_cast<int32_t>((a >> 8) & 0xff); }

inline int64_t PositiveMod64(int64_t a, int64_t b) noexcept {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// One axis of a box: the pixels [first, last] it touches and their weights
// in 1/256 (256 inside, partial at the two ends), and how an index maps to
// a pixel of the source.
struct BoxAxis {
  int64_t first = 0;
  int64_t last = -1;
  int32_t fFirst = 0;
  int32_t fLast = 0;
  // Indices visited; weights still follow first and last, so clamping the
  // visit range only drops pixels, it never re-weights the ones kept.
  int64_t from = 0;
  int64_t to = -1;
  // Wrapping: an index at or past wrapFrom, or below 0, reads at
  // base + (index - base) mod period.
  bool wrap = false;
  int64_t wrapFrom = 0;
  int64_t base = 0;
  int64_t period = 1;
  int32_t size = 0;  // pixels of the source on this axis

  static BoxAxis Make(int32_t a, int32_t extent) noexcept {
    BoxAxis axis;
    const int64_t e = static_cast<int64_t>(a) + extent;
    axis.first = a >> 16;
    axis.last = e >> 16;
    axis.fFirst = Fraction(a);
    axis.fLast = Fraction(e);
    axis.from = axis.first;
    axis.to = axis.last;
    return axis;
  }

  int32_t Weight(int64_t i) const noexcept {
    if (i == first) return i == last ? fLast - fFirst : 256 - fFirst;
    if (i == last) return fLast;
    return 256;
  }

  // Visit only [lo, hi] (plain reads: everything else is outside).
  void Limit(int64_t lo, int64_t hi) noexcept {
    from = std::max(from, lo);
    to = std::min(to, hi);
  }

  // -1 for an index that reads nothing.
  int32_t Map(int64_t i) const noexcept {
    if (wrap && (i >= wrapFrom || i < 0)) i = base + PositiveMod64(i - base, period);
    return (i >= 0 && i < size) ? static_cast<int32_t>(i) : -1;
  }
};

// A box wider than its wrapping period would read some pixels more than
// once for no better answer: cut it to one period.
inline int32_t CutToPeriod(int32_t extent, int32_t period) noexcept {
  const int64_t limit = static_cast<int64_t>(period) * 65536;
  if (period > 0 && extent > limit)
    return static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX));
  return extent;
}

// Bounding box of a footprint.
struct Bounds {
  double vMin, vMax, hMin, hMax;
};

// BoundsOf and the box's 16.16 edges (X16 .. H16 of SeamedFootprint) for
// the common footprint, the four corners' minima and maxima taken two
// coordinates at a time; false for a corner that is not a number or an edge
// past the 16.16 range, which the general code handles. (Where the minima
// meet at 0 and -0 either may be kept: no result tells them apart.)
inline bool FastBounds(const FloatQuad quad, Bounds& b, FixedBox& box) noexcept {
#if defined(__SSE2__)
  const __m128 first = _mm_loadu_ps(&quad[0].v);  // v0 h0 v1 h1
  const __m128 second = _mm_loadu_ps(&quad[2].v);
  if (_mm_movemask_ps(_mm_or_ps(_mm_cmpunord_ps(first, first), _mm_cmpunord_ps(second, second)))) {
    return false;
  }
  __m128 low = _mm_min_ps(first, second);
  __m128 high = _mm_max_ps(first, second);
  low = _mm_min_ps(low, _mm_movehl_ps(low, low));
  high = _mm_max_ps(high, _mm_movehl_ps(high, high));
  const __m128d minima = _mm_cvtps_pd(low);   // vMin, hMin
  const __m128d maxima = _mm_cvtps_pd(high);  // vMax, hMax
  const __m128d scale = _mm_set1_pd(65536.0);
  const __m128d edges = _mm_mul_pd(minima, scale);
  const __m128d extents = _mm_mul_pd(_mm_sub_pd(maxima, minima), scale);
  // Inside the int32 range ToFixed16 is plain truncation.
  const __m128d top = _mm_set1_pd(2147483647.0);
  const __m128d bottom = _mm_set1_pd(-2147483648.0);
  const __m128d inRange =
      _mm_and_pd(_mm_and_pd(_mm_cmplt_pd(edges, top), _mm_cmpgt_pd(edges, bottom)),
                 _mm_and_pd(_mm_cmplt_pd(extents, top), _mm_cmpgt_pd(extents, bottom)));
  if (_mm_movemask_pd(inRange) != 3) return false;
  const __m128i e = _mm_cvttpd_epi32(edges);
  const __m128i x = _mm_cvttpd_epi32(extents);
  box.y = _mm_cvtsi128_si32(e);
  box.x = _mm_cvtsi128_si32(_mm_shuffle_epi32(e, 0x55));
  box.h = _mm_cvtsi128_si32(x);
  box.w = _mm_cvtsi128_si32(_mm_shuffle_epi32(x, 0x55));
  b.vMin = _mm_cvtsd_f64(minima);
  b.hMin = _mm_cvtsd_f64(_mm_unpackhi_pd(minima, minima));
  b.vMax = _mm_cvtsd_f64(maxima);
  b.hMax = _mm_cvtsd_f64(_mm_unpackhi_pd(maxima, maxima));
  return true;
#else
  static_cast<void>(quad);
  static_cast<void>(b);
  static_cast<void>(box);
  return false;
#endif
}

inline bool IsSmall(const Bounds& b) noexcept {
  return ToFixed16(b.hMax - b.hMin) < kFootprintThreshold &&
         ToFixed16(b.vMax - b.vMin) < kFootprintThreshold;
}

// Where the small footprints' bilinear centres may lie on one axis of the
// texture a sampler reads: pixel centres first..last (BilinearSample's
// whole numbers), and for a wrapped axis the period after which the texture
// repeats (0: none).
struct CentreSpan {
  float first;
  float last;
  float period;
};

inline CentreSpan PlainSpanOf(int32_t size) noexcept {
  return CentreSpan{0.0f, static_cast<float>(size - 1), 0.0f};
}

// An axis of pixels first..last that repeats, for a footprint whose
// corners were moved across its seam (`moved`); else read plainly.
inline CentreSpan SeamSpanOf(int32_t first, int32_t last, int32_t period, bool moved) noexcept {
  return CentreSpan{static_cast<float>(first), static_cast<float>(last),
                    moved ? static_cast<float>(period) : 0.0f};
}

// A centre position on a texture's axis made to read the texture: on a
// wrapped axis, a centre within half a pixel past the last pixel's centre
// or more (a footprint across the seam whose corners were moved on by a
// period) is brought back by the period; then a centre within half a pixel
// outside first..last is moved onto that pixel. The footprint lies on the
// texture, whose edge pixel it takes, where the bilinear blend would fade
// it into the transparent beyond (a half-transparent, darkened line at a
// texture's seam or fold, and at the picture's edge where it is
// magnified). Further out it is kept.
inline float OntoTheTexture(float a, const CentreSpan& span) noexcept {
  if (span.last < span.first) return a;  // no pixel to take (an empty crop)
  if (span.period > 0.0f && static_cast<double>(a) >= static_cast<double>(span.last) + 0.5) {
    a = static_cast<float>(static_cast<double>(a) - span.period);
  }
  if (a < span.first && static_cast<double>(a) >= static_cast<double>(span.first) - 0.5) {
    return span.first;
  }
  if (a > span.last && static_cast<double>(a) <= static_cast<double>(span.last) + 0.5) {
    return span.last;
  }
  return a;
}

inline void BilinearAtCentre(const Bounds& b, const ImageBuffer& source, Pixel& out,
                             const CentreSpan& rows, const CentreSpan& columns) noexcept {
  const double dv = b.vMax - b.vMin;
  const double dh = b.hMax - b.hMin;
  BilinearSample(OntoTheTexture(static_cast<float>(b.vMin + dv * 0.5 - 0.5), rows),
                 OntoTheTexture(static_cast<float>(b.hMin + dh * 0.5 - 0.5), columns), source, out);
}

// The same on a source read plainly.
inline void BilinearAtCentre(const Bounds& b, const ImageBuffer& source, Pixel& out) noexcept {
  BilinearAtCentre(b, source, out, PlainSpanOf(source.Height()), PlainSpanOf(source.Width()));
}

// One wrapped axis of a texture: a footprint wider than `half` straddles the
// seam, and its corners below `below` move on by `period`.
struct Seam {
  double half;
  double below;
  double period;
};

// A footprint made whole across the seams (`rows` null: rows do not wrap):
// its box (in 16.16 through X16, W16, Y16, H16) and which axes moved.
struct SeamedFootprint {
  Bounds b{};
  bool movedV = false;
  bool movedH = false;

  int32_t X16() const noexcept { return ToFixed16(b.hMin); }
  int32_t W16() const noexcept { return ToFixed16(b.hMax - b.hMin); }
  int32_t Y16() const noexcept { return ToFixed16(b.vMin); }
  int32_t H16() const noexcept { return ToFixed16(b.vMax - b.vMin); }
};

// Plain axes, read as transparent outside the source, and wrapped ones.
BoxAxis PlainAxis(int32_t a, int32_t extent, int32_t size) noexcept;
BoxAxis WrappedAxis(int32_t a, int32_t extent, int32_t size, int64_t wrapFrom, int64_t base,
                    int32_t period) noexcept;
// The weighted sums of one row over `columns`, and of a box.
WidePixelSum SumRow(const Pixel* row, const BoxAxis& columns) noexcept;
WidePixelSum SumBox(const ImageBuffer& source, const BoxAxis& rows,
                    const BoxAxis& columns) noexcept;
// The small box by the widest kernel the CPU runs: colour divides by the
// box area, or with `clipped` by the area it weighs inside the limits
// (InsideArea).
bool SmallBox(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y, int32_t h,
              bool minusOneIsZero, int64_t rowLo, int64_t rowHi, int64_t columnLo, int64_t columnHi,
              bool clipped) noexcept;
// The sums' quotients by colourArea x 255 and alphaArea x 255.
void Finish(Pixel& out, const WidePixelSum& s, float colourArea, float alphaArea) noexcept;
Bounds BoundsOf(const FloatPoint* q) noexcept;
SeamedFootprint AcrossSeams(const FloatQuad quad, const Seam* rows, const Seam& columns) noexcept;

// Sums are never negative and divisors are positive (possibly infinite), so
// the quotient is a finite non-negative number or +0.
inline uint8_t Average(int64_t sum, double divisor) noexcept {
  const double q = static_cast<double>(sum) / divisor;
  return q < 255.0 ? static_cast<uint8_t>(static_cast<int32_t>(q)) : 255;
}

}  // namespace korvo::area_kernels
