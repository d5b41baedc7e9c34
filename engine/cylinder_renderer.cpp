// The cylinder renderer: the conditioning of its arguments, the set-up,
// the grid of ray hits (the scalar solver, and the road through the AVX2
// pair kernels of cylinder_renderer_avx2.cpp where simd::gAvx2 holds), and
// the drawing of rows from the grid's cells. Over a thousand lines: the
// set-up, the grid and the drawing are members of one renderer and share
// its state; its vector kernels are in a file of their own.
#include "engine/cylinder_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVO_CYLINDER_AVX2 1
#endif

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "engine/cylinder_renderer_avx2.h"
#include "engine/cylinder_renderer_kernels.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/point_sampler.h"
#include "engine/shift_job.h"
#include "engine/simd.h"
#include "engine/trig.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

constexpr float kDegreesToRadians = 0.017453292f;
using cylinder_kernels::kPi;
constexpr float kInversePi = 0.31830987f;
constexpr float kHalfPi = 1.5707964f;

// The centre is an integer pixel corner; offsets beyond this are far off the
// frame and need no sub-pixel placement.
constexpr double kCentreLimit = 1073741824.0;

// cos^2 of the tumble below this counts as 0: the axis points at the eye and
// the viewer-distance fix has nothing to divide by.
constexpr double kTinyCosSquared = 1e-12;

inline double Clamp01(double x) noexcept {
  if (!(x > 0.0)) return 0.0;  // NaN too
  return x > 1.0 ? 1.0 : x;
}

