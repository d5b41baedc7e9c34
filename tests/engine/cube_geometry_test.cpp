#include "engine/cube_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "engine/image_buffer.h"
#include "engine/param_ids.h"
#include "tests/engine/core_test_helpers.h"
#include "tests/support/camera_rays.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using namespace param_id;

using testing::Rect;

// A 100 x 100 output with the layer transform at the identity (scale 100,
// position at the centre, no distance, no rotation): the box built on the
// whole output with depth 100 spans 0..100 on every axis, centre (50, 50, 50).
class CubeGeometryTest : public ::testing::Test {
 protected:
  CubeGeometryTest() : output_(Rect(100, 100)) {
    services_.output = &output_;
    services_.SetSnapshotValue(kIdXScale, 100.0f);
    services_.SetSnapshotValue(kIdYScale, 100.0f);
    services_.SetSnapshotValue(kIdPositionX, 0.5f);
    services_.SetSnapshotValue(kIdPositionY, 0.5f);
    services_.SetSnapshotValue(kIdPivotX, 0.5f);  // pivot at the box's middle
    services_.SetSnapshotValue(kIdPivotY, 0.5f);
    services_.SetSnapshotValue(kIdZPivot, 0.5f);
    SetEye(50.0f, 50.0f, -400.0f);
  }
  // The viewpoint in box coordinates, through the camera ids.
  void SetEye(float x, float y, float z) {
    services_.SetSnapshotValue(kIdCameraX, x / 100.0f);
    services_.SetSnapshotValue(kIdCameraY, y / 100.0f);
    services_.SetSnapshotValue(kIdCameraZ, -z / 100.0f);
  }
  CubeGeometry BuildBox(float depth = 100.0f) {
    FloatQuad front;
    RectToQuad(Rect(100, 100), front);
    CubeGeometry cube;
    cube.Build(front, depth);
    return cube;
  }

  ImageBuffer output_;
  korvo::testing::FakeServices services_;
};

uint32_t VisibleMask(const CubeGeometry& cube) {
  uint32_t mask = 0;
  for (int face = 0; face < kCubeFaceCount; ++face) {
    FloatQuad q;
    Vector3 c[4];
    if (cube.FaceQuad(face, q, c)) mask |= 1u << face;
  }
  return mask;
}

TEST_F(CubeGeometryTest, TheTwentySixAxisDirectionsSeeTheFacesTheyFace) {
  for (int dx = -1; dx <= 1; ++dx) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dz = -1; dz <= 1; ++dz) {
        if (dx == 0 && dy == 0 && dz == 0) continue;
        SetEye(50.0f + 200.0f * dx, 50.0f + 200.0f * dy, 50.0f + 200.0f * dz);
        const CubeGeometry cube = BuildBox();
        uint32_t expected = 0;
        if (dz < 0) expected |= 1u << kCubeFront;
        if (dz > 0) expected |= 1u << kCubeBack;
        if (dx < 0) expected |= 1u << kCubeLeft;
        if (dx > 0) expected |= 1u << kCubeRight;
        if (dy < 0) expected |= 1u << kCubeTop;
        if (dy > 0) expected |= 1u << kCubeBottom;
        EXPECT_EQ(VisibleMask(cube), expected) << dx << " " << dy << " " << dz;
      }
    }
  }
}

TEST_F(CubeGeometryTest, AViewpointInAFacesPlaneSeesItHidden) {
  // In the front plane (z = 0) to the left and above: only left and top.
  SetEye(-300.0f, -200.0f, 0.0f);
  EXPECT_EQ(VisibleMask(BuildBox()), (1u << kCubeLeft) | (1u << kCubeTop));
  // In the right face's plane in front of the box: the front alone.
  SetEye(100.0f, 50.0f, -300.0f);
  EXPECT_EQ(VisibleMask(BuildBox()), 1u << kCubeFront);
}

