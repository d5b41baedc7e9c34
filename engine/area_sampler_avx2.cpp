// The area samplers' AVX2 box kernels: the small box in registers, one at
// a time or four side by side from one plan; the low, wide box eight
// columns at a time; and the run samplers that prepare four boxes or
// footprints at once (large boxes from the summed-area table,
// box_sum_avx2.cpp). The baseline road in area_sampler.cpp calls them when
// simd::gAvx2 holds. The bilinear kernels are in bilinear_avx2.cpp. About a
// thousand lines: the run samplers build on the small box's plan, and the
// kernels share its helpers.
#include "engine/area_sampler_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "engine/area_sampler_kernels.h"
#include "engine/box_sum.h"
#include "engine/box_sum_avx2.h"
#include "platform/numeric.h"

namespace korvo {
namespace area_kernels {
namespace {

// The small box again, with what AVX2 machines add: the weights of both
// axes computed four at a time, two pixels' channels paired for one
// multiply-add, a row's weight applied by one 32-bit multiply, and the four
// quotients in one register. The same integers and the same quotients.

// MakeSmallAxis's weights in four 32-bit lanes.
__attribute__((target("avx2"))) inline bool SmallAxisAvx2(int32_t a, int32_t extent, int64_t lo,
                                                          int64_t hi, bool minusOneIsZero,
                                                          int64_t& first,
                                                          __m128i& weights) noexcept {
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
  const __m128i index =
      _mm_add_epi32(_mm_set1_epi32(static_cast<int32_t>(first)), _mm_setr_epi32(0, 1, 2, 3));
  const __m128i left = _mm_slli_epi32(index, 8);
  const __m128i w = _mm_sub_epi32(_mm_min_epi32(_mm_set1_epi32(static_cast<int32_t>(E)),
                                                _mm_add_epi32(left, _mm_set1_epi32(256))),
                                  _mm_max_epi32(_mm_set1_epi32(static_cast<int32_t>(start)), left));
  const __m128i outside =
      _mm_or_si128(_mm_cmplt_epi32(index, _mm_set1_epi32(static_cast<int32_t>(
                                              std::clamp<int64_t>(lo, INT32_MIN, INT32_MAX)))),
                   _mm_cmpgt_epi32(index, _mm_set1_epi32(static_cast<int32_t>(
                                              std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX)))));
  weights = _mm_andnot_si128(outside, _mm_and_si128(w, _mm_cmpgt_epi32(w, _mm_setzero_si128())));
  return true;
}

// The small box's channel sums (alpha, red, green, blue) from the two
// axes' first pixels and weights.
__attribute__((target("avx2"))) inline __m128i SmallBoxSumsAvx2(const ImageBuffer& source,
                                                                int64_t firstRow,
                                                                __m128i rowWeights, int64_t c0,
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
    const __m128i s =
        _mm_add_epi32(_mm_madd_epi16(_mm_cvtepu8_epi16(paired), w01),
                      _mm_madd_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(paired, 8)), w23));
    // A row's sum times its weight stays below 2^26.
    total = _mm_add_epi32(
        total, wr[j] == 256 ? s : _mm_srli_epi32(_mm_mullo_epi32(s, _mm_set1_epi32(wr[j])), 8));
  }
  return total;
}

// Quotients by reciprocal, as FinishLanes (exact there for these sums),
// limited to 255.
__attribute__((target("avx2"))) inline Pixel SmallBoxQuotientsAvx2(__m128i sums,
                                                                   __m256d reciprocal) noexcept {
  const __m256d q =
      _mm256_min_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(sums), reciprocal), _mm256_set1_pd(255.0));
  const __m128i zero = _mm_setzero_si128();
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(_mm256_cvttpd_epi32(q), zero), zero);
  return Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(packed)));
}

}  // namespace

