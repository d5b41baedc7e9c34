#include "engine/lighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/fast_paths.h"
#include "engine/param_ids.h"
#include "engine/simd.h"

#include "platform/memory.h"
#include "tests/engine/core_test_helpers.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using namespace param_id;

using testing::Rect;
using testing::Str;

TEST(BlendOverTest, Branches) {
  struct Case {
    const char* name;
    Pixel destination, source, expected;
  };
  const Case cases[] = {
      {"transparent source", Pixel(200, 1, 2, 3), Pixel(0, 9, 9, 9), Pixel(200, 1, 2, 3)},
      {"opaque source", Pixel(200, 1, 2, 3), Pixel(255, 9, 8, 7), Pixel(255, 9, 8, 7)},
      {"onto transparent", Pixel(0, 1, 2, 3), Pixel(128, 9, 8, 7), Pixel(128, 9, 8, 7)},
      // Opaque destination: c += (s - c) * a >> 8 with an arithmetic shift,
      // so -101 * 128 >> 8 is -51, not -50.
      {"onto opaque", Pixel(255, 100, 201, 50), Pixel(128, 200, 100, 50), Pixel(255, 150, 150, 50)},
      // e = 127 * 128 >> 8 = 63, a = 191, c = 255 * 128 / 191.
      {"general", Pixel(128, 0, 0, 0), Pixel(128, 255, 255, 255), Pixel(191, 170, 170, 170)},
  };
  for (const Case& c : cases) {
    Pixel d = c.destination;
    d.BlendOver(c.source);
    EXPECT_EQ(Str(d), Str(c.expected)) << c.name;
  }
}

TEST(BlendOverTest, OverWithOpacityScalesTheSourceAlphaFirst) {
  Pixel d(255, 0, 0, 0);
  d.OverWithOpacity(Pixel(255, 255, 255, 255), 128);  // alpha 127
  EXPECT_EQ(Str(d), Str(Pixel(255, 126, 126, 126)));
  d = Pixel(255, 0, 0, 0);
  d.OverWithOpacity(Pixel(255, 255, 255, 255), 255);
  EXPECT_EQ(Str(d), Str(Pixel(255, 255, 255, 255)));
  d = Pixel(255, 0, 0, 0);
  d.OverWithOpacity(Pixel(255, 255, 255, 255), 0);
  EXPECT_EQ(Str(d), Str(Pixel(255, 0, 0, 0)));
}

// The run form against one pixel at a time: runs of every length, mostly
// opaque or clear sources (the runs' four-at-a-time road) with partial
// alphas mixed in, at full and partial opacity.
TEST(BlendOverTest, OverWithOpacityRunIsOnePixelAtATime) {
  std::mt19937 rng(41);
  for (int i = 0; i < 2000; ++i) {
    const int32_t count = static_cast<int32_t>(rng() % 40);
    const int32_t opacity = rng() % 3 ? 255 : static_cast<int32_t>(rng() % 256);
    const uint32_t mixed = rng() % 4;  // how often a source alpha is partial
    std::vector<Pixel> src(count), run(count), single(count);
    for (int32_t k = 0; k < count; ++k) {
      Pixel p = Pixel::FromWord(rng());
      if (mixed == 0 || rng() % (4 * mixed) != 0) p.alpha = rng() % 3 ? 255 : 0;
      src[k] = p;
      run[k] = single[k] = Pixel::FromWord(rng());
    }
    OverWithOpacityRun(run.data(), src.data(), count, opacity);
    for (int32_t k = 0; k < count; ++k) single[k].OverWithOpacity(src[k], opacity);
    for (int32_t k = 0; k < count; ++k) {
      ASSERT_EQ(Str(run[k]), Str(single[k])) << "case " << i << " pixel " << k;
    }
  }
}

