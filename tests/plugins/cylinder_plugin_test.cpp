// The Cylinder plug-in through its `main`, with the recording fake host.
#include <gtest/gtest.h>

#include <vector>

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
      EXPECT_TRUE(SamePixel(moved[y * kLayerWidth + x + 1], centred[y * kLayerWidth + x])) << x << "," << y;
  // A third of a pixel goes through the sub-pixel shift: neither of the two.
  host_.Params()[kCenter].u.td.x_value = static_cast<PF_Fixed>((kLayerWidth / 2 + 1.0 / 3.0) * 65536.0);
  const std::vector<PF_Pixel> third = RenderPixels();
  EXPECT_FALSE(Equal(third, centred));
  EXPECT_FALSE(Equal(third, moved));
}

}  // namespace
}  // namespace korvo::testing