__attribute__((target("avx2"))) bool SmallBoxAverageAvx2(Pixel& out, const ImageBuffer& source,
                                                         int32_t x, int32_t w, int32_t y, int32_t h,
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

namespace {

// MakeSmallAxis's weight of pixel `index` of an axis from its start and
// end in 1/256 pixel (the window lies inside the limits: nothing to cut).
__attribute__((target("avx2"))) inline __m256i SmallWeightAvx2(__m256i index, __m256i start,
                                                               __m256i end) noexcept {
  const __m256i left = _mm256_slli_epi32(index, 8);
  const __m256i w =
      _mm256_sub_epi32(_mm256_min_epi32(end, _mm256_add_epi32(left, _mm256_set1_epi32(256))),
                       _mm256_max_epi32(start, left));
  return _mm256_and_si256(w, _mm256_cmpgt_epi32(w, _mm256_setzero_si256()));
}

// The weighted sums of a pair of rows (p, p + rowBytes: four pixels each)
// over four columns, each row's sum times its weight shifted down by 8.
__attribute__((target("avx2"))) inline __m256i RowPairAvx2(const uint8_t* p, intptr_t rowBytes,
                                                           __m256i c01, __m256i c23,
                                                           __m256i rowWeights) noexcept {
  const __m256i order = _mm256_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15, 0, 8,
                                         4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15);
  const __m256i v = _mm256_shuffle_epi8(
      _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + rowBytes)), 1),
      order);
  const __m256i s =
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0xff)), c01),
                       _mm256_madd_epi16(_mm256_srli_epi16(v, 8), c23));
  // A row's sum times its weight stays below 2^26.
  return _mm256_srli_epi32(_mm256_mullo_epi32(s, rowWeights), 8);
}