TEST_F(CubeGeometryTest, FacesTakeTheTableCornersAndMoveOutByTheDisplacement) {
  services_.SetSnapshotValue(kIdCubeDisplacement, 0.1f);  // 10 pixels on a 100-wide output
  const CubeGeometry cube = BuildBox(40.0f);
  // Per face: the axis it moves along, the coordinate it then has, and the
  // (x, y) of its corners (z of front and back fixed by the move).
  struct Expect {
    int face;
    float corners[4][3];
  };
  const Expect table[] = {
      {kCubeFront, {{0, 0, -10}, {100, 0, -10}, {100, 100, -10}, {0, 100, -10}}},
      {kCubeBack, {{0, 0, 50}, {100, 0, 50}, {100, 100, 50}, {0, 100, 50}}},
      {kCubeLeft, {{-10, 0, 40}, {-10, 0, 0}, {-10, 100, 0}, {-10, 100, 40}}},
      {kCubeTop, {{0, -10, 0}, {100, -10, 0}, {100, -10, 40}, {0, -10, 40}}},
      {kCubeRight, {{110, 0, 0}, {110, 0, 40}, {110, 100, 40}, {110, 100, 0}}},
      {kCubeBottom, {{0, 110, 0}, {100, 110, 0}, {100, 110, 40}, {0, 110, 40}}},
  };
  for (const Expect& e : table) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(cube.faces[e.face][k].x, e.corners[k][0]) << e.face << " " << k;
      EXPECT_EQ(cube.faces[e.face][k].y, e.corners[k][1]) << e.face << " " << k;
      EXPECT_EQ(cube.faces[e.face][k].z, e.corners[k][2]) << e.face << " " << k;
    }
  }
  // The centre is the mean of the moved front and back corners.
  EXPECT_EQ(cube.centre.x, 50.0f);
  EXPECT_EQ(cube.centre.y, 50.0f);
  EXPECT_EQ(cube.centre.z, 20.0f);
}

TEST_F(CubeGeometryTest, ViewpointComesFromTheCameraAndDoublesItsRowWithFields) {
  SetEye(25.0f, 12.5f, -250.0f);
  CubeGeometry cube = BuildBox();
  EXPECT_EQ(cube.viewpoint.x, 25.0f);
  EXPECT_EQ(cube.viewpoint.y, 12.5f);
  EXPECT_EQ(cube.viewpoint.z, -250.0f);
  services_.fields = true;
  cube = BuildBox();
  EXPECT_EQ(cube.viewpoint.y, 25.0f);
}

TEST_F(CubeGeometryTest, AFaceIndexOutsideTheSixAnswersZeroAndWritesNothing) {
  const CubeGeometry cube = BuildBox();
  for (int face : {6, -1, 100, -100000}) {
    FloatQuad q = {{7, 7}, {7, 7}, {7, 7}, {7, 7}};
    Vector3 c[4] = {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}, {9, 9, 9}};
    EXPECT_EQ(cube.FaceQuad(face, q, c), 0) << face;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(q[k].v, 7.0f);
      EXPECT_EQ(c[k].x, 9.0f);
    }
  }
}

TEST_F(CubeGeometryTest, ProjectedQuadOfTheFrontIsTheFrontQuadAndCornersAreTransformed) {
  const CubeGeometry cube = BuildBox();
  FloatQuad q;
  Vector3 c[4];
  ASSERT_EQ(cube.FaceQuad(kCubeFront, q, c), 1);
  const FloatPoint expected[4] = {{0, 0}, {0, 100}, {100, 100}, {100, 0}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(q[k].v, expected[k].v) << k;
    EXPECT_EQ(q[k].h, expected[k].h) << k;
    EXPECT_EQ(c[k].z, 0.0f);
  }
}

TEST_F(CubeGeometryTest, NoVisibleFaceLeavesTheOutlineUntouched) {
  SetEye(50.0f, 50.0f, 50.0f);  // inside the box
  const CubeGeometry cube = BuildBox();
  FloatPoint out[kCubeOutlinePoints];
  for (FloatPoint& p : out) p = {-3.0f, -4.0f};
  EXPECT_FALSE(cube.SilhouetteOutline(out));
  for (const FloatPoint& p : out) {
    EXPECT_EQ(p.v, -3.0f);
    EXPECT_EQ(p.h, -4.0f);
  }
}