// A 100 x 100 output; the light 100 px in front of the origin (id 51 is a
// fraction of the width); a face with normal (0, 0, 1).
class LightContextTest : public ::testing::Test {
 protected:
  LightContextTest() : output_(Rect(100, 100)) {
    services_.output = &output_;
    services_.SetSnapshotValue(kIdAmbient, 100.0f);
    services_.SetSnapshotValue(kIdLightZ, -1.0f);
    services_.SetSnapshotColour(kIdLightColor, Pixel(255, 255, 255, 255));
  }
  // The face point (column 75, row 0) lies at cosine 0.8 from the light.
  Pixel ShadeAt75(Pixel p) {
    LightContext light;
    light.Setup(&transform_, &normal_);
    light.ShadeFlat(p, 0.0f, 75.0f);
    return p;
  }
  ImageBuffer output_;
  korvo::testing::FakeServices services_;
  LayerTransform transform_;
  Vector3 normal_{0.0f, 0.0f, 1.0f};
};

TEST_F(LightContextTest, FullAmbientAloneChangesNothing) {
  LightContext light;
  light.Setup(&transform_, &normal_);
  EXPECT_EQ(light.ambient, 256);
  EXPECT_FALSE(light.LightingOn());
  EXPECT_EQ(Str(ShadeAt75(Pixel(200, 10, 20, 30))), Str(Pixel(200, 10, 20, 30)));
}

TEST_F(LightContextTest, HalfAmbientHalvesColourOnly) {
  services_.SetSnapshotValue(kIdAmbient, 50.0f);
  LightContext light;
  light.Setup(&transform_, &normal_);
  EXPECT_EQ(light.ambient, 128);
  EXPECT_TRUE(light.ambientOnly);
  EXPECT_EQ(Str(ShadeAt75(Pixel(200, 200, 101, 255))), Str(Pixel(200, 100, 50, 127)));
}

TEST_F(LightContextTest, DiffuseOrSpecularButNeverBoth) {
  services_.SetSnapshotValue(kIdDiffuse, 50.0f);  // diffuse 32: level trunc(0.8 * 32) = 25
  EXPECT_EQ(Str(ShadeAt75(Pixel(255, 100, 100, 100))), Str(Pixel(255, 125, 125, 125)));
  // Specular 64, sharpness 1 (squared once): trunc(0.64 * 64) = 40.
  services_.SetSnapshotValue(kIdSpecular, 100.0f);
  services_.SetSnapshotValue(kIdLightFalloff, 10.0f);
  EXPECT_EQ(Str(ShadeAt75(Pixel(255, 100, 100, 100))), Str(Pixel(255, 140, 140, 140)));
  services_.SetSnapshotValue(kIdDiffuse, 0.0f);
  EXPECT_EQ(Str(ShadeAt75(Pixel(255, 100, 100, 100))), Str(Pixel(255, 140, 140, 140)));
}

TEST_F(LightContextTest, NegativeSpecularDarkensButNotBelowZero) {
  services_.SetSnapshotValue(kIdSpecular, 100.0f);  // sharpness 0: the cosine as it is
  normal_ = Vector3{0.0f, 0.0f, -1.0f};    // light behind the face: cosine -0.8
  EXPECT_EQ(Str(ShadeAt75(Pixel(255, 100, 30, 60))), Str(Pixel(255, 49, 0, 9)));
}

TEST_F(LightContextTest, ColouredLightTintsTheAddedLevel) {
  services_.SetSnapshotValue(kIdDiffuse, 50.0f);
  services_.SetSnapshotColour(kIdLightColor, Pixel(255, 255, 0, 128));
  // (100 * 256 + 25 * k) >> 8 for k = 255, 0, 128.
  EXPECT_EQ(Str(ShadeAt75(Pixel(255, 100, 100, 100))), Str(Pixel(255, 124, 100, 112)));
}

