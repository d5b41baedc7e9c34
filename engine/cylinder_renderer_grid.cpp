// The cylinder renderer's grid of ray hits: CylinderRenderer::SolveRow,
// which the row passes (RenderRolling, RenderBothRolling) and
// IntersectRows call a grid row at a time, meets each column pair's ray
// with the cylinder and turns the hit into a source position, a state and
// a lighting point, then finds the row's silhouette edge. The scalar
// solver, and the road through the AVX2 pair kernels of
// cylinder_renderer_avx2.cpp where simd::gAvx2 holds.
#include "engine/cylinder_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVO_CYLINDER_AVX2 1
#endif

#include "engine/cylinder_renderer_avx2.h"
#include "engine/cylinder_renderer_kernels.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/simd.h"
#include "engine/trig.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

using cylinder_kernels::kPi;

// x mod period in [0, period), for finite x and a positive period.
inline double FloorMod(double x, double period) noexcept {
  double m = std::fmod(x, period);
  if (m < 0.0) m += period;
  if (m >= period) m = 0.0;  // -tiny + period rounds up to period
  return m;
}

}  // namespace

float WrapCylinderU(float u, int32_t wrapping, float origin, float period) noexcept {
  if (wrapping != kCylinderOneWay && wrapping != kCylinderBackAndForth) return u;
  const double e = period;
  if (!(e > 0.0) || !std::isfinite(e) || !std::isfinite(static_cast<double>(u))) return u;
  const double d = static_cast<double>(u) - origin;
  double wrapped;
  if (wrapping == kCylinderOneWay) {
    // Negative positions count back from the period's end.
    wrapped = d >= 0.0 ? std::fmod(d, e) : e - std::fmod(-d, e);
  } else {
    const double m = FloorMod(d, 2.0 * e);
    wrapped = m < e ? m : 2.0 * e - m;
  }
  return static_cast<float>(wrapped + origin);
}

// ---------------------------------------------------------------------------
// The grid

const CylinderGridPoint* CylinderRenderer::GridPoint(int32_t row, int32_t column) const noexcept {
  if (!grid_ || row < 0 || row >= gridRows_ || column < 0 || column >= gridColumns_) return nullptr;
  return GridRow(row) + column;
}

CylinderRowEdge CylinderRenderer::RowEdge(int32_t row) const noexcept {
  if (!rows_ || row < 0 || row >= gridRows_) return CylinderRowEdge{};
  return rows_[row];
}

// Fills a hit: (x, y, z) the hit point, phi its angle round the axis before
// the spin.
void CylinderRenderer::FinishPoint(CylinderGridPoint& point, double x, double y, double z,
                                   double phi) const noexcept {
  const double cosT = cosTumble_;
  const double sinT = sinTumble_;
  const double a = y * cosT + z * sinT;
  point.x = static_cast<float>(x);
  point.y = static_cast<float>(y);
  point.z = static_cast<float>(z);
  point.a = static_cast<float>(a);

  phi += spin_;
  if (p_.wrapping != kCylinderOneWay && p_.wrapping != kCylinderBackAndForth &&
      std::isfinite(phi)) {
    // Into (-pi, pi] by whole turns.
    const double pi = kPi;
    if (phi > pi || phi <= -pi) {
      const double turn = 2.0 * pi;
      // Within a turn and a half of 0 the remainder is one turn off, and
      // phi -+ turn is exact there (the operands are within a factor of
      // two), so the library call is only needed further out.
      if (phi > pi && phi < 3.0 * pi) {
        phi -= turn;
      } else if (phi <= -pi && phi >= -3.0 * pi) {
        phi += turn;
      } else {
        phi = std::remainder(phi, turn);
      }
      if (phi <= -pi) phi += turn;
    }
  }
  double u = aroundScale_ * static_cast<double>(cropFraction_) * phi / wrapFactor_ + centreRound_;
  if (p_.wrapping == kCylinderOneWay || p_.wrapping == kCylinderBackAndForth) {
    u = cropped_ ? WrapCylinderU(static_cast<float>(u), p_.wrapping, cropLeft_, cropWidth_)
                 : WrapCylinderU(static_cast<float>(u), p_.wrapping, 0.0f,
                                 static_cast<float>(sourceWidth_));
  }
  point.u = static_cast<float>(u);

  if (axialScale_ == 0.0f) {
    // No extent along the axis: nothing of the source lies on the cylinder.
    point.v = 0.0f;
    point.state = std::isfinite(point.u) ? kCylinderOutsideCrop : kCylinderNoHit;
    return;
  }
  point.v = static_cast<float>((a - axialDisplacement_) / axialScale_ + centreAlong_);
  point.state = HitState(point);
}

