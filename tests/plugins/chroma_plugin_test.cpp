// The Chroma plug-in through its `main`, with the recording fake host.
#include <gtest/gtest.h>

#include "tests/support/fake_host.h"
#include "tests/support/image_compare.h"

namespace korvo::testing {
namespace {

// Parameter indices into host_.Params(), in the order the plug-in adds them; index 0 is the input
// layer, which is why SetUp expects nine parameters for these eight.
enum : int32_t {
  kDensity = 1,
  kLightness = 2,
  kBlack = 3,
  kColor = 4,
  kRed = 5,
  kGreen = 6,
  kBlue = 7,
  kInvert = 8
};

::testing::AssertionResult PixelIs(const PF_Pixel& p, PF_Pixel expected) {
  // Returning an AssertionResult lets a failed EXPECT_TRUE print both pixels; each channel goes
  // through int() so a uint8_t prints as a number rather than as a character.
  if (SamePixel(p, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "pixel (" << int(p.alpha) << ", " << int(p.red) << ", " << int(p.green) << ", "
         << int(p.blue) << "), expected (" << int(expected.alpha) << ", " << int(expected.red)
         << ", " << int(expected.green) << ", " << int(expected.blue) << ")";
}

class ChromaPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal assertion in SetUp ends the test before its body runs, so no test renders with an
    // unloaded module or an unexpected parameter count.
    ASSERT_TRUE(module_.Loaded()) << module_.Error();
    host_.Call(module_.Entry(), PF_Cmd_PARAMS_SETUP);
    ASSERT_EQ(host_.out.num_params, 9);
    host_.UseAddedParams();
  }
  void Render() {
    // Clearing first means the records and counts read after a render belong to that render alone.
    host_.ClearRecords();
    host_.Call(module_.Entry(), PF_Cmd_RENDER);
  }
  // Sliders hold 16.16 fixed point, so whole slider units are scaled by 65536: a Black of 40 is
  // stored as 2621440.
  void SetSlider(int32_t index, int32_t value) { host_.Params()[index].u.fd.value = value * 65536; }
  // One input pixel keyed with the current settings.
  PF_Pixel KeyOne(PF_Pixel in) {
    // The whole input is one colour, so any output pixel shows the result; (1,1) lies inside the 8
    // by 6 layer.
    host_.FillInput(in);
    Render();
    return host_.OutputPixel(1, 1);
  }

  PluginModule module_{DefaultPluginDir(), "KorvoFXChroma"};
  FakeHost host_{8, 6};
};

TEST_F(ChromaPluginTest, BlackZeroGivesTheImageBack) {
  // Black at 0 is expected to key nothing. The pattern stays within a byte: red reaches 7 * 30 =
  // 210, green 5 * 40 = 200, and blue falls to 250 - 35 * 5 = 75 at (7,5).
  SetSlider(kBlack, 0);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x)
      host_.InputPixel(x, y) =
          PF_Pixel{255, uint8_t(x * 30), uint8_t(y * 40), uint8_t(250 - x * y * 5)};
  Render();
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x)
      EXPECT_TRUE(PixelIs(host_.OutputPixel(x, y), host_.InputPixel(x, y))) << x << "," << y;
}

TEST_F(ChromaPluginTest, TheKeyColourBecomesTransparent) {
  // The input equals the default key colour (60, 80, 160), so the whole pixel, colour included,
  // goes to zero.
  EXPECT_TRUE(PixelIs(KeyOne(PF_Pixel{255, 60, 80, 160}), PF_Pixel{0, 0, 0, 0}));
  // A mixed pixel keeps 1 - k of it with the key's share taken out:
  // k = 4 * (100 - 80) / 256 = 0.3125.
  EXPECT_TRUE(PixelIs(KeyOne(PF_Pixel{255, 60, 80, 100}), PF_Pixel{175, 60, 80, 72}));
  // A plain render leaves the output flags at zero.
  EXPECT_EQ(host_.out.out_flags, 0u);
}

TEST_F(ChromaPluginTest, InvertKeyChangesOnlyTheColours) {
  // A checkbox is on at value 1; the expected alpha stays 175 while the colours change.
  host_.Params()[kInvert].u.bd.value = 1;
  EXPECT_TRUE(PixelIs(KeyOne(PF_Pixel{255, 60, 80, 100}), PF_Pixel{175, 132, 176, 160}));
}

TEST_F(ChromaPluginTest, EverySliderReachesItsWeight) {
  const PF_Pixel mixed{255, 60, 80, 100};
  struct Case {
    int32_t index;
    int32_t value;
    PF_Pixel in;
    int alpha;
  } cases[] = {
      {kBlue, 200, mixed, 95},                       // blue weight 1.2
      {kDensity, 0, mixed, 111},                     // density weight 0.8
      {kLightness, 0, mixed, 159},                   // lightness weight 0.8: min counts 0.2
      {kGreen, 0, mixed, 111},                       // green weight 0.8
      {kRed, 200, PF_Pixel{255, 90, 80, 100}, 255},  // red weight 1.2 outweighs blue
      {kRed, 100, PF_Pixel{255, 90, 80, 100}, 215},
      {kBlack, 100, mixed, 55},  // gain 10
  };
  for (const Case& c : cases) {
    // Each case changes one slider and then puts back its default (40 for Black, 100 for the
    // others), so the next case starts from the defaults again.
    SetSlider(c.index, c.value);
    EXPECT_EQ(KeyOne(c.in).alpha, c.alpha) << "parameter " << c.index << " at " << c.value;
    SetSlider(c.index, c.index == kBlack ? 40 : 100);
  }
  // A red key colour: red dominates, the bluish pixel is kept.
  host_.Params()[kColor].u.cd.value = PF_Pixel{255, 200, 10, 10};
  // With the key colour changed, the pixel that was partly keyed above comes out unchanged.
  EXPECT_TRUE(PixelIs(KeyOne(mixed), mixed));
}

TEST_F(ChromaPluginTest, ASmallerInputLeavesTheRestTransparent) {
  PF_LayerDef& input = host_.InputParam().u.ld;
  // Only the input shrinks to 5 by 4; the output stays 8 by 6, and its pixels outside the input
  // are expected to stay fully zero.
  input.width = 5;
  input.height = 4;
  host_.FillInput(PF_Pixel{255, 128, 128, 128});
  Render();
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      const PF_Pixel expected =
          (x < 5 && y < 4) ? PF_Pixel{255, 128, 128, 128} : PF_Pixel{0, 0, 0, 0};
      EXPECT_TRUE(PixelIs(host_.OutputPixel(x, y), expected)) << x << "," << y;
    }
  }
}

TEST_F(ChromaPluginTest, AnInputWithoutPixelsLeavesTheOutputTransparent) {
  // With no pixel data the output is expected to stay transparent; one pixel stands for all of
  // them.
  host_.InputParam().u.ld.data = nullptr;
  Render();
  EXPECT_TRUE(PixelIs(host_.OutputPixel(3, 3), PF_Pixel{0, 0, 0, 0}));
}

}  // namespace
}  // namespace korvo::testing
