#include "engine/box_sum.h"

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/memory.h"

namespace korvo {

namespace {

// Boxes of at least this many whole pixels are summed from the table.
constexpr int64_t kTablePixels = 256;
// Rows of at least this many whole pixels likewise.
constexpr int64_t kTableRowPixels = 64;
// And columns of at least this many whole rows: a tall, narrow box would
// otherwise read a cache line of every row for a few pixels.
constexpr int64_t kTableColumnRows = 16;

}  // namespace

bool IsLargeBox(int64_t fullRows, int64_t fullColumns) noexcept {
  return fullRows * fullColumns >= kTablePixels || fullRows >= kTableColumnRows ||
         fullColumns >= kTableRowPixels;
}

#if defined(__SSE2__)

namespace {

// The four channels of a pixel in 32-bit lanes (alpha, red, green, blue).
inline __m128i Widen(const Pixel& p) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(p.Word()));
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
}

// Channel sums of n pixels in 32-bit lanes (n <= 4095: below 2^20 each).
inline __m128i SumPixels(const Pixel* p, int32_t n) noexcept {
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  int32_t i = 0;
  while (n - i >= 4) {
    // 16-bit lanes take two pixels' channel per step: 128 steps stay
    // below 65536.
    const int32_t end = i + std::min<int32_t>((n - i) & ~3, 512);
    __m128i acc = zero;
    for (; i < end; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      acc = _mm_add_epi16(acc, _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)));
    }
    total = _mm_add_epi32(total, _mm_add_epi32(_mm_unpacklo_epi16(acc, zero),
                                               _mm_unpackhi_epi16(acc, zero)));
  }
  for (; i < n; ++i) total = _mm_add_epi32(total, Widen(p[i]));
  return total;
}

// A pixel times a weight of at most 256, in 32-bit lanes.
inline __m128i Weighted(const Pixel& p, int32_t w) noexcept {
  return _mm_madd_epi16(Widen(p), _mm_set1_epi32(w));
}

// Four non-negative sums below 2^32 as two pairs of 64-bit lanes.
struct Wide {
  __m128i low = _mm_setzero_si128();   // alpha, red
  __m128i high = _mm_setzero_si128();  // green, blue

  void Add(__m128i lanes32) noexcept {
    const __m128i zero = _mm_setzero_si128();
    low = _mm_add_epi64(low, _mm_unpacklo_epi32(lanes32, zero));
    high = _mm_add_epi64(high, _mm_unpackhi_epi32(lanes32, zero));
  }
  void Add(const Wide& o) noexcept {
    low = _mm_add_epi64(low, o.low);
    high = _mm_add_epi64(high, o.high);
  }
  // Adds o x w (o's lanes below 2^32, w below 2^32).
  void AddTimes(const Wide& o, int32_t w) noexcept {
    const __m128i m = _mm_set1_epi64x(w);
    low = _mm_add_epi64(low, _mm_mul_epu32(o.low, m));
    high = _mm_add_epi64(high, _mm_mul_epu32(o.high, m));
  }
  // Adds (lanes32 x w) >> 8 lane by lane, in 64 bits (lanes32 below 2^31).
  void AddScaledDown(__m128i lanes32, int32_t w) noexcept {
    Wide t;
    t.Add(lanes32);
    const __m128i m = _mm_set1_epi64x(w);
    low = _mm_add_epi64(low, _mm_srli_epi64(_mm_mul_epu32(t.low, m), 8));
    high = _mm_add_epi64(high, _mm_srli_epi64(_mm_mul_epu32(t.high, m), 8));
  }
  void ShiftLeft8() noexcept {
    low = _mm_slli_epi64(low, 8);
    high = _mm_slli_epi64(high, 8);
  }
  WidePixelSum Sum() const noexcept {
    WidePixelSum s;
    s.alpha = _mm_cvtsi128_si64(low);
    s.red = _mm_cvtsi128_si64(_mm_unpackhi_epi64(low, low));
    s.green = _mm_cvtsi128_si64(high);
    s.blue = _mm_cvtsi128_si64(_mm_unpackhi_epi64(high, high));
    return s;
  }
};

}  // namespace

