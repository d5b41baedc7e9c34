#include "engine/layer_transform.h"

#include <algorithm>
#include <cmath>

#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "engine/param_ids.h"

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
                             float px, float py, float pz, float ax, float ay, float az,
                             float cx_, float cy_, float d_) noexcept {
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
  return {bounds.top - margin, bounds.left - margin, bounds.bottom + margin,
          bounds.right + margin};
}

double LayerTransform::NearDepth(const Vector3 corners[4],
                                 const ClipGuard& guard) const noexcept {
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
  const double offset =
      nx * (mx * 0.25 - cx) + ny * (my * 0.25 - cy) + nz * (mz * 0.25 + D);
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

int32_t LayerTransform::ClipQuad(const Vector3 corners[4], const FloatPoint source[4],
                                 double nearDepth, ClippedQuad& out) const noexcept {
  out.count = 0;
  if (!(nearDepth > kNearLimit) || !std::isfinite(nearDepth)) return 0;
  int32_t n = 0;
  auto depthOf = [this](const Vector3& p) { return static_cast<double>(d) + p.z; };
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    const Vector3& a = corners[i];
    const Vector3& b = corners[j];
    const double wa = depthOf(a), wb = depthOf(b);
    const bool keepA = wa >= nearDepth;
    // A plane's quad gives at most five points; more (a quad twisted out of
    // its plane) would be no convex outline.
    const int32_t needed = (keepA ? 1 : 0) + (keepA != (wb >= nearDepth) ? 1 : 0);
    if (n + needed > kClippedQuadPoints) return out.count = 0;
    if (keepA) {
      if (!Project(out.points[n], a.x, a.y, a.z)) return out.count = 0;
      out.source[n++] = source[i];
    }
    if (keepA != (wb >= nearDepth)) {
      const double t = (nearDepth - wa) / (wb - wa);
      auto at = [t](double p, double q) { return p + (q - p) * t; };
      if (!ProjectAtDepth(out.points[n], at(a.x, b.x), at(a.y, b.y), nearDepth)) {
        return out.count = 0;
      }
      out.source[n++] = {static_cast<float>(at(source[i].v, source[j].v)),
                         static_cast<float>(at(source[i].h, source[j].h))};
    }
  }
  out.count = n >= 3 ? n : 0;
  return out.count;
}

int32_t LayerTransform::ClipQuadToGuard(const Vector3 corners[4], const FloatPoint source[4],
                                        const ClipGuard& guard,
                                        ClippedQuad& out) const noexcept {
  out.count = 0;
  const double nearDepth = NearDepth(corners, guard);
  if (nearDepth == 0.0) return 0;  // nothing of the plane shows in the guard
  return ClipQuad(corners, source, std::max(nearDepth, 4.0 * kNearLimit), out);
}

}  // namespace korvo