// x mod period in [0, period), for finite x and a positive period.
inline double FloorMod(double x, double period) noexcept {
  double m = std::fmod(x, period);
  if (m < 0.0) m += period;
  if (m >= period) m = 0.0;  // -tiny + period rounds up to period
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------
// Argument conditioning

CylinderSettings ConditionCylinderArgs(const CylinderParams& in, int32_t sourceWidth,
                                       int32_t sourceHeight, int32_t destWidth,
                                       int32_t destHeight) noexcept {
  CylinderSettings s;
  s.params = in;
  CylinderParams& p = s.params;

  s.opacityByte = TruncToByte(static_cast<double>(in.opacity) * 255.0 * 0.01);

  // Crop: the top-left corner rounded half away from zero, the bottom-right
  // corner limited to the source and rounded up.
  double left = in.cropLeft < 0.0f ? 0.0 : static_cast<double>(in.cropLeft);
  double top = in.cropTop < 0.0f ? 0.0 : static_cast<double>(in.cropTop);
  p.cropLeft = static_cast<float>(std::round(left));
  p.cropTop = static_cast<float>(std::round(top));
  double right = in.cropRight;
  double bottom = in.cropBottom;
  if (right > sourceWidth) right = sourceWidth;
  if (bottom > sourceHeight) bottom = sourceHeight;
  p.cropRight = static_cast<float>(std::ceil(right));
  p.cropBottom = static_cast<float>(std::ceil(bottom));

  // A tumble of exactly +-90 degrees would look along the axis's own plane.
  if (in.tumble == 90.0f) p.tumble = 89.9f;
  if (in.tumble == -90.0f) p.tumble = -89.9f;

  const double wrap = Clamp01(in.wrap);
  p.wrap = static_cast<float>(wrap);
  s.wrapPrime = static_cast<float>((wrap + 0.01) * 0.990099);
  const double w = s.wrapPrime;
  p.axialScale = static_cast<float>(static_cast<double>(in.axialScale) * ((1.0 - w) * 0.971 + w));
  double radial = in.radialScale;
  if (!(radial > 0.01)) radial = 0.01f;
  if (in.quarterTurn) radial *= static_cast<double>(kHalfPi);
  p.radialScale = static_cast<float>(radial);
  p.axialDisplacement =
      static_cast<float>(static_cast<double>(in.axialDisplacement) * destHeight);

  int32_t antialias = in.antialias;
  if (antialias < kCylinderAntialiasHigh || antialias > kCylinderAntialiasLow)
    antialias = kCylinderAntialiasLow;
  if (antialias == kCylinderAntialiasHigh) {
    if (in.quality == 2) {
      s.highPath = true;
    } else {
      antialias = kCylinderAntialiasMed;
    }
  } else if (antialias == kCylinderAntialiasLow && in.quality == 2) {
    antialias = kCylinderAntialiasMed;
  }
  p.antialias = antialias;

  s.destCentreRow = destHeight / 2;
  s.destCentreColumn = destWidth / 2;
  return s;
}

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
// Set-up

CylinderRenderer::CylinderRenderer(const ImageBuffer& source, ImageBuffer& destination,
                                   const CylinderSettings& settings, bool rolling) noexcept
    : source_(source), destination_(destination), settings_(settings), p_(settings_.params) {
  if (!source.HasPixels() || !destination.HasPixels()) return;
  sourceWidth_ = source.Width();
  sourceHeight_ = source.Height();
  destWidth_ = destination.Width();
  destHeight_ = destination.Height();
  if (sourceWidth_ <= 0 || sourceHeight_ <= 0 || destWidth_ <= 0 || destHeight_ <= 0) return;

  // Crop; an empty one (or a reversed one) shows nothing.
  cropLeft_ = p_.cropLeft;
  cropTop_ = p_.cropTop;
  cropRight_ = p_.cropRight;
  cropBottom_ = p_.cropBottom;
  const double cropWidth = static_cast<double>(cropRight_) - cropLeft_;
  const double cropHeight = static_cast<double>(cropBottom_) - cropTop_;
  if (!(cropWidth > 0.0) || !(cropHeight > 0.0)) return;
  cropWidth_ = static_cast<float>(cropWidth);
  cropped_ = std::fabs(sourceWidth_ - cropWidth) > 0.01 ||
             std::fabs(sourceHeight_ - cropHeight) > 0.01;

  // Centre.
  const double dx = std::isfinite(p_.centreDx) ? p_.centreDx : 0.0;
  const double dy = std::isfinite(p_.centreDy) ? p_.centreDy : 0.0;
  if (std::fabs(dx) <= 0.01 && std::fabs(dy) <= 0.01) {
    centreRow_ = settings_.destCentreRow;
    centreColumn_ = settings_.destCentreColumn;
  } else {
    const double rowF = static_cast<double>(destHeight_ / 2) + dy;
    const double columnF = static_cast<double>(destWidth_ / 2) + dx;
    centreRow_ = SaturatingRound<int32_t>(rowF);
    centreColumn_ = SaturatingRound<int32_t>(columnF);
    const double fv = std::fabs(rowF) < kCentreLimit ? rowF - centreRow_ : 0.0;
    const double fh = std::fabs(columnF) < kCentreLimit ? columnF - centreColumn_ : 0.0;
    if (settings_.highPath && (std::fabs(fv) > 0.01 || std::fabs(fh) > 0.01)) {
      needsShift_ = true;
      fracV_ = static_cast<float>(fv);
      fracH_ = static_cast<float>(fh);
    }
  }

  // The crop used for the mapping: as given for the repeating modes,
  // blended towards the whole source by wrap' otherwise.
  const double w = settings_.wrapPrime;
  if (p_.wrapping == kCylinderOneWay || p_.wrapping == kCylinderBackAndForth) {
    blendLeft_ = cropLeft_;
    blendTop_ = cropTop_;
    blendRight_ = cropRight_;
    blendBottom_ = cropBottom_;
  } else {
    blendLeft_ = static_cast<float>(cropLeft_ * w);
    blendRight_ = static_cast<float>(cropRight_ * w + (1.0 - w) * sourceWidth_);
    blendTop_ = static_cast<float>(cropTop_ * w);
    blendBottom_ = static_cast<float>(cropBottom_ * w + (1.0 - w) * sourceHeight_);
  }
  cropFraction_ =
      static_cast<float>((static_cast<double>(blendRight_) - blendLeft_) / sourceWidth_);
  if (cropped_) {
    centreRound_ = static_cast<float>((static_cast<double>(blendLeft_) + blendRight_) * 0.5);
    centreAlong_ = static_cast<float>((static_cast<double>(blendTop_) + blendBottom_) * 0.5);
  } else {
    centreRound_ = static_cast<float>(sourceWidth_ * 0.5);
    centreAlong_ = static_cast<float>(sourceHeight_ * 0.5);
  }
  axialScale_ = p_.axialScale;
  axialDisplacement_ = p_.axialDisplacement;
  if (p_.fields) {
    axialScale_ = static_cast<float>(axialScale_ * 2.0);
    axialDisplacement_ = static_cast<float>(axialDisplacement_ * 2.0);
  }

  // The distinct column offsets |k| the grid reaches: every grid column
  // C = centre +- j for j in [jFirst, jFirst + jCount).
  gridRows_ = destHeight_ + 1;
  gridColumns_ = destWidth_ + 1;
  const int64_t cc = centreColumn_;
  const int64_t lastColumn = destWidth_;
  if (cc < 0) {
    jFirst_ = -cc;
  } else if (cc > lastColumn) {
    jFirst_ = cc - lastColumn;
  } else {
    jFirst_ = 0;
  }
  const int64_t jLast = std::max(cc < 0 ? -cc : cc, std::abs(lastColumn - cc));
  jCount_ = jLast - jFirst_ + 1;

  residentRows_ = rolling ? std::min(2, gridRows_) : gridRows_;
  const int64_t gridCount = static_cast<int64_t>(residentRows_) * gridColumns_;
  grid_ = AllocArray<CylinderGridPoint>(static_cast<size_t>(gridCount));
  rows_ = AllocZeroedArray<CylinderRowEdge>(static_cast<size_t>(gridRows_));
  inverseOffset_ = AllocArray<double>(static_cast<size_t>(jCount_));
  inverseOffsetSquared_ = AllocArray<double>(static_cast<size_t>(jCount_));
  if (!grid_ || !rows_ || !inverseOffset_ || !inverseOffsetSquared_) {
    memoryFailed_ = true;
    Host().ReportMemoryError();
    return;
  }
  for (int64_t i = 0; i < jCount_; ++i) {
    const double j = static_cast<double>(jFirst_ + i);
    inverseOffset_[i] = j > 0.0 ? 1.0 / j : 0.0;
    inverseOffsetSquared_[i] = j > 0.0 ? 1.0 / (j * j) : 0.0;
  }

  const double spin = std::isfinite(p_.spin) ? p_.spin : 0.0;
  const double tumble = std::isfinite(p_.tumble) ? p_.tumble : 0.0;
  spin_ = static_cast<float>(spin * static_cast<double>(kDegreesToRadians));
  const double tumbleRadians = tumble * static_cast<double>(kDegreesToRadians);
  cosTumble_ = static_cast<float>(std::cos(tumbleRadians));
  sinTumble_ = static_cast<float>(std::sin(tumbleRadians));
  AsinTable().BuildAsin();
  drawPass_ = (p_.pass == 1 && !needsShift_) ? 1 : 0;
  pointSampler_.source = &source_;
  pointSampler_.width = sourceWidth_;
  pointSampler_.height = sourceHeight_;
  pointSampler_.fields = p_.fields;
  pointSampler_.mode =
      p_.antialias == kCylinderAntialiasMed ? kPointSampleBilinear : kPointSampleNearest;
  pointSampler_.outside = kPixelTransparent;
  cropSampler_.Init(source_, cropLeft_, cropTop_, cropRight_, cropBottom_);
  extra_ = settings_.wrapPrime == 1.0f || p_.wrapping == kCylinderOneWay;
  valid_ = true;
}

CylinderRenderer::~CylinderRenderer() {
  FreeBytes(grid_);
  FreeBytes(rows_);
  FreeBytes(inverseOffset_);
  FreeBytes(inverseOffsetSquared_);
  FreeBytes(columnDoubles_);
  FreeBytes(columnFloats_);
  FreeBytes(columnFlags_);
}

// ---------------------------------------------------------------------------
// Scales

void CylinderRenderer::Update() noexcept {
  columnsReady_ = false;
  if (!valid_) return;
  const double w = settings_.wrapPrime;
  const double radial = p_.radialScale;
  const double r = sourceWidth_ * radial * static_cast<double>(kInversePi) / w;
  double g = r / radial;
  if (p_.wrapping == kCylinderAround) g *= 1.0 - w / 2.0;
  const double q = (1.0 - w) * 0.9672 + w;
  const double perspective = std::pow(2.0, 0.9 * static_cast<double>(p_.perspective)) * 0.03125;
  double d = r * (std::pow(2.0, 1.25 * perspective) + 0.25);
  // Keep the eye off the cylinder's tangent cone, where every row's
  // silhouette would run off to infinity.
  const double cos2 = static_cast<double>(cosTumble_) * cosTumble_;
  if (cos2 > kTinyCosSquared && std::fabs(cos2 * d * d - r * r) < 0.01) d = r * r / cos2 + 0.01;

  radius_ = static_cast<float>(r);
  aroundScale_ = static_cast<float>(g);
  wrapFactor_ = static_cast<float>(q);
  viewerDistance_ = static_cast<float>(d);
  if (!std::isfinite(radius_) || !(radius_ > 0.0f) || !std::isfinite(aroundScale_) ||
      !std::isfinite(viewerDistance_) || !(viewerDistance_ > 0.0f) || !(wrapFactor_ > 0.0f)) {
    valid_ = false;
  }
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
      FinishCachedPairsAvx2(k, inverseOffset_ + i, columnDoubles_ + 2 * i, columnFloats_ + 4 * i,
                            n, hits & ~SlowLanes(slow), run);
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
            _mm_storeu_ps(&point.v, heads[lane]);  // v, u, x, y
            _mm_storel_pi(reinterpret_cast<__m64*>(&point.z), tails[lane]);  // z, a
            point.state = _mm_cvtsi128_si32(
                _mm_castps_si128(_mm_shuffle_ps(tails[lane], tails[lane], 2)));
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

// ---------------------------------------------------------------------------
// Drawing the rows

void CylinderRenderer::ClearRun(Pixel* pixels, int64_t n) const noexcept {
  if (drawPass_ == 1) return;
  for (int64_t i = 0; i < n; ++i) pixels[i] = kPixelTransparent;
}

Pixel CylinderRenderer::SamplePixel(int32_t row, int32_t column, bool leftEdge, bool rightEdge,
                                    const CylinderGridPoint*& lightPoint) const noexcept {
  Pixel out;
  FloatQuad quad;
  SampleFootprintOfKind(out, source_, quad,
                        PrepareSample(row, column, leftEdge, rightEdge, lightPoint, out, quad));
  return out;
}

int32_t CylinderRenderer::PrepareSample(int32_t row, int32_t column, bool leftEdge,
                                        bool rightEdge, const CylinderGridPoint*& lightPoint,
                                        Pixel& out, FloatQuad quad) const noexcept {
  const CylinderGridPoint* p00 = GridRow(row) + column;
  const CylinderGridPoint* p01 = p00 + 1;
  const CylinderGridPoint* p10 = GridRow(row + 1) + column;
  const CylinderGridPoint* p11 = p10 + 1;
  lightPoint = p00;
  out = kPixelTransparent;

  if (!settings_.highPath) {
    if (p00->state == kCylinderInsideCrop) pointSampler_.Sample(p00->v, p00->u, out);
    return kFootprintSampled;
  }

  // Top-left, top-right, bottom-right, bottom-left.
  const CylinderGridPoint* corner[4] = {p00, p01, p11, p10};
  int32_t inCrop = 0;
  int32_t hits = 0;
  for (const CylinderGridPoint* c : corner) {
    if (c->state == kCylinderInsideCrop) ++inCrop;
    if (c->state != kCylinderNoHit) ++hits;
  }
  if (lightPoint->state == kCylinderNoHit) {
    for (const CylinderGridPoint* c : corner) {
      if (c->state != kCylinderNoHit) {
        lightPoint = c;
        break;
      }
    }
  }
  if ((leftEdge || rightEdge) && hits < 4) {
    // A silhouette pixel has its outer corners off the cylinder, and a
    // footprint of the inner ones alone has no width. It shows the rim: the
    // source at the mean of the corners on the cylinder, which the row's
    // edge alpha then fades by the pixel's coverage.
    if (hits == 0 || inCrop != hits) return kFootprintSampled;
    double v = 0.0;
    double u = 0.0;
    for (const CylinderGridPoint* c : corner) {
      if (c->state == kCylinderNoHit) continue;
      v += c->v;
      u += c->u;
    }
    BilinearSample(static_cast<float>(v / hits - 0.5), static_cast<float>(u / hits - 0.5), source_,
                   out);
    return kFootprintSampled;
  }
  const bool missing = hits < 4;
  for (int32_t i = 0; i < 4; ++i) quad[i] = {corner[i]->v, corner[i]->u};
  if (inCrop == 4) {
    if (!cropped_) {
      return p_.wrapping == kCylinderAround || p_.wrapping == kCylinderOneWay ? kFootprintWrapped
                                                                               : kFootprintPlain;
    }
    if (!extra_) return kFootprintPlain;
    cropSampler_.SampleFootprintWrapped(out, quad);
  } else if (inCrop > 0 && !missing) {
    if (!cropped_) return kFootprintBox;
    cropSampler_.BoxAverageFootprint(out, quad);
  }
  return kFootprintSampled;
}

void CylinderRenderer::DrawPixel(Pixel& out, int32_t row, int32_t column, bool leftEdge,
                                 bool rightEdge, uint8_t edgeAlpha, const SurfaceLight& light,
                                 int32_t pass) const noexcept {
  const CylinderGridPoint* lightPoint = nullptr;
  const Pixel pixel = SamplePixel(row, column, leftEdge, rightEdge, lightPoint);
  FinishPixel(out, pixel, lightPoint, leftEdge || rightEdge, edgeAlpha, light, pass);
}

void CylinderRenderer::FinishPixel(Pixel& out, Pixel pixel, const CylinderGridPoint* lightPoint,
                                   bool edge, uint8_t edgeAlpha, const SurfaceLight& light,
                                   int32_t pass) const noexcept {
  // A transparent sample stays transparent black: light would only tint
  // colour that nobody sees.
  if (pixel.alpha != 0 && light.lightingNeeded && lightPoint &&
      lightPoint->state != kCylinderNoHit) {
    if (light.ambientOnly) {
      light.ScaleBrightness(pixel);
    } else {
      light.Illuminate(pixel,
                       SurfacePoint{lightPoint->x, lightPoint->y, lightPoint->z, lightPoint->a});
    }
  }
  if (edge && edgeAlpha != 255)
    pixel.alpha = static_cast<uint8_t>((edgeAlpha * pixel.alpha) >> 8);
  if (pass == 1) {
    out.OverWithOpacity(pixel, settings_.opacityByte);
  } else {
    out = pixel;
  }
}

SurfaceLightBlock CylinderRenderer::LightBlock() const noexcept {
  SurfaceLightBlock block;
  block.ambient = p_.ambient;
  block.diffuse = p_.diffuse;
  block.specular = p_.specular;
  block.colour = p_.lightColour;
  block.lightX = p_.lightX;
  block.lightY = p_.lightY;
  block.lightZ = p_.lightZ;
  block.smoothness = p_.smoothness;
  block.applyMode = p_.specularMode;
  block.centre = ShortPoint(TruncToInt16(centreRow_), TruncToInt16(centreColumn_));
  block.fields = p_.fields != 0;
  block.viewerDistance = viewerDistance_;
  block.face = p_.face;
  block.radius = radius_;
  block.displacement = axialDisplacement_;
  block.cosTumble = cosTumble_;
  block.sinTumble = sinTumble_;
  return block;
}

void CylinderRenderer::RenderRows(ImageBuffer& target) noexcept {
  if (!valid_ || aborted_ || !grid_ || !target.HasPixels()) return;
  if (residentRows_ < gridRows_) return;  // a rolling renderer draws with RenderRolling
  const SurfaceLightBlock block = LightBlock();
  SurfaceLight light(block);
  // Without its power table the light drops the highlight; the user is told.
  if (!light.Setup(block)) Host().ReportMemoryError();
  const int32_t height = std::min<int32_t>(destHeight_, target.Height());
  // Footprints near the silhouette can be large.
  const SummedAreaScope tables(source_);
  for (int32_t r = 0; r < height; ++r) {
    if (Host().CheckAbortWithImage(destination_)) {
      aborted_ = true;
      return;
    }
    DrawRow(target, r, light);
  }
}

void CylinderRenderer::RenderRolling(ImageBuffer& target) noexcept {
  if (!valid_ || aborted_ || !grid_ || !target.HasPixels()) return;
  const SurfaceLightBlock block = LightBlock();
  SurfaceLight light(block);
  if (!light.Setup(block)) Host().ReportMemoryError();
  const int32_t height = std::min<int32_t>(destHeight_, target.Height());
  if (Host().CheckAbortWithImage(destination_)) {
    aborted_ = true;
    return;
  }
  SolveRow(0);
  const SummedAreaScope tables(source_);
  sourceApart_ = RunsMayRead(source_, target);
  for (int32_t r = 0; r < height; ++r) {
    // Row r + 1 of the grid first: it may widen row r's span.
    if (Host().CheckAbortWithImage(destination_)) {
      aborted_ = true;
      return;
    }
    SolveRow(r + 1);
    if (Host().CheckAbortWithImage(destination_)) {
      aborted_ = true;
      return;
    }
    DrawRow(target, r, light);
  }
}

namespace {

// A cell's footprint from its corners' (v, u) as (v, h): top-left,
// top-right, bottom-right, bottom-left (p00 and p10 the cell's upper and
// lower left corners, each followed by its right neighbour).
inline void CellQuad(const CylinderGridPoint* p00, const CylinderGridPoint* p10,
                     FloatQuad quad) noexcept {
#if defined(KORVO_CYLINDER_AVX2)
  const __m128 upper = _mm_loadh_pi(
      _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p00[0].v)),
      reinterpret_cast<const __m64*>(&p00[1].v));
  const __m128 lower = _mm_loadh_pi(
      _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p10[1].v)),
      reinterpret_cast<const __m64*>(&p10[0].v));
  _mm_storeu_ps(&quad[0].v, upper);
  _mm_storeu_ps(&quad[2].v, lower);
