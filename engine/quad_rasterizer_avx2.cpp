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

// The boxes of the batch's columns first..first + 3 (boxes[0..3]) whose
// width or height may be too small for the filter, finished as
// SpanJob::AreaBox finishes them (FinishAreaBox): rare, and kept out of
// line so that the common case stays one compare. A box without extent to
// give keeps its width or height of 0 (opaque black).
__attribute__((noinline, cold)) void FinishNarrowBoxes(FixedBox* boxes, int32_t narrow,
                                                       const ColumnBatch& b, int32_t first,
                                                       const QuadRasterizer& q) noexcept {
  for (int32_t k = 0; k < 4; ++k) {
    if (!((narrow >> k) & 1)) continue;
    const int32_t j = first + k;
    const float u[4] = {b.ltu[j], b.rtu[j], b.lbu[j], b.rbu[j]};
    const float v[4] = {b.ltv[j], b.rtv[j], b.lbv[j], b.rbv[j]};
    FinishAreaBox(boxes[k], u, v, q.sourceFlatU != 0, q.sourceFlatV != 0, q.sourceWidth,
                  q.sourceHeight);
  }
}

}  // namespace

static_assert(sizeof(FixedBox) == 16, "four int32 fields, stored four lanes at a time");

// SpanJob::AreaBox for the batch's columns eight at a time (rounded up:
// the capacity is a multiple of eight): each coordinate clamped as
// ClampCoordinate does (no NaN or -0 is left, so the minima and maxima are
// the scalar ones), the extents formed in double and truncated into 16.16.
// Clamped into [0, 32767] the products stay below 2^31: no saturation.
// A box without width or height to give has w or h 0; a box too thin to
// weigh is redrawn as the filter would redraw it. Footprints (the lighting's)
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
      // Four boxes (x, w, y, h) from the four lanes.
      const __m128i xw01 = _mm_unpacklo_epi32(x, w), yh01 = _mm_unpacklo_epi32(y, h);
      const __m128i xw23 = _mm_unpackhi_epi32(x, w), yh23 = _mm_unpackhi_epi32(y, h);
      FixedBox* const four = boxes + i + 4 * half;
      __m128i* const out = reinterpret_cast<__m128i*>(four);
      _mm_storeu_si128(out, _mm_unpacklo_epi64(xw01, yh01));
      _mm_storeu_si128(out + 1, _mm_unpackhi_epi64(xw01, yh01));
      _mm_storeu_si128(out + 2, _mm_unpacklo_epi64(xw23, yh23));
      _mm_storeu_si128(out + 3, _mm_unpackhi_epi64(xw23, yh23));
      // Only a box with an extent below kThinAxisSteps x 256 can need
      // finishing: most batches have none.
      const __m128i least = _mm_set1_epi32(kThinAxisSteps * 256);
      const int32_t narrow = _mm_movemask_ps(
          _mm_castsi128_ps(_mm_or_si128(_mm_cmplt_epi32(w, least), _mm_cmplt_epi32(h, least))));
      if (narrow) {
        FinishNarrowBoxes(four, narrow, b, i + 4 * half, q);
        // The finished boxes, lane by lane again.
        const __m128i b0 = _mm_loadu_si128(out), b1 = _mm_loadu_si128(out + 1);
        const __m128i b2 = _mm_loadu_si128(out + 2), b3 = _mm_loadu_si128(out + 3);
        const __m128i t0 = _mm_unpacklo_epi32(b0, b1), t1 = _mm_unpackhi_epi32(b0, b1);
        const __m128i t2 = _mm_unpacklo_epi32(b2, b3), t3 = _mm_unpackhi_epi32(b2, b3);
        x = _mm_unpacklo_epi64(t0, t2);
        w = _mm_unpackhi_epi64(t0, t2);
        y = _mm_unpacklo_epi64(t1, t3);
        h = _mm_unpackhi_epi64(t1, t3);
      }
      xs[half] = x;
      ws[half] = w;
      ys[half] = y;
      hs[half] = h;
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
