/*
 * Tests the colour processor: its lookup-table builders, its hard and soft row loops, per-byte
 * blending, the channel extraction pass, the blur composers, sources and destinations of different
 * sizes, and allocation failure. Most tests build a source and a destination with the colour test
 * image helpers and wrap a PixelSelector over the source. They then construct a ColorProcessor
 * with a mix, a kind, that selector and an alpha flag, build a table, run an apply or process
 * method, and read destination pixels back with At. Failure tests arm an allocation failure before
 * a constructor and disarm it with -1, and count reported memory errors through FakeServices.
 */
#include "filters/color_processor.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "filters/channel_pass.h"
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

struct Fixture {
  std::unique_ptr<ImageBuffer> source = Gradient();
  // The destination starts filled with (1, 2, 3, 4), so a pixel that no pass touched can be told
  // apart; the failure test checks for exactly this value.
  std::unique_ptr<ImageBuffer> destination = MakeImage(16, 16, Pixel(1, 2, 3, 4));
};

// A processor of one kind over the gradient, every pixel selected.
struct KindFixture : Fixture {
  // Members are built in declaration order: Fixture's images first, then selector, then p. So p
  // receives a finished selector even though only p is named here; declaring p above selector
  // would hand it an unconstructed one.
  explicit KindFixture(uint16_t kind) : p(*source, *destination, 0, kind, selector, false) {}
  PixelSelector selector{false, All(), *source};
  ColorProcessor p;
};

// ----------------------------------------------------------------- tables

TEST(ColorProcessorTest, BrightnessContrastTable) {
  KindFixture f(color_kind::kBrightnessContrast);
  ColorProcessor& p = f.p;
  // Only this pointer is read after each rebuild, so the checks rely on Table1 keeping the same
  // storage and each Build call rewriting it in place.
  const uint8_t* t = p.Table1();

  p.BuildBrightnessContrastTable(0, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);

  for (float b : {-100.0f, 0.0f, 37.0f, 100.0f}) {
    p.BuildBrightnessContrastTable(b, 100);
    // Contrast 100 turns the table into a threshold at 128 whatever the brightness.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i < 128 ? 0 : 255) << "brightness " << b;
  }

  p.BuildBrightnessContrastTable(0, -100);  // flat grey
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 128);

  // Brightness 100 multiplies by 201: 1 maps to 201, and 2 gives 402, which clamps to 255.
  p.BuildBrightnessContrastTable(100, 0);  // x 201
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 201);
  EXPECT_EQ(t[2], 255);

  // Dividing by 201 then adding 0.5 and truncating: 100 gives 0.4975 and so 0, 101 gives 1, and
  // 255 gives 1.27 and so 1.
  p.BuildBrightnessContrastTable(-100, 0);  // / 201
  EXPECT_EQ(t[100], 0);                     // 0.4975 + 0.5
  EXPECT_EQ(t[101], 1);                     // 0.5025 + 0.5
  EXPECT_EQ(t[255], 1);

  // With slope 2 about 128: 100 maps to 128 + 2 x (100 - 128) = 72, 64 falls below 0 and clamps,
  // 191 gives 254, and 192 gives 256, which clamps to 255.
  p.BuildBrightnessContrastTable(0, 50);  // k = 2 about 128
  EXPECT_EQ(t[128], 128);
  EXPECT_EQ(t[100], 72);
  EXPECT_EQ(t[64], 0);
  EXPECT_EQ(t[191], 254);
  EXPECT_EQ(t[192], 255);
}

TEST(ColorProcessorTest, ProfileCurve) {
  KindFixture f(color_kind::kColourCorrect);
  ColorProcessor& p = f.p;
  const uint8_t* t = p.Table1();
  p.BuildProfileCurve(0, 0, 0, 255);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
  for (float c : {-60.0f, 0.0f, 40.0f, 100.0f}) {
    // When the two end levels are equal, every entry is that level, whatever the contrast.
    p.BuildProfileCurve(25, c, 77, 77);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 77) << "contrast " << c;
  }
  p.BuildProfileCurve(0, 0, 20.6f, 20.6f);
  EXPECT_EQ(t[200], 21);  // the level plus 0.5, truncated
  // Contrast 100 turns the curve into a step from the low level to the high level between 127 and
  // 128.
  p.BuildProfileCurve(0, 100, 10, 200);
  EXPECT_EQ(t[127], 10);
  EXPECT_EQ(t[128], 200);
}

