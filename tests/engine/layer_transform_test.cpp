#include "engine/layer_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/param_ids.h"
#include "tests/engine/core_test_helpers.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using namespace param_id;

using testing::Rect;

// A 100 x 60 output with the transform's parameters at a plain placement:
// scales 100, position at the centre, distance 0, no rotation, camera
// centred at distance 2 W.
class LayerTransformTest : public ::testing::Test {
 protected:
  LayerTransformTest() : output_(Rect(60, 100)) {
    services_.output = &output_;
    services_.SetSnapshotValue(kIdXScale, 100.0f);
    services_.SetSnapshotValue(kIdYScale, 100.0f);
    services_.SetSnapshotValue(kIdPositionX, 0.5f);
    services_.SetSnapshotValue(kIdPositionY, 0.5f);
    services_.SetSnapshotValue(kIdCameraX, 0.5f);
    services_.SetSnapshotValue(kIdCameraY, 0.5f);
    services_.SetSnapshotValue(kIdCameraZ, 2.0f);
  }
  ImageBuffer output_;
  korvo::testing::FakeServices services_;
};

TEST_F(LayerTransformTest, PlainPlacementMapsTheLayerOntoTheOutputExactly) {
  LayerTransform t;
  t.BuildForLayer();
  EXPECT_EQ(t.cx, 50.0f);
  EXPECT_EQ(t.cy, 30.0f);
  EXPECT_EQ(t.d, 200.0f);
  FloatQuad q;
  RectToQuad(Rect(60, 100), q);
  ASSERT_TRUE(t.MapQuad(q));
  const FloatPoint expected[4] = {{0, 0}, {0, 100}, {60, 100}, {60, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(q[i].v, expected[i].v) << i;
    EXPECT_EQ(q[i].h, expected[i].h) << i;
  }
}

TEST_F(LayerTransformTest, ProjectionIdentities) {
  LayerTransform t;
  t.cx = 50.0f;
  t.cy = 30.0f;
  t.d = 200.0f;
  FloatPoint p;
  ASSERT_TRUE(t.Project(p, 10.0f, 20.0f, 0.0f));  // z = 0: itself
  EXPECT_EQ(p.h, 10.0f);
  EXPECT_EQ(p.v, 20.0f);
  ASSERT_TRUE(t.Project(p, 10.0f, 20.0f, 200.0f));  // z = d: halfway to the centre
  EXPECT_EQ(p.h, 30.0f);
  EXPECT_EQ(p.v, 25.0f);
  services_.fields = true;
  ASSERT_TRUE(t.Project(p, 10.0f, 20.0f, 200.0f));
  EXPECT_EQ(p.v, 12.5f);
  EXPECT_EQ(p.h, 30.0f);
}

TEST_F(LayerTransformTest, PointsAtOrBehindTheCameraAreFlaggedAndStayFinite) {
  LayerTransform t;
  t.cx = 50.0f;
  t.cy = 30.0f;
  t.d = 200.0f;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float z[] = {-200.0f, -500.0f, -199.99999f, nan};
  for (float zi : z) {
    FloatPoint p{-1.0f, -1.0f};
    EXPECT_FALSE(t.Project(p, 10.0f, 20.0f, zi)) << zi;
    EXPECT_TRUE(std::isfinite(p.v) && std::isfinite(p.h)) << zi;
  }
  FloatPoint p;
  EXPECT_FALSE(t.Project(p, std::numeric_limits<float>::infinity(), 0.0f, 0.0f));
  EXPECT_TRUE(std::isfinite(p.h));
  // A quad with one corner behind is flagged as a whole.
  Vector3 corners[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, -300}, {0, 10, 0}};
  FloatQuad out;
  EXPECT_FALSE(t.ProjectQuad(corners, out));
  corners[2].z = 0.0f;
  EXPECT_TRUE(t.ProjectQuad(corners, out));
}

TEST_F(LayerTransformTest, RotationAboutZTurnsXIntoY) {
  LayerTransform t;
  t.SetIdentity();
  t.RotateZ(1.5707964f);
  Vector3 out;
  t.TransformPoint(out, 1.0f, 0.0f, 0.0f);
  EXPECT_NEAR(out.x, 0.0, 1e-6);
  EXPECT_NEAR(out.y, 1.0, 1e-6);
  EXPECT_NEAR(out.z, 0.0, 1e-6);
  // X then Y then Z, each post-multiplied: (0, 1, 0) about X by 90 goes to
  // (0, 0, 1); about Y by 90 that goes to (1, 0, 0).
  t.SetIdentity();
  t.RotateX(1.5707964f);
  t.RotateY(1.5707964f);
  t.Rotate(out, 0.0f, 1.0f, 0.0f);
  EXPECT_NEAR(out.x, 1.0, 1e-6);
  EXPECT_NEAR(out.y, 0.0, 1e-6);
  EXPECT_NEAR(out.z, 0.0, 1e-6);
}

