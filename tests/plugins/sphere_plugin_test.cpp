// The Sphere plug-in through its `main` with the recording fake host: how
// it reads and converts its parameters, the two-sided render, and aborts.
#include <gtest/gtest.h>

#include <memory>

#include "engine/image_buffer.h"
#include "engine/sphere_renderer.h"
#include "plugin_framework/render_services.h"
#include "plugins/sphere/sphere_effect.h"
#include "tests/plugins/plugin_fixture.h"

namespace korvo::testing {
namespace {

using Sphere = SphereEffect;

// Red and green tell where a pixel was read; blue differs between neighbours.
PF_Pixel SphereInput(int32_t x, int32_t y) {
  // Red steps by 10 per column from 5 and green by 15 per row from 3. On a 24 x 16 layer these top
  // out at 235 and 228, so neither wraps and every column and row stays distinct.
  return PF_Pixel{255, uint8_t(x * 10 + 5), uint8_t(y * 15 + 3), uint8_t((x * 37 + y * 91) & 0xff)};
}

class SpherePluginTest : public PluginTest<24, 16> {
 protected:
  // The expected parameter count is checked in SetUp. High quality is set here, before SetUp runs,
  // and holds for every test unless a test lowers it.
  SpherePluginTest() : PluginTest("KorvoFXSphere", Sphere::kParamCount, &SphereInput) {
    host_.in.quality = PF_Quality_HI;
  }