// T(r, c), for r in 0..height and c in 0..width, is the channel sums of the
// pixels above row r and left of column c, modulo 2^32. A rectangle's sum
// from four of them is exact while it is below 2^32, that is for up to
// 16843009 pixels (2^32 / 255): bands of 4096 rows of at most 4095 columns.
//
// A box reads T at two pairs of neighbouring rows (above and below each of
// its edge rows) and two pairs of neighbouring columns, wherever it lies:
// the boxes of a render jump about, and each read is a cache miss. So the
// table stores T twice, pair (r, c) holding T(r, c) and T(r + 1, c) in 32
// bytes, rows of pairs starting on 64-byte lines: the four values a box
// needs at one corner are then one line (two when c is odd), not two or
// four.
class SummedAreaTable {
 public:
  ~SummedAreaTable() { FreeBytes(memory_); }

  bool Build(const ImageBuffer& source) noexcept {
    width_ = source.Width();
    height_ = source.Height();
    base_ = source.Base();
    if (width_ <= 0 || height_ <= 0) return false;
    // Pairs per row: width + 1, even so that every row starts a line.
    stride_ = (static_cast<size_t>(width_) + 2) & ~size_t{1};
    const size_t pairs = stride_ * static_cast<size_t>(height_);
    // Past 512 MB (a 4095 x 4096 source) the boxes are summed from their
    // pixels rather than the render taking that much memory.
    if (pairs > kMaxPairs) return false;
    memory_ = AllocArray<__m128i>(2 * pairs + 4);
    if (!memory_) return false;
    entries_ = reinterpret_cast<__m128i*>((reinterpret_cast<uintptr_t>(memory_) + 63) & ~uintptr_t{63});
    const __m128i zero = _mm_setzero_si128();
    for (int32_t r = 0; r < height_; ++r) {
      const Pixel* row = source.RowPixels(r);
      __m128i* here = entries_ + 2 * static_cast<size_t>(r) * stride_;
      const __m128i* above = r > 0 ? here - 2 * stride_ + 1 : nullptr;  // T(r, .)
      __m128i run = zero;
      for (int32_t c = 0; c <= width_; ++c) {
        const __m128i top = above ? _mm_load_si128(above + 2 * c) : zero;
        if (c > 0) run = _mm_add_epi32(run, Widen(row[c - 1]));
        _mm_store_si128(here + 2 * c, top);
        _mm_store_si128(here + 2 * c + 1, _mm_add_epi32(top, run));
      }
    }
    return true;
  }

  // Sums over rows a..b-1 (a < b <= height, b - a <= kBandRows) of a box's
  // columns, in 32-bit lanes: every difference T(b, c) - T(a, c) is that
  // strip's column prefix mod 2^32, so a difference of two of them is a
  // rectangle's sum, exact below 2^32 (at most 4096 x 4095 x 255 here).
  struct Strip {
    __m128i full;     // the whole columns' pixels
    __m128i edge[2];  // each edge column's pixels
  };
  Strip Between(size_t a, size_t b, const BoxSpan& columns) const noexcept {
    // T(a) and T(b) from the pairs a box's edge rows read too: one pair for
    // a single row, else T(a) below row a - 1 and T(b) above row b.
    const __m128i* top;
    const __m128i* bottom;
    if (b == a + 1) {
      top = Pair(a);
      bottom = top + 1;
    } else {
      top = a > 0 ? Pair(a - 1) + 1 : Pair(0);
      bottom = b < static_cast<size_t>(height_) ? Pair(b) : Pair(b - 1) + 1;
    }
    auto prefix = [&](int32_t c) {
      return _mm_sub_epi32(_mm_load_si128(bottom + 2 * c), _mm_load_si128(top + 2 * c));
    };
    Strip s;
    s.full = columns.fullLast >= columns.fullFirst
                 ? _mm_sub_epi32(prefix(columns.fullLast + 1), prefix(columns.fullFirst))
                 : _mm_setzero_si128();
    s.edge[0] = s.edge[1] = _mm_setzero_si128();
    for (int32_t k = 0; k < columns.edges; ++k) {
      s.edge[k] = _mm_sub_epi32(prefix(columns.edge[k] + 1), prefix(columns.edge[k]));
    }
    return s;
  }

  static constexpr int32_t kBandRows = 4096;
  static constexpr size_t kMaxPairs = size_t{1} << 24;

  // Whether the table was built from the pixels `source` has now.
  bool Describes(const ImageBuffer& source) const noexcept {
    return source.Base() == base_ && source.Width() == width_ && source.Height() == height_;
  }