#else
  quad[0] = {p00[0].v, p00[0].u};
  quad[1] = {p00[1].v, p00[1].u};
  quad[2] = {p10[1].v, p10[1].u};
  quad[3] = {p10[0].v, p10[0].u};
#endif
}

}  // namespace

void CylinderRenderer::DrawInterior(Pixel* out, int32_t r, int64_t from, int64_t to,
                                    const SurfaceLight& light, int32_t pass) const noexcept {
  // DrawPixel for columns from..to, a run at a time: the footprints of the
  // run are sampled together (SampleFootprints, SampleFootprintsWrapped),
  // then lit and written by FinishRun.
  constexpr int32_t kRun = kInteriorRun;
  Pixel samples[kRun];
  const CylinderGridPoint* lightPoints[kRun];
  FloatQuad quads[kRun];
  int32_t kinds[kRun];
  const bool fast = FastPaths::enabled;
  // The common cells need no PrepareSample counting: an uncropped one with
  // every corner in the crop (its kind and light point are known), and one
  // with every corner on the cylinder outside the crop (transparent).
  const bool plainCells = fast && settings_.highPath && !cropped_;
  const bool fastCells = fast && settings_.highPath;
  const int32_t wholeKind = p_.wrapping == kCylinderAround || p_.wrapping == kCylinderOneWay
                                ? kFootprintWrapped
                                : kFootprintPlain;
  const CylinderGridPoint* top = GridRow(r);
  const CylinderGridPoint* below = GridRow(r + 1);
  SurfacePoint points[kRun];  // the light points of whole cells, when lit as a run
  const bool litRun = light.lightingNeeded && !light.ambientOnly;
  for (int64_t start = from; start <= to; start += kRun) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kRun, to - start + 1));
    int32_t wholeCells = 0;
    if (plainCells) {
      // Mostly every corner of the run is in the crop: one test for the
      // run, then its cells without a test each.
      int32_t notIn = 0;
      for (int32_t k = 0; k <= n; ++k) {
        notIn |= (top[start + k].state ^ 1) | (below[start + k].state ^ 1);
      }
      if (notIn == 0) {
        WholeCells(top + start, below + start, n, lightPoints, quads, litRun ? points : nullptr);
        wholeCells = n;
      }
    }
    for (int32_t k = wholeCells; k < n; ++k) {
      const int64_t c = start + k;
      if (fastCells) {
        const CylinderGridPoint* p00 = top + c;
        const CylinderGridPoint* p10 = below + c;
        static_assert(kCylinderOutsideCrop == 0 && kCylinderInsideCrop == 1);
        if ((p00[0].state | p00[1].state | p10[0].state | p10[1].state) == 0) {
          // On the cylinder but wholly outside the crop: transparent.
          lightPoints[k] = p00;
          samples[k] = kPixelTransparent;
          kinds[k] = kFootprintSampled;
          continue;
        }
        if (plainCells && ((p00[0].state ^ 1) | (p00[1].state ^ 1) | (p10[0].state ^ 1) |
                           (p10[1].state ^ 1)) == 0) {
          // The sampler writes the sample; the corners' (v, u) are the
          // quad's (v, h), top-left, top-right, bottom-right, bottom-left.
          lightPoints[k] = p00;
          if (litRun) points[k] = SurfacePoint{p00->x, p00->y, p00->z, p00->a};
          CellQuad(p00, p10, quads[k]);
          kinds[k] = wholeKind;
          ++wholeCells;
          continue;
        }
      }
      kinds[k] = PrepareSample(r, static_cast<int32_t>(c), false, false, lightPoints[k],
                               samples[k], quads[k]);
    }
    if (wholeCells == n) {
      // One kind throughout: sampled in place, or straight into the row
      // when they are stored as they are (FinishRun would only copy them).
      Pixel* into = fast && pass == 0 && !light.lightingNeeded ? out + start : samples;
      if (wholeKind == kFootprintPlain) {
        SampleFootprints(into, source_, quads, n);
      } else {
        SampleFootprintsWrapped(into, source_, quads, n);
      }
      if (into != samples) continue;
    } else {
      SampleFootprintsByKind(samples, source_, quads, kinds, n);
    }
    // With every cell whole, points[k] is lightPoints[k]'s point.
    FinishRun(out + start, samples, lightPoints, n, light, pass,
              litRun && wholeCells == n ? points : nullptr);
  }
}

