// The wave's AVX2 row kernels: the map of a row's points four at a time
// (the waveform values, the placement and the pin blends), the area
// sample of eight cells at a time, and the nearest pixels by a gather.
// The entries of wave_rows.cpp call them when simd::gAvx2 holds.
#include "filters/wave_rows_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "engine/area_sampler.h"
#include "engine/thin_box.h"
#include "filters/warp_field.h"
#include "filters/wave_rows_kernels.h"

namespace korvo::wave_rows_kernels {
namespace {

// PlaceRun writes a run of points as words.
static_assert(sizeof(SamplePoint) == 12 && offsetof(SamplePoint, v) == 0 &&
              offsetof(SamplePoint, h) == 4 && offsetof(SamplePoint, inBounds) == 8);

// Place's arithmetic for four points (columns x..x+3 with waveform values
// w): every product and sum in double in Place's order, each rounding to
// float where Place rounds. `pinColumns` (the pairs of x..x+3) and
// `pinRow` are null when the point is not pinned.
struct PlaceFour {
  __m256d rowFrame, along, across, cos, sin, half, rowPixel;
  __m128 height, width;
  bool field;
  const PinWeightPair* pinRow;
  bool rowUnpinned;  // the row's pair is (+0, 1)

  __attribute__((target("avx2"))) void Run(int32_t x, __m128 w, const PinWeightPair* pinColumns,
                                           __m128& vOut, __m128& hOut,
                                           __m128& insideOut) const noexcept {
    const __m256d wd = _mm256_cvtps_pd(w);
    const __m256d alongW = _mm256_mul_pd(wd, along);
    const __m256d acrossW = _mm256_mul_pd(wd, across);
    const __m256d column =
        _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(x), _mm_setr_epi32(0, 1, 2, 3)));
    __m128 v = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_add_pd(rowFrame, _mm256_mul_pd(sin, alongW)),
                                             _mm256_mul_pd(cos, acrossW)));
    __m128 h = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(column, _mm256_mul_pd(cos, alongW)),
                                             _mm256_mul_pd(sin, acrossW)));
    if (field) v = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(v), half));
    if (pinColumns) {
      // A pair (+0, 1) moves nothing: w1 p + w0 q is then p + 0 (a zero's
      // sign is all it can change), whatever the pixel's own position q.
      const __m256 raw = _mm256_loadu_ps(reinterpret_cast<const float*>(pinColumns));
      const __m256i unpinned =
          _mm256_castps_si256(_mm256_setr_ps(0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f));
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_castps_si256(raw), unpinned)) == -1) {
        v = _mm_add_ps(v, _mm_setzero_ps());
        h = _mm_add_ps(h, _mm_setzero_ps());
      } else {
        // Pairs (w0, w1) of four columns: the w0s to the low half, the w1s high.
        const __m256 pairs =
            _mm256_permutevar8x32_ps(raw, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        const __m256d w0 = _mm256_cvtps_pd(_mm256_castps256_ps128(pairs));
        const __m256d w1 = _mm256_cvtps_pd(_mm256_extractf128_ps(pairs, 1));
        v = _mm256_cvtpd_ps(
            _mm256_add_pd(_mm256_mul_pd(w1, _mm256_cvtps_pd(v)), _mm256_mul_pd(w0, rowPixel)));
        h = _mm256_cvtpd_ps(
            _mm256_add_pd(_mm256_mul_pd(w1, _mm256_cvtps_pd(h)), _mm256_mul_pd(w0, column)));
      }
      if (rowUnpinned) {
        v = _mm_add_ps(v, _mm_setzero_ps());
        h = _mm_add_ps(h, _mm_setzero_ps());
      } else {
        const __m256d r0 = _mm256_set1_pd(pinRow->w0);
        const __m256d r1 = _mm256_set1_pd(pinRow->w1);
        v = _mm256_cvtpd_ps(
            _mm256_add_pd(_mm256_mul_pd(r1, _mm256_cvtps_pd(v)), _mm256_mul_pd(r0, rowPixel)));
        h = _mm256_cvtpd_ps(
            _mm256_add_pd(_mm256_mul_pd(r1, _mm256_cvtps_pd(h)), _mm256_mul_pd(r0, column)));
      }
    }
    const __m128 zero = _mm_setzero_ps();
    insideOut =
        _mm_and_ps(_mm_and_ps(_mm_cmp_ps(v, zero, _CMP_GE_OQ), _mm_cmp_ps(v, height, _CMP_LE_OQ)),
                   _mm_and_ps(_mm_cmp_ps(h, zero, _CMP_GE_OQ), _mm_cmp_ps(h, width, _CMP_LE_OQ)));
    vOut = v;
    hOut = h;
  }
};