TEST(ColorProcessorTest, LevelsTable) {
  KindFixture f(color_kind::kLevels);
  ColorProcessor& p = f.p;
  const uint8_t* t = p.Table1();
  p.BuildLevelsTable(0, 255, 1, 0, 255);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
  // Arguments here run input low, input high, gamma, output low, output high, as the checks below
  // show.
  p.BuildLevelsTable(0, 255, 1, 255, 0);  // output low above high inverts
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 255 - i) << i;
  p.BuildLevelsTable(50, 100, 1, 0, 255);
  EXPECT_EQ(t[50], 0);
  // The 50 to 100 input span maps onto the full output range, so 75 lies halfway.
  EXPECT_EQ(t[75], 128);  // halfway: 127.5 + 0.5
  EXPECT_EQ(t[100], 255);
  p.BuildLevelsTable(0, 255, 2, 0, 255);  // gamma 2: square root
  // 64 / 255 = 0.251; its square root is 0.501, and times 255 that is 127.75, which rounds to 128.
  EXPECT_EQ(t[64], 128);                  // sqrt(64 / 255) x 255 = 127.75
  p.BuildLevelsTable(0, 255, 0, 30, 30);  // flat output: every entry the level
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 30);
  p.BuildLevelsTable(100, 100, 0, 0, 255);  // no span between the inputs: a step
  EXPECT_EQ(t[100], 0);
  EXPECT_EQ(t[101], 255);
}

TEST(ColorProcessorTest, GainTables) {
  KindFixture f(color_kind::kGamma);
  ColorProcessor& p = f.p;
  EXPECT_EQ(GammaFromSlider(0), 1.0);
  // Slider 85 doubles, 0 leaves as is and -85 halves: 100 becomes 200 in the first table, 100 in
  // the second and 50 in the third.
  p.BuildGammaTables(85, 0, -85, 0);
  EXPECT_EQ(p.Table1()[100], 200);  // doubled
  EXPECT_EQ(p.Table1()[128], 255);  // clamped
  EXPECT_EQ(p.Table2()[100], 100);
  EXPECT_EQ(p.Table3()[100], 50);
  // Mode 1 moves each value toward 255 by the gain: 0 gives 127.5, which rounds to 128, and 100
  // gives 100 + 155 / 2 = 177.5, which becomes 178.
  p.BuildGammaTables(85, 85, 85, 1);  // halfway to white
  EXPECT_EQ(p.Table1()[0], 128);
  EXPECT_EQ(p.Table1()[100], 178);
  EXPECT_EQ(p.Table1()[255], 255);
  EXPECT_EQ(p.TableMode(), 1);
}

TEST(ColorProcessorTest, TwoColourMapMirrorRisesThenFalls) {
  KindFixture f(color_kind::kTwoColourMap);
  ColorProcessor& p = f.p;
  const Pixel black(255, 0, 0, 0), white(255, 255, 255, 255);
  p.BuildTwoColourMap(black, white, 1, 0);
  // With factor 1 and no offset the weight is the index, and the first table's entry is (i x 255)
  // >> 8, so 255 maps to 254.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(p.Table1()[i], (i * 255) >> 8);
  p.BuildTwoColourMap(black, white, 2, 0);
  const uint8_t* t = p.Table1();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[127], (254 * 255) >> 8);
  EXPECT_EQ(t[128], (255 * 255) >> 8);  // the weight peaks at 255
  EXPECT_EQ(t[255], 0);                 // weight 1
  for (int i = 1; i <= 128; ++i) ASSERT_GE(t[i], t[i - 1]);
  for (int i = 129; i < 256; ++i) ASSERT_LE(t[i], t[i - 1]);
  // Offset 1 with wrapping shifts the mirrored ramp so that index 128 lands on weight 0.
  p.BuildTwoColourMap(black, white, 2, 1);  // wrap
  EXPECT_EQ(t[128], 0);
  // Factor 3 with offset 7 pushes the last entry's weight past 256, and it clamps to the second
  // colour.
  p.BuildTwoColourMap(black, white, 3, 7);  // unfolded weights beyond 256 clamp
  EXPECT_EQ(t[255], 255);
  p.BuildTwoColourMap(black, white, -1e30f, 7);
  EXPECT_EQ(t[255], 0);
}

