// The area samplers: a general path that weighs every pixel of any box
// (wrapped, clipped, cropped) and, in front of it, fast paths for the
// common cases with the same integers: boxes of at most 4 x 4 pixels in
// registers (SSE2, or AVX2 where the CPU has it; a run of them four at a
// time from one plan), low wide boxes eight columns at a time, larger plain
// boxes by whole rows and columns (box_sum.h), footprints whose bounds need
// no care. The tests compare every path with the first-written samplers.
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
#include "engine/box_sum.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

const Pixel kClear{0, 0, 0, 0};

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
  if (period > 0 && extent > limit) return static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX));
  return extent;
}

BoxAxis PlainAxis(int32_t a, int32_t extent, int32_t size) noexcept {
  BoxAxis axis = BoxAxis::Make(a, extent);
  axis.size = size;
  axis.Limit(0, static_cast<int64_t>(size) - 1);
  return axis;
}

BoxAxis WrappedAxis(int32_t a, int32_t extent, int32_t size, int64_t wrapFrom, int64_t base,
                    int32_t period) noexcept {
  BoxAxis axis = BoxAxis::Make(a, extent);
  axis.size = size;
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
  int64_t first = a >> 16;
  const int64_t last = e >> 16;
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
  if (last != first && last >= from && last <= to && fLast > 0) span.AddEdge(static_cast<int32_t>(last), fLast);
  return span;
}

// The sums of a plain box (neither axis wrapped) by PlainSpan.
inline WidePixelSum SumPlainBox(const ImageBuffer& source, int32_t x, int32_t w, int32_t y, int32_t h,
                                bool minusOneIsZero) noexcept {
  if (!source.HasPixels()) return WidePixelSum{};
  return SumBoxSpans(source, PlainSpan(y, h, source.Height(), minusOneIsZero),
                     PlainSpan(x, w, source.Width(), false));
}

WidePixelSum SumBox(const ImageBuffer& source, const BoxAxis& rows,
                    const BoxAxis& columns) noexcept {
  WidePixelSum total;
  if (!source.HasPixels()) return total;
  if (kHasFastBoxSum && !rows.wrap && !columns.wrap) {
    return SumBoxSpans(source, SpanOf(rows), SpanOf(columns));
  }
  for (int64_t i = rows.from; i <= rows.to; ++i) {
    const int64_t w = rows.Weight(i);
    if (w <= 0) continue;
    const int32_t r = rows.Map(i);
    if (r < 0) continue;
    const WidePixelSum s = SumRow(source.RowPixels(r), columns);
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
inline bool MakeSmallAxis(int32_t a, int32_t extent, int64_t lo, int64_t hi,
                          bool minusOneIsZero, SmallAxis& axis) noexcept {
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

// Sums of a small box in 32-bit lanes (alpha, red, green, blue).
inline __m128i SumSmallBox(const ImageBuffer& source, const SmallAxis& rows,
                           const SmallAxis& columns) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weightsLow = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(columns.weight[0])),
                                                _mm_set1_epi16(static_cast<int16_t>(columns.weight[1])));
  const __m128i weightsHigh = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(columns.weight[2])),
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
      uint32_t words[4];
      for (int32_t k = 0; k < 4; ++k) words[k] = columns.weight[k] ? row[c0 + k].Word() : 0u;
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    }
    const __m128i low = _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weightsLow);
    const __m128i high = _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weightsHigh);
    const __m128i s = _mm_add_epi32(
        _mm_add_epi32(_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero)),
        _mm_add_epi32(_mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)));
    if (wr == 256) {
      total = _mm_add_epi32(total, s);
    } else {
      // (s x wr) >> 8 per lane: even lanes, then odd lanes, rejoined.
      const __m128i m = _mm_set1_epi32(wr);
      const __m128i even = _mm_srli_epi64(_mm_mul_epu32(s, m), 8);
      const __m128i odd = _mm_slli_epi64(_mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(s, 32), m), 8), 32);
      total = _mm_add_epi32(total, _mm_or_si128(even, odd));
    }
  }
  return total;
}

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

// Finish for sums in 32-bit lanes (below 2^21), two quotients per register,
// limited to 255 before they are truncated.
inline void FinishLanes(Pixel& out, __m128i sums, float colourArea, float alphaArea) noexcept {
  const double colourDivisor = static_cast<double>(colourArea) * 255.0;
  const double alphaDivisor = static_cast<double>(alphaArea) * 255.0;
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
  if (!MakeSmallAxis(y, h, rowLo, rowHi, minusOneIsZero, rows) ||
      !MakeSmallAxis(x, w, columnLo, columnHi, false, columns) || !source.HasPixels()) {
    return false;
  }
  FinishLanes(out, SumSmallBox(source, rows, columns), colourArea, alphaArea);
  return true;
}

#endif

#if defined(__x86_64__)

// The small box again, with what AVX2 machines add: the weights of both
// axes computed four at a time, two pixels' channels paired for one
// multiply-add, a row's weight applied by one 32-bit multiply, and the four
// quotients in one register. The same integers and the same quotients.

// MakeSmallAxis's weights in four 32-bit lanes.
__attribute__((target("avx2"))) inline bool SmallAxisAvx2(int32_t a, int32_t extent, int64_t lo,
                                                          int64_t hi, bool minusOneIsZero,
                                                          int64_t& first, __m128i& weights) noexcept {
  const int64_t A = static_cast<int64_t>(a) >> 8;
  const int64_t E = (static_cast<int64_t>(a) + extent) >> 8;
  first = A >> 8;
  if ((E >> 8) - first > 3) return false;
  int64_t start = A;
  if (minusOneIsZero && first == -1) {
    first = 0;
    start = A + 256;
  }
  // Every value here is within 2^25 of 0.
  const __m128i index = _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(first)), _mm_setr_epi32(0, 1, 2, 3));
  const __m128i left = _mm_slli_epi32(index, 8);
  const __m128i w = _mm_sub_epi32(
      _mm_min_epi32(_mm_set1_epi32(static_cast<int32_t>(E)), _mm_add_epi32(left, _mm_set1_epi32(256))),
      _mm_max_epi32(_mm_set1_epi32(static_cast<int32_t>(start)), left));
  const __m128i outside = _mm_or_si128(
      _mm_cmplt_epi32(index, _mm_set1_epi32(static_cast<int32_t>(std::clamp<int64_t>(lo, INT32_MIN, INT32_MAX)))),
      _mm_cmpgt_epi32(index, _mm_set1_epi32(static_cast<int32_t>(std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX)))));
  weights = _mm_andnot_si128(outside, _mm_and_si128(w, _mm_cmpgt_epi32(w, _mm_setzero_si128())));
  return true;
}

// The small box's channel sums (alpha, red, green, blue) from the two
// axes' first pixels and weights.
__attribute__((target("avx2"))) inline __m128i SmallBoxSumsAvx2(const ImageBuffer& source,
                                                                int64_t firstRow, __m128i rowWeights,
                                                                int64_t c0,
                                                                __m128i columnWeights) noexcept {
  alignas(16) int32_t wr[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(wr), rowWeights);
  // Column weights as 16-bit pairs (w0, w1) and (w2, w3), repeated for
  // the four channels.
  const __m128i pairs = _mm_packs_epi32(columnWeights, columnWeights);
  const __m128i w01 = _mm_shuffle_epi32(pairs, 0x00);
  const __m128i w23 = _mm_shuffle_epi32(pairs, 0x55);
  // Bytes of four pixels reordered so that each channel of pixels 0 and 1
  // (then 2 and 3) sit side by side.
  const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const bool direct = c0 >= 0 && c0 + 4 <= source.Width();
  alignas(16) uint32_t cw[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(cw), columnWeights);
  const uint8_t* base = source.Base();
  const intptr_t rowBytes = source.RowBytes();
  __m128i total = _mm_setzero_si128();
  for (int32_t j = 0; j < 4; ++j) {
    if (wr[j] == 0) continue;
    const Pixel* row = reinterpret_cast<const Pixel*>(base + (firstRow + j) * rowBytes);
    __m128i v;
    if (direct) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c0));
    } else {
      alignas(16) uint32_t words[4];
      for (int32_t k = 0; k < 4; ++k) words[k] = cw[k] ? row[c0 + k].Word() : 0u;
      v = _mm_load_si128(reinterpret_cast<const __m128i*>(words));
    }
    const __m128i paired = _mm_shuffle_epi8(v, order);
    const __m128i s = _mm_add_epi32(_mm_madd_epi16(_mm_cvtepu8_epi16(paired), w01),
                                    _mm_madd_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(paired, 8)), w23));
    // A row's sum times its weight stays below 2^26.
    total = _mm_add_epi32(total, wr[j] == 256 ? s : _mm_srli_epi32(_mm_mullo_epi32(s, _mm_set1_epi32(wr[j])), 8));
  }
  return total;
}

// Quotients by reciprocal, as FinishLanes (exact there for these sums),
// limited to 255.
__attribute__((target("avx2"))) inline Pixel SmallBoxQuotientsAvx2(__m128i sums,
                                                                   __m256d reciprocal) noexcept {
  const __m256d q = _mm256_min_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sums), reciprocal),
                                  _mm256_set1_pd(255.0));
  const __m128i zero = _mm_setzero_si128();
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(_mm256_cvttpd_epi32(q), zero), zero);
  return Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(packed)));
}

__attribute__((target("avx2"))) bool SmallBoxAverageAvx2(Pixel& out, const ImageBuffer& source, int32_t x,
                                                         int32_t w, int32_t y, int32_t h,
                                                         bool minusOneIsZero, int64_t rowLo,
                                                         int64_t rowHi, int64_t columnLo,
                                                         int64_t columnHi, float colourArea,
                                                         float alphaArea) noexcept {
  int64_t firstRow, c0;
  __m128i rowWeights, columnWeights;
  if (!SmallAxisAvx2(y, h, rowLo, rowHi, minusOneIsZero, firstRow, rowWeights) ||
      !SmallAxisAvx2(x, w, columnLo, columnHi, false, c0, columnWeights) || !source.HasPixels()) {
    return false;
  }
  // The divisors are known before the sum: their reciprocals are formed
  // while the pixels are read.
  const double colourDivisor = static_cast<double>(colourArea) * 255.0;
  const double alphaDivisor = static_cast<double>(alphaArea) * 255.0;
  const __m256d reciprocal = _mm256_mul_pd(
      _mm256_div_pd(_mm256_set1_pd(1.0),
                    _mm256_setr_pd(alphaDivisor, colourDivisor, colourDivisor, colourDivisor)),
      _mm256_set1_pd(kReciprocalMargin));
  out = SmallBoxQuotientsAvx2(SmallBoxSumsAvx2(source, firstRow, rowWeights, c0, columnWeights),
                              reciprocal);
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
  int32_t small = 0;     // bit k: box k is small
  int32_t twoPairs = 0;  // bit k: box k reads a second pair of rows
};