// The waveform values of columns start..start+n-1 (n at most 64) of a
// row with term rowTerm into w[0..n-1], as Map reads them.
__attribute__((target("avx2"))) void WaveValues(const WaveMapping& m, int32_t start, int32_t n,
                                                float rowTerm, float* w) noexcept {
  const __m256d k = _mm256_set1_pd(m.k);
  const __m256d phase = _mm256_set1_pd(m.phase);
  const __m256d term = _mm256_set1_pd(static_cast<double>(rowTerm));
  alignas(32) float angle[64];
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d p = _mm256_cvtps_pd(_mm_loadu_ps(m.projection + start + i));
    _mm_store_ps(angle + i,
                 _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(k, _mm256_add_pd(p, term)), phase)));
  }
  for (; i < n; ++i) {
    angle[i] = static_cast<float>(m.k * (static_cast<double>(m.projection[start + i]) + rowTerm) +
                                  m.phase);
  }
  WaveTableLookupRun(angle, w, n, *m.table);
}

// Places the points of columns start..start+n-1 of row r from their
// waveform values w[0..n-1].
__attribute__((target("avx2"))) void PlaceRun(const WaveMapping& m, const PlaceFour& place,
                                              int32_t r, int32_t start, int32_t n, const float* w,
                                              SamplePoint* out,
                                              const WaveCornerRow& corners) noexcept {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32_t x = start + i;
    __m128 v, h, inside;
    place.Run(x, _mm_loadu_ps(w + i), place.pinRow ? m.columnPairs + x : nullptr, v, h, inside);
    if (corners.v) {
      _mm_storeu_ps(corners.v + x, v);
      _mm_storeu_ps(corners.h + x, h);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(corners.inside + x), _mm_castps_si128(inside));
    }
    if (out == nullptr) continue;
    // The four points as three 16-byte words: v0 h0 i0 v1 | h1 i1 v2 h2 |
    // i2 v3 h3 i3, each flag i a 32-bit 0 or 1 (its first byte is inBounds,
    // the rest fills the point's padding).
    const __m128 flags =
        _mm_castsi128_ps(_mm_and_si128(_mm_castps_si128(inside), _mm_set1_epi32(1)));
    const __m128 vhLow = _mm_unpacklo_ps(v, h);       // v0 h0 v1 h1
    const __m128 vhHigh = _mm_unpackhi_ps(v, h);      // v2 h2 v3 h3
    const __m128 ivLow = _mm_unpacklo_ps(flags, v);   // i0 v0 i1 v1
    const __m128 hiLow = _mm_unpacklo_ps(h, flags);   // h0 i0 h1 i1
    const __m128 ivHigh = _mm_unpackhi_ps(flags, v);  // i2 v2 i3 v3
    const __m128 hiHigh = _mm_unpackhi_ps(h, flags);  // h2 i2 h3 i3
    float* words = reinterpret_cast<float*>(out + x);
    _mm_storeu_ps(words, _mm_shuffle_ps(vhLow, ivLow, _MM_SHUFFLE(3, 0, 1, 0)));
    _mm_storeu_ps(words + 4, _mm_shuffle_ps(hiLow, vhHigh, _MM_SHUFFLE(1, 0, 3, 2)));
    _mm_storeu_ps(words + 8, _mm_shuffle_ps(ivHigh, hiHigh, _MM_SHUFFLE(3, 2, 3, 0)));
  }
  for (; i < n; ++i) {
    const int32_t x = start + i;
    const SamplePoint point = m.Place(r, x, w[i]);
    if (out) out[x] = point;
    Keep(corners, x, point);
  }
}

}  // namespace

