/*
 * Tests PixelSelector, which turns SelectionArgs into per-row masks of 0 or 1, or weights from 0
 * to 256, over an image. A selector is built from a fields flag, the args and the image. Value
 * modes fill a row from pixels with BuildValueMask or BuildValueWeights, and geometry modes fill
 * it from a row index with BuildGeometryMask or BuildGeometryWeights. Results are read from
 * MaskRow or WeightRow, with Width entries each. The tests cover which band test each mode picks,
 * the colour measures, hard and soft bands including hue wrap-around, shapes, field rows,
 * overflow, and allocation failure.
 */
#include "filters/pixel_selector.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "platform/memory.h"
#include "tests/filters/color_test_images.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using colortest::MakeImage;
using colortest::MakeRow;

// One row whose red bytes run 0..255 (the other bytes fixed).
std::unique_ptr<ImageBuffer> RedRamp() {
  // Pixel x has red byte x, so an index into the mask equals the red value being tested.
  return MakeImage(256, 1, [](int x, int) { return Pixel(200, static_cast<uint8_t>(x), 7, 9); });
}

// Builds the value mask for row 0 and copies its Width entries.
std::vector<int> MaskOf(PixelSelector& s, const ImageBuffer& row) {
  s.BuildValueMask(row.RowPixels(0));
  return std::vector<int>(s.MaskRow(), s.MaskRow() + s.Width());
}

// Same as MaskOf, for the 0..256 weight row.
std::vector<int> WeightsOf(PixelSelector& s, const ImageBuffer& row) {
  s.BuildValueWeights(row.RowPixels(0));
  return std::vector<int>(s.WeightRow(), s.WeightRow() + s.Width());
}

// The reverse flag is stored as 1 or 0; every other SelectionArgs field keeps its default.
SelectionArgs Args(int mode, float start, float end, float blend = 0, bool reverse = false) {
  SelectionArgs a;
  a.mode = mode;
  a.start = start;
  a.end = end;
  a.blend = blend;
  a.reverse = reverse ? 1 : 0;
  return a;
}

// -------------------------------------------------------------- the tests

struct TestChoice {
  int mode;
  float start;
  bool reverse;
  // The band test the selector is expected to choose.
  MatteTest test;
};

// In these cases a luma start below 1 (0 or 0.9) means an upper bound only, and reverse turns it
// into above-end. A start of 10 gives a band, and reverse gives its outside. Point with start 0 is
// up-to-end, while hue and angle are bands even at start 0. The end is 60 throughout.
TEST(PixelSelectorTest, EachModeChoosesItsTest) {
  auto image = MakeImage(4, 4);
  const TestChoice cases[] = {
      {kMatteLuma, 0.0f, false, kTestUpToEnd},   {kMatteLuma, 0.0f, true, kTestAboveEnd},
      {kMatteLuma, 0.9f, false, kTestUpToEnd},   {kMatteLuma, 0.9f, true, kTestAboveEnd},
      {kMatteLuma, 10.0f, false, kTestInside},   {kMatteLuma, 10.0f, true, kTestOutside},
      {kMatteRgbDiff, 1.0f, true, kTestOutside}, {kMattePoint, 0.0f, false, kTestUpToEnd},
      {kMatteEdge, 3.0f, true, kTestOutside},    {kMatteHue, 0.0f, false, kTestInside},
      {kMatteHue, 0.0f, true, kTestOutside},     {kMatteAngle, 0.0f, false, kTestInside},
      {kMatteAngle, 30.0f, true, kTestOutside},
  };
  for (const auto& c : cases) {
    PixelSelector s(false, Args(c.mode, c.start, 60.0f, 0, c.reverse), *image);
    EXPECT_EQ(s.Test(), c.test) << "mode " << c.mode << " start " << c.start;
  }
}