// The plan of four boxes (x, w, y, h lane by lane) on a source of
// height x width pixels and rowBytes a row (their products stay below
// 2^29), limited to it; minusOneIsZero reads a first row of -1 as row 0
// (BoxAverage).
// Colour divides by the box area, or with `clipped` by the area it weighs
// on the source (InsideArea); alpha always by the box area.
__attribute__((target("avx2"))) inline void PlanSmallBoxesAvx2(__m128i x, __m128i w, __m128i y,
                                                               __m128i h, bool minusOneIsZero,
                                                               int32_t height, int32_t width,
                                                               int32_t rowBytes, bool clipped,
                                                               SmallBoxPlan& plan) noexcept {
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
      _mm256_srli_epi32(
          _mm256_add_epi32(_mm256_and_si256(a, fraction), _mm256_and_si256(extent, fraction)), 8));
  const __m256i first = _mm256_srai_epi32(A, 8);
  const __m256i small =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(4), _mm256_sub_epi32(_mm256_srai_epi32(E, 8), first));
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
  const __m256i p =
      _mm256_min_epi32(n, _mm256_setr_epi32(lastPair, lastPair, lastPair, lastPair, lastBlock,
                                            lastBlock, lastBlock, lastBlock));
  const __m256i two = _mm256_set1_epi32(2);
  const __m256i p2 = _mm256_add_epi32(p, two);
  const __m256i q =
      _mm256_min_epi32(p2, _mm256_setr_epi32(lastPair, lastPair, lastPair, lastPair, INT32_MAX,
                                             INT32_MAX, INT32_MAX, INT32_MAX));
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
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.columnPairs01),
                     _mm256_or_si256(w0, _mm256_slli_epi32(w1, 16)));
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.columnPairs23),
                     _mm256_or_si256(w2, _mm256_slli_epi32(w3, 16)));
  // Row r's bytes in lanes 0..3, column c's in lanes 4..7; each box's sum
  // of the two in lane k.
  const __m256i byteScale = _mm256_setr_epi32(rowBytes, rowBytes, rowBytes, rowBytes, 4, 4, 4, 4);
  const __m256i firstBytes = _mm256_mullo_epi32(p, byteScale);
  const __m256i columnBytes = _mm256_permute2x128_si256(firstBytes, firstBytes, 0x01);
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.firstPair),
                     _mm256_add_epi32(firstBytes, columnBytes));
  _mm256_store_si256(reinterpret_cast<__m256i*>(plan.secondPair),
                     _mm256_add_epi32(_mm256_mullo_epi32(q, byteScale), columnBytes));
  // A box that may be too thin for the weights (MayBeThin) is left to the
  // single samplers, which redraw it.
  const __m256i thin = _mm256_cmpgt_epi32(_mm256_set1_epi32(kThinAxisSteps * 256), extent);
  const int32_t smallLanes =
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(thin, small)));
  plan.small = smallLanes & (smallLanes >> 4) & 0xF;
  plan.twoPairs =
      ~_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_or_si256(w2, w3), zero))) &
      0xF;
  // Only small boxes are read through the plan: without one, its divisions
  // would be spent for nothing (where large footprints abound, on most
  // groups).
  if (plan.small == 0) return;
  // BoxArea: (E - A) whole 1/256 steps each way, the product exact in
  // double, rounded once to float; negated when negative, 1 when 0.
  const __m256i d = _mm256_sub_epi32(E, A);
  const __m256d product =
      _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(d)),
                                  _mm256_cvtepi32_pd(_mm256_extracti128_si256(d, 1))),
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
    // InsideArea: the steps of each axis between its edges clamped to the
    // source, their product exact in double, 1 where nothing is inside.
    const __m256i limit = _mm256_setr_epi32(height * 256, height * 256, height * 256, height * 256,
                                            width * 256, width * 256, width * 256, width * 256);
    const __m256i inside = _mm256_sub_epi32(_mm256_min_epi32(_mm256_max_epi32(E, zero), limit),
                                            _mm256_min_epi32(_mm256_max_epi32(A, zero), limit));
    const __m256d insideProduct =
        _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(inside)),
                                    _mm256_cvtepi32_pd(_mm256_extracti128_si256(inside, 1))),
                      _mm256_set1_pd(0x1p-16));
    const __m128 insideArea = _mm256_cvtpd_ps(insideProduct);
    const __m128 colour =
        _mm_blendv_ps(oneFloat, insideArea, _mm_cmpgt_ps(insideArea, _mm_setzero_ps()));
    _mm256_store_pd(
        plan.colourReciprocal,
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
  __m256i total =
      RowPairAvx2(base + plan.firstPair[k], rowBytes, c01, c23,
                  _mm256_permutevar8x32_epi32(slots, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)));
  if ((plan.twoPairs >> k) & 1) {
    total = _mm256_add_epi32(
        total,
        RowPairAvx2(base + plan.secondPair[k], rowBytes, c01, c23,
                    _mm256_permutevar8x32_epi32(slots, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3))));
  }
  const __m128i sums =
      _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  const __m256d reciprocal = kClipped
                                 ? _mm256_blend_pd(_mm256_broadcast_sd(&plan.colourReciprocal[k]),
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
__attribute__((target("avx2"))) inline bool WritePlannedGroupAvx2(Pixel* out,
                                                                  const SmallBoxPlan& plan,
                                                                  int32_t planned,
                                                                  const uint8_t* base,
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

// Finish's quotients of sums in 32-bit lanes (alpha, red, green, blue), four
// divisions at once: the same conversions and divisions, a quotient of 255
// or more (never NaN) kept at 255 before it is truncated.
__attribute__((target("avx2"))) inline Pixel DividedSumsAvx2(__m128i sums, double alphaDivisor,
                                                             double colourDivisor) noexcept {
  const __m256d quotients =
      _mm256_div_pd(_mm256_cvtepi32_pd(sums),
                    _mm256_setr_pd(alphaDivisor, colourDivisor, colourDivisor, colourDivisor));
  const __m128i q = _mm256_cvttpd_epi32(_mm256_min_pd(quotients, _mm256_set1_pd(255.0)));
  const __m128i zero = _mm_setzero_si128();
  return Pixel::FromWord(
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, zero), zero))));
}

}  // namespace