__attribute__((target("avx2"))) void MapRowAvx2(const WaveMapping& m, int32_t r, int32_t first,
                                                int32_t last, float rowTerm, SamplePoint* out,
                                                const WaveCornerRow& corners,
                                                WaveRowValues* values) noexcept {
  // Pinned points read their column's pair and the row's; with a table
  // missing or too short for them Place leaves them be, which the single
  // path below does.
  const bool pinned = m.pin && m.columnPairs && m.rowPairs && last < m.columnCount && first >= 0 &&
                      r >= 0 && r < m.rowCount;
  if (m.pin && !pinned) {
    for (int32_t x = first; x <= last; ++x) {
      const SamplePoint point = m.Map(r, x, rowTerm);
      if (out) out[x] = point;
      Keep(corners, x, point);
    }
    return;
  }
  PlaceFour place;
  place.rowFrame = _mm256_set1_pd(m.field ? 2.0 * r : static_cast<double>(r));
  place.rowPixel = _mm256_set1_pd(static_cast<double>(r));
  place.along = _mm256_set1_pd(m.along);
  place.across = _mm256_set1_pd(m.across);
  place.cos = _mm256_set1_pd(m.cos);
  place.sin = _mm256_set1_pd(m.sin);
  place.half = _mm256_set1_pd(0.5);
  place.height = _mm_set1_ps(static_cast<float>(m.sampler->height));
  place.width = _mm_set1_ps(static_cast<float>(m.sampler->width));
  place.field = m.field;
  place.pinRow = pinned ? &m.rowPairs[r] : nullptr;
  place.rowUnpinned = false;
  if (pinned) {
    const PinWeightPair unpinned{0.0f, 1.0f};
    place.rowUnpinned = std::memcmp(place.pinRow, &unpinned, sizeof unpinned) == 0;
  }

  if (values == nullptr) {
    constexpr int32_t kRun = 64;
    alignas(32) float w[kRun];
    for (int32_t start = first; start <= last; start += kRun) {
      const int32_t n = std::min<int32_t>(kRun, last - start + 1);
      WaveValues(m, start, n, rowTerm, w);
      PlaceRun(m, place, r, start, n, w, out, corners);
    }
    return;
  }
  uint32_t term;
  std::memcpy(&term, &rowTerm, sizeof term);
  if (!(values->valid && values->term == term && values->first == first && values->last == last)) {
    values->valid = false;
    if (m.cos == 0.0 && first <= last) {
      // Every column's projection is the same zero: one value for the row.
      float one;
      WaveValues(m, first, 1, rowTerm, &one);
      std::fill(values->w + first, values->w + last + 1, one);
    } else {
      for (int32_t start = first; start <= last; start += 64) {
        WaveValues(m, start, std::min<int32_t>(64, last - start + 1), rowTerm, values->w + start);
      }
    }
    values->valid = true;
    values->term = term;
    values->first = first;
    values->last = last;
  }
  PlaceRun(m, place, r, first, last - first + 1, values->w + first, out, corners);
}