void CylinderRenderer::WholeCells(const CylinderGridPoint* top, const CylinderGridPoint* below,
                                  int32_t n, const CylinderGridPoint** lightPoints,
                                  FloatQuad* quads, SurfacePoint* points) noexcept {
  for (int32_t k = 0; k < n; ++k) {
    const CylinderGridPoint* p00 = top + k;
    const CylinderGridPoint* p10 = below + k;
    lightPoints[k] = p00;
    CellQuad(p00, p10, quads[k]);
#if defined(KORVO_CYLINDER_AVX2)
    // x, y, z, a lie together as a SurfacePoint.
    if (points) _mm_storeu_ps(&points[k].x, _mm_loadu_ps(&p00->x));
#else
    if (points) points[k] = SurfacePoint{p00->x, p00->y, p00->z, p00->a};
#endif
  }
}

void CylinderRenderer::FinishRun(Pixel* out, Pixel* samples,
                                 const CylinderGridPoint* const* lightPoints, int32_t n,
                                 const SurfaceLight& light, int32_t pass,
                                 const SurfacePoint* points) const noexcept {
  // FinishPixel of n interior pixels (no edge fade): the light of the lit
  // ones together, then the writes.
  if (!FastPaths::enabled) {
    for (int32_t k = 0; k < n; ++k) {
      FinishPixel(out[k], samples[k], lightPoints[k], false, 255, light, pass);
    }
    return;
  }
  if (light.lightingNeeded && light.ambientOnly) {
    for (int32_t k = 0; k < n; ++k) {
      const CylinderGridPoint* lp = lightPoints[k];
      if (samples[k].alpha != 0 && lp && lp->state != kCylinderNoHit) {
        light.ScaleBrightness(samples[k]);
      }
    }
  } else if (light.lightingNeeded) {
    bool opaque = points != nullptr;  // no transparent sample
    for (int32_t k = 0; k < n && opaque; ++k) opaque = samples[k].alpha != 0;
    if (opaque) {
      light.IlluminateRun(samples, points, n);  // every pixel lit: in place
    } else {
      SurfacePoint litPoints[kInteriorRun];
      int32_t index[kInteriorRun];
      Pixel lit[kInteriorRun];
      int32_t m = 0;
      for (int32_t k = 0; k < n; ++k) {
        const CylinderGridPoint* lp = lightPoints[k];
        if (samples[k].alpha == 0 || !lp || lp->state == kCylinderNoHit) continue;
        litPoints[m] = SurfacePoint{lp->x, lp->y, lp->z, lp->a};
        lit[m] = samples[k];
        index[m++] = k;
      }
      light.IlluminateRun(lit, litPoints, m);
      for (int32_t j = 0; j < m; ++j) samples[index[j]] = lit[j];
    }
  }
  if (pass == 1) {
    OverWithOpacityRun(out, samples, n, settings_.opacityByte);
  } else {
    for (int32_t k = 0; k < n; ++k) out[k] = samples[k];
  }
}

