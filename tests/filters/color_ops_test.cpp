/*
 * Tests the colour operations: the invert modes, the HSL round trip and adjustments, the separable
 * box blur and the selected, mixed masked blur. Each case builds small images or single rows with
 * the colortest helpers, where All selects every pixel and ByRed selects by a red range. It then
 * calls the Apply function with a selection and a mix amount and checks exact pixels or a
 * one-level tolerance. The last test makes allocations fail one at a time and checks that each
 * failure is reported once and leaves the destination untouched.
 */
#include "filters/color_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/memory.h"
#include "tests/filters/color_test_images.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using colortest::All;
using colortest::At;
using colortest::ByRed;
using colortest::Gradient;
using colortest::MakeImage;
using colortest::MakeRow;
using colortest::SamePixels;

// Returns the largest absolute difference across the four channels, which the tests compare
// against a tolerance of one level.
int MaxChannelDistance(const Pixel& a, const Pixel& b) {
  return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue),
                   std::abs(a.alpha - b.alpha)});
}

// ---------------------------------------------------------------- invert

TEST(ColorOpsTest, InvertModes) {
  // Pixel takes alpha first: alpha 200, red 10, green 100, blue 40, so an inverted channel reads
  // 255 minus that value.
  const Pixel p(200, 10, 100, 40);
  const struct {
    int mode;
    Pixel expected;
  } cases[] = {
      {kInvertRgb, Pixel(200, 245, 155, 215)},
      {kInvertArgb, Pixel(55, 245, 155, 215)},
      {kInvertAlpha, Pixel(55, 10, 100, 40)},
      {kInvertRed, Pixel(200, 245, 100, 40)},
      {kInvertGreen, Pixel(200, 10, 155, 40)},
      {kInvertBlue, Pixel(200, 10, 100, 215)},
      {kInvertRedGreen, Pixel(200, 245, 155, 40)},
      {kInvertRedBlue, Pixel(200, 245, 100, 215)},
      {kInvertGreenBlue, Pixel(200, 10, 155, 215)},
      {13, p},
      {-1, p},
  };
  // The output starts at (1, 1, 1, 1), so the unknown modes 13 and −1 are shown to copy the source
  // pixel and not just to skip writing.
  for (const auto& c : cases) {
    Pixel out(1, 1, 1, 1);
    InvertPixels(c.mode, &p, &out, 1);
    EXPECT_EQ(out, c.expected) << "mode " << c.mode;
  }
}

TEST(ColorOpsTest, LuminanceInvertSwapsBlackAndWhite) {
  const Pixel pixels[2] = {Pixel(9, 0, 0, 0), Pixel(9, 255, 255, 255)};
  Pixel out[2];
  InvertPixels(kInvertLuminance, pixels, out, 2);
  EXPECT_EQ(out[0], Pixel(9, 255, 255, 255));
  EXPECT_EQ(out[1], Pixel(9, 0, 0, 0));
}

// Grey has saturation 0, so inverting saturation gives full saturation at hue 0, which is red.
// Inverting lightness turns 128 into 127.
TEST(ColorOpsTest, HslInverts) {
  const Pixel grey(9, 128, 128, 128);
  Pixel out;
  InvertPixels(kInvertSaturation, &grey, &out, 1);
  EXPECT_EQ(out, Pixel(9, 255, 1, 1));  // saturation 1 at hue 0: a red
  InvertPixels(kInvertLightness, &grey, &out, 1);
  EXPECT_EQ(out, Pixel(9, 127, 127, 127));
  const Pixel red(9, 255, 0, 0);
  InvertPixels(kInvertHue, &red, &out, 1);  // 360 - 0 wraps to 0
  EXPECT_EQ(out, red);
  const Pixel green(9, 0, 255, 0);
  InvertPixels(kInvertHue, &green, &out, 1);  // 120 -> 240
  EXPECT_EQ(out, Pixel(9, 0, 0, 255));
}

TEST(ColorOpsTest, InvertTwiceGivesTheSourceBack) {
  auto source = Gradient();
  auto once = MakeImage(16, 16);
  auto twice = MakeImage(16, 16);
  ApplyInvert(*source, *once, All(), 0, kInvertRgb, false);
  ApplyInvert(*once, *twice, All(), 0, kInvertRgb, false);
  EXPECT_TRUE(SamePixels(*source, *twice));
  // Checks that one pass really changed pixels, so the round trip is not trivially true.
  EXPECT_FALSE(SamePixels(*source, *once));
}

