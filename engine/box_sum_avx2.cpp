// The box sum's AVX2 kernels: a large plain box's quotients read straight
// from the eight corners of its summed-area table, and the prefetch of
// those corners ahead of a run's boxes. The area samplers' AVX2 runs
// (area_sampler.cpp) call them when simd::gAvx2 holds.
#include "engine/box_sum_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "engine/box_sum_kernels.h"

namespace korvo::box_sum_kernels {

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
  return _mm256_sub_epi32(_mm256_permute2x128_si256(u, l, 0x31),
                          _mm256_permute2x128_si256(u, l, 0x20));
}

// Its whole rows top + 1 .. bottom - 1, in 64-bit lanes.
__attribute__((target("avx2"))) inline __m256i WholeRows(__m256i u, __m256i l) noexcept {
  return _mm256_cvtepu32_epi64(
      _mm_sub_epi32(_mm256_castsi256_si128(l), _mm256_extracti128_si256(u, 1)));
}

}  // namespace

__attribute__((target("avx2"))) bool TableBoxAverageAvx2(const SummedAreaTable& table,
                                                         const FixedBox& box, bool minusOneIsZero,
                                                         double alphaDivisor, double colourDivisor,
                                                         Pixel& out) noexcept {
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
  const int64_t height = table.Height(), width = table.Width();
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
  const __m256i* upper =
      reinterpret_cast<const __m256i*>(table.Pair(static_cast<size_t>(top))) + left;
  const __m256i* lower =
      reinterpret_cast<const __m256i*>(table.Pair(static_cast<size_t>(bottom))) + left;
  const int64_t span = right - left;
  // Column segments (left edge, whole columns, right edge) of T at rows
  // top, top + 1 (upper) and bottom, bottom + 1 (lower).
  const __m256i u0 = _mm256_load_si256(upper), u1 = _mm256_load_si256(upper + 1);
  const __m256i u2 = _mm256_load_si256(upper + span), u3 = _mm256_load_si256(upper + span + 1);
  const __m256i l0 = _mm256_load_si256(lower), l1 = _mm256_load_si256(lower + 1);
  const __m256i l2 = _mm256_load_si256(lower + span), l3 = _mm256_load_si256(lower + span + 1);
  const __m256i uL = _mm256_sub_epi32(u1, u0), uM = _mm256_sub_epi32(u2, u1),
                uR = _mm256_sub_epi32(u3, u2);
  const __m256i lL = _mm256_sub_epi32(l1, l0), lM = _mm256_sub_epi32(l2, l1),
                lR = _mm256_sub_epi32(l3, l2);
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
  const __m256i topRow =
      _mm256_srli_epi64(_mm256_mul_epu32(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(rowSums)),
                                         _mm256_set1_epi64x(topWeight)),
                        8);
  const __m256i bottomRow = _mm256_srli_epi64(
      _mm256_mul_epu32(_mm256_cvtepu32_epi64(_mm256_extracti128_si256(rowSums, 1)),
                       _mm256_set1_epi64x(bottomWeight)),
      8);
  const __m256i sums = _mm256_add_epi64(whole, _mm256_add_epi64(topRow, bottomRow));
  // Sums below 2^52 become doubles exactly through the exponent of 2^52.
  const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
  const __m256d values = _mm256_sub_pd(
      _mm256_castsi256_pd(_mm256_or_si256(sums, _mm256_castpd_si256(twoTo52))), twoTo52);
  const __m256d quotients = _mm256_div_pd(
      values, _mm256_setr_pd(alphaDivisor, colourDivisor, colourDivisor, colourDivisor));
  const __m128i q = _mm256_cvttpd_epi32(_mm256_min_pd(quotients, _mm256_set1_pd(255.0)));
  const __m128i zero = _mm_setzero_si128();
  out = Pixel::FromWord(
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, zero), zero))));
  return true;
}

__attribute__((target("avx2"))) void PrefetchTableCornersAvx2(const SummedAreaTable& table,
                                                              __m128i x, __m128i w, __m128i y,
                                                              __m128i h, int32_t which) noexcept {
  // floor((a + e) / 65536) without leaving 32 bits: the whole parts plus
  // the carry of the fractions.
  const __m128i fraction = _mm_set1_epi32(0xffff);
  auto end = [&](__m128i a, __m128i e) {
    return _mm_add_epi32(
        _mm_add_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(e, 16)),
        _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(a, fraction), _mm_and_si128(e, fraction)), 16));
  };
  const __m128i zero = _mm_setzero_si128();
  const __m128i lastRow = _mm_set1_epi32(table.Height() - 1),
                lastColumn = _mm_set1_epi32(table.Width() - 1);
  const __m128i top = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(y, 16), zero), lastRow);
  const __m128i bottom = _mm_min_epi32(_mm_max_epi32(end(y, h), zero), lastRow);
  const __m128i left = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(x, 16), zero), lastColumn);
  const __m128i right = _mm_min_epi32(_mm_max_epi32(end(x, w), zero), lastColumn);
  // Byte offsets below 2^29 (kMaxPairs pairs of 32 bytes).
  const __m128i rowBytes = _mm_set1_epi32(static_cast<int32_t>(table.Stride() * 32));
  alignas(16) int32_t offsets[4][4];
  const __m128i topRow = _mm_mullo_epi32(top, rowBytes),
                bottomRow = _mm_mullo_epi32(bottom, rowBytes);
  const __m128i leftBytes = _mm_slli_epi32(left, 5), rightBytes = _mm_slli_epi32(right, 5);
  _mm_store_si128(reinterpret_cast<__m128i*>(offsets[0]), _mm_add_epi32(topRow, leftBytes));
  _mm_store_si128(reinterpret_cast<__m128i*>(offsets[1]), _mm_add_epi32(topRow, rightBytes));
  _mm_store_si128(reinterpret_cast<__m128i*>(offsets[2]), _mm_add_epi32(bottomRow, leftBytes));
  _mm_store_si128(reinterpret_cast<__m128i*>(offsets[3]), _mm_add_epi32(bottomRow, rightBytes));
  const char* base = reinterpret_cast<const char*>(table.Entries());
  for (int32_t k = 0; k < 4; ++k) {
    if (!((which >> k) & 1)) continue;
    for (int32_t corner = 0; corner < 4; ++corner) {
      _mm_prefetch(base + offsets[corner][k], _MM_HINT_T0);
      _mm_prefetch(base + offsets[corner][k] + 32, _MM_HINT_T0);
    }
  }
}

}  // namespace korvo::box_sum_kernels
#endif
