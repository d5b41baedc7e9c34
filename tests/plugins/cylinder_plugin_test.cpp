// The Cylinder plug-in through its `main`, with the recording fake host.
#include <gtest/gtest.h>

#include <vector>

#include "engine/cylinder_renderer.h"
#include "plugin_framework/render_services.h"
#include "tests/plugins/plugin_fixture.h"

namespace korvo::testing {
namespace {

enum : int32_t {
  kCenter = 1,
  kWrapPercent = 2,
  kPerspective = 3,
  kRadialScale = 4,
  kAxialScale = 5,
  kAxialDisplacement = 6,
  kTumble = 7,
  kSpin = 8,
  kWrapping = 9,
  kRenderFace = 10,
  kAntialias = 11,
  kCropTopLeft = 12,
  kCropBotRight = 13,
  kLightXY = 14,
  kLightZ = 15,
  kAmbientLight = 16,
  kLightColor = 17,
  kDiffuseLight = 18,
  kSpecularLight = 19,
  kSmoothness = 20,
  kSpecularMode = 21,
};

class CylinderPluginTest : public PluginTest<16, 12> {
 protected:
  CylinderPluginTest() : PluginTest("KorvoFXCylinder", 22, &CoarseSteps) {}

  static int Opaque(const std::vector<PF_Pixel>& pixels) {
    int n = 0;
    for (const PF_Pixel& p : pixels) n += p.alpha != 0 ? 1 : 0;
    return n;
  }
};

TEST_F(CylinderPluginTest, AFreshInstanceRendersBothSides) {
  EXPECT_EQ(host_.Params()[kRenderFace].u.pd.value, 3);
  const std::vector<PF_Pixel> both = RenderPixels();
  // One poll per grid row (height + 1) and per drawn row, for each pass.
  EXPECT_EQ(host_.Count(HostCall::kProgress), 2 * (2 * kLayerHeight + 1));
  EXPECT_GT(Opaque(both), kLayerWidth * kLayerHeight / 3);
  SetItem(kRenderFace, 1);  // "Outside"
  Render();
  EXPECT_EQ(host_.Count(HostCall::kProgress), 2 * kLayerHeight + 1);
}

TEST_F(CylinderPluginTest, WrapZeroIgnoresTumbleSpinDisplacementAndPerspective) {
  SetSlider(kWrapPercent, 0.0);
  const std::vector<PF_Pixel> flat = RenderPixels();
  EXPECT_GT(Opaque(flat), 0);
  SetAngle(kTumble, 40.0);
  SetAngle(kSpin, 30.0);
  SetSlider(kAxialDisplacement, 0.5);
  SetSlider(kPerspective, 1.0);
  EXPECT_TRUE(Equal(RenderPixels(), flat));
  // With the wrap back they all count.
  SetSlider(kWrapPercent, 100.0);
  EXPECT_FALSE(Equal(RenderPixels(), flat));
}

TEST_F(CylinderPluginTest, HighRendersLikeMedAtDraftQuality) {
  SetItem(kRenderFace, 1);
  SetAngle(kTumble, 20.0);
  for (int32_t quality : {PF_Quality_LO, PF_Quality_HI}) {
    host_.in.quality = quality;
    SetItem(kAntialias, 1);  // "High"
    const std::vector<PF_Pixel> high = RenderPixels();
    SetItem(kAntialias, 2);  // "Med"
    const std::vector<PF_Pixel> med = RenderPixels();
    if (quality == PF_Quality_LO) {
      EXPECT_TRUE(Equal(high, med));
    } else {
      EXPECT_FALSE(Equal(high, med));  // best quality samples footprints
    }
  }
}

TEST_F(CylinderPluginTest, AStopInTheInsidePassLeavesATransparentOutputAndSkipsTheOutside) {
  host_.stopProgressAt = 3;
  Render();
  EXPECT_TRUE(OutputAllTransparent());
  EXPECT_EQ(host_.Count(HostCall::kProgress), 4);
  EXPECT_EQ(host_.out.out_flags, 0x205u);

  // A stop while the outside pass draws its rows clears what the inside
  // pass drew.
  host_.stopProgressAt = 2 * kLayerHeight + 1 + kLayerHeight + 4;
  Render();
  EXPECT_TRUE(OutputAllTransparent());
  EXPECT_EQ(host_.Count(HostCall::kProgress), host_.stopProgressAt + 1);
}

TEST_F(CylinderPluginTest, TheCenterMovesTheCylinderInLayerPixels) {
  const std::vector<PF_Pixel> centred = RenderPixels();
  // One layer pixel to the right: every column moves along with it.
  host_.Params()[kCenter].u.td.x_value = static_cast<PF_Fixed>((kLayerWidth / 2 + 1) * 65536);
  const std::vector<PF_Pixel> moved = RenderPixels();
  for (int32_t y = 0; y < kLayerHeight; ++y)
    for (int32_t x = 0; x + 1 < kLayerWidth; ++x)
      EXPECT_TRUE(SamePixel(moved[y * kLayerWidth + x + 1], centred[y * kLayerWidth + x]))
          << x << "," << y;
  // A third of a pixel goes through the sub-pixel shift: neither of the two.
  host_.Params()[kCenter].u.td.x_value =
      static_cast<PF_Fixed>((kLayerWidth / 2 + 1.0 / 3.0) * 65536.0);
  const std::vector<PF_Pixel> third = RenderPixels();
  EXPECT_FALSE(Equal(third, centred));
  EXPECT_FALSE(Equal(third, moved));
}

// Renders through `main` and directly with the values the effect should
// have made of its parameters; both must agree.
TEST_F(CylinderPluginTest, ParametersReachTheRendererConverted) {
  FakeServices services;  // for the direct render
  SetPointPixels(kCenter, 9.0, 5.0);
  SetSlider(kWrapPercent, 60.0);
  SetSlider(kPerspective, 50.0);
  SetSlider(kRadialScale, 70.0);
  SetSlider(kAxialScale, 130.0);
  SetSlider(kAxialDisplacement, 0.25);
  SetAngle(kTumble, 20.0);
  SetAngle(kSpin, 35.0);
  SetItem(kWrapping, 2);    // One Way
  SetItem(kRenderFace, 1);  // Outside
  SetItem(kAntialias, 2);   // Med
  SetPointPixels(kCropTopLeft, 1.0, 2.0);
  SetPointPixels(kCropBotRight, 14.0, 11.0);
  SetPointPixels(kLightXY, 4.0, 3.0);
  SetSlider(kLightZ, 50.0);  // hundredths: 0.5
  SetSlider(kAmbientLight, 40.0);
  Param(kLightColor).u.cd.value = PF_Pixel{255, 250, 220, 120};
  SetSlider(kDiffuseLight, 70.0);
  SetSlider(kSpecularLight, 90.0);
  SetSlider(kSmoothness, 5.0);
  SetItem(kSpecularMode, 2);  // Difference
  Render();
  EXPECT_EQ(host_.out.out_flags, 0u);

  // A point reaches the renderer as a float fraction of the layer, times its size.
  auto pixels = [](double at, int32_t size) {
    return static_cast<float>(double{static_cast<float>(at / size)} * size);
  };
  auto fromMiddle = [](double at, int32_t size) {
    return static_cast<float>((double{static_cast<float>(at / size)} - 0.5) * size);
  };
  CylinderParams p;
  p.reserved = 2.0f;
  p.wrapping = kCylinderOneWay;
  p.tumble = LerpToDefault(20.0f, 0.6f, 6);
  p.spin = LerpToDefault(35.0f, 0.6f, 7);
  EXPECT_FLOAT_EQ(p.tumble, 12.0f);
  p.radialScale = 0.7f;
  p.axialScale = 1.3f;
  p.perspective = static_cast<float>(double(Lerp(50.0f, 0.6f, 100.0f)) * 0.05);
  EXPECT_FLOAT_EQ(p.perspective, 3.5f);
  p.wrap = 0.6f;
  p.axialDisplacement = LerpToDefault(0.25f, 0.6f, 98);
  p.antialias = kCylinderAntialiasMed;
  p.ambient = 40.0f;
  p.diffuse = 70.0f;
  p.specular = 90.0f;
  p.lightColour = Pixel(255, 250, 220, 120);
  p.lightX = pixels(4.0, kLayerWidth);
  p.lightY = pixels(3.0, kLayerHeight);
  p.lightZ = 0.5f * kLayerWidth;
  p.smoothness = static_cast<float>(6.0 * double{0.33333334f});  // ("Smoothness" + 1) / 3
  p.specularMode = 1;
  p.face = kCylinderOutside;
  p.quality = 2;
  p.centreDx = fromMiddle(9.0, kLayerWidth);
  p.centreDy = fromMiddle(5.0, kLayerHeight);
  p.cropLeft = pixels(1.0, kLayerWidth);
  p.cropTop = pixels(2.0, kLayerHeight);
  p.cropRight = pixels(14.0, kLayerWidth);
  p.cropBottom = pixels(11.0, kLayerHeight);
  p.pass = 0;
  p.opacity = 100.0f;
  auto input = Input();
  auto expected = Blank();
  ASSERT_EQ(RenderCylinder(*input, *expected, p), 0);
  EXPECT_EQ(OutputDifferences(*expected), 0);
  int32_t opaque = 0;
  for (int32_t y = 0; y < kLayerHeight; ++y)
    for (int32_t x = 0; x < kLayerWidth; ++x)
      opaque += expected->RowPixels(y)[x].alpha == 255 ? 1 : 0;
  EXPECT_GT(opaque, kLayerWidth * kLayerHeight / 4);

  // The conversions matter here: the scales swapped, or the smoothness
  // without its + 1, render otherwise.
  std::swap(p.radialScale, p.axialScale);
  ASSERT_EQ(RenderCylinder(*input, *expected, p), 0);
  EXPECT_GT(OutputDifferences(*expected), 0);
  std::swap(p.radialScale, p.axialScale);
  p.smoothness = static_cast<float>(5.0 * double{0.33333334f});
  ASSERT_EQ(RenderCylinder(*input, *expected, p), 0);
  EXPECT_GT(OutputDifferences(*expected), 0);
}

}  // namespace
}  // namespace korvo::testing