void CylinderRenderer::DrawInteriorPoints(Pixel* out, int32_t r, int64_t from, int64_t to,
                                          const SurfaceLight& light, int32_t pass) const noexcept {
  // DrawPixel for columns from..to on the point-sampled path, a run at a
  // time: each pixel is its own top-left corner's sample, lit with the run.
  Pixel samples[kInteriorRun];
  const CylinderGridPoint* lightPoints[kInteriorRun];
  const CylinderGridPoint* top = GridRow(r);
  for (int64_t start = from; start <= to; start += kInteriorRun) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kInteriorRun, to - start + 1));
    for (int32_t k = 0; k < n; ++k) {
      const CylinderGridPoint* p00 = top + start + k;
      lightPoints[k] = p00;
      samples[k] = kPixelTransparent;
      if (p00->state == kCylinderInsideCrop) pointSampler_.Sample(p00->v, p00->u, samples[k]);
    }
    FinishRun(out + start, samples, lightPoints, n, light, pass);
  }
}

void CylinderRenderer::DrawRow(ImageBuffer& target, int32_t r, const SurfaceLight& light) noexcept {
  DrawRowInto(target.RowPixels(r), std::min<int32_t>(destWidth_, target.Width()), r, light,
              nullptr);
}

void CylinderRenderer::DrawRowInto(Pixel* out, int32_t width, int32_t r, const SurfaceLight& light,
                                   const Pixel* cover) noexcept {
  const bool pointPath = !settings_.highPath;
  const int32_t pass = drawPass_;
  const int64_t cc = centreColumn_;
  const CylinderRowEdge& edge = rows_[r];
  if (!edge.hit) {
    ClearRun(out, width);
    return;
  }
  int64_t left = -1;   // left silhouette pixel
  int64_t right = -1;  // right silhouette pixel
  int64_t from = 0;    // interior
  int64_t to = width - 1;
  if (edge.edge && edge.first < width) {
    left = edge.first;
    from = left + 1;
    const int64_t mirrored = 2 * cc - left - 1;
    bool single = false;
    if (mirrored < left) {
      to = left;  // the silhouette closes on the centre column: one pixel
      single = true;
    } else if (mirrored <= width - 1) {
      right = mirrored;
      to = mirrored - 1;
    }
    ClearRun(out, left);
    if (pointPath) {
      ClearRun(out + left, 1);
    } else {
      DrawPixel(out[left], r, static_cast<int32_t>(left), true, single, edge.alpha, light, pass);
    }
  }
  auto interior = [&](int64_t a, int64_t b) {
    if (sourceApart_ && settings_.highPath) {
      DrawInterior(out, r, a, b, light, pass);
    } else if (sourceApart_ && FastPaths::enabled) {
      DrawInteriorPoints(out, r, a, b, light, pass);
    } else {
      for (int64_t c = a; c <= b; ++c)
        DrawPixel(out[c], r, static_cast<int32_t>(c), false, false, 255, light, pass);
    }
  };
  if (!cover) {
    interior(from, to);
  } else {
    // The runs of interior pixels that the cover does not hide.
    int64_t c = from;
    while (c <= to) {
      while (c <= to && cover[c].alpha == 255) ++c;
      int64_t end = c;
      while (end <= to && cover[end].alpha != 255) ++end;
      if (c <= to) interior(c, end - 1);
      c = end;
    }
  }
  int64_t after = to + 1;
  if (right >= 0) {
    if (pointPath) {
      ClearRun(out + right, 1);
    } else {
      DrawPixel(out[right], r, static_cast<int32_t>(right), false, true, edge.alpha, light, pass);
    }
    after = right + 1;
  }
  if (after < from) after = from;
  if (after < width) ClearRun(out + after, width - after);
}