namespace {

// kReciprocalMargin of the area sampler: its small boxes divide by
// multiplying with the divisor's reciprocal enlarged by this much, which
// gives the quotients' integers exactly.
inline constexpr double kMargin = 1.0 + 0x1p-45;

// Eight cells' boxes at once: which of them the small-box kernel below
// takes (all four corners in bounds, not small enough for the bilinear
// read, at most 4 x 4 pixels starting at least four pixels before the
// source's last row and column), and for those the first row and column,
// the four row and four column weights and the divisor's reciprocal.
struct CellBoxes {
  alignas(32) int32_t firstRow[8];
  alignas(32) int32_t firstColumn[8];
  alignas(32) int32_t rowWeight[4][8];
  alignas(32) int32_t columnPairs[2][8];  // (w0 | w1 << 16), (w2 | w3 << 16)
  alignas(32) double reciprocal[8];
};

// The same, as PrepareCells leaves it in registers: the row weights, the
// column weight pairs and the reciprocals lane by lane, each cell's first
// pixel as a byte offset into the source, which cells are taken and which
// weigh their third and fourth rows.
struct CellVectors {
  __m256i rowWeight[4];
  __m256i columns01;
  __m256i columns23;
  __m256d reciprocal[2];  // cells 0..3, 4..7
  __m256i firstRow;
  __m256i firstColumn;
  alignas(32) int32_t offset[8];
  int32_t take;    // bit k: cell k is taken
  int32_t third;   // bit k: cell k weighs its third row
  int32_t fourth;  // bit k: cell k weighs its fourth row
};

// The 16.16 edge and extent of one axis of eight cells, from the corners'
// minima and maxima as the area sampler forms them (in double, truncated).
__attribute__((target("avx2"))) inline void FixedAxis(__m256 low, __m256 high, __m256i& edge,
                                                      __m256i& extent) noexcept {
  const __m256d scale = _mm256_set1_pd(65536.0);
  const __m256d low0 = _mm256_cvtps_pd(_mm256_castps256_ps128(low));
  const __m256d low1 = _mm256_cvtps_pd(_mm256_extractf128_ps(low, 1));
  const __m256d high0 = _mm256_cvtps_pd(_mm256_castps256_ps128(high));
  const __m256d high1 = _mm256_cvtps_pd(_mm256_extractf128_ps(high, 1));
  // A float times 2^16 is exact in float too (these are far from the float
  // range's ends): its truncation is the double product's.
  edge = _mm256_cvttps_epi32(_mm256_mul_ps(low, _mm256_set1_ps(65536.0f)));
  extent = _mm256_setr_m128i(_mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(high0, low0), scale)),
                             _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_sub_pd(high1, low1), scale)));
}

// One axis's first pixel, its four weights (overlap in 1/256 pixel of the
// box with pixels first..first+3, none below 0), its span in 1/256 pixel
// with the low bits cleared, and whether it touches at most four pixels.
__attribute__((target("avx2"))) inline void SmallAxes(__m256i edge, __m256i extent, __m256i& first,
                                                      __m256i weight[4], __m256i& span,
                                                      __m256i& fits) noexcept {
  const __m256i a = _mm256_srai_epi32(edge, 8);
  const __m256i e = _mm256_srai_epi32(_mm256_add_epi32(edge, extent), 8);
  first = _mm256_srai_epi32(a, 8);
  fits = _mm256_cmpgt_epi32(_mm256_set1_epi32(4), _mm256_sub_epi32(_mm256_srai_epi32(e, 8), first));
  span = _mm256_slli_epi32(_mm256_sub_epi32(e, a), 8);
  const __m256i zero = _mm256_setzero_si256();
  for (int32_t j = 0; j < 4; ++j) {
    const __m256i left = _mm256_slli_epi32(_mm256_add_epi32(first, _mm256_set1_epi32(j)), 8);
    const __m256i w =
        _mm256_sub_epi32(_mm256_min_epi32(e, _mm256_add_epi32(left, _mm256_set1_epi32(256))),
                         _mm256_max_epi32(a, left));
    weight[j] = _mm256_max_epi32(w, zero);
  }
}

