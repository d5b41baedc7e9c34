#include "engine/point_sampler.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/pin_weights.h"
#include "tests/engine/core_test_helpers.h"

namespace korvo {
namespace {

using testing::FillBy;
using testing::Rect;
using testing::Str;

class PointSamplerTest : public ::testing::Test {
 protected:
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
  sampler_.Nearest(-1.5f, 3.0f, out);
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
  sampler_.Nearest(2.5f, 0.0f, out);  // row becomes the height
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
  sampler_.Nearest(1.4f, 3.6f, out);
  EXPECT_EQ(Str(out), Str(image_.GetPixel(1, 4)));
  sampler_.Nearest(1e9f, 1.0f, out);  // saturates instead of wrapping into range
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
}

TEST_F(PointSamplerTest, BilinearBlendsInsideAndIsTransparentOutside) {
  Pixel out;
  // Only the bottom-right pixel, with weight 0.25.
  sampler_.Bilinear(2.5f, 4.5f, out);
  EXPECT_EQ(Str(out), Str(Pixel(63, 26, 25, 50)));  // quarter of (255, 104, 101, 202)
  sampler_.Bilinear(1.0f, 2.0f, out);
  EXPECT_EQ(Str(out), Str(image_.GetPixel(1, 2)));
  sampler_.Bilinear(0.5f, 1.0f, out);  // rows 0 and 1 half each
  EXPECT_EQ(Str(out), Str(Pixel(255, 26, 101, 202)));
  // Unlike the area sampler's bilinear, just outside is transparent outright.
  for (float v : {-0.5f, 3.0f, std::nanf("")}) {
    sampler_.Bilinear(v, 1.0f, out);
    EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0))) << v;
  }
  sampler_.Bilinear(1.0f, 5.0f, out);
  EXPECT_EQ(Str(out), Str(Pixel(0, 0, 0, 0)));
}

TEST_F(PointSamplerTest, ReadsStayInsideTheSourceWhateverTheRecordSays) {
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
  const Case cases[] = {{3.0f, 5.0f, 1}, {0.0f, 0.0f, 1},       {-0.01f, 1.0f, 0},
                        {3.01f, 1.0f, 0}, {1.0f, 5.0001f, 0}, {std::nanf(""), 1.0f, 0}};
  for (const Case& c : cases) {
    SamplePoint p{c.v, c.h, 7};
    sampler_.MarkInBounds(p);
    EXPECT_EQ(p.inBounds, c.expected) << c.v << ", " << c.h;
  }
}

TEST(PinBlendTest, WeightPairsMoveThePointBetweenMappedAndOwnPosition) {
  // "Pin Edges" over 9 columns and 9 rows: entry 0 is (1, 0), entries 2..6
  // are (0, 1).
  ASSERT_TRUE(BuildPinWeights(1, 9, 9));
  FloatPoint p{1.5f, 2.5f};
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