  // Counts fully opaque pixels over the layer's width and height.
  static int32_t CountOpaque(const ImageBuffer& image) {
    int32_t n = 0;
    for (int32_t y = 0; y < kLayerHeight; ++y)
      for (int32_t x = 0; x < kLayerWidth; ++x) n += image.RowPixels(y)[x].alpha == 255 ? 1 : 0;
    return n;
  }
};

TEST_F(SpherePluginTest, ANewInstanceRendersBothSides) {
  // A new instance defaults to item 3, both faces.
  EXPECT_EQ(Param(Sphere::kRenderFace).u.pd.value, 3);
  Render();
  auto both = Output();
  EXPECT_EQ(host_.out.out_flags, 0u);
  SetItem(Sphere::kRenderFace, 1);
  Render();
  auto outside = Output();
  SetItem(Sphere::kRenderFace, 2);
  Render();
  auto inside = Output();
  EXPECT_FALSE(SameImage(*both, *outside));
  EXPECT_FALSE(SameImage(*both, *inside));
  // The outside lies over the inside with its alpha scaled by 254/256.
  int32_t compared = 0;
  for (int32_t y = 0; y < kLayerHeight; ++y) {
    for (int32_t x = 0; x < kLayerWidth; ++x) {
      const Pixel o = outside->RowPixels(y)[x];
      const Pixel i = inside->RowPixels(y)[x];
      const Pixel b = both->RowPixels(y)[x];
      // Only pixels that are opaque in both single-face renders are compared. For example, inside
      // red 100 under outside red 200 gives 100 + ((100 * 253) >> 8), which is 198.
      if (o.alpha != 255 || i.alpha != 255) continue;
      ++compared;
      EXPECT_EQ(b.alpha, 255);
      EXPECT_EQ(b.red, uint8_t(i.red + (((o.red - i.red) * 253) >> 8))) << y << ", " << x;
      EXPECT_EQ(b.green, uint8_t(i.green + (((o.green - i.green) * 253) >> 8)));
      EXPECT_EQ(b.blue, uint8_t(i.blue + (((o.blue - i.blue) * 253) >> 8)));
    }
  }
  EXPECT_GT(compared, 50);
  // The corners are off the sphere.
  EXPECT_EQ(both->RowPixels(0)[0], kPixelTransparent);
}

// Renders through `main` and directly with the values the effect should
// have made of its parameters; both must agree.
TEST_F(SpherePluginTest, ParametersReachTheRendererConverted) {
  // The direct RenderSphere call below needs the test's own services in place.
  FakeServices services;  // for the direct render
  SetPointPixels(Sphere::kCenter, 15.0, 7.0);
  SetSlider(Sphere::kWrapPercent, 75.0);
  SetSlider(Sphere::kSize, 90.0);
  SetSlider(Sphere::kPerspective, 50.0);
  SetAngle(Sphere::kTumble, 20.0);
  SetAngle(Sphere::kSpin, 10.0);
  SetAngle(Sphere::kRotate, -40.0);
  SetItem(Sphere::kWrapping, 5);    // Tile
  SetItem(Sphere::kRenderFace, 1);  // Outside
  SetItem(Sphere::kAntialias, 2);   // Med
  SetPointPixels(Sphere::kCropTopLeft, 3.0, 2.0);
  SetPointPixels(Sphere::kCropBotRight, 21.0, 12.0);
  SetPointPixels(Sphere::kLightXY, 6.0, 4.0);
  SetSlider(Sphere::kLightZ, 50.0);  // hundredths: 0.5
  SetSlider(Sphere::kAmbientLight, 80.0);
  Param(Sphere::kLightColor).u.cd.value = PF_Pixel{255, 255, 200, 100};
  SetSlider(Sphere::kDiffuseLight, 60.0);
  SetSlider(Sphere::kSpecularLight, 40.0);
  SetSlider(Sphere::kSmoothness, 20.0);
  SetItem(Sphere::kSpecularMode, 2);  // Difference
  Render();
  EXPECT_EQ(host_.out.out_flags, 0u);

  SphereParams p;
  p.wrapKind = kSphereTile;
  p.size = 0.9f;
  p.wrap = 0.75f;
  // A 75% wrap scales the perspective and the angles by 0.75. Perspective 50 becomes Lerp(50,
  // 0.75, 100) = 100 + (50 - 100) * 0.75 = 62.5, and 62.5 * 0.05 is 3.125.
  p.perspective = static_cast<float>(double(Lerp(50.0f, 0.75f, 100.0f)) * 0.05);
  p.tumble = LerpToDefault(20.0f, 0.75f, 6);
  p.spin = LerpToDefault(10.0f, 0.75f, 7);
  p.rotate = LerpToDefault(-40.0f, 0.75f, 5);
  EXPECT_FLOAT_EQ(p.tumble, 15.0f);
  EXPECT_FLOAT_EQ(p.perspective, 3.125f);
  // Popup items count from 1, so Med (2) becomes 1 and Difference (2) becomes specular mode 1.
  p.antialias = 1;
  p.face = kSphereOutside;
  p.ambient = 80.0f;
  p.diffuse = 60.0f;
  p.specular = 40.0f;
  p.lightColour = Pixel(255, 255, 200, 100);
  p.lightX = 6.0f;
  p.lightY = 4.0f;
  // Light Z of 50 hundredths is taken as half the layer width: 0.5 * 24 is 12.
  p.lightZ = 0.5f * kLayerWidth;
  p.smoothness = 7.0f;
  p.specularMode = 1;
  // The centre is held as an offset from the layer's middle (12, 8). The point (15, 7) therefore
  // gives (3, -1).
  p.centreDx = 3.0f;
  p.centreDy = -1.0f;
  p.reservedFloat = 1.0f;
  p.cropLeft = 3.0f;
  p.cropTop = 2.0f;
  p.cropRight = 21.0f;
  p.cropBottom = 12.0f;
  p.blendOver = 0;
  p.opacity = 100.0f;
  p.quality = 2;
  auto input = Input();
  auto expected = Blank();
  ASSERT_EQ(RenderSphere(*input, *expected, p), 0);
  EXPECT_TRUE(SameImage(*Output(), *expected));
  EXPECT_GT(CountOpaque(*expected), 40);
}

TEST_F(SpherePluginTest, NoWrapIgnoresTheAnglesAndThePerspective) {
  // With no wrap, the test expects tumble, spin, rotate and perspective to leave the output
  // unchanged.
  SetSlider(Sphere::kWrapPercent, 0.0);
  SetItem(Sphere::kRenderFace, 1);
  Render();
  auto flat = Output();
  SetAngle(Sphere::kTumble, 30.0);
  SetAngle(Sphere::kSpin, 40.0);
  SetAngle(Sphere::kRotate, 50.0);
  SetSlider(Sphere::kPerspective, 5.0);
  Render();
  EXPECT_TRUE(SameImage(*Output(), *flat));
  // With a complete wrap the same angles turn the sphere.
  SetSlider(Sphere::kWrapPercent, 100.0);
  Render();
  auto turned = Output();
  SetAngle(Sphere::kTumble, 0.0);
  SetAngle(Sphere::kSpin, 0.0);
  SetAngle(Sphere::kRotate, 0.0);
  Render();
  EXPECT_FALSE(SameImage(*Output(), *turned));
}

TEST_F(SpherePluginTest, AnAbortDuringTheInsidePassLeavesTheOutsideOut) {
  SetItem(Sphere::kRenderFace, 2);  // inside alone
  Render();
  const int64_t insidePolls = static_cast<int64_t>(host_.progress.size());
  SetItem(Sphere::kRenderFace, 3);
  Render();
  const int64_t bothPolls = static_cast<int64_t>(host_.progress.size());
  ASSERT_GT(insidePolls, kLayerHeight);
  // Both faces poll more than the inside face alone, by over a layer height, so the inside pass
  // comes first and every stop point chosen falls inside it.
  ASSERT_GT(bothPolls, insidePolls + kLayerHeight);
  for (int64_t k : {int64_t{0}, insidePolls / 2, insidePolls - 1}) {
    SCOPED_TRACE(k);
    host_.stopProgressAt = k;
    Render();
    // Stopping at poll k leaves exactly k + 1 polls, so no outside pass started. The output stays
    // transparent and the out flags are 0x205.
    EXPECT_EQ(static_cast<int64_t>(host_.progress.size()), k + 1);  // no outside pass
    EXPECT_EQ(host_.out.out_flags, 0x205u);
    EXPECT_TRUE(OutputAllTransparent());
  }
}

// An output world without pixels draws nothing and reports nothing, with
// either face and both.
TEST_F(SpherePluginTest, AnEmptyOutputReportsNothing) {
  for (int32_t face : {1, 2, 3}) {
    SCOPED_TRACE(face);
    SetItem(Sphere::kRenderFace, face);
    // A zero-sized output world: the render must leave the flags at 0 and the return message
    // empty.
    host_.Output().width = 0;
    host_.Output().height = 0;
    Render();
    EXPECT_EQ(host_.out.out_flags, 0u);
    EXPECT_STREQ(host_.out.return_msg, "");
    // Restores the layer size before the second case, in which the output has a size but no pixel
    // data.
    host_.SetLayerSize(kLayerWidth, kLayerHeight);
    host_.Output().data = nullptr;
    Render();
    EXPECT_EQ(host_.out.out_flags, 0u);
    host_.SetLayerSize(kLayerWidth, kLayerHeight);
  }
}

TEST_F(SpherePluginTest, TheDefaultCropIsTheWholeLayer) {
  FakeServices services;
  SetItem(Sphere::kRenderFace, 1);
  Render();
  SphereParams p;
  p.wrapKind = kSphereWraparound;
  p.size = 1.0f;
  p.wrap = 1.0f;
  // With a full wrap the Lerp keeps Perspective at 80, and 80 * 0.05 is 4. The light's default
  // position is the layer's middle, (12, 8).
  p.perspective = 4.0f;  // "Perspective" 80
  p.ambient = 100.0f;
  p.lightX = 12.0f;
  p.lightY = 8.0f;
  p.lightZ = 0.5f * kLayerWidth;
  p.smoothness = 17.0f / 3.0f;
  p.reservedFloat = 1.0f;
  p.cropRight = kLayerWidth;
  p.cropBottom = kLayerHeight;
  p.quality = 2;
  auto input = Input();
  auto expected = Blank();
  ASSERT_EQ(RenderSphere(*input, *expected, p), 0);
  EXPECT_TRUE(SameImage(*Output(), *expected));
  // Draft quality renders differently (bilinear instead of footprints).
  host_.in.quality = PF_Quality_LO;
  Render();
  EXPECT_FALSE(SameImage(*Output(), *expected));
}

}  // namespace
}  // namespace korvo::testing