TEST_F(CubeGeometryTest, CornersBehindTheCameraGiveNoOutlineAndNoDrawableFace) {
  // The camera plane cuts the box at z = 50: the front half cannot project.
  SetEye(-300.0f, 50.0f, 50.0f);
  const CubeGeometry cube = BuildBox();
  EXPECT_EQ(VisibleMask(cube), 1u << kCubeLeft);
  FloatPoint out[kCubeOutlinePoints];
  for (FloatPoint& p : out) p = {-3.0f, -4.0f};
  EXPECT_FALSE(cube.SilhouetteOutline(out));
  EXPECT_EQ(out[0].v, -3.0f);
  EXPECT_FALSE(cube.FaceProjects(kCubeLeft));
  EXPECT_FALSE(cube.FaceProjects(kCubeFront));
  EXPECT_TRUE(cube.FaceProjects(kCubeBack));
  EXPECT_FALSE(cube.FaceProjects(6));
  // Seen from in front every face projects.
  SetEye(50.0f, 50.0f, -400.0f);
  const CubeGeometry seen = BuildBox();
  for (int face = 0; face < kCubeFaceCount; ++face) EXPECT_TRUE(seen.FaceProjects(face)) << face;
}

TEST_F(CubeGeometryTest, DepthZeroMakesFrontAndBackCoincide) {
  const CubeGeometry cube = BuildBox(0.0f);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(cube.faces[kCubeFront][k].z, cube.faces[kCubeBack][k].z);
  }
  // The viewer is on neither side of a box of no depth: both count hidden.
  EXPECT_EQ(VisibleMask(cube) & 3u, 0u);
}

// Signed area of a projected quad, x = h and y = v.
double SignedArea(const FloatQuad q) {
  double a = 0.0;
  for (int k = 0; k < 4; ++k) {
    const FloatPoint& p = q[k];
    const FloatPoint& n = q[(k + 1) % 4];
    a += static_cast<double>(p.h) * n.v - static_cast<double>(n.h) * p.v;
  }
  return a / 2.0;
}

double Cross(const FloatPoint& o, const FloatPoint& a, const FloatPoint& b) {
  return (static_cast<double>(a.h) - o.h) * (static_cast<double>(b.v) - o.v) -
         (static_cast<double>(a.v) - o.v) * (static_cast<double>(b.h) - o.h);
}

// The convex hull's corners in counter-clockwise order (x = h, y = v),
// collinear points left out.
std::vector<FloatPoint> Hull(std::vector<FloatPoint> pts) {
  std::sort(pts.begin(), pts.end(), [](const FloatPoint& a, const FloatPoint& b) {
    return a.h < b.h || (a.h == b.h && a.v < b.v);
  });
  std::vector<FloatPoint> h(2 * pts.size());
  size_t k = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    while (k >= 2 && Cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
    h[k++] = pts[i];
  }
  for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
    while (k >= t && Cross(h[k - 2], h[k - 1], pts[i - 1]) <= 0) --k;
    h[k++] = pts[i - 1];
  }
  h.resize(k - 1);
  return h;
}

bool Same(const FloatPoint& a, const FloatPoint& b) { return a.v == b.v && a.h == b.h; }

