// A quad reaching behind the camera: the nearest depth of its plane that an
// output rectangle sees and the part of the quad in front of a near plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/image_buffer.h"
#include "engine/layer_transform.h"
#include "tests/engine/core_test_helpers.h"
#include "tests/support/camera_rays.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using testing::Rect;

// The camera at (50, 30, -200): the plane z = -200 is the camera plane.
LayerTransform Camera() {
  LayerTransform t;
  t.cx = 50.0f;
  t.cy = 30.0f;
  t.d = 200.0f;
  return t;
}

using testing::Cross;
using testing::Dot;
using testing::Of;
using testing::Sub;
using V3 = testing::RayVector;

// The depth (d + z) at which the ray from the camera through the output
// point (h, v) (v before any halving) meets the plane through a, b, c; not
// finite when it meets it nowhere.
double RayDepth(const LayerTransform& t, V3 a, V3 b, V3 c, double h, double v) {
  const V3 eye = testing::Eye(t);
  const V3 ray = testing::RayThrough(t, h, v);
  const V3 n = Cross(Sub(b, a), Sub(c, a));
  const double s = Dot(n, ray);
  if (s == 0.0) return std::nan("");
  const double along = Dot(n, Sub(a, eye)) / s;
  return along * t.d;
}

struct PlaneRow {
  const char* name;
  Vector3 corners[4];
};

// Quads of 100 x 60 turned about a vertical or a horizontal axis, or both,
// each with a corner behind the camera.
const PlaneRow kPlanes[] = {
    {"spun", {{-40, 0, -300}, {140, 0, 100}, {140, 60, 100}, {-40, 60, -300}}},
    {"tumbled", {{0, -30, -260}, {100, -30, -260}, {100, 90, 50}, {0, 90, 50}}},
    {"both", {{-20, -10, -320}, {120, 0, -50}, {110, 70, 80}, {-30, 60, -190}}},
    {"far off", {{300, 0, -250}, {500, 0, 100}, {500, 60, 100}, {300, 60, -250}}},
};

TEST(CameraPlaneClipTest, NearDepthIsTheNearestDepthTheGuardSees) {
  korvo::testing::FakeServices services;
  const LayerTransform t = Camera();
  for (const bool fields : {false, true}) {
    services.fields = fields;
    const ClipGuard guard{-2.0, -2.0, 62.0, 102.0};
    for (const PlaneRow& row : kPlanes) {
      const V3 a = Of(row.corners[0]), b = Of(row.corners[1]), c = Of(row.corners[2]);
      // The nearest depth in front of the camera over a grid of the guard
      // (its corners included).
      double nearest = 0.0;
      for (int i = 0; i <= 64; ++i) {
        for (int j = 0; j <= 64; ++j) {
          const double v = guard.top + (guard.bottom - guard.top) * i / 64.0;
          const double h = guard.left + (guard.right - guard.left) * j / 64.0;
          const double depth = RayDepth(t, a, b, c, h, fields ? 2.0 * v : v);
          if (depth > 0.0 && (nearest == 0.0 || depth < nearest)) nearest = depth;
        }
      }
      const double got = t.NearDepth(row.corners, guard);
      if (nearest == 0.0) {
        EXPECT_EQ(got, 0.0) << row.name << " fields " << fields;
      } else {
        EXPECT_NEAR(got, nearest, nearest * 1e-6) << row.name << " fields " << fields;
      }
    }
  }
}

TEST(CameraPlaneClipTest, APlaneTheGuardDoesNotSeeHasNoNearDepth) {
  korvo::testing::FakeServices services;
  const LayerTransform t = Camera();
  const ClipGuard guard{0.0, 0.0, 60.0, 100.0};
  // Every ray through the guard meets this plane behind the camera.
  const Vector3 behind[4] = {{0, 0, -250}, {100, 0, -250}, {100, 60, -260}, {0, 60, -260}};
  EXPECT_EQ(t.NearDepth(behind, guard), 0.0);
  // The camera lies in this plane: it is seen edge-on.
  const Vector3 edgeOn[4] = {{50, 30, -200}, {150, 30, -200}, {150, 30, 0}, {50, 30, 0}};
  EXPECT_EQ(t.NearDepth(edgeOn, guard), 0.0);
  // Four corners on one line span no plane.
  const Vector3 line[4] = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  EXPECT_EQ(t.NearDepth(line, guard), 0.0);
  ClippedQuad out;
  const FloatQuad source = {{0, 0}, {0, 10}, {10, 10}, {10, 0}};
  EXPECT_EQ(t.ClipQuadToGuard(behind, source, guard, out), 0);
  EXPECT_EQ(out.count, 0);
}

