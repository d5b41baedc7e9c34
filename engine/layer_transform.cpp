#include "engine/layer_transform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "engine/param_ids.h"
#include "engine/quad_rasterizer.h"

namespace korvo {
namespace {

constexpr double kDegreesToRadians = 0.017453292;

using namespace param_id;

constexpr int16_t kShapeCube = 1;

// What every build reads: the snapshot (all zero without one), the output
// size and whether the host renders fields.
struct Placement {
  SnapshotView view;
  double outW = 0.0;  // output image width and height
  double outH = 0.0;
  bool fields = false;
  double W = 0.0;  // layer frame: H doubled with fields
  double H = 0.0;

  double v(int32_t id) const noexcept { return view.Value(id); }
};

Placement ReadPlacement() noexcept {
  Placement p;
  HostServices& host = Host();
  if (!host.CurrentSnapshot(p.view)) p.view = SnapshotView{};
  if (ImageBuffer* output = host.OutputImage()) {
    const ShortRect b = output->Bounds();
    p.outW = static_cast<double>(b.right) - b.left;
    p.outH = static_cast<double>(b.bottom) - b.top;
  }
  p.fields = host.RendersFields();
  p.W = p.outW;
  p.H = p.fields ? p.outH * 2.0 : p.outH;
  return p;
}

void SetCamera(LayerTransform& t, const Placement& p) noexcept {
  t.cx = static_cast<float>(p.v(kIdCameraX) * p.outW);
  double cy = p.v(kIdCameraY) * p.outH;
  if (p.fields) cy *= 2.0;
  t.cy = static_cast<float>(cy);
  t.d = static_cast<float>(p.v(kIdCameraZ) * p.outW);
}

inline float F(double x) noexcept { return static_cast<float>(x); }

// Turns components a and b of every row of the matrix by `angle` radians:
// a' = a cos - b sin, b' = a sin + b cos (sine and cosine stored as floats).
void RotateComponents(float* m, int a, int b, float angle) noexcept {
  const float c = F(std::cos(static_cast<double>(angle)));
  const float s = F(std::sin(static_cast<double>(angle)));
  for (int r = 0; r < 4; ++r) {
    float* row = m + r * 4;
    const double x = row[a], y = row[b];
    row[a] = F(x * c - y * s);
    row[b] = F(x * s + y * c);
  }
}

}  // namespace

void LayerTransform::SetIdentity() noexcept {
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

void LayerTransform::Translate(float tx, float ty, float tz) noexcept {
  for (int r = 0; r < 4; ++r) {
    float* row = m + r * 4;
    const double w = row[3];
    row[0] = F(row[0] + w * tx);
    row[1] = F(row[1] + w * ty);
    row[2] = F(row[2] + w * tz);
  }
}

void LayerTransform::Scale(float sx, float sy, float sz) noexcept {
  for (int r = 0; r < 4; ++r) {
    float* row = m + r * 4;
    row[0] = F(static_cast<double>(row[0]) * sx);
    row[1] = F(static_cast<double>(row[1]) * sy);
    row[2] = F(static_cast<double>(row[2]) * sz);
  }
}

void LayerTransform::RotateX(float a) noexcept { RotateComponents(m, 1, 2, a); }

// z' = z cos - x sin, x' = z sin + x cos.
void LayerTransform::RotateY(float a) noexcept { RotateComponents(m, 2, 0, a); }

void LayerTransform::RotateZ(float a) noexcept { RotateComponents(m, 0, 1, a); }

void LayerTransform::Compose(float W, float H, float tx, float ty, float tz, float sx, float sy,
                             float px, float py, float pz, float ax, float ay, float az, float cx_,
                             float cy_, float d_) noexcept {
  cx = cx_;
  cy = cy_;
  d = d_;
  SetIdentity();
  Translate(F(-static_cast<double>(W) / 2.0), F(-static_cast<double>(H) / 2.0), 0.0f);
  Scale(sx, sy, 1.0f);
  Translate(tx, ty, tz);
  Translate(-px, -py, -pz);
  RotateX(ax);
  RotateY(ay);
  RotateZ(az);
  Translate(px, py, pz);
}

void LayerTransform::BuildForLayer() noexcept {
  const Placement p = ReadPlacement();
  const double W = p.W, H = p.H;
  const float tx = F(p.v(kIdPositionX) * W);
  const float ty = F(p.v(kIdPositionY) * H);
  const float tz = F(p.v(kIdDistance) * W);
  float px, py, pz;
  if (p.view.lockToCentre) {
    const double k = p.view.shapeKind == kShapeCube ? p.v(kIdCubeDepth) * W * 0.5 : 0.0;
    px = tx;
    py = ty;
    pz = F(tz + k);
  } else {
    px = F(p.v(kIdPivotX) * W);
    py = F(p.v(kIdPivotY) * H);
    pz = F(p.v(kIdZPivot) * W);
  }
  LayerTransform camera;
  SetCamera(camera, p);
  Compose(F(W), F(H), tx, ty, tz, F(p.v(kIdXScale) * 0.01), F(p.v(kIdYScale) * 0.01), px, py, pz,
          F(p.v(kIdTumble) * kDegreesToRadians), F(p.v(kIdSpin) * kDegreesToRadians),
          F(p.v(kIdRotate) * kDegreesToRadians), camera.cx, camera.cy, camera.d);
}

void LayerTransform::BuildPlacement(bool scale) noexcept {
  const Placement p = ReadPlacement();
  SetCamera(*this, p);
  SetIdentity();
  Translate(F(-p.W / 2.0), F(-p.H / 2.0), 0.0f);
  if (scale) Scale(F(p.v(kIdXScale) * 0.01), F(p.v(kIdYScale) * 0.01), 1.0f);
  Translate(F(p.v(kIdPositionX) * p.W), F(p.v(kIdPositionY) * p.H), F(p.v(kIdDistance) * p.W));
}

void LayerTransform::BuildRotation(float ax, float ay, float az) noexcept {
  const Placement p = ReadPlacement();
  SetCamera(*this, p);
  SetIdentity();
  RotateX(ax);
  RotateY(ay);
  RotateZ(az);
}

void LayerTransform::TransformPoint(Vector3& out, float x, float y, float z) const noexcept {
  const double X = x, Y = y, Z = z;
  out.x = F(X * m[0] + Y * m[4] + Z * m[8] + m[12]);
  out.y = F(X * m[1] + Y * m[5] + Z * m[9] + m[13]);
  out.z = F(X * m[2] + Y * m[6] + Z * m[10] + m[14]);
}

void LayerTransform::Rotate(Vector3& out, float x, float y, float z) const noexcept {
  const double X = x, Y = y, Z = z;
  out.x = F(X * m[0] + Y * m[4] + Z * m[8]);
  out.y = F(X * m[1] + Y * m[5] + Z * m[9]);
  out.z = F(X * m[2] + Y * m[6] + Z * m[10]);
}

void LayerTransform::RotateXZ(Vector3& out, float x, float pass, float z) const noexcept {
  const double X = x, Z = z;
  out.x = F(X * m[0] + Z * m[8]);
  out.y = F(X * m[1] + Z * m[9]);
  out.z = pass;
}

void LayerTransform::RotateYZ(Vector3& out, float pass, float y, float z) const noexcept {
  const double Y = y, Z = z;
  out.x = F(Y * m[4] + Z * m[8]);
  out.y = pass;
  out.z = F(Y * m[6] + Z * m[10]);
}

void LayerTransform::RotateYZMirrored(Vector3& out, float a, float y, float z) const noexcept {
  const double Y = y, Z = z;
  out.x = -a;
  out.y = F(Y * m[5] + Z * m[9]);
  out.z = F(Y * m[6] + Z * m[10]);
}

bool LayerTransform::Project(FloatPoint& out, float x, float y, float z) const noexcept {
  return ProjectAtDepth(out, x, y, static_cast<double>(d) + z);
}

bool LayerTransform::ProjectAtDepth(FloatPoint& out, double x, double y,
                                    double depth) const noexcept {
  bool ok = depth > kNearLimit;
  double px = cx, py = cy;
  if (ok) {
    px = cx + d * (x - cx) / depth;
    py = cy + d * (y - cy) / depth;
  }
  if (Host().RendersFields()) py *= 0.5;
  const float h = F(px), v = F(py);
  if (!std::isfinite(h) || !std::isfinite(v)) {
    // Behind the camera or off any float range: the centre stands in, or 0
    // when the centre itself is not finite.
    ok = false;
    out.h = std::isfinite(cx) ? cx : 0.0f;
    const float centreV = Host().RendersFields() ? F(cy * 0.5) : cy;
    out.v = std::isfinite(centreV) ? centreV : 0.0f;
    return false;
  }
  out.h = h;
  out.v = v;
  return ok;
}

bool LayerTransform::MapPoint(FloatPoint& out, float v, float h) const noexcept {
  Vector3 p;
  TransformPoint(p, h, v, 0.0f);
  return Project(out, p.x, p.y, p.z);
}

bool LayerTransform::MapQuad(FloatQuad quad) const noexcept {
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    FloatPoint mapped;
    if (!MapPoint(mapped, quad[i].v, quad[i].h)) ok = false;
    quad[i] = mapped;
  }
  return ok;
}

bool LayerTransform::ProjectQuad(const Vector3 points[4], FloatQuad out) const noexcept {
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    if (!Project(out[i], points[i].x, points[i].y, points[i].z)) ok = false;
  }
  return ok;
}