// ---------------------------------------------------------------------------
// Entry

void CylinderRenderer::RenderBothRolling(CylinderRenderer& outside, ImageBuffer& target) noexcept {
  CylinderRenderer& inside = *this;
  const SurfaceLightBlock insideBlock = inside.LightBlock();
  SurfaceLight insideLight(insideBlock);
  if (!insideLight.Setup(insideBlock)) Host().ReportMemoryError();
  const SurfaceLightBlock outsideBlock = outside.LightBlock();
  SurfaceLight outsideLight(outsideBlock);
  const bool outsideLightFailed = !outsideLight.Setup(outsideBlock);
  const int32_t height = std::min<int32_t>(destHeight_, target.Height());
  const int32_t width = std::min<int32_t>(destWidth_, target.Width());
  Pixel cover[kBothSidesMaxWidth];
  // The polls are the two passes' (one, then two a row, each), in another
  // order: a host that stops at its n-th poll stops both at the n-th. The
  // outside pass would report its light's failure once the inside pass had
  // made all its polls.
  const int64_t insidePolls = 1 + 2 * static_cast<int64_t>(height);
  int64_t polls = 0;
  auto stop = [&]() {
    if (Host().CheckAbortWithImage(destination_)) {
      aborted_ = true;
      return true;
    }
    if (++polls == insidePolls && outsideLightFailed) Host().ReportMemoryError();
    return false;
  };
  if (stop()) return;
  inside.SolveRow(0);
  if (stop()) return;
  outside.SolveRow(0);
  const SummedAreaScope tables(source_);
  inside.sourceApart_ = RunsMayRead(source_, target);
  outside.sourceApart_ = inside.sourceApart_;
  for (int32_t r = 0; r < height; ++r) {
    if (stop()) return;
    inside.SolveRow(r + 1);
    if (stop()) return;
    if (stop()) return;
    outside.SolveRow(r + 1);
    if (stop()) return;
    // The outside row first (stored, not composited): where it is opaque
    // the inside is hidden and not drawn.
    outside.DrawRowInto(cover, width, r, outsideLight, nullptr);
    Pixel* out = target.RowPixels(r);
    DrawRowInto(out, width, r, insideLight, outside.settings_.opacityByte == 255 ? cover : nullptr);
    OverWithOpacityRun(out, cover, width, outside.settings_.opacityByte);
  }
}