 private:
  friend void PrefetchTableCornersAvx2(const SummedAreaTable& table, __m128i x, __m128i w, __m128i y,
                                       __m128i h, int32_t which) noexcept;
  friend bool TableBoxAverageAvx2(const SummedAreaTable& table, const FixedBox& box, bool minusOneIsZero,
                                  double alphaDivisor,
                                  double colourDivisor, Pixel& out) noexcept;

  // Pair (r, 0): T(r, 0), T(r + 1, 0); column c is 2c entries on.
  const __m128i* Pair(size_t r) const noexcept { return entries_ + 2 * r * stride_; }

  __m128i* memory_ = nullptr;
  __m128i* entries_ = nullptr;
  const uint8_t* base_ = nullptr;
  size_t stride_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

namespace {

// One row's weighted sum s = 256 x (its whole pixels) + its edge pixels
// times their weights, in 32-bit lanes (below 4095 x 256 x 255 < 2^31).
inline __m128i WeightedRow(const Pixel* row, const BoxSpan& columns) noexcept {
  const int32_t n = columns.FullCount();
  __m128i s = _mm_setzero_si128();
  if (n > 0) s = _mm_slli_epi32(SumPixels(row + columns.fullFirst, n), 8);
  for (int32_t k = 0; k < columns.edges; ++k) {
    s = _mm_add_epi32(s, Weighted(row[columns.edge[k]], columns.edgeWeight[k]));
  }
  return s;
}

// The box from the table alone, no pixel read: its cost is the same for
// every size. The integers are the pixel-by-pixel sum's. The whole rows
// weigh 256 each, so (s x 256) >> 8 = s adds each one's row sum s as it
// is, and those add up, column by column, to 256 x (the whole block) +
// each edge column's weight x (its pixels in those rows): linear in the
// pixels, so the block and the column strips are taken as rectangles
// (each below 2^32, so exact from 32-bit differences; a box of more than
// kBandRows rows adds band by band in 64 bits). An edge row's sum is not
// linear in its weight (it is shifted down on its own), so it is formed
// exactly first: 256 x its whole pixels (a one-row rectangle below 2^20)
// + its edge pixels (one-pixel rectangles, 0..255) x their weights, below
// 2^31, then scaled and shifted as the plain sum does.
Wide TableBoxSum(const SummedAreaTable& table, const BoxSpan& rows, const BoxSpan& columns) noexcept {
  Wide total;
  if (rows.FullCount() > 0) {
    Wide whole;
    Wide edge[2];
    for (int32_t top = rows.fullFirst; top <= rows.fullLast; top += SummedAreaTable::kBandRows) {
      const int32_t bottom = std::min(rows.fullLast, top + SummedAreaTable::kBandRows - 1);
      const SummedAreaTable::Strip s =
          table.Between(static_cast<size_t>(top), static_cast<size_t>(bottom) + 1, columns);
      whole.Add(s.full);
      edge[0].Add(s.edge[0]);
      edge[1].Add(s.edge[1]);
    }
    whole.ShiftLeft8();
    total.Add(whole);
    for (int32_t k = 0; k < columns.edges; ++k) total.AddTimes(edge[k], columns.edgeWeight[k]);
  }
  for (int32_t j = 0; j < rows.edges; ++j) {
    const size_t r = static_cast<size_t>(rows.edge[j]);
    const SummedAreaTable::Strip s = table.Between(r, r + 1, columns);
    __m128i row = _mm_slli_epi32(s.full, 8);
    for (int32_t k = 0; k < columns.edges; ++k) {
      row = _mm_add_epi32(row, _mm_madd_epi16(s.edge[k], _mm_set1_epi32(columns.edgeWeight[k])));
    }
    total.AddScaledDown(row, rows.edgeWeight[j]);
  }
  return total;
}

}  // namespace

WidePixelSum SumBoxSpans(const ImageBuffer& source, const BoxSpan& rows,
                         const BoxSpan& columns) noexcept {
  const int32_t fullRows = rows.FullCount();
  const int32_t fullColumns = columns.FullCount();
  if (IsLargeBox(fullRows, fullColumns)) {
    const int64_t pixels = static_cast<int64_t>(fullRows + rows.edges) * (fullColumns + columns.edges);
    if (const SummedAreaTable* table = SummedAreaScope::TableFor(source, pixels)) {
      return TableBoxSum(*table, rows, columns).Sum();
    }
  }
  Wide total;
  if (fullRows > 0) {
    // Whole rows: 256 x (whole pixels) + each edge column's pixels times its
    // weight, all in 64 bits; edge columns gather at most 32767 x 255 in 32
    // bits.
    Wide whole;
    __m128i edge32[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
    for (int32_t r = rows.fullFirst; r <= rows.fullLast; ++r) {
      const Pixel* row = source.RowPixels(r);
      if (fullColumns > 0) whole.Add(SumPixels(row + columns.fullFirst, fullColumns));
      for (int32_t k = 0; k < columns.edges; ++k) {
        edge32[k] = _mm_add_epi32(edge32[k], Widen(row[columns.edge[k]]));
      }
    }
    whole.ShiftLeft8();
    total.Add(whole);
    for (int32_t k = 0; k < columns.edges; ++k) {
      Wide edge;
      edge.Add(edge32[k]);
      total.AddTimes(edge, columns.edgeWeight[k]);
    }
  }
  for (int32_t j = 0; j < rows.edges; ++j) {
    total.AddScaledDown(WeightedRow(source.RowPixels(rows.edge[j]), columns), rows.edgeWeight[j]);
  }
  return total.Sum();
}

#if defined(__x86_64__)

// TableBoxSum for the common large box without its spans: a box of first
// pixel f and last pixel l > f on an axis weighs f by 256 - (its fraction),
// f + 1 .. l - 1 by 256 and l by l's fraction (0 reads nothing), so the
// pixels of each axis fall in three segments between the prefixes at f,
// f + 1, l and l + 1, whatever the fractions. A first pixel of weight 256
// is a whole row or column: as a column it adds 256 x its pixels either
// way, as a row (s x 256) >> 8 = s. So one sum serves every such box:
// whole rows (a rectangle below 2^32 per column segment, weighted in 64
// bits) plus each edge row's exact weighted sum (below 2^31) scaled and
// shifted down by 8 on its own, as the plain sum does. A pair of the table
// is one 32-byte line half: the eight corners are eight loads.
namespace {

// A column segment's top and bottom rows from its T at rows top, top + 1
// (u) and bottom, bottom + 1 (l).
__attribute__((target("avx2"))) inline __m256i EdgeRows(__m256i u, __m256i l) noexcept {
  return _mm256_sub_epi32(_mm256_permute2x128_si256(u, l, 0x31), _mm256_permute2x128_si256(u, l, 0x20));
}

// Its whole rows top + 1 .. bottom - 1, in 64-bit lanes.
__attribute__((target("avx2"))) inline __m256i WholeRows(__m256i u, __m256i l) noexcept {
  return _mm256_cvtepu32_epi64(_mm_sub_epi32(_mm256_castsi256_si128(l), _mm256_extracti128_si256(u, 1)));
}

}  // namespace

__attribute__((target("avx2"))) bool TableBoxAverageAvx2(const SummedAreaTable& table, const FixedBox& box,
                                                         bool minusOneIsZero, double alphaDivisor,
                                                         double colourDivisor, Pixel& out) noexcept {
  int64_t top = box.y >> 16, bottom = (static_cast<int64_t>(box.y) + box.h) >> 16;
  int64_t left = box.x >> 16, right = (static_cast<int64_t>(box.x) + box.w) >> 16;
  // Weights: the first row and column 256 - fraction (1..256), the last
  // ones their fraction (0..255).
  int32_t topWeight = 256 - ((box.y >> 8) & 0xff);
  int32_t bottomWeight = static_cast<int32_t>(((static_cast<int64_t>(box.y) + box.h) >> 8) & 0xff);
  int32_t leftWeight = 256 - ((box.x >> 8) & 0xff);
  int32_t rightWeight = static_cast<int32_t>(((static_cast<int64_t>(box.x) + box.w) >> 8) & 0xff);
  // A box reaching past the source reads its pixels inside: the first
  // pixel inside, or the last, weighs 256 when it is not the box's own
  // first or last, which is what an edge of weight 256 adds. (A first row
  // of -1 that reads row 0 keeps its weight for row 0.)
  // Written to select rather than branch: these fall either way at random
  // in a run, and a mispredicted branch would drop the table reads of the
  // boxes in flight.
  const int64_t height = table.height_, width = table.width_;
  top += static_cast<int64_t>((top == -1) & minusOneIsZero);
  // All ones where the index lies outside (below 0, or past the last).
  const int64_t before = top >> 63, after = (height - 1 - bottom) >> 63;
  const int64_t leftOf = left >> 63, rightOf = (width - 1 - right) >> 63;
  top &= ~before;
  topWeight = static_cast<int32_t>((topWeight & ~before) | (256 & before));
  bottom = (bottom & ~after) | ((height - 1) & after);
  bottomWeight = static_cast<int32_t>((bottomWeight & ~after) | (256 & after));
  left &= ~leftOf;
  leftWeight = static_cast<int32_t>((leftWeight & ~leftOf) | (256 & leftOf));
  right = (right & ~rightOf) | ((width - 1) & rightOf);
  rightWeight = static_cast<int32_t>((rightWeight & ~rightOf) | (256 & rightOf));
  const uint64_t rowSpan = static_cast<uint64_t>(bottom - top - 1);
  const uint64_t columnSpan = static_cast<uint64_t>(right - left - 1);
  // Both at least two pixels and at most a band.
  if ((rowSpan | columnSpan) >= SummedAreaTable::kBandRows) return false;
  const __m256i* upper = reinterpret_cast<const __m256i*>(table.Pair(static_cast<size_t>(top))) + left;
  const __m256i* lower = reinterpret_cast<const __m256i*>(table.Pair(static_cast<size_t>(bottom))) + left;
  const int64_t span = right - left;
  // Column segments (left edge, whole columns, right edge) of T at rows
  // top, top + 1 (upper) and bottom, bottom + 1 (lower).
  const __m256i u0 = _mm256_load_si256(upper), u1 = _mm256_load_si256(upper + 1);
  const __m256i u2 = _mm256_load_si256(upper + span), u3 = _mm256_load_si256(upper + span + 1);
  const __m256i l0 = _mm256_load_si256(lower), l1 = _mm256_load_si256(lower + 1);
  const __m256i l2 = _mm256_load_si256(lower + span), l3 = _mm256_load_si256(lower + span + 1);
  const __m256i uL = _mm256_sub_epi32(u1, u0), uM = _mm256_sub_epi32(u2, u1), uR = _mm256_sub_epi32(u3, u2);
  const __m256i lL = _mm256_sub_epi32(l1, l0), lM = _mm256_sub_epi32(l2, l1), lR = _mm256_sub_epi32(l3, l2);
  // The edge rows' weighted sums; their edge segments are single pixels
  // (0..255), weighted in 16 bits.
  const __m256i rowSums = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_slli_epi32(EdgeRows(uM, lM), 8),
                       _mm256_madd_epi16(EdgeRows(uL, lL), _mm256_set1_epi32(leftWeight))),
      _mm256_madd_epi16(EdgeRows(uR, lR), _mm256_set1_epi32(rightWeight)));
  const __m256i whole = _mm256_add_epi64(
      _mm256_add_epi64(_mm256_slli_epi64(WholeRows(uM, lM), 8),
                       _mm256_mul_epu32(WholeRows(uL, lL), _mm256_set1_epi64x(leftWeight))),
      _mm256_mul_epu32(WholeRows(uR, lR), _mm256_set1_epi64x(rightWeight)));
  const __m256i topRow = _mm256_srli_epi64(
      _mm256_mul_epu32(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(rowSums)), _mm256_set1_epi64x(topWeight)), 8);
  const __m256i bottomRow = _mm256_srli_epi64(
      _mm256_mul_epu32(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(rowSums, 1)),
                       _mm256_set1_epi64x(bottomWeight)),
      8);
  const __m256i sums = _mm256_add_epi64(whole, _mm256_add_epi64(topRow, bottomRow));
  // Sums below 2^52 become doubles exactly through the exponent of 2^52.
  const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
  const __m256d values =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(sums, _mm256_castpd_si256(twoTo52))), twoTo52);
  const __m256d quotients =
      _mm256_div_pd(values, _mm256_setr_pd(alphaDivisor, colourDivisor, colourDivisor, colourDivisor));
  const __m128i q = _mm256_cvttpd_epi32(_mm256_min_pd(quotients, _mm256_set1_pd(255.0)));
  const __m128i zero = _mm_setzero_si128();
  out = Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, zero), zero))));
  return true;
}