TEST(ColorProcessorTest, ThreeColourMapGuardsItsMidpoint) {
  KindFixture f(color_kind::kThreeColourMap);
  ColorProcessor& p = f.p;
  const Pixel k1(255, 0, 0, 0), k2(255, 200, 100, 50), k3(255, 255, 255, 255);
  p.BuildThreeColourMap(k1, k2, k3, 128, 1, 0);
  EXPECT_EQ(p.Table1()[0], 0);
  EXPECT_EQ(p.Table1()[64], 100);
  EXPECT_EQ(p.Table1()[128], 200);
  EXPECT_EQ(p.Table2()[128], 100);
  // Past the midpoint the ramp runs from the middle colour to the third: at 192 that is 64 steps
  // of 128, (64 x 255 + 64 x 200) / 128 = 227.
  EXPECT_EQ(p.Table1()[192], (64 * 255 + 64 * 200) / 128);
  // Midpoint 0: no first segment; entry 0 is the middle colour, not 0 / 0.
  p.BuildThreeColourMap(k1, k2, k3, 0, 1, 0);
  EXPECT_EQ(p.Table1()[0], 200);
  EXPECT_EQ(p.Table3()[0], 50);
  // With the first segment gone, the second segment spans all 256 entries: 128 of 256 gives 227.
  EXPECT_EQ(p.Table1()[128], (128 * 255 + 128 * 200) / 256);
  // Midpoint 256 with unfolded values past 256: the middle colour there too.
  p.BuildThreeColourMap(k1, k2, k3, 256, 2, 9);
  // With the midpoint at 256 the first segment covers everything below it: e = 128 is halfway from
  // 0 to 200, which is 100.
  EXPECT_EQ(p.Table1()[64], 100);  // e = 128 of 256
  EXPECT_EQ(p.Table1()[200], 200);
  EXPECT_EQ(p.Table2()[200], 100);
  // Mirror with factor 2 reaches the third colour halfway and folds back.
  p.BuildThreeColourMap(k1, k2, k3, 128, 2, 0);
  EXPECT_EQ(p.Table1()[128], 255);  // e = 256
  EXPECT_EQ(p.Table1()[192], 200);  // e = 384 folds to 128, the middle colour
}

// -------------------------------------------------------------- row loops

TEST(ColorProcessorTest, HardColourAndAlphaOnAllPixels) {
  KindFixture f(color_kind::kBrightnessContrast);
  ColorProcessor& p = f.p;
  p.BuildBrightnessContrastTable(0, 100);
  p.ApplyHardColor();
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const Pixel in = At(*f.source, x, y), out = At(*f.destination, x, y);
      ASSERT_EQ(out.alpha, in.alpha);
      // Contrast 100 thresholds each colour channel while alpha passes through.
      ASSERT_EQ(out.red, in.red < 128 ? 0 : 255);
      ASSERT_EQ(out.blue, in.blue < 128 ? 0 : 255);
    }
  }
  // The alpha flag is set, so ApplyHardAlpha thresholds only alpha and writes colour straight from
  // the source, overwriting what the first pass left.
  ColorProcessor a(*f.source, *f.destination, 0, color_kind::kBrightnessContrast, f.selector, true);
  a.BuildBrightnessContrastTable(0, 100);
  a.ApplyHardAlpha();
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const Pixel in = At(*f.source, x, y), out = At(*f.destination, x, y);
      ASSERT_EQ(out.alpha, in.alpha < 128 ? 0 : 255);
      ASSERT_EQ(out.red, in.red);
      ASSERT_EQ(out.green, in.green);
      ASSERT_EQ(out.blue, in.blue);
    }
  }
}