ClipGuard GuardAround(const ShortRect& bounds, double margin) noexcept {
  return {bounds.top - margin, bounds.left - margin, bounds.bottom + margin, bounds.right + margin};
}

bool ReachesFarBeyond(const FloatPoint* points, int32_t count) noexcept {
  return !OutlineIsDrawable(points, count);
}

double LayerTransform::NearDepth(const Vector3 corners[4], const ClipGuard& guard) const noexcept {
  // The plane's normal by Newell's sums (any three corners may be in a line)
  // and its offset from the camera at (cx, cy, -d).
  double nx = 0.0, ny = 0.0, nz = 0.0, mx = 0.0, my = 0.0, mz = 0.0;
  for (int i = 0; i < 4; ++i) {
    const Vector3& a = corners[i];
    const Vector3& b = corners[(i + 1) % 4];
    nx += (static_cast<double>(a.y) - b.y) * (static_cast<double>(a.z) + b.z);
    ny += (static_cast<double>(a.z) - b.z) * (static_cast<double>(a.x) + b.x);
    nz += (static_cast<double>(a.x) - b.x) * (static_cast<double>(a.y) + b.y);
    mx += a.x;
    my += a.y;
    mz += a.z;
  }
  const double D = d;
  const double offset = nx * (mx * 0.25 - cx) + ny * (my * 0.25 - cy) + nz * (mz * 0.25 + D);
  if (!(D > 0.0) || !std::isfinite(offset) || offset == 0.0) return 0.0;
  // Along the ray through an output point, 1 / depth is an affine function
  // of the point (n . r / (offset x d), r the ray's direction), so over the
  // guard it is largest at a corner; the nearest depth is its reciprocal.
  const double fieldScale = Host().RendersFields() ? 2.0 : 1.0;
  double largest = 0.0;
  for (const double gv : {guard.top, guard.bottom}) {
    for (const double gh : {guard.left, guard.right}) {
      const double rx = gh - cx;
      const double ry = gv * fieldScale - cy;
      const double inverse = (nx * rx + ny * ry + nz * D) / (offset * D);
      if (inverse > largest) largest = inverse;
    }
  }
  if (!(largest > 0.0) || !std::isfinite(largest)) return 0.0;
  return 1.0 / largest;
}