TEST_F(LayerTransformTest, ReducedRotationsMatchTheFullOne) {
  LayerTransform t;
  t.SetIdentity();
  t.RotateX(0.3f);
  t.RotateY(-0.8f);
  t.RotateZ(1.1f);
  Vector3 full, reduced;
  t.Rotate(full, 2.0f, 0.0f, -3.0f);
  t.RotateXZ(reduced, 2.0f, 9.0f, -3.0f);
  EXPECT_EQ(reduced.x, full.x);
  EXPECT_EQ(reduced.y, full.y);
  EXPECT_EQ(reduced.z, 9.0f);
  t.Rotate(full, 0.0f, 4.0f, 5.0f);
  t.RotateYZ(reduced, 9.0f, 4.0f, 5.0f);
  EXPECT_EQ(reduced.x, full.x);
  EXPECT_EQ(reduced.y, 9.0f);
  EXPECT_EQ(reduced.z, full.z);
  t.RotateYZMirrored(reduced, 7.0f, 4.0f, 5.0f);
  EXPECT_EQ(reduced.x, -7.0f);
  EXPECT_EQ(reduced.y, full.y);
  EXPECT_EQ(reduced.z, full.z);
}

TEST_F(LayerTransformTest, LockedPivotSitsAtTheCubesCentre) {
  // Tumble 90 about a pivot locked to the centre: the layer's centre turns
  // about a point half the cube's depth behind it.
  services_.SetSnapshotValue(kIdTumble, 90.0f);
  services_.SetSnapshotValue(kIdCubeDepth, 0.2f);  // depth 20 px, pivot 10 px behind
  services_.lockToCentre = true;
  services_.shapeKind = 1;
  LayerTransform t;
  t.BuildForLayer();
  Vector3 centre;
  t.TransformPoint(centre, 50.0f, 30.0f, 0.0f);
  EXPECT_NEAR(centre.x, 50.0, 1e-4);
  EXPECT_NEAR(centre.y, 40.0, 1e-4);
  EXPECT_NEAR(centre.z, 10.0, 1e-4);
  // Not a cube: the pivot is the centre itself, which stays put.
  services_.shapeKind = 0;
  t.BuildForLayer();
  t.TransformPoint(centre, 50.0f, 30.0f, 0.0f);
  EXPECT_NEAR(centre.x, 50.0, 1e-4);
  EXPECT_NEAR(centre.y, 30.0, 1e-4);
  EXPECT_NEAR(centre.z, 0.0, 1e-4);
}

TEST_F(LayerTransformTest, FieldsDoubleTheLayerHeightAndHalveTheProjection) {
  services_.fields = true;
  LayerTransform t;
  t.BuildForLayer();
  EXPECT_EQ(t.cy, 60.0f);  // camera y doubled
  FloatQuad q;
  RectToQuad(ShortRect(0, 0, 120, 100), q);  // the full-height frame
  ASSERT_TRUE(t.MapQuad(q));
  EXPECT_EQ(q[0].v, 0.0f);
  EXPECT_EQ(q[2].v, 60.0f);
  EXPECT_EQ(q[2].h, 100.0f);
}

TEST_F(LayerTransformTest, PlacementScalesOnlyWhenAsked) {
  services_.SetSnapshotValue(kIdXScale, 50.0f);
  services_.SetSnapshotValue(kIdTumble, 45.0f);  // ignored: no rotation in a placement
  LayerTransform t;
  t.BuildPlacement(false);
  Vector3 corner;
  t.TransformPoint(corner, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(corner.x, 0.0f);
  EXPECT_EQ(corner.y, 0.0f);
  t.BuildPlacement(true);
  t.TransformPoint(corner, 0.0f, 0.0f, 0.0f);
  EXPECT_EQ(corner.x, 25.0f);  // half as wide about the centre
  EXPECT_EQ(corner.y, 0.0f);
  EXPECT_EQ(t.d, 200.0f);
}

TEST(LayerTransformNoSnapshotTest, BuildsWithoutAnEffectContext) {
  korvo::testing::FakeServices services;
  LayerTransform t;
  t.BuildRotation(0.0f, 0.0f, 1.5707964f);
  EXPECT_EQ(t.cx, 0.0f);
  EXPECT_EQ(t.d, 0.0f);
  Vector3 out;
  t.Rotate(out, 1.0f, 0.0f, 0.0f);
  EXPECT_NEAR(out.y, 1.0, 1e-6);
  t.BuildForLayer();  // every parameter 0: degenerate but finite
  for (float v : t.m) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace korvo