// A low, wide box (rows as few as the small box's, up to 256 columns), as
// the renderers' footprints are where a texture is squeezed one way: each
// row is weighted eight columns at a time (the columns' weights formed once
// for all rows, 256 inside, partial at the two ends, 0 past them), then
// scaled by its row's weight and shifted down by 8 as SumBox does, and
// divided as Finish divides. A row sums below 256 x 255 x 256 < 2^24, so
// the row times its weight fits 32 bits and the box's sums are exact in
// double. False (nothing written) for the boxes it does not take.
__attribute__((target("avx2"))) bool LowBoxAverageAvx2(Pixel& out, const ImageBuffer& source,
                                                       int32_t x, int32_t w, int32_t y, int32_t h,
                                                       bool minusOneIsZero, float colourArea,
                                                       float alphaArea) noexcept {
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
  const __m256i order = _mm256_setr_epi8(0, 8, 4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15, 0, 8,
                                         4, 12, 1, 9, 5, 13, 2, 10, 6, 14, 3, 11, 7, 15);
  const __m256i lowBytes = _mm256_set1_epi16(0xff);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Within 2^25 of 0 (A and E of a box up to 256 columns past column 0).
  const __m256i start = _mm256_set1_epi32(static_cast<int32_t>(std::max<int64_t>(A, -256)));
  const __m256i end =
      _mm256_set1_epi32(static_cast<int32_t>(std::min<int64_t>(E, 256 * int64_t{width})));
  __m256i rowSums[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                        _mm256_setzero_si256()};
  for (int64_t from = first; from <= last; from += 8) {
    // Eight columns from `at`, moved left to stay on the row; those before
    // `from` were summed by the step before and weigh 0 here.
    const int32_t at = static_cast<int32_t>(std::min<int64_t>(from, width - 8));
    const __m256i index = _mm256_add_epi32(_mm256_set1_epi32(at), lanes);
    const __m256i weights = _mm256_andnot_si256(
        _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(from)), index),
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
    const __m128i sum =
        _mm_add_epi32(_mm256_castsi256_si128(rowSums[r]), _mm256_extracti128_si256(rowSums[r], 1));
    total =
        _mm_add_epi32(total, _mm_srli_epi32(_mm_mullo_epi32(sum, _mm_set1_epi32(rowWeight[r])), 8));
  }
  out = DividedSumsAvx2(total, static_cast<double>(alphaArea) * 255.0,
                        static_cast<double>(colourArea) * 255.0);
  return true;
}

// One small box on its own, for the callers that average a box at a time:
// the axes in scalar registers, so that the rows' addresses are known at
// once, and both axes' weights in one 256-bit register (row slots p, p + 1,
// q, q + 1, then columns c .. c + 3, placed as PlanSmallBoxesAvx2 places
// them); the quotients by division, as Finish takes them. Only for a box
// limited to the whole source, which has room for the window (PlanFits);
// false when the box is not small.
__attribute__((target("avx2"))) bool OneSmallBoxAvx2(Pixel& out, const ImageBuffer& source,
                                                     int32_t x, int32_t w, int32_t y, int32_t h,
                                                     bool minusOneIsZero, bool clipped) noexcept {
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
  const int32_t p =
      static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(weighedFrom >> 8, 0), height - 2));
  const int32_t q = std::min(p + 2, height - 2);
  const int32_t c =
      static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(firstColumn, 0), width - 4));
  // A row past the first pair weighs anything.
  const bool twoPairs = std::min<int64_t>((rowEnd - 1) >> 8, height - 1) >= p + 2;
  const __m256i index =
      _mm256_add_epi32(_mm256_setr_m128i(_mm_unpacklo_epi64(_mm_set1_epi32(p), _mm_set1_epi32(q)),
                                         _mm_set1_epi32(c)),
                       _mm256_setr_epi32(0, 1, 0, 1, 0, 1, 2, 3));
  const __m256i start = _mm256_setr_m128i(_mm_set1_epi32(static_cast<int32_t>(weighedFrom)),
                                          _mm_set1_epi32(static_cast<int32_t>(columnStart)));
  const __m256i end = _mm256_setr_m128i(_mm_set1_epi32(static_cast<int32_t>(rowEnd)),
                                        _mm_set1_epi32(static_cast<int32_t>(columnEnd)));
  // Rows of the second pair that the first pair read weigh 0 there.
  const __m256i secondFrom = _mm256_setr_epi32(INT32_MIN, INT32_MIN, p + 2, p + 2, INT32_MIN,
                                               INT32_MIN, INT32_MIN, INT32_MIN);
  const __m256i weights = _mm256_andnot_si256(_mm256_cmpgt_epi32(secondFrom, index),
                                              SmallWeightAvx2(index, start, end));
  const __m256i pairs = _mm256_packus_epi32(weights, weights);  // columns' weights as 16-bit halves
  const __m256i c01 = _mm256_permutevar8x32_epi32(pairs, _mm256_set1_epi32(4));
  const __m256i c23 = _mm256_permutevar8x32_epi32(pairs, _mm256_set1_epi32(5));
  const uint8_t* column = source.Base() + intptr_t{4} * c;
  const intptr_t rowBytes = source.RowBytes();
  __m256i total =
      RowPairAvx2(column + p * rowBytes, rowBytes, c01, c23,
                  _mm256_permutevar8x32_epi32(weights, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)));
  if (twoPairs) {
    total = _mm256_add_epi32(
        total, RowPairAvx2(column + q * rowBytes, rowBytes, c01, c23,
                           _mm256_permutevar8x32_epi32(weights,
                                                       _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3))));
  }
  const __m128i sums =
      _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
  const float area = BoxArea(x, w, y, h);
  const float colourArea =
      clipped ? InsideArea(FixedBox{x, w, y, h}, SampledPixels::Whole(source)) : area;
  out = DividedSumsAvx2(sums, static_cast<double>(area) * 255.0,
                        static_cast<double>(colourArea) * 255.0);
  return true;
}