// Random turns of a box of random depth seen from in front: whenever a face
// is visible the outline's distinct points are the hull of the eight
// projected corners, in order round it; and every visible face keeps the
// winding the front face has when seen from the front (no mirrored picture).
TEST_F(CubeGeometryTest, OutlineIsTheConvexHullOfTheProjectedCornersAndNoFaceIsMirrored) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
  std::uniform_real_distribution<float> depthRange(20.0f, 200.0f);
  FloatQuad front;
  RectToQuad(Rect(100, 100), front);
  const double frontSign = SignedArea(front) > 0 ? 1.0 : -1.0;
  int checked = 0, facesChecked[kCubeFaceCount] = {};
  for (int trial = 0; trial < 3000; ++trial) {
    const float depth = depthRange(rng);
    services_.SetSnapshotValue(kIdTumble, angle(rng));
    services_.SetSnapshotValue(kIdSpin, angle(rng));
    services_.SetSnapshotValue(kIdRotate, angle(rng));
    services_.SetSnapshotValue(kIdZPivot, depth / 200.0f);
    CubeGeometry cube;
    cube.Build(front, depth);

    // Leave out views close to a face's plane, where a hull corner is
    // numerically collinear with its neighbours.
    bool nearEdgeOn = false;
    for (int face = 0; face < kCubeFaceCount; ++face) {
      Vector3 m{};
      for (int k = 0; k < 4; ++k) {
        m.x += cube.faces[face][k].x / 4.0f;
        m.y += cube.faces[face][k].y / 4.0f;
        m.z += cube.faces[face][k].z / 4.0f;
      }
      auto d2 = [](const Vector3& a, const Vector3& b) {
        const double x = a.x - b.x, y = a.y - b.y, z = a.z - b.z;
        return x * x + y * y + z * z;
      };
      const double margin =
          d2(cube.viewpoint, cube.centre) - d2(m, cube.centre) - d2(m, cube.viewpoint);
      if (std::fabs(margin) < 1e-2 * d2(cube.viewpoint, cube.centre)) nearEdgeOn = true;
    }
    if (nearEdgeOn) continue;

    for (int face = 0; face < kCubeFaceCount; ++face) {
      FloatQuad q;
      Vector3 c[4];
      if (!cube.FaceQuad(face, q, c)) continue;
      EXPECT_GT(SignedArea(q) * frontSign, 0.0) << "face " << face << " trial " << trial;
      ++facesChecked[face];
    }

    FloatPoint outline[kCubeOutlinePoints];
    ASSERT_TRUE(cube.SilhouetteOutline(outline)) << trial;
    std::vector<FloatPoint> corners;
    for (int f : {static_cast<int>(kCubeFront), static_cast<int>(kCubeBack)}) {
      for (int k = 0; k < 4; ++k) {
        FloatPoint p;
        ASSERT_TRUE(
            cube.transform.Project(p, cube.faces[f][k].x, cube.faces[f][k].y, cube.faces[f][k].z));
        corners.push_back(p);
      }
    }
    const std::vector<FloatPoint> hull = Hull(corners);
    std::vector<FloatPoint> distinct;
    for (const FloatPoint& p : outline) {
      if (distinct.empty() || !Same(distinct.back(), p)) distinct.push_back(p);
    }
    while (distinct.size() > 1 && Same(distinct.front(), distinct.back())) distinct.pop_back();
    ASSERT_EQ(distinct.size(), hull.size()) << "trial " << trial;
    // Same cycle, in either direction.
    size_t start = 0;
    while (start < hull.size() && !Same(hull[start], distinct[0])) ++start;
    ASSERT_LT(start, hull.size()) << "trial " << trial;
    const size_t n = hull.size();
    bool forward = true, backward = true;
    for (size_t i = 0; i < n; ++i) {
      if (!Same(distinct[i], hull[(start + i) % n])) forward = false;
      if (!Same(distinct[i], hull[(start + n - i) % n])) backward = false;
    }
    EXPECT_TRUE(forward || backward) << "trial " << trial;
    ++checked;
  }
  EXPECT_GT(checked, 1000);
  for (int face = 0; face < kCubeFaceCount; ++face) EXPECT_GT(facesChecked[face], 100) << face;
}

// ---------------------------------------------------------------------------
// A box the camera plane cuts

// The box turned by 40 degrees about its vertical axis and brought 80
// towards a camera at z = -60, so that the camera plane cuts it while the
// camera stays outside it.
class CubeCutByTheCameraPlaneTest : public CubeGeometryTest {
 protected:
  CubeCutByTheCameraPlaneTest() {
    services_.SetSnapshotValue(kIdSpin, 40.0f);
    services_.SetSnapshotValue(kIdDistance, -0.8f);
    SetEye(50.0f, 50.0f, -60.0f);
    cube_ = BuildBox();
  }
  CubeGeometry cube_;
};