__attribute__((target("avx2"))) inline void PrepareCells(const WaveCornerRow& up,
                                                         const WaveCornerRow& lo, int32_t x,
                                                         int32_t lastFirstRow,
                                                         int32_t lastFirstColumn, intptr_t rowBytes,
                                                         CellVectors& cells) noexcept {
  const __m256 tlv = _mm256_loadu_ps(up.v + x), trv = _mm256_loadu_ps(up.v + x + 1);
  const __m256 blv = _mm256_loadu_ps(lo.v + x), brv = _mm256_loadu_ps(lo.v + x + 1);
  const __m256 tlh = _mm256_loadu_ps(up.h + x), trh = _mm256_loadu_ps(up.h + x + 1);
  const __m256 blh = _mm256_loadu_ps(lo.h + x), brh = _mm256_loadu_ps(lo.h + x + 1);
  const __m256i inside = _mm256_and_si256(
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(up.inside + x)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(up.inside + x + 1))),
      _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo.inside + x)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo.inside + x + 1))));
  // The corners in the area sampler's order: (tl, br) then (tr, bl).
  const __m256 vMin = _mm256_min_ps(_mm256_min_ps(tlv, brv), _mm256_min_ps(trv, blv));
  const __m256 vMax = _mm256_max_ps(_mm256_max_ps(tlv, brv), _mm256_max_ps(trv, blv));
  const __m256 hMin = _mm256_min_ps(_mm256_min_ps(tlh, brh), _mm256_min_ps(trh, blh));
  const __m256 hMax = _mm256_max_ps(_mm256_max_ps(tlh, brh), _mm256_max_ps(trh, blh));
  __m256i y, hExtent, xEdge, wExtent;
  FixedAxis(vMin, vMax, y, hExtent);
  FixedAxis(hMin, hMax, xEdge, wExtent);
  const __m256i threshold = _mm256_set1_epi32(kFootprintThreshold);
  const __m256i small = _mm256_and_si256(_mm256_cmpgt_epi32(threshold, wExtent),
                                         _mm256_cmpgt_epi32(threshold, hExtent));
  // A cell that may be too thin for the box filter's weights goes to the
  // area sampler, which redraws it (thin_box.h).
  const __m256i least = _mm256_set1_epi32(kThinAxisSteps * 256);
  const __m256i thin =
      _mm256_or_si256(_mm256_cmpgt_epi32(least, wExtent), _mm256_cmpgt_epi32(least, hExtent));
  __m256i firstRow, firstColumn, rowWeight[4], columnWeight[4], dy, dx, rowsFit, columnsFit;
  SmallAxes(y, hExtent, firstRow, rowWeight, dy, rowsFit);
  SmallAxes(xEdge, wExtent, firstColumn, columnWeight, dx, columnsFit);
  const __m256i minusOne = _mm256_set1_epi32(-1);
  const __m256i placed = _mm256_and_si256(
      _mm256_and_si256(_mm256_cmpgt_epi32(firstRow, minusOne),
                       _mm256_cmpgt_epi32(_mm256_set1_epi32(lastFirstRow + 1), firstRow)),
      _mm256_and_si256(_mm256_cmpgt_epi32(firstColumn, minusOne),
                       _mm256_cmpgt_epi32(_mm256_set1_epi32(lastFirstColumn + 1), firstColumn)));
  const __m256i take = _mm256_andnot_si256(
      _mm256_or_si256(small, thin),
      _mm256_and_si256(_mm256_and_si256(inside, placed), _mm256_and_si256(rowsFit, columnsFit)));
  cells.take = _mm256_movemask_ps(_mm256_castsi256_ps(take));
  if (cells.take == 0) return;
  const __m256i zero = _mm256_setzero_si256();
  cells.third = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(rowWeight[2], zero)));
  cells.fourth = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(rowWeight[3], zero)));
  for (int32_t j = 0; j < 4; ++j) cells.rowWeight[j] = rowWeight[j];
  cells.columns01 = _mm256_or_si256(columnWeight[0], _mm256_slli_epi32(columnWeight[1], 16));
  cells.columns23 = _mm256_or_si256(columnWeight[2], _mm256_slli_epi32(columnWeight[3], 16));
  cells.firstRow = firstRow;
  cells.firstColumn = firstColumn;
  // Taken boxes start inside a source under 16384 rows of at most 16383
  // bytes: their offsets fit 32 bits.
  _mm256_store_si256(
      reinterpret_cast<__m256i*>(cells.offset),
      _mm256_add_epi32(
          _mm256_mullo_epi32(firstRow, _mm256_set1_epi32(static_cast<int32_t>(rowBytes))),
          _mm256_slli_epi32(firstColumn, 2)));
  // The box area in pixels, dx dy / 2^32 (exact in double for these small
  // spans) rounded to float, 0 counting as 1; then 1 / (255 area), enlarged.
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d margin = _mm256_set1_pd(kMargin);
  const __m256d scale = _mm256_set1_pd(0x1p-32);
  for (int32_t half = 0; half < 2; ++half) {
    const __m128i dxh = half ? _mm256_extracti128_si256(dx, 1) : _mm256_castsi256_si128(dx);
    const __m128i dyh = half ? _mm256_extracti128_si256(dy, 1) : _mm256_castsi256_si128(dy);
    __m128 area = _mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(dxh), _mm256_cvtepi32_pd(dyh)), scale));
    area = _mm_blendv_ps(area, _mm_set1_ps(1.0f), _mm_cmpeq_ps(area, _mm_setzero_ps()));
    const __m256d divisor = _mm256_mul_pd(_mm256_cvtps_pd(area), _mm256_set1_pd(255.0));
    cells.reciprocal[half] = _mm256_mul_pd(_mm256_div_pd(one, divisor), margin);
  }
}