// Classifies modes as all, value or geometry, and softness follows the truncated blend. A geometry
// mode with blend 1 is soft.
TEST(PixelSelectorTest, ModeClassesAndSoftness) {
  auto image = MakeImage(4, 4);
  PixelSelector all(false, Args(kMatteAll, 0, 0), *image);
  EXPECT_TRUE(all.SelectsAll());
  EXPECT_FALSE(all.IsSoft());
  PixelSelector value(false, Args(kMatteSaturation, 0, 10, 0.99f), *image);
  EXPECT_TRUE(value.SelectsByValue());
  EXPECT_FALSE(value.IsSoft());  // the blend truncates to 0
  PixelSelector geometry(false, Args(kMatteRectangle, 0, 10, 1.0f), *image);
  EXPECT_TRUE(geometry.SelectsByGeometry());
  EXPECT_TRUE(geometry.IsSoft());
  // A code outside the items selects every pixel, like All.
  PixelSelector unknown(false, Args(14, 0, 10), *image);
  EXPECT_TRUE(unknown.SelectsAll());
  PixelSelector negative(false, Args(-3, 0, 10), *image);
  EXPECT_TRUE(negative.SelectsAll());
}

// Grey has hue 0 and saturation 0. Pure blue against black gives 85, which is 255 / 3.
TEST(PixelSelectorTest, ColourMeasures) {
  const Pixel black(255, 0, 0, 0);
  EXPECT_EQ(PixelSelector::Hue(Pixel(255, 90, 90, 90)), 0);
  EXPECT_EQ(PixelSelector::Saturation(Pixel(255, 90, 90, 90)), 0);
  EXPECT_EQ(PixelSelector::RgbDiff(Pixel(255, 0, 0, 255), black), 85);
  EXPECT_EQ(PixelSelector::RgbDiff(Pixel(255, 255, 0, 0), black), 255);
  // Only the blue term is divided by 3.
  EXPECT_EQ(PixelSelector::RgbDiff(Pixel(255, 10, 20, 30), Pixel(255, 0, 0, 0)), 10 + 20 + 10);
  EXPECT_EQ(PixelSelector::Hue(Pixel(255, 255, 0, 0)), 0);
  EXPECT_EQ(PixelSelector::Hue(Pixel(255, 0, 255, 0)), 120);
  EXPECT_EQ(PixelSelector::Hue(Pixel(255, 0, 0, 255)), 240);
  EXPECT_EQ(PixelSelector::Hue(Pixel(255, 255, 0, 128)), 330);  // -30.1 truncated, then + 360
  EXPECT_EQ(PixelSelector::Hue(Pixel(255, 255, 255, 0)), 60);   // red wins a shared maximum
  EXPECT_EQ(PixelSelector::Saturation(Pixel(255, 255, 0, 0)), 255);
  EXPECT_EQ(PixelSelector::Saturation(Pixel(255, 100, 50, 50)), 85);  // 50 / 150 x 255
  // For 250, 150, 150: max - min is 100, and 510 - 250 - 150 is 110, so the result is 255 x 100 /
  // 110.
  EXPECT_EQ(PixelSelector::Saturation(Pixel(255, 250, 150, 150)), 255 * 100 / 110);
  // (201 + 0) / 2 = 100.5, truncated to 100.
  EXPECT_EQ(PixelSelector::Lightness(Pixel(255, 201, 0, 50)), 100);
}

TEST(PixelSelectorTest, HardValueTests) {
  auto ramp = RedRamp();
  struct Case {
    float start, end;
    bool reverse;
    int firstSelected, lastSelected;  // an inclusive band, or its complement when reversed
  } cases[] = {{10, 20, false, 10, 20},
               {10, 20, true, 10, 20},
               {0, 20, false, 0, 20},
               {0.9f, 20, false, 0, 20},
               {0, 20, true, 0, 20}};
  for (const auto& c : cases) {
    PixelSelector s(false, Args(kMatteRed, c.start, c.end, 0, c.reverse), *ramp);
    const auto mask = MaskOf(s, *ramp);
    for (int v = 0; v < 256; ++v) {
      const bool inside = v >= c.firstSelected && v <= c.lastSelected;
      // A value is selected when inside differs from reverse.
      EXPECT_EQ(mask[v], inside != c.reverse ? 1 : 0) << "v " << v << " start " << c.start;
    }
  }
}