TEST(ColorProcessorTest, HardMaskCopiesUnselectedPixels) {
  auto source = MakeRow({Pixel(9, 10, 20, 30), Pixel(9, 100, 20, 30), Pixel(9, 200, 20, 30)});
  auto destination = MakeImage(3, 1, Pixel(0, 0, 0, 0));
  // Only the middle pixel, with red 100, falls in 50 to 150; the other two are copied unchanged,
  // and the selected one keeps its alpha 9.
  PixelSelector s(false, ByRed(50, 150), *source);
  ColorProcessor p(*source, *destination, 0, color_kind::kBrightnessContrast, s, false);
  p.BuildBrightnessContrastTable(0, -100);
  p.ApplyHardColor();
  EXPECT_EQ(At(*destination, 0, 0), Pixel(9, 10, 20, 30));
  EXPECT_EQ(At(*destination, 1, 0), Pixel(9, 128, 128, 128));
  EXPECT_EQ(At(*destination, 2, 0), Pixel(9, 200, 20, 30));
}

TEST(ColorProcessorTest, MixFadesTowardTheSource) {
  const Pixel in(0, 0, 100, 200);
  auto source = MakeImage(4, 2, in);
  struct Case {
    float mix;
    int weight;
  } cases[] = {{100, 0}, {50, 128}, {0.5f, 255}, {0, 256}};
  for (const auto& c : cases) {
    auto destination = MakeImage(4, 2, Pixel(7, 7, 7, 7));
    PixelSelector s(false, All(), *source);
    ColorProcessor p(*source, *destination, c.mix, color_kind::kGamma, s, false);
    p.BuildGammaTables(0, 0, 0, 7);  // no curve: tables stay the identity
    p.SetTableMode(2);
    // Mode 2 adds the offsets: red 0 + 100 = 100, green 100 + 100 = 200, blue 200 + 100 clamps to
    // 255, and alpha stays 0.
    p.SetOffsets(100, 100, 100);  // processed pixel (0, 100, 200, 255)
    p.ProcessRowsSoft();
    const Pixel processed(0, 100, 200, 255);
    Pixel expected;
    BlendPixels(expected, processed, in, c.weight);
    EXPECT_EQ(At(*destination, 3, 1), expected) << "mix " << c.mix;
  }
}

TEST(ColorProcessorTest, BlendPixelsPerByte) {
  Pixel out;
  BlendPixels(out, Pixel(255, 255, 0, 100), Pixel(0, 0, 255, 50), 64);
  // The weight is the first pixel's share in 256, truncated: alpha 255 x 64 / 256 = 63.75 gives
  // 63, and blue (100 x 64 + 50 x 192) / 256 = 62.5 gives 62.
  EXPECT_EQ(out, Pixel(63, 63, 191, 62));
}

TEST(ColorProcessorTest, SoftSelectionBlendsByWeight) {
  auto source =
      MakeImage(256, 1, [](int x, int) { return Pixel(255, static_cast<uint8_t>(x), 0, 0); });
  auto destination = MakeImage(256, 1);
  // The 20-wide blend ramp starts at red 100: red 99 gets weight 0, 110 gets 128 (10 into the
  // ramp), and 150 gets the full 256.
  PixelSelector s(false, ByRed(100, 200, 20), *source);
  ColorProcessor p(*source, *destination, 0, color_kind::kInvert, s, false);
  // The row operation inverts red and sets green and blue to 255; the null second argument is its
  // context, which this lambda ignores.
  p.SetRowOperation(
      [](const void*, const Pixel* src, Pixel* dst, int32_t n) {
        for (int32_t x = 0; x < n; ++x) dst[x] = Pixel(src[x].alpha, 255 - src[x].red, 255, 255);
      },
      nullptr);
  p.ProcessRowsSoft();
  EXPECT_EQ(At(*destination, 99, 0), Pixel(255, 99, 0, 0));        // weight 0
  EXPECT_EQ(At(*destination, 150, 0), Pixel(255, 105, 255, 255));  // weight 256
  Pixel half;
  BlendPixels(half, Pixel(255, 145, 255, 255), Pixel(255, 110, 0, 0), 128);
  EXPECT_EQ(At(*destination, 110, 0), half);
}

