// The box blur with AVX2: both passes at once through a ring of rows,
// each row's sums kept as prefix sums, the quotients by an exact
// reciprocal multiply. ImageBuffer::BoxBlur (image_buffer_draw.cpp) tries
// it first when simd::gAvx2 holds and falls back to its SSE2 blur when it
// declines.
#include "engine/image_buffer_draw_avx2.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include <algorithm>

#include "engine/exact_reciprocal.h"
#include "platform/memory.h"

namespace korvo::draw_kernels {
namespace {

// Two pixels' four channel sums (eight lanes) times their reciprocals,
// truncated.
__attribute__((target("avx2"))) inline __m256i QuotientsAvx2(__m256i sums,
                                                             __m256 reciprocals) noexcept {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(sums), reciprocals));
}

// Eight pixels' quotients (pixels 0-1, 2-3, 4-5, 6-7) packed into bytes in
// pixel order.
__attribute__((target("avx2"))) inline __m256i PackEightAvx2(__m256i q01, __m256i q23, __m256i q45,
                                                             __m256i q67) noexcept {
  // Lane-wise packs leave pixels 0 2 4 6 in the low half and 1 3 5 7 in the
  // high one.
  const __m256i bytes =
      _mm256_packus_epi16(_mm256_packs_epi32(q01, q23), _mm256_packs_epi32(q45, q67));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// One pixel's quotients, as QuotientsAvx2 does for two.
__attribute__((target("avx2"))) inline Pixel QuotientOneAvx2(__m128i sums,
                                                             __m128 reciprocal) noexcept {
  const __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(sums), reciprocal));
  const __m128i zero = _mm_setzero_si128();
  return Pixel::FromWord(
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, zero), zero))));
}

__attribute__((target("avx2"))) inline __m256i TwoPixelsAvx2(const Pixel* p) noexcept {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// What the AVX2 blur works in: a row's prefix sums with `reach` entries of
// padding on both sides (all zero before the row, the row's total after it,
// so every window reads two entries whatever its place), and per output
// column the reciprocal of its window's count, four times over.
struct RowBlurPlan {
  int32_t width = 0, outWidth = 0, reach = 0;
  __m128i* prefix = nullptr;  // entry j of the row at prefix[reach + j]
  float* reciprocals = nullptr;
};

// BlurLine along one row: out[0 .. outWidth) from in[0 .. width).
__attribute__((target("avx2"))) void BlurRowAvx2(const Pixel* in, Pixel* out,
                                                 const RowBlurPlan& plan) noexcept {
  const int32_t n = plan.width;
  const int32_t reach = plan.reach;
  __m128i* prefix = plan.prefix + reach;
  __m128i total = _mm_setzero_si128();
  prefix[0] = total;
  for (int32_t j = 0; j < n; ++j) {
    total =
        _mm_add_epi32(total, _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(in[j].Word()))));
    prefix[j + 1] = total;
  }
  for (int32_t j = n + 1; j <= n + reach; ++j) prefix[j] = total;
  // Output i sums entries i - reach .. i + reach, prefix[i + reach + 1] - prefix[i - reach].
  const __m128i* hi = prefix + reach + 1;
  const __m128i* lo = prefix - reach;
  const float* rec = plan.reciprocals;
  auto pair = [&](int32_t i) __attribute__((target("avx2"))) {
    const __m256i sums =
        _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi + i)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo + i)));
    return QuotientsAvx2(sums, _mm256_loadu_ps(rec + 4 * i));
  };
  int32_t i = 0;
  for (; i + 8 <= plan.outWidth; i += 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        PackEightAvx2(pair(i), pair(i + 2), pair(i + 4), pair(i + 6)));
  }
  for (; i < plan.outWidth; ++i) {
    out[i] = QuotientOneAvx2(_mm_sub_epi32(hi[i], lo[i]), _mm_loadu_ps(rec + 4 * i));
  }
}

}  // namespace