namespace {

// A box of a run on its own: BoxAverageClipped's with `clipped`, else
// BoxAverage's.
inline void OneBox(Pixel& out, const ImageBuffer& source, const FixedBox& box,
                   bool clipped) noexcept {
  if (clipped) {
    BoxAverageClipped(out, source, box.x, box.w, box.y, box.h);
  } else {
    BoxAverage(out, source, box.x, box.w, box.y, box.h);
  }
}

// Small boxes four at a time: each box's axes as SmallBoxAverageAvx2 forms
// them, the four boxes' divisions in one instruction (two for clipped
// boxes, whose colour and alpha divide differently), then each box's sums.
// Unclipped, a box is BoxAverage's: a first row of -1 reads row 0, colour
// and alpha divide by the box area, and a box that is not small, or that
// may be too thin to weigh, is averaged by BoxAverage itself. Clipped, it
// is BoxAverageClipped's, and so is a box that is not small or may be thin.
__attribute__((target("avx2"))) void SmallBoxRunNarrowAvx2(Pixel* out, const ImageBuffer& source,
                                                           const FixedBox* boxes, bool clipped,
                                                           int32_t count) noexcept {
  const int64_t lastRow = source.Height() - 1;
  const int64_t lastColumn = source.Width() - 1;
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d margin = _mm256_set1_pd(kReciprocalMargin);
  const bool plain = !clipped;
  auto general = [&](int32_t i) { OneBox(out[i], source, boxes[i], clipped); };
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    int64_t firstRow[4], firstColumn[4];
    __m128i rowWeights[4], columnWeights[4];
    alignas(32) double alphaDivisor[4];
    alignas(32) double colourDivisor[4];
    bool small[4];
    for (int32_t k = 0; k < 4; ++k) {
      const FixedBox& box = boxes[i + k];
      small[k] =
          !MayBeThin(box) &&
          SmallAxisAvx2(box.y, box.h, 0, lastRow, plain, firstRow[k], rowWeights[k]) &&
          SmallAxisAvx2(box.x, box.w, 0, lastColumn, false, firstColumn[k], columnWeights[k]);
      alphaDivisor[k] =
          small[k] ? static_cast<double>(BoxArea(box.x, box.w, box.y, box.h)) * 255.0 : 1.0;
      colourDivisor[k] =
          small[k] && !plain
              ? static_cast<double>(InsideArea(box, SampledPixels::Whole(source))) * 255.0
              : 1.0;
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
// small (or may be thin: the plan leaves those out) is then averaged over
// its own.
__attribute__((target("avx2"))) void SmallBoxRunAvx2(Pixel* out, const ImageBuffer& source,
                                                     const FixedBox* boxes, bool clipped,
                                                     int32_t count) noexcept {
  if (!PlanFits(source)) {
    SmallBoxRunNarrowAvx2(out, source, boxes, clipped, count);
    return;
  }
  const int32_t lastRow = source.Height() - 1;
  const int32_t lastColumn = source.Width() - 1;
  const uint8_t* base = source.Base();
  const intptr_t rowBytes = source.RowBytes();
  const bool plain = !clipped;
  auto general = [&](int32_t i) { OneBox(out[i], source, boxes[i], clipped); };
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
      PlanSmallBoxesAvx2(_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                         _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3), plain, lastRow + 1,
                         lastColumn + 1, rowBytes, clipped, plans[g]);
    }
    for (int32_t g = 0; g < groups; ++g, i += 4) {
      const SmallBoxPlan& plan = plans[g];
      if (plain ? WritePlannedGroupAvx2<false>(out + i, plan, plan.small, base, rowBytes)
                : WritePlannedGroupAvx2<true>(out + i, plan, plan.small, base, rowBytes)) {
        continue;
      }
      for (int32_t k = 0; k < 4; ++k) {
        if (!((plan.small >> k) & 1)) general(i + k);
      }
    }
  }
  for (; i < count; ++i) general(i);
}

}  // namespace

