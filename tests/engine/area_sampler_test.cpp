#include "engine/area_sampler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "engine/crop_sampler.h"
#include "tests/engine/core_test_helpers.h"

namespace korvo {
namespace {

using testing::FillBy;
using testing::Grey;
using testing::Rect;
using testing::Str;

constexpr int32_t kOne = 65536;

TEST(BoxAverageTest, WholePixelComesOutAs256Over255OfItsValue) {
  struct Case {
    uint8_t value;
    uint8_t expected;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {100, 100}, {128, 128}, {254, 254}, {255, 255}};
  for (const Case& c : cases) {
    ImageBuffer image(Rect(4, 4));
    image.Fill(Grey(7, 9));
    image.RowPixels(1)[2] = Pixel(c.value, c.value, c.value, c.value);
    Pixel out;
    BoxAverage(out, image, 2 * kOne, kOne, 1 * kOne, kOne);
    EXPECT_EQ(Str(out), Str(Pixel(c.expected, c.expected, c.expected, c.expected)))
        << "value " << int(c.value);
  }
}

TEST(BoxAverageTest, PartOutsideTheImageCountsAsTransparent) {
  ImageBuffer image(Rect(3, 3));
  image.Fill(Pixel(255, 100, 100, 100));
  Pixel out;
  // Columns 2 (inside) and 3 (outside), one row.
  BoxAverage(out, image, 2 * kOne, 2 * kOne, 0, kOne);
  EXPECT_EQ(Str(out), Str(Pixel(128, 50, 50, 50)));
  // Wholly outside: nothing read.
  BoxAverage(out, image, 1000 * kOne, kOne, 0, kOne);
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
}

TEST(BoxAverageTest, BoxStartingInRowMinusOneReadsRowZeroWithTheFirstRowWeight) {
  ImageBuffer image(Rect(3, 1));
  FillBy(image, [](int r, int) { return r == 0 ? Grey(200) : Grey(40); });
  Pixel out;
  // Rows -1..1 become 0..1: row 0 weighs 256 - 128, row 1 weighs 128.
  BoxAverage(out, image, 0, kOne, -kOne / 2, 2 * kOne);
  // (200 * 128 + 40 * 128) / (2 * 255)
  EXPECT_EQ(out.red, 60);
}

TEST(BoxAverageTest, SumsDoNotOverflowOnLargeBoxes) {
  // 255 * 256 * 2048 * 64 is far beyond 32 bits.
  ImageBuffer image(Rect(64, 2048));
  image.Fill(Pixel(255, 255, 255, 255));
  Pixel out;
  BoxAverage(out, image, 0, 2048 * kOne, 0, 64 * kOne);
  EXPECT_EQ(Str(out), Str(Pixel(255, 255, 255, 255)));
}

TEST(BoxAverageTest, AbsurdBoxesReturnPromptlyWithoutReadingOutside) {
  ImageBuffer image(Rect(8, 8));
  image.Fill(Grey(90));
  const auto start = std::chrono::steady_clock::now();
  Pixel out;
  const int32_t lo = std::numeric_limits<int32_t>::min();
  const int32_t hi = std::numeric_limits<int32_t>::max();
  BoxAverage(out, image, lo, hi, lo, hi);
  BoxAverageWrappedX(out, image, lo, hi, lo, hi, 8);
  BoxAverageWrappedY(out, image, lo, hi, hi, hi, 8);
  BoxAverageWrappedXY(out, image, lo, hi, lo, hi, 8, 8);
  BoxAverageClipped(out, image, lo, hi, lo, hi);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const FloatQuad wild = {{-inf, -inf}, {-inf, inf}, {inf, inf}, {nan, nan}};
  SampleFootprint(out, image, wild);
  SampleFootprintWrapped(out, image, wild);
  BoxAverageFootprint(out, image, wild);
  BoxAverageFootprintWrapped(out, image, wild);
  const FloatQuad allNan = {{nan, nan}, {nan, nan}, {nan, nan}, {nan, nan}};
  SampleFootprint(out, image, allNan);
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(BilinearSampleTest, EdgeConventions) {
  ImageBuffer image(Rect(3, 4));
  FillBy(image, [](int r, int c) { return Pixel(255, uint8_t(10 + 40 * r + c), 200, 101); });
  Pixel out;
  BilinearSample(1.0f, 2.0f, image, out);
  EXPECT_EQ(Str(out), Str(image.GetPixel(1, 2)));
  // A quarter of pixel (0, 0); the three other neighbours are transparent.
  BilinearSample(-0.5f, -0.5f, image, out);
  EXPECT_EQ(Str(out), Str(Pixel(63, 2, 50, 25)));
  // The bottom row with weight 0.5, the row below transparent.
  BilinearSample(2.5f, 0.0f, image, out);
  EXPECT_EQ(Str(out), Str(Pixel(127, 45, 100, 50)));
  BilinearSample(-1.0f, 1.0f, image, out);
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
  BilinearSample(1.0f, 5.0f, image, out);  // width + 1
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
  BilinearSample(std::nanf(""), 1.0f, image, out);
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
}

TEST(SampleFootprintTest, BothExtentsMustBeUnderThresholdForBilinear) {
  ImageBuffer image(Rect(4, 4));
  image.Fill(Pixel(0, 0, 0, 0));
  image.RowPixels(1)[1] = Pixel(255, 100, 100, 100);
  Pixel out;
  // 0.1 wide, 0.2 high: box-filtered inside pixel (1, 1), so fully opaque.
  const FloatQuad tall = {{1.0f, 1.0f}, {1.0f, 1.1f}, {1.2f, 1.1f}, {1.2f, 1.0f}};
  SampleFootprint(out, image, tall);
  EXPECT_EQ(Str(out), Str(Pixel(255, 100, 100, 100)));
  // 0.1 x 0.1: bilinear at the centre (0.55, 0.55), blended with the
  // transparent neighbours above and left (weight 0.55 x 0.55).
  const FloatQuad small = {{1.0f, 1.0f}, {1.0f, 1.1f}, {1.1f, 1.1f}, {1.1f, 1.0f}};
  SampleFootprint(out, image, small);
  EXPECT_EQ(Str(out), Str(Pixel(77, 30, 30, 30)));
}

// A small footprint lies on the source, so it takes the source's colour
// at full alpha up to the source's edges: a centre within half a pixel of
// the edge reads the edge pixel instead of fading into the transparent
// beyond (bilinear at (-0.45, -0.45) gave a fifth of the corner pixel, in
// colour as in alpha). Further out the blend is kept, and the bilinear
// sample itself still fades (BilinearSample's own edge cases above).
TEST(SampleFootprintTest, ASmallFootprintOnTheSourceTakesTheEdgePixelWhole) {
  ImageBuffer image(Rect(3, 5));
  image.Fill(Pixel(255, 64, 128, 192));
  struct Case {
    float v, h;  // the footprint's top-left corner; it is 0.1 x 0.1
    uint8_t alpha;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 255},  // top-left corner
      {2.9f, 4.9f, 255},  // bottom-right corner
      {0.0f, 2.3f, 255},  // along the top edge
      {2.9f, 0.4f, 255},  // along the bottom edge
      {1.2f, 4.9f, 255},  // along the right edge
      {-0.2f, 2.3f, 89},  // its centre past the edge pixel's outer half: the blend
      {3.05f, 2.3f, 102},
  };
  for (const Case& c : cases) {
    const FloatQuad q = {
        {c.v, c.h}, {c.v, c.h + 0.1f}, {c.v + 0.1f, c.h + 0.1f}, {c.v + 0.1f, c.h}};
    Pixel out;
    SampleFootprint(out, image, q);
    EXPECT_EQ(out.alpha, c.alpha) << c.v << "," << c.h;
    if (c.alpha == 255) {
      EXPECT_EQ(Str(out), Str(Pixel(255, 64, 128, 192))) << c.v << "," << c.h;
    }
    SampleFootprintWrapped(out, image, q);
    EXPECT_EQ(out.alpha, c.alpha) << "wrapped " << c.v << "," << c.h;
    BoxAverageFootprintWrapped(out, image, q);
    EXPECT_EQ(out.alpha, c.alpha) << "wrapped both ways " << c.v << "," << c.h;
  }
}

TEST(SampleFootprintTest, WrappedFootprintAcrossTheSeamReadsBothEnds) {
  // Columns 250..255 and 0..4 are lit; a wrong column anywhere lowers red.
  ImageBuffer image(Rect(2, 256));
  FillBy(image, [](int, int c) {
    const bool lit = c >= 250 || c <= 4;
    return Pixel(255, lit ? 255 : 0, 0, 0);
  });
  const FloatQuad seam = {{0.0f, 250.0f}, {0.0f, 5.0f}, {1.0f, 5.0f}, {1.0f, 250.0f}};
  Pixel out;
  SampleFootprintWrapped(out, image, seam);
  EXPECT_EQ(Str(out), Str(Pixel(255, 255, 0, 0)));
  BoxAverageFootprintWrapped(out, image, seam);
  EXPECT_EQ(Str(out), Str(Pixel(255, 255, 0, 0)));
  // Not straddling: columns 100..110, all dark.
  const FloatQuad inside = {{0.0f, 100.0f}, {0.0f, 111.0f}, {1.0f, 111.0f}, {1.0f, 100.0f}};
  SampleFootprintWrapped(out, image, inside);
  EXPECT_EQ(out.red, 0);
}

TEST(BoxAverageTest, WrappedColumnsUseATrueModulo) {
  ImageBuffer image(Rect(1, 8));
  FillBy(image, [](int, int c) { return Grey(uint8_t(c * 10)); });
  Pixel out;
  // Columns -2 and -1 are columns 6 and 7.
  BoxAverageWrappedX(out, image, -2 * kOne, 2 * kOne, 0, kOne, 8);
  EXPECT_EQ(out.red, 65);  // (60 + 70) * 256 / (2 * 255) = 65.25
  // Rows wrap the same way vertically.
  ImageBuffer tall(Rect(4, 1));
  FillBy(tall, [](int r, int) { return Grey(uint8_t(r * 50)); });
  BoxAverageWrappedY(out, tall, 0, kOne, 3 * kOne, 2 * kOne, 4);  // rows 3 and 0
  EXPECT_EQ(out.red, 75);                                         // (150 + 0) / 2 * 256/255
}

TEST(BoxAverageFootprintTest, HalfOutsideKeepsColourAndHalvesAlpha) {
  ImageBuffer image(Rect(4, 4));
  image.Fill(Pixel(255, 100, 50, 20));
  const FloatQuad q = {{1.0f, -1.0f}, {1.0f, 1.0f}, {2.0f, 1.0f}, {2.0f, -1.0f}};
  Pixel out;
  BoxAverageFootprint(out, image, q);
  EXPECT_EQ(Str(out), Str(Pixel(128, 100, 50, 20)));
}

TEST(CropSamplerTest, RecordFromTruncatedCropValues) {
  ImageBuffer image(Rect(6, 10));
  const CropSampler crop(image, 2.7f, 1.2f, 8.9f, 5.5f);
  EXPECT_EQ(crop.left, 2);
  EXPECT_EQ(crop.top, 1);
  EXPECT_EQ(crop.right, 8);
  EXPECT_EQ(crop.bottom, 5);
  EXPECT_EQ(crop.cropWidth, 6);
  EXPECT_EQ(crop.lastColumn, 7);
  EXPECT_FLOAT_EQ(crop.halfCropWidth, 3.0f);
  EXPECT_FLOAT_EQ(crop.centreColumn, 5.0f);
  EXPECT_EQ(crop.sourceHeight, 6);
  EXPECT_EQ(crop.lastRow, 4);
  EXPECT_FLOAT_EQ(crop.halfSourceHeight, 3.0f);
  EXPECT_FLOAT_EQ(crop.centreRow, 3.0f);
  EXPECT_EQ(crop.sourceWidth, 10);
}

TEST(CropSamplerTest, FootprintHalfOutsideTheCropKeepsColourAndHalvesAlpha) {
  ImageBuffer image(Rect(4, 8));
  // Outside the crop the image is bright: it must not be read.
  FillBy(image, [](int, int c) { return c < 2 ? Grey(250) : Pixel(255, 100, 50, 20); });
  const CropSampler crop(image, 2.0f, 0.0f, 6.0f, 4.0f);
  const FloatQuad q = {{1.0f, 1.0f}, {1.0f, 3.0f}, {2.0f, 3.0f}, {2.0f, 1.0f}};
  Pixel out;
  crop.BoxAverageFootprint(out, q);
  EXPECT_EQ(Str(out), Str(Pixel(128, 100, 50, 20)));
}

TEST(CropSamplerTest, WrappedFootprintWrapsInsideTheCrop) {
  ImageBuffer image(Rect(4, 8));
  FillBy(image, [](int, int c) { return Grey(c == 5 ? 200 : (c == 2 ? 100 : 0)); });
  const CropSampler crop(image, 2.0f, 0.0f, 6.0f, 4.0f);
  // Corners at 5.5 and 2.5 straddle the crop's seam: 2.5 moves to 6.5, and
  // column 6 reads the crop's first column, 2.
  const FloatQuad q = {{0.0f, 5.5f}, {0.0f, 2.5f}, {1.0f, 2.5f}, {1.0f, 5.5f}};
  Pixel out;
  crop.SampleFootprintWrapped(out, q);
  EXPECT_EQ(Str(out), Str(Pixel(255, 150, 150, 150)));  // (200 + 100) / 2 * 256 / 255
  crop.BoxAverageFootprintWrapped(out, q);
  EXPECT_EQ(Str(out), Str(Pixel(255, 150, 150, 150)));
}

TEST(CropSamplerTest, VerticalWrapReadsRowsModuloTheSourceHeight) {
  ImageBuffer image(Rect(4, 2));
  FillBy(image, [](int r, int) { return Grey(uint8_t(40 * r + 20)); });
  const CropSampler crop(image, 0.0f, 0.0f, 2.0f, 4.0f);
  Pixel out;
  crop.BoxAverageWrappedXY(out, 0, kOne, 3 * kOne, 2 * kOne);  // rows 3 and 0
  EXPECT_EQ(out.red, 80);                                      // (140 + 20) / 2 * 256 / 255 = 80.3
}

}  // namespace
}  // namespace korvo