// With a blend of 20 the weight ramps linearly over 20 values, so halfway gives 128. Inside a band
// it rises from 0 at the start to 256 at start + 20 and falls back to 0 at the end. Outside the
// band it is 0 inside and reaches 256 twenty values beyond either bound.
TEST(PixelSelectorTest, SoftWeightsOfTheFourTests) {
  auto ramp = RedRamp();
  struct Case {
    float start, end;
    bool reverse;
    std::vector<std::pair<int, int>> weights;  // (value, weight)
  } cases[] = {
      // inside 100..200 with a ramp of 20 at both ends
      {100,
       200,
       false,
       {{99, 0}, {100, 0}, {110, 128}, {120, 256}, {180, 256}, {190, 128}, {200, 0}, {201, 0}}},
      // outside 100..200
      {100,
       200,
       true,
       {{79, 256}, {80, 256}, {90, 128}, {100, 0}, {150, 0}, {200, 0}, {210, 128}, {221, 256}}},
      // up to 100
      {0, 100, false, {{0, 256}, {80, 256}, {90, 128}, {100, 0}, {101, 0}}},
      // above 100
      {0, 100, true, {{100, 0}, {110, 128}, {120, 256}, {121, 256}}},
  };
  for (const auto& c : cases) {
    PixelSelector s(false, Args(kMatteRed, c.start, c.end, 20, c.reverse), *ramp);
    // A blend of 20 truncates to a non-zero value, so the selector is soft.
    ASSERT_TRUE(s.IsSoft());
    const auto w = WeightsOf(s, *ramp);
    for (auto [v, expected] : c.weights) {
      EXPECT_EQ(w[v], expected) << "v " << v << " start " << c.start << " reverse " << c.reverse;
    }
  }
}

// A blend of 0.5 leaves the selector hard. The weight row is still filled, with 256 where the mask
// is 1 and 0 elsewhere.
TEST(PixelSelectorTest, HardSelectionStillBuildsWeightsOfZeroAnd256) {
  auto ramp = RedRamp();
  PixelSelector s(false, Args(kMatteRed, 50, 150, 0.5f), *ramp);
  EXPECT_FALSE(s.IsSoft());
  const auto w = WeightsOf(s, *ramp);
  const auto m = MaskOf(s, *ramp);
  for (int v = 0; v < 256; ++v) EXPECT_EQ(w[v], m[v] ? 256 : 0) << v;
}

