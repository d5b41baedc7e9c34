// The quad rasterizer's AVX2 kernels: the corners along a band's edges,
// the boxes of a batch of columns (with the opaque-run shape tests) and
// the write of a run, eight pixels at a time. quad_rasterizer.cpp calls
// them in place of its plain loops when simd::gAvx2 holds; each gives the
// plain loop's bytes, which the fast-against-plain tests hold it to.
#include "engine/quad_rasterizer_avx2.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>

#include "engine/area_sampler.h"
#include "engine/opaque_run_shortcut_avx2.h"

namespace korvo::quad_kernels {

// AlongEdgeRun four positions at a time: the same double operations in the
// same order, the three cases chosen per lane instead of by branches.
__attribute__((target("avx2"))) void AlongEdgeRunAvx2(const SidePoint& from, const SidePoint& to,
                                                      double width, double base, int32_t count,
                                                      float* u, float* v) noexcept {
  const __m256d fromX = _mm256_set1_pd(from.x);
  const __m256d w = _mm256_set1_pd(width);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d fromU = _mm256_set1_pd(from.u);
  const __m256d fromV = _mm256_set1_pd(from.v);
  const __m256d toU = _mm256_set1_pd(to.u);
  const __m256d toV = _mm256_set1_pd(to.v);
  const __m256d spanU = _mm256_set1_pd(static_cast<double>(to.u) - from.u);
  const __m256d spanV = _mm256_set1_pd(static_cast<double>(to.v) - from.v);
  const __m256d widthZero = _mm256_cmp_pd(w, zero, _CMP_EQ_OQ);
  const __m256d steps = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  for (int32_t j = 0; j < count; j += 4) {
    // base + j + k is a whole number far below 2^53, as the scalar sum is.
    const __m256d X = _mm256_add_pd(_mm256_set1_pd(base + static_cast<double>(j)), steps);
    // std::min(X - from.x, width): width only when it is the smaller.
    const __m256d d = _mm256_min_pd(w, _mm256_sub_pd(X, fromX));
    const __m256d f = _mm256_div_pd(d, w);
    const __m256d atFrom = _mm256_or_pd(widthZero, _mm256_cmp_pd(d, zero, _CMP_EQ_OQ));
    const __m256d atTo = _mm256_cmp_pd(d, w, _CMP_EQ_OQ);
    __m256d lu = _mm256_add_pd(fromU, _mm256_mul_pd(spanU, f));
    __m256d lv = _mm256_add_pd(fromV, _mm256_mul_pd(spanV, f));
    lu = _mm256_blendv_pd(_mm256_blendv_pd(lu, toU, atTo), fromU, atFrom);
    lv = _mm256_blendv_pd(_mm256_blendv_pd(lv, toV, atTo), fromV, atFrom);
    _mm_storeu_ps(u + j, _mm256_cvtpd_ps(lu));
    _mm_storeu_ps(v + j, _mm256_cvtpd_ps(lv));
  }
}

namespace {

// WriteOne<true> for eight neighbouring pixels of a row (k from
// coverage[0..7]): every case worked out per lane, then chosen as WriteOne
// chooses. The blend's quotients come from float division: numerators
// below 2^17 and divisors 1..254 are exact in float, the quotient is at
// most 255, and the rounded quotient lies within 2^-17 of the true one,
// closer than the 1/254 between a fraction n / a and the next integer, so
// truncation gives the integer quotient.
__attribute__((target("avx2"))) void WriteEightAvx2(const WriteSettings& w, Pixel* row,
                                                    const Pixel* matteRow, int32_t index,
                                                    const Pixel* samples,
                                                    const int32_t* coverage) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i byte = _mm256_set1_epi32(0xFF);
  __m256i* const at = reinterpret_cast<__m256i*>(row + index);
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples));
  __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coverage));
  const __m256i d = _mm256_loadu_si256(at);
  __m256i write = _mm256_cmpgt_epi32(k, zero);
  if (w.writeMode == kWriteCopy) {
    _mm256_storeu_si256(at, _mm256_blendv_epi8(d, s, write));
    return;
  }
  __m256i sa = _mm256_and_si256(s, byte);
  if (w.writeMode == kWriteInvertedAlpha) {
    sa = _mm256_sub_epi32(byte, sa);
  } else if (w.writeMode == kWriteOpaque) {
    sa = byte;
  }
  if (matteRow) {
    const __m256i m = _mm256_and_si256(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(matteRow + index)), byte);
    k = _mm256_srli_epi32(_mm256_mullo_epi32(k, m), 8);
    write = _mm256_and_si256(write, _mm256_cmpgt_epi32(k, zero));
  }
  const __m256i full = _mm256_cmpeq_epi32(k, byte);
  const __m256i scaled =
      _mm256_blendv_epi8(_mm256_srli_epi32(_mm256_mullo_epi32(k, sa), 8), sa, full);
  if (w.alphaOnly) {
    const __m256i alphaSet = _mm256_or_si256(_mm256_andnot_si256(byte, d), scaled);
    _mm256_storeu_si256(at, _mm256_blendv_epi8(d, alphaSet, write));
    return;
  }
  write = _mm256_andnot_si256(_mm256_cmpeq_epi32(sa, zero), write);
  // The sample's colour (or the fill's) with its alpha as laid over.
  const __m256i colour = w.colourFill
                             ? _mm256_set1_epi32(static_cast<int32_t>(w.fillColour.Word() & ~0xFFu))
                             : _mm256_andnot_si256(byte, s);
  const __m256i as = scaled;
  write = _mm256_andnot_si256(_mm256_cmpeq_epi32(as, zero), write);
  const __m256i da = _mm256_and_si256(d, byte);
  const __m256i copy = _mm256_or_si256(_mm256_cmpeq_epi32(as, byte), _mm256_cmpeq_epi32(da, zero));
  const __m256i overOpaque = _mm256_cmpeq_epi32(da, byte);
  const __m256i copied = _mm256_or_si256(colour, as);
  if (_mm256_testz_si256(_mm256_andnot_si256(copy, write), _mm256_andnot_si256(copy, write))) {
    // Every pixel written is a copy (over transparent, or opaque).
    _mm256_storeu_si256(at, _mm256_blendv_epi8(d, copied, write));
    return;
  }
  const __m256i e = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(byte, as), da), 8);
  const __m256i a = _mm256_add_epi32(as, e);
  // a is 0 only where nothing is written; 1 keeps those lanes finite.
  const __m256 divisor = _mm256_cvtepi32_ps(_mm256_max_epi32(a, _mm256_set1_epi32(1)));
  __m256i opaqueResult = da;
  __m256i blendResult = a;
  for (int32_t shift = 8; shift < 32; shift += 8) {
    const __m256i sc = _mm256_and_si256(_mm256_srli_epi32(colour, shift), byte);
    const __m256i dc = _mm256_and_si256(_mm256_srli_epi32(d, shift), byte);
    const __m256i toward = _mm256_add_epi32(
        dc, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(sc, dc), as), 8));
    opaqueResult =
        _mm256_or_si256(opaqueResult, _mm256_slli_epi32(_mm256_and_si256(toward, byte), shift));
    const __m256i n = _mm256_add_epi32(_mm256_mullo_epi32(sc, as), _mm256_mullo_epi32(e, dc));
    const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), divisor));
    blendResult = _mm256_or_si256(blendResult, _mm256_slli_epi32(_mm256_and_si256(q, byte), shift));
  }
  __m256i result = _mm256_blendv_epi8(blendResult, opaqueResult, overOpaque);
  result = _mm256_blendv_epi8(result, copied, copy);
  _mm256_storeu_si256(at, _mm256_blendv_epi8(d, result, write));
}

}  // namespace