__attribute__((target("avx2"))) void BoxAveragesAvx2(Pixel* out, const ImageBuffer& source,
                                                     const FixedBox* boxes,
                                                     int32_t count) noexcept {
  SmallBoxRunAvx2(out, source, boxes, false, count);
}

namespace {

// BoxAverageFootprint over a run: the footprints within the fast bounds
// are averaged together (SmallBoxRunAvx2, clipped), the rest one by one.
__attribute__((target("avx2"))) void BoxAverageFootprintsChunkedAvx2(Pixel* out,
                                                                     const ImageBuffer& source,
                                                                     const FloatQuad* quads,
                                                                     int32_t count) noexcept {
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
      if (FastBounds(quads[i], fast, box)) {
        boxes[n] = box;
        index[n++] = i;
      } else {
        BoxAverageFootprint(out[i], source, quads[i]);
      }
    }
    SmallBoxRunAvx2(sampled, source, boxes, true, n);
    for (int32_t j = 0; j < n; ++j) out[index[j]] = sampled[j];
  }
}

// SampleFootprint (SampleFootprintWrapped when `wrapped`) over a run: the
// footprints that come to a plain box by the fast bounds are averaged
// together (BoxAveragesAvx2), the rest one by one.
__attribute__((target("avx2"))) void SampleFootprintsChunkedAvx2(Pixel* out,
                                                                 const ImageBuffer& source,
                                                                 const FloatQuad* quads,
                                                                 int32_t count,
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
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(&a[corner].v)),
                              _mm_loadu_ps(&c[corner].v), 1);
}

__attribute__((target("avx2"))) inline FourBounds FastBoundsFour(const FloatQuad* quads) noexcept {
  // Footprints 0 and 2 side by side, then 1 and 3: their first two corners
  // (v0 h0 v1 h1) in one register, their last two in another.
  const __m256 first02 = CornerPairs(quads[0], quads[2], 0),
               second02 = CornerPairs(quads[0], quads[2], 2);
  const __m256 first13 = CornerPairs(quads[1], quads[3], 0),
               second13 = CornerPairs(quads[1], quads[3], 2);
  const __m256 unordered = _mm256_or_ps(_mm256_cmp_ps(first02, second02, _CMP_UNORD_Q),
                                        _mm256_cmp_ps(first13, second13, _CMP_UNORD_Q));
  const __m256 low02 = _mm256_min_ps(first02, second02), high02 = _mm256_max_ps(first02, second02);
  const __m256 low13 = _mm256_min_ps(first13, second13), high13 = _mm256_max_ps(first13, second13);
  // vMin hMin of footprints 0 and 1, then of 2 and 3.
  const __m256 low =
      _mm256_min_ps(_mm256_shuffle_ps(low02, low13, 0x44), _mm256_shuffle_ps(low02, low13, 0xEE));
  const __m256 high = _mm256_max_ps(_mm256_shuffle_ps(high02, high13, 0x44),
                                    _mm256_shuffle_ps(high02, high13, 0xEE));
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
  const __m256d inside =
      _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(_mm256_andnot_pd(sign, y), limit, _CMP_LT_OQ),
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

// BoxArea(x, w, y, h) x 255 of four boxes, as Finish takes it: the same
// operations in double (the edges' low 8 bits cleared as floor(e / 256) x
// 256, exact for these integers), the area rounded to float.
__attribute__((target("avx2"))) inline __m256d AreaDivisorsAvx2(__m128i x, __m128i w, __m128i y,
                                                                __m128i h) noexcept {
  const __m256d toBlocks = _mm256_set1_pd(1.0 / 256.0), block = _mm256_set1_pd(256.0);
  const __m256d xd = _mm256_cvtepi32_pd(x), yd = _mm256_cvtepi32_pd(y);
  const __m256d xe = _mm256_add_pd(xd, _mm256_cvtepi32_pd(w)),
                ye = _mm256_add_pd(yd, _mm256_cvtepi32_pd(h));
  const __m256d dx =
      _mm256_sub_pd(_mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(xe, toBlocks)), block),
                    _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(xd, toBlocks)), block));
  const __m256d dy =
      _mm256_sub_pd(_mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(ye, toBlocks)), block),
                    _mm256_mul_pd(_mm256_floor_pd(_mm256_mul_pd(yd, toBlocks)), block));
  // Dividing by 65536 is multiplying by 2^-16, exactly.
  const __m256d scale = _mm256_set1_pd(0x1p-16);
  __m128 area = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(dx, scale), dy), scale));
  area = _mm_andnot_ps(_mm_set1_ps(-0.0f), area);
  area = _mm_blendv_ps(area, _mm_set1_ps(1.0f), _mm_cmpeq_ps(area, _mm_setzero_ps()));
  return _mm256_mul_pd(_mm256_cvtps_pd(area), _mm256_set1_pd(255.0));
}