TEST(ColorProcessorTest, KindOperationsOnARow) {
  auto source = MakeRow({Pixel(10, 20, 30, 40), Pixel(250, 255, 255, 255)});
  auto destination = MakeImage(2, 1);
  PixelSelector s(false, All(), *source);
  {
    ColorProcessor p(*source, *destination, 0, color_kind::kGamma, s, false);
    p.BuildGammaTables(85, 0, 0, 0);
    p.ApplyHardGammaTables();
    EXPECT_EQ(At(*destination, 0, 0), Pixel(10, 40, 30, 40));
    // In mode 2, -30.7 truncates to -30: red 20 - 30 clamps to 0, green 30 + 5 = 35, blue 40 + 300
    // clamps to 255, and the second pixel's red is 255 - 30 = 225.
    p.BuildGammaTables(-30.7f, 5, 300, 2);  // offsets, truncated, clamped
    p.ApplyHardGammaTables();
    EXPECT_EQ(At(*destination, 0, 0), Pixel(10, 0, 35, 255));
    EXPECT_EQ(At(*destination, 1, 0), Pixel(250, 225, 255, 255));
  }
  {
    ColorProcessor p(*source, *destination, 0, color_kind::kTwoColourMap, s, false);
    p.BuildTwoColourMap(Pixel(255, 0, 0, 0), Pixel(255, 0, 255, 0), 1, 0);
    p.ApplyHardMapTables();
    // Luma of the first pixel: (77 x 20 + 150 x 30 + 29 x 40) >> 8 = 28.
    EXPECT_EQ(At(*destination, 0, 0), Pixel(10, 0, (28 * 255) >> 8, 0));
  }
  {
    // A kind with no operation copies the source instead of leaving the
    // buffer's opaque black behind.
    ColorProcessor p(*source, *destination, 0, 77, s, false);
    p.ProcessRowsHard();
    EXPECT_TRUE(SamePixels(*source, *destination));
    destination->Fill(Pixel(0, 0, 0, 0));
    p.ProcessRowsSoft();
    EXPECT_TRUE(SamePixels(*source, *destination));
    destination->Fill(Pixel(0, 0, 0, 0));
    // A channel-mix processor given no ChannelPass also copies.
    ColorProcessor mix(*source, *destination, 0, color_kind::kChannelMix, s, false);  // no pass
    mix.ProcessRowsHard();
    EXPECT_TRUE(SamePixels(*source, *destination));
  }
}

TEST(ColorProcessorTest, ChannelKindsThroughTheExtractionPass) {
  auto source = MakeRow({Pixel(40, 10, 20, 30), Pixel(200, 255, 128, 0)});
  auto destination = MakeImage(2, 1);
  PixelSelector s(false, All(), *source);
  ColorProcessor mix(*source, *destination, 0, color_kind::kChannelMix, s, false);
  // Going by the expected pixels, the codes fill red, green, blue and then alpha: red takes source
  // green, green takes the tent of red (10 gives 20, 255 gives 0), blue is 255 - blue, and alpha
  // is full.
  const int32_t codes[4] = {kChannelGreen, kChannelTentRed, kChannelInvertedBlue, kChannelFull};
  ChannelPass pass(*source, *destination, codes, color_kind::kChannelMix);
  mix.SetChannelPass(&pass);
  mix.ProcessRowsHard();
  EXPECT_EQ(At(*destination, 0, 0), Pixel(255, 20, 20, 225));
  EXPECT_EQ(At(*destination, 1, 0), Pixel(255, 128, 0, 255));

  ColorProcessor alpha(*source, *destination, 0, color_kind::kChannelAlpha, s, false);
  const int32_t luma[4] = {kChannelLuma, kChannelLuma, kChannelLuma, kChannelLuma};
  ChannelPass lumaPass(*source, *destination, luma, color_kind::kChannelAlpha);
  alpha.SetChannelPass(&lumaPass);
  alpha.BuildLevelsTable(0, 255, 1, 255, 0);  // inverted luma as alpha
  alpha.ProcessRowsHard();
  // (770 + 3000 + 870) >> 8 = 18, so the inverted levels table makes alpha 237 while colour is
  // copied.
  const int l0 = (77 * 10 + 150 * 20 + 29 * 30) >> 8;
  EXPECT_EQ(At(*destination, 0, 0), Pixel(static_cast<uint8_t>(255 - l0), 10, 20, 30));
}

