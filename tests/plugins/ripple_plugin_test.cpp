// The Ripple plug-in through its `main`, with the recording fake host.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filters/ripple.h"
#include "plugin_framework/render_services.h"
#include "tests/plugins/plugin_fixture.h"

namespace korvo::testing {
namespace {

enum : int32_t {
  kRadius = 1,
  kCenter = 2,
  kWaveHeight = 3,
  kAngularWaveHeight = 4,
  kWaveWidth = 5,
  kWaveForm = 6,
  kFrequency = 7,
  kIntensity = 8,
  kStretch = 9,
  kStretchAngle = 10,
  kTwirl = 11,
  kPinMode = 12,
  kAntialias = 13,
  kChaosBlend = 14,
  kChaos = 15,
  kPhase = 16,
};

class RipplePluginTest : public DistortionPluginTest {
 protected:
  RipplePluginTest() : DistortionPluginTest("KorvoFXRipple", 17) {}

  // Every parameter at a value of its own.
  void SetDistinctValues() {
    SetHundredths(kRadius, 0.25);
    SetPoint(kCenter, 0.375, 0.625);
    SetHundredths(kWaveHeight, 0.0625);
    SetHundredths(kAngularWaveHeight, 0.03125);
    SetHundredths(kWaveWidth, 0.375);
    SetItem(kWaveForm, 3);  // "Square"
    SetSlider(kFrequency, 2.0);
    SetItem(kIntensity, 2);  // "Normal"
    SetSlider(kStretch, 6.0);
    SetAngle(kStretchAngle, 130.0);  // the engine angle is 40
    SetItem(kTwirl, 2);              // "Twirl"
    SetItem(kPinMode, 10);           // "Pin Horiz"
    SetSlider(kChaosBlend, 50.0);
    SetSlider(kChaos, 30.0);
    SetAngle(kPhase, 50.0);
    host_.in.what_time = 3;
    host_.in.time_step = 1;
    host_.in.time_scale = 30;
  }
  // The horizontal push of output pixel (x, y): where it read minus where it is.
  double Push(int32_t x, int32_t y) { return host_.OutputPixel(x, y).red / 4.0 - x; }
};

// Each parameter reaches its own argument of the renderer.
TEST_F(RipplePluginTest, ParametersReachTheRendererInOrder) {
  SetDistinctValues();
  const float phase = static_cast<float>(50.0 - FrameAngleAt(2.0f, 3, 1, 30));
  struct Case {
    int32_t quality;
    int32_t antialiasItem;
    int32_t factor;
  } cases[] = {{PF_Quality_HI, 3, 2}, {PF_Quality_LO, 1, 1}, {PF_Quality_LO, 3, 1}};
  for (const Case& c : cases) {
    host_.in.quality = c.quality;
    SetItem(kAntialias, c.antialiasItem);
    EXPECT_EQ(DifferencesFromDirect([&](ImageBuffer& input, ImageBuffer& expected) {
                RenderPlugInRipple(input, expected, 0.0625f, 0.03125f, 0.375f, 0.25f,
                                   RippleStretchFactor(6.0f), 40.0f, phase, 2, 9, 1, 0.375f, 0.625f,
                                   3.0f, c.antialiasItem - 1, 0, 0.5f, c.factor, 1);
              }),
              0)
        << "antialias item " << c.antialiasItem;
    EXPECT_GT(InputDifferences(), 50);
  }
}

TEST_F(RipplePluginTest, ChaosTenToOneFortyWalksTheSpectra) {
  SetDistinctValues();
  SetSlider(kChaosBlend, 100.0);  // the morph alone
  struct Case {
    double chaos;
    int32_t spectrumItem;
  } cases[] = {{10.0, 9}, {140.0, 22}};  // "Spectrum 1" and "Spectrum 14"
  for (const Case& c : cases) {
    SetSlider(kChaos, c.chaos);
    const std::vector<PF_Pixel> morph = RenderPixels();
    SetSlider(kChaosBlend, 0.0);
    SetItem(kWaveForm, c.spectrumItem);
    EXPECT_TRUE(Equal(RenderPixels(), morph)) << "chaos " << c.chaos;
    SetSlider(kChaosBlend, 100.0);
    SetItem(kWaveForm, 3);
  }
}

// With a positive Frequency the phase falls as time goes on: what the rings
// did at x they do a frame later further out.
TEST_F(RipplePluginTest, RingsMoveOutwardFromFrameToFrame) {
  SetHundredths(kRadius, 0.45);
  SetPoint(kCenter, 0.25, 0.5);
  SetHundredths(kWaveHeight, 0.125);  // 2 px
  SetHundredths(kAngularWaveHeight, 0.0);
  SetHundredths(kWaveWidth, 0.375);  // 15 degrees per pixel
  SetSlider(kStretch, 0.0);
  SetItem(kPinMode, 1);
  SetAngle(kPhase, 20.0);
  SetSlider(kFrequency, 3.0);
  host_.in.time_step = 1;
  host_.in.time_scale = 24;  // 45 degrees, three pixels of waveform, per frame
  host_.in.what_time = 4;
  Render();
  std::vector<double> before;
  const int32_t y = kLayerHeight / 2;
  for (int32_t x = 0; x < kLayerWidth; ++x) before.push_back(Push(x, y));
  host_.in.what_time = 5;
  Render();
  double outwardError = 0.0;
  double inwardError = 0.0;
  for (int32_t x = 12; x <= 22; ++x) {
    outwardError = std::max(outwardError, std::fabs(Push(x, y) - before[x - 3]));
    inwardError = std::max(inwardError, std::fabs(Push(x, y) - before[x + 3]));
  }
  EXPECT_LT(outwardError, 0.6);
  EXPECT_GT(inwardError, 1.5);
}

TEST_F(RipplePluginTest, AnAbortLeavesATransparentOutput) {
  SetDistinctValues();
  Render();
  const size_t polls = host_.progress.size();
  ASSERT_GT(polls, static_cast<size_t>(kLayerHeight) + 2);
  // In the grid, in the pin pass, and at an output row.
  for (size_t k : {size_t{1}, polls - 2 * kLayerHeight, polls - 4}) {
    host_.stopProgressAt = static_cast<int64_t>(k);
    Render();
    EXPECT_EQ(host_.progress.size(), k + 1);
    EXPECT_TRUE(OutputAllTransparent()) << "stopped at poll " << k;
    EXPECT_EQ(host_.out.out_flags, 0x205u);
  }
}

}  // namespace
}  // namespace korvo::testing
