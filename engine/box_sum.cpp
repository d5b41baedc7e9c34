#include "engine/box_sum.h"

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/memory.h"

namespace korvo {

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

// Boxes of at least this many whole pixels are summed from the table.
constexpr int64_t kTablePixels = 256;
// Rows of at least this many whole pixels likewise.
constexpr int32_t kTableRowPixels = 64;

}  // namespace

// Entry (r, c), for r in 0..height and c in 0..width, holds the channel sums
// of the pixels above row r and left of column c, modulo 2^32. A rectangle's
// sum from four entries is exact while it is below 2^32, that is for up to
// 16843009 pixels (2^32 / 255): bands of 4096 rows of at most 4095 columns.
class SummedAreaTable {
 public:
  ~SummedAreaTable() { FreeBytes(entries_); }

  bool Build(const ImageBuffer& source) noexcept {
    width_ = source.Width();
    height_ = source.Height();
    base_ = source.Base();
    stride_ = static_cast<size_t>(width_) + 1;
    const size_t count = stride_ * (static_cast<size_t>(height_) + 1);
    // Past 512 MB (a 4095 x 8191 source) the boxes are summed from their
    // pixels rather than the render taking that much memory.
    if (count > kMaxEntries) return false;
    entries_ = AllocArray<__m128i>(count);
    if (!entries_) return false;
    const __m128i zero = _mm_setzero_si128();
    for (size_t c = 0; c < stride_; ++c) Store(0, c, zero);
    for (int32_t r = 0; r < height_; ++r) {
      const Pixel* row = source.RowPixels(r);
      __m128i* above = entries_ + static_cast<size_t>(r) * stride_;
      __m128i* here = above + stride_;
      __m128i run = zero;
      _mm_storeu_si128(here, zero);
      for (int32_t c = 0; c < width_; ++c) {
        run = _mm_add_epi32(run, Widen(row[c]));
        _mm_storeu_si128(here + c + 1, _mm_add_epi32(_mm_loadu_si128(above + c + 1), run));
      }
    }
    return true;
  }

  // Sums of rows r0..r1 and columns c0..c1 (inside the source, not empty).
  Wide Rect(int32_t r0, int32_t r1, int32_t c0, int32_t c1) const noexcept {
    Wide total;
    for (int32_t top = r0; top <= r1; top += kBandRows) {
      const int32_t bottom = std::min(r1, top + kBandRows - 1);
      total.Add(Band(top, bottom, c0, c1));
    }
    return total;
  }

  // The same for at most kBandRows rows, in 32-bit lanes.
  __m128i Band(int32_t r0, int32_t r1, int32_t c0, int32_t c1) const noexcept {
    const __m128i a = Load(r0, c0);
    const __m128i b = Load(r0, static_cast<size_t>(c1) + 1);
    const __m128i c = Load(static_cast<size_t>(r1) + 1, c0);
    const __m128i d = Load(static_cast<size_t>(r1) + 1, static_cast<size_t>(c1) + 1);
    return _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(d, b), c), a);
  }

  static constexpr int32_t kBandRows = 4096;
  static constexpr size_t kMaxEntries = size_t{1} << 25;

  // Whether the table was built from the pixels `source` has now.
  bool Describes(const ImageBuffer& source) const noexcept {
    return source.Base() == base_ && source.Width() == width_ && source.Height() == height_;
  }

 private:
  __m128i Load(size_t r, size_t c) const noexcept {
    return _mm_loadu_si128(entries_ + r * stride_ + c);
  }
  void Store(size_t r, size_t c, __m128i v) noexcept {
    _mm_storeu_si128(entries_ + r * stride_ + c, v);
  }

  __m128i* entries_ = nullptr;
  const uint8_t* base_ = nullptr;
  size_t stride_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

namespace {

// One row's weighted sum s = 256 x (its whole pixels) + its edge pixels
// times their weights, in 32-bit lanes (below 4095 x 256 x 255 < 2^31).
inline __m128i WeightedRow(const Pixel* row, int32_t rowIndex, const BoxSpan& columns,
                           const SummedAreaTable* table) noexcept {
  const int32_t n = columns.FullCount();
  __m128i s = _mm_setzero_si128();
  if (n > 0) {
    s = table && n >= kTableRowPixels
            ? table->Band(rowIndex, rowIndex, columns.fullFirst, columns.fullLast)
            : SumPixels(row + columns.fullFirst, n);
    s = _mm_slli_epi32(s, 8);
  }
  for (int32_t k = 0; k < columns.edges; ++k) {
    s = _mm_add_epi32(s, Weighted(row[columns.edge[k]], columns.edgeWeight[k]));
  }
  return s;
}

}  // namespace