TEST(PixelSelectorTest, HardLumaKeepsTheFullSumSoftLumaTheByte) {
  // 150 x 138 + 29 x 169 = 25601: one above 100 x 256, but its luma byte is 100.
  auto row =
      MakeRow({Pixel(255, 0, 138, 169), Pixel(255, 100, 100, 100), Pixel(255, 101, 101, 101)});
  // The mask rejects the first pixel against 100 x 256, but its weight is 256. Grey 101 is
  // rejected by both.
  PixelSelector s(false, Args(kMatteLuma, 0, 100), *row);
  EXPECT_EQ(MaskOf(s, *row), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(WeightsOf(s, *row), (std::vector<int>{256, 256, 0}));
}

// A hue band from 350 to 370 wraps past 360: 355 and 5 are selected, 10 is the excluded end, and
// reverse gives the complement.
TEST(PixelSelectorTest, HueBandWrapsAndRunsFromStartToEnd) {
  // Hues 355, 5, 10 and 180.
  auto row = MakeRow({Pixel(255, 255, 0, 22), Pixel(255, 255, 22, 0), Pixel(255, 255, 43, 0),
                      Pixel(255, 0, 255, 255)});
  // The hues are asserted first so that a hue change fails here rather than in the masks.
  ASSERT_EQ(PixelSelector::Hue(row->RowPixels(0)[0]), 355);
  ASSERT_EQ(PixelSelector::Hue(row->RowPixels(0)[1]), 5);
  ASSERT_EQ(PixelSelector::Hue(row->RowPixels(0)[2]), 10);
  ASSERT_EQ(PixelSelector::Hue(row->RowPixels(0)[3]), 180);
  PixelSelector band(false, Args(kMatteHue, 350, 370), *row);
  EXPECT_EQ(MaskOf(band, *row), (std::vector<int>{1, 1, 0, 0}));  // 10 is the end: excluded
  PixelSelector outside(false, Args(kMatteHue, 350, 370, 0, true), *row);
  EXPECT_EQ(MaskOf(outside, *row), (std::vector<int>{0, 0, 1, 1}));
}

// A hue end below the start selects nothing, and its reverse selects everything, for every hue
// round the wheel.
TEST(PixelSelectorTest, HueEndBelowStartSelectsNothingAndReversedEverything) {
  auto row = MakeImage(360, 1, [](int x, int) {
    // Walk the colour wheel through the six sectors.
    const int sector = x / 60, f = (x % 60) * 255 / 60;
    const uint8_t up = static_cast<uint8_t>(f), down = static_cast<uint8_t>(255 - f);
    switch (sector) {
      case 0: return Pixel(255, 255, up, 0);
      case 1: return Pixel(255, down, 255, 0);
      case 2: return Pixel(255, 0, 255, up);
      case 3: return Pixel(255, 0, down, 255);
      case 4: return Pixel(255, up, 0, 255);
      default: return Pixel(255, 255, 0, down);
    }
  });
  PixelSelector none(false, Args(kMatteHue, 300, 60), *row);
  PixelSelector all(false, Args(kMatteHue, 300, 60, 0, true), *row);
  const auto a = MaskOf(none, *row);
  const auto b = MaskOf(all, *row);
  for (int x = 0; x < 360; ++x) {
    EXPECT_EQ(a[x], 0) << x;
    EXPECT_EQ(b[x], 1) << x;
  }
}

// Green bytes 64, 128 and 191 on full red give hues 15, 30 and 44, asserted before the weights are
// checked.
TEST(PixelSelectorTest, AngularSoftWeights) {
  auto row = MakeRow({Pixel(255, 255, 0, 0), Pixel(255, 255, 64, 0), Pixel(255, 255, 128, 0),
                      Pixel(255, 255, 191, 0), Pixel(255, 255, 255, 0)});
  // Hues 0, 15, 30, 44 and 60 against start 0, end 60, blend 20.
  std::vector<int> hues;
  for (int x = 0; x < 5; ++x) hues.push_back(PixelSelector::Hue(row->RowPixels(0)[x]));
  ASSERT_EQ(hues, (std::vector<int>{0, 15, 30, 44, 60}));
  PixelSelector in(false, Args(kMatteHue, 0, 60, 20), *row);
  // 0 -> 0; 15 -> 15 x 256 / 20 = 192; 30 is on the flat top 20..40; 44 ->
  // (60 - 44) x 256 / 20 = 204; 60 -> 0.
  EXPECT_EQ(WeightsOf(in, *row), (std::vector<int>{0, 192, 256, 204, 0}));
  PixelSelector out(false, Args(kMatteHue, 0, 40, 20, true), *row);
  // Outside 0..40: 44 -> (44 - 40) x 256 / 20 = 51; 60 -> 256 (d = D + B); at the start no ramp.
  EXPECT_EQ(WeightsOf(out, *row), (std::vector<int>{0, 0, 0, 51, 256}));
}

// ------------------------------------------------------------- geometry

std::vector<std::vector<int>> GeometryMask(PixelSelector& s) {
  std::vector<std::vector<int>> rows;
  for (int y = 0; y < s.Height(); ++y) {
    s.BuildGeometryMask(y);
    rows.emplace_back(s.MaskRow(), s.MaskRow() + s.Width());
  }
  return rows;
}

// A disc with radius 3 (the end) centred at (5, 5). The squared distance is compared with 9, with
// the rim included.
TEST(PixelSelectorTest, PointSelectsADiscIncludingItsRim) {
  auto image = MakeImage(11, 11);
  SelectionArgs a = Args(kMattePoint, 0, 3);
  a.centreY = 5;
  a.centreX = 5;
  PixelSelector s(false, a, *image);
  const auto m = GeometryMask(s);
  EXPECT_EQ(m[5][8], 1);  // distance 3
  EXPECT_EQ(m[5][9], 0);
  EXPECT_EQ(m[8][5], 1);
  EXPECT_EQ(m[7][7], 1);  // 8 <= 9
  EXPECT_EQ(m[8][7], 0);  // 13 > 9
  EXPECT_EQ(m[2][5], 1);
}

// Blend 4 ramps weights from 256 at distance 6 (end minus blend) down to 0 at distance 10 (the
// end).
TEST(PixelSelectorTest, PointSoftRampUsesTheTruncatedDistance) {
  auto image = MakeImage(20, 11);
  SelectionArgs a = Args(kMattePoint, 0, 10, 4);
  a.centreY = 5;
  a.centreX = 5;
  PixelSelector s(false, a, *image);
  s.BuildGeometryWeights(5);
  const int32_t* w = s.WeightRow();
  EXPECT_EQ(w[5], 256);
  EXPECT_EQ(w[11], 256);  // distance 6 = E - B
  EXPECT_EQ(w[13], 128);  // distance 8: (10 - 8) x 256 / 4
  EXPECT_EQ(w[15], 0);    // distance 10 = E
  EXPECT_EQ(w[16], 0);
  s.BuildGeometryWeights(4);
  // Distance sqrt(64 + 1) = 8.06: compared as a float, ramped from 8.
  EXPECT_EQ(s.WeightRow()[13], 128);
}

// A stretch of 100 divides dx by 4.3 before the comparison; the vertical reach stays 5.
TEST(PixelSelectorTest, PointStretchMakesAnEllipse43TimesWider) {
  auto image = MakeImage(100, 21);
  SelectionArgs a = Args(kMattePoint, 0, 5);
  a.centreY = 10;
  a.centreX = 50;
  a.stretch = 100;
  PixelSelector s(false, a, *image);
  const auto m = GeometryMask(s);
  // Horizontally trunc(dx / 4.3) <= 5, so |dx| <= 25; vertically |dy| <= 5.
  for (int x = 0; x < 100; ++x) EXPECT_EQ(m[10][x], (x >= 25 && x <= 75) ? 1 : 0) << x;
  for (int y = 0; y < 21; ++y) EXPECT_EQ(m[y][50], (y >= 5 && y <= 15) ? 1 : 0) << y;

  // A negative stretch widens it vertically instead (dy x 1 / 4.3).
  auto tall = MakeImage(21, 100);
  a.centreY = 50;
  a.centreX = 10;
  a.stretch = -100;
  PixelSelector v(false, a, *tall);
  const auto mv = GeometryMask(v);
  int rows = 0;
  for (int y = 0; y < 100; ++y) rows += mv[y][10];
  EXPECT_EQ(rows, 43);  // |dy| / 4.3 <= 5 gives |dy| <= 21
  int columns = 0;
  for (int x = 0; x < 21; ++x) columns += mv[50][x];
  // With a negative stretch the horizontal extent is unstretched: |dx| of 5 or less gives 11
  // columns.
  EXPECT_EQ(columns, 11);
}

// The rectangle test uses max(|dx|, |dy|) against a band from 2 to 3, both inclusive, which makes
// a square ring.
TEST(PixelSelectorTest, RectangleMeasuresTheLargerDistance) {
  auto image = MakeImage(11, 11);
  SelectionArgs a = Args(kMatteRectangle, 2, 3);
  a.centreY = 5;
  a.centreX = 5;
  PixelSelector s(false, a, *image);
  const auto m = GeometryMask(s);
  EXPECT_EQ(m[5][7], 1);  // dx 2
  EXPECT_EQ(m[4][4], 0);  // max 1
  EXPECT_EQ(m[8][7], 1);  // max(2, 3)
  EXPECT_EQ(m[9][5], 0);  // dy 4
  EXPECT_EQ(m[2][2], 1);  // corner of the ring
}

// Distance is 0 in the top row and left column, and 1 in the last row and last column. With an end
// of 0 only the first row and column are selected; with an end of 1 the far edges join them.
TEST(PixelSelectorTest, EdgeDistanceReachesOneOnTheFarSide) {
  auto image = MakeImage(5, 4);
  PixelSelector s(false, Args(kMatteEdge, 0, 0), *image);
  const auto m = GeometryMask(s);
  EXPECT_EQ(m[0], (std::vector<int>{1, 1, 1, 1, 1}));
  EXPECT_EQ(m[1], (std::vector<int>{1, 0, 0, 0, 0}));
  EXPECT_EQ(m[3], (std::vector<int>{1, 0, 0, 0, 0}));  // last row: distance 1
  PixelSelector one(false, Args(kMatteEdge, 0, 1), *image);
  const auto m1 = GeometryMask(one);
  EXPECT_EQ(m1[3], (std::vector<int>{1, 1, 1, 1, 1}));
  EXPECT_EQ(m1[2], (std::vector<int>{1, 1, 0, 0, 1}));
}

// Angles start at the +x direction and grow towards +y, which points down the rows. The start is
// included and the end excluded.
TEST(PixelSelectorTest, AngleGrowsClockwiseFromTheRight) {
  auto image = MakeImage(5, 5);
  SelectionArgs a = Args(kMatteAngle, 0, 90);
  a.centreY = 2;
  a.centreX = 2;
  PixelSelector s(false, a, *image);
  const auto m = GeometryMask(s);
  EXPECT_EQ(m[2][4], 1);  // 0 degrees
  EXPECT_EQ(m[3][3], 1);  // 45, below right
  EXPECT_EQ(m[4][2], 0);  // 90: the end is excluded
  EXPECT_EQ(m[3][1], 0);  // 135
  EXPECT_EQ(m[0][2], 0);  // 270, above
  EXPECT_EQ(m[1][3], 0);  // 315
  SelectionArgs b = Args(kMatteAngle, 270, 360);
  b.centreY = 2;
  b.centreX = 2;
  PixelSelector upRight(false, b, *image);
  const auto mu = GeometryMask(upRight);
  EXPECT_EQ(mu[0][2], 1);
  EXPECT_EQ(mu[1][3], 1);
  EXPECT_EQ(mu[2][4], 0);  // 0 = 360 is the end
}

// A field selector of height 10 centred at row 5 must give the same rows as a frame of height 20
// centred at row 10, at the even frame rows 2y.
TEST(PixelSelectorTest, FieldSelectsWhatAFrameOfTwiceTheHeightSelects) {
  for (int mode : {kMattePoint, kMatteRectangle, kMatteEdge, kMatteAngle}) {
    auto field = MakeImage(20, 10);
    auto frame = MakeImage(20, 20);
    // The angle mode gets a band of 20 to 160 degrees; the distance modes get 2 to 6.
    SelectionArgs a = Args(mode, mode == kMatteAngle ? 20 : 2, mode == kMatteAngle ? 160 : 6);
    a.centreX = 9;
    a.centreY = 5;
    PixelSelector fs(true, a, *field);
    a.centreY = 10;
    PixelSelector ff(false, a, *frame);
    const auto mf = GeometryMask(fs);
    const auto mF = GeometryMask(ff);
    for (int y = 0; y < 10; ++y) EXPECT_EQ(mf[y], mF[2 * y]) << "mode " << mode << " row " << y;
  }
}

TEST(PixelSelectorTest, WideBoundsDoNotOverflow) {
  auto row = MakeRow({Pixel(255, 255, 255, 255), Pixel(255, 0, 0, 0)});
  // 10,000,000 x 256 and 50,000 squared both leave 32 bits.
  PixelSelector luma(false, Args(kMatteLuma, 0, 1e7f), *row);
  EXPECT_EQ(MaskOf(luma, *row), (std::vector<int>{1, 1}));
  // A radius of 50000 squared is 2.5e9, above the int32 maximum.
  PixelSelector point(false, Args(kMattePoint, 0, 50000), *row);
  point.BuildGeometryMask(0);
  EXPECT_EQ(point.MaskRow()[0], 1);
  EXPECT_EQ(point.MaskRow()[1], 1);
  // Saturated bounds and a NaN centre stay defined.
  SelectionArgs odd = Args(kMatteRectangle, -1e30f, 1e30f, 1e30f, true);
  odd.centreX = std::numeric_limits<float>::quiet_NaN();
  odd.centreY = std::numeric_limits<float>::infinity();
  // For every geometry mode, extreme bounds and non-finite centres must still keep weights within
  // 0..256 and mask values at most 1.
  for (int mode : {kMattePoint, kMatteRectangle, kMatteEdge, kMatteAngle}) {
    odd.mode = mode;
    PixelSelector s(false, odd, *row);
    s.BuildGeometryWeights(0);
    s.BuildGeometryMask(0);
    for (int x = 0; x < 2; ++x) {
      EXPECT_GE(s.WeightRow()[x], 0) << mode;
      EXPECT_LE(s.WeightRow()[x], 256) << mode;
      EXPECT_LE(s.MaskRow()[x], 1) << mode;
    }
  }
}

// ScaleWeights(0) zeroes the row. Rebuilding with a count of 1 then rewrites only the first pixel
// to 256, so the second keeps its 0.
TEST(PixelSelectorTest, CountLimitsTheWalk) {
  auto row = MakeRow({Pixel(), Pixel(), Pixel()});
  PixelSelector s(false, Args(kMatteRed, 0, 10), *row);
  s.BuildValueWeights(row->RowPixels(0));
  s.ScaleWeights(0);
  s.BuildValueWeights(row->RowPixels(0), 1);
  EXPECT_EQ(s.WeightRow()[0], 256);
  EXPECT_EQ(s.WeightRow()[1], 0);  // not walked
}

// FillWeights followed by ScaleWeights(128) yields 128, and FillMask sets every mask entry to 1.
TEST(PixelSelectorTest, ScaleAndFill) {
  auto row = MakeRow({Pixel(), Pixel()});
  PixelSelector s(false, Args(kMatteAll, 0, 0), *row);
  s.FillWeights();
  s.ScaleWeights(128);
  EXPECT_EQ(s.WeightRow()[0], 128);
  s.FillMask();
  EXPECT_EQ(s.MaskRow()[1], 1);
}

// The constructor makes at least two allocations. Failing either one marks the selector Failed and
// reports one error, and the row builders must then be harmless no-ops.
TEST(PixelSelectorTest, AllocationFailureReportsAndFails) {
  auto image = MakeImage(8, 2);
  for (int k : {0, 1}) {
    testing::FakeServices services;
    ArmAllocationFailure(k);
    PixelSelector s(false, Args(kMatteLuma, 0, 10), *image);
    ArmAllocationFailure(-1);
    EXPECT_TRUE(s.Failed());
    EXPECT_EQ(services.memoryErrors, 1);
    // Row builders on a failed selector do nothing.
    s.BuildValueMask(image->RowPixels(0));
    s.FillWeights();
  }
  testing::FakeServices services;
  ImageBuffer empty;
  // An empty image is a valid input for the constructor.
  PixelSelector s(false, Args(kMatteLuma, 0, 10), empty);
  EXPECT_TRUE(s.IsOk());  // no pixels is not a memory failure
  EXPECT_EQ(services.memoryErrors, 0);
}

}  // namespace
}  // namespace korvo