inline bool PlanFits(const ImageBuffer& source) noexcept {
  return source.HasPixels() && source.Width() >= 4 && source.Height() >= 2;
}

// MakeSmallAxis's weight of pixel `index` of an axis from its start and
// end in 1/256 pixel (the window lies inside the limits: nothing to cut).
__attribute__((target("avx2"))) inline __m256i SmallWeightAvx2(__m256i index, __m256i start,
                                                               __m256i end) noexcept {
  const __m256i left = _mm256_slli_epi32(index, 8);
  const __m256i w = _mm256_sub_epi32(_mm256_min_epi32(end, _mm256_add_epi32(left, _mm256_set1_epi32(256))),
                                     _mm256_max_epi32(start, left));
  return _mm256_and_si256(w, _mm256_cmpgt_epi32(w, _mm256_setzero_si256()));
}

// The weighted sums of a pair of rows (p, p + rowBytes: four pixels each)
// over four columns, each row's sum times its weight shifted down by 8.
__attribute__((target("avx2"))) inline __m256i RowPairAvx2(const uint8_t* p, intptr_t rowBytes, __m256i c01,
                                                           __m256i c23, __m256i rowWeights) noexcept {
  const __m256i order = _mm256_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15, 0, 8, 4, 12,
                                         1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15);
  const __m256i v = _mm256_shuffle_epi8(
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + rowBytes)), 1),
      order);
  const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0xff)), c01),
                                     _mm256_madd_epi16(_mm256_srli_epi16(v, 8), c23));
  // A row's sum times its weight stays below 2^26.
  return _mm256_srli_epi32(_mm256_mullo_epi32(s, rowWeights), 8);
}

// The plan of four boxes (x, w, y, h lane by lane) on a source of
// height x width pixels and rowBytes a row (their products stay below
// 2^29), limited to it; minusOneIsZero reads a first row of -1 as row 0
// (BoxAverage).
// Colour divides by the box area, or with `clipped` by
// ClippedAreaDivisor(clipped); alpha always by the box area.
__attribute__((target("avx2"))) inline void PlanSmallBoxesAvx2(
    __m128i x, __m128i w, __m128i y, __m128i h, bool minusOneIsZero, int32_t height, int32_t width,
    int32_t rowBytes, const __m128* clipped, SmallBoxPlan& plan) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i a = _mm256_setr_m128i(y, x);
  const __m256i extent = _mm256_setr_m128i(h, w);
  const __m256i fraction = _mm256_set1_epi32(255);
  // A = a >> 8 and E = (a + extent) >> 8 as the 64-bit sum gives them: the
  // two fractions' carry is added to the whole parts (every value here is
  // within 2^25 of 0).
  const __m256i A = _mm256_srai_epi32(a, 8);
  const __m256i E = _mm256_add_epi32(
      _mm256_add_epi32(A, _mm256_srai_epi32(extent, 8)),
      _mm256_srli_epi32(_mm256_add_epi32(_mm256_and_si256(a, fraction), _mm256_and_si256(extent, fraction)), 8));
  const __m256i first = _mm256_srai_epi32(A, 8);
  const __m256i small = _mm256_cmpgt_epi32(_mm256_set1_epi32(4), _mm256_sub_epi32(_mm256_srai_epi32(E, 8), first));
  __m256i start = A;
  if (minusOneIsZero) {
    // A first row of -1 weighs from row 0's top edge on.
    const __m256i minusOne = _mm256_and_si256(_mm256_cmpeq_epi32(first, _mm256_set1_epi32(-1)),
                                              _mm256_setr_epi32(-1, -1, -1, -1, 0, 0, 0, 0));
    start = _mm256_add_epi32(start, _mm256_and_si256(minusOne, _mm256_set1_epi32(256)));
  }
  // The window's first row and column (pixels before 0 weigh nothing on
  // the source).
  const int32_t lastPair = height - 2, lastBlock = width - 4;
  const __m256i n = _mm256_max_epi32(_mm256_srai_epi32(start, 8), zero);
  const __m256i p = _mm256_min_epi32(
      n, _mm256_setr_epi32(lastPair, lastPair, lastPair, lastPair, lastBlock, lastBlock, lastBlock, lastBlock));
  const __m256i two = _mm256_set1_epi32(2);
  const __m256i p2 = _mm256_add_epi32(p, two);
  const __m256i q = _mm256_min_epi32(
      p2, _mm256_setr_epi32(lastPair, lastPair, lastPair, lastPair, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX));
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i q1 = _mm256_add_epi32(q, one);
  const __m256i w0 = SmallWeightAvx2(p, start, E);
  const __m256i w1 = SmallWeightAvx2(_mm256_add_epi32(p, one), start, E);
  const __m256i w2 = _mm256_andnot_si256(_mm256_cmpgt_epi32(p2, q), SmallWeightAvx2(q, start, E));
  const __m256i w3 = _mm256_andnot_si256(_mm256_cmpgt_epi32(p2, q1), SmallWeightAvx2(q1, start, E));
  // Box k's row slots and column weights side by side.
  const __m256i t0 = _mm256_unpacklo_epi32(w0, w1);
  const __m256i t1 = _mm256_unpackhi_epi32(w0, w1);
  const __m256i t2 = _mm256_unpacklo_epi32(w2, w3);
  const __m256i t3 = _mm256_unpackhi_epi32(w2, w3);
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.weights[0]), _mm256_unpacklo_epi64(t0, t2));
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.weights[1]), _mm256_unpackhi_epi64(t0, t2));
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.weights[2]), _mm256_unpacklo_epi64(t1, t3));
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.weights[3]), _mm256_unpackhi_epi64(t1, t3));
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.columnPairs01), _mm256_or_si256(w0, _mm256_slli_epi32(w1, 16)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.columnPairs23), _mm256_or_si256(w2, _mm256_slli_epi32(w3, 16)));
  // Row r's bytes in lanes 0..3, column c's in lanes 4..7; each box's sum
  // of the two in lane k.
  const __m256i byteScale = _mm256_setr_epi32(rowBytes, rowBytes, rowBytes, rowBytes, 4, 4, 4, 4);
  const __m256i firstBytes = _mm256_mullo_epi32(p, byteScale);
  const __m256i columnBytes = _mm256_permute2x128_si256(firstBytes, firstBytes, 0x01);
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.firstPair), _mm256_add_epi32(firstBytes, columnBytes));
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.secondPair),
                     _mm256_add_epi32(_mm256_mullo_epi32(q, byteScale), columnBytes));
  const int32_t smallLanes = _mm256_movemask_ps(_mm256_castsi256_ps(small));
  plan.small = smallLanes & (smallLanes >> 4) & 0xF;
  plan.twoPairs =
      ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_or_si256(w2, w3), zero))) & 0xF;
  // Only small boxes are read through the plan: without one, its divisions
  // would be spent for nothing (where large footprints abound, on most
  // groups).
  if (plan.small == 0) return;
  // BoxArea: (E - A) whole 1/256 steps each way, the product exact in
  // double, rounded once to float; negated when negative, 1 when 0.
  const __m256i d = _mm256_sub_epi32(E, A);
  const __m256d product = _mm256_mul_pd(
      _mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(d)), _mm256_cvtepi32_pd(_mm256_extracti128_si256(d, 1))),
      _mm256_set1_pd(0x1p-16));
  const __m128 signBit = _mm_set1_ps(-0.0f);
  const __m128 oneFloat = _mm_set1_ps(1.0f);
  __m128 area = _mm_andnot_ps(signBit, _mm256_cvtpd_ps(product));
  area = _mm_blendv_ps(area, oneFloat, _mm_cmpeq_ps(area, _mm_setzero_ps()));
  const __m256d scale = _mm256_set1_pd(255.0);
  const __m256d unit = _mm256_set1_pd(1.0);
  const __m256d margin = _mm256_set1_pd(kReciprocalMargin);
  const __m256d alphaReciprocal =
      _mm256_mul_pd(_mm256_div_pd(unit, _mm256_mul_pd(_mm256_cvtps_pd(area), scale)), margin);
  _mm256_store_pd(plan.alphaReciprocal, alphaReciprocal);
  if (clipped) {
    // ClippedAreaDivisor: |clipped|, and 1 for 0 and NaN.
    const __m128 magnitude = _mm_andnot_ps(signBit, *clipped);
    const __m128 colour = _mm_blendv_ps(oneFloat, magnitude, _mm_cmpgt_ps(magnitude, _mm_setzero_ps()));
    _mm256_store_pd(plan.colourReciprocal,
                    _mm256_mul_pd(_mm256_div_pd(unit, _mm256_mul_pd(_mm256_cvtps_pd(colour), scale)), margin));
  }
}

// Box k's quotients (alpha, red, green, blue) in 32-bit lanes, as
// SmallBoxSumsAvx2 and SmallBoxQuotientsAvx2 give them. A pair of rows
// shares a register; the bytes of a row's four pixels are ordered so that
// the even bytes of each 16-bit lane hold pixels 0 and 1 of a channel and
// the odd bytes pixels 2 and 3, which one mask and one shift widen for the
// multiply-adds. Clipped, colour divides by the plan's colour reciprocal.
template <bool kClipped>
__attribute__((target("avx2"))) inline __m128i PlannedBoxAvx2(const SmallBoxPlan& plan, int32_t k,
                                                              const uint8_t* base,
                                                              intptr_t rowBytes) noexcept {
  const __m256i c01 = _mm256_set1_epi32(plan.columnPairs01[4 + k]);
  const __m256i c23 = _mm256_set1_epi32(plan.columnPairs23[4 + k]);
  const __m256i slots =
      _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(plan.weights[k])));
  __m256i total = RowPairAvx2(base + plan.firstPair[k], rowBytes, c01, c23,
                              _mm256_permutevar8x32_epi32(slots, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)));
  if ((plan.twoPairs >> k) & 1) {
    total = _mm256_add_epi32(
        total, RowPairAvx2(base + plan.secondPair[k], rowBytes, c01, c23,
                           _mm256_permutevar8x32_epi32(slots, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3))));
  }
  const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  const __m256d reciprocal =
      kClipped ? _mm256_blend_pd(_mm256_broadcast_sd(&plan.colourReciprocal[k]),
                                 _mm256_broadcast_sd(&plan.alphaReciprocal[k]), 1)
               : _mm256_broadcast_sd(&plan.alphaReciprocal[k]);
  const __m256d quotients =
      _mm256_min_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sums), reciprocal), _mm256_set1_pd(255.0));
  return _mm256_cvttpd_epi32(quotients);
}