namespace {

// A projected point in double, with its source position and the guard
// sides it was cut onto (bits of GuardSide).
struct OutlinePoint {
  double v = 0.0, h = 0.0;
  double sv = 0.0, sh = 0.0;
  uint8_t sides = 0;
};

enum GuardSide : uint8_t { kGuardTop = 1, kGuardLeft = 2, kGuardBottom = 4, kGuardRight = 8 };

// Room for any pass of the guard cut: a convex outline gains at most one
// point per side (rounding may make it a hair less than convex, and then a
// side may cut it more often; such an outline is given up).
constexpr int32_t kOutlineRoom = kGuardClipInput + 4;

// Project without the rounding to float: false where Project fails.
bool ProjectExact(const LayerTransform& t, double x, double y, double depth,
                  OutlinePoint& out) noexcept {
  if (!(depth > LayerTransform::kNearLimit)) return false;
  out.h = t.cx + t.d * (x - t.cx) / depth;
  out.v = t.cy + t.d * (y - t.cy) / depth;
  if (Host().RendersFields()) out.v *= 0.5;
  return std::isfinite(static_cast<float>(out.h)) && std::isfinite(static_cast<float>(out.v));
}

// The source position the scan converter gives the output point (h, v) of
// the convex outline: on the row v, linear along the edges between their
// ends, then linear across the row between its two edges. False when the
// row misses the outline.
bool SourceAcrossRow(const OutlinePoint* outline, int32_t n, double h, double v, double& sv,
                     double& sh) noexcept {
  bool found = false;
  OutlinePoint left, right;
  for (int32_t i = 0; i < n; ++i) {
    const OutlinePoint& a = outline[i];
    const OutlinePoint& b = outline[(i + 1) % n];
    if (a.v == b.v || v < std::min(a.v, b.v) || v > std::max(a.v, b.v)) continue;
    const double f = std::clamp((v - a.v) / (b.v - a.v), 0.0, 1.0);
    OutlinePoint p;
    p.h = a.h + (b.h - a.h) * f;
    p.sv = a.sv + (b.sv - a.sv) * f;
    p.sh = a.sh + (b.sh - a.sh) * f;
    if (!found || p.h < left.h) left = p;
    if (!found || p.h > right.h) right = p;
    found = true;
  }
  if (!found) return false;
  const double width = right.h - left.h;
  const double f = width > 0.0 ? std::clamp((h - left.h) / width, 0.0, 1.0) : 0.0;
  sv = left.sv + (right.sv - left.sv) * f;
  sh = left.sh + (right.sh - left.sh) * f;
  return true;
}

// One pass of the guard cut: the part of `in` on the inner side of one of
// the guard's sides. `whole` is the outline before the cut, whose scan
// conversion the source positions follow. Returns the number of points,
// -1 when they do not fit.
int32_t CutBySide(const OutlinePoint* in, int32_t n, GuardSide side, double at,
                  const OutlinePoint* whole, int32_t wholeCount, OutlinePoint* out) noexcept {
  const bool vertical = side == kGuardTop || side == kGuardBottom;
  const bool keepAbove = side == kGuardTop || side == kGuardLeft;
  auto coordinate = [vertical](const OutlinePoint& p) { return vertical ? p.v : p.h; };
  auto inside = [&](const OutlinePoint& p) {
    return keepAbove ? coordinate(p) >= at : coordinate(p) <= at;
  };
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    const OutlinePoint& a = in[i];
    const OutlinePoint& b = in[(i + 1) % n];
    const bool keepA = inside(a);
    if (keepA) {
      if (m == kOutlineRoom) return -1;
      out[m++] = a;
    }
    if (keepA == inside(b)) continue;
    if (m == kOutlineRoom) return -1;
    const double t = (at - coordinate(a)) / (coordinate(b) - coordinate(a));
    OutlinePoint p;
    if (vertical) {
      p.v = at;
      p.h = a.h + (b.h - a.h) * t;
    } else {
      p.h = at;
      p.v = a.v + (b.v - a.v) * t;
    }
    p.sides = static_cast<uint8_t>(side | (a.sides & b.sides));
    // Along an edge of the outline the scan converter's source is linear;
    // an edge along another side of the guard meets this one in a corner
    // inside the outline, which takes its source from across its row.
    if ((a.sides & b.sides) == 0 || !SourceAcrossRow(whole, wholeCount, p.h, p.v, p.sv, p.sh)) {
      p.sv = a.sv + (b.sv - a.sv) * t;
      p.sh = a.sh + (b.sh - a.sh) * t;
    }
    out[m++] = p;
  }
  return m;
}

