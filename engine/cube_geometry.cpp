#include "engine/cube_geometry.h"

#include <algorithm>
#include <initializer_list>

#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "engine/param_ids.h"

namespace korvo {

using namespace param_id;

namespace {

inline float F(double x) noexcept { return static_cast<float>(x); }

// Corners of the box: F0..F3 are 0..3, B0..B3 are 4..7.
enum : uint8_t { F0, F1, F2, F3, B0, B1, B2, B3 };

// The outline's corners by visible faces, indexed by
// front/back * 9 + left/right * 3 + top/bottom, each pair counted
// 0 neither, 1 back/left/bottom, 2 front/right/top. Row 0 (no face) is
// never read.
constexpr uint8_t kOutline[27][kCubeOutlinePoints] = {
    // neither front nor back
    {F0, F0, F0, F0, F0, F0},  // (nothing)
    {F3, F2, B2, B3, B3, B3},  // bottom
    {B0, B1, F1, F0, F0, F0},  // top
    {B0, F0, F3, B3, B3, B3},  // left
    {B0, F0, F3, F2, B2, B3},  // bottom left
    {B0, B1, F1, F0, F3, B3},  // top left
    {F1, B1, B2, F2, F2, F2},  // right
    {F1, B1, B2, B3, F3, F2},  // bottom right
    {F0, B0, B1, B2, F2, F1},  // top right
    // back
    {B0, B1, B2, B3, B3, B3},
    {B0, B1, B2, F2, F3, B3},  // bottom
    {B0, F0, F1, B1, B2, B3},  // top
    {B0, B1, B2, B3, F3, F0},  // left
    {B0, B1, B2, F2, F3, F0},  // bottom left
    {F3, F0, F1, B1, B2, B3},  // top left
    {B0, B1, F1, F2, B2, B3},  // right
    {B0, B1, F1, F2, F3, B3},  // bottom right
    {B0, F0, F1, F2, B2, B3},  // top right
    // front
    {F0, F1, F2, F3, F3, F3},
    {F0, F1, F2, B2, B3, F3},  // bottom
    {F0, B0, B1, F1, F2, F3},  // top
    {F0, F1, F2, F3, B3, B0},  // left
    {F0, F1, F2, B2, B3, B0},  // bottom left
    {B3, B0, B1, F1, F2, F3},  // top left
    {F0, F1, B1, B2, F2, F3},  // right
    {F0, F1, B1, B2, B3, F3},  // bottom right
    {F0, B0, B1, B2, F2, F3},  // top right
};

double DistanceSquared(const Vector3& a, const Vector3& b) noexcept {
  const double dx = static_cast<double>(a.x) - b.x;
  const double dy = static_cast<double>(a.y) - b.y;
  const double dz = static_cast<double>(a.z) - b.z;
  return dx * dx + dy * dy + dz * dz;
}

}  // namespace

void CubeGeometry::Build(const FloatQuad front, float depth) noexcept {
  LayerTransform layer;
  layer.BuildForLayer();
  HostServices& host = Host();
  SnapshotView view;
  if (!host.CurrentSnapshot(view)) view = SnapshotView{};
  double outW = 0.0, outH = 0.0;
  if (ImageBuffer* output = host.OutputImage()) {
    const ShortRect b = output->Bounds();
    outW = static_cast<double>(b.right) - b.left;
    outH = static_cast<double>(b.bottom) - b.top;
  }
  double eyeY = view.Value(kIdCameraY) * outH;
  if (host.RendersFields()) eyeY *= 2.0;
  const Vector3 eye{F(view.Value(kIdCameraX) * outW), F(eyeY), F(-(view.Value(kIdCameraZ) * outW))};
  BuildFrom(layer, front, depth, F(view.Value(kIdCubeDisplacement) * outW), eye);
}

void CubeGeometry::BuildFrom(const LayerTransform& layer, const FloatQuad front, float depth,
                             float displacement, const Vector3& eye) noexcept {
  transform = layer;
  Vector3 f[4], b[4];
  for (int i = 0; i < 4; ++i) {
    f[i] = {front[i].h, front[i].v, 0.0f};
    b[i] = {front[i].h, front[i].v, depth};
  }
  const double d = displacement;
  // Each face from the undisplaced corners, then moved out along its own axis.
  struct FaceDef {
    uint8_t corners[4];
    int axis;  // 0 x, 1 y, 2 z
    int sign;  // direction of the move
  };
  static constexpr FaceDef kFaces[kCubeFaceCount] = {
      {{F0, F1, F2, F3}, 2, -1},  // front
      {{B0, B1, B2, B3}, 2, +1},  // back
      {{B0, F0, F3, B3}, 0, -1},  // left
      {{F0, F1, B1, B0}, 1, -1},  // top
      {{F1, B1, B2, F2}, 0, +1},  // right
      {{F3, F2, B2, B3}, 1, +1},  // bottom
  };
  for (int face = 0; face < kCubeFaceCount; ++face) {
    const FaceDef& def = kFaces[face];
    for (int k = 0; k < 4; ++k) {
      const uint8_t c = def.corners[k];
      Vector3 p = c < 4 ? f[c] : b[c - 4];
      float* axis = def.axis == 0 ? &p.x : def.axis == 1 ? &p.y : &p.z;
      *axis = F(*axis + def.sign * d);
      transform.TransformPoint(faces[face][k], p.x, p.y, p.z);
    }
  }
  viewpoint = eye;
  double sx = 0.0, sy = 0.0, sz = 0.0;
  for (const int face : {static_cast<int>(kCubeFront), static_cast<int>(kCubeBack)}) {
    for (int k = 0; k < 4; ++k) {
      sx += faces[face][k].x;
      sy += faces[face][k].y;
      sz += faces[face][k].z;
    }
  }
  centre = {F(sx / 8.0), F(sy / 8.0), F(sz / 8.0)};
  centreDistanceSquared = F(DistanceSquared(viewpoint, centre));
}

bool CubeGeometry::FaceVisible(int32_t face) const noexcept {
  if (face < 0 || face >= kCubeFaceCount) return false;
  double sx = 0.0, sy = 0.0, sz = 0.0;
  for (int k = 0; k < 4; ++k) {
    sx += faces[face][k].x;
    sy += faces[face][k].y;
    sz += faces[face][k].z;
  }
  const Vector3 mean{F(sx / 4.0), F(sy / 4.0), F(sz / 4.0)};
  // The angle at the face's middle between the box's centre and the viewer
  // is obtuse exactly when the face's outward side looks at the viewer.
  return static_cast<double>(centreDistanceSquared) >
         DistanceSquared(mean, centre) + DistanceSquared(mean, viewpoint);
}

uint8_t CubeGeometry::FaceQuad(int32_t face, FloatQuad projected,
                               Vector3 corners[4]) const noexcept {
  if (face < 0 || face >= kCubeFaceCount) return 0;
  for (int k = 0; k < 4; ++k) corners[k] = faces[face][k];
  transform.ProjectQuad(faces[face], projected);
  if (face == kCubeBack || face == kCubeTop) {
    const FloatPoint p0 = projected[0], p2 = projected[2];
    projected[0] = projected[1];
    projected[1] = p0;
    projected[2] = projected[3];
    projected[3] = p2;
  }
  return FaceVisible(face) ? 1 : 0;
}

bool CubeGeometry::SilhouetteOutline(FloatPoint out[kCubeOutlinePoints]) const noexcept {
  bool visible[kCubeFaceCount];
  for (int face = 0; face < kCubeFaceCount; ++face) {
    FloatQuad quad;
    Vector3 corners[4];
    visible[face] = FaceQuad(face, quad, corners) != 0;
  }
  const int fb = visible[kCubeFront] ? 2 : visible[kCubeBack] ? 1 : 0;
  const int tb = visible[kCubeTop] ? 2 : visible[kCubeBottom] ? 1 : 0;
  const int lr = visible[kCubeRight] ? 2 : visible[kCubeLeft] ? 1 : 0;
  const int row = fb * 9 + lr * 3 + tb;
  if (row == 0) return false;
  // A corner at or behind the camera has no place on the output: no outline
  // rather than one through the projection centre.
  FloatPoint points[kCubeOutlinePoints];
  for (int k = 0; k < kCubeOutlinePoints; ++k) {
    const uint8_t c = kOutline[row][k];
    const Vector3& p = c < 4 ? faces[kCubeFront][c] : faces[kCubeBack][c - 4];
    if (!transform.Project(points[k], p.x, p.y, p.z)) return false;
  }
  for (int k = 0; k < kCubeOutlinePoints; ++k) out[k] = points[k];
  return true;
}

bool CubeGeometry::FaceProjects(int32_t face) const noexcept {
  if (face < 0 || face >= kCubeFaceCount) return false;
  FloatQuad quad;
  return transform.ProjectQuad(faces[face], quad);
}

namespace {

// The order of FaceQuad's points among the face's corners.
constexpr int kFaceQuadOrder[2][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}};

inline bool Reordered(int32_t face) noexcept { return face == kCubeBack || face == kCubeTop; }

// The convex hull of `n` points (n <= kCubeCutPoints) by the
// monotone chain, counter-clockwise with x = h and y = v; collinear points
// are left out. Returns the hull's size.
int32_t ConvexHull(FloatPoint* points, int32_t n, FloatPoint* hull) noexcept {
  std::sort(points, points + n, [](const FloatPoint& a, const FloatPoint& b) {
    return a.h < b.h || (a.h == b.h && a.v < b.v);
  });
  auto cross = [](const FloatPoint& o, const FloatPoint& a, const FloatPoint& b) {
    return (static_cast<double>(a.h) - o.h) * (static_cast<double>(b.v) - o.v) -
           (static_cast<double>(a.v) - o.v) * (static_cast<double>(b.h) - o.h);
  };
  FloatPoint chain[2 * kCubeCutPoints];
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    while (k >= 2 && cross(chain[k - 2], chain[k - 1], points[i]) <= 0.0) --k;
    chain[k++] = points[i];
  }
  for (int32_t i = n - 2, lower = k + 1; i >= 0; --i) {
    while (k >= lower && cross(chain[k - 2], chain[k - 1], points[i]) <= 0.0) --k;
    chain[k++] = points[i];
  }
  const int32_t size = std::min(k - 1, kCubeCutPoints);
  for (int32_t i = 0; i < size; ++i) hull[i] = chain[i];
  return size;
}

}  // namespace