TEST_F(LightContextTest, LightOnTheFaceGivesNoLevelAndNoNaN) {
  services_.SetSnapshotValue(kIdDiffuse, 100.0f);
  services_.SetSnapshotValue(kIdLightX, 0.75f);
  services_.SetSnapshotValue(kIdLightZ, 0.0f);
  EXPECT_EQ(Str(ShadeAt75(Pixel(255, 100, 100, 100))), Str(Pixel(255, 100, 100, 100)));
}

TEST_F(LightContextTest, FootprintIsLitAtItsCentreThroughTheTransform) {
  services_.SetSnapshotValue(kIdDiffuse, 50.0f);
  transform_.SetIdentity();
  transform_.Translate(5.0f, 0.0f, 0.0f);  // footprint centre 70 lands on 75
  LightContext light;
  light.Setup(&transform_, &normal_);
  Pixel p(255, 100, 100, 100);
  light.ShadeFootprint(p, 0.0f, 0.0f, 60.0f, 20.0f);
  EXPECT_EQ(Str(p), Str(Pixel(255, 125, 125, 125)));
  p = Pixel(255, 100, 100, 100);
  light.ShadePoint(p, 0.0f, 70.0f);
  EXPECT_EQ(Str(p), Str(Pixel(255, 125, 125, 125)));
}

TEST(SpecularTableTest, LookupClampsItsArgument) {
  int32_t table[kPowerTableSize];
  FillPowerTable(table, 2.5f);
  EXPECT_EQ(SpecularTableLookup(table, 1.0f), 1.0f);
  EXPECT_EQ(SpecularTableLookup(table, 0.0f), 0.0f);
  EXPECT_EQ(SpecularTableLookup(table, 1.05f), 1.0f);
  EXPECT_EQ(SpecularTableLookup(table, 7.0f), 1.0f);
  EXPECT_EQ(SpecularTableLookup(table, -0.5f), 0.0f);
  EXPECT_EQ(SpecularTableLookup(table, std::nanf("")), 0.0f);
  FillPowerTable(table, 1.0f);
  EXPECT_EQ(SpecularTableLookup(table, 0.5f), 0.5f);
  EXPECT_EQ(table[100], 65536);
}

SurfaceLightBlock Block(float ambient, float diffuse, float specular, int32_t mode) {
  SurfaceLightBlock b;
  b.ambient = ambient;
  b.diffuse = diffuse;
  b.specular = specular;
  b.applyMode = mode;
  b.radius = 10.0f;
  b.viewerDistance = 500.0f;
  return b;
}

TEST(SurfaceLightTest, WhiteLightInDifferenceModeStillSubtracts) {
  // Added: (256 * 100 + 64 * 256) >> 8 = 164.
  SurfaceLight added(Block(100.0f, 0.0f, 50.0f, 0));
  ASSERT_TRUE(added.Setup(Block(100.0f, 0.0f, 50.0f, 0)));
  EXPECT_EQ(added.specularLevel, 128);
  EXPECT_EQ(added.coloured, 0);
  Pixel p(255, 100, 100, 100);
  added.ApplyToPixel(p, 0, 64);
  EXPECT_EQ(Str(p), Str(Pixel(255, 164, 164, 164)));
  // Difference: the coloured path, |65536 * 100 - 64 * 256 * 255| >> 16.
  SurfaceLight difference(Block(100.0f, 0.0f, 50.0f, 1));
  ASSERT_TRUE(difference.Setup(Block(100.0f, 0.0f, 50.0f, 1)));
  EXPECT_EQ(difference.coloured, 1);
  EXPECT_EQ(difference.difference, 1);
  p = Pixel(255, 100, 100, 100);
  difference.ApplyToPixel(p, 0, 64);
  EXPECT_EQ(Str(p), Str(Pixel(255, 36, 36, 36)));
}