int32_t CylinderRenderer::HitState(const CylinderGridPoint& point) const noexcept {
  if (!std::isfinite(point.v) || !std::isfinite(point.u) || !std::isfinite(point.x) ||
      !std::isfinite(point.y) || !std::isfinite(point.z)) {
    return kCylinderNoHit;
  }
  return (cropTop_ <= point.v && point.v <= cropBottom_ && cropLeft_ <= point.u &&
          point.u <= cropRight_)
             ? kCylinderInsideCrop
             : kCylinderOutsideCrop;
}

namespace {

// Where the ray of a column pair's root t meets the cylinder: false when it
// misses (t past the eye, or the angle's sine more than 2 % past 1), else
// the point's y and depth and its angle round the axis (the far half's
// angle taken from the other side when the inside is drawn).
inline bool PairHitAngle(double t, double inverseR, double y, double invJ, double d, double cosT,
                         double sinT, bool inside, const InverseTrigTable& asinTable, double& yp,
                         double& z, double& phi) noexcept {
  const double ratioRaw = t * inverseR;
  if (!(t <= 0.0) || !(std::fabs(ratioRaw) <= 1.02)) return false;
  yp = -t * y * invJ;
  z = d * (1.0 + t * invJ);
  double ratio = ratioRaw;
  if (ratio < -1.0) ratio = -1.0;
  if (ratio > 1.0) ratio = 1.0;
  phi = asinTable.Lookup(static_cast<float>(ratio));
  if (inside && z * cosT - yp * sinT < 0.0) phi = static_cast<double>(kPi) - phi;
  return true;
}

}  // namespace

void CylinderRenderer::SolveRow(int32_t row) noexcept {
  CylinderGridPoint* points = GridRow(row);
  const double d = viewerDistance_;
  const double r = radius_;
  const double cosT = cosTumble_;
  const double sinT = sinTumble_;
  double y = static_cast<double>(row) - centreRow_;
  if (p_.fields) y *= 2.0;
  const double m = y * sinT + d * cosT;
  const double e = d * d * cosT * cosT - r * r;
  const bool inside = p_.face == kCylinderInside;
  const double inverseR = 1.0 / r;
  const InverseTrigTable& asinTable = AsinTable();

  if (FastPaths::enabled && simd::gAvx2 && axialScale_ != 0.0f) {
    SolvePairsFast(points, y, m, e);  // writes every point of the row
    FinishRow(row, points, m, e);
    return;
  }
  for (int32_t c = 0; c < gridColumns_; ++c) points[c] = CylinderGridPoint{};

  const int64_t cc = centreColumn_;
  const int64_t lastColumn = destWidth_;
  // The hits of a run of column pairs are solved first and finished after,
  // so that neighbouring pairs' square roots and quotients overlap.
  struct PairHit {
    int64_t j;
    double t, yp, z, phi;
  };
  constexpr int32_t kRun = 64;
  PairHit hits[kRun];
  int32_t pending = 0;
  auto finishPending = [&]() {
    for (int32_t k = 0; k < pending; ++k) {
      const PairHit& hit = hits[k];
      const int64_t leftColumn = cc - hit.j;
      const int64_t rightColumn = cc + hit.j;
      if (leftColumn >= 0 && leftColumn <= lastColumn) {
        FinishPoint(points[leftColumn], hit.t, hit.yp, hit.z, hit.phi);
      }
      if (rightColumn >= 0 && rightColumn <= lastColumn) {
        FinishPoint(points[rightColumn], -hit.t, hit.yp, hit.z, -hit.phi);
      }
    }
    pending = 0;
  };
  // The pairs' quadratics a run at a time: discriminants, square roots and
  // the roots' quotients side by side (read only where a pair has a hit).
  double discs[kRun];
  double roots[kRun];
  double ts[kRun];
  int64_t runBegin = 0;
  int64_t runEnd = 0;
  for (int64_t i = 0; i < jCount_; ++i) {
    if (i == runEnd) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(kRun, jCount_ - i));
      for (int32_t k = 0; k < n; ++k) {
        const double invJ = inverseOffset_[i + k];
        const double invJ2 = inverseOffsetSquared_[i + k];
        const double qa = 1.0 + m * m * invJ2;
        const double qb = 2.0 * d * cosT * m * invJ;
        discs[k] = qb * qb - 4.0 * qa * e;
        roots[k] = discs[k];
      }
      SqrtRun(roots, n);
      for (int32_t k = 0; k < n; ++k) {
        const double invJ = inverseOffset_[i + k];
        const double invJ2 = inverseOffsetSquared_[i + k];
        const double qa = 1.0 + m * m * invJ2;
        const double qb = 2.0 * d * cosT * m * invJ;
        const double root = roots[k];
        ts[k] = (inside ? -qb - root : root - qb) / (2.0 * qa);
      }
      runBegin = i;
      runEnd = i + n;
    }
    const int32_t slot = static_cast<int32_t>(i - runBegin);
    const int64_t j = jFirst_ + i;
    const int64_t leftColumn = cc - j;
    const int64_t rightColumn = cc + j;
    const bool leftIn = leftColumn >= 0 && leftColumn <= lastColumn;
    const bool rightIn = rightColumn >= 0 && rightColumn <= lastColumn;
    if (!leftIn && !rightIn) continue;

    if (j == 0) {
      SolveCentre(points, y, m);
      continue;
    }

    // The left column of the pair, k = -j: the ray (t, t y / k, D (1 - t / k)).
    const double invJ = inverseOffset_[i];
    if (!(discs[slot] >= 0.0)) continue;
    const double t = ts[slot];
    double yp, z, phi;
    if (!PairHitAngle(t, inverseR, y, invJ, d, cosT, sinT, inside, asinTable, yp, z, phi)) continue;
    hits[pending++] = PairHit{j, t, yp, z, phi};
    if (pending == kRun) finishPending();
  }
  finishPending();
  FinishRow(row, points, m, e);
}