// The registers of PrepareCells stored for BoxPixel.
__attribute__((target("avx2"))) inline void StoreCells(const CellVectors& cells,
                                                       CellBoxes& boxes) noexcept {
  _mm256_store_si256(reinterpret_cast<__m256i*>(boxes.firstRow), cells.firstRow);
  _mm256_store_si256(reinterpret_cast<__m256i*>(boxes.firstColumn), cells.firstColumn);
  for (int32_t j = 0; j < 4; ++j) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(boxes.rowWeight[j]), cells.rowWeight[j]);
  }
  _mm256_store_si256(reinterpret_cast<__m256i*>(boxes.columnPairs[0]), cells.columns01);
  _mm256_store_si256(reinterpret_cast<__m256i*>(boxes.columnPairs[1]), cells.columns23);
  _mm256_store_pd(boxes.reciprocal, cells.reciprocal[0]);
  _mm256_store_pd(boxes.reciprocal + 4, cells.reciprocal[1]);
}

// Two rows of a small box (row and row + rowBytes, four pixels each): each
// pixel's channels weighted by its column's weight (pairs w01, w23), the
// row's channel sums times the row's weight, shifted down by 8.
__attribute__((target("avx2"))) inline __m256i TwoRows(const uint8_t* row, intptr_t rowBytes,
                                                       __m256i w01, __m256i w23, int32_t upper,
                                                       int32_t lower) noexcept {
  // Bytes reordered so that each channel of pixels 0 and 1 (then 2 and 3)
  // sit side by side.
  const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4,
                                         1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i pixels = _mm256_shuffle_epi8(
      _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + rowBytes)), 1),
      order);
  const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), w01),
                                     _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), w23));
  // A row's sum is below 2^18: times 256 it stays inside 32 bits.
  const __m256i weights = _mm256_setr_m128i(_mm_set1_epi32(upper), _mm_set1_epi32(lower));
  return _mm256_srli_epi32(_mm256_mullo_epi32(s, weights), 8);
}