// The writer's loop with its kernel in one unit, so that the loop keeps
// its values in registers across the calls.
__attribute__((target("avx2"))) int32_t WriteRunAvx2(const WriteSettings& w, Pixel* row,
                                                     const Pixel* matteRow, const int32_t* index,
                                                     const Pixel* samples, const int32_t* coverage,
                                                     int32_t count) noexcept {
  int32_t j = 0;
  // Eight at a time where the eight indices are neighbours (they rise).
  for (; j + 8 <= count; j += 8) {
    if (index[j + 7] - index[j] != 7) break;
    WriteEightAvx2(w, row, matteRow, index[j], samples + j, coverage + j);
  }
  return j;
}

namespace {

// ClampCoordinate on eight floats: NaN and anything not above 0 give +0,
// anything above the limit the limit (min keeps the limit on ties, as the
// scalar test does).
__attribute__((target("avx2"))) inline __m256 ClampLanes(const float* p, __m256 limit) noexcept {
  const __m256 x = _mm256_loadu_ps(p);
  return _mm256_min_ps(_mm256_and_ps(x, _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ)), limit);
}

// OffTheSource on four footprints, one per lane: all ones where the four
// corners (read unclamped) are all at or before 0, all at or past the
// limit, or one of them is not a number.
__attribute__((target("avx2"))) inline __m128i OffTheSourceLanes(const float* c0, const float* c1,
                                                                 const float* c2, const float* c3,
                                                                 int32_t limit) noexcept {
  const __m128 a = _mm_loadu_ps(c0), b = _mm_loadu_ps(c1);
  const __m128 c = _mm_loadu_ps(c2), d = _mm_loadu_ps(c3);
  const __m128 nan = _mm_or_ps(_mm_or_ps(_mm_cmpunord_ps(a, a), _mm_cmpunord_ps(b, b)),
                               _mm_or_ps(_mm_cmpunord_ps(c, c), _mm_cmpunord_ps(d, d)));
  const __m128 most = _mm_max_ps(_mm_max_ps(a, b), _mm_max_ps(c, d));
  const __m128 least = _mm_min_ps(_mm_min_ps(a, b), _mm_min_ps(c, d));
  const __m128 off =
      _mm_or_ps(nan, _mm_or_ps(_mm_cmple_ps(most, _mm_setzero_ps()),
                               _mm_cmpge_ps(least, _mm_set1_ps(static_cast<float>(limit)))));
  return _mm_castps_si128(off);
}