TEST(CameraPlaneClipTest, TheCutKeepsTheCornersInFrontAndCrossesEdgesWhereThePlaneCarriesThem) {
  korvo::testing::FakeServices services;
  const LayerTransform t = Camera();
  const double nearDepth = 20.0;  // z = -180
  const FloatQuad source = {{0, 0}, {0, 80}, {40, 80}, {40, 0}};
  struct Row {
    float z[4];
    int32_t count;
  };
  // Corners of a 100 x 60 quad at the depths given; the count of the part
  // at depth 20 or more.
  const Row rows[] = {
      {{0, 0, 0, 0}, 4},          {{-300, 0, 0, 0}, 5},          {{-300, -300, 0, 0}, 4},
      {{-300, -300, -300, 0}, 3}, {{-300, -300, -300, -300}, 0}, {{-180, 0, 0, -190}, 5},
      {{0, -300, 0, -300}, 0},
  };
  // The last row is no plane (a twisted quad): cut into two pieces it would
  // give six points, no convex outline, and is not drawn.
  for (const Row& row : rows) {
    const Vector3 corners[4] = {
        {0, 0, row.z[0]}, {100, 0, row.z[1]}, {100, 60, row.z[2]}, {0, 60, row.z[3]}};
    ClippedQuad out;
    const int32_t count = t.ClipQuad(corners, source, nearDepth, out);
    ASSERT_EQ(count, row.count) << row.z[0] << " " << row.z[1] << " " << row.z[2] << " "
                                << row.z[3];
    EXPECT_EQ(out.count, count);
    // Walk the quad's edges as an independent cut would and compare point
    // by point.
    int32_t k = 0;
    for (int i = 0; i < 4 && count > 0; ++i) {
      const int j = (i + 1) % 4;
      const double wi = 200.0 + corners[i].z, wj = 200.0 + corners[j].z;
      if (wi >= nearDepth) {
        FloatPoint p;
        ASSERT_TRUE(t.Project(p, corners[i].x, corners[i].y, corners[i].z));
        EXPECT_EQ(out.points[k].v, p.v);
        EXPECT_EQ(out.points[k].h, p.h);
        EXPECT_EQ(out.source[k].v, source[i].v);
        EXPECT_EQ(out.source[k].h, source[i].h);
        ++k;
      }
      if ((wi >= nearDepth) != (wj >= nearDepth)) {
        const double f = (nearDepth - wi) / (wj - wi);
        const double x = corners[i].x + (corners[j].x - corners[i].x) * f;
        const double y = corners[i].y + (corners[j].y - corners[i].y) * f;
        // The crossing projects at the near depth.
        EXPECT_NEAR(out.points[k].h, 50.0 + 200.0 * (x - 50.0) / nearDepth, 1e-3);
        EXPECT_NEAR(out.points[k].v, 30.0 + 200.0 * (y - 30.0) / nearDepth, 1e-3);
        EXPECT_NEAR(out.source[k].v, source[i].v + (source[j].v - source[i].v) * f, 1e-4);
        EXPECT_NEAR(out.source[k].h, source[i].h + (source[j].h - source[i].h) * f, 1e-4);
        ++k;
      }
    }
    EXPECT_EQ(k, count);
  }
}