// The convex outline `points` (n <= kGuardClipInput) cut to the guard, in
// place. Returns the number of points left, 0 when fewer than three.
int32_t CutToGuard(OutlinePoint* points, int32_t n, const ClipGuard& guard) noexcept {
  if (n < 3 || n > kGuardClipInput) return 0;
  OutlinePoint whole[kGuardClipInput];
  std::copy(points, points + n, whole);
  const int32_t wholeCount = n;
  OutlinePoint buffer[kOutlineRoom];
  OutlinePoint* from = points;  // room for kOutlineRoom points, as buffer
  OutlinePoint* to = buffer;
  const struct {
    GuardSide side;
    double at;
  } sides[4] = {{kGuardLeft, guard.left},
                {kGuardRight, guard.right},
                {kGuardTop, guard.top},
                {kGuardBottom, guard.bottom}};
  for (const auto& s : sides) {
    n = CutBySide(from, n, s.side, s.at, whole, wholeCount, to);
    if (n < 3) return 0;
    std::swap(from, to);
  }
  if (from != points) std::copy(from, from + n, points);
  return n;
}

}  // namespace

int32_t ClipOutlineToGuard(const FloatPoint* points, int32_t count, const ClipGuard& guard,
                           FloatPoint* out) noexcept {
  if (!points || count < 3 || count > kGuardClipInput) return 0;
  OutlinePoint outline[kOutlineRoom];
  for (int32_t i = 0; i < count; ++i) {
    if (!std::isfinite(points[i].v) || !std::isfinite(points[i].h)) return 0;
    outline[i].v = points[i].v;
    outline[i].h = points[i].h;
  }
  const int32_t n = CutToGuard(outline, count, guard);
  for (int32_t i = 0; i < n; ++i) out[i] = {F(outline[i].v), F(outline[i].h)};
  return n;
}

