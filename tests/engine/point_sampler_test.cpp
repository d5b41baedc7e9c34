/*
 * Checks PointSampler's nearest and bilinear reads, its in-bounds marking, and BilinearRun against
 * single-point Bilinear on random inputs, with and without AVX2 kernels. The sampler is set up by
 * assigning its source, width and height fields, and the tests show reads bounded by the source
 * image even when width and height claim more. The pin test builds the shared weight table, reads
 * it through the Blend functions and frees it, in that order.
 */
#include "engine/point_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/fast_paths.h"
#include "engine/pin_weights.h"
#include "engine/simd.h"
#include "tests/engine/core_test_helpers.h"

namespace korvo {
namespace {

using testing::FillBy;
using testing::Rect;
using testing::Str;

class PointSamplerTest : public ::testing::Test {
 protected:
  // The fixture image has 3 rows by 5 columns, and the second channel is 50 × row + column, so a
  // result shows which pixel was read.
  PointSamplerTest() : image_(Rect(3, 5)) {
    FillBy(image_, [](int r, int c) { return Pixel(255, uint8_t(50 * r + c), 101, 202); });
    sampler_.source = &image_;
    sampler_.width = 5;
    sampler_.height = 3;
  }
  ImageBuffer image_;
  PointSampler sampler_;
};

TEST_F(PointSamplerTest, NearestTruncatesTowardZero) {
  Pixel out;
  sampler_.Nearest(-1.2f, 3.0f, out);  // trunc(-0.7) = 0
  EXPECT_EQ(Str(out), Str(image_.GetPixel(0, 3)));
  // Here -1.5 + 0.5 = -1, which stays negative after truncation and so falls outside, giving all
  // zeros.
  sampler_.Nearest(-1.5f, 3.0f, out);
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
  sampler_.Nearest(2.5f, 0.0f, out);  // row becomes the height
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
  // Adding half a pixel gives 1.9 and 4.1, which truncate to row 1, column 4.
  sampler_.Nearest(1.4f, 3.6f, out);
  EXPECT_EQ(Str(out), Str(image_.GetPixel(1, 4)));
  sampler_.Nearest(1e9f, 1.0f, out);  // saturates instead of wrapping into range
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
}

TEST_F(PointSamplerTest, BilinearBlendsInsideAndIsTransparentOutside) {
  // Neighbours past the image count as zero in every channel, alpha included, so 255 / 4 truncates
  // to 63 and 101 / 4 to 25.
  Pixel out;
  // Only the bottom-right pixel, with weight 0.25.
  sampler_.Bilinear(2.5f, 4.5f, out);
  EXPECT_EQ(Str(out), Str(Pixel(63, 26, 25, 50)));  // quarter of (255, 104, 101, 202)
  sampler_.Bilinear(1.0f, 2.0f, out);
  EXPECT_EQ(Str(out), Str(image_.GetPixel(1, 2)));
  // Column 1's second channel is 1 on row 0 and 51 on row 1, and their average is 26.
  sampler_.Bilinear(0.5f, 1.0f, out);  // rows 0 and 1 half each
  EXPECT_EQ(Str(out), Str(Pixel(255, 26, 101, 202)));
  // Unlike the area sampler's bilinear, just outside is transparent outright.
  for (float v : {-0.5f, 3.0f, std::nanf("")}) {
    sampler_.Bilinear(v, 1.0f, out);
    EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0))) << v;
  }
  // A column equal to the width is outside for Bilinear, though MarkInBounds below accepts it.
  sampler_.Bilinear(1.0f, 5.0f, out);
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
}

TEST_F(PointSamplerTest, ReadsStayInsideTheSourceWhateverTheRecordSays) {
  // A width and height far larger than the 3 × 5 image still give the image's own results.
  sampler_.width = 50;
  sampler_.height = 30;
  Pixel out;
  sampler_.Nearest(10.0f, 40.0f, out);
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
  sampler_.Bilinear(2.5f, 4.5f, out);
  EXPECT_EQ(Str(out), Str(Pixel(63, 26, 25, 50)));
}

TEST_F(PointSamplerTest, MarkInBoundsIncludesBothEnds) {
  struct Case {
    float v, h;
    uint8_t expected;
  };
  const Case cases[] = {{3.0f, 5.0f, 1},  {0.0f, 0.0f, 1},    {-0.01f, 1.0f, 0},
                        {3.01f, 1.0f, 0}, {1.0f, 5.0001f, 0}, {std::nanf(""), 1.0f, 0}};
  for (const Case& c : cases) {
    // The starting flag of 7 is overwritten with 0 or 1.
    SamplePoint p{c.v, c.h, 7};
    sampler_.MarkInBounds(p);
    EXPECT_EQ(p.inBounds, c.expected) << c.v << ", " << c.h;
  }
}

// A coordinate for the run comparison: mostly on the image, with fractions
// that are ordinary, a hair off a whole pixel, subnormal or exactly zero,
// and now and then past an edge, huge or not a number.
float RandomRunCoordinate(std::mt19937& rng, int32_t size) {
  // The whole part ranges from 0 to size inclusive, so coordinates on the far edge occur.
  const int32_t whole = static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 1));
  switch (rng() % 10) {
    case 0: return static_cast<float>(whole) + 1e-7f * static_cast<float>(rng() % 9);
    case 1: return std::nextafter(static_cast<float>(whole), -1.0f);
    case 2: return std::numeric_limits<float>::denorm_min() * static_cast<float>(rng() % 1000);
    case 3: return static_cast<float>(whole);
    case 4: {
      const float odd[] = {-0.5f,        -1e-30f, static_cast<float>(size) + 0.25f,
                           1e30f,        -1e30f,  std::numeric_limits<float>::infinity(),
                           std::nanf("")};
      return odd[rng() % (sizeof(odd) / sizeof(odd[0]))];
    }
    default: return std::uniform_real_distribution<float>(0.0f, static_cast<float>(size))(rng);
  }
}