void CylinderRenderer::FinishRow(int32_t row, const CylinderGridPoint* points, double m,
                                 double e) noexcept {
  CylinderRowEdge& edge = rows_[row];
  edge = CylinderRowEdge{};
  for (int32_t c = 0; c < gridColumns_; ++c) {
    if (points[c].state != kCylinderNoHit) {
      edge.hit = 1;
      break;
    }
  }
  FindRowEdge(row, m, e);
}

void CylinderRenderer::SolveCentre(CylinderGridPoint* points, double y, double m) const noexcept {
  // The centre column: the ray (0, y (1 - z / D), z), a quadratic in z.
  const double d = viewerDistance_;
  const double r = radius_;
  const double cosT = cosTumble_;
  const double sinT = sinTumble_;
  const bool inside = p_.face == kCylinderInside;
  const double b = m / d;
  const double qa = b * b;
  if (!(qa > 0.0)) return;
  const double qb = -2.0 * y * sinT * b;
  const double qc = y * y * sinT * sinT - r * r;
  const double disc = qb * qb - 4.0 * qa * qc;
  if (!(disc >= 0.0)) return;
  const double root = std::sqrt(disc);
  const double z = inside ? (-qb - root) / (2.0 * qa) : (root - qb) / (2.0 * qa);
  if (!(z <= d)) return;  // behind the eye
  const double yp = y * (1.0 - z / d);
  double phi = 0.0;
  if (inside && z * cosT - yp * sinT < 0.0) phi = static_cast<double>(kPi) - phi;
  FinishPoint(points[centreColumn_], 0.0, yp, z, phi);
}

void CylinderRenderer::SolvePair(CylinderGridPoint* points, int64_t i, double y, double m,
                                 double e) const noexcept {
  // SolveRow's pair, from its quadratic to both finished points (or both
  // missed: the row is not cleared first on this road).
  const double d = viewerDistance_;
  const double cosT = cosTumble_;
  const double sinT = sinTumble_;
  const bool inside = p_.face == kCylinderInside;
  const double inverseR = 1.0 / static_cast<double>(radius_);
  const int64_t j = jFirst_ + i;
  const int64_t cc = centreColumn_;
  const int64_t lastColumn = destWidth_;
  const int64_t leftColumn = cc - j;
  const int64_t rightColumn = cc + j;
  const bool leftIn = leftColumn >= 0 && leftColumn <= lastColumn;
  const bool rightIn = rightColumn >= 0 && rightColumn <= lastColumn;
  if (!leftIn && !rightIn) return;
  if (leftIn) points[leftColumn] = CylinderGridPoint{};
  if (rightIn) points[rightColumn] = CylinderGridPoint{};
  if (j == 0) {
    SolveCentre(points, y, m);
    return;
  }
  const double invJ = inverseOffset_[i];
  const double invJ2 = inverseOffsetSquared_[i];
  const double qa = 1.0 + m * m * invJ2;
  const double qb = 2.0 * d * cosT * m * invJ;
  const double disc = qb * qb - 4.0 * qa * e;
  if (!(disc >= 0.0)) return;
  const double root = std::sqrt(disc);
  const double t = (inside ? -qb - root : root - qb) / (2.0 * qa);
  double yp, z, phi;
  if (!PairHitAngle(t, inverseR, y, invJ, d, cosT, sinT, inside, AsinTable(), yp, z, phi)) return;
  if (leftIn) FinishPoint(points[leftColumn], t, yp, z, phi);
  if (rightIn) FinishPoint(points[rightColumn], -t, yp, z, -phi);
}