TEST(SurfaceLightTest, IlluminateFacingAndBehind) {
  // Axis down the frame (tumble 0): the point (0, 5, -10) at a = 5 has the
  // normal (0, 0, -10). A light at z = -110 faces it.
  SurfaceLightBlock b = Block(100.0f, 100.0f, 0.0f, 0);
  b.lightZ = -120.0f;  // base z = radius + light z
  SurfaceLight light(b);
  ASSERT_TRUE(light.Setup(b));
  const SurfacePoint point{0.0f, 5.0f, -10.0f, 5.0f};
  Pixel p(255, 100, 100, 100);
  light.Illuminate(p, point);
  // Diffuse trunc(256 * 1000 / (10 * 100.12)) = 255; (256 + 255) * 100 >> 8.
  EXPECT_EQ(Str(p), Str(Pixel(255, 199, 199, 199)));
  b.lightZ = 120.0f;  // behind: no diffuse, ambient 100 % leaves the pixel
  SurfaceLight behind(b);
  ASSERT_TRUE(behind.Setup(b));
  p = Pixel(255, 100, 100, 100);
  behind.Illuminate(p, point);
  EXPECT_EQ(Str(p), Str(Pixel(255, 100, 100, 100)));
}

TEST(SurfaceLightTest, ViewerOnTheSurfaceSeesNoHighlight) {
  // Exponent 0: every power-table entry is 1, so any lookup gives the full
  // level; only a viewer exactly at the point gives none.
  SurfaceLightBlock b = Block(100.0f, 0.0f, 50.0f, 0);
  b.smoothness = 0.0f;
  SurfaceLight light(b);
  ASSERT_TRUE(light.Setup(b));  // light base (0, 0, 10), viewer (0, 0, 500)
  const Vector3 normal{0.0f, 0.0f, -10.0f};
  int32_t d = -1, s = -1;
  light.Levels(Vector3{0.0f, 0.0f, 400.0f}, normal, d, s);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(s, 128);
  light.Levels(Vector3{0.0f, 0.0f, 500.0f}, normal, d, s);
  EXPECT_EQ(s, 0);
}

TEST(SurfaceLightTest, InsideFaceWithFullAmbientNeedsNoLighting) {
  SurfaceLightBlock b = Block(100.0f, 50.0f, 50.0f, 0);
  b.face = 1;
  SurfaceLight light(b);
  light.Setup(b);
  EXPECT_EQ(light.lightingNeeded, 0);
  EXPECT_EQ(light.diffuseLevel, 0);
  EXPECT_EQ(light.specularLevel, 0);
  EXPECT_EQ(light.ambientOnly, 1);
  Pixel p(255, 100, 40, 200);
  light.ScaleBrightness(p);
  EXPECT_EQ(Str(p), Str(Pixel(255, 100, 40, 200)));
}

TEST(SurfaceLightTest, WithoutItsPowerTableTheHighlightIsDropped) {
  SurfaceLightBlock b = Block(100.0f, 0.0f, 50.0f, 0);
  SurfaceLight light(b);
  ArmAllocationFailure(0);
  const bool ok = light.Setup(b);
  ArmAllocationFailure(-1);
  EXPECT_FALSE(ok);
  EXPECT_EQ(light.specularLevel, 0);
  Pixel p(255, 100, 100, 100);
  light.Illuminate(p, SurfacePoint{0.0f, 5.0f, -10.0f, 5.0f});
  EXPECT_EQ(Str(p), Str(Pixel(255, 100, 100, 100)));
}

