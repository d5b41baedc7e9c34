/*
 * Tests the bilinear shift step: ShiftWeights::For turns a horizontal and a vertical fraction into
 * four integer weights in 256ths; RowBands::SplitIntoBands cuts a row count into bands; ShiftJob
 * blends a temporary buffer into a destination. Each ShiftJob test runs in order: build the job on
 * a destination, check Ready, fill job.Temporary(), call Run, then compare the destination with
 * the temporary it read from. A FakeServices in each job test records memory errors.
 */
#include "engine/shift_job.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/memory.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using korvo::testing::FakeServices;

// One expected row of the weight table: the fractions a (horizontal) and b (vertical) and the four
// weights they must give.
struct WeightCase {
  float a;
  float b;
  int32_t w0, w1, w2, w3;
};

TEST(ShiftWeightsTest, TableOfFractions) {
  // Weights are the bilinear products in 256ths; e.g. (0.25, 0.75) gives w0 = 0.75·0.25·256 = 48,
  // w1 = 0.25·0.25·256 = 16, w2 = 0.75·0.75·256 = 144, w3 = 48. Near 1.0, 0.998 rounds so that all
  // 256 still add up: 0, 1, 1, 254.
  const WeightCase cases[] = {
      {0.0f, 0.0f, 256, 0, 0, 0},   {0.5f, 0.5f, 64, 64, 64, 64},   {0.5f, 0.0f, 128, 128, 0, 0},
      {0.0f, 0.5f, 128, 0, 128, 0}, {0.998f, 0.998f, 0, 1, 1, 254}, {0.25f, 0.75f, 48, 16, 144, 48},
  };
  for (const WeightCase& c : cases) {
    const ShiftWeights w = ShiftWeights::For(c.a, c.b);
    EXPECT_EQ(w.w0, c.w0) << c.a << "," << c.b;
    EXPECT_EQ(w.w1, c.w1) << c.a << "," << c.b;
    EXPECT_EQ(w.w2, c.w2) << c.a << "," << c.b;
    EXPECT_EQ(w.w3, c.w3) << c.a << "," << c.b;
    // The column and row sums must match the pairings: w0 and w2 share the near column, w0 and w1
    // the near row.
    EXPECT_EQ(w.nearColumn, w.w0 + w.w2);
    EXPECT_EQ(w.farColumn, w.w1 + w.w3);
    EXPECT_EQ(w.nearRow, w.w0 + w.w1);
    EXPECT_EQ(w.farRow, w.w2 + w.w3);
  }
}

TEST(ShiftWeightsTest, FractionsOutsideTheUnitRangeStillSumTo256) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // NaN, infinities and out-of-range values must still give four non-negative weights totalling
  // 256.
  for (float a : {nan, -inf, -3.0f, 5.0f, inf}) {
    const ShiftWeights w = ShiftWeights::For(a, a);
    EXPECT_EQ(w.w0 + w.w1 + w.w2 + w.w3, 256);
    EXPECT_GE(w.w0, 0);
    EXPECT_GE(w.w1, 0);
    EXPECT_GE(w.w2, 0);
    EXPECT_GE(w.w3, 0);
  }
}

struct BandCase {
  int32_t rows;
  int32_t bands;
  int32_t rowsPerBand;
  int32_t lastFirst;  // first row of the last band
};

TEST(SplitIntoBandsTest, RowCounts) {
  // Bands hold an equal number of rows except the last, which takes the remainder: 100 rows split
  // as 15 bands of 7, so the last starts at 98 and holds 2 rows.
  const BandCase cases[] = {
      {100, 15, 7, 98}, {10, 3, 4, 8}, {3, 1, 3, 0}, {64, 16, 4, 60}, {1, 1, 1, 0}};
  for (const BandCase& c : cases) {
    RowBands bands;
    bands.SplitIntoBands(c.rows);
    EXPECT_TRUE(bands.splitDone);
    ASSERT_EQ(bands.bandCount, c.bands) << c.rows;
    // Every band but the last has the full size and starts right after the previous one.
    for (int32_t i = 0; i + 1 < bands.bandCount; ++i) {
      EXPECT_EQ(bands.first[i], i * c.rowsPerBand) << c.rows;
      EXPECT_EQ(bands.last[i] - bands.first[i] + 1, c.rowsPerBand) << c.rows;
      EXPECT_EQ(bands.first[i + 1], bands.last[i] + 1) << c.rows;
    }
    EXPECT_EQ(bands.first[bands.bandCount - 1], c.lastFirst) << c.rows;
    EXPECT_EQ(bands.last[bands.bandCount - 1], c.rows - 1) << c.rows;
  }
  RowBands none;
  // Zero rows must give zero bands.
  none.SplitIntoBands(0);
  EXPECT_EQ(none.bandCount, 0);
}

// A small image whose every pixel tells its row and column apart.
void FillPattern(ImageBuffer& image) {
  for (int32_t r = 0; r < image.Height(); ++r) {
    for (int32_t c = 0; c < image.Width(); ++c) {
      // The alpha channel falls with the row, red and green change with only one coordinate each,
      // and blue mixes both, so a wrong neighbour shows in at least one channel.
      image.RowPixels(r)[c] =
          Pixel(static_cast<uint8_t>(255 - r), static_cast<uint8_t>(40 * r),
                static_cast<uint8_t>(30 * c), static_cast<uint8_t>(10 * r + 50 * c));
    }
  }
}