#if defined(KORVO_CYLINDER_AVX2)
namespace {

using cylinder_kernels::FinishCachedPairsAvx2;
using cylinder_kernels::kPairRun;
using cylinder_kernels::PairConstants;
using cylinder_kernels::PairRun;
using cylinder_kernels::SolvePairsAvx2;

// The transposed stores write v, u, x, y and then z, a as neighbours; the
// footprint quads read (v, u) as a FloatPoint's (v, h).
static_assert(sizeof(FloatPoint) == 8 && offsetof(FloatPoint, h) == 4);
static_assert(offsetof(CylinderGridPoint, u) == 4 && offsetof(CylinderGridPoint, x) == 8 &&
              offsetof(CylinderGridPoint, y) == 12 && offsetof(CylinderGridPoint, z) == 16 &&
              offsetof(CylinderGridPoint, a) == 20 && offsetof(CylinderGridPoint, state) == 24);

// 1 / s where that is exact and x / s = x (1 / s) for every x: s a power of
// two whose reciprocal is a normal double. 0 otherwise.
inline double ExactInverse(double s) noexcept {
  if (!std::isfinite(s) || s == 0.0) return 0.0;
  int exponent = 0;
  if (std::fabs(std::frexp(s, &exponent)) != 0.5) return 0.0;
  if (exponent < -1000 || exponent > 1000) return 0.0;
  return 1.0 / s;
}

// The pair bits of the groups flagged in `slow` (a bit per group of four).
inline uint64_t SlowLanes(uint32_t slow) noexcept {
  uint64_t lanes = 0;
  for (int32_t g = 0; g < kPairRun / 4; ++g) {
    if (slow >> g & 1) lanes |= uint64_t{15} << (4 * g);
  }
  return lanes;
}

}  // namespace
#endif