TEST(ColorOpsTest, InvertSelectionAndMix) {
  auto source = MakeRow({Pixel(255, 10, 0, 0), Pixel(255, 100, 0, 0), Pixel(255, 200, 0, 0)});
  auto destination = MakeImage(3, 1);
  // Only red 100 falls inside 50..150, so only that pixel becomes 255 − 100 = 155.
  ApplyInvert(*source, *destination, ByRed(50, 150), 0, kInvertRed, false);
  EXPECT_EQ(At(*destination, 0, 0), Pixel(255, 10, 0, 0));
  EXPECT_EQ(At(*destination, 1, 0), Pixel(255, 155, 0, 0));
  EXPECT_EQ(At(*destination, 2, 0), Pixel(255, 200, 0, 0));
  // Mix 50 weights the result and the source at 128/256 each: (245 × 128 + 10 × 128) >> 8 = 127.
  // Mix 100 leaves the source.
  ApplyInvert(*source, *destination, All(), 50, kInvertRed, false);  // halfway
  EXPECT_EQ(At(*destination, 0, 0), Pixel(255, (245 * 128 + 10 * 128) >> 8, 0, 0));
  ApplyInvert(*source, *destination, All(), 100, kInvertRed, false);
  EXPECT_TRUE(SamePixels(*source, *destination));
}

// ------------------------------------------------------------ HSL adjust

TEST(ColorOpsTest, HslRoundTripStaysWithinOneLevel) {
  auto source = Gradient();
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const Pixel p = At(*source, x, y);
      EXPECT_LE(MaxChannelDistance(HslPixel::FromRgb(p).ToRgb(), p), 1) << x << "," << y;
    }
  }
}

TEST(ColorOpsTest, HueShiftOf360GivesTheSameColoursWithinOneLevel) {
  // The conversion truncates, so the way through HSL may lose one level;
  // a whole turn must not change more than that.
  auto source = Gradient();
  auto shifted = MakeImage(16, 16);
  auto unshifted = MakeImage(16, 16);
  ApplyHslAdjust(*source, *shifted, All(), 0, 360, 0, 0, false);
  ApplyHslAdjust(*source, *unshifted, All(), 0, 0, 0, 0, false);
  EXPECT_TRUE(SamePixels(*shifted, *unshifted));
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      EXPECT_LE(MaxChannelDistance(At(*shifted, x, y), At(*source, x, y)), 1);
    }
  }
}

TEST(ColorOpsTest, HugeHueShiftsWrapWithoutLooping) {
  const Pixel green(9, 0, 255, 0);
  // A float is exact only up to 2^24, so 120 + 360 × 10^6 loses its fraction; with the infinities
  // and NaN, only the finishing and the alpha are checked.
  for (float shift :
       {120.0f + 360.0f * 1000000.0f, 1e30f, -1e30f, std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN()}) {
    HslAdjust a;
    a.hueShift = shift;
    Pixel out;
    AdjustHslRow(a, &green, &out, 1);  // finishes at once, whatever the shift
    EXPECT_EQ(out.alpha, 9);
  }
  HslAdjust turn;
  // 360120 is exact in a float, so after 1000 whole turns green still moves by 120 to blue.
  turn.hueShift = 120.0f + 360.0f * 1000.0f;
  Pixel out;
  AdjustHslRow(turn, &green, &out, 1);
  EXPECT_EQ(out, Pixel(9, 0, 0, 255));
  // The channel helper must reduce a huge hue as fmod does, not by repeated subtraction.
  EXPECT_EQ(HueToChannel(10, 20, 1e300), HueToChannel(10, 20, std::fmod(1e300, 360.0)));
}

TEST(ColorOpsTest, SaturationAndLightnessShifts) {
  auto source = MakeRow({Pixel(9, 90, 90, 90), Pixel(9, 200, 50, 50), Pixel(9, 0, 0, 0)});
  auto destination = MakeImage(3, 1);
  ApplyHslAdjust(*source, *destination, All(), 0, 0, 100, 0, false);
  EXPECT_EQ(At(*destination, 0, 0), Pixel(9, 90, 90, 90));  // a grey stays grey
  // (200, 50, 50) has lightness (200 + 50) / 2 = 125, so full saturation gives red 250 and green
  // near 0.
  EXPECT_EQ(At(*destination, 1, 0).red, 250);               // full saturation at L 125
  EXPECT_LE(At(*destination, 1, 0).green, 1);
  ApplyHslAdjust(*source, *destination, All(), 0, 0, 0, 100, false);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(At(*destination, x, 0), Pixel(9, 255, 255, 255)) << x;
  ApplyHslAdjust(*source, *destination, All(), 0, 0, 0, -100, false);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(At(*destination, x, 0), Pixel(9, 0, 0, 0)) << x;
}

// ----------------------------------------------------------- masked blur