// The source position the scan converter gives the point (h, v) of a
// convex outline: linear along the edges by height, then linear across the
// row between its two edges.
FloatPoint ScanSource(const ClippedQuad& o, double h, double v) {
  double left = HUGE_VAL, right = -HUGE_VAL;
  double leftV = 0, leftH = 0, rightV = 0, rightH = 0;
  for (int32_t i = 0; i < o.count; ++i) {
    const FloatPoint& a = o.points[i];
    const FloatPoint& b = o.points[(i + 1) % o.count];
    if (a.v == b.v || v < std::min(a.v, b.v) || v > std::max(a.v, b.v)) continue;
    const double f = (v - a.v) / (static_cast<double>(b.v) - a.v);
    const double x = a.h + (static_cast<double>(b.h) - a.h) * f;
    const double sv =
        o.source[i].v + (static_cast<double>(o.source[(i + 1) % o.count].v) - o.source[i].v) * f;
    const double sh =
        o.source[i].h + (static_cast<double>(o.source[(i + 1) % o.count].h) - o.source[i].h) * f;
    if (x < left) left = x, leftV = sv, leftH = sh;
    if (x > right) right = x, rightV = sv, rightH = sh;
  }
  const double f = right > left ? (h - left) / (right - left) : 0.0;
  return {static_cast<float>(leftV + (rightV - leftV) * f),
          static_cast<float>(leftH + (rightH - leftH) * f)};
}

TEST(CameraPlaneClipTest, APlaneNearlyEdgeOnIsCutToTheGuardWithTheScanConvertersSource) {
  korvo::testing::FakeServices services;
  const LayerTransform t = Camera();
  const ClipGuard guard{-2.0, -2.0, 62.0, 102.0};
  const FloatQuad source = {{0, 0}, {0, 80}, {40, 80}, {40, 0}};
  // The plane y = 30.01 + 0.004 (z + 200) + 0.0002 (x - 50), a hundredth of
  // a pixel below the camera (y = 30) and falling away from it, turned a
  // little about the vertical: its near edge, behind the camera, is cut
  // where it projects hundreds of thousands of pixels out.
  const Vector3 corners[4] = {
      {-150, 29.17f, -400}, {250, 30.45f, -100}, {250, 32.45f, 400}, {-150, 31.17f, 100}};
  for (const bool fields : {false, true}) {
    services.fields = fields;
    ClippedQuad cut;
    ASSERT_GT(t.ClipQuad(corners, source, t.NearDepth(corners, guard), cut), 0);
    double farthest = 0.0;
    for (int32_t i = 0; i < cut.count; ++i) {
      farthest = std::max(farthest, std::fabs(static_cast<double>(cut.points[i].h)));
    }
    ASSERT_GT(farthest, 1e5);
    ClippedQuad out;
    const int32_t n = t.ClipQuadToGuard(corners, source, guard, out);
    ASSERT_GE(n, 3);
    ASSERT_LE(n, kClippedQuadPoints);
    int corners_ = 0;
    for (int32_t i = 0; i < n; ++i) {
      const FloatPoint& p = out.points[i];
      EXPECT_TRUE(p.v >= guard.top && p.v <= guard.bottom && p.h >= guard.left &&
                  p.h <= guard.right)
          << i << ": " << p.v << " " << p.h;
      const bool onTopOrBottom = p.v == guard.top || p.v == guard.bottom;
      const bool onLeftOrRight = p.h == guard.left || p.h == guard.right;
      corners_ += onTopOrBottom && onLeftOrRight ? 1 : 0;
      // Where the whole outline's scan conversion puts the source.
      const FloatPoint want = ScanSource(cut, p.h, p.v);
      EXPECT_NEAR(out.source[i].v, want.v, 0.005) << i << " fields " << fields;
      EXPECT_NEAR(out.source[i].h, want.h, 0.005) << i << " fields " << fields;
    }
    // The guard's lower corners lie inside the plane's outline.
    EXPECT_EQ(corners_, 2) << fields;
  }
}

// A quad in front of the camera, in the plane z = 0, which the camera at
// distance 200 projects onto the output unchanged: corner (x, y) to (h, v).
void FlatCorners(const FloatPoint (&at)[4], Vector3 (&corners)[4]) {
  for (int i = 0; i < 4; ++i) corners[i] = {at[i].h, at[i].v, 0.0f};
}