// The run form against one point at a time, byte for byte, on random lights
// (amounts of either sign and huge, both modes, coloured or white, fields,
// tumbles, radius zero) and points on, near and far off the cylinder, NaN,
// infinite and at the viewer included; AVX2 on and off.
TEST(SurfaceLightTest, IlluminateRunLightsLikeOnePointAtATime) {
  std::mt19937 rng(20);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  auto amount = [&]() -> float {
    switch (rng() % 9) {
      case 0: return 0.0f;
      case 1: return -60.0f * unit(rng);
      case 2: return 1e30f;
      // Levels about 8192, where the integer pixel road hands over.
      case 3: return (rng() % 2 ? 1.0f : -1.0f) * (3150.0f + 100.0f * unit(rng));
      default: return 120.0f * unit(rng);
    }
  };
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const float kInf = std::numeric_limits<float>::infinity();
  const bool avx2 = simd::gAvx2;
  for (int i = 0; i < 3000; ++i) {
    SurfaceLightBlock b;
    b.ambient = rng() % 3 ? 100.0f * unit(rng) + 50.0f : 100.0f;
    if (rng() % 6 == 0) b.ambient = (rng() % 2 ? 1.0f : -1.0f) * (3150.0f + 100.0f * unit(rng));
    b.diffuse = amount();
    b.specular = amount();
    b.applyMode = static_cast<int32_t>(rng() % 2);
    b.colour = rng() % 2 ? Pixel(255, 255, 255, 255) : Pixel::FromWord(rng());
    b.lightX = -400.0f + 800.0f * unit(rng);
    b.lightY = -400.0f + 800.0f * unit(rng);
    b.lightZ = -400.0f + 800.0f * unit(rng);
    b.smoothness = 10.0f * unit(rng);
    b.centre = ShortPoint(static_cast<int16_t>(rng() % 200), static_cast<int16_t>(rng() % 300));
    b.fields = rng() % 4 == 0;
    b.viewerDistance = 50.0f + 2000.0f * unit(rng);
    b.face = rng() % 5 == 0 ? 1 : 0;
    b.radius = rng() % 20 == 0 ? 0.0f : 5.0f + 300.0f * unit(rng);
    b.displacement = -50.0f + 100.0f * unit(rng);
    const float tumble = -1.5f + 3.0f * unit(rng);
    b.cosTumble = std::cos(tumble);
    b.sinTumble = std::sin(tumble);
    SurfaceLight light(b);
    light.Setup(b);
    // Short runs, and now and then runs of several of the vector road's
    // chunks with a ragged end.
    const int32_t count = static_cast<int32_t>(i % 10 == 0 ? 60 + rng() % 150 : rng() % 14);
    std::vector<SurfacePoint> points(count);
    std::vector<Pixel> pixels(count);
    for (int32_t k = 0; k < count; ++k) {
      const float angle = 6.3f * unit(rng);
      const float along = -200.0f + 400.0f * unit(rng);
      SurfacePoint& q = points[k];
      q.x = b.radius * std::sin(angle);
      q.z = b.radius * std::cos(angle) * b.cosTumble + along * b.sinTumble;
      q.y = along * b.cosTumble - b.radius * std::cos(angle) * b.sinTumble;
      q.a = along;
      switch (rng() % 12) {
        case 0: q.y = kNaN; break;
        case 1: q.a = rng() % 2 ? kInf : -kInf; break;
        case 2: q = SurfacePoint{light.viewer.x, light.viewer.y, light.viewer.z, 0.0f}; break;
        case 3: q.x = 1e30f; break;
        case 4:
          q = SurfacePoint{-1000.0f + 2000.0f * unit(rng), -1000.0f + 2000.0f * unit(rng),
                           -1000.0f + 2000.0f * unit(rng), -1000.0f + 2000.0f * unit(rng)};
          break;
        default: break;
      }
      pixels[k] = Pixel::FromWord(rng());
    }
    std::vector<Pixel> single = pixels;
    for (int32_t k = 0; k < count; ++k) light.Illuminate(single[k], points[k]);
    for (bool useAvx2 : {true, false}) {
      const KernelChoiceScope kernels(useAvx2 && avx2);
      std::vector<Pixel> run = pixels;
      light.IlluminateRun(run.data(), points.data(), count);
      for (int32_t k = 0; k < count; ++k) {
        ASSERT_EQ(Str(run[k]), Str(single[k]))
            << "case " << i << " point " << k << " avx2 " << useAvx2;
      }
    }
  }
}

}  // namespace
}  // namespace korvo
