// The box sum's baseline road: the summed-area table's building and its
// sums, the plain boxes' sums from their pixels (SSE2, which every x86-64
// has), and the scopes that decide when a table pays. The AVX2 kernels
// that read a large box straight from the table are in box_sum_avx2.cpp;
// the area samplers' AVX2 runs call them.
#include "engine/box_sum.h"

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/box_sum_kernels.h"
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
      acc =
          _mm_add_epi16(acc, _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)));
    }
    total = _mm_add_epi32(
        total, _mm_add_epi32(_mm_unpacklo_epi16(acc, zero), _mm_unpackhi_epi16(acc, zero)));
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

inline bool SummedAreaTable::Build(const ImageBuffer& source) noexcept {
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
  entries_ =
      reinterpret_cast<__m128i*>((reinterpret_cast<uintptr_t>(memory_) + 63) & ~uintptr_t{63});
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

inline SummedAreaTable::Strip SummedAreaTable::Between(size_t a, size_t b,
                                                       const BoxSpan& columns) const noexcept {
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
Wide TableBoxSum(const SummedAreaTable& table, const BoxSpan& rows,
                 const BoxSpan& columns) noexcept {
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
    const int64_t pixels =
        static_cast<int64_t>(fullRows + rows.edges) * (fullColumns + columns.edges);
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

#else  // no SSE2: the general sum serves every box

WidePixelSum SumBoxSpans(const ImageBuffer&, const BoxSpan&, const BoxSpan&) noexcept { return {}; }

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
  const double saved = static_cast<double>(reads.pixels) +
                       kRowCost * static_cast<double>(reads.rows) -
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