// The small box's sums and quotients for cell k of `boxes`: each row's
// four pixels weighted by the column weights, the row's sum times its
// weight shifted down by 8, two rows per register.
__attribute__((target("avx2"))) inline Pixel BoxPixel(const CellBoxes& boxes, int32_t k,
                                                      const uint8_t* base,
                                                      intptr_t rowBytes) noexcept {
  const uint8_t* p =
      base + boxes.firstRow[k] * rowBytes + static_cast<intptr_t>(boxes.firstColumn[k]) * 4;
  const __m256i w01 = _mm256_set1_epi32(boxes.columnPairs[0][k]);
  const __m256i w23 = _mm256_set1_epi32(boxes.columnPairs[1][k]);
  const __m256i sums = _mm256_add_epi32(
      TwoRows(p, rowBytes, w01, w23, boxes.rowWeight[0][k], boxes.rowWeight[1][k]),
      TwoRows(p + 2 * rowBytes, rowBytes, w01, w23, boxes.rowWeight[2][k], boxes.rowWeight[3][k]));
  const __m128i total =
      _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  const __m256d q =
      _mm256_min_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(total), _mm256_set1_pd(boxes.reciprocal[k])),
                    _mm256_set1_pd(255.0));
  const __m128i z = _mm_setzero_si128();
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(_mm256_cvttpd_epi32(q), z), z);
  return Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(packed)));
}

// One row of the boxes of two cells (four pixels from `a` for the even
// cell, from `b` for the odd one): TwoRows's arithmetic, one cell per half.
__attribute__((target("avx2"))) inline __m256i RowOfPair(const uint8_t* a, const uint8_t* b,
                                                         __m256i w01, __m256i w23,
                                                         __m256i rowWeights) noexcept {
  const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4,
                                         1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i pixels = _mm256_shuffle_epi8(
      _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1),
      order);
  const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi8(pixels, zero), w01),
                                     _mm256_madd_epi16(_mm256_unpackhi_epi8(pixels, zero), w23));
  return _mm256_srli_epi32(_mm256_mullo_epi32(s, rowWeights), 8);
}

// BoxPixel for cells K and K + 1 (both taken) into out[K], out[K + 1], the
// weights spread from the registers: each cell's in four lanes, the even
// cell's low. Rows whose weight is 0 in both boxes add nothing and are not
// read.
template <int K>
__attribute__((target("avx2"))) inline void PairPixels(const CellVectors& cells,
                                                       const uint8_t* base, intptr_t rowBytes,
                                                       Pixel* out) noexcept {
  const __m256i spread = _mm256_setr_epi32(K, K, K, K, K + 1, K + 1, K + 1, K + 1);
  const __m256i w01 = _mm256_permutevar8x32_epi32(cells.columns01, spread);
  const __m256i w23 = _mm256_permutevar8x32_epi32(cells.columns23, spread);
  const uint8_t* a = base + cells.offset[K];
  const uint8_t* b = base + cells.offset[K + 1];
  __m256i sums = _mm256_add_epi32(
      RowOfPair(a, b, w01, w23, _mm256_permutevar8x32_epi32(cells.rowWeight[0], spread)),
      RowOfPair(a + rowBytes, b + rowBytes, w01, w23,
                _mm256_permutevar8x32_epi32(cells.rowWeight[1], spread)));
  if (((cells.third >> K) & 3) != 0) {
    sums =
        _mm256_add_epi32(sums, RowOfPair(a + 2 * rowBytes, b + 2 * rowBytes, w01, w23,
                                         _mm256_permutevar8x32_epi32(cells.rowWeight[2], spread)));
    if (((cells.fourth >> K) & 3) != 0) {
      sums = _mm256_add_epi32(sums,
                              RowOfPair(a + 3 * rowBytes, b + 3 * rowBytes, w01, w23,
                                        _mm256_permutevar8x32_epi32(cells.rowWeight[3], spread)));
    }
  }
  constexpr int kLane = K & 3;
  const __m256d reciprocals = cells.reciprocal[K >> 2];
  const __m256d limit = _mm256_set1_pd(255.0);
  const __m256d qa = _mm256_min_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)),
                                                 _mm256_permute4x64_pd(reciprocals, kLane * 0x55)),
                                   limit);
  const __m256d qb =
      _mm256_min_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1)),
                                  _mm256_permute4x64_pd(reciprocals, (kLane + 1) * 0x55)),
                    limit);
  const __m128i words = _mm_packs_epi32(_mm256_cvttpd_epi32(qa), _mm256_cvttpd_epi32(qb));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + K), _mm_packus_epi16(words, words));
}

}  // namespace