TEST(ColorProcessorTest, BlurComposersCoverFewerRowsAtTheEdges) {
  // One column, five rows: 0, 10, 20, 30, 250 in every byte.
  const uint8_t v[5] = {0, 10, 20, 30, 250};
  auto source = MakeImage(1, 5, [&](int, int y) { return Pixel(v[y], v[y], v[y], v[y]); });
  for (int radius : {0, 1, 9}) {
    auto destination = MakeImage(1, 5, Pixel(1, 1, 1, 1));
    PixelSelector s(false, All(), *source);
    ColorProcessor p(*source, *destination, 0, color_kind::kBlur, s, false, *source, radius);
    ASSERT_TRUE(p.IsOk());
    p.ProcessRowsHard();
    std::vector<int> got;
    for (int y = 0; y < 5; ++y) got.push_back(At(*destination, 0, y).red);
    if (radius == 0) {
      EXPECT_EQ(got, (std::vector<int>{0, 10, 20, 30, 250}));
    } else if (radius == 1) {
      // Each row averages the rows within reach, with the reach cut at the edges: row 0 is (0 +
      // 10) / 2 = 5, row 3 is (20 + 30 + 250) / 3 = 100, and row 4 is (30 + 250) / 2 = 140.
      EXPECT_EQ(got, (std::vector<int>{5, 10, 20, 100, 140}));
    } else if (radius == 9) {
      // A reach past every row averages all five: 310 / 5 = 62.
      EXPECT_EQ(got, (std::vector<int>{62, 62, 62, 62, 62}));
    }
  }
  // Under the field flag the vertical reach halves.
  auto destination = MakeImage(1, 5);
  PixelSelector field(true, All(), *source);
  ColorProcessor p(*source, *destination, 0, color_kind::kBlur, field, false, *source, 3);
  // Under the field flag a radius of 3 halves to 1 in integer arithmetic.
  EXPECT_EQ(p.EffectiveBlurRadius(), 1);
  // A negative radius blurs nothing.
  ColorProcessor n(*source, *destination, 0, color_kind::kBlur, field, false, *source, -4);
  n.ProcessRowsSoft();
  EXPECT_TRUE(SamePixels(*source, *destination));
}