__attribute__((target("avx2"))) void PrefetchTableCornersAvx2(const SummedAreaTable& table, __m128i x,
                                                              __m128i w, __m128i y, __m128i h,
                                                              int32_t which) noexcept {
  // floor((a + e) / 65536) without leaving 32 bits: the whole parts plus
  // the carry of the fractions.
  const __m128i fraction = _mm_set1_epi32(0xffff);
  auto end = [&](__m128i a, __m128i e) {
    return _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(e, 16)),
                         _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(a, fraction), _mm_and_si128(e, fraction)), 16));
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i lastRow = _mm_set1_epi32(table.height_ - 1), lastColumn = _mm_set1_epi32(table.width_ - 1);
  const __m128i top = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(y, 16), zero), lastRow);
  const __m128i bottom = _mm_min_epi32(_mm_max_epi32(end(y, h), zero), lastRow);
  const __m128i left = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(x, 16), zero), lastColumn);
  const __m128i right = _mm_min_epi32(_mm_max_epi32(end(x, w), zero), lastColumn);
  // Byte offsets below 2^29 (kMaxPairs pairs of 32 bytes).
  const __m128i rowBytes = _mm_set1_epi32(static_cast<int32_t>(table.stride_ * 32));
  alignas(16) int32_t offsets[4][4];
  const __m128i topRow = _mm_mullo_epi32(top, rowBytes), bottomRow = _mm_mullo_epi32(bottom, rowBytes);
  const __m128i leftBytes = _mm_slli_epi32(left, 5), rightBytes = _mm_slli_epi32(right, 5);
  _mm_store_si128(reinterpret_cast<__m128i*>(offsets[0]), _mm_add_epi32(topRow, leftBytes));
  _mm_store_si128(reinterpret_cast<__m128i*>(offsets[1]), _mm_add_epi32(topRow, rightBytes));
  _mm_store_si128(reinterpret_cast<__m128i*>(offsets[2]), _mm_add_epi32(bottomRow, leftBytes));
  _mm_store_si128(reinterpret_cast<__m128i*>(offsets[3]), _mm_add_epi32(bottomRow, rightBytes));
  const char* base = reinterpret_cast<const char*>(table.entries_);
  for (int32_t k = 0; k < 4; ++k) {
    if (!((which >> k) & 1)) continue;
    for (int32_t corner = 0; corner < 4; ++corner) {
      _mm_prefetch(base + offsets[corner][k], _MM_HINT_T0);
      _mm_prefetch(base + offsets[corner][k] + 32, _MM_HINT_T0);
    }
  }
}