// Plans are made for a block of groups before any group's pixels are read,
// so that the groups' preparations overlap one another rather than each
// waiting for its own sums.
constexpr int32_t kPlannedGroups = 8;

// Four boxes' quotients packed into four pixels.
__attribute__((target("avx2"))) inline __m128i PackQuotients(__m128i q0, __m128i q1, __m128i q2,
                                                             __m128i q3) noexcept {
  return _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
}

// A group's planned boxes (bit k of `planned`) written into out[0..3]; true
// when that was all four.
template <bool kClipped>
__attribute__((target("avx2"))) inline bool WritePlannedGroupAvx2(Pixel* out, const SmallBoxPlan& plan,
                                                                  int32_t planned, const uint8_t* base,
                                                                  intptr_t rowBytes) noexcept {
  if (planned == 0xF) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     PackQuotients(PlannedBoxAvx2<kClipped>(plan, 0, base, rowBytes),
                                   PlannedBoxAvx2<kClipped>(plan, 1, base, rowBytes),
                                   PlannedBoxAvx2<kClipped>(plan, 2, base, rowBytes),
                                   PlannedBoxAvx2<kClipped>(plan, 3, base, rowBytes)));
    return true;
  }
  for (int32_t k = 0; k < 4; ++k) {
    if ((planned >> k) & 1) {
      const __m128i q = PlannedBoxAvx2<kClipped>(plan, k, base, rowBytes);
      out[k] = Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(PackQuotients(q, q, q, q))));
    }
  }
  return false;
}

#endif

// The box area in pixels from the 16.16 edges with their low 8 bits
// cleared; a negative area is negated and 0 counts as 1.
float BoxArea(int32_t x, int32_t w, int32_t y, int32_t h) noexcept {
  const int64_t mask = ~static_cast<int64_t>(0xff);
  const int64_t dx = ((static_cast<int64_t>(x) + w) & mask) - (static_cast<int64_t>(x) & mask);
  const int64_t dy = ((static_cast<int64_t>(y) + h) & mask) - (static_cast<int64_t>(y) & mask);
  float area = static_cast<float>(static_cast<double>(dx) / 65536.0 * static_cast<double>(dy) /
                                  65536.0);
  if (area < 0.0f) area = -area;
  if (area == 0.0f) area = 1.0f;
  return area;
}

inline float ClippedAreaDivisor(float clippedArea) noexcept {
  float a = std::fabs(clippedArea);
  if (!(a > 0.0f)) a = 1.0f;  // 0 (and NaN) count as 1
  return a;
}

#if defined(__x86_64__)

// Finish's quotients of sums in 32-bit lanes (alpha, red, green, blue), four
// divisions at once: the same conversions and divisions, a quotient of 255
// or more (never NaN) kept at 255 before it is truncated.
__attribute__((target("avx2"))) inline Pixel DividedSumsAvx2(__m128i sums, double alphaDivisor,
                                                             double colourDivisor) noexcept {
  const __m256d quotients = _mm256_div_pd(
      _mm256_cvtepi32_pd(sums), _mm256_setr_pd(alphaDivisor, colourDivisor, colourDivisor, colourDivisor));
  const __m128i q = _mm256_cvttpd_epi32(_mm256_min_pd(quotients, _mm256_set1_pd(255.0)));
  const __m128i zero = _mm_setzero_si128();
  return Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, zero), zero))));
}

// A low, wide box (rows as few as the small box's, up to 256 columns), as
// the renderers' footprints are where a texture is squeezed one way: each
// row is weighted eight columns at a time (the columns' weights formed once
// for all rows, 256 inside, partial at the two ends, 0 past them), then
// scaled by its row's weight and shifted down by 8 as SumBox does, and
// divided as Finish divides. A row sums below 256 x 255 x 256 < 2^24, so
// the row times its weight fits 32 bits and the box's sums are exact in
// double. False (nothing written) for the boxes it does not take.
__attribute__((target("avx2"))) bool LowBoxAverageAvx2(Pixel& out, const ImageBuffer& source, int32_t x,
                                                       int32_t w, int32_t y, int32_t h, bool minusOneIsZero,
                                                       float colourArea, float alphaArea) noexcept {
  const int32_t width = source.Width();
  if (!source.HasPixels() || width < 8) return false;
  SmallAxis rows;
  if (!MakeSmallAxis(y, h, 0, source.Height() - 1, minusOneIsZero, rows)) return false;
  // Columns in 1/256 pixel: [A, E), the weighted ones first..last.
  const int64_t A = static_cast<int64_t>(x) >> 8;
  const int64_t E = (static_cast<int64_t>(x) + w) >> 8;
  const int64_t first = std::max<int64_t>(A >> 8, 0);
  const int64_t last = std::min<int64_t>((E - 1) >> 8, width - 1);
  if (last < first || last - first >= 256) return false;
  const uint8_t* base = source.Base();
  const intptr_t rowBytes = source.RowBytes();
  const uint8_t* rowAt[4];
  int32_t rowWeight[4];
  int32_t n = 0;
  for (int32_t j = 0; j < 4; ++j) {
    if (rows.weight[j] == 0) continue;
    rowAt[n] = base + (rows.first + j) * rowBytes;
    rowWeight[n++] = rows.weight[j];
  }
  const __m256i order = _mm256_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15, 0, 8, 4, 12, 1,
                                         9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15);
  const __m256i lowBytes = _mm256_set1_epi16(0xff);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Within 2^25 of 0 (A and E of a box up to 256 columns past column 0).
  const __m256i start = _mm256_set1_epi32(static_cast<int32_t>(std::max<int64_t>(A, -256)));
  const __m256i end = _mm256_set1_epi32(static_cast<int32_t>(std::min<int64_t>(E, 256 * int64_t{width})));
  __m256i rowSums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                        _mm256_setzero_si256()};
  for (int64_t from = first; from <= last; from += 8) {
    // Eight columns from `at`, moved left to stay on the row; those before
    // `from` were summed by the step before and weigh 0 here.
    const int32_t at = static_cast<int32_t>(std::min<int64_t>(from, width - 8));
    const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(at), lanes);
    const __m256i weights = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(from)), index),
                                                SmallWeightAvx2(index, start, end));
    const __m256i pairs = _mm256_packus_epi32(weights, weights);
    const __m256i c01 = _mm256_shuffle_epi32(pairs, 0x00);
    const __m256i c23 = _mm256_shuffle_epi32(pairs, 0x55);
    for (int32_t r = 0; r < n; ++r) {
      const __m256i v = _mm256_shuffle_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowAt[r] + intptr_t{4} * at)), order);
      rowSums[r] = _mm256_add_epi32(
          rowSums[r], _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(v, lowBytes), c01),
                                       _mm256_madd_epi16(_mm256_srli_epi16(v, 8), c23)));
    }
  }
  __m128i total = _mm_setzero_si128();
  for (int32_t r = 0; r < n; ++r) {
    const __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(rowSums[r]), _mm256_extracti128_si256(rowSums[r], 1));
    total = _mm_add_epi32(total, _mm_srli_epi32(_mm_mullo_epi32(sum, _mm_set1_epi32(rowWeight[r])), 8));
  }
  out = DividedSumsAvx2(total, static_cast<double>(alphaArea) * 255.0,
                        static_cast<double>(colourArea) * 255.0);
  return true;
}

#endif

#if defined(__x86_64__)

// One small box on its own, for the callers that average a box at a time:
// the axes in scalar registers, so that the rows' addresses are known at
// once, and both axes' weights in one 256-bit register (row slots p, p + 1,
// q, q + 1, then columns c .. c + 3, placed as PlanSmallBoxesAvx2 places
// them); the quotients by division, as Finish takes them. Only for a box
// limited to the whole source, which has room for the window (PlanFits);
// false when the box is not small.
__attribute__((target("avx2"))) inline bool OneSmallBoxAvx2(Pixel& out, const ImageBuffer& source, int32_t x,
                                                            int32_t w, int32_t y, int32_t h, bool minusOneIsZero,
                                                            const float* clipped) noexcept {
  const int64_t rowStart = static_cast<int64_t>(y) >> 8;
  const int64_t rowEnd = (static_cast<int64_t>(y) + h) >> 8;
  const int64_t columnStart = static_cast<int64_t>(x) >> 8;
  const int64_t columnEnd = (static_cast<int64_t>(x) + w) >> 8;
  const int64_t firstRow = rowStart >> 8, firstColumn = columnStart >> 8;
  if ((rowEnd >> 8) - firstRow > 3 || (columnEnd >> 8) - firstColumn > 3) return false;
  // A first row of -1 weighs from row 0's top edge on. Every value here is
  // within 2^25 of 0.
  const int64_t weighedFrom = minusOneIsZero && firstRow == -1 ? rowStart + 256 : rowStart;
  const int32_t height = source.Height(), width = source.Width();
  const int32_t p = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(weighedFrom >> 8, 0), height - 2));
  const int32_t q = std::min(p + 2, height - 2);
  const int32_t c = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(firstColumn, 0), width - 4));
  // A row past the first pair weighs anything.
  const bool twoPairs = std::min<int64_t>((rowEnd - 1) >> 8, height - 1) >= p + 2;
  const __m256i index = _mm256_add_epi32(
      _mm256_setr_m128i(_mm_unpacklo_epi64(_mm_set1_epi32(p), _mm_set1_epi32(q)), _mm_set1_epi32(c)),
      _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 2, 3));
  const __m256i start = _mm256_setr_m128i(_mm_set1_epi32(static_cast<int32_t>(weighedFrom)),
                                          _mm_set1_epi32(static_cast<int32_t>(columnStart)));
  const __m256i end = _mm256_setr_m128i(_mm_set1_epi32(static_cast<int32_t>(rowEnd)),
                                        _mm_set1_epi32(static_cast<int32_t>(columnEnd)));
  // Rows of the second pair that the first pair read weigh 0 there.
  const __m256i secondFrom = _mm256_setr_epi32(INT32_MIN, INT32_MIN, p + 2, p + 2, INT32_MIN, INT32_MIN,
                                               INT32_MIN, INT32_MIN);
  const __m256i weights =
      _mm256_andnot_si256(_mm256_cmpgt_epi32(secondFrom, index), SmallWeightAvx2(index, start, end));
  const __m256i pairs = _mm256_packus_epi32(weights, weights);  // columns' weights as 16-bit halves
  const __m256i c01 = _mm256_permutevar8x32_epi32(pairs, _mm256_set1_epi32(4));
  const __m256i c23 = _mm256_permutevar8x32_epi32(pairs, _mm256_set1_epi32(5));
  const uint8_t* column = source.Base() + intptr_t{4} * c;
  const intptr_t rowBytes = source.RowBytes();
  __m256i total = RowPairAvx2(column + p * rowBytes, rowBytes, c01, c23,
                              _mm256_permutevar8x32_epi32(weights, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)));
  if (twoPairs) {
    total = _mm256_add_epi32(
        total, RowPairAvx2(column + q * rowBytes, rowBytes, c01, c23,
                           _mm256_permutevar8x32_epi32(weights, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3))));
  }
  const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  const float area = BoxArea(x, w, y, h);
  out = DividedSumsAvx2(sums, static_cast<double>(area) * 255.0,
                        static_cast<double>(clipped ? ClippedAreaDivisor(*clipped) : area) * 255.0);
  return true;
}