TEST(ColorOpsTest, BoxBlurRowsReachesTwiceTheRadiusAndStopsAtTheSides) {
  const uint8_t v[6] = {0, 60, 120, 180, 240, 30};
  auto source = MakeImage(6, 1, [&](int x, int) { return Pixel(v[x], v[x], v[x], v[x]); });
  auto work = MakeImage(6, 1);
  // Averages over the columns inside the row and truncates: x = 3 takes 60 + 120 + 180 + 240 + 30
  // = 630 / 5 = 126, and x = 4 takes 570 / 4 = 142.
  BoxBlurRows(*work, *source, 1);  // columns x - 2 .. x + 2
  std::vector<int> got;
  for (int x = 0; x < 6; ++x) got.push_back(At(*work, x, 0).green);
  EXPECT_EQ(got, (std::vector<int>{60, 90, 120, 126, 142, 150}));
  BoxBlurRows(*work, *source, 0);
  EXPECT_TRUE(SamePixels(*work, *source));
  // A reach wider than the row averages all six values everywhere: 630 / 6 = 105.
  BoxBlurRows(*work, *source, 1000000);  // the whole row everywhere
  for (int x = 0; x < 6; ++x) EXPECT_EQ(At(*work, x, 0).red, 105);
}

TEST(ColorOpsTest, MaskedBlurWithAmountZeroIsTheSource) {
  auto source = Gradient();
  auto destination = MakeImage(16, 16);
  ApplyMaskedBlur(*source, *destination, 0, All(), 0, 0, false, 720);
  EXPECT_TRUE(SamePixels(*source, *destination));
}

TEST(ColorOpsTest, MaskedBlurReachScalesWithTheOutputWidthHorizontallyOnly) {
  // A single bright pixel in the middle of a 9 x 9 black image.
  auto source = MakeImage(9, 9, Pixel(0, 0, 0, 0));
  source->RowPixels(4)[4] = Pixel(255, 255, 255, 255);
  // amount 1, output width 1000: r = 1, horizontal reach 2; vertical reach 1.
  auto destination = MakeImage(9, 9);
  ApplyMaskedBlur(*source, *destination, 1, All(), 0, 0, false, 1000);
  // The horizontal pass gives 255 / 5 = 51 to each column within reach 2, and the vertical pass
  // over three rows gives 51 / 3 = 17.
  const int h = 255 / 5;  // one of five columns
  EXPECT_EQ(At(*destination, 4, 4).red, h / 3);
  EXPECT_EQ(At(*destination, 6, 4).red, h / 3);
  EXPECT_EQ(At(*destination, 7, 4).red, 0);
  EXPECT_EQ(At(*destination, 4, 5).red, h / 3);
  EXPECT_EQ(At(*destination, 4, 6).red, 0);
  // Output width 2000 doubles only the horizontal reach (4 on each side).
  ApplyMaskedBlur(*source, *destination, 1, All(), 0, 0, false, 2000);
  EXPECT_EQ(At(*destination, 4, 4).red, (255 / 9) / 3);
  // Column 8 reaches only columns 4 to 8 inside the image, so five columns are averaged again: 51
  // / 3 = 17.
  EXPECT_EQ(At(*destination, 8, 4).red, (255 / 5) / 3);
  EXPECT_EQ(At(*destination, 4, 6).red, 0);
}

TEST(ColorOpsTest, MaskedBlurOnlyWhereSelected) {
  // Red runs 0, 60, 120, 180, 240 across the columns, so ByRed(100, 255) selects columns 2 to 4.
  auto source =
      MakeImage(5, 5, [](int x, int) { return Pixel(255, static_cast<uint8_t>(x * 60), 0, 0); });
  auto destination = MakeImage(5, 5);
  ApplyMaskedBlur(*source, *destination, 2, ByRed(100, 255), 0, 0, false, 500);
  EXPECT_EQ(At(*destination, 0, 2), At(*source, 0, 2));  // red 0: not selected
  EXPECT_NE(At(*destination, 4, 2), At(*source, 4, 2));  // red 240: blurred
}

TEST(ColorOpsTest, RowOperationsReportAllocationFailures) {
  auto source = Gradient();
  // Fails each of the first five allocations of the blur in turn; each must give exactly one
  // memory error and leave the seeded destination pixel as it was.
  for (int k = 0; k < 5; ++k) {
    testing::FakeServices services;
    auto destination = MakeImage(16, 16, Pixel(3, 3, 3, 3));
    ArmAllocationFailure(k);
    ApplyMaskedBlur(*source, *destination, 2, All(), 0, 0, false, 100);
    ArmAllocationFailure(-1);
    EXPECT_EQ(services.memoryErrors, 1) << k;
    EXPECT_EQ(At(*destination, 5, 5), Pixel(3, 3, 3, 3)) << k;
  }
  // The armed index counts across both calls, so the invert and HSL pair together must report
  // exactly one error whichever allocation fails.
  for (int k = 0; k < 3; ++k) {
    testing::FakeServices services;
    auto destination = MakeImage(16, 16, Pixel(3, 3, 3, 3));
    ArmAllocationFailure(k);
    ApplyInvert(*source, *destination, All(), 0, kInvertRgb, false);
    ApplyHslAdjust(*source, *destination, All(), 0, 30, 0, 0, false);
    ArmAllocationFailure(-1);
    EXPECT_EQ(services.memoryErrors, 1) << k;
  }
}

}  // namespace
}  // namespace korvo