#else

bool TableBoxAverageAvx2(const SummedAreaTable&, const FixedBox&, bool, double, double, Pixel&) noexcept {
  return false;
}

void PrefetchTableCornersAvx2(const SummedAreaTable&, __m128i, __m128i, __m128i, __m128i, int32_t) noexcept {}

#endif

#else  // no SSE2: the general sum serves every box

class SummedAreaTable {
 public:
  bool Build(const ImageBuffer&) noexcept { return false; }
  bool Describes(const ImageBuffer&) const noexcept { return false; }
};

WidePixelSum SumBoxSpans(const ImageBuffer&, const BoxSpan&, const BoxSpan&) noexcept {
  return {};
}

bool TableBoxAverageAvx2(const SummedAreaTable&, const FixedBox&, bool, double, double, Pixel&) noexcept {
  return false;
}

#endif

namespace {

thread_local SummedAreaScope* tInnermost = nullptr;

// The costs a forecast weighs, in pixels summed from the source: building
// the table, per source pixel (it writes eight times the source's bytes,
// to memory the render has not touched before, and the first touch of
// fresh pages costs far more than the sums); a box from it (its corners
// are scattered reads of that table, seldom in the caches); and each row
// a box reads from its pixels, besides the pixels.
constexpr double kBuildCost = 64.0;
constexpr double kTableBoxCost = 150.0;
constexpr double kRowCost = 6.0;
// Without a forecast, the table is built once the large boxes have read
// as many pixels as building it costs: a render pays for it at most about
// twice what it saves.
constexpr int64_t kUnforeseenBudget = static_cast<int64_t>(kBuildCost);

}  // namespace

