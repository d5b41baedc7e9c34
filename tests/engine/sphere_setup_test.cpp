// What the sphere renderer derives from its arguments before it draws: the
// opacity and light intensities, the crop, the sampling level, the sphere's
// dimensions and the centre.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/sphere_renderer.h"
#include "tests/engine/sphere_test_support.h"
#include "tests/support/fake_services.h"

namespace korvo::testing {
namespace {

// Checks what PrepareSphere derives from a SphereParams and the source and destination images, and
// what a SphereMeshRasterizer built from the resulting SphereSetup reports before it draws
// anything. Each test starts from DefaultSphere, changes a few fields, and compares the setup's
// fields or the rasterizer's accessors with values worked out by hand in the case tables. The
// rasterizer is always given the same params and images the setup came from. Tests that build a
// rasterizer or call RenderSphere keep a FakeServices object alive for their whole body, and only
// the nothing-to-draw test renders.
constexpr double kPi = 3.14159265358979323846;

// The expected bytes follow percent × 255 × 0.01, truncated and capped at 254: 50 gives 127.5 →
// 127, 1 gives 2.55 → 2 and 99 gives 252.45 → 252, while 100 (255) and 150 (382.5) both stop at
// 254.
TEST(SphereSetupTest, OpacityPercentBecomesAByteThatStopsAt254) {
  FakeServices services;
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(12, 10);
  struct Case {
    float percent;
    int16_t opacity;
  } cases[] = {{100.0f, 254}, {50.0f, 127},  {0.0f, 0},  {1.0f, 2},
               {99.0f, 252},  {150.0f, 254}, {20.0f, 50}};  // 20 x 255 x 0.01f = 50.99999, not 51
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    // Each case begins from fresh defaults with the whole source cropped, so only the opacity
    // differs between cases.
    SphereParams p = DefaultSphere(*source);
    p.opacity = c.percent;
    EXPECT_EQ(PrepareSphere(*source, *dest, p).opacity, c.opacity);
  }
}

// Intensities are percent × 256 / 100, truncated: 50 → 128, 25 → 64, 200 → 512 with no upper cap,
// and 99.9 → 255.74 → 255. LightingNeeded is false only in the first case, full ambient with no
// diffuse or specular; ambient at 99.9 alone already makes it true.
TEST(SphereSetupTest, LightIntensitiesOfAHundredPercentAre256) {
  FakeServices services;
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(12, 10);
  struct Case {
    float ambient, diffuse, specular;
    int32_t face;
    int32_t a, d, s;
    bool needed;
  } cases[] = {
      {100.0f, 0.0f, 0.0f, kSphereOutside, 256, 0, 0, false},
      {100.0f, 100.0f, 100.0f, kSphereOutside, 256, 256, 256, true},
      {50.0f, 25.0f, 200.0f, kSphereOutside, 128, 64, 512, true},
      {99.9f, 0.0f, 0.0f, kSphereOutside, 255, 0, 0, true},
      // The inside face takes ambient light only, but its need of light is
      // decided on the percentages.
      {100.0f, 100.0f, 40.0f, kSphereInside, 256, 0, 0, true},
  };
  for (const Case& c : cases) {
    // The sum of the three percentages labels each case; all five sums differ.
    SCOPED_TRACE(c.ambient + c.diffuse + c.specular);
    SphereParams p = DefaultSphere(*source);
    p.ambient = c.ambient;
    p.diffuse = c.diffuse;
    p.specular = c.specular;
    p.face = c.face;
    const SphereSetup setup = PrepareSphere(*source, *dest, p);
    // The rasterizer takes the prepared setup together with the same params and images, and Valid
    // must hold before its accessors are read.
    SphereMeshRasterizer mesh(setup, p, *source, *dest);
    ASSERT_TRUE(mesh.Valid());
    EXPECT_EQ(mesh.AmbientIntensity(), c.a);
    EXPECT_EQ(mesh.DiffuseIntensity(), c.d);
    EXPECT_EQ(mesh.SpecularIntensity(), c.s);
    EXPECT_EQ(mesh.LightingNeeded(), c.needed);
    // The power table exists only for a highlight.
    EXPECT_EQ(mesh.PowerTable() != nullptr, c.s != 0);
  }
}

// The expected values show the rounding rule: left and top go to the nearest whole pixel with
// halves rounding up (0.5 → 1, 0.49 → 0, 1.49 → 1, 2.5 → 3), right and bottom round up (11.2 → 12,
// 9.01 → 10, 3.0001 → 4), and all four are then held to 0..12 across and 0..10 down (−3 → 0, 20 →
// 12, 30 → 10). NaN edges give the whole source.
TEST(SphereSetupTest, CropIsRoundedOutwardAndKeptOnTheSource) {
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(12, 10);
  struct Case {
    float l, t, r, b;
    float el, et, er, eb;
  } cases[] = {
      {0.5f, 0.49f, 11.2f, 9.01f, 1.0f, 0.0f, 12.0f, 10.0f},
      {-3.0f, 2.5f, 20.0f, 7.0f, 0.0f, 3.0f, 12.0f, 7.0f},
      {1.49f, -0.5f, 3.0001f, 30.0f, 1.0f, 0.0f, 4.0f, 10.0f},
      {NAN, NAN, NAN, NAN, 0.0f, 0.0f, 12.0f, 10.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.l);
    // Every crop edge is set below, so the defaults without a source are enough here.
    SphereParams p = DefaultSphere();
    p.cropLeft = c.l;
    p.cropTop = c.t;
    p.cropRight = c.r;
    p.cropBottom = c.b;
    const SphereSetup s = PrepareSphere(*source, *dest, p);
    EXPECT_EQ(s.cropLeft, c.el);
    EXPECT_EQ(s.cropTop, c.et);
    EXPECT_EQ(s.cropRight, c.er);
    EXPECT_EQ(s.cropBottom, c.eb);
    // Each rounded crop still has area, the NaN case included, so every case stays drawable.
    EXPECT_TRUE(s.drawable);
  }
}

TEST(SphereSetupTest, CropEqualToTheSourceAfterRoundingUsesTheUncroppedMapping) {
  FakeServices services;
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(12, 10);
  struct Case {
    float l, r;
    bool differs;
  } cases[] = {
      {0.0f, 11.2f, false}, {0.4f, 12.0f, false}, {0.5f, 12.0f, true}, {0.0f, 10.9f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.l + c.r);
    SphereParams p = DefaultSphere(*source);
    p.cropLeft = c.l;
    p.cropRight = c.r;
    SphereMeshRasterizer mesh(PrepareSphere(*source, *dest, p), p, *source, *dest);
    ASSERT_TRUE(mesh.Valid());
    EXPECT_EQ(mesh.Texture().cropDiffers, c.differs);
  }
}

// Best quality (2) uses area sampling at level 0 when antialias is 0 and level 1 otherwise; any
// other quality gives level 2 for antialias 2 and level 1 below it. An antialias outside 0..2 is
// first moved to the nearer end, so 9 acts as 2 and −4 as 0.
TEST(SphereSetupTest, AntialiasLevelFollowsQuality) {
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(12, 10);
  struct Case {
    int32_t quality, antialias;
    bool area;
    int32_t level;
  } cases[] = {
      {2, 0, true, 0},  {2, 1, false, 1},  {2, 2, false, 1},  // best
      {1, 0, false, 1}, {1, 1, false, 1},  {1, 2, false, 2},  // draft
      {0, 0, false, 1}, {0, 2, false, 2},  {7, 2, false, 2},  // any other quality is draft
      {2, 9, false, 1}, {1, -4, false, 1},                    // outside the items: nearest item
  };
  for (const Case& c : cases) {
    // quality × 10 + antialias gives each case its own trace number.
    SCOPED_TRACE(c.quality * 10 + c.antialias);
    SphereParams p = DefaultSphere(*source);
    p.quality = c.quality;
    p.antialias = c.antialias;
    const SphereSetup s = PrepareSphere(*source, *dest, p);
    EXPECT_EQ(s.areaSampling, c.area);
    EXPECT_EQ(s.antialiasLevel, c.level);
  }
}

TEST(SphereSetupTest, DimensionsAtACompleteWrap) {
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(20, 16);
  SphereParams p = DefaultSphere(*source);
  const SphereSetup s = PrepareSphere(*source, *dest, p);
  ASSERT_TRUE(s.drawable);
  EXPECT_EQ(s.a, 1.0f);
  // The source height spans half a great circle.
  EXPECT_NEAR(s.radius * kPi, 10.0, 1e-5);
  // The expected eye distance comes to about 4.747 radii: e ≈ 38.49 / 32 ≈ 1.203, exp(1.25 ×
  // 1.203) ≈ 4.497, plus 0.25. D thus exceeds R, so the square root two lines down is real.
  const double e = std::exp(4.0 * 1.014 * 0.9) / 32.0;
  EXPECT_NEAR(s.eyeDistance, (std::exp(1.25 * e) + 0.25) * s.radius, 1e-4);
  const double R = s.radius, D = s.eyeDistance;
  // The outline radius is where the eye's tangent cone to the sphere meets the z = 0 plane; with D
  // ≈ 4.75 R it is about 1.023 R, a little wider than the sphere.
  EXPECT_NEAR(s.silhouetteRadius, R * D / std::sqrt(D * D - R * R), 1e-5);
  // Rows use the same scale as the radius: 10 rows over π radians, about 3.183 per radian.
  EXPECT_NEAR(s.rowsPerRadian, 10.0 / kPi, 1e-5);
  EXPECT_EQ(s.latitudeOffset, 0.0f);
  // Wraparound: the width covers the whole circumference from longitude 0.
  EXPECT_NEAR(s.columnsPerRadian, 12.0 / (2.0 * kPi), 1e-6);
  EXPECT_NEAR(s.longitudeOffset, 0.0, 1e-6);
  // The half sizes come from the 20 × 16 destination, not the 12 × 10 source: 16 / 2 = 8 rows and
  // 20 / 2 = 10 columns.
  EXPECT_EQ(s.halfHeight, 8);
  EXPECT_EQ(s.halfWidth, 10);

  // The other kinds: half the circumference, also from longitude 0.
  for (int32_t kind : {kSphereOneWayRepeat, kSphereBackAndForth, kSphereFrontOnly}) {
    p.wrapKind = kind;
    const SphereSetup k = PrepareSphere(*source, *dest, p);
    EXPECT_NEAR(k.columnsPerRadian, 12.0 / kPi, 1e-5);
    EXPECT_NEAR(k.longitudeOffset, 0.0, 1e-6);
  }
}

TEST(SphereSetupTest, NoWrapIsAlmostFlatButFinite) {
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(12, 10);
  SphereParams p = DefaultSphere(*source);
  p.wrap = 0.0f;
  const SphereSetup s = PrepareSphere(*source, *dest, p);
  ASSERT_TRUE(s.drawable);
  // At wrap 0, a is about 1/101 rather than 0, which keeps every division by a finite.
  EXPECT_FLOAT_EQ(s.a, 0.00990099f);
  const double a = s.a;
  // With a ≈ 0.0099 this expression gives about 313.5, roughly 98 times the fully wrapped radius
  // of 3.18, hence the check above 300.
  EXPECT_NEAR(s.radius, (a + 0.975 * (1.0 - a)) * 10.0 / (kPi * a), 1e-2);
  EXPECT_GT(s.radius, 300.0f);
  EXPECT_TRUE(std::isfinite(s.columnsPerRadian));
  // The latitude offset here is close to π / 2, about 1.555 radians.
  EXPECT_NEAR(s.latitudeOffset, (1.0 - a) * kPi / 2.0, 1e-6);
  // Wraps outside 0..1 are held to it.
  p.wrap = -5.0f;
  EXPECT_EQ(PrepareSphere(*source, *dest, p).a, s.a);
  p.wrap = 7.0f;
  EXPECT_EQ(PrepareSphere(*source, *dest, p).a, 1.0f);
}

TEST(SphereSetupTest, SizeBelowOnePercentCountsAsOnePercent) {
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(12, 10);
  SphereParams p = DefaultSphere(*source);
  p.size = 0.01f;
  // The radius at exactly 1% is the reference; zero, negative, tiny and NaN sizes must all give it
  // bit for bit.
  const float at = PrepareSphere(*source, *dest, p).radius;
  for (float size : {0.0f, -3.0f, 0.001f, NAN}) {
    p.size = size;
    EXPECT_EQ(PrepareSphere(*source, *dest, p).radius, at);
  }
  p.size = 2.0f;
  // Size scales the radius linearly: 2.0 is 200 times 0.01.
  EXPECT_NEAR(PrepareSphere(*source, *dest, p).radius, at * 200.0f, 1e-3);
}

TEST(SphereSetupTest, AFartherEyeFlattensThePerspective) {
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(12, 10);
  SphereParams p = DefaultSphere(*source);
  p.perspective = 0.05f;
  // Only perspective differs between the near and far setups, so their ratios of eye distance to
  // radius compare directly.
  const SphereSetup near = PrepareSphere(*source, *dest, p);
  p.perspective = 5.0f;
  const SphereSetup far = PrepareSphere(*source, *dest, p);
  EXPECT_GT(far.eyeDistance / far.radius, near.eyeDistance / near.radius);
  // The outline approaches the radius as the eye recedes.
  EXPECT_LT(far.silhouetteRadius - far.radius, near.silhouetteRadius - near.radius);
  // A perspective whose eye distance does not fit is no sphere to draw.
  p.perspective = 1e6f;
  EXPECT_FALSE(PrepareSphere(*source, *dest, p).drawable);
  p.perspective = NAN;
  EXPECT_FALSE(PrepareSphere(*source, *dest, p).drawable);
}

TEST(SphereSetupTest, EmptySourceOrCropIsNothingToDraw) {
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(12, 10);
  // A default-constructed ImageBuffer holds no pixels, which alone makes the setup undrawable.
  ImageBuffer noPixels;
  SphereParams p = DefaultSphere(*source);
  EXPECT_FALSE(PrepareSphere(noPixels, *dest, p).drawable);
  // Empty after rounding: 4.6 becomes 5, and 4.2 rounds up to 5.
  p.cropLeft = 4.6f;
  p.cropRight = 4.2f;
  EXPECT_FALSE(PrepareSphere(*source, *dest, p).drawable);
  // CropWhole puts left and right back to 0 and 12, so the top edge alone, past the bottom edge at
  // 10, empties the crop.
  CropWhole(p, *source);
  p.cropTop = 11.0f;  // below the source
  EXPECT_FALSE(PrepareSphere(*source, *dest, p).drawable);
}

TEST(SphereSetupTest, NothingToDrawClearsOrLeavesTheDestinationAndSucceeds) {
  FakeServices services;
  auto source = SphereImage(12, 10, Pixel(255, 9, 9, 9));
  const Pixel marker(200, 1, 2, 3);
  // The source-less defaults are used and only three crop edges are set; left and right both at 6
  // leave the crop without columns whatever the top is.
  SphereParams p = DefaultSphere();
  p.cropLeft = 6.0f;
  p.cropRight = 6.0f;
  p.cropBottom = 10.0f;
  for (uint8_t blend : {0, 1}) {
    SCOPED_TRACE(blend);
    // Each pass fills a fresh destination with the marker, so the second sees none of the first
    // pass's clearing.
    auto dest = SphereImage(12, 10, marker);
    p.blendOver = blend;
    // RenderSphere answers 0 even with nothing to draw; which outcome follows is set by blendOver
    // alone, 0 clearing to transparent and 1 leaving the marker.
    EXPECT_EQ(RenderSphere(*source, *dest, p), 0);
    const Pixel expected = blend ? marker : kPixelTransparent;
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(PixelAt(*dest, y, x), expected);
  }
  EXPECT_EQ(services.memoryErrors, 0);
}

// The centre is the destination's half size plus the offset, row = height / 2 + dy and column =
// width / 2 + dx, rounded to a whole pixel. At 16 × 10 with dx 1.25 and dy −2.75 that is column
// 9.25 and row 2.25, so best quality keeps fractions of 0.25 each; a fraction of 0.005 is dropped,
// and draft quality drops any fraction. The odd width 11 gives 5.5, rounded up to column 6 with a
// −0.5 shift. Far offsets give 5 − 90000 and 8 + 70000, and beyond the int32 range the centre
// saturates.
TEST(SphereSetupTest, CentrePlacement) {
  FakeServices services;
  struct Case {
    int32_t sw, sh, dw, dh;
    float dx, dy;
    int32_t quality;
    bool inPlace;
    int32_t row, column;
    bool subPixel;
    float fx, fy;
  } cases[] = {
      // Same size, even sides, centred: the half size, no shift.
      {12, 10, 12, 10, 0.0f, 0.005f, 2, true, 5, 6, false, 0.0f, 0.0f},
      // An odd width puts the centre between two pixels: best quality
      // shifts by the fraction.
      {11, 10, 11, 10, 0.0f, 0.0f, 2, false, 5, 6, true, -0.5f, 0.0f},
      // Draft snaps to the rounded centre.
      {11, 10, 11, 10, 0.0f, 0.0f, 1, false, 5, 6, false, 0.0f, 0.0f},
      {12, 10, 16, 10, 1.25f, -2.75f, 2, false, 2, 9, true, 0.25f, 0.25f},
      {12, 10, 16, 10, 1.005f, -3.0f, 2, false, 2, 9, false, 0.0f, 0.0f},
      // Far off: the 32-bit centre does not wrap round into the frame.
      {12, 10, 16, 10, 70000.0f, -90000.0f, 1, false, -89995, 70008, false, 0.0f, 0.0f},
      {12, 10, 16, 10, 3e9f, -3e9f, 2, false, INT32_MIN, INT32_MAX, false, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx + c.dw);
    auto source = SphereImage(c.sw, c.sh);
    auto dest = SphereImage(c.dw, c.dh);
    SphereParams p = DefaultSphere(*source);
    p.centreDx = c.dx;
    p.centreDy = c.dy;
    p.quality = c.quality;
    // blendOver is set in every case so the BlendOver check shows the sub-pixel path turning it
    // off.
    p.blendOver = 1;
    SphereMeshRasterizer mesh(PrepareSphere(*source, *dest, p), p, *source, *dest);
    ASSERT_TRUE(mesh.Valid());
    EXPECT_EQ(mesh.CentredInPlace(), c.inPlace);
    EXPECT_EQ(mesh.CentreRow(), c.row);
    EXPECT_EQ(mesh.CentreColumn(), c.column);
    EXPECT_EQ(mesh.SubPixel(), c.subPixel);
    EXPECT_FLOAT_EQ(mesh.ShiftFractionX(), c.fx);
    EXPECT_FLOAT_EQ(mesh.ShiftFractionY(), c.fy);
    // The shifted path writes its temporary whole and composites later.
    EXPECT_EQ(mesh.BlendOver(), !c.subPixel);
  }
}

// The 16 × 10 destination puts the centre at column 8 + 2 = 10 and row 5 − 1 = 4. The light's
// pixel position is measured from that centre, x = 10 − 3 = 7 and y = 4 − 1.5 = 2.5, with z raised
// by the radius. The eye sits over the destination's middle (8, 5), measured the same way: 10 − 8
// = 2 and 4 − 5 = −1.
TEST(SphereSetupTest, LightAndEyeSitRelativeToTheIntegerCentre) {
  FakeServices services;
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(16, 10);
  SphereParams p = DefaultSphere(*source);
  p.quality = 1;
  p.centreDx = 2.0f;
  p.centreDy = -1.0f;
  p.lightX = 3.0f;
  p.lightY = 1.5f;
  p.lightZ = 20.0f;
  p.diffuse = 50.0f;
  const SphereSetup s = PrepareSphere(*source, *dest, p);
  SphereMeshRasterizer mesh(s, p, *source, *dest);
  ASSERT_TRUE(mesh.Valid());
  // Centre (4, 10); x grows to the left and y upward.
  EXPECT_FLOAT_EQ(mesh.LightPosition().x, 7.0f);
  EXPECT_FLOAT_EQ(mesh.LightPosition().y, 2.5f);
  EXPECT_FLOAT_EQ(mesh.LightPosition().z, 20.0f + s.radius);
  EXPECT_FLOAT_EQ(mesh.EyePosition().x, 2.0f);
  EXPECT_FLOAT_EQ(mesh.EyePosition().y, -1.0f);
  EXPECT_FLOAT_EQ(mesh.EyePosition().z, s.eyeDistance);
  // White light without a difference highlight is not coloured.
  EXPECT_FALSE(mesh.ColouredLight());
}

TEST(SphereSetupTest, ColouredLightOnlyWithDiffuseOrSpecular) {
  FakeServices services;
  auto source = SphereImage(12, 10);
  auto dest = SphereImage(12, 10);
  struct Case {
    Pixel colour;
    float diffuse, specular;
    int32_t mode;
    bool coloured;
  } cases[] = {
      {Pixel(255, 255, 0, 0), 0.0f, 0.0f, 0, false},  // ambient alone: the colour plays no part
      {Pixel(255, 255, 0, 0), 50.0f, 0.0f, 0, true},
      {Pixel(0, 255, 255, 255), 50.0f, 0.0f, 0, false},   // alpha does not count
      {Pixel(255, 255, 255, 255), 0.0f, 30.0f, 1, true},  // difference takes the coloured path
      {Pixel(255, 255, 255, 255), 30.0f, 0.0f, 1, false},
  };
  // Ambient is 80 in every case, so ambient alone never makes the light coloured; a non-white
  // colour needs diffuse, and with specularMode 1 a specular term makes even white light coloured
  // while diffuse alone does not.
  for (const Case& c : cases) {
    SphereParams p = DefaultSphere(*source);
    p.ambient = 80.0f;
    p.lightColour = c.colour;
    p.diffuse = c.diffuse;
    p.specular = c.specular;
    p.specularMode = c.mode;
    SphereMeshRasterizer mesh(PrepareSphere(*source, *dest, p), p, *source, *dest);
    ASSERT_TRUE(mesh.Valid());
    EXPECT_EQ(mesh.ColouredLight(), c.coloured);
  }
}

}  // namespace
}  // namespace korvo::testing