TEST_F(CubeCutByTheCameraPlaneTest,
       TheCutBoxOutlineIsTheHullOfWhatLiesInFrontAndSeesWhatTheGuardSees) {
  // The set-up: some corners behind the camera, the camera outside the box.
  int behind = 0;
  for (int face : {kCubeFront, kCubeBack}) {
    for (int k = 0; k < 4; ++k) behind += 60.0 + cube_.faces[face][k].z <= 0.0 ? 1 : 0;
  }
  ASSERT_GT(behind, 0);
  ASSERT_LT(behind, 8);
  FloatPoint table[kCubeOutlinePoints];
  EXPECT_FALSE(cube_.SilhouetteOutline(table));
  const ClipGuard guard{-2.0, -2.0, 102.0, 102.0};
  FloatPoint outline[kCubeClippedOutlinePoints];
  const int32_t n = cube_.ClippedSilhouette(guard, outline);
  ASSERT_GE(n, 3);
  // Convex, turning one way.
  for (int32_t i = 0; i < n; ++i) {
    const FloatPoint& a = outline[i];
    const FloatPoint& b = outline[(i + 1) % n];
    const FloatPoint& c = outline[(i + 2) % n];
    const double turn = (static_cast<double>(b.h) - a.h) * (static_cast<double>(c.v) - b.v) -
                        (static_cast<double>(b.v) - a.v) * (static_cast<double>(c.h) - b.h);
    EXPECT_GT(turn, 0.0) << i;
  }
  // Inside the guard, an output point lies in the outline exactly when its
  // ray meets the box in front of the camera (away from the outline's edge).
  auto inOutline = [&](double h, double v, double margin) {
    for (int32_t i = 0; i < n; ++i) {
      const FloatPoint& a = outline[i];
      const FloatPoint& b = outline[(i + 1) % n];
      const double ex = static_cast<double>(b.h) - a.h, ey = static_cast<double>(b.v) - a.v;
      const double side = (ex * (v - a.v) - ey * (h - a.h)) / std::hypot(ex, ey);
      if (side < margin) return false;
    }
    return true;
  };
  auto rayMeetsBox = [&](double h, double v) {
    return korvo::testing::EnteredFace(cube_, h, v) >= 0;
  };
  int inside = 0, outside = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) {
      const double h = x + 0.5, v = y + 0.5;
      if (inOutline(h, v, 0.01)) {
        EXPECT_TRUE(rayMeetsBox(h, v)) << y << " " << x;
        ++inside;
      } else if (!inOutline(h, v, -0.01)) {
        EXPECT_FALSE(rayMeetsBox(h, v)) << y << " " << x;
        ++outside;
      }
    }
  }
  EXPECT_GT(inside, 1000);
  EXPECT_GT(outside, 100);
}

TEST_F(CubeCutByTheCameraPlaneTest, AFaceCutByTheCameraPlaneKeepsFaceQuadsOrder) {
  const FloatQuad texture = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  const ClipGuard guard{-2.0, -2.0, 102.0, 102.0};
  for (int face = 0; face < kCubeFaceCount; ++face) {
    FloatQuad quad;
    Vector3 corners[4];
    cube_.FaceQuad(face, quad, corners);
    ClippedQuad out;
    const int32_t n = cube_.ClippedFace(face, texture, guard, out);
    if (cube_.FaceProjects(face)) continue;
    // Every kept corner is one of FaceQuad's points, with the texture
    // position of that point.
    for (int32_t k = 0; k < n; ++k) {
      for (int i = 0; i < 4; ++i) {
        if (out.source[k].v == texture[i].v && out.source[k].h == texture[i].h) {
          EXPECT_EQ(out.points[k].v, quad[i].v) << face << " " << k;
          EXPECT_EQ(out.points[k].h, quad[i].h) << face << " " << k;
        }
      }
    }
  }
  ClippedQuad none;
  EXPECT_EQ(cube_.ClippedFace(6, texture, guard, none), 0);
  EXPECT_EQ(cube_.ClippedFace(-1, texture, guard, none), 0);
}

}  // namespace
}  // namespace korvo