TEST(ColorProcessorTest, MismatchedSizesWorkOverTheCommonArea) {
  auto source = MakeImage(5, 3, Pixel(255, 10, 10, 10));
  auto narrowTall = MakeImage(2, 6, Pixel(0, 1, 2, 3));
  PixelSelector s(false, All(), *source);
  ColorProcessor p(*source, *narrowTall, 0, color_kind::kBrightnessContrast, s, false);
  // The common area takes the smaller width and the smaller height of the two images.
  EXPECT_EQ(p.CommonWidth(), 2);
  EXPECT_EQ(p.CommonHeight(), 3);
  p.BuildBrightnessContrastTable(0, -100);
  p.ProcessRowsSoft();
  p.ApplyHardColor();
  p.ProcessRowsHard();
  EXPECT_EQ(At(*narrowTall, 1, 2), Pixel(255, 128, 128, 128));
  EXPECT_EQ(At(*narrowTall, 1, 3), Pixel(0, 1, 2, 3));  // below the source: untouched

  auto wideShort = MakeImage(9, 2, Pixel(0, 1, 2, 3));
  PixelSelector g(false, ByRed(0, 50, 5), *source);
  ColorProcessor q(*source, *wideShort, 0, color_kind::kBrightnessContrast, g, false);
  q.BuildBrightnessContrastTable(0, -100);
  q.ProcessRowsSoft();
  EXPECT_EQ(At(*wideShort, 4, 1), Pixel(255, 128, 128, 128));
  EXPECT_EQ(At(*wideShort, 5, 1), Pixel(0, 1, 2, 3));  // right of the source: untouched

  // A blur source smaller than both.
  auto small = MakeImage(2, 2, Pixel(255, 50, 50, 50));
  auto out = MakeImage(5, 3, Pixel(0, 0, 0, 0));
  // Blur output covers only the 2 x 2 blur source, so (1, 1) gets its colour while (2, 2) keeps
  // the destination's zeros.
  ColorProcessor b(*source, *out, 0, color_kind::kBlur, s, false, *small, 5);
  b.ProcessRowsHard();
  b.ProcessRowsSoft();
  EXPECT_EQ(At(*out, 1, 1), Pixel(255, 50, 50, 50));
  EXPECT_EQ(At(*out, 2, 2), Pixel(0, 0, 0, 0));

  // An empty destination: nothing runs, nothing fails.
  ImageBuffer empty;
  ColorProcessor e(*source, empty, 0, color_kind::kBrightnessContrast, s, false);
  EXPECT_TRUE(e.IsOk());
  e.ProcessRowsSoft();
}

TEST(ColorProcessorTest, AllocationFailuresReportAndLeaveTheDestination) {
  Fixture f;
  testing::FakeServices services;
  PixelSelector s(false, All(), *f.source);
  // Arming at 0 makes the processor's allocation fail; -1 disarms so later allocations succeed.
  ArmAllocationFailure(0);
  ColorProcessor p(*f.source, *f.destination, 0, color_kind::kBrightnessContrast, s, false);
  ArmAllocationFailure(-1);
  EXPECT_TRUE(p.Failed());
  EXPECT_EQ(services.memoryErrors, 1);
  p.ProcessRowsSoft();
  p.ApplyHardColor();
  EXPECT_EQ(At(*f.destination, 3, 3), Pixel(1, 2, 3, 4));

  // The blur kind without its blur source fails the same way.
  ImageBuffer none;
  // An empty blur source is reported through the same memory error count as a failed allocation.
  ColorProcessor b(*f.source, *f.destination, 0, color_kind::kBlur, s, false, none, 2);
  EXPECT_TRUE(b.Failed());
  EXPECT_EQ(services.memoryErrors, 2);

  // A processor over a failed selector runs nothing.
  ArmAllocationFailure(0);
  PixelSelector failed(false, All(), *f.source);
  ArmAllocationFailure(-1);
  // The selector's own allocation failed, so this processor leaves the destination's sentinel in
  // place.
  ColorProcessor q(*f.source, *f.destination, 0, color_kind::kBrightnessContrast, failed, false);
  q.ProcessRowsSoft();
  q.ProcessRowsHard();
  EXPECT_EQ(At(*f.destination, 3, 3), Pixel(1, 2, 3, 4));
}

TEST(ColorProcessorTest, ProfilePassIdentityAndFailure) {
  Fixture f;
  // Arguments 0, 0, 0, 0, 255 give an identity curve, so the pass reproduces the source exactly.
  RunProfilePass(*f.source, *f.destination, All(), 0, 0, 0, 0, 255, false);
  EXPECT_TRUE(SamePixels(*f.source, *f.destination));
  testing::FakeServices services;
  auto untouched = MakeImage(16, 16, Pixel(5, 5, 5, 5));
  ArmAllocationFailure(0);
  RunProfilePass(*f.source, *untouched, All(), 0, 0, 100, 0, 255, false);
  ArmAllocationFailure(-1);
  EXPECT_EQ(At(*untouched, 0, 0), Pixel(5, 5, 5, 5));
  EXPECT_EQ(services.memoryErrors, 1);
}

}  // namespace
}  // namespace korvo