void CylinderRenderer::SolvePairsFast(CylinderGridPoint* points, double y, double m,
                                      double e) noexcept {
  int64_t i = 0;
#if defined(KORVO_CYLINDER_AVX2)
  const double d = viewerDistance_;
  const double cosT = cosTumble_;
  PairConstants k;
  k.d = d;
  k.e = e;
  k.y = y;
  k.cosT = cosT;
  k.sinT = sinTumble_;
  k.inverseR = 1.0 / static_cast<double>(radius_);
  k.mm = m * m;
  k.linear = 2.0 * d * cosT * m;
  k.inside = p_.face == kCylinderInside;
  const bool repeating = p_.wrapping == kCylinderOneWay || p_.wrapping == kCylinderBackAndForth;
  k.turn = !repeating;
  k.spin = spin_;
  k.uScale = aroundScale_ * static_cast<double>(cropFraction_);
  k.wrapFactor = wrapFactor_;
  k.centreRound = centreRound_;
  k.displacement = axialDisplacement_;
  k.axialScale = axialScale_;
  k.centreAlong = centreAlong_;
  k.inverseAxialScale = ExactInverse(axialScale_);
  k.inverseWrapFactor = ExactInverse(wrapFactor_);
  k.cropTop = cropTop_;
  k.cropBottom = cropBottom_;
  k.cropLeft = cropLeft_;
  k.cropRight = cropRight_;
  k.asin = &AsinTable();
  const int64_t cc = centreColumn_;
  const int64_t lastColumn = destWidth_;
  // A tumble whose sine is 0 gives every row the same quadratic: the
  // columns' part of the solution is kept from the first row.
  bool useColumns = false;
  bool keepColumns = false;
  if (sinTumble_ == 0.0f && !columnsFailed_) {
    if (columnsReady_ && std::memcmp(&columnM_, &m, sizeof m) == 0 &&
        std::memcmp(&columnE_, &e, sizeof e) == 0) {
      useColumns = true;
    } else {
      if (!columnDoubles_) {
        const size_t pairs = static_cast<size_t>(jCount_);
        columnDoubles_ = AllocArray<double>(2 * pairs);
        columnFloats_ = AllocArray<float>(4 * pairs);
        columnFlags_ = AllocArray<uint8_t>(pairs);
        if (!columnDoubles_ || !columnFloats_ || !columnFlags_) columnsFailed_ = true;
      }
      keepColumns = !columnsFailed_;
    }
  }
  PairRun run;
  while (i < jCount_) {
    // Offset 0 (the centre column) has its own quadratic.
    if (jFirst_ + i == 0) {
      SolvePair(points, i, y, m, e);
      ++i;
      continue;
    }
    const int32_t n =
        static_cast<int32_t>(std::min<int64_t>(kPairRun, (jCount_ - i) & ~int64_t{3}));
    if (n == 0) break;
    if (useColumns) {
      uint64_t hits = 0;
      uint32_t slow = 0;
      for (int32_t q = 0; q < n; ++q) {
        const uint8_t flags = columnFlags_[i + q];
        hits |= static_cast<uint64_t>(flags & 1) << q;
        if (flags & 2) slow |= 1u << (q / 4);
      }
      run.hit = hits;
      run.slow = slow;
      FinishCachedPairsAvx2(k, inverseOffset_ + i, columnDoubles_ + 2 * i, columnFloats_ + 4 * i, n,
                            hits & ~SlowLanes(slow), run);
    } else {
      SolvePairsAvx2(k, inverseOffset_ + i, inverseOffsetSquared_ + i, n, run);
      if (repeating) {
        // FinishPoint's wrap of u into the repeating period, then the
        // states again with the wrapped u.
        const float origin = cropped_ ? cropLeft_ : 0.0f;
        const float period = cropped_ ? cropWidth_ : static_cast<float>(sourceWidth_);
        for (int32_t q = 0; q < n; ++q) {
          if (!(run.hit >> q & 1)) continue;
          CylinderGridPoint point;
          point.v = run.v[q];
          point.x = run.x[q];
          point.y = run.y[q];
          point.z = run.zF[q];
          point.u = WrapCylinderU(run.uLeft[q], p_.wrapping, origin, period);
          run.uLeft[q] = point.u;
          run.stateLeft[q] = HitState(point);
          point.x = -run.x[q];
          point.u = WrapCylinderU(run.uRight[q], p_.wrapping, origin, period);
          run.uRight[q] = point.u;
          run.stateRight[q] = HitState(point);
        }
      }
      if (keepColumns) {
        for (int32_t q = 0; q < n; ++q) {
          const int64_t at = i + q;
          if ((run.hit >> (q & ~3) & 15) == 0) {
            columnFlags_[at] = 0;  // a group without a hit: its entries were not formed
            continue;
          }
          columnDoubles_[2 * at] = run.t[q];
          columnDoubles_[2 * at + 1] = run.z[q];
          columnFloats_[4 * at] = run.x[q];
          columnFloats_[4 * at + 1] = run.zF[q];
          columnFloats_[4 * at + 2] = run.uLeft[q];
          columnFloats_[4 * at + 3] = run.uRight[q];
          columnFlags_[at] =
              static_cast<uint8_t>((run.hit >> q & 1) | (run.slow >> (q / 4) & 1) << 1);
        }
      }
    }
    for (int32_t g = 0; g < n; g += 4) {
      if (run.slow >> (g / 4) & 1) {
        for (int32_t lane = 0; lane < 4; ++lane) SolvePair(points, i + g + lane, y, m, e);
        continue;
      }
      const int64_t jGroup = jFirst_ + i + g;
      if ((run.hit >> g & 15) == 15 && cc - (jGroup + 3) >= 0 && cc + jGroup + 3 <= lastColumn) {
        // Four hits, all eight columns on the grid: the points are built
        // by transposing the lanes.
        const __m128 signF = _mm_set1_ps(-0.0f);
        const __m128 v = _mm_load_ps(run.v + g);
        const __m128 x = _mm_load_ps(run.x + g);
        const __m128 yv = _mm_load_ps(run.y + g);
        const __m128 z = _mm_load_ps(run.zF + g);
        const __m128 a = _mm_load_ps(run.a + g);
        for (int side = 0; side < 2; ++side) {
          __m128 r0 = v;
          __m128 r1 = _mm_load_ps(side == 0 ? run.uLeft + g : run.uRight + g);
          __m128 r2 = side == 0 ? x : _mm_xor_ps(x, signF);
          __m128 r3 = yv;
          _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
          __m128 s0 = z;
          __m128 s1 = a;
          __m128 s2 = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(
              side == 0 ? run.stateLeft + g : run.stateRight + g)));
          __m128 s3 = _mm_setzero_ps();
          _MM_TRANSPOSE4_PS(s0, s1, s2, s3);
          const __m128 heads[4] = {r0, r1, r2, r3};
          const __m128 tails[4] = {s0, s1, s2, s3};
          for (int32_t lane = 0; lane < 4; ++lane) {
            const int64_t column = side == 0 ? cc - (jGroup + lane) : cc + jGroup + lane;
            CylinderGridPoint& point = points[column];
            _mm_storeu_ps(&point.v, heads[lane]);                            // v, u, x, y
            _mm_storel_pi(reinterpret_cast<__m64*>(&point.z), tails[lane]);  // z, a
            point.state =
                _mm_cvtsi128_si32(_mm_castps_si128(_mm_shuffle_ps(tails[lane], tails[lane], 2)));
          }
        }
        continue;
      }
      for (int32_t q = g; q < g + 4; ++q) {
        const int64_t j = jFirst_ + i + q;
        const int64_t leftColumn = cc - j;
        const int64_t rightColumn = cc + j;
        if (!(run.hit >> q & 1)) {
          if (leftColumn >= 0 && leftColumn <= lastColumn) points[leftColumn] = CylinderGridPoint{};
          if (rightColumn >= 0 && rightColumn <= lastColumn) {
            points[rightColumn] = CylinderGridPoint{};
          }
          continue;
        }
        if (leftColumn >= 0 && leftColumn <= lastColumn) {
          CylinderGridPoint& point = points[leftColumn];
          point.v = run.v[q];
          point.u = run.uLeft[q];
          point.x = run.x[q];
          point.y = run.y[q];
          point.z = run.zF[q];
          point.a = run.a[q];
          point.state = run.stateLeft[q];
        }
        if (rightColumn >= 0 && rightColumn <= lastColumn) {
          CylinderGridPoint& point = points[rightColumn];
          point.v = run.v[q];
          point.u = run.uRight[q];
          point.x = -run.x[q];
          point.y = run.y[q];
          point.z = run.zF[q];
          point.a = run.a[q];
          point.state = run.stateRight[q];
        }
      }
    }
    i += n;
  }
  if (keepColumns) {
    columnM_ = m;
    columnE_ = e;
    columnsReady_ = true;
  }
