/*
 * Tests the masked image operations (gamma, levels, brightness/contrast, two- and three-colour
 * maps, channel mix and channel alpha), each of which writes a processed copy of a source image
 * into a destination under a selection and a mix amount. A table of lambdas wraps every operation
 * with fixed settings, so the shared tests can loop over all of them. Those shared tests check
 * that a mix of 100 returns the source, that a mix of 0 changes it, and that a failed allocation
 * leaves the destination untouched with exactly one reported memory error. The remaining tests pin
 * single operations to worked pixel values, channel choices and in-place use.
 */
#include "filters/masked_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "filters/channel_pass.h"
#include "platform/memory.h"
#include "tests/filters/color_test_images.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using colortest::All;
using colortest::At;
using colortest::Gradient;
using colortest::MakeImage;
using colortest::SamePixels;

// A luma selection from 40 to 200 with a blend of 30, so its edges are ramped rather than hard.
// Tests use it to exercise a partial matte instead of the all-pixels one.
SelectionArgs SoftLuma() {
  SelectionArgs a;
  a.mode = kMatteLuma;
  a.start = 40;
  a.end = 200;
  a.blend = 30;
  return a;
}

using Entry = std::function<void(const ImageBuffer&, ImageBuffer&, const SelectionArgs&, float)>;

// Pairs an operation wrapper with the name printed in failure messages, so a failing loop
// iteration identifies its operation.
struct NamedEntry {
  std::string name;
  Entry run;
};

// Every table entry with settings that change the picture.
std::vector<NamedEntry> Entries() {
  // Every lambda takes source, destination, selection and mix, and forwards settings that must not
  // be an identity. MixOf100GivesTheSourceBack relies on the mix-0 output differing from the
  // source.
  return {
      {"gamma", [](auto& s, auto& d, auto& m,
                   float mix) { ApplyGamma(s, d, m, mix, 40, -20, 60, 0, false); }},
      {"levels",
       [](auto& s, auto& d, auto& m, float mix) {
         // Levels are applied to the RGB channels only.
         ApplyLevels(s, d, m, mix, 20, 200, 1.5f, 10, 240, kChannelsRgb, false);
       }},
      {"brightness/contrast",
       [](auto& s, auto& d, auto& m, float mix) {
         ApplyBrightnessContrast(s, d, m, mix, 30, 40, kChannelsRgb, false);
       }},
      {"two-colour map",
       [](auto& s, auto& d, auto& m, float mix) {
         // Two-colour map from a colour with alpha 255 and channels 0, 0, 90 to one with channels
         // 250, 200, 0, applied to RGB.
         ApplyTwoColourMap(s, d, m, mix, Pixel(255, 0, 0, 90), Pixel(255, 250, 200, 0), 2, 0,
                           kChannelsRgb, false);
       }},
      {"three-colour map",
       [](auto& s, auto& d, auto& m, float mix) {
         ApplyThreeColourMap(s, d, m, mix, Pixel(255, 0, 0, 90), Pixel(255, 20, 200, 0),
                             Pixel(255, 255, 255, 255), 100, 1, 0, kChannelsRgb, false);
       }},
      {"channel mix", [](auto& s, auto& d, auto& m,
                         float mix) { ApplyChannelMix(s, d, m, mix, 2, 0, 1, 5, false); }},
      {"channel alpha",
       [](auto& s, auto& d, auto& m, float mix) {
         // Channel alpha with the luma channel as its source.
         ApplyChannelAlpha(s, d, m, mix, 0, 255, 1, 255, 0, kChannelLuma, false);
       }},
  };
}

// Runs each entry under both the full and the soft selection. A mix of 100 must reproduce the
// source exactly. Rerunning on the same destination with mix 0 must then differ from the source,
// which proves each entry's settings really change the picture.
TEST(MaskedOpsTest, MixOf100GivesTheSourceBack) {
  auto source = Gradient();
  for (const auto& e : Entries()) {
    for (const SelectionArgs& matte : {All(), SoftLuma()}) {
      auto destination = MakeImage(16, 16, Pixel(0, 0, 0, 0));
      // The destination starts as transparent black, so an exact match can only come from copying
      // the source.
      e.run(*source, *destination, matte, 100);
      EXPECT_TRUE(SamePixels(*source, *destination)) << e.name << " mode " << matte.mode;
      // And with no mix the picture changes.
      e.run(*source, *destination, matte, 0);
      EXPECT_FALSE(SamePixels(*source, *destination)) << e.name << " mode " << matte.mode;
    }
  }
}