namespace {

// ClipQuad's cut in double, into `out` (room for kClippedQuadPoints).
int32_t CutAtNearDepth(const LayerTransform& t, const Vector3 corners[4],
                       const FloatPoint source[4], double nearDepth, OutlinePoint* out) noexcept {
  if (!(nearDepth > LayerTransform::kNearLimit) || !std::isfinite(nearDepth)) return 0;
  int32_t n = 0;
  auto depthOf = [&t](const Vector3& p) { return static_cast<double>(t.d) + p.z; };
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    const Vector3& a = corners[i];
    const Vector3& b = corners[j];
    const double wa = depthOf(a), wb = depthOf(b);
    const bool keepA = wa >= nearDepth;
    // A plane's quad gives at most five points; more (a quad twisted out of
    // its plane) would be no convex outline.
    const int32_t needed = (keepA ? 1 : 0) + (keepA != (wb >= nearDepth) ? 1 : 0);
    if (n + needed > 5) return 0;
    if (keepA) {
      if (!ProjectExact(t, a.x, a.y, wa, out[n])) return 0;
      out[n].sv = source[i].v;
      out[n].sh = source[i].h;
      out[n++].sides = 0;
    }
    if (keepA != (wb >= nearDepth)) {
      const double f = (nearDepth - wa) / (wb - wa);
      auto at = [f](double p, double q) { return p + (q - p) * f; };
      if (!ProjectExact(t, at(a.x, b.x), at(a.y, b.y), nearDepth, out[n])) return 0;
      out[n].sv = at(source[i].v, source[j].v);
      out[n].sh = at(source[i].h, source[j].h);
      out[n++].sides = 0;
    }
  }
  return n >= 3 ? n : 0;
}

// The outline in float. With `merge`, a point that rounds to the one before
// it (a side of the guard crossing an edge at the end of the edge) is
// dropped.
int32_t Finish(const OutlinePoint* outline, int32_t n, bool merge, ClippedQuad& out) noexcept {
  out.count = 0;
  if (n < 3) return 0;
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    const FloatPoint p{F(outline[i].v), F(outline[i].h)};
    if (merge && m > 0 && p.v == out.points[m - 1].v && p.h == out.points[m - 1].h) continue;
    if (m == kClippedQuadPoints) return 0;  // no convex outline of a quad
    out.points[m] = p;
    out.source[m++] = {F(outline[i].sv), F(outline[i].sh)};
  }
  if (merge && m > 1 && out.points[m - 1].v == out.points[0].v &&
      out.points[m - 1].h == out.points[0].h) {
    --m;
  }
  return out.count = m >= 3 ? m : 0;
}

}  // namespace

int32_t LayerTransform::ClipQuad(const Vector3 corners[4], const FloatPoint source[4],
                                 double nearDepth, ClippedQuad& out) const noexcept {
  OutlinePoint outline[kOutlineRoom];
  return Finish(outline, CutAtNearDepth(*this, corners, source, nearDepth, outline), false, out);
}

int32_t LayerTransform::ClipQuadToGuard(const Vector3 corners[4], const FloatPoint source[4],
                                        const ClipGuard& guard, ClippedQuad& out) const noexcept {
  out.count = 0;
  const double nearDepth = NearDepth(corners, guard);
  if (nearDepth == 0.0) return 0;  // nothing of the plane shows in the guard
  OutlinePoint outline[kOutlineRoom];
  const int32_t n =
      CutAtNearDepth(*this, corners, source, std::max(nearDepth, 4.0 * kNearLimit), outline);
  return Finish(outline, CutToGuard(outline, n, guard), true, out);
}

}  // namespace korvo