// InsideArea(box, the whole source) x 255 of four boxes, as Finish takes
// it: the same clamped edges and steps in double (exact for these
// integers), the area rounded to float, 1 where nothing is inside.
__attribute__((target("avx2"))) inline __m256d InsideDivisorsAvx2(__m128i x, __m128i w, __m128i y,
                                                                  __m128i h, int32_t width,
                                                                  int32_t height) noexcept {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d toSteps = _mm256_set1_pd(1.0 / 256.0);
  auto steps = [&](__m128i a, __m128i e, int32_t size) __attribute__((target("avx2"))) {
    const __m256d limit = _mm256_set1_pd(65536.0 * size);
    const __m256d from = _mm256_cvtepi32_pd(a);
    const __m256d to = _mm256_add_pd(from, _mm256_cvtepi32_pd(e));
    const __m256d start = _mm256_min_pd(_mm256_max_pd(from, zero), limit);
    const __m256d end = _mm256_min_pd(_mm256_max_pd(to, zero), limit);
    return _mm256_sub_pd(_mm256_floor_pd(_mm256_mul_pd(end, toSteps)),
                         _mm256_floor_pd(_mm256_mul_pd(start, toSteps)));
  };
  const __m256d dx = steps(x, w, width);
  const __m256d dy = steps(y, h, height);
  const __m256d inside =
      _mm256_and_pd(_mm256_cmp_pd(dx, zero, _CMP_GT_OQ), _mm256_cmp_pd(dy, zero, _CMP_GT_OQ));
  const __m128 area =
      _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(dx, dy), _mm256_set1_pd(0x1p-16)));
  const __m128 insideLanes = _mm_castsi128_ps(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
      _mm256_castpd_si256(inside), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6))));
  const __m128 divisor = _mm_blendv_ps(_mm_set1_ps(1.0f), area, insideLanes);
  return _mm256_mul_pd(_mm256_cvtps_pd(divisor), _mm256_set1_pd(255.0));
}