void LargeBoxReads::AddFootprint(double rowExtent, double columnExtent, int64_t times) noexcept {
  // NaN and negative extents read nothing; the source is at most 32767 a side.
  if (!(rowExtent >= 0.0 && columnExtent >= 0.0) || times <= 0) return;
  const int64_t fullRows = static_cast<int64_t>(std::min(rowExtent, 32768.0));
  const int64_t fullColumns = static_cast<int64_t>(std::min(columnExtent, 32768.0));
  if (!IsLargeBox(fullRows, fullColumns)) return;
  boxes += times;
  rows += (fullRows + 2) * times;
  pixels += (fullRows + 2) * (fullColumns + 2) * times;
}

void LargeBoxReads::AddCorners(const float* v, const float* h, int32_t height, int32_t width,
                              int64_t times, bool seamed) noexcept {
  // Most footprints of a render are small: their extents tell at once
  // (clipping to the source only shrinks a box).
  const double dv = static_cast<double>(std::max(std::max(v[0], v[1]), std::max(v[2], v[3]))) -
                    std::min(std::min(v[0], v[1]), std::min(v[2], v[3]));
  const double dh = static_cast<double>(std::max(std::max(h[0], h[1]), std::max(h[2], h[3]))) -
                    std::min(std::min(h[0], h[1]), std::min(h[2], h[3]));
  if (dv < kTableColumnRows && dh < kTableRowPixels && dv * dh < kTablePixels) return;
  const double H = height, W = width;
  // Onto the source; NaN to 0.
  auto onto = [](double x, double size) { return x > 0.0 ? (x < size ? x : size) : 0.0; };
  double vMin = H, vMax = 0.0, hMin = W, hMax = 0.0;
  for (int32_t k = 0; k < 4; ++k) {
    const double r = onto(v[k], H), c = onto(h[k], W);
    vMin = std::min(vMin, r);
    vMax = std::max(vMax, r);
    hMin = std::min(hMin, c);
    hMax = std::max(hMax, c);
  }
  if (seamed && hMax - hMin > W * 0.5) return;
  AddFootprint(vMax - vMin, hMax - hMin, times);
}