namespace {

// RenderCylinder once its renderer is set up and valid.
uint8_t RenderSetUp(CylinderRenderer& renderer, ImageBuffer& destination,
                    const CylinderParams& params, const CylinderSettings& settings) noexcept {
  if (!renderer.NeedsShift()) {
    renderer.RenderRolling(destination);
    return renderer.Aborted() ? 1 : 0;
  }
  // Drawn on the whole-pixel grid, then moved into place by the fraction.
  ShiftJob job(destination, renderer.ShiftH(), renderer.ShiftV(), params.pass == 1,
               settings.opacityByte);
  if (!job.Ready()) return 1;  // the job reported the memory error
  renderer.RenderRolling(job.Temporary());
  if (renderer.Aborted()) return 1;  // what the poll left in the destination stays
  job.Run();
  return 0;
}

}  // namespace

uint8_t RenderCylinderBothSides(const ImageBuffer& source, ImageBuffer& destination,
                                const CylinderParams& params) noexcept {
  CylinderParams insideParams = params;
  insideParams.face = kCylinderInside;
  insideParams.pass = 0;
  CylinderParams outsideParams = params;
  outsideParams.face = kCylinderOutside;
  outsideParams.pass = 1;
  if (!source.HasPixels() || !destination.HasPixels()) return 0;
  const CylinderSettings insideSettings = ConditionCylinderArgs(
      insideParams, source.Width(), source.Height(), destination.Width(), destination.Height());
  CylinderRenderer inside(source, destination, insideSettings, true);
  if (!inside.Valid() && inside.MemoryFailed()) return 1;
  if (inside.Valid()) inside.Update();
  if (!inside.Valid()) return RenderCylinder(source, destination, outsideParams);
  const bool together = FastPaths::enabled && !inside.NeedsShift() &&
                        destination.Width() <= CylinderRenderer::kBothSidesMaxWidth &&
                        RunsMayRead(source, destination);
  if (!together) {
    if (RenderSetUp(inside, destination, insideParams, insideSettings) != 0) return 1;
    return RenderCylinder(source, destination, outsideParams);
  }
  // The outside stored into the row of its own that RenderBothRolling
  // composites.
  CylinderParams storedOutside = outsideParams;
  storedOutside.pass = 0;
  const CylinderSettings outsideSettings = ConditionCylinderArgs(
      storedOutside, source.Width(), source.Height(), destination.Width(), destination.Height());
  CylinderRenderer outside(source, destination, outsideSettings, true);
  if (outside.Valid()) outside.Update();
  if (!outside.Valid() || outside.NeedsShift()) {
    // What the outside pass alone would find: nothing to draw, or a memory
    // failure (reported once, by the constructor).
    if (RenderSetUp(inside, destination, insideParams, insideSettings) != 0) return 1;
    if (outside.MemoryFailed()) return 1;
    if (!outside.Valid()) return 0;
    return RenderCylinder(source, destination, outsideParams);
  }
  inside.RenderBothRolling(outside, destination);
  return inside.Aborted() ? 1 : 0;
}

