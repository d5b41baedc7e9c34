// The bulge's AVX2 row map (BulgeLens::MapRowAvx2): the lens's map of a
// row eight points at a time in float where a float operation gives the
// scalar map's value, four at a time in double elsewhere. BulgeLens::MapRow
// (bulge.cpp) hands it its rows when simd::gAvx2 holds.
#include "filters/bulge_kernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/trig.h"
#include "engine/trig_avx2.h"
#include "filters/waveform.h"
#include "filters/waveform_avx2.h"

namespace korvo::bulge_kernels {
namespace {

// WaveTableLookupEightAvx2, or the eight one at a time when an angle lies
// beyond the lookup limit.
[[gnu::cold, gnu::noinline]] void LookupEachOfEight(const float* degrees, const WaveTable& table,
                                                    float* values) noexcept {
  for (int32_t k = 0; k < 8; ++k) values[k] = WaveTableLookup(degrees[k], table);
}

__attribute__((target("avx2"))) inline __m256 LookupEight(__m256 degrees,
                                                          const WaveTable& table) noexcept {
  __m256 v;
  if (WaveTableLookupEightAvx2(degrees, table, v)) return v;
  alignas(32) float in[8];
  alignas(32) float out[8];
  _mm256_store_ps(in, degrees);
  LookupEachOfEight(in, table, out);
  return _mm256_load_ps(out);
}

// Lanes whose point's elliptical distance is within the bound (see
// SetEllipseBound); the point's offsets are the map's own dx and dy.
__attribute__((target("avx2"))) inline __m256d WithinEllipse(__m256d dx, __m256d dy,
                                                             const BulgeLens& lens) noexcept {
  const __m256d c = _mm256_set1_pd(lens.axisCos);
  const __m256d sn = _mm256_set1_pd(lens.axisSin);
  const __m256d u = _mm256_add_pd(_mm256_mul_pd(dx, c), _mm256_mul_pd(dy, sn));
  const __m256d w = _mm256_sub_pd(_mm256_mul_pd(dy, c), _mm256_mul_pd(dx, sn));
  const __m256d e =
      _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(u, u), _mm256_set1_pd(lens.alongScale)),
                    _mm256_mul_pd(_mm256_mul_pd(w, w), _mm256_set1_pd(lens.acrossScale)));
  return _mm256_cmp_pd(e, _mm256_set1_pd(1.02 * 1.02), _CMP_LE_OQ);
}

// The magnification of four points (Map's arithmetic) from their distance,
// the lens's radius and its taper ring in their direction. Outside the lens
// (or with a radius of 0) it is not finite or not wanted, and not used.
__attribute__((target("avx2"))) inline __m256d MagnificationAvx2(__m256d rk, __m256d rad,
                                                                 __m256d tap, __m256d depth,
                                                                 __m256d h) noexcept {
  const __m256d inside = _mm256_and_pd(_mm256_cmp_pd(rk, rad, _CMP_LE_OQ),
                                       _mm256_cmp_pd(rad, _mm256_setzero_pd(), _CMP_GT_OQ));
  const __m256d rim = _mm256_sub_pd(rad, rk);
  const __m256d lensScale = _mm256_mul_pd(depth, rad);
  __m256d m =
      _mm256_div_pd(_mm256_mul_pd(_mm256_sub_pd(lensScale, _mm256_mul_pd(h, rim)), rk), lensScale);
  // The taper's quotient only where a point inside lies in the ring.
  const __m256d ring =
      _mm256_and_pd(inside, _mm256_cmp_pd(rk, _mm256_sub_pd(rad, tap), _CMP_GT_OQ));
  if (_mm256_movemask_pd(ring) != 0) {
    const __m256d f = _mm256_div_pd(rim, tap);
    const __m256d tapered = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), f), rk),
                                          _mm256_mul_pd(f, m));
    m = _mm256_blendv_pd(m, tapered, ring);
  }
  return m;
}

// MagnificationAvx2 of the four points from o on into m[o..o + 3]: their
// radii and tapers from the arrays, or the lens's own where radii is null.
__attribute__((target("avx2"))) inline void MagnifyFour(const float* r, const float* radii,
                                                        const float* tapers, int32_t o, __m256d R,
                                                        __m256d T, __m256d depth, __m256d h,
                                                        double* m) noexcept {
  const __m256d rad = radii ? _mm256_cvtps_pd(_mm_load_ps(radii + o)) : R;
  const __m256d tap = radii ? _mm256_cvtps_pd(_mm_load_ps(tapers + o)) : T;
  _mm256_store_pd(m + o,
                  MagnificationAvx2(_mm256_cvtps_pd(_mm_load_ps(r + o)), rad, tap, depth, h));
}

}  // namespace