// A corner of the quad on a side of the guard, the edge before it coming
// from outside: the cut meets that edge at the corner itself, at the end
// of the outline, and the point is not given twice (an edge of no length
// would hold the scan converter's chain back a band at that corner).
TEST(CameraPlaneClipTest, ACornerOnTheGuardIsNotRepeatedWhereTheOutlineCloses) {
  korvo::testing::FakeServices services;
  const LayerTransform t = Camera();
  const ClipGuard guard{0.0, 0.0, 60.0, 100.0};
  const FloatQuad source = {{0, 0}, {0, 80}, {40, 80}, {40, 0}};
  // (v, h): the first corner on the left side, the last one left of it.
  const FloatPoint at[4] = {{20, 0}, {10, 70}, {50, 60}, {40, -30}};
  Vector3 corners[4];
  FlatCorners(at, corners);
  ClippedQuad out;
  ASSERT_EQ(t.ClipQuadToGuard(corners, source, guard, out), 4);
  EXPECT_EQ(out.points[0].v, 20.0f);
  EXPECT_EQ(out.points[0].h, 0.0f);
  for (int32_t i = 0; i < out.count; ++i) {
    const FloatPoint& a = out.points[i];
    const FloatPoint& b = out.points[(i + 1) % out.count];
    EXPECT_FALSE(a.v == b.v && a.h == b.h) << i;
  }
}

// A quad over the whole left side of the guard and beyond its top and
// bottom: the top cut makes the guard's top-left corner on the left cut's
// edge, and the bottom cut the bottom-left corner on the edge from it.
// Both lie inside the quad and take the source the quad's own scan
// conversion gives them, which along the left side is not linear.
TEST(CameraPlaneClipTest, GuardCornersCutOneAfterTheOtherTakeTheScanConvertersSource) {
  korvo::testing::FakeServices services;
  const LayerTransform t = Camera();
  const ClipGuard guard{0.0, 0.0, 60.0, 100.0};
  const FloatQuad source = {{0, 0}, {0, 80}, {40, 80}, {40, 0}};
  const FloatPoint at[4] = {{-50, -30}, {-10, 60}, {70, 80}, {90, -60}};
  Vector3 corners[4];
  FlatCorners(at, corners);
  ClippedQuad whole;
  ASSERT_EQ(t.ClipQuad(corners, source, 200.0, whole), 4);
  ClippedQuad out;
  const int32_t n = t.ClipQuadToGuard(corners, source, guard, out);
  ASSERT_GE(n, 3);
  int guardCorners = 0;
  for (int32_t i = 0; i < n; ++i) {
    const FloatPoint& p = out.points[i];
    const FloatPoint want = ScanSource(whole, p.h, p.v);
    EXPECT_NEAR(out.source[i].v, want.v, 1e-3) << i << ": " << p.v << " " << p.h;
    EXPECT_NEAR(out.source[i].h, want.h, 1e-3) << i << ": " << p.v << " " << p.h;
    guardCorners += p.h == 0.0f && (p.v == 0.0f || p.v == 60.0f) ? 1 : 0;
  }
  EXPECT_EQ(guardCorners, 2);
}

TEST(CameraPlaneClipTest, NoCutNearerThanTheNearLimit) {
  korvo::testing::FakeServices services;
  const LayerTransform t = Camera();
  const Vector3 corners[4] = {{0, 0, 0}, {100, 0, 0}, {100, 60, -300}, {0, 60, -300}};
  const FloatQuad source = {{0, 0}, {0, 80}, {40, 80}, {40, 0}};
  for (const double nearDepth :
       {0.0, -5.0, static_cast<double>(LayerTransform::kNearLimit), std::nan(""), HUGE_VAL}) {
    ClippedQuad out;
    out.count = 7;
    EXPECT_EQ(t.ClipQuad(corners, source, nearDepth, out), 0) << nearDepth;
    EXPECT_EQ(out.count, 0);
  }
}

}  // namespace
}  // namespace korvo