int32_t CubeGeometry::ClippedFace(int32_t face, const FloatQuad texture, const ClipGuard& guard,
                                  ClippedQuad& out) const noexcept {
  out.count = 0;
  if (face < 0 || face >= kCubeFaceCount) return 0;
  const int* order = kFaceQuadOrder[Reordered(face) ? 1 : 0];
  Vector3 corners[4];
  for (int k = 0; k < 4; ++k) corners[k] = faces[face][order[k]];
  return transform.ClipQuadToGuard(corners, texture, guard, out);
}

int32_t CubeGeometry::ClippedSilhouette(const ClipGuard& guard,
                                        FloatPoint out[kCubeClippedOutlinePoints]) const noexcept {
  bool anyVisible = false;
  double nearDepth = 0.0;
  for (int32_t face = 0; face < kCubeFaceCount; ++face) {
    anyVisible = anyVisible || FaceVisible(face);
    // Cut no nearer than any face needs: inside the guard every ray that
    // meets the box leaves it through a face no nearer than that face's own
    // near depth, so the cut box shows there as the whole box does.
    const double depth = transform.NearDepth(faces[face], guard);
    if (depth > 0.0 && (nearDepth == 0.0 || depth < nearDepth)) nearDepth = depth;
  }
  if (!anyVisible || nearDepth == 0.0) return 0;
  nearDepth = std::max(nearDepth, 4.0 * LayerTransform::kNearLimit);
  const Vector3* front = faces[kCubeFront];
  const Vector3* back = faces[kCubeBack];
  auto corner = [&](int c) -> const Vector3& { return c < 4 ? front[c] : back[c - 4]; };
  auto depthOf = [&](const Vector3& p) { return static_cast<double>(transform.d) + p.z; };
  FloatPoint points[kCubeCutPoints];
  int32_t n = 0;
  for (int c = 0; c < 8; ++c) {
    const Vector3& p = corner(c);
    if (depthOf(p) < nearDepth) continue;
    if (!transform.Project(points[n++], p.x, p.y, p.z)) return 0;
  }
  for (int i = 0; i < 4; ++i) {
    const int edges[3][2] = {{i, (i + 1) % 4}, {4 + i, 4 + (i + 1) % 4}, {i, 4 + i}};
    for (const auto& e : edges) {
      const Vector3& a = corner(e[0]);
      const Vector3& b = corner(e[1]);
      const double wa = depthOf(a), wb = depthOf(b);
      if ((wa >= nearDepth) == (wb >= nearDepth)) continue;
      const double t = (nearDepth - wa) / (wb - wa);
      auto at = [t](double p, double q) { return p + (q - p) * t; };
      if (!transform.ProjectAtDepth(points[n++], at(a.x, b.x), at(a.y, b.y), nearDepth)) {
        return 0;
      }
    }
  }
  if (n < 3) return 0;
  FloatPoint hull[kCubeCutPoints];
  const int32_t size = ConvexHull(points, n, hull);
  if (size < 3) return 0;
  // Cut points of an edge nearly edge-on to the camera project far out:
  // the rasterizer sees only the part near the guard.
  FloatPoint cut[kCubeClippedOutlinePoints];
  const int32_t kept = ClipOutlineToGuard(hull, size, guard, cut);
  if (kept < 3) return 0;
  for (int32_t i = 0; i < kept; ++i) out[i] = cut[i];
  return kept;
}

}  // namespace korvo
