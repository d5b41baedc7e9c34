// The Wave plug-in through its `main`, with the recording fake host.
#include <gtest/gtest.h>

#include <vector>

#include "filters/wave.h"
#include "plugin_framework/render_services.h"
#include "tests/plugins/plugin_fixture.h"

namespace korvo::testing {
namespace {

enum : int32_t {
  kWaveHeight = 1,
  kAngularWaveHeight = 2,
  kWaveWidth = 3,
  kWaveForm = 4,
  kFrequency = 5,
  kIntensity = 6,
  kWaveAngle = 7,
  kPinMode = 8,
  kAntialias = 9,
  kChaosBlend = 10,
  kChaos = 11,
  kPhase = 12,
};

class WavePluginTest : public PluginTest<16, 12> {
 protected:
  WavePluginTest() : PluginTest("KorvoFXWave", 13, &CoarseSteps) {}

  void SetUp() override {
    PluginTest::SetUp();
    if (HasFatalFailure()) return;
    // The default wavelength is one pixel: its sine is 0 at every pixel.
    SetHundredths(kWaveWidth, 0.5);
  }
};

TEST_F(WavePluginTest, ZeroHeightsGiveTheInputBackInThePointModes) {
  SetHundredths(kWaveHeight, 0.0);
  SetHundredths(kAngularWaveHeight, 0.0);
  struct Case {
    int32_t quality;
    int32_t antialias;  // item
    int32_t pin;        // item
  } cases[] = {{PF_Quality_HI, 2, 1}, {PF_Quality_HI, 3, 1}, {PF_Quality_LO, 1, 1},
               {PF_Quality_LO, 2, 1}, {PF_Quality_LO, 3, 1}, {PF_Quality_LO, 3, 2},
               {PF_Quality_LO, 3, 3}, {PF_Quality_LO, 3, 11}};
  for (const Case& c : cases) {
    host_.in.quality = c.quality;
    SetItem(kAntialias, c.antialias);
    SetItem(kPinMode, c.pin);
    EXPECT_TRUE(Equal(RenderPixels(), InputPixels()))
        << "quality " << c.quality << " antialias " << c.antialias << " pin " << c.pin;
  }
}

// Each parameter reaches its own argument of the renderer, converted: the
// host angle less its offset of 90, the phase less the frame's travel, the
// chaos x 0.1 and the chaos blend x 0.01.
TEST_F(WavePluginTest, ParametersReachTheRendererInOrder) {
  SetHundredths(kWaveHeight, 0.0625);
  SetHundredths(kAngularWaveHeight, 0.03125);
  SetHundredths(kWaveWidth, 0.375);
  SetItem(kWaveForm, 3);  // "Square"
  SetSlider(kFrequency, 2.0);
  SetItem(kIntensity, 2);       // "Normal"
  SetAngle(kWaveAngle, 130.0);  // the engine angle is 40
  SetItem(kPinMode, 10);        // "Pin Horiz"
  SetSlider(kChaosBlend, 50.0);
  SetSlider(kChaos, 30.0);
  SetAngle(kPhase, 50.0);
  host_.in.what_time = 3;
  host_.in.time_step = 1;
  host_.in.time_scale = 30;
  const float phase = static_cast<float>(50.0 - FrameAngleAt(2.0f, 3, 1, 30));
  ASSERT_NE(FrameAngleAt(2.0f, 3, 1, 30), 0.0f);
  struct Case {
    int32_t quality;
    int32_t antialiasItem;
    int32_t factor;
  } cases[] = {{PF_Quality_HI, 1, 2}, {PF_Quality_HI, 3, 2}, {PF_Quality_LO, 2, 1}};
  for (const Case& c : cases) {
    host_.in.quality = c.quality;
    SetItem(kAntialias, c.antialiasItem);
    EXPECT_EQ(DifferencesFromDirect([&](ImageBuffer& input, ImageBuffer& expected) {
                RenderWave(input, expected, 0.0625f, 0.03125f, 0.375f, 40.0f, phase, 2, 9, 3.0f,
                           c.antialiasItem - 1, 0.5f, 0, c.factor, 1);
              }),
              0)
        << "antialias item " << c.antialiasItem;
    EXPECT_GT(InputDifferences(), kLayerWidth * kLayerHeight / 4);
  }
}

TEST_F(WavePluginTest, FrequencyZeroStandsStill) {
  SetHundredths(kWaveHeight, 0.2);
  SetSlider(kFrequency, 0.0);
  host_.in.what_time = 0;
  const std::vector<PF_Pixel> first = RenderPixels();
  EXPECT_FALSE(Equal(first, InputPixels()));
  host_.in.what_time = 17;
  EXPECT_TRUE(Equal(RenderPixels(), first));
  // Frequency 1 turns the phase once per second: frame 30 of a time scale of
  // 30 is the start again, frame 7 is not.
  SetSlider(kFrequency, 1.0);
  host_.in.what_time = 30;
  EXPECT_TRUE(Equal(RenderPixels(), first));
  host_.in.what_time = 7;
  EXPECT_FALSE(Equal(RenderPixels(), first));
  // A host without a time scale gets the still wave.
  host_.in.time_scale = 0;
  EXPECT_TRUE(Equal(RenderPixels(), first));
}

TEST_F(WavePluginTest, ChaosBlendZeroIsTheChosenWaveform) {
  SetHundredths(kWaveHeight, 0.2);
  SetSlider(kFrequency, 0.0);
  SetItem(kWaveForm, 3);  // "Square"
  SetSlider(kChaosBlend, 0.0);
  SetSlider(kChaos, 75.0);
  const std::vector<PF_Pixel> square = RenderPixels();
  SetSlider(kChaos, 10.0);
  EXPECT_TRUE(Equal(RenderPixels(), square));
  // Blend 100 is the morph alone: Chaos 10 is Spectrum 1, 140 Spectrum 14.
  SetSlider(kChaosBlend, 100.0);
  const std::vector<PF_Pixel> morph1 = RenderPixels();
  SetSlider(kChaos, 140.0);
  const std::vector<PF_Pixel> morph14 = RenderPixels();
  SetSlider(kChaosBlend, 0.0);
  SetItem(kWaveForm, 9);  // "Spectrum 1"
  EXPECT_TRUE(Equal(RenderPixels(), morph1));
  SetItem(kWaveForm, 22);  // "Spectrum 14"
  EXPECT_TRUE(Equal(RenderPixels(), morph14));
  EXPECT_FALSE(Equal(morph1, morph14));
}

TEST_F(WavePluginTest, TheHostAngleIsOffsetByNinety) {
  // Host angle 90 is travel along the columns; a square wave of one pixel
  // over a wavelength of half the width shifts columns 0..8 one way and the
  // rest the other.
  SetHundredths(kWaveHeight, 0.125);
  SetHundredths(kAngularWaveHeight, 0.0);
  SetHundredths(kWaveWidth, 0.5);
  SetItem(kWaveForm, 3);
  SetSlider(kFrequency, 0.0);
  SetAngle(kWaveAngle, 90.0);
  SetAngle(kPhase, 0.0);
  SetItem(kPinMode, 1);
  SetItem(kAntialias, 3);
  host_.in.quality = PF_Quality_LO;
  Render();
  for (int32_t y = 0; y < kLayerHeight; ++y) {
    for (int32_t x = 0; x < kLayerWidth; ++x) {
      const int32_t from = x <= 8 ? x + 1 : x - 1;
      EXPECT_TRUE(SamePixel(host_.OutputPixel(x, y), host_.InputPixel(from, y))) << x << "," << y;
    }
  }
  // The "Phase" moves the wave: half a period swaps the two sides.
  SetAngle(kPhase, 180.0);
  Render();
  EXPECT_TRUE(SamePixel(host_.OutputPixel(3, 2), host_.InputPixel(2, 2)));
  EXPECT_TRUE(SamePixel(host_.OutputPixel(12, 2), host_.InputPixel(13, 2)));
}

TEST_F(WavePluginTest, AnAbortClearsTheOutputAndSetsTheFlags) {
  SetHundredths(kWaveHeight, 0.2);
  host_.stopProgressAt = 4;
  Render();
  EXPECT_EQ(host_.progress.size(), 5u);
  EXPECT_EQ(host_.out.out_flags, 0x205u);
  EXPECT_TRUE(OutputAllTransparent());
}

TEST_F(WavePluginTest, ASmallerInputLeavesTheRestTransparent) {
  SetHundredths(kWaveHeight, 0.0);
  SetHundredths(kAngularWaveHeight, 0.0);
  PF_LayerDef& input = host_.InputParam().u.ld;
  input.width = 5;
  input.height = 4;
  for (int32_t antialias : {1, 2, 3}) {
    SetItem(kAntialias, antialias);
    Render();
    for (int32_t y = 0; y < kLayerHeight; ++y) {
      for (int32_t x = 0; x < kLayerWidth; ++x) {
        const PF_Pixel expected = (x < 5 && y < 4) ? host_.InputPixel(x, y) : PF_Pixel{0, 0, 0, 0};
        EXPECT_TRUE(SamePixel(host_.OutputPixel(x, y), expected))
            << antialias << ": " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace korvo::testing