#endif
  for (; i < jCount_; ++i) SolvePair(points, i, y, m, e);
}

void CylinderRenderer::FindRowEdge(int32_t row, double m, double e) noexcept {
  CylinderRowEdge& edge = rows_[row];
  // With the eye inside the cylinder (E <= 0) no ray grazes it: there is no
  // silhouette, and the grid states alone decide what is covered.
  if (edge.hit && e > 0.0) {
    const double r = radius_;
    const double xe = centreColumn_ - std::sqrt(m * m * r * r / e);
    if (std::isfinite(xe)) {
      double first = std::floor(xe);
      if (xe - first > 0.99) first += 1.0;
      edge.hasFirst = 1;
      edge.first = SaturatingTrunc<int32_t>(first);
      edge.edge = (first >= 0.0 && first <= destWidth_ - 1) ? 1 : 0;
      const double alpha = (first + 1.0 - xe) * 256.0;
      edge.alpha = static_cast<uint8_t>(std::min(255, std::max(0, TruncToInt32(alpha))));
    }
  }
  // The pixel row above spans this grid row too: it starts where the wider
  // of the two starts.
  if (row > 0 && edge.hasFirst) {
    CylinderRowEdge& above = rows_[row - 1];
    if (!above.hasFirst || above.first > edge.first) {
      above.hasFirst = 1;
      above.first = edge.first;
      above.edge = edge.edge;
      above.alpha = edge.alpha;
    }
  }
}

void CylinderRenderer::IntersectRows() noexcept {
  if (!valid_) return;
  for (int32_t row = 0; row < gridRows_; ++row) {
    if (Host().CheckAbortWithImage(destination_)) {
      aborted_ = true;
      return;
    }
    SolveRow(row);
  }
}

}  // namespace korvo
