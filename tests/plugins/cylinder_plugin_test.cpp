// The Cylinder plug-in through its `main`, with the recording fake host.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/fake_host.h"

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

bool Same(const PF_Pixel& a, const PF_Pixel& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

class CylinderPluginTest : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 16;
  static constexpr int32_t kHeight = 12;

  void SetUp() override {
    ASSERT_TRUE(module_.Loaded()) << module_.Error();
    host_.Call(module_.Entry(), PF_Cmd_PARAMS_SETUP);
    ASSERT_EQ(host_.out.num_params, 22);
    host_.UseAddedParams();
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        host_.InputPixel(x, y) = PF_Pixel{255, uint8_t(x * 16), uint8_t(y * 20), uint8_t((x * 37 + y * 11) & 0xff)};
  }
  std::vector<PF_Pixel> Render() {
    host_.ClearRecords();
    host_.out.out_flags = 0;
    host_.Call(module_.Entry(), PF_Cmd_RENDER);
    std::vector<PF_Pixel> pixels;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) pixels.push_back(host_.OutputPixel(x, y));
    return pixels;
  }
  static bool Equal(const std::vector<PF_Pixel>& a, const std::vector<PF_Pixel>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!Same(a[i], b[i])) return false;
    return true;
  }
  static int Opaque(const std::vector<PF_Pixel>& pixels) {
    int n = 0;
    for (const PF_Pixel& p : pixels) n += p.alpha != 0 ? 1 : 0;
    return n;
  }
  void SetSlider(int32_t index, double value) {
    host_.Params()[index].u.fd.value = static_cast<PF_Fixed>(value * 65536.0);
  }
  void SetAngle(int32_t index, double degrees) {
    host_.Params()[index].u.ad.value = static_cast<PF_Fixed>(degrees * 65536.0);
  }
  // Popups count their items from 1.
  void SetItem(int32_t index, int32_t item) { host_.Params()[index].u.pd.value = item; }

  PluginModule module_{DefaultPluginDir(), "KorvoFXCylinder"};
  FakeHost host_{kWidth, kHeight};
};

TEST_F(CylinderPluginTest, AFreshInstanceRendersBothSides) {
  EXPECT_EQ(host_.Params()[kRenderFace].u.pd.value, 3);
  const std::vector<PF_Pixel> both = Render();
  // One poll per grid row (height + 1) and per drawn row, for each pass.
  EXPECT_EQ(host_.Count(HostCall::kProgress), 2 * (2 * kHeight + 1));
  EXPECT_GT(Opaque(both), kWidth * kHeight / 3);
  SetItem(kRenderFace, 1);  // "Outside"
  Render();
  EXPECT_EQ(host_.Count(HostCall::kProgress), 2 * kHeight + 1);
}

TEST_F(CylinderPluginTest, WrapZeroIgnoresTumbleSpinDisplacementAndPerspective) {
  SetSlider(kWrapPercent, 0.0);
  const std::vector<PF_Pixel> flat = Render();
  EXPECT_GT(Opaque(flat), 0);
  SetAngle(kTumble, 40.0);
  SetAngle(kSpin, 30.0);
  SetSlider(kAxialDisplacement, 0.5);
  SetSlider(kPerspective, 1.0);
  EXPECT_TRUE(Equal(Render(), flat));
  // With the wrap back they all count.
  SetSlider(kWrapPercent, 100.0);
  EXPECT_FALSE(Equal(Render(), flat));
}

TEST_F(CylinderPluginTest, HighRendersLikeMedAtDraftQuality) {
  SetItem(kRenderFace, 1);
  SetAngle(kTumble, 20.0);
  for (int32_t quality : {PF_Quality_LO, PF_Quality_HI}) {
    host_.in.quality = quality;
    SetItem(kAntialias, 1);  // "High"
    const std::vector<PF_Pixel> high = Render();
    SetItem(kAntialias, 2);  // "Med"
    const std::vector<PF_Pixel> med = Render();
    if (quality == PF_Quality_LO) {
      EXPECT_TRUE(Equal(high, med));
    } else {
      EXPECT_FALSE(Equal(high, med));  // best quality samples footprints
    }
  }
}

TEST_F(CylinderPluginTest, AStopInTheInsidePassLeavesATransparentOutputAndSkipsTheOutside) {
  host_.stopProgressAt = 3;
  const std::vector<PF_Pixel> out = Render();
  for (const PF_Pixel& p : out) EXPECT_TRUE(Same(p, PF_Pixel{0, 0, 0, 0}));
  EXPECT_EQ(host_.Count(HostCall::kProgress), 4);
  EXPECT_EQ(host_.out.out_flags, 0x205u);

  // A stop while the outside pass draws its rows clears what the inside
  // pass drew.
  host_.stopProgressAt = 2 * kHeight + 1 + kHeight + 4;
  const std::vector<PF_Pixel> late = Render();
  for (const PF_Pixel& p : late) EXPECT_TRUE(Same(p, PF_Pixel{0, 0, 0, 0}));
  EXPECT_EQ(host_.Count(HostCall::kProgress), host_.stopProgressAt + 1);
}

TEST_F(CylinderPluginTest, TheCenterMovesTheCylinderInLayerPixels) {
  const std::vector<PF_Pixel> centred = Render();
  // One layer pixel to the right: every column moves along with it.
  host_.Params()[kCenter].u.td.x_value = static_cast<PF_Fixed>((kWidth / 2 + 1) * 65536);
  const std::vector<PF_Pixel> moved = Render();
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x + 1 < kWidth; ++x)
      EXPECT_TRUE(Same(moved[y * kWidth + x + 1], centred[y * kWidth + x])) << x << "," << y;
  // A third of a pixel goes through the sub-pixel shift: neither of the two.
  host_.Params()[kCenter].u.td.x_value = static_cast<PF_Fixed>((kWidth / 2 + 1.0 / 3.0) * 65536.0);
  const std::vector<PF_Pixel> third = Render();
  EXPECT_FALSE(Equal(third, centred));
  EXPECT_FALSE(Equal(third, moved));
}

}  // namespace
}  // namespace korvo::testing