// AxisSteps on four lanes.
__attribute__((target("avx2"))) inline __m128i AxisStepsLanes(__m128i a, __m128i e) noexcept {
  return _mm_sub_epi32(_mm_srai_epi32(_mm_add_epi32(a, e), 8), _mm_srai_epi32(a, 8));
}

// 256 small / large + 0.5, truncated, on four lanes (large > 0 where it
// is used; elsewhere 1 stands in for it).
__attribute__((target("avx2"))) inline __m128i StepsInProportion(__m128i small,
                                                                 __m128i large) noexcept {
  const __m256d scaled = _mm256_mul_pd(_mm256_set1_pd(256.0), _mm256_cvtepi32_pd(small));
  const __m256d divisor = _mm256_cvtepi32_pd(_mm_max_epi32(large, _mm_set1_epi32(1)));
  return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_div_pd(scaled, divisor), _mm256_set1_pd(0.5)));
}

// RedrawThinAxis on the lanes of `thin` (the others are kept).
__attribute__((target("avx2"))) inline void RedrawThinAxisLanes(__m128i& a, __m128i& e,
                                                                __m128i thin) noexcept {
  const __m128i one = _mm_set1_epi32(1);
  const __m128i pixel = _mm_set1_epi32(65536);
  const __m128i first = _mm_srai_epi32(a, 16);
  const __m128i last =
      _mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(a, _mm_max_epi32(e, one)), one), 16);
  const __m128i edge = _mm_slli_epi32(last, 16);
  const __m128i before = _mm_sub_epi32(edge, a);
  const __m128i after = _mm_sub_epi32(_mm_add_epi32(a, e), edge);
  // before >= after: the pixel before the edge and part of the next.
  const __m128i beforeLarger = _mm_cmpgt_epi32(_mm_add_epi32(before, one), after);
  const __m128i stepsAfter = _mm_slli_epi32(StepsInProportion(after, before), 8);
  const __m128i stepsBefore = _mm_slli_epi32(StepsInProportion(before, after), 8);
  __m128i start =
      _mm_blendv_epi8(_mm_sub_epi32(edge, stepsBefore), _mm_sub_epi32(edge, pixel), beforeLarger);
  __m128i extent = _mm_add_epi32(pixel, _mm_blendv_epi8(stepsBefore, stepsAfter, beforeLarger));
  // Inside one pixel: that pixel.
  const __m128i inOne = _mm_cmpeq_epi32(first, last);
  start = _mm_blendv_epi8(start, _mm_slli_epi32(first, 16), inOne);
  extent = _mm_blendv_epi8(extent, pixel, inOne);
  a = _mm_blendv_epi8(a, start, thin);
  e = _mm_blendv_epi8(e, extent, thin);
}