#endif

// Whether a box's rows span more than the four pixels the small and low
// kernels take (they would decline it after working out their weights).
inline bool TallerThanSmall(int32_t y, int32_t h) noexcept {
  return ((static_cast<int64_t>(y) + h) >> 16) - (y >> 16) > 3;
}

// The small box by the widest kernel the CPU runs: colour divides by the
// box area, or with `clipped` by ClippedAreaDivisor(*clipped).
inline bool SmallBox(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                     int32_t h, bool minusOneIsZero, int64_t rowLo, int64_t rowHi,
                     int64_t columnLo, int64_t columnHi, const float* clipped) noexcept {
#if defined(__x86_64__)
  if (simd::gAvx2 && PlanFits(source) && rowLo == 0 && columnLo == 0 && rowHi == source.Height() - 1 &&
      columnHi == source.Width() - 1) {
    return OneSmallBoxAvx2(out, source, x, w, y, h, minusOneIsZero, clipped);
  }
#endif
  const float area = BoxArea(x, w, y, h);
  const float colourArea = clipped ? ClippedAreaDivisor(*clipped) : area;
#if defined(__x86_64__)
  if (simd::gAvx2) {
    return SmallBoxAverageAvx2(out, source, x, w, y, h, minusOneIsZero, rowLo, rowHi, columnLo,
                               columnHi, colourArea, area);
  }
#endif
  return SmallBoxAverage(out, source, x, w, y, h, minusOneIsZero, rowLo, rowHi, columnLo, columnHi,
                         colourArea, area);
}

// Sums are never negative and divisors are positive (possibly infinite), so
// the quotient is a finite non-negative number or +0.
inline uint8_t Average(int64_t sum, double divisor) noexcept {
  const double q = static_cast<double>(sum) / divisor;
  return q < 255.0 ? static_cast<uint8_t>(static_cast<int32_t>(q)) : 255;
}

void Finish(Pixel& out, const WidePixelSum& s, float colourArea, float alphaArea) noexcept {
  const double colourDivisor = static_cast<double>(colourArea) * 255.0;
#if defined(__SSE2__)
  // Average's quotients two at a time: the same conversions and divisions,
  // and a quotient of 255 or more (never NaN) kept at 255 before it is
  // truncated.
  const __m128d limit = _mm_set1_pd(255.0);
  const __m128d alphaRed =
      _mm_div_pd(_mm_set_pd(static_cast<double>(s.red), static_cast<double>(s.alpha)),
                 _mm_set_pd(colourDivisor, static_cast<double>(alphaArea) * 255.0));
  const __m128d greenBlue = _mm_div_pd(_mm_set_pd(static_cast<double>(s.blue), static_cast<double>(s.green)),
                                       _mm_set1_pd(colourDivisor));
  const __m128i q = _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_min_pd(alphaRed, limit)),
                                       _mm_cvttpd_epi32(_mm_min_pd(greenBlue, limit)));
  const __m128i zero = _mm_setzero_si128();
  out = Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, zero), zero))));
#else
  out.alpha = Average(s.alpha, static_cast<double>(alphaArea) * 255.0);
  out.red = Average(s.red, colourDivisor);
  out.green = Average(s.green, colourDivisor);
  out.blue = Average(s.blue, colourDivisor);
#endif
}

// Bounding box of a footprint.
struct Bounds {
  double vMin, vMax, hMin, hMax;
};

Bounds BoundsOf(const FloatPoint* q) noexcept {
  Bounds b{q[0].v, q[0].v, q[0].h, q[0].h};
  for (int i = 1; i < 4; ++i) {
    b.vMin = std::min<double>(b.vMin, q[i].v);
    b.vMax = std::max<double>(b.vMax, q[i].v);
    b.hMin = std::min<double>(b.hMin, q[i].h);
    b.hMax = std::max<double>(b.hMax, q[i].h);
  }
  return b;
}

inline bool IsSmall(const Bounds& b) noexcept {
  return ToFixed16(b.hMax - b.hMin) < kFootprintThreshold &&
         ToFixed16(b.vMax - b.vMin) < kFootprintThreshold;
}

inline void BilinearAtCentre(const Bounds& b, const ImageBuffer& source, Pixel& out) noexcept {
  const double dv = b.vMax - b.vMin;
  const double dh = b.hMax - b.hMin;
  BilinearSample(static_cast<float>(b.vMin + dv * 0.5 - 0.5),
                 static_cast<float>(b.hMin + dh * 0.5 - 0.5), source, out);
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

SeamedFootprint AcrossSeams(const FloatQuad quad, const Seam* rows, const Seam& columns) noexcept {
  FloatPoint q[4];
  CopyQuad(quad, q);
  SeamedFootprint f;
  f.b = BoundsOf(q);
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

}  // namespace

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
  if (static_cast<float>(r0) > v) --r0;
  int32_t c0 = static_cast<int32_t>(h);
  if (static_cast<float>(c0) > h) --c0;
  const float fy = static_cast<float>(static_cast<double>(v) - r0);
  const float fx = static_cast<float>(static_cast<double>(h) - c0);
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
  return SumRow(row, WrappedAxis(x, CutToPeriod(w, count), width, count, 0, count));
}

WidePixelSum RowSumClipped(const Pixel* row, int32_t width, int32_t x, int32_t w,
                           int32_t count) noexcept {
  if (!row) return {};
  BoxAxis columns = PlainAxis(x, w, width);
  columns.Limit(0, static_cast<int64_t>(count) - 1);
  return SumRow(row, columns);
}

