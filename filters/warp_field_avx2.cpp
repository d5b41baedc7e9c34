// The warp field's pin blend with AVX2, four cells at a time:
// WarpField::PinCells (warp_field.cpp) takes it when simd::gAvx2 holds.
#include "filters/warp_field_avx2.h"

#include <immintrin.h>

#include <cmath>

namespace korvo::warp_field_kernels {
namespace {

__attribute__((target("avx2"))) inline __m256d RoundToFloat(__m256d x) noexcept {
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(x));
}

}  // namespace

// PinCell for the cells first..last of row i, which all have column pairs,
// four at a time; answers the first cell it left. A pass by the pair
// (+0, 1) leaves a float as it is but for -0, which becomes +0; and no pass
// by any pair gives -0. So where the column pairs are (+0, 1) the column
// pass is an addition of +0, and after a column pass a row pair (+0, 1)
// changes nothing: those passes are skipped or shortened.
__attribute__((target("avx2"))) int32_t PinCellsAvx2(WarpPosition* row, int32_t i, int32_t first,
                                                     int32_t last, bool halve,
                                                     const PinWeightPair* columns, double w0r,
                                                     double w1r) noexcept {
  // Pairs (v, h) and (w0, w1) apart: firsts in the low half, seconds in the high.
  const __m256i apart = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i together = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i unpinned =
      _mm256_setr_epi32(0, 0x3f800000, 0, 0x3f800000, 0, 0x3f800000, 0, 0x3f800000);
  const __m256d rowIndex = _mm256_set1_pd(static_cast<double>(i));
  const __m256d w0 = _mm256_set1_pd(w0r);
  const __m256d w1 = _mm256_set1_pd(w1r);
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d steps = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  const bool rowUnpinned = !halve && w0r == 0.0 && !std::signbit(w0r) && w1r == 1.0;
  int32_t j = first;
  for (; j + 3 <= last; j += 4) {
    const __m256 raw = _mm256_loadu_ps(&row[j].v);
    const __m256i rawPairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + j));
    const bool columnsUnpinned = _mm256_movemask_epi8(_mm256_cmpeq_epi32(rawPairs, unpinned)) == -1;
    if (rowUnpinned && columnsUnpinned) {
      _mm256_storeu_ps(&row[j].v, _mm256_add_ps(raw, _mm256_setzero_ps()));
      continue;
    }
    const __m256 cells = _mm256_permutevar8x32_ps(raw, apart);
    __m256d y = _mm256_cvtps_pd(_mm256_castps256_ps128(cells));
    __m256d x = _mm256_cvtps_pd(_mm256_extractf128_ps(cells, 1));
    const __m256d column = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(j)), steps);
    if (halve) y = RoundToFloat(_mm256_div_pd(y, two));
    if (!columnsUnpinned || halve) {
      const __m256 pairs = _mm256_permutevar8x32_ps(_mm256_castsi256_ps(rawPairs), apart);
      const __m256d w0c = _mm256_cvtps_pd(_mm256_castps256_ps128(pairs));
      const __m256d w1c = _mm256_cvtps_pd(_mm256_extractf128_ps(pairs, 1));
      x = RoundToFloat(_mm256_add_pd(_mm256_mul_pd(column, w0c), _mm256_mul_pd(x, w1c)));
      y = RoundToFloat(_mm256_add_pd(_mm256_mul_pd(rowIndex, w0c), _mm256_mul_pd(y, w1c)));
    }
    __m128 h;
    __m128 v;
    if (rowUnpinned) {
      h = _mm256_cvtpd_ps(x);
      v = _mm256_cvtpd_ps(y);
    } else {
      h = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(column, w0), _mm256_mul_pd(x, w1)));
      v = _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(rowIndex, w0), _mm256_mul_pd(y, w1)));
    }
    _mm256_storeu_ps(&row[j].v, _mm256_permutevar8x32_ps(_mm256_set_m128(h, v), together));
  }
  return j;
}

}  // namespace korvo::warp_field_kernels