// Each iteration builds a fresh FakeServices, so memoryErrors counts only this run.
// ArmAllocationFailure(k) makes allocation k fail, and -1 disarms it again before the checks so
// that later allocations succeed.
TEST(MaskedOpsTest, AllocationFailureLeavesTheDestination) {
  auto source = Gradient();
  for (const auto& e : Entries()) {
    // Fail each allocation in turn: selector rows, the processor's row, the
    // channel rows.
    for (int k = 0; k < 7; ++k) {
      testing::FakeServices services;
      auto destination = MakeImage(16, 16, Pixel(3, 3, 3, 3));
      // The soft selection is used because it is the matte that needs selector rows allocated.
      ArmAllocationFailure(k);
      e.run(*source, *destination, SoftLuma(), 0);
      ArmAllocationFailure(-1);
      if (services.memoryErrors == 0) continue;  // k beyond this entry's allocations
      // Exactly one error is required: a failure must be reported once, and processing must not
      // continue into further allocations.
      EXPECT_EQ(services.memoryErrors, 1) << e.name << " k " << k;
      // The centre pixel must keep its fill of 3 in every byte, showing that nothing was written
      // after the failure.
      EXPECT_EQ(At(*destination, 8, 8), Pixel(3, 3, 3, 3)) << e.name << " k " << k;
    }
  }
}

// Input range 0..255, gamma 1 and output range 0..255 must leave every pixel unchanged. This holds
// for RGB with the full selection and for alpha with a mix of 30 under the soft selection.
TEST(MaskedOpsTest, LevelsIdentity) {
  auto source = Gradient();
  auto destination = MakeImage(16, 16);
  ApplyLevels(*source, *destination, All(), 0, 0, 255, 1, 0, 255, kChannelsRgb, false);
  EXPECT_TRUE(SamePixels(*source, *destination));
  ApplyLevels(*source, *destination, SoftLuma(), 30, 0, 255, 1, 0, 255, kChannelsAlpha, false);
  EXPECT_TRUE(SamePixels(*source, *destination));
}

// One pixel with alpha 7 and colours 20, 100, 200 is run through gamma modes 0, 1 and 2. Alpha
// stays 7 in every case, and results clamp at 0 and 255.
TEST(MaskedOpsTest, GammaDoublesOrMovesHalfwayToWhite) {
  auto source = MakeImage(1, 1, Pixel(7, 20, 100, 200));
  auto destination = MakeImage(1, 1);
  ApplyGamma(*source, *destination, All(), 0, 85, 85, 85, 0, false);
  // Mode 0 at 85 doubles each colour: 20 to 40 and 100 to 200, while 200 would reach 400 and
  // clamps to 255.
  EXPECT_EQ(At(*destination, 0, 0), Pixel(7, 40, 200, 255));
  ApplyGamma(*source, *destination, All(), 0, 85, 85, 85, 1, false);
  // Mode 1 at 85 moves halfway to white, with halves rounding up: 20 + 235 / 2 = 137.5 gives 138,
  // 177.5 gives 178, and 227.5 gives 228.
  EXPECT_EQ(At(*destination, 0, 0), Pixel(7, 138, 178, 228));
  ApplyGamma(*source, *destination, All(), 0, -50, 10.9f, 60, 2, false);
  // Different amounts per channel: red falls from 20 to the floor of 0 and blue is pushed past
  // 255, while green moves from 100 to 110.
  EXPECT_EQ(At(*destination, 0, 0), Pixel(7, 0, 110, 255));
  // A mode with no curve changes nothing.
  ApplyGamma(*source, *destination, All(), 0, 85, 85, 85, 5, false);
  EXPECT_EQ(At(*destination, 0, 0), At(*source, 0, 0));
}