void BoxAverage(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                int32_t h) noexcept {
#if defined(__SSE2__)
  if (!TallerThanSmall(y, h) && SmallBox(out, source, x, w, y, h, true, 0, source.Height() - 1, 0, source.Width() - 1,
               nullptr)) {
    return;
  }
#endif
  const float area = BoxArea(x, w, y, h);
#if defined(__x86_64__)
  if (simd::gAvx2 && !TallerThanSmall(y, h) && LowBoxAverageAvx2(out, source, x, w, y, h, true, area, area)) {
    return;
  }
#endif
  if (kHasFastBoxSum) {
    Finish(out, SumPlainBox(source, x, w, y, h, true), area, area);
    return;
  }
  BoxAxis rows = BoxAxis::Make(y, h);
  if (rows.first == -1) rows.first = rows.from = 0;  // a box starting just above reads row 0
  rows.size = source.Height();
  rows.Limit(0, static_cast<int64_t>(rows.size) - 1);
  const BoxAxis columns = PlainAxis(x, w, source.Width());
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageWrappedX(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                        int32_t h, int32_t count) noexcept {
  w = CutToPeriod(w, count);
  const BoxAxis rows = PlainAxis(y, h, source.Height());
  const BoxAxis columns = WrappedAxis(x, w, source.Width(), count, 0, count);
  const float area = BoxArea(x, w, y, h);
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageWrappedY(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                        int32_t h, int32_t count) noexcept {
  h = CutToPeriod(h, count);
  const BoxAxis rows = WrappedAxis(y, h, source.Height(), count, 0, count);
  const BoxAxis columns = PlainAxis(x, w, source.Width());
  const float area = BoxArea(x, w, y, h);
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageWrappedXY(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                         int32_t h, int32_t rowCount, int32_t columnCount) noexcept {
  h = CutToPeriod(h, rowCount);
  w = CutToPeriod(w, columnCount);
  const BoxAxis rows = WrappedAxis(y, h, source.Height(), rowCount, 0, rowCount);
  const BoxAxis columns = WrappedAxis(x, w, source.Width(), columnCount, 0, columnCount);
  const float area = BoxArea(x, w, y, h);
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageClipped(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                       int32_t h, float clippedArea) noexcept {
#if defined(__SSE2__)
  if (!TallerThanSmall(y, h) && SmallBox(out, source, x, w, y, h, false, 0, source.Height() - 1, 0, source.Width() - 1,
               &clippedArea)) {
    return;
  }
#endif
#if defined(__x86_64__)
  if (simd::gAvx2 && !TallerThanSmall(y, h) &&
      LowBoxAverageAvx2(out, source, x, w, y, h, false, ClippedAreaDivisor(clippedArea),
                                       BoxArea(x, w, y, h))) {
    return;
  }
#endif
  if (kHasFastBoxSum) {
    Finish(out, SumPlainBox(source, x, w, y, h, false), ClippedAreaDivisor(clippedArea), BoxArea(x, w, y, h));
    return;
  }
  const BoxAxis rows = PlainAxis(y, h, source.Height());
  const BoxAxis columns = PlainAxis(x, w, source.Width());
  Finish(out, SumBox(source, rows, columns), ClippedAreaDivisor(clippedArea),
         BoxArea(x, w, y, h));
}

namespace {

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
  const __m128d inRange = _mm_and_pd(
      _mm_and_pd(_mm_cmplt_pd(edges, top), _mm_cmpgt_pd(edges, bottom)),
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

}  // namespace

void BoxAverageFootprint(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept {
  Bounds fast;
  FixedBox box;
  if (FastBounds(quad, fast, box)) {
    const double width = source.Width(), height = source.Height();
    const double clipped = (std::min(fast.hMax, width) - std::max(fast.hMin, 0.0)) *
                           (std::min(fast.vMax, height) - std::max(fast.vMin, 0.0));
    BoxAverageClipped(out, source, box.x, box.w, box.y, box.h, static_cast<float>(clipped));
    return;
  }
  const Bounds b = BoundsOf(quad);
  const double width = source.Width(), height = source.Height();
  const double clipped = (std::min(b.hMax, width) - std::max(b.hMin, 0.0)) *
                         (std::min(b.vMax, height) - std::max(b.vMin, 0.0));
  BoxAverageClipped(out, source, ToFixed16(b.hMin), ToFixed16(b.hMax - b.hMin), ToFixed16(b.vMin),
                    ToFixed16(b.vMax - b.vMin), static_cast<float>(clipped));
}

void SampleFootprint(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept {
  Bounds fast;
  FixedBox box;
  if (FastBounds(quad, fast, box)) {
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

#if defined(__x86_64__)
namespace {

// Small boxes four at a time: each box's axes as SmallBoxAverageAvx2 forms
// them, the four boxes' divisions in one instruction (two for clipped
// boxes, whose colour and alpha divide differently), then each box's sums.
// Unclipped (clipped null), a box is BoxAverage's: a first row of -1 reads
// row 0, colour and alpha divide by the box area, and a box that is not
// small is averaged by BoxAverage itself. Clipped, it is BoxAverageClipped's
// with clipped[i], and so is a box that is not small.
__attribute__((target("avx2"))) void SmallBoxRunNarrowAvx2(Pixel* out, const ImageBuffer& source,
                                                           const FixedBox* boxes, const float* clipped,
                                                           int32_t count) noexcept {
  const int64_t lastRow = source.Height() - 1;
  const int64_t lastColumn = source.Width() - 1;
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d margin = _mm256_set1_pd(kReciprocalMargin);
  const bool plain = clipped == nullptr;
  auto general = [&](int32_t i) {
    const FixedBox& box = boxes[i];
    if (plain) {
      BoxAverage(out[i], source, box.x, box.w, box.y, box.h);
    } else {
      BoxAverageClipped(out[i], source, box.x, box.w, box.y, box.h, clipped[i]);
    }
  };
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    int64_t firstRow[4], firstColumn[4];
    __m128i rowWeights[4], columnWeights[4];
    alignas(32) double alphaDivisor[4];
    alignas(32) double colourDivisor[4];
    bool small[4];
    for (int32_t k = 0; k < 4; ++k) {
      const FixedBox& box = boxes[i + k];
      small[k] = SmallAxisAvx2(box.y, box.h, 0, lastRow, plain, firstRow[k], rowWeights[k]) &&
                 SmallAxisAvx2(box.x, box.w, 0, lastColumn, false, firstColumn[k], columnWeights[k]);
      alphaDivisor[k] = small[k] ? static_cast<double>(BoxArea(box.x, box.w, box.y, box.h)) * 255.0 : 1.0;
      colourDivisor[k] =
          small[k] && !plain ? static_cast<double>(ClippedAreaDivisor(clipped[i + k])) * 255.0 : 1.0;
    }
    alignas(32) double alphaReciprocal[4];
    alignas(32) double colourReciprocal[4];
    _mm256_store_pd(alphaReciprocal,
                    _mm256_mul_pd(_mm256_div_pd(one, _mm256_load_pd(alphaDivisor)), margin));
    if (plain) {
      _mm256_store_pd(colourReciprocal, _mm256_load_pd(alphaReciprocal));
    } else {
      _mm256_store_pd(colourReciprocal,
                      _mm256_mul_pd(_mm256_div_pd(one, _mm256_load_pd(colourDivisor)), margin));
    }
    for (int32_t k = 0; k < 4; ++k) {
      if (!small[k]) {
        general(i + k);
        continue;
      }
      const double c = colourReciprocal[k];
      out[i + k] = SmallBoxQuotientsAvx2(
          SmallBoxSumsAvx2(source, firstRow[k], rowWeights[k], firstColumn[k], columnWeights[k]),
          _mm256_setr_pd(alphaReciprocal[k], c, c, c));
    }
  }
  for (; i < count; ++i) general(i);
}

// The same by plans of four boxes where the source has room for their
// windows: a group's four pixels are written at once, and a box that is not
// small is then averaged over its own.
__attribute__((target("avx2"))) void SmallBoxRunAvx2(Pixel* out, const ImageBuffer& source,
                                                     const FixedBox* boxes, const float* clipped,
                                                     int32_t count) noexcept {
  if (!PlanFits(source)) {
    SmallBoxRunNarrowAvx2(out, source, boxes, clipped, count);
    return;
  }
  const int32_t lastRow = source.Height() - 1;
  const int32_t lastColumn = source.Width() - 1;
  const uint8_t* base = source.Base();
  const intptr_t rowBytes = source.RowBytes();
  const bool plain = clipped == nullptr;
  int32_t i = 0;
  while (count - i >= 4) {
    const int32_t groups = std::min(kPlannedGroups, (count - i) / 4);
    SmallBoxPlan plans[kPlannedGroups];
    for (int32_t g = 0; g < groups; ++g) {
      // x, w, y, h of each box, turned into x, w, y, h of the four.
      const FixedBox* four = boxes + i + 4 * g;
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four + 1));
      const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four + 2));
      const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(four + 3));
      const __m128i t0 = _mm_unpacklo_epi32(b0, b1), t1 = _mm_unpackhi_epi32(b0, b1);
      const __m128i t2 = _mm_unpacklo_epi32(b2, b3), t3 = _mm_unpackhi_epi32(b2, b3);
      const __m128 clippedLanes = plain ? _mm_setzero_ps() : _mm_loadu_ps(clipped + i + 4 * g);
      PlanSmallBoxesAvx2(_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2), _mm_unpacklo_epi64(t1, t3),
                         _mm_unpackhi_epi64(t1, t3), plain, lastRow + 1, lastColumn + 1, rowBytes,
                         plain ? nullptr : &clippedLanes, plans[g]);
    }
    for (int32_t g = 0; g < groups; ++g, i += 4) {
      const SmallBoxPlan& plan = plans[g];
      if (plain ? WritePlannedGroupAvx2<false>(out + i, plan, plan.small, base, rowBytes)
                : WritePlannedGroupAvx2<true>(out + i, plan, plan.small, base, rowBytes)) {
        continue;
      }
      for (int32_t k = 0; k < 4; ++k) {
        if ((plan.small >> k) & 1) continue;
        if (plain) {
          BoxAverage(out[i + k], source, boxes[i + k].x, boxes[i + k].w, boxes[i + k].y, boxes[i + k].h);
        } else {
          BoxAverageClipped(out[i + k], source, boxes[i + k].x, boxes[i + k].w, boxes[i + k].y,
                            boxes[i + k].h, clipped[i + k]);
        }
      }
    }
  }
  for (; i < count; ++i) {
    if (plain) {
      BoxAverage(out[i], source, boxes[i].x, boxes[i].w, boxes[i].y, boxes[i].h);
    } else {
      BoxAverageClipped(out[i], source, boxes[i].x, boxes[i].w, boxes[i].y, boxes[i].h, clipped[i]);
    }
  }
}

__attribute__((target("avx2"))) void BoxAveragesAvx2(Pixel* out, const ImageBuffer& source,
                                                     const FixedBox* boxes, int32_t count) noexcept {
  SmallBoxRunAvx2(out, source, boxes, nullptr, count);
}

// BoxAverageFootprint over a run: the footprints within the fast bounds
// are averaged together (SmallBoxRunAvx2, clipped), the rest one by one.
__attribute__((target("avx2"))) void BoxAverageFootprintsChunkedAvx2(Pixel* out, const ImageBuffer& source,
                                                                     const FloatQuad* quads,
                                                                     int32_t count) noexcept {
  constexpr int32_t kChunk = 64;
  FixedBox boxes[kChunk];
  float clipped[kChunk];
  int32_t index[kChunk];
  Pixel sampled[kChunk];
  const double width = source.Width(), height = source.Height();
  for (int32_t from = 0; from < count; from += kChunk) {
    const int32_t to = std::min(count, from + kChunk);
    int32_t n = 0;
    for (int32_t i = from; i < to; ++i) {
      Bounds fast;
      FixedBox box;
      if (FastBounds(quads[i], fast, box)) {
        boxes[n] = box;
        clipped[n] = static_cast<float>((std::min(fast.hMax, width) - std::max(fast.hMin, 0.0)) *
                                        (std::min(fast.vMax, height) - std::max(fast.vMin, 0.0)));
        index[n++] = i;
      } else {
        BoxAverageFootprint(out[i], source, quads[i]);
      }
    }
    SmallBoxRunAvx2(sampled, source, boxes, clipped, n);
    for (int32_t j = 0; j < n; ++j) out[index[j]] = sampled[j];
  }
}

// SampleFootprint (SampleFootprintWrapped when `wrapped`) over a run: the
// footprints that come to a plain box by the fast bounds are averaged
// together (BoxAveragesAvx2), the rest one by one.
__attribute__((target("avx2"))) void SampleFootprintsChunkedAvx2(Pixel* out, const ImageBuffer& source,
                                                                 const FloatQuad* quads, int32_t count,
                                                                 bool wrapped) noexcept {
  const double half = source.Width() / 2;
  constexpr int32_t kChunk = 64;
  FixedBox boxes[kChunk];
  int32_t index[kChunk];
  Pixel sampled[kChunk];
  for (int32_t from = 0; from < count; from += kChunk) {
    const int32_t to = std::min(count, from + kChunk);
    int32_t n = 0;
    for (int32_t i = from; i < to; ++i) {
      Bounds fast;
      FixedBox box;
      if (FastBounds(quads[i], fast, box) && !(wrapped && fast.hMax - fast.hMin > half) &&
          !(box.w < kFootprintThreshold && box.h < kFootprintThreshold)) {
        boxes[n] = box;
        index[n++] = i;
      } else if (wrapped) {
        SampleFootprintWrapped(out[i], source, quads[i]);
      } else {
        SampleFootprint(out[i], source, quads[i]);
      }
    }
    BoxAveragesAvx2(sampled, source, boxes, n);
    for (int32_t j = 0; j < n; ++j) out[index[j]] = sampled[j];
  }
}

// FastBounds of four footprints side by side, lane k for quads[k]: the
// same minima and maxima taken in the same order, the same products. The
// group is fast only as a whole: a corner that is not a number, or an
// edge or extent of 2^31 - 1 or more either way, anywhere in it sends all
// four to the single samplers (which FastBounds may still take).
struct FourBounds {
  __m128i x, w, y, h;
  __m256d vMin, vMax, hMin, hMax;
  int32_t fast;  // 0xF or 0
};

// Corners `corner` and `corner` + 1 of footprint a, then of footprint c.
__attribute__((target("avx2"))) inline __m256 CornerPairs(const FloatQuad& a, const FloatQuad& c,
                                                          int32_t corner) noexcept {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&a[corner].v)), _mm_loadu_ps(&c[corner].v), 1);
}