// RedrawThinBoxLanes for boxes of which at least one has an extent below
// kThinAxisSteps x 256: rare, and kept out of line so that the common case
// stays a handful of instructions.
__attribute__((target("avx2"), noinline, cold)) void RedrawNarrowBoxLanes(
    __m128i& x, __m128i& w, __m128i& y, __m128i& h, const ColumnBatch& b, int32_t first,
    const QuadRasterizer& q) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i columns = AxisStepsLanes(x, w);
  const __m128i rows = AxisStepsLanes(y, h);
  const __m128i few = _mm_set1_epi32(kThinAxisSteps);
  const __m128i fewColumns = _mm_cmplt_epi32(columns, few);
  const __m128i fewRows = _mm_cmplt_epi32(rows, few);
  // Where a box without width (height) is opaque black.
  const __m128i all = _mm_set1_epi32(-1);
  const __m128i noWidth = q.sourceFlatU
                              ? all
                              : OffTheSourceLanes(b.ltu + first, b.rtu + first, b.lbu + first,
                                                  b.rbu + first, q.sourceWidth);
  const __m128i noHeight = q.sourceFlatV
                               ? all
                               : OffTheSourceLanes(b.ltv + first, b.rtv + first, b.lbv + first,
                                                   b.rbv + first, q.sourceHeight);
  const __m128i one = _mm_set1_epi32(1);
  const __m128i firstStep = _mm_srai_epi32(y, 8);
  const __m128i endStep = _mm_srai_epi32(_mm_add_epi32(y, h), 8);
  const __m128i weighed =
      _mm_max_epi32(one, _mm_add_epi32(_mm_sub_epi32(_mm_srai_epi32(_mm_sub_epi32(endStep, one), 8),
                                                     _mm_srai_epi32(firstStep, 8)),
                                       one));
  // 255 R C < 65536 n in 64 bits (255 R and C below 2^31).
  const __m256i product =
      _mm256_mul_epi32(_mm256_cvtepi32_epi64(_mm_mullo_epi32(rows, _mm_set1_epi32(255))),
                       _mm256_cvtepi32_epi64(columns));
  const __m256i wide =
      _mm256_cmpgt_epi64(_mm256_slli_epi64(_mm256_cvtepi32_epi64(weighed), 16), product);
  const __m128i loses = _mm256_castsi256_si128(
      _mm256_permutevar8x32_epi32(wide, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
  const __m128i empty = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi32(w, zero), noWidth),
                                     _mm_and_si128(_mm_cmpeq_epi32(h, zero), noHeight));
  const __m128i thin = _mm_andnot_si128(empty, loses);
  if (_mm_testz_si128(thin, thin)) return;
  RedrawThinAxisLanes(x, w, _mm_and_si128(thin, fewColumns));
  RedrawThinAxisLanes(y, h, _mm_and_si128(thin, fewRows));
}

// RedrawThinBox on four boxes, one per lane: the columns first..first + 3
// of the batch, which q draws. A box without width or height to give is
// left as it is (opaque black), as SpanJob::AreaBox leaves it.
__attribute__((target("avx2"))) inline void RedrawThinBoxLanes(__m128i& x, __m128i& w, __m128i& y,
                                                               __m128i& h, const ColumnBatch& b,
                                                               int32_t first,
                                                               const QuadRasterizer& q) noexcept {
  // Only a box with an axis of fewer than kThinAxisSteps can lose a level,
  // and an extent of kThinAxisSteps x 256 or more spans at least that many
  // steps: most batches have no box below it.
  const __m128i least = _mm_set1_epi32(kThinAxisSteps * 256);
  const __m128i narrow = _mm_or_si128(_mm_cmplt_epi32(w, least), _mm_cmplt_epi32(h, least));
  if (_mm_testz_si128(narrow, narrow)) return;
  RedrawNarrowBoxLanes(x, w, y, h, b, first, q);
}

}  // namespace

static_assert(sizeof(FixedBox) == 16, "four int32 fields, stored four lanes at a time");