constexpr PinWeightPair kUnpinnedPair{0.0f, 1.0f};

static_assert(sizeof(SamplePoint) == 12 && offsetof(SamplePoint, v) == 0 &&
                  offsetof(SamplePoint, h) == 4 && offsetof(SamplePoint, inBounds) == 8,
              "the AVX2 row map writes points as three 32-bit words");

__attribute__((target("avx2"))) void BulgeLens::MapRowAvx2(int32_t row, int32_t first, int32_t last,
                                                           SamplePoint* out) const noexcept {
  // A run of points a short stage at a time: within a stage the groups of
  // eight are independent, and a stage's chain of latencies is short enough
  // for the processor to overlap many groups. Where the point map rounds a
  // double sum, difference or quotient of two floats to float, the float
  // operation gives the same value (double's precision is more than twice
  // float's), so those stages work on eight floats at a time.
  constexpr int32_t kRun = 64;
  constexpr int32_t kGroups = kRun / 8;
  const double y = field ? static_cast<double>(row) * 2.0 : static_cast<double>(row);
  const float dyFloat = static_cast<float>(y - centreRow);
  const __m256 dy = _mm256_set1_ps(dyFloat);
  const __m256d dyWide = _mm256_set1_pd(dyFloat);
  const __m256d dy2 = _mm256_mul_pd(dyWide, dyWide);
  InverseTrigTable& atan = AtanTable();
  atan.BuildAtan();
  const WaveTable& sine = SineWaveTable();
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 cxFloat = _mm256_set1_ps(cx);
  const __m256d cxWide = _mm256_set1_pd(cx);
  const __m256d rowWide = _mm256_set1_pd(static_cast<double>(row));
  const bool stretched = s != 1.0f;
  const bool pinColumns = pin && columnPairs;
  const bool pinRow = pin && rowPairs && row >= 0 && row < rowCount;
  // The lens's fields as locals: the stores to `out` below may alias any
  // memory as far as the compiler knows, which would reload them per point.
  const __m256d lensR = _mm256_set1_pd(R);
  const __m256d lensT = _mm256_set1_pd(T);
  const __m256d lensDepth = _mm256_set1_pd(depth);
  const __m256d lensH = _mm256_set1_pd(h);
  const __m256d centreWide = _mm256_set1_pd(centreRow);
  const bool isField = field;
  const PinWeightPair* const pairsOfColumns = columnPairs;
  const int32_t columnsWithPairs = columnCount;
  const __m256d rowW0 = _mm256_set1_pd(pinRow ? rowPairs[row].w0 : 0.0f);
  const __m256d rowW1 = _mm256_set1_pd(pinRow ? rowPairs[row].w1 : 0.0f);
  const __m128 heightFloat = _mm_set1_ps(static_cast<float>(sampler->height));
  const __m128 widthFloat = _mm_set1_ps(static_cast<float>(sampler->width));
  const __m128 rowFloat = _mm_set1_ps(static_cast<float>(row));
  // The bits of an unpinned pair, w0 +0 and w1 1, four times.
  const __m256i unpinnedPairs =
      _mm256_castps_si256(_mm256_setr_ps(0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f));
  const bool rowUnpinned =
      pinRow && std::memcmp(&rowPairs[row], &kUnpinnedPair, sizeof(PinWeightPair)) == 0;
  // A square of the distance above this puts the point beyond the reach
  // once its root is rounded to float (the margin covers both roundings).
  const double reachBound = reach < 0.0 ? -1.0 : (reach * 1.000001) * (reach * 1.000001);
  const __m256d reachSquared = _mm256_set1_pd(reachBound);
  alignas(32) float dxs[kRun];
  alignas(32) double r2[kRun];
  alignas(32) float r[kRun];
  alignas(32) float ratio[kRun];
  alignas(32) float a[kRun];
  alignas(32) float sinB[kRun];
  alignas(32) float cosB[kRun];
  alignas(32) float radius[kRun];
  alignas(32) float taper[kRun];
  alignas(32) float sinA[kRun];
  alignas(32) float cosA[kRun];
  alignas(32) double magnification[kRun];
  for (int32_t start = first; start <= last; start += kRun) {
    // Whole groups: the last may reach past `last`, its extra lanes computed
    // and not stored.
    const int32_t n = std::min<int32_t>(kRun, last - start + 1);
    const int32_t groups = (n + 7) / 8;

    // The offsets from the centre, and the groups with a point near enough
    // to lie inside the lens: only they go through the stages that follow.
    int32_t near[kGroups];
    int32_t nearCount = 0;
    bool isNear[kGroups];
    for (int32_t g = 0; g < groups; ++g) {
      const int32_t o = 8 * g;
      const __m256 column =
          _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(start + o), lanes));
      const __m256 dx = _mm256_sub_ps(column, cxFloat);
      _mm256_store_ps(dxs + o, dx);
      const __m256d dxLow = _mm256_cvtps_pd(_mm256_castps256_ps128(dx));
      const __m256d dxHigh = _mm256_cvtps_pd(_mm256_extractf128_ps(dx, 1));
      const __m256d low = _mm256_add_pd(_mm256_mul_pd(dxLow, dxLow), dy2);
      const __m256d high = _mm256_add_pd(_mm256_mul_pd(dxHigh, dxHigh), dy2);
      _mm256_store_pd(r2 + o, low);
      _mm256_store_pd(r2 + o + 4, high);
      __m256d nearLow = _mm256_cmp_pd(low, reachSquared, _CMP_LE_OQ);
      __m256d nearHigh = _mm256_cmp_pd(high, reachSquared, _CMP_LE_OQ);
      if (ellipseBound) {
        nearLow = _mm256_and_pd(nearLow, WithinEllipse(dxLow, dyWide, *this));
        nearHigh = _mm256_and_pd(nearHigh, WithinEllipse(dxHigh, dyWide, *this));
      }
      const bool any = _mm256_movemask_pd(_mm256_or_pd(nearLow, nearHigh)) != 0;
      isNear[g] = any;
      near[nearCount] = g;
      nearCount += any ? 1 : 0;
    }
    // The polar position (ToPolar's arithmetic). The stages below pair
    // work for the dividing unit (square roots, quotients) with table reads
    // of other groups' values, so that both run side by side.
    for (int32_t k = 0; k < nearCount; ++k) {
      const int32_t o = 8 * near[k];
      _mm256_store_ps(ratio + o, FastAtan2RatioAvx2(dy, _mm256_load_ps(dxs + o)));
    }
    for (int32_t k = 0; k < nearCount; ++k) {
      const int32_t o = 8 * near[k];
      const __m256 angle =
          FastAtan2FromRatioAvx2(atan, dy, _mm256_load_ps(dxs + o), _mm256_load_ps(ratio + o));
      // The degrees per radian are a float: the product rounds as a float one.
      _mm256_store_ps(a + o,
                      _mm256_mul_ps(angle, _mm256_set1_ps(static_cast<float>(kDegreesPerRadian))));
      _mm_store_ps(r + o, _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_load_pd(r2 + o))));
      _mm_store_ps(r + o + 4, _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_load_pd(r2 + o + 4))));
    }

    // The ellipse's radius in each direction: TableSin and TableCos of the
    // angle from the stretch axis (the cosine reads the sine 90 degrees on).
    // Beside it, TableSin and TableCos of a.
    if (stretched) {
      const __m256 axis = _mm256_set1_ps(stretchAngle);
      for (int32_t k = 0; k < nearCount; ++k) {
        const int32_t o = 8 * near[k];
        const __m256 b = _mm256_sub_ps(_mm256_load_ps(a + o), axis);
        _mm256_store_ps(sinB + o, LookupEight(b, sine));
        _mm256_store_ps(cosB + o, LookupEight(_mm256_add_ps(b, _mm256_set1_ps(90.0f)), sine));
      }
      const __m256d stretch2 = _mm256_set1_pd(s2);
      for (int32_t k = 0; k < nearCount; ++k) {
        const int32_t first8 = 8 * near[k];
        for (int32_t o = first8; o < first8 + 8; o += 4) {
          const __m256d sn = _mm256_cvtps_pd(_mm_load_ps(sinB + o));
          const __m256d cs = _mm256_cvtps_pd(_mm_load_ps(cosB + o));
          const __m256d scale = _mm256_sqrt_pd(_mm256_div_pd(
              stretch2, _mm256_add_pd(_mm256_mul_pd(cs, cs),
                                      _mm256_mul_pd(_mm256_mul_pd(stretch2, sn), sn))));
          _mm_store_ps(radius + o, _mm256_cvtpd_ps(_mm256_mul_pd(lensR, scale)));
          _mm_store_ps(taper + o, _mm256_cvtpd_ps(_mm256_mul_pd(lensT, scale)));
        }
        const __m256 angle = _mm256_load_ps(a + first8);
        _mm256_store_ps(sinA + first8, LookupEight(angle, sine));
        _mm256_store_ps(cosA + first8,
                        LookupEight(_mm256_add_ps(angle, _mm256_set1_ps(90.0f)), sine));
      }
    } else {
      for (int32_t k = 0; k < nearCount; ++k) {
        const int32_t o = 8 * near[k];
        const __m256 angle = _mm256_load_ps(a + o);
        _mm256_store_ps(sinA + o, LookupEight(angle, sine));
        _mm256_store_ps(cosA + o, LookupEight(_mm256_add_ps(angle, _mm256_set1_ps(90.0f)), sine));
      }
    }

    // The magnification, the place read and the pin blends, four points at
    // a time. The magnifications (quotients) run a group ahead of the rest,
    // so that the dividing unit works beside the blends.
    const float* const radii = stretched ? radius : nullptr;
    if (isNear[0]) {
      MagnifyFour(r, radii, taper, 0, lensR, lensT, lensDepth, lensH, magnification);
      MagnifyFour(r, radii, taper, 4, lensR, lensT, lensDepth, lensH, magnification);
    }
    for (int32_t o = 0; o < 8 * groups; o += 4) {
      if (o + 8 < 8 * groups && isNear[o / 8 + 1]) {
        MagnifyFour(r, radii, taper, o + 8, lensR, lensT, lensDepth, lensH, magnification);
      }
      const int32_t column0 = start + o;
      const __m256d column =
          _mm256_cvtepi32_pd(_mm_add_epi32(_mm_set1_epi32(column0), _mm_setr_epi32(0, 1, 2, 3)));
      __m128 pointV;
      __m128 pointH;
      // A group all beyond the reach has no radius computed: it lies
      // outside. (Floats compare as their doubles do.)
      __m128 insideMask = _mm_setzero_ps();
      if (isNear[o / 8]) {
        const __m128 rk = _mm_load_ps(r + o);
        const __m128 rad = stretched ? _mm_load_ps(radius + o) : _mm_set1_ps(R);
        insideMask = _mm_and_ps(_mm_cmple_ps(rk, rad), _mm_cmpgt_ps(rad, _mm_setzero_ps()));
      }
      if (_mm_movemask_ps(insideMask) == 0) {
        // Outside the lens the pixel reads itself.
        pointV = rowFloat;
        pointH = _mm256_cvtpd_ps(column);
      } else {
        const __m256d m = _mm256_load_pd(magnification + o);
        const __m256d sinWide = _mm256_cvtps_pd(_mm_load_ps(sinA + o));
        const __m256d cosWide = _mm256_cvtps_pd(_mm_load_ps(cosA + o));
        __m256d v = _mm256_add_pd(centreWide, _mm256_mul_pd(m, sinWide));
        if (isField) v = _mm256_mul_pd(v, _mm256_set1_pd(0.5));
        pointV = _mm256_cvtpd_ps(v);
        pointH = _mm256_cvtpd_ps(_mm256_add_pd(cxWide, _mm256_mul_pd(m, cosWide)));

        // The pin blends (BlendPointWith's arithmetic) of the points inside
        // the lens: the column's pair where the column has one, then the
        // row's.
        // An unpinned pair (w0 +0, w1 1) leaves w1 v + w0 row = v + 0 row:
        // the point plus a zero signed as the row (the column for h).
        const __m128 zeroRow = _mm_and_ps(rowFloat, _mm_set1_ps(-0.0f));
        const __m128 zeroColumn = _mm_and_ps(_mm256_cvtpd_ps(column), _mm_set1_ps(-0.0f));
        if (pinColumns) {
          __m256 pairs;
          __m128 has;
          bool unpinned = false;
          if (column0 >= 0 && column0 + 4 <= columnsWithPairs) {
            pairs = _mm256_loadu_ps(&pairsOfColumns[column0].w0);
            has = _mm_castsi128_ps(_mm_set1_epi32(-1));
            unpinned = _mm256_movemask_epi8(
                           _mm256_cmpeq_epi32(_mm256_castps_si256(pairs), unpinnedPairs)) == -1;
          } else {
            alignas(32) float w[8] = {};
            alignas(16) int32_t with[4] = {};
            for (int32_t k = 0; k < 4; ++k) {
              const int32_t c = column0 + k;
              if (c >= 0 && c < columnsWithPairs) {
                w[2 * k] = pairsOfColumns[c].w0;
                w[2 * k + 1] = pairsOfColumns[c].w1;
                with[k] = -1;
              }
            }
            pairs = _mm256_load_ps(w);
            has = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(with)));
          }
          if (unpinned) {
            pointV = _mm_add_ps(pointV, zeroRow);
            pointH = _mm_add_ps(pointH, zeroColumn);
          } else {
            // w0 of the four columns in the low half, w1 in the high half.
            const __m256 split =
                _mm256_permutevar8x32_ps(pairs, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
            const __m256d w0 = _mm256_cvtps_pd(_mm256_castps256_ps128(split));
            const __m256d w1 = _mm256_cvtps_pd(_mm256_extractf128_ps(split, 1));
            const __m128 pv = _mm256_cvtpd_ps(_mm256_add_pd(
                _mm256_mul_pd(w1, _mm256_cvtps_pd(pointV)), _mm256_mul_pd(w0, rowWide)));
            const __m128 ph = _mm256_cvtpd_ps(_mm256_add_pd(
                _mm256_mul_pd(w1, _mm256_cvtps_pd(pointH)), _mm256_mul_pd(w0, column)));
            const __m128 use = _mm_and_ps(insideMask, has);
            pointV = _mm_blendv_ps(pointV, pv, use);
            pointH = _mm_blendv_ps(pointH, ph, use);
          }
        }
        if (rowUnpinned) {
          pointV = _mm_add_ps(pointV, zeroRow);
          pointH = _mm_add_ps(pointH, zeroColumn);
        } else if (pinRow) {
          const __m256d w0 = rowW0;
          const __m256d w1 = rowW1;
          const __m128 pv = _mm256_cvtpd_ps(_mm256_add_pd(
              _mm256_mul_pd(w1, _mm256_cvtps_pd(pointV)), _mm256_mul_pd(w0, rowWide)));
          const __m128 ph = _mm256_cvtpd_ps(
              _mm256_add_pd(_mm256_mul_pd(w1, _mm256_cvtps_pd(pointH)), _mm256_mul_pd(w0, column)));
          pointV = _mm_blendv_ps(pointV, pv, insideMask);
          pointH = _mm_blendv_ps(pointH, ph, insideMask);
        }
        // Outside the lens the pixel reads itself.
        pointV = _mm_blendv_ps(rowFloat, pointV, insideMask);
        pointH = _mm_blendv_ps(_mm256_cvtpd_ps(column), pointH, insideMask);
      }

      // MarkInBounds.
      const __m128 inBounds = _mm_and_ps(
          _mm_and_ps(_mm_cmpge_ps(pointV, _mm_setzero_ps()), _mm_cmple_ps(pointV, heightFloat)),
          _mm_and_ps(_mm_cmpge_ps(pointH, _mm_setzero_ps()), _mm_cmple_ps(pointH, widthFloat)));
      const int32_t count = std::min<int32_t>(4, last - column0 + 1);
      if (count == 4) {
        // Four points as three rows of four 32-bit words: v h b v | h b v h |
        // b v h b, where b is the flag as 0 or 1 in a word (the flag's byte
        // and the padding after it, written as zeros).
        const __m128 flags = _mm_and_ps(inBounds, _mm_castsi128_ps(_mm_set1_epi32(1)));
        const __m128 vhLow = _mm_unpacklo_ps(pointV, pointH);
        const __m128 vhHigh = _mm_unpackhi_ps(pointV, pointH);
        const __m128 bvLow = _mm_unpacklo_ps(flags, pointV);
        const __m128 bvHigh = _mm_unpackhi_ps(flags, pointV);
        const __m128 hbLow = _mm_unpacklo_ps(pointH, flags);
        const __m128 hbHigh = _mm_unpackhi_ps(pointH, flags);
        float* words = reinterpret_cast<float*>(out + column0);
        _mm_storeu_ps(words, _mm_shuffle_ps(vhLow, bvLow, _MM_SHUFFLE(3, 0, 1, 0)));
        _mm_storeu_ps(words + 4, _mm_shuffle_ps(hbLow, vhHigh, _MM_SHUFFLE(1, 0, 3, 2)));
        _mm_storeu_ps(words + 8, _mm_shuffle_ps(bvHigh, hbHigh, _MM_SHUFFLE(3, 2, 3, 0)));
        continue;
      }
      const int32_t bounds = _mm_movemask_ps(inBounds);
      alignas(16) float vs[4];
      alignas(16) float hs[4];
      _mm_store_ps(vs, pointV);
      _mm_store_ps(hs, pointH);
      for (int32_t k = 0; k < count; ++k) {
        SamplePoint& point = out[column0 + k];
        point.v = vs[k];
        point.h = hs[k];
        point.inBounds = static_cast<uint8_t>((bounds >> k) & 1);
      }
    }
  }
}

}  // namespace korvo::bulge_kernels
#endif