__attribute__((target("avx2"))) void SampleCellsAvx2(Pixel* out, const ImageBuffer& source,
                                                     const WaveCornerRow& up,
                                                     const WaveCornerRow& lo,
                                                     int32_t width) noexcept {
  // Boxes are read four rows and four columns at a time from their first
  // pixel, and their 16.16 sums stay inside 32 bits.
  const int32_t lastFirstRow = source.Height() - 4;
  const int32_t lastFirstColumn = source.Width() - 4;
  const bool boxesFit = source.HasPixels() && source.Height() < 16384 && source.Width() < 16384;
  const uint8_t* base = source.Base();
  const intptr_t rowBytes = source.RowBytes();
  int32_t x = 0;
  if (boxesFit) {
    CellVectors cells;
    CellBoxes boxes;
    for (; x + 8 <= width; x += 8) {
      PrepareCells(up, lo, x, lastFirstRow, lastFirstColumn, rowBytes, cells);
      if (cells.take == 0xFF) {
        PairPixels<0>(cells, base, rowBytes, out + x);
        PairPixels<2>(cells, base, rowBytes, out + x);
        PairPixels<4>(cells, base, rowBytes, out + x);
        PairPixels<6>(cells, base, rowBytes, out + x);
        continue;
      }
      if (cells.take != 0) StoreCells(cells, boxes);
      for (int32_t k = 0; k < 8; ++k) {
        if ((cells.take >> k) & 1) {
          out[x + k] = BoxPixel(boxes, k, base, rowBytes);
        } else {
          CellFromCorners(out[x + k], source, up, lo, x + k);
        }
      }
    }
  }
  for (; x < width; ++x) CellFromCorners(out[x], source, up, lo, x);
}

__attribute__((target("avx2"))) void NearestAvx2(Pixel* out, const PointSampler& sampler,
                                                 const WaveCornerRow& corners,
                                                 int32_t width) noexcept {
  const ImageBuffer& source = *sampler.source;
  // Nearest reads row trunc(v + 0.5) and column trunc(h + 0.5); for a point
  // in bounds (0 <= v <= height, likewise h) both are whole numbers from 0
  // to 32767, so only their upper limits can fail.
  const __m256i rowLimit = _mm256_set1_epi32(std::min<int32_t>(sampler.height, source.Height()));
  const __m256i columnLimit = _mm256_set1_epi32(std::min<int32_t>(sampler.width, source.Width()));
  const __m256i rowBytes = _mm256_set1_epi32(source.RowBytes());
  const __m256d half = _mm256_set1_pd(0.5);
  const int* base = reinterpret_cast<const int*>(source.Base());
  auto rounded = [&](const float* at) __attribute__((target("avx2"))) {
    return _mm256_setr_m128i(
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(at)), half)),
        _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(at + 4)), half)));
  };
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i rows = rounded(corners.v + x);
    const __m256i columns = rounded(corners.h + x);
    const __m256i inside = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(corners.inside + x));
    const __m256i take =
        _mm256_and_si256(inside, _mm256_and_si256(_mm256_cmpgt_epi32(rowLimit, rows),
                                                  _mm256_cmpgt_epi32(columnLimit, columns)));
    const __m256i offsets =
        _mm256_add_epi32(_mm256_mullo_epi32(rows, rowBytes), _mm256_slli_epi32(columns, 2));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out + x),
        _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, offsets, take, 1));
  }
  for (; x < width; ++x) {
    if (corners.inside[x] == 0) {
      out[x] = kPixelTransparent;
    } else {
      sampler.Nearest(corners.v[x], corners.h[x], out[x]);
    }
  }
}
}  // namespace korvo::wave_rows_kernels
#endif