__attribute__((target("avx2"))) inline FourBounds FastBoundsFour(const FloatQuad* quads) noexcept {
  // Footprints 0 and 2 side by side, then 1 and 3: their first two corners
  // (v0 h0 v1 h1) in one register, their last two in another.
  const __m256 first02 = CornerPairs(quads[0], quads[2], 0), second02 = CornerPairs(quads[0], quads[2], 2);
  const __m256 first13 = CornerPairs(quads[1], quads[3], 0), second13 = CornerPairs(quads[1], quads[3], 2);
  const __m256 unordered =
      _mm256_or_ps(_mm256_cmp_ps(first02, second02, _CMP_UNORD_Q), _mm256_cmp_ps(first13, second13, _CMP_UNORD_Q));
  const __m256 low02 = _mm256_min_ps(first02, second02), high02 = _mm256_max_ps(first02, second02);
  const __m256 low13 = _mm256_min_ps(first13, second13), high13 = _mm256_max_ps(first13, second13);
  // vMin hMin of footprints 0 and 1, then of 2 and 3.
  const __m256 low = _mm256_min_ps(_mm256_shuffle_ps(low02, low13, 0x44), _mm256_shuffle_ps(low02, low13, 0xEE));
  const __m256 high = _mm256_max_ps(_mm256_shuffle_ps(high02, high13, 0x44), _mm256_shuffle_ps(high02, high13, 0xEE));
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256 minima = _mm256_permutevar8x32_ps(low, split);  // vMin 0..3, hMin 0..3
  const __m256 maxima = _mm256_permutevar8x32_ps(high, split);
  FourBounds b;
  b.vMin = _mm256_cvtps_pd(_mm256_castps256_ps128(minima));
  b.hMin = _mm256_cvtps_pd(_mm256_extractf128_ps(minima, 1));
  b.vMax = _mm256_cvtps_pd(_mm256_castps256_ps128(maxima));
  b.hMax = _mm256_cvtps_pd(_mm256_extractf128_ps(maxima, 1));
  const __m256d scale = _mm256_set1_pd(65536.0);
  const __m256d y = _mm256_mul_pd(b.vMin, scale);
  const __m256d x = _mm256_mul_pd(b.hMin, scale);
  const __m256d h = _mm256_mul_pd(_mm256_sub_pd(b.vMax, b.vMin), scale);
  const __m256d w = _mm256_mul_pd(_mm256_sub_pd(b.hMax, b.hMin), scale);
  // |v| < 2^31 - 1 keeps v inside FastBounds' (-2^31, 2^31 - 1); NaN fails.
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d limit = _mm256_set1_pd(2147483647.0);
  const __m256d inside = _mm256_and_pd(
      _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, y), limit, _CMP_LT_OQ),
                    _mm256_cmp_pd(_mm256_andnot_pd(sign, x), limit, _CMP_LT_OQ)),
      _mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, h), limit, _CMP_LT_OQ),
                    _mm256_cmp_pd(_mm256_andnot_pd(sign, w), limit, _CMP_LT_OQ)));
  const bool inRange = _mm256_movemask_pd(inside) == 0xF;
  b.fast = inRange && _mm256_movemask_ps(unordered) == 0 ? 0xF : 0;
  b.y = _mm256_cvttpd_epi32(y);
  b.x = _mm256_cvttpd_epi32(x);
  b.h = _mm256_cvttpd_epi32(h);
  b.w = _mm256_cvttpd_epi32(w);
  return b;
}

// BoxAverageFootprint's clipped areas of four footprints (std::min(a, b)
// is b < a ? b : a, as min_pd(b, a) takes it).
__attribute__((target("avx2"))) inline __m128 ClippedAreasAvx2(const FourBounds& b, __m256d height,
                                                               __m256d width) noexcept {
  const __m256d zero = _mm256_setzero_pd();
  return _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(_mm256_min_pd(width, b.hMax), _mm256_max_pd(zero, b.hMin)),
                                       _mm256_sub_pd(_mm256_min_pd(height, b.vMax), _mm256_max_pd(zero, b.vMin))));
}

// BoxArea(x, w, y, h) x 255 of four boxes, as Finish takes it: the same
// operations in double (the edges' low 8 bits cleared as floor(e / 256) x
// 256, exact for these integers), the area rounded to float.
__attribute__((target("avx2"))) inline __m256d AreaDivisorsAvx2(__m128i x, __m128i w, __m128i y,
                                                                __m128i h) noexcept {
  const __m256d toBlocks = _mm256_set1_pd(1.0 / 256.0), block = _mm256_set1_pd(256.0);
  const __m256d xd = _mm256_cvtepi32_pd(x), yd = _mm256_cvtepi32_pd(y);
  const __m256d xe = _mm256_add_pd(xd, _mm256_cvtepi32_pd(w)), ye = _mm256_add_pd(yd, _mm256_cvtepi32_pd(h));
  const __m256d dx = _mm256_sub_pd(_mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(xe, toBlocks)), block),
                                   _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(xd, toBlocks)), block));
  const __m256d dy = _mm256_sub_pd(_mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(ye, toBlocks)), block),
                                   _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(yd, toBlocks)), block));
  // Dividing by 65536 is multiplying by 2^-16, exactly.
  const __m256d scale = _mm256_set1_pd(0x1p-16);
  __m128 area = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(dx, scale), dy), scale));
  area = _mm_andnot_ps(_mm_set1_ps(-0.0f), area);
  area = _mm_blendv_ps(area, _mm_set1_ps(1.0f), _mm_cmpeq_ps(area, _mm_setzero_ps()));
  return _mm256_mul_pd(_mm256_cvtps_pd(area), _mm256_set1_pd(255.0));
}

// ClippedAreaDivisor(clipped) x 255 of four boxes.
__attribute__((target("avx2"))) inline __m256d ClippedDivisorsAvx2(__m128 clipped) noexcept {
  const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), clipped);
  const __m128 divisor = _mm_blendv_ps(_mm_set1_ps(1.0f), a, _mm_cmp_ps(a, _mm_setzero_ps(), _CMP_GT_OQ));
  return _mm256_mul_pd(_mm256_cvtps_pd(divisor), _mm256_set1_pd(255.0));
}

// A run's box that is not small, where the source has a table (the run's
// SummedAreaScope::Built, looked up again while it is not built yet): wholly
// off the source, or neither small nor low, straight from the table when
// TableBoxAverageAvx2 takes it: what BoxAverageClipped gives with Finish's
// divisors alphaDivisor and colourDivisor, or BoxAverage (minusOneIsZero,
// the two divisors equal). False when the box goes the general way.
__attribute__((target("avx2"))) inline bool LargeBoxFromTable(Pixel& out, const ImageBuffer& source,
                                                              const SummedAreaTable& table, const FixedBox& box,
                                                              double alphaDivisor, double colourDivisor,
                                                              bool minusOneIsZero) noexcept {
  // A box wholly off the source (common where a strong distortion throws
  // footprints about) weighs no pixel: its sums are 0, and so is every
  // quotient (the divisors are positive, or infinite).
  const int64_t top = box.y >> 16, bottom = (static_cast<int64_t>(box.y) + box.h) >> 16;
  const int64_t left = box.x >> 16, right = (static_cast<int64_t>(box.x) + box.w) >> 16;
  if ((bottom | right) < 0 || top >= source.Height() || left >= source.Width()) {
    out = kClear;
    return true;
  }
  if (!TallerThanSmall(box.y, box.h)) return false;
  return box_sum_kernels::TableBoxAverageAvx2(table, box, minusOneIsZero, alphaDivisor, colourDivisor, out);
}