uint8_t RenderCylinder(const ImageBuffer& source, ImageBuffer& destination,
                       const CylinderParams& params) noexcept {
  if (!source.HasPixels() || !destination.HasPixels()) return 0;
  const CylinderSettings settings = ConditionCylinderArgs(
      params, source.Width(), source.Height(), destination.Width(), destination.Height());
  CylinderRenderer renderer(source, destination, settings, true);
  if (!renderer.Valid()) return renderer.MemoryFailed() ? 1 : 0;
  renderer.Update();
  if (!renderer.Valid()) return 0;
  return RenderSetUp(renderer, destination, params, settings);
}

uint8_t RenderCylinder(const ImageBuffer& source, ImageBuffer& destination, uint8_t reservedFlag,
                       float reserved, int32_t wrapping, float tumble, float spin,
                       float radialScale, float axialScale, float perspective, float wrap,
                       float axialDisplacement, uint8_t quarterTurn, int32_t antialias,
                       float ambient, float diffuse, float specular, Pixel lightColour,
                       float lightX, float lightY, float lightZ, float smoothness,
                       int32_t specularMode, int32_t face, uint8_t fields, int32_t quality,
                       float centreDx, float centreDy, float cropLeft, float cropTop,
                       float cropRight, float cropBottom, int32_t pass, float opacity) noexcept {
  CylinderParams p;
  p.reservedFlag = reservedFlag;
  p.reserved = reserved;
  p.wrapping = wrapping;
  p.tumble = tumble;
  p.spin = spin;
  p.radialScale = radialScale;
  p.axialScale = axialScale;
  p.perspective = perspective;
  p.wrap = wrap;
  p.axialDisplacement = axialDisplacement;
  p.quarterTurn = quarterTurn;
  p.antialias = antialias;
  p.ambient = ambient;
  p.diffuse = diffuse;
  p.specular = specular;
  p.lightColour = lightColour;
  p.lightX = lightX;
  p.lightY = lightY;
  p.lightZ = lightZ;
  p.smoothness = smoothness;
  p.specularMode = specularMode;
  p.face = face;
  p.fields = fields;
  p.quality = quality;
  p.centreDx = centreDx;
  p.centreDy = centreDy;
  p.cropLeft = cropLeft;
  p.cropTop = cropTop;
  p.cropRight = cropRight;
  p.cropBottom = cropBottom;
  p.pass = pass;
  p.opacity = opacity;
  return RenderCylinder(source, destination, p);
}

}  // namespace korvo
