// The sphere's texture mapping as a pure function: latitude and longitude to
// a source position per wrap kind, with and without a crop, and the rule
// that decides which positions may be sampled (the pole rule included).
#include <gtest/gtest.h>

#include <cmath>

#include "engine/sphere_renderer.h"
#include "tests/engine/sphere_test_support.h"
#include "tests/support/fake_services.h"

namespace korvo::testing {
namespace {

// A 20 x 10 source; 2 rows and 4 columns per radian, so both periods are 5
// radians; offsets of half a radian (latitude) and one (longitude).
SphereTextureMap SmallMap(int32_t kind, bool cropped) {
  SphereTextureMap t;
  t.wrapKind = kind;
  t.sourceWidth = 20;
  t.sourceHeight = 10;
  t.rowsPerRadian = 2.0f;
  t.columnsPerRadian = 4.0f;
  t.latitudeOffset = 0.5f;
  t.longitudeOffset = 1.0f;
  t.longitudePeriod = 5.0f;
  t.latitudePeriod = 5.0f;
  t.middleColumn = 10.0f;
  t.cropDiffers = cropped;
  t.cropOffsetU = 2.0f;
  t.cropOffsetV = 1.0f;
  t.cropLeft = 3.0f;
  t.cropTop = 2.0f;
  t.cropRight = 15.0f;
  t.cropBottom = 8.0f;
  return t;
}

TEST(SphereMappingTest, PositionPerWrapKindAndCrop) {
  struct Case {
    int32_t kind;
    bool cropped;
    double latitude, longitude;
    float row, column;
  } cases[] = {
      // Wraparound and Front Only: straight scales, plus the crop offsets.
      {kSphereWraparound, false, 2.0, 3.0, 3.0f, 8.0f},
      {kSphereFrontOnly, false, 0.0, -2.0, -1.0f, -12.0f},
      {kSphereWraparound, true, 2.0, 3.0, 4.0f, 10.0f},
      {kSphereFrontOnly, true, 2.0, 3.0, 4.0f, 10.0f},
      // One Way Repeat wraps the column into the width; below 0 it stays
      // just under the period.
      {kSphereOneWayRepeat, false, 2.0, 7.0, 3.0f, 4.0f},
      {kSphereOneWayRepeat, false, 2.0, -1.0, 3.0f, 11.99f},
      {kSphereOneWayRepeat, true, 2.0, 7.0, 4.0f, 6.0f},
      {kSphereOneWayRepeat, true, 2.0, -1.0, 4.0f, 14.0f},
      // Back&Forth mirrors at both ends, before the start too.
      {kSphereBackAndForth, false, 2.0, 3.0, 3.0f, 8.0f},
      {kSphereBackAndForth, false, 2.0, 7.0, 3.0f, 15.99f},
      {kSphereBackAndForth, false, 2.0, -1.0, 3.0f, 7.99f},
      {kSphereBackAndForth, true, 2.0, 7.0, 4.0f, 18.0f},
      {kSphereBackAndForth, true, 2.0, -1.0, 4.0f, 10.0f},
      // Tile repeats both ways with the periods; cropped, from the crop's
      // corner.
      {kSphereTile, false, 8.0, 7.0, 5.0f, 4.0f},
      {kSphereTile, false, -1.0, -1.0, 7.0f, 12.0f},
      {kSphereTile, true, 8.0, 7.0, 7.0f, 7.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " cropped " << c.cropped << " at "
                                      << c.latitude << ", " << c.longitude);
    float row, column;
    SmallMap(c.kind, c.cropped).Map(c.latitude, c.longitude, row, column);
    EXPECT_NEAR(row, c.row, 1e-5);
    EXPECT_NEAR(column, c.column, 1e-5);
  }
}

TEST(SphereMappingTest, PosModKeepsThePeriod) {
  EXPECT_DOUBLE_EQ(SpherePosMod(7.0, 5.0), 2.0);
  EXPECT_DOUBLE_EQ(SpherePosMod(-2.0, 5.0), 3.0);
  // A negative multiple gives the period itself, not 0.
  EXPECT_DOUBLE_EQ(SpherePosMod(-5.0, 5.0), 5.0);
  EXPECT_DOUBLE_EQ(SpherePosMod(0.0, 5.0), 0.0);
}

TEST(SphereMappingTest, UncroppedPositionsMustLieOnTheSource) {
  const SphereTextureMap t = SmallMap(kSphereFrontOnly, false);
  struct Case {
    float row, column;
    bool valid;
  } cases[] = {{0.0f, 0.0f, true},    {10.0f, 20.0f, true}, {-0.01f, 5.0f, false},
               {5.0f, 20.01f, false}, {10.5f, 3.0f, false}, {NAN, 3.0f, false},
               {3.0f, NAN, false}};
  for (const Case& c : cases) {
    float row = c.row, column = c.column;
    EXPECT_EQ(t.Validate(row, column), c.valid) << c.row << ", " << c.column;
  }
}

TEST(SphereMappingTest, CroppedPositionsMustLieInTheCrop) {
  const SphereTextureMap t = SmallMap(kSphereFrontOnly, true);
  struct Case {
    float row, column;
    bool valid;
  } cases[] = {{2.0f, 3.0f, true},
               {8.0f, 15.0f, true},
               {1.9f, 5.0f, false},
               {5.0f, 15.1f, false},
               {5.0f, 2.5f, false}};
  for (const Case& c : cases) {
    float row = c.row, column = c.column;
    EXPECT_EQ(t.Validate(row, column), c.valid) << c.row << ", " << c.column;
  }
  // Cropped under the pole rule everything goes, unchanged.
  SphereTextureMap pole = SmallMap(kSphereTile, true);
  pole.poleRule = true;
  float row = -50.0f, column = 999.0f;
  EXPECT_TRUE(pole.Validate(row, column));
  EXPECT_EQ(row, -50.0f);
  EXPECT_EQ(column, 999.0f);
}

TEST(SphereMappingTest, PoleRuleConvergesTheHalfPixelBandsToTheMiddleColumn) {
  struct Case {
    int32_t level;
    float row, column;
    float outRow, outColumn;
  } cases[] = {
      {1, 0.5f, 4.0f, 0.5f, 4.0f},                                   // band edges are untouched
      {1, 9.5f, 4.0f, 9.5f, 4.0f},   {1, 0.25f, 4.0f, 0.25f, 7.0f},  // halfway through the top band
      {1, -3.0f, 4.0f, 0.0f, 10.0f},  // above the pole: clamped onto it
      {0, 9.75f, 4.0f, 9.75f, 7.0f},  // bottom band, area sampling keeps the row
      {1, 9.75f, 4.0f, 9.0f, 7.0f},   // point sampling reads the last row
      {1, 12.0f, 4.0f, 9.0f, 10.0f}, {0, 12.0f, 16.0f, 10.0f, 10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.level << ": " << c.row << ", " << c.column);
    SphereTextureMap t = SmallMap(kSphereWraparound, false);
    t.poleRule = true;
    t.antialiasLevel = c.level;
    float row = c.row, column = c.column;
    EXPECT_TRUE(t.Validate(row, column));
    EXPECT_FLOAT_EQ(row, c.outRow);
    EXPECT_FLOAT_EQ(column, c.outColumn);
  }
}

TEST(SphereMappingTest, PoleRuleHoldsForACompleteWrapOrTileButNeverFrontOnly) {
  FakeServices services;
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(12, 10);
  struct Case {
    int32_t kind;
    float wrap;
    bool pole;
  } cases[] = {
      {kSphereWraparound, 1.0f, true},
      {kSphereOneWayRepeat, 1.0f, true},
      {kSphereBackAndForth, 1.0f, true},
      {kSphereTile, 1.0f, true},
      {kSphereFrontOnly, 1.0f, false},
      {kSphereWraparound, 0.9999f, false},
      {kSphereBackAndForth, 0.5f, false},
      {kSphereTile, 0.25f, true},
      {kSphereFrontOnly, 0.25f, false},
      // The stored wrap decides: the float just below 1 is not a complete wrap.
      {kSphereWraparound, 0.99999994f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.kind << " at " << c.wrap);
    SphereParams p = DefaultSphere(*source);
    p.wrapKind = c.kind;
    p.wrap = c.wrap;
    SphereMeshRasterizer mesh(PrepareSphere(*source, *dest, p), p, *source, *dest);
    ASSERT_TRUE(mesh.Valid());
    EXPECT_EQ(mesh.Texture().poleRule, c.pole);
  }
}

TEST(SphereMappingTest, CropScalesAndOffsetsPerKind) {
  FakeServices services;
  auto source = SphereImage(20, 10);
  auto dest = SphereImage(20, 10);
  for (int32_t kind = 0; kind <= 4; ++kind) {
    SCOPED_TRACE(kind);
    SphereParams p = DefaultSphere();
    p.wrapKind = kind;
    p.wrap = 0.5f;
    CropWhole(p, *source);
    const SphereSetup whole = PrepareSphere(*source, *dest, p);
    p.cropLeft = 4.0f;
    p.cropTop = 2.0f;
    p.cropRight = 14.0f;  // half the width
    p.cropBottom = 7.0f;  // half the height
    const SphereSetup s = PrepareSphere(*source, *dest, p);
    SphereMeshRasterizer mesh(s, p, *source, *dest);
    ASSERT_TRUE(mesh.Valid());
    const SphereTextureMap& t = mesh.Texture();
    EXPECT_TRUE(t.cropDiffers);
    const double a = s.a;
    const bool repeats = kind == 1 || kind == 2 || kind == 4;
    // Repeating kinds scale by the crop; the others blend the scale with
    // the wrap.
    const double factor = repeats ? 0.5 : 0.5 * a + 1.0 - a;
    EXPECT_NEAR(t.columnsPerRadian, whole.columnsPerRadian * factor, 1e-5);
    EXPECT_NEAR(t.rowsPerRadian, whole.rowsPerRadian * factor, 1e-5);
    EXPECT_NEAR(t.cropOffsetU, repeats ? 4.0 : a * 4.0, 1e-6);
    EXPECT_NEAR(t.cropOffsetV, repeats ? 2.0 : a * 2.0, 1e-6);
    EXPECT_NEAR(t.longitudePeriod, 10.0 / t.columnsPerRadian, 1e-5);
    EXPECT_NEAR(t.latitudePeriod, 5.0 / t.rowsPerRadian, 1e-5);
  }
}

}  // namespace
}  // namespace korvo::testing