TEST(ShiftJobTest, HalfPixelDownAveragesEachRowWithTheRowAbove) {
  FakeServices services;
  ImageBuffer destination(ShortRect(0, 0, 4, 3));
  destination.Fill(kPixelTransparent);
  // A vertical half-pixel shift gives weights 128 for the row above and 128 for the row itself.
  ShiftJob job(destination, 0.0f, 0.5f, false, 255);
  ASSERT_TRUE(job.Ready());
  EXPECT_TRUE(job.ShiftsDown());
  EXPECT_FALSE(job.ShiftsRight());
  FillPattern(job.Temporary());
  job.Run();
  const ImageBuffer& t = job.Temporary();
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 3; ++c) {
      const Pixel above =
          t.GetPixel(static_cast<int16_t>(r == 0 ? 0 : r - 1), static_cast<int16_t>(c));
      const Pixel self = t.GetPixel(static_cast<int16_t>(r), static_cast<int16_t>(c));
      const Pixel expected((above.alpha + self.alpha) * 128 >> 8, (above.red + self.red) * 128 >> 8,
                           (above.green + self.green) * 128 >> 8,
                           (above.blue + self.blue) * 128 >> 8);
      EXPECT_EQ(destination.GetPixel(static_cast<int16_t>(r), static_cast<int16_t>(c)), expected)
          << r << "," << c;
    }
  }
  // The top row is unchanged.
  EXPECT_EQ(destination.GetPixel(0, 1), t.GetPixel(0, 1));
}

TEST(ShiftJobTest, EdgeColumnUsesOnlyItself) {
  FakeServices services;
  ImageBuffer destination(ShortRect(0, 0, 2, 4));
  // Moving left by a quarter: columns c and c + 1; the last column has no c + 1.
  {
    // This destination has 2 rows and 4 columns. A quarter to the left weighs column c by 192 and
    // column c + 1 by 64; column 3 has no neighbour and keeps its own value.
    ShiftJob job(destination, -0.25f, 0.0f, false, 255);
    ASSERT_TRUE(job.Ready());
    FillPattern(job.Temporary());
    job.Run();
    const ImageBuffer& t = job.Temporary();
    EXPECT_EQ(destination.GetPixel(1, 3), t.GetPixel(1, 3));
    const Pixel a = t.GetPixel(1, 1);
    const Pixel b = t.GetPixel(1, 2);
    EXPECT_EQ(destination.GetPixel(1, 1).blue, (a.blue * 192 + b.blue * 64) >> 8);
  }
  // Moving right by half: columns c - 1 and c; column 0 has no c - 1.
  {
    // Half to the right mixes columns c − 1 and c at 128 each; column 0 keeps its own value.
    ShiftJob job(destination, 0.5f, 0.0f, false, 255);
    ASSERT_TRUE(job.Ready());
    EXPECT_TRUE(job.ShiftsRight());
    FillPattern(job.Temporary());
    job.Run();
    const ImageBuffer& t = job.Temporary();
    EXPECT_EQ(destination.GetPixel(0, 0), t.GetPixel(0, 0));
    const Pixel a = t.GetPixel(0, 2);
    const Pixel b = t.GetPixel(0, 3);
    EXPECT_EQ(destination.GetPixel(0, 3).green, (a.green * 128 + b.green * 128) >> 8);
  }
}

TEST(ShiftJobTest, BlendLaysTheResultOverWithOpacity) {
  FakeServices services;
  ImageBuffer destination(ShortRect(0, 0, 2, 2));
  destination.Fill(Pixel(255, 0, 100, 200));
  // With zero shift and blending on, the result is the temporary laid over the destination at
  // opacity 128. Red becomes 0 + (200·127 >> 8) = 99.
  ShiftJob job(destination, 0.0f, 0.0f, true, 128);
  ASSERT_TRUE(job.Ready());
  job.Temporary().Fill(Pixel(255, 200, 100, 0));
  job.Run();
  // alpha 255 becomes 128 * 255 >> 8 = 127, then over an opaque pixel.
  const int32_t a = 127;
  EXPECT_EQ(destination.GetPixel(1, 1),
            Pixel(255, static_cast<uint8_t>(0 + ((200 - 0) * a >> 8)), 100,
                  static_cast<uint8_t>(200 + ((0 - 200) * a >> 8))));
}

TEST(ShiftJobTest, TemporaryThatCannotBeAllocatedIsReported) {
  FakeServices services;
  ImageBuffer destination(ShortRect(0, 0, 3, 3));
  destination.Fill(kPixelRed);
  // The failure is armed only around the constructor, so the job's temporary cannot be allocated.
  // One memory error must be reported, and Run must leave the red destination as it was.
  ArmAllocationFailure(0);
  ShiftJob job(destination, 0.25f, 0.25f, false, 255);
  ArmAllocationFailure(-1);
  EXPECT_FALSE(job.Ready());
  EXPECT_EQ(services.memoryErrors, 1);
  job.Run();
  EXPECT_EQ(destination.GetPixel(2, 2), kPixelRed);
}

TEST(ShiftJobTest, DestinationWithoutPixelsIsNotReadyAndNotAnError) {
  FakeServices services;
  ImageBuffer destination;
  // A destination with no pixels makes the job not ready without counting a memory error. Run must
  // still return without effect.
  ShiftJob job(destination, 0.25f, 0.25f, false, 255);
  EXPECT_FALSE(job.Ready());
  EXPECT_EQ(services.memoryErrors, 0);
  job.Run();
}

}  // namespace
}  // namespace korvo