// The blur with AVX2, both passes at once: each row's horizontal blur is
// made just before the vertical window takes it in, into a ring of rows in
// `ring` (2 reach + 2 rows, or all of them), so a row is read back while it
// is still near in the caches, and the source row it came from has been read
// before the destination row of the same place is written (in place works).
// It multiplies by ReciprocalAtLeast where the SSE2 blur divides: the
// divisions were most of that one's time. False, having written nothing, when a window's count is too large for the
// exact reciprocal or memory is short.
__attribute__((target("avx2"))) bool BoxBlurAvx2(const ImageBuffer& source, ImageBuffer& ring,
                                                 ImageBuffer& destination, int32_t reachH,
                                                 int32_t reachV) noexcept {
  const int32_t width = source.Width();
  const int32_t height = source.Height();
  const int32_t outWidth = std::min<int32_t>(width, destination.Width());
  const int32_t outHeight = std::min<int32_t>(height, destination.Height());
  // A reach past the far side counts the same pixels as one to it.
  const int32_t reachX = std::min(reachH, width);
  const int32_t reachY = std::min(reachV, height);
  if (std::min(2 * reachX + 1, width) > kMaxExactReciprocalCount ||
      std::min(2 * reachY + 1, height) > kMaxExactReciprocalCount) {
    return false;
  }
  RowBlurPlan plan;
  plan.width = width;
  plan.outWidth = outWidth;
  plan.reach = reachX;
  const size_t prefixEntries = static_cast<size_t>(width) + 2 * static_cast<size_t>(reachX) + 2;
  plan.prefix = AllocArray<__m128i>(prefixEntries);
  plan.reciprocals = AllocArray<float>(4 * static_cast<size_t>(std::max(outWidth, 1)) + 4);
  int32_t* sums = AllocArray<int32_t>(8 * (static_cast<size_t>(outWidth) / 2 + 1));
  if (plan.prefix == nullptr || plan.reciprocals == nullptr || sums == nullptr) {
    FreeBytes(plan.prefix);
    FreeBytes(plan.reciprocals);
    FreeBytes(sums);
    return false;
  }
  for (int32_t j = 0; j < reachX; ++j) plan.prefix[j] = _mm_setzero_si128();
  for (int32_t i = 0; i < outWidth; ++i) {
    const int32_t count = std::min(i + reachX, width - 1) - std::max(i - reachX, 0) + 1;
    const float r = ReciprocalAtLeast(count);
    for (int k = 0; k < 4; ++k) plan.reciprocals[4 * i + k] = r;
  }

  const int32_t ringRows = std::min(height, 2 * reachY + 2);
  auto ringRow = [&](int32_t k) { return ring.RowPixels(k % ringRows); };
  auto take = [&](int32_t k) __attribute__((target("avx2"))) {
    Pixel* row = ringRow(k);
    BlurRowAvx2(source.RowPixels(k), row, plan);
    return row;
  };
  // The column sums, two columns to a 256-bit group (an odd last column
  // alone in the low half of its group).
  auto group = [&](int32_t c) { return reinterpret_cast<__m256i*>(sums) + c / 2; };
  const int32_t pairEnd = outWidth & ~1;
  auto lastColumn = [&](const Pixel* row) __attribute__((target("avx2"))) {
    return _mm256_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(row[outWidth - 1].Word())));
  };
  // The window moves: `enter` (or none) comes in, `leave` (or none) goes.
  auto slide = [&](const Pixel* enter, const Pixel* leave) __attribute__((target("avx2"))) {
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t c = 0; c < pairEnd; c += 2) {
      __m256i* g = group(c);
      const __m256i in = enter != nullptr ? TwoPixelsAvx2(enter + c) : zero;
      const __m256i out = leave != nullptr ? TwoPixelsAvx2(leave + c) : zero;
      _mm256_storeu_si256(g, _mm256_sub_epi32(_mm256_add_epi32(_mm256_loadu_si256(g), in), out));
    }
    if (pairEnd < outWidth) {
      __m256i* g = group(pairEnd);
      const __m256i in = enter != nullptr ? lastColumn(enter) : zero;
      const __m256i out = leave != nullptr ? lastColumn(leave) : zero;
      _mm256_storeu_si256(g, _mm256_sub_epi32(_mm256_add_epi32(_mm256_loadu_si256(g), in), out));
    }
  };
  for (int32_t c = 0; c < outWidth; c += 2) _mm256_storeu_si256(group(c), _mm256_setzero_si256());
  const int32_t firstBelow = std::min(reachY, height - 1);
  for (int32_t k = 0; k <= firstBelow; ++k) slide(take(k), nullptr);

  for (int32_t i = 0; i < outHeight; ++i) {
    const int32_t count = std::min(i + reachY, height - 1) - std::max(i - reachY, 0) + 1;
    const __m256 reciprocal = _mm256_set1_ps(ReciprocalAtLeast(count));
    auto quotients = [&](int32_t c) __attribute__((target("avx2"))) {
      return QuotientsAvx2(_mm256_loadu_si256(group(c)), reciprocal);
    };
    Pixel* target = destination.RowPixels(i);
    int32_t c = 0;
    for (; c + 8 <= outWidth; c += 8) {
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(target + c),
          PackEightAvx2(quotients(c), quotients(c + 2), quotients(c + 4), quotients(c + 6)));
    }
    for (; c < outWidth; ++c) {
      const __m256i pair = _mm256_loadu_si256(group(c));
      const __m128i one =
          c % 2 == 0 ? _mm256_castsi256_si128(pair) : _mm256_extracti128_si256(pair, 1);
      target[c] = QuotientOneAvx2(one, _mm256_castps256_ps128(reciprocal));
    }
    // The leaving row is never the ring slot the entering one takes: the
    // ring holds 2 reach + 2 rows, or every row.
    const Pixel* leave = i - reachY >= 0 ? ringRow(i - reachY) : nullptr;
    const Pixel* enter = i + 1 + reachY <= height - 1 ? take(i + 1 + reachY) : nullptr;
    if (enter != nullptr || leave != nullptr) slide(enter, leave);
  }
  FreeBytes(plan.prefix);
  FreeBytes(plan.reciprocals);
  FreeBytes(sums);
  return true;
}

}  // namespace korvo::draw_kernels
#endif