// One pixel (alpha 100, colours 50, 150, 200) is processed with the same other arguments each
// time; only the channels code changes. Each code decides which bytes change. Alpha goes 100 to 0
// only when alpha is chosen. The difference code leaves alpha and red alone and gives 105 and 55
// for green and blue.
TEST(MaskedOpsTest, BrightnessContrastChannels) {
  auto source = MakeImage(2, 1, Pixel(100, 50, 150, 200));
  auto destination = MakeImage(2, 1);
  const struct {
    int channels;
    Pixel expected;
  } cases[] = {
      {kChannelsRgb, Pixel(100, 0, 255, 255)},        {kChannelsRed, Pixel(100, 0, 150, 200)},
      {kChannelsGreenBlue, Pixel(100, 50, 255, 255)}, {kChannelsAlpha, Pixel(0, 50, 150, 200)},
      {kChannelsDifference, Pixel(100, 50, 105, 55)},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same destination, and only pixel (1, 0) is checked.
    ApplyBrightnessContrast(*source, *destination, All(), 0, 0, 100, c.channels, false);
    EXPECT_EQ(At(*destination, 1, 0), c.expected) << "channels " << c.channels;
  }
}

// The four channel arguments pick a source channel for red, green, blue and alpha in turn (0 red,
// 1 green, 2 blue, 3 alpha). So 0, 1, 2, 3 is the identity, and 1, 1, 1, 3 copies green into all
// three colours while keeping alpha.
TEST(MaskedOpsTest, ChannelMixIdentityAndGreyFromGreen) {
  auto source = Gradient();
  auto destination = MakeImage(16, 16);
  ApplyChannelMix(*source, *destination, All(), 0, 0, 1, 2, 3, false);
  EXPECT_TRUE(SamePixels(*source, *destination));
  ApplyChannelMix(*source, *destination, All(), 0, 1, 1, 1, 3, false);
  for (int x = 0; x < 16; ++x) {
    const Pixel s = At(*source, x, 5), d = At(*destination, x, 5);
    EXPECT_EQ(d, Pixel(s.alpha, s.green, s.green, s.green));
  }
}

// A grey of 100 is mapped between opaque black and opaque white by luma. The colour bytes become
// 99, and the pixel's own alpha of 9 is kept.
TEST(MaskedOpsTest, TwoColourMapByLuma) {
  auto source = MakeImage(1, 1, Pixel(9, 100, 100, 100));
  auto destination = MakeImage(1, 1);
  ApplyTwoColourMap(*source, *destination, All(), 0, Pixel(255, 0, 0, 0), Pixel(255, 255, 255, 255),
                    1, 0, kChannelsRgb, false);
  // 100 x 255 = 25500, and 25500 >> 8 = 99, since 25500 / 256 is 99.6 truncated.
  const int v = (100 * 255) >> 8;
  EXPECT_EQ(At(*destination, 0, 0), Pixel(9, v, v, v));
  ApplyTwoColourMap(*source, *destination, All(), 0, Pixel(255, 0, 0, 0), Pixel(255, 255, 255, 255),
                    1, 0, kChannelsBlue, false);
  // With only blue chosen, red and green keep their 100.
  EXPECT_EQ(At(*destination, 0, 0), Pixel(9, 100, 100, v));
}

// Alpha is taken from the chosen channel while the colour bytes stay, so red 255 becomes the alpha
// of an unchanged red pixel.
TEST(MaskedOpsTest, ChannelAlphaKeepsColour) {
  auto source = MakeImage(1, 1, Pixel(9, 255, 0, 0));
  auto destination = MakeImage(1, 1);
  ApplyChannelAlpha(*source, *destination, All(), 0, 0, 255, 1, 0, 255, kChannelRed, false);
  EXPECT_EQ(At(*destination, 0, 0), Pixel(255, 255, 0, 0));
  ApplyChannelAlpha(*source, *destination, All(), 0, 0, 255, 1, 0, 255, 1234,
                    false);  // unknown: alpha itself
  EXPECT_EQ(At(*destination, 0, 0), Pixel(9, 255, 0, 0));
}

// Passing one buffer as both source and destination must match the output written to a separate
// image, with the same soft selection and mix of 20.
TEST(MaskedOpsTest, WorksInPlace) {
  auto image = Gradient();
  auto expected = MakeImage(16, 16);
  ApplyBrightnessContrast(*image, *expected, SoftLuma(), 20, 10, 30, kChannelsRgb, false);
  ApplyBrightnessContrast(*image, *image, SoftLuma(), 20, 10, 30, kChannelsRgb, false);
  EXPECT_TRUE(SamePixels(*image, *expected));
}

}  // namespace
}  // namespace korvo