// SampleFootprint (SampleFootprintWrapped when `wrapped`) over a run, four
// footprints at a time: when all four come to small plain boxes their
// pixels are written at once; the others of a group go their own ways.
__attribute__((target("avx2"))) void SampleFootprintsAvx2(Pixel* out, const ImageBuffer& source,
                                                          const FloatQuad* quads, int32_t count,
                                                          bool wrapped) noexcept {
  if (!PlanFits(source)) {
    SampleFootprintsChunkedAvx2(out, source, quads, count, wrapped);
    return;
  }
  const __m256d half = _mm256_set1_pd(source.Width() / 2);
  const __m128i threshold = _mm_set1_epi32(kFootprintThreshold);
  const int32_t height = source.Height(), width = source.Width();
  const uint8_t* base = source.Base();
  const intptr_t rowBytes = source.RowBytes();
  const SummedAreaTable* table = SummedAreaScope::Built(source);
  auto single = [&](int32_t i) {
    if (wrapped) {
      SampleFootprintWrapped(out[i], source, quads[i]);
    } else {
      SampleFootprint(out[i], source, quads[i]);
    }
  };
  int32_t i = 0;
  while (count - i >= 4) {
    const int32_t groups = std::min(kPlannedGroups, (count - i) / 4);
    SmallBoxPlan plans[kPlannedGroups];
    int32_t boxes[kPlannedGroups];
    FourBounds bounds[kPlannedGroups];
    for (int32_t g = 0; g < groups; ++g) {
      const FourBounds& b = bounds[g] = FastBoundsFour(quads + i + 4 * g);
      const int32_t bilinear = _mm_movemask_ps(
          _mm_castsi128_ps(_mm_and_si128(_mm_cmpgt_epi32(threshold, b.w), _mm_cmpgt_epi32(threshold, b.h))));
      const int32_t straddles =
          wrapped ? _mm256_movemask_pd(_mm256_cmp_pd(_mm256_sub_pd(b.hMax, b.hMin), half, _CMP_GT_OQ)) : 0;
      boxes[g] = b.fast & ~bilinear & ~straddles;
      PlanSmallBoxesAvx2(b.x, b.w, b.y, b.h, true, height, width, rowBytes, nullptr, plans[g]);
      if (table && (boxes[g] & ~plans[g].small)) {
        box_sum_kernels::PrefetchTableCornersAvx2(*table, b.x, b.w, b.y, b.h, boxes[g] & ~plans[g].small);
      }
    }
    for (int32_t g = 0; g < groups; ++g, i += 4) {
      const int32_t planned = boxes[g] & plans[g].small;
      if (WritePlannedGroupAvx2<false>(out + i, plans[g], planned, base, rowBytes)) continue;
      // The rest of the group: boxes that are not small, and footprints
      // that are not plain boxes.
      alignas(16) FixedBox fixed[4];
      alignas(32) double divisors[4];
      if (boxes[g] & ~planned) {
        const FourBounds& b = bounds[g];
        if (!table) table = SummedAreaScope::Built(source);
        if (table) _mm256_store_pd(divisors, AreaDivisorsAvx2(b.x, b.w, b.y, b.h));
        const __m128i t0 = _mm_unpacklo_epi32(b.x, b.w), t1 = _mm_unpackhi_epi32(b.x, b.w);
        const __m128i t2 = _mm_unpacklo_epi32(b.y, b.h), t3 = _mm_unpackhi_epi32(b.y, b.h);
        _mm_store_si128(reinterpret_cast<__m128i*>(fixed + 0), _mm_unpacklo_epi64(t0, t2));
        _mm_store_si128(reinterpret_cast<__m128i*>(fixed + 1), _mm_unpackhi_epi64(t0, t2));
        _mm_store_si128(reinterpret_cast<__m128i*>(fixed + 2), _mm_unpacklo_epi64(t1, t3));
        _mm_store_si128(reinterpret_cast<__m128i*>(fixed + 3), _mm_unpackhi_epi64(t1, t3));
      }
      for (int32_t k = 0; k < 4; ++k) {
        if ((planned >> k) & 1) continue;
        if ((boxes[g] >> k) & 1) {
          if (table && LargeBoxFromTable(out[i + k], source, *table, fixed[k], divisors[k], divisors[k], true)) {
            continue;
          }
          BoxAverage(out[i + k], source, fixed[k].x, fixed[k].w, fixed[k].y, fixed[k].h);
        } else {
          single(i + k);
        }
      }
    }
  }
  for (; i < count; ++i) single(i);
}

// BoxAverageFootprint over a run, four footprints at a time likewise.
__attribute__((target("avx2"))) void BoxAverageFootprintsAvx2(Pixel* out, const ImageBuffer& source,
                                                              const FloatQuad* quads,
                                                              int32_t count) noexcept {
  if (!PlanFits(source)) {
    BoxAverageFootprintsChunkedAvx2(out, source, quads, count);
    return;
  }
  const int32_t height = source.Height(), width = source.Width();
  const __m256d heightD = _mm256_set1_pd(height), widthD = _mm256_set1_pd(width);
  const uint8_t* base = source.Base();
  const intptr_t rowBytes = source.RowBytes();
  const SummedAreaTable* table = SummedAreaScope::Built(source);
  int32_t i = 0;
  while (count - i >= 4) {
    const int32_t groups = std::min(kPlannedGroups, (count - i) / 4);
    SmallBoxPlan plans[kPlannedGroups];
    int32_t boxes[kPlannedGroups];
    FourBounds bounds[kPlannedGroups];
    __m128 clippedAreas[kPlannedGroups];
    for (int32_t g = 0; g < groups; ++g) {
      const FourBounds& b = bounds[g] = FastBoundsFour(quads + i + 4 * g);
      const __m128 clipped = clippedAreas[g] = ClippedAreasAvx2(b, heightD, widthD);
      boxes[g] = b.fast;
      PlanSmallBoxesAvx2(b.x, b.w, b.y, b.h, false, height, width, rowBytes, &clipped, plans[g]);
      // The large boxes' table reads start here, a block of groups ahead
      // of their use: the table is far larger than the caches, and each box
      // would otherwise wait for its own corners.
      if (table && (boxes[g] & ~plans[g].small)) {
        box_sum_kernels::PrefetchTableCornersAvx2(*table, b.x, b.w, b.y, b.h, boxes[g] & ~plans[g].small);
      }
    }
    for (int32_t g = 0; g < groups; ++g, i += 4) {
      const int32_t planned = boxes[g] & plans[g].small;
      if (WritePlannedGroupAvx2<true>(out + i, plans[g], planned, base, rowBytes)) continue;
      alignas(16) FixedBox fixed[4];
      alignas(16) float areas[4];
      alignas(32) double alphaDivisors[4];
      alignas(32) double colourDivisors[4];
      if (boxes[g] & ~planned) {
        const FourBounds& b = bounds[g];
        const __m128 clipped = clippedAreas[g];
        _mm_store_ps(areas, clipped);
        if (!table) table = SummedAreaScope::Built(source);
        if (table) {
          _mm256_store_pd(alphaDivisors, AreaDivisorsAvx2(b.x, b.w, b.y, b.h));
          _mm256_store_pd(colourDivisors, ClippedDivisorsAvx2(clipped));
        }
        const __m128i t0 = _mm_unpacklo_epi32(b.x, b.w), t1 = _mm_unpackhi_epi32(b.x, b.w);
        const __m128i t2 = _mm_unpacklo_epi32(b.y, b.h), t3 = _mm_unpackhi_epi32(b.y, b.h);
        _mm_store_si128(reinterpret_cast<__m128i*>(fixed + 0), _mm_unpacklo_epi64(t0, t2));
        _mm_store_si128(reinterpret_cast<__m128i*>(fixed + 1), _mm_unpackhi_epi64(t0, t2));
        _mm_store_si128(reinterpret_cast<__m128i*>(fixed + 2), _mm_unpacklo_epi64(t1, t3));
        _mm_store_si128(reinterpret_cast<__m128i*>(fixed + 3), _mm_unpackhi_epi64(t1, t3));
      }
      for (int32_t k = 0; k < 4; ++k) {
        if ((planned >> k) & 1) continue;
        if ((boxes[g] >> k) & 1) {
          if (table &&
              LargeBoxFromTable(out[i + k], source, *table, fixed[k], alphaDivisors[k], colourDivisors[k], false)) {
            continue;
          }
          BoxAverageClipped(out[i + k], source, fixed[k].x, fixed[k].w, fixed[k].y, fixed[k].h, areas[k]);
        } else {
          BoxAverageFootprint(out[i + k], source, quads[i + k]);
        }
      }
    }
  }
  for (; i < count; ++i) BoxAverageFootprint(out[i], source, quads[i]);
}

}  // namespace
#endif

OpaqueRuns::~OpaqueRuns() { FreeBytes(runs_); }

bool OpaqueRuns::Build(const ImageBuffer& source) noexcept {
  FreeBytes(runs_);
  runs_ = nullptr;
  rows_ = 0;
  if (!source.HasPixels() || source.Height() <= 0) return false;
  const int32_t height = source.Height();
  const int32_t width = source.Width();
  runs_ = AllocArray<int32_t>(2 * static_cast<size_t>(height));
  if (!runs_) return false;
  rows_ = height;
  for (int32_t r = 0; r < height; ++r) {
    const Pixel* row = source.RowPixels(r);
    int32_t left = 0;
    while (left < width && row[left].alpha != 255) ++left;
    int32_t right = left;
    while (right < width && row[right].alpha == 255) ++right;
    runs_[2 * r] = left;
    runs_[2 * r + 1] = right;
  }
  return true;
}

bool OpaqueBoxAlpha(const OpaqueRuns& runs, const ImageBuffer& source, int32_t x, int32_t w,
                    int32_t y, int32_t h, uint8_t& alpha) noexcept {
#if defined(__SSE2__)
  if (runs.Empty() || !source.HasPixels()) return false;
  // Edges in 1/256 pixel. A box inside the source and at most four pixels
  // each way weighs exactly the pixels of columns A / 256 .. (E - 1) / 256
  // and its area is (Ex - Ax)(Ey - Ay) / 65536.
  const int64_t ax = static_cast<int64_t>(x) >> 8;
  const int64_t ex = (static_cast<int64_t>(x) + w) >> 8;
  const int64_t ay = static_cast<int64_t>(y) >> 8;
  const int64_t ey = (static_cast<int64_t>(y) + h) >> 8;
  if (ax < 0 || ay < 0 || ex <= ax || ey <= ay || ex > int64_t{256} * source.Width() ||
      ey > int64_t{256} * source.Height() || (ex >> 8) - (ax >> 8) > 3 ||
      (ey >> 8) - (ay >> 8) > 3) {
    return false;
  }
  for (int64_t r = ay >> 8; r <= (ey - 1) >> 8; ++r) {
    if (!runs.Covers(r, ax >> 8, (ex - 1) >> 8)) return false;
  }
  // Each of the at most four rows loses under 1 of its sum
  // 255 dx wr / 256 to the shift, so the sum exceeds
  // 255 dx dy / 256 - 4, which is at least 255 x 255 x area once
  // dx dy >= 1029: the average then limits to 255.
  if ((ex - ax) * (ey - ay) >= 1029) {
    alpha = 255;
    return true;
  }
  // The small path's axes, limited as BoxAverage limits them.
  SmallAxis rows, columns;
  if (!MakeSmallAxis(y, h, 0, source.Height() - 1, true, rows) ||
      !MakeSmallAxis(x, w, 0, source.Width() - 1, false, columns)) {
    return false;
  }
  int32_t firstColumn = -1;
  int32_t lastColumn = -1;
  int64_t columnWeight = 0;
  for (int32_t k = 0; k < 4; ++k) {
    if (columns.weight[k] == 0) continue;
    if (firstColumn < 0) firstColumn = k;
    lastColumn = k;
    columnWeight += columns.weight[k];
  }
  // Each row with weight sums 255 times the column weights, then is
  // scaled by its weight and shifted down by 8, as the small path does.
  const int64_t rowSum = 255 * columnWeight;
  int64_t sum = 0;
  for (int32_t j = 0; j < 4; ++j) {
    const int32_t wr = rows.weight[j];
    if (wr == 0) continue;
    if (firstColumn < 0 ||
        !runs.Covers(rows.first + j, columns.first + firstColumn, columns.first + lastColumn)) {
      return false;
    }
    sum += wr == 256 ? rowSum : (rowSum * wr) >> 8;
  }
  if (firstColumn < 0) return false;
  alpha = Average(sum, static_cast<double>(BoxArea(x, w, y, h)) * 255.0);
  return true;
#else
  (void)runs, (void)source, (void)x, (void)w, (void)y, (void)h, (void)alpha;
  return false;
#endif
}