// A run's box that is not small, where the source has a table (the run's
// SummedAreaScope::Built, looked up again while it is not built yet): wholly
// off the source, or neither small nor low, straight from the table when
// TableBoxAverageAvx2 takes it: what BoxAverageClipped gives with Finish's
// divisors alphaDivisor and colourDivisor, or BoxAverage (minusOneIsZero,
// the two divisors equal). False when the box goes the general way.
__attribute__((target("avx2"))) inline bool LargeBoxFromTable(
    Pixel& out, const ImageBuffer& source, const SummedAreaTable& table, const FixedBox& box,
    double alphaDivisor, double colourDivisor, bool minusOneIsZero) noexcept {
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
  return box_sum_kernels::TableBoxAverageAvx2(table, box, minusOneIsZero, alphaDivisor,
                                              colourDivisor, out);
}

}  // namespace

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
      const int32_t bilinear = _mm_movemask_ps(_mm_castsi128_ps(
          _mm_and_si128(_mm_cmpgt_epi32(threshold, b.w), _mm_cmpgt_epi32(threshold, b.h))));
      const int32_t straddles =
          wrapped
              ? _mm256_movemask_pd(_mm256_cmp_pd(_mm256_sub_pd(b.hMax, b.hMin), half, _CMP_GT_OQ))
              : 0;
      boxes[g] = b.fast & ~bilinear & ~straddles;
      PlanSmallBoxesAvx2(b.x, b.w, b.y, b.h, true, height, width, rowBytes, false, plans[g]);
      if (table && (boxes[g] & ~plans[g].small)) {
        box_sum_kernels::PrefetchTableCornersAvx2(*table, b.x, b.w, b.y, b.h,
                                                  boxes[g] & ~plans[g].small);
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
          // The plan left out the boxes that may be too thin to weigh as
          // they are; BoxAverage redraws them, where the table would not.
          if (table && !MayBeThin(fixed[k]) &&
              LargeBoxFromTable(out[i + k], source, *table, fixed[k], divisors[k], divisors[k],
                                true)) {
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
  const uint8_t* base = source.Base();
  const intptr_t rowBytes = source.RowBytes();
  const SummedAreaTable* table = SummedAreaScope::Built(source);
  int32_t i = 0;
  while (count - i >= 4) {
    const int32_t groups = std::min(kPlannedGroups, (count - i) / 4);
    SmallBoxPlan plans[kPlannedGroups];
    int32_t boxes[kPlannedGroups];
    FourBounds bounds[kPlannedGroups];
    for (int32_t g = 0; g < groups; ++g) {
      const FourBounds& b = bounds[g] = FastBoundsFour(quads + i + 4 * g);
      boxes[g] = b.fast;
      PlanSmallBoxesAvx2(b.x, b.w, b.y, b.h, false, height, width, rowBytes, true, plans[g]);
      // The large boxes' table reads start here, a block of groups ahead
      // of their use: the table is far larger than the caches, and each box
      // would otherwise wait for its own corners.
      if (table && (boxes[g] & ~plans[g].small)) {
        box_sum_kernels::PrefetchTableCornersAvx2(*table, b.x, b.w, b.y, b.h,
                                                  boxes[g] & ~plans[g].small);
      }
    }
    for (int32_t g = 0; g < groups; ++g, i += 4) {
      const int32_t planned = boxes[g] & plans[g].small;
      if (WritePlannedGroupAvx2<true>(out + i, plans[g], planned, base, rowBytes)) continue;
      alignas(16) FixedBox fixed[4];
      alignas(32) double alphaDivisors[4];
      alignas(32) double colourDivisors[4];
      if (boxes[g] & ~planned) {
        const FourBounds& b = bounds[g];
        if (!table) table = SummedAreaScope::Built(source);
        if (table) {
          _mm256_store_pd(alphaDivisors, AreaDivisorsAvx2(b.x, b.w, b.y, b.h));
          _mm256_store_pd(colourDivisors, InsideDivisorsAvx2(b.x, b.w, b.y, b.h, width, height));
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
          // The plan left out the boxes that may be too thin to weigh as
          // they are; BoxAverageClipped redraws them, where the table would
          // not.
          if (table && !MayBeThin(fixed[k]) &&
              LargeBoxFromTable(out[i + k], source, *table, fixed[k], alphaDivisors[k],
                                colourDivisors[k], false)) {
            continue;
          }
          BoxAverageClipped(out[i + k], source, fixed[k].x, fixed[k].w, fixed[k].y, fixed[k].h);
        } else {
          BoxAverageFootprint(out[i + k], source, quads[i + k]);
        }
      }
    }
  }
  for (; i < count; ++i) BoxAverageFootprint(out[i], source, quads[i]);
}

}  // namespace area_kernels
}  // namespace korvo
#endif