SummedAreaScope::SummedAreaScope(const ImageBuffer& source) noexcept
    : source_(&source), outer_(tInnermost), owner_(this) {
  for (SummedAreaScope* s = outer_; s; s = s->outer_) {
    if (s->source_ == &source) {
      owner_ = s->owner_;
      break;
    }
  }
  tInnermost = this;
}

SummedAreaScope::~SummedAreaScope() {
  tInnermost = outer_;
  delete table_;
}

void SummedAreaScope::Foresee(const LargeBoxReads& reads) noexcept {
  SummedAreaScope* owner = owner_;
  const double saved = static_cast<double>(reads.pixels) + kRowCost * static_cast<double>(reads.rows) -
                       kTableBoxCost * static_cast<double>(reads.boxes);
  // What earlier forecasts left unread adds to it; what they read beyond
  // their forecast does not count against it.
  owner->toCome_ = (owner->foreseen_ ? std::max(owner->toCome_, 0.0) : 0.0) + saved;
  owner->foreseen_ = true;
}

const SummedAreaTable* SummedAreaScope::TableFor(const ImageBuffer& source,
                                                 int64_t pixels) noexcept {
  SummedAreaScope* scope = tInnermost;
  if (!scope || scope->source_ != &source || !source.HasPixels()) return nullptr;
  scope = scope->owner_;
  if (!scope->tried_) {
    if (RefuseSummedAreaTables::refused) return nullptr;
    pixels = std::max<int64_t>(pixels, 0);
    const int64_t sourcePixels = static_cast<int64_t>(source.Width()) * source.Height();
    if (scope->foreseen_) {
      // The box at hand and those still to come against the build.
      const double toCome = scope->toCome_;
      scope->toCome_ -= static_cast<double>(pixels);
      if (!(toCome > kBuildCost * static_cast<double>(sourcePixels))) return nullptr;
    } else {
      scope->pixelsRead_ += pixels;
      if (scope->pixelsRead_ < kUnforeseenBudget * sourcePixels) return nullptr;
    }
    scope->tried_ = true;
    SummedAreaTable* table = new (std::nothrow) SummedAreaTable;
    if (table && table->Build(source)) {
      scope->table_ = table;
    } else {
      delete table;
    }
  }
  // A table of other pixels than the source now has (against the scope's
  // contract) is not used.
  return scope->table_ && scope->table_->Describes(source) ? scope->table_ : nullptr;
}

const SummedAreaTable* SummedAreaScope::Built(const ImageBuffer& source) noexcept {
  const SummedAreaScope* scope = tInnermost;
  if (!scope || scope->source_ != &source || !source.HasPixels()) return nullptr;
  scope = scope->owner_;
  if (!scope->table_) return nullptr;
  return scope->table_->Describes(source) ? scope->table_ : nullptr;
}

}  // namespace korvo