WidePixelSum SumBoxSpans(const ImageBuffer& source, const BoxSpan& rows,
                         const BoxSpan& columns) noexcept {
  Wide total;
  const int32_t fullRows = rows.FullCount();
  const int32_t fullColumns = columns.FullCount();
  const bool large = static_cast<int64_t>(fullRows) * fullColumns >= kTablePixels ||
                     fullColumns >= kTableRowPixels;
  const SummedAreaTable* table =
      large ? SummedAreaScope::TableFor(
                  source, static_cast<int64_t>(fullRows + rows.edges) * (fullColumns + columns.edges))
            : nullptr;
  if (fullRows > 0) {
    // Whole rows: 256 x (whole pixels) + each edge column's pixels times its
    // weight, all in 64 bits.
    Wide whole;
    Wide edge[2];
    if (table && static_cast<int64_t>(fullRows) * fullColumns >= kTablePixels) {
      if (fullColumns > 0) {
        whole = table->Rect(rows.fullFirst, rows.fullLast, columns.fullFirst, columns.fullLast);
      }
      for (int32_t k = 0; k < columns.edges; ++k) {
        edge[k] = table->Rect(rows.fullFirst, rows.fullLast, columns.edge[k], columns.edge[k]);
      }
    } else {
      // Edge columns gather at most 32767 x 255 in 32 bits.
      __m128i edge32[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
      for (int32_t r = rows.fullFirst; r <= rows.fullLast; ++r) {
        const Pixel* row = source.RowPixels(r);
        if (fullColumns > 0) {
          whole.Add(fullColumns >= kTableRowPixels && table
                        ? table->Band(r, r, columns.fullFirst, columns.fullLast)
                        : SumPixels(row + columns.fullFirst, fullColumns));
        }
        for (int32_t k = 0; k < columns.edges; ++k) {
          edge32[k] = _mm_add_epi32(edge32[k], Widen(row[columns.edge[k]]));
        }
      }
      for (int32_t k = 0; k < columns.edges; ++k) edge[k].Add(edge32[k]);
    }
    whole.ShiftLeft8();
    total.Add(whole);
    for (int32_t k = 0; k < columns.edges; ++k) total.AddTimes(edge[k], columns.edgeWeight[k]);
  }
  for (int32_t j = 0; j < rows.edges; ++j) {
    const int32_t r = rows.edge[j];
    total.AddScaledDown(WeightedRow(source.RowPixels(r), r, columns, table), rows.edgeWeight[j]);
  }
  return total.Sum();
}

#else  // no SSE2: the general sum serves every box

class SummedAreaTable {
 public:
  bool Build(const ImageBuffer&) noexcept { return false; }
  bool Describes(const ImageBuffer&) const noexcept { return false; }
};

WidePixelSum SumBoxSpans(const ImageBuffer&, const BoxSpan&, const BoxSpan&) noexcept {
  return {};
}

#endif

namespace {
thread_local SummedAreaScope* tInnermost = nullptr;
}  // namespace

SummedAreaScope::SummedAreaScope(const ImageBuffer& source) noexcept
    : source_(&source), outer_(tInnermost) {
  tInnermost = this;
}

SummedAreaScope::~SummedAreaScope() {
  tInnermost = outer_;
  delete table_;
}

const SummedAreaTable* SummedAreaScope::TableFor(const ImageBuffer& source,
                                                 int64_t pixels) noexcept {
  SummedAreaScope* scope = tInnermost;
  if (!scope || scope->source_ != &source || !source.HasPixels()) return nullptr;
  if (!scope->tried_) {
    const int64_t budget = 4 * static_cast<int64_t>(source.Width()) * source.Height();
    scope->pixelsRead_ += std::max<int64_t>(pixels, 0);
    if (scope->pixelsRead_ < budget) return nullptr;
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

}  // namespace korvo