bool gRowRuns = true;

bool PixelsOverlap(const ImageBuffer& a, const ImageBuffer& b) noexcept {
  if (!a.HasPixels() || !b.HasPixels()) return false;
  auto end = [](const ImageBuffer& image) {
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
  for (int32_t i = 0; i < count; ++i) BoxAverage(out[i], source, boxes[i].x, boxes[i].w, boxes[i].y, boxes[i].h);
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
    case kFootprintPlain:
      SampleFootprint(out, source, quad);
      break;
    case kFootprintWrapped:
      SampleFootprintWrapped(out, source, quad);
      break;
    case kFootprintBox:
      BoxAverageFootprint(out, source, quad);
      break;
    default:
      break;
  }
}

void SampleFootprintsByKind(Pixel* out, const ImageBuffer& source, const FloatQuad* quads,
                            const int32_t* kinds, int32_t count) noexcept {
  constexpr int32_t kChunk = 64;
  FloatQuad batch[kChunk];
  int32_t index[kChunk];
  Pixel sampled[kChunk];
  for (const int32_t kind : {kFootprintPlain, kFootprintWrapped, kFootprintBox}) {
    for (int32_t from = 0; from < count;) {
      int32_t m = 0;
      for (; from < count && m < kChunk; ++from) {
        if (kinds[from] != kind) continue;
        for (int32_t i = 0; i < 4; ++i) batch[m][i] = quads[from][i];
        index[m++] = from;
      }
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
  const SeamedFootprint f = AcrossSeams(quad, nullptr, Seam{half, half, static_cast<double>(W)});
  if (IsSmall(f.b)) {
    BilinearAtCentre(f.b, source, out);
  } else if (f.movedH) {
    BoxAverageWrappedX(out, source, f.X16(), f.W16(), f.Y16(), f.H16(), W);
  } else {
    BoxAverage(out, source, f.X16(), f.W16(), f.Y16(), f.H16());
  }
}

void BoxAverageFootprintWrapped(Pixel& out, const ImageBuffer& source,
                                const FloatQuad quad) noexcept {
  const int32_t W = source.Width(), H = source.Height();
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
  if (IsSmall(f.b)) {
    BilinearAtCentre(f.b, source, out);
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

// ---------------------------------------------------------------------------
// CropSampler

void CropSampler::Init(const ImageBuffer& src, float l, float t, float r, float b) noexcept {
  source = &src;
  left = TruncToInt32(l);
  top = TruncToInt32(t);
  right = TruncToInt32(r);
  bottom = TruncToInt32(b);
  cropWidth = static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(right) - left,
                                                       INT32_MIN, INT32_MAX));
  lastColumn = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(right) - 1, INT32_MIN));
  halfCropWidth = static_cast<float>(cropWidth * 0.5);
  centreColumn = static_cast<float>((static_cast<double>(left) + right) * 0.5);
  sourceHeight = src.Height();
  lastRow = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(bottom) - 1, INT32_MIN));
  halfSourceHeight = static_cast<float>(sourceHeight * 0.5);
  centreRow = static_cast<float>((static_cast<double>(top) + bottom) * 0.5);
  sourceWidth = src.Width();
}

namespace {

// Rows or columns clamped to [lo, hi] of the crop and to the source.
BoxAxis CropAxis(int32_t a, int32_t extent, int32_t lo, int32_t hi, int32_t size) noexcept {
  BoxAxis axis = PlainAxis(a, extent, size);
  axis.Limit(lo, hi);
  return axis;
}

}  // namespace

WidePixelSum CropSampler::RowSum(const Pixel* row, int32_t x, int32_t w) const noexcept {
  if (!row || !source) return {};
  return SumRow(row, CropAxis(x, w, left, lastColumn, source->Width()));
}

WidePixelSum CropSampler::RowSumWrapped(const Pixel* row, int32_t x, int32_t w) const noexcept {
  if (!row || !source) return {};
  return SumRow(row, WrappedAxis(x, CutToPeriod(w, cropWidth), source->Width(), right, left,
                                 cropWidth));
}

void CropSampler::BoxAverage(Pixel& out, int32_t x, int32_t w, int32_t y, int32_t h,
                             float clippedArea) const noexcept {
  if (!source) {
    out = kClear;
    return;
  }
#if defined(__SSE2__)
  if (SmallBox(out, *source, x, w, y, h, false,
                      std::max<int64_t>(top, 0), std::min<int64_t>(lastRow, source->Height() - 1),
                      std::max<int64_t>(left, 0),
                      std::min<int64_t>(lastColumn, source->Width() - 1), &clippedArea)) {
    return;
  }
#endif
  const BoxAxis rows = CropAxis(y, h, top, lastRow, source->Height());
  const BoxAxis columns = CropAxis(x, w, left, lastColumn, source->Width());
  Finish(out, SumBox(*source, rows, columns), ClippedAreaDivisor(clippedArea),
         BoxArea(x, w, y, h));
}

void CropSampler::BoxAverageWrappedX(Pixel& out, int32_t x, int32_t w, int32_t y,
                                     int32_t h) const noexcept {
  if (!source) {
    out = kClear;
    return;
  }
  w = CutToPeriod(w, cropWidth);
  const BoxAxis rows = PlainAxis(y, h, source->Height());
  const BoxAxis columns = WrappedAxis(x, w, source->Width(), right, left, cropWidth);
  const float area = BoxArea(x, w, y, h);
  Finish(out, SumBox(*source, rows, columns), area, area);
}

void CropSampler::BoxAverageWrappedXY(Pixel& out, int32_t x, int32_t w, int32_t y,
                                      int32_t h) const noexcept {
  if (!source) {
    out = kClear;
    return;
  }
  w = CutToPeriod(w, cropWidth);
  h = CutToPeriod(h, sourceHeight);
  const BoxAxis rows = WrappedAxis(y, h, source->Height(), bottom, 0, sourceHeight);
  const BoxAxis columns = WrappedAxis(x, w, source->Width(), right, left, cropWidth);
  const float area = BoxArea(x, w, y, h);
  Finish(out, SumBox(*source, rows, columns), area, area);
}

void CropSampler::BoxAverageFootprint(Pixel& out, const FloatQuad quad) const noexcept {
  const Bounds b = BoundsOf(quad);
  const int64_t mask = ~static_cast<int64_t>(0xff);
  const int64_t r = ToFixed16(std::min<double>(b.hMax, right)) & mask;
  const int64_t l = ToFixed16(std::max<double>(b.hMin, left)) & mask;
  const double clippedWidth = static_cast<double>(r - l) / 65536.0;
  const double clipped =
      (std::min<double>(b.vMax, bottom) - std::max<double>(b.vMin, top)) * clippedWidth;
  BoxAverage(out, ToFixed16(b.hMin), ToFixed16(b.hMax - b.hMin), ToFixed16(b.vMin),
             ToFixed16(b.vMax - b.vMin), static_cast<float>(clipped));
}

void CropSampler::SampleFootprintWrapped(Pixel& out, const FloatQuad quad) const noexcept {
  if (!source) {
    out = kClear;
    return;
  }
  Bounds fast;
  FixedBox box;
  if (FastBounds(quad, fast, box) && !(fast.hMax - fast.hMin > halfCropWidth)) {
    if (box.w < kFootprintThreshold && box.h < kFootprintThreshold) {
      BilinearAtCentre(fast, *source, out);
    } else {
      korvo::BoxAverage(out, *source, box.x, box.w, box.y, box.h);
    }
    return;
  }
  const SeamedFootprint f =
      AcrossSeams(quad, nullptr, Seam{halfCropWidth, centreColumn, static_cast<double>(cropWidth)});
  if (IsSmall(f.b)) {
    BilinearAtCentre(f.b, *source, out);
  } else if (f.movedH) {
    BoxAverageWrappedX(out, f.X16(), f.W16(), f.Y16(), f.H16());
  } else {
    korvo::BoxAverage(out, *source, f.X16(), f.W16(), f.Y16(), f.H16());
  }
}

void CropSampler::BoxAverageFootprintWrapped(Pixel& out, const FloatQuad quad) const noexcept {
  if (!source) {
    out = kClear;
    return;
  }
  Bounds fast;
  FixedBox box;
  if (FastBounds(quad, fast, box) && !(fast.vMax - fast.vMin > halfSourceHeight) &&
      !(fast.hMax - fast.hMin > halfCropWidth)) {
    if (box.w < kFootprintThreshold && box.h < kFootprintThreshold) {
      BilinearAtCentre(fast, *source, out);
    } else {
      korvo::BoxAverage(out, *source, box.x, box.w, box.y, box.h);
    }
    return;
  }
  const Seam rows{halfSourceHeight, centreRow, static_cast<double>(sourceHeight)};
  const SeamedFootprint f =
      AcrossSeams(quad, &rows, Seam{halfCropWidth, centreColumn, static_cast<double>(cropWidth)});
  if (IsSmall(f.b)) {
    BilinearAtCentre(f.b, *source, out);
  } else if (f.movedV) {
    BoxAverageWrappedXY(out, f.X16(), f.W16(), f.Y16(), f.H16());
  } else if (f.movedH) {
    BoxAverageWrappedX(out, f.X16(), f.W16(), f.Y16(), f.H16());
  } else {
    korvo::BoxAverage(out, *source, f.X16(), f.W16(), f.Y16(), f.H16());
  }
}

}  // namespace korvo