// The run, four points at a time where the CPU has AVX2, against the plain
// single-point Bilinear without AVX2.
TEST(PointSamplerRunTest, RunMatchesPlainSinglePointsOnRandomInputs) {
  // A fixed seed keeps any failing input reproducible.
  std::mt19937 rng(2026);
  for (int image = 0; image < 60; ++image) {
    const int h = 1 + static_cast<int>(rng() % 40), w = 1 + static_cast<int>(rng() % 40);
    ImageBuffer source(Rect(h, w));
    const uint32_t style = rng() % 3;
    FillBy(source, [&](int, int) {
      auto byte = [&]() -> uint8_t {
        if (style == 0) return static_cast<uint8_t>(rng());
        return rng() % 2 ? 255 : static_cast<uint8_t>(style == 1 ? 0 : rng() % 3);
      };
      return Pixel(byte(), byte(), byte(), byte());
    });
    PointSampler sampler;
    sampler.source = &source;
    // The sampler's width and height differ from the source by -1, 0 or +1, so the record and the
    // image disagree on some runs.
    sampler.width = w + static_cast<int32_t>(rng() % 3) - 1;
    sampler.height = h + static_cast<int32_t>(rng() % 3) - 1;
    for (int run = 0; run < 60; ++run) {
      const int32_t count = static_cast<int32_t>(rng() % 40);
      std::vector<SamplePoint> points(static_cast<size_t>(count));
      for (SamplePoint& p : points) {
        p.v = RandomRunCoordinate(rng, h);
        p.h = RandomRunCoordinate(rng, w);
        sampler.MarkInBounds(p);
        // About one flag in 32 is flipped, so the run must follow inBounds: flagged points get
        // Bilinear's result, and unflagged ones stay all-zero.
        if (rng() % 32 == 0) p.inBounds = static_cast<uint8_t>(1 - p.inBounds);
      }
      std::vector<Pixel> expected(static_cast<size_t>(count), Pixel(0, 0, 0, 0));
      {
        const KernelChoiceScope kernels(false);
        for (int32_t i = 0; i < count; ++i) {
          if (points[i].inBounds) sampler.Bilinear(points[i].v, points[i].h, expected[i]);
        }
      }
      for (bool avx2 : {true, false}) {
        const KernelChoiceScope kernels(avx2);
        // One extra slot holds a marker pixel to catch writes past count.
        std::vector<Pixel> got(static_cast<size_t>(count) + 1, Pixel(1, 2, 3, 4));
        sampler.BilinearRun(points.data(), count, got.data());
        for (int32_t i = 0; i < count; ++i) {
          ASSERT_EQ(Str(got[i]), Str(expected[i]))
              << "point " << i << " of " << count << " at " << points[i].v << ", " << points[i].h
              << (simd::gAvx2 ? " (AVX2)" : " (plain)");
        }
        ASSERT_EQ(Str(got[count]), Str(Pixel(1, 2, 3, 4))) << "written past the run";
      }
    }
  }
}

TEST(PinBlendTest, WeightPairsMoveThePointBetweenMappedAndOwnPosition) {
  // "Pin Edges" over 9 columns and 9 rows: entry 0 is (1, 0), entries 2..6
  // are (0, 1).
  ASSERT_TRUE(BuildPinWeights(1, 9, 9));
  FloatPoint p{1.5f, 2.5f};
  // Column 0 takes entry 0, (1, 0), which replaces the point with the call's own position (5, 0);
  // column 4 takes (0, 1) and leaves the point alone.
  BlendPointByColumnWeight(5, 0, p);
  EXPECT_EQ(p.v, 5.0f);
  EXPECT_EQ(p.h, 0.0f);
  p = {1.5f, 2.5f};
  BlendPointByColumnWeight(5, 4, p);
  EXPECT_EQ(p.v, 1.5f);
  EXPECT_EQ(p.h, 2.5f);
  SamplePoint s{1.5f, 2.5f, 0};
  BlendPointByRowWeight(0, 6, s);
  EXPECT_EQ(s.v, 0.0f);
  EXPECT_EQ(s.h, 6.0f);
  // Half pinned: entry 1 of a quarter of 2 is (0.5, 0.5).
  p = {4.0f, 8.0f};
  // Here v = 0.5 × 1 + 0.5 × 4 = 2.5 and h = 0.5 × 2 + 0.5 × 8 = 5.
  BlendPointByRowWeight(1, 2, p);
  EXPECT_EQ(p.v, 2.5f);
  EXPECT_EQ(p.h, 5.0f);
  // Beyond the table: left alone.
  p = {1.5f, 2.5f};
  BlendPointByColumnWeight(0, 9, p);
  BlendPointByRowWeight(-1, 0, p);
  EXPECT_EQ(p.v, 1.5f);
  EXPECT_EQ(p.h, 2.5f);
  FreePinWeights();
  BlendPointByColumnWeight(0, 0, p);  // no table: left alone
  EXPECT_EQ(p.v, 1.5f);
}

}  // namespace
}  // namespace korvo