// SpanJob::AreaBox for the batch's columns eight at a time (rounded up:
// the capacity is a multiple of eight): each coordinate clamped as
// ClampCoordinate does (no NaN or -0 is left, so the minima and maxima are
// the scalar ones), the extents formed in double and truncated into 16.16.
// Clamped into [0, 32767] the products stay below 2^31: no saturation.
// A box without width or height to give has w or h 0; a box too thin to
// weigh is redrawn as RedrawThinBox redraws it. Footprints (the lighting's)
// are set only when asked for, and so are the shape tests of each group of
// eight boxes for the opaque runs.
__attribute__((target("avx2"))) void AreaBoxesAvx2(const ColumnBatch& b, const QuadRasterizer& q,
                                                   FixedBox* boxes,
                                                   SpanJob::AreaFootprint* footprints,
                                                   OpaqueGroup* groups) noexcept {
  const int32_t width = q.sourceWidth;
  const int32_t height = q.sourceHeight;
  const __m256 uLimit = _mm256_set1_ps(static_cast<float>(width));
  const __m256 vLimit = _mm256_set1_ps(static_cast<float>(height));
  const __m256d scale = _mm256_set1_pd(65536.0);
  for (int32_t i = 0; i < b.count; i += 8) {
    const __m256 u0 = ClampLanes(b.ltu + i, uLimit);
    const __m256 u1 = ClampLanes(b.rtu + i, uLimit);
    const __m256 u2 = ClampLanes(b.lbu + i, uLimit);
    const __m256 u3 = ClampLanes(b.rbu + i, uLimit);
    const __m256 v0 = ClampLanes(b.ltv + i, vLimit);
    const __m256 v1 = ClampLanes(b.rtv + i, vLimit);
    const __m256 v2 = ClampLanes(b.lbv + i, vLimit);
    const __m256 v3 = ClampLanes(b.rbv + i, vLimit);
    const __m256 umin = _mm256_min_ps(_mm256_min_ps(u0, u1), _mm256_min_ps(u2, u3));
    const __m256 umax = _mm256_max_ps(_mm256_max_ps(u0, u1), _mm256_max_ps(u2, u3));
    const __m256 vmin = _mm256_min_ps(_mm256_min_ps(v0, v1), _mm256_min_ps(v2, v3));
    const __m256 vmax = _mm256_max_ps(_mm256_max_ps(v0, v1), _mm256_max_ps(v2, v3));
    alignas(32) float uminF[8], vminF[8], duF[8], dvF[8];
    __m128i xs[2], ws[2], ys[2], hs[2];
    for (int32_t half = 0; half < 2; ++half) {
      const __m256d uminD = _mm256_cvtps_pd(half == 0 ? _mm256_castps256_ps128(umin)
                                                      : _mm256_extractf128_ps(umin, 1));
      const __m256d vminD = _mm256_cvtps_pd(half == 0 ? _mm256_castps256_ps128(vmin)
                                                      : _mm256_extractf128_ps(vmin, 1));
      const __m256d umaxD = _mm256_cvtps_pd(half == 0 ? _mm256_castps256_ps128(umax)
                                                      : _mm256_extractf128_ps(umax, 1));
      const __m256d vmaxD = _mm256_cvtps_pd(half == 0 ? _mm256_castps256_ps128(vmax)
                                                      : _mm256_extractf128_ps(vmax, 1));
      const __m256d du = _mm256_sub_pd(umaxD, uminD);
      const __m256d dv = _mm256_sub_pd(vmaxD, vminD);
      __m128i w = _mm256_cvttpd_epi32(_mm256_mul_pd(du, scale));
      __m128i h = _mm256_cvttpd_epi32(_mm256_mul_pd(dv, scale));
      __m128i x = _mm256_cvttpd_epi32(_mm256_mul_pd(uminD, scale));
      __m128i y = _mm256_cvttpd_epi32(_mm256_mul_pd(vminD, scale));
      RedrawThinBoxLanes(x, w, y, h, b, i + 4 * half, q);
      xs[half] = x;
      ws[half] = w;
      ys[half] = y;
      hs[half] = h;
      // Four boxes (x, w, y, h) from the four lanes.
      const __m128i xw01 = _mm_unpacklo_epi32(x, w), yh01 = _mm_unpacklo_epi32(y, h);
      const __m128i xw23 = _mm_unpackhi_epi32(x, w), yh23 = _mm_unpackhi_epi32(y, h);
      __m128i* const out = reinterpret_cast<__m128i*>(boxes + i + 4 * half);
      _mm_storeu_si128(out, _mm_unpacklo_epi64(xw01, yh01));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi64(xw01, yh01));
      _mm_storeu_si128(out + 2, _mm_unpacklo_epi64(xw23, yh23));
      _mm_storeu_si128(out + 3, _mm_unpackhi_epi64(xw23, yh23));
      if (footprints) {
        _mm_storeu_ps(duF + 4 * half, _mm256_cvtpd_ps(du));
        _mm_storeu_ps(dvF + 4 * half, _mm256_cvtpd_ps(dv));
      }
    }
    if (groups) {
      groups[i / 8] =
          OpaqueShapeLanes(_mm256_set_m128i(xs[1], xs[0]), _mm256_set_m128i(ws[1], ws[0]),
                           _mm256_set_m128i(ys[1], ys[0]), _mm256_set_m128i(hs[1], hs[0]), width,
                           height, std::min(8, b.count - i));
    }
    if (footprints) {
      _mm256_store_ps(uminF, umin);
      _mm256_store_ps(vminF, vmin);
      for (int32_t k = 0; k < 8; ++k) {
        SpanJob::AreaFootprint& f = footprints[i + k];
        f.box = boxes[i + k];
        f.vmin = vminF[k];
        f.dv = dvF[k];
        f.umin = uminF[k];
        f.du = duF[k];
      }
    }
  }
}

}  // namespace korvo::quad_kernels
#endif
