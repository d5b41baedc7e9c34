#include "engine/page_curl.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "platform/memory.h"
#include "tests/engine/core_test_helpers.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using korvo::testing::FakeServices;
using korvo::testing::FillBy;
using korvo::testing::FillSourcePattern;
using korvo::testing::kMarker;
using korvo::testing::Rect;
using korvo::testing::SameImage;
using korvo::testing::Str;

// ---------------------------------------------------------------------------
// Profiles

TEST(CurlProfileTest, HighlightRows) {
  const CurlProfile& p = kCurlHighlightProfile;
  for (int i = 0; i <= 242; ++i) EXPECT_EQ(p[i], 0.0f) << i;
  for (int i = 243; i <= 256; ++i) EXPECT_EQ(p[i], 1.0f) << i;
  const struct {
    int index;
    float value;
  } rows[] = {{300, 7},  {400, 30}, {500, 60}, {600, 87},
              {680, 98}, {800, 94}, {900, 73}, {1000, 43}};
  for (const auto& row : rows) EXPECT_EQ(p[row.index], row.value) << row.index;
  for (int i = 699; i <= 745; ++i) EXPECT_EQ(p[i], 100.0f) << i;
  for (int i = 1022; i <= 1024; ++i) EXPECT_EQ(p[i], 36.0f) << i;
  for (int i = 1; i <= 699; ++i) EXPECT_GE(p[i], p[i - 1]) << i;
  for (int i = 746; i <= 1024; ++i) EXPECT_LE(p[i], p[i - 1]) << i;
  for (float v : p) {
    EXPECT_EQ(v, std::floor(v));
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 100.0f);
  }
}

TEST(CurlProfileTest, ShadowRows) {
  const CurlProfile& p = kCurlShadowProfile;
  for (int i = 0; i <= 15; ++i) EXPECT_EQ(p[i], 0.0f) << i;
  for (int i = 16; i <= 31; ++i) EXPECT_EQ(p[i], 1.0f) << i;
  const struct {
    int index;
    float value;
  } rows[] = {{200, 12},  {400, 25},  {512, 33},  {768, 54},  {960, 77},
              {1000, 86}, {1020, 94}, {1023, 97}, {1024, 100}};
  for (const auto& row : rows) EXPECT_EQ(p[row.index], row.value) << row.index;
  for (int i = 1; i < kCurlProfileSize; ++i) EXPECT_GE(p[i], p[i - 1]) << i;
  for (float v : p) EXPECT_EQ(v, std::floor(v));
}

// ---------------------------------------------------------------------------
// Sampling

class CurlSampleTest : public ::testing::Test {
 protected:
  CurlSampleTest() {
    // 3 wide, 2 high: red counts columns, green rows.
    FillBy(image, [](int r, int c) {
      return Pixel(static_cast<uint8_t>(255 - 50 * c), static_cast<uint8_t>(10 + 100 * c),
                   static_cast<uint8_t>(20 + 200 * r), 7);
    });
  }
  ImageBuffer image{Rect(2, 3)};
};

TEST_F(CurlSampleTest, IntegerPositionsArePixelsAtBothQualities) {
  for (int16_t quality : {1, 2}) {
    for (int y = 1; y <= 2; ++y) {
      for (int x = 1; x <= 3; ++x) {
        EXPECT_EQ(Str(PageCurlRenderer::Sample(image, quality, static_cast<float>(x),
                                               static_cast<float>(y))),
                  Str(image.GetPixel(y - 1, x - 1)))
            << quality << ": " << x << "," << y;
      }
    }
  }
}

TEST_F(CurlSampleTest, HalfPositionsBlendInSixteenSixteen) {
  // Halfway between columns 1 and 2 of row 1: p + ((q - p) * 32768 >> 16).
  EXPECT_EQ(Str(PageCurlRenderer::Sample(image, 2, 1.5f, 1.0f)), "230,60,20,7");
  // Halfway between rows 1 and 2 of column 3.
  EXPECT_EQ(Str(PageCurlRenderer::Sample(image, 2, 3.0f, 1.5f)), "155,210,120,7");
  // The middle of four pixels.
  EXPECT_EQ(Str(PageCurlRenderer::Sample(image, 2, 2.5f, 1.5f)), "180,160,120,7");
  // Decreasing channels shift arithmetically: 255 -> 205 a quarter of the way.
  EXPECT_EQ(PageCurlRenderer::Sample(image, 2, 1.25f, 1.0f).alpha, 255 + ((-50 * 16384) >> 16));
  // Nearest truncates.
  EXPECT_EQ(Str(PageCurlRenderer::Sample(image, 1, 2.9f, 2.99f)), Str(image.GetPixel(1, 1)));
}

TEST_F(CurlSampleTest, OffTheImageReadsTheEdgeWithAlphaZero) {
  // Bilinear half a pixel left of column 1: the edge pixel with alpha 0 and
  // the pixel itself, half each.
  Pixel p = PageCurlRenderer::Sample(image, 2, 0.5f, 1.0f);
  EXPECT_EQ(Str(p), "127,10,20,7");
  // Wholly outside: the nearest edge pixel, transparent.
  Pixel edge = image.GetPixel(1, 2);
  edge.alpha = 0;
  EXPECT_EQ(Str(PageCurlRenderer::Sample(image, 2, 40.0f, 9.0f)), Str(edge));
  EXPECT_EQ(Str(PageCurlRenderer::Sample(image, 1, 4.0f, 3.0f)), Str(edge));
  Pixel corner = image.GetPixel(0, 0);
  corner.alpha = 0;
  EXPECT_EQ(Str(PageCurlRenderer::Sample(image, 1, 0.9f, 1.0f)), Str(corner));
  EXPECT_EQ(Str(PageCurlRenderer::Sample(image, 2, -3e9f, -7.0f)), Str(corner));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(Str(PageCurlRenderer::Sample(image, 2, nan, 1.0f)), Str(kPixelTransparent));
  EXPECT_EQ(Str(PageCurlRenderer::Sample(ImageBuffer(), 2, 1.0f, 1.0f)), Str(kPixelTransparent));
}

// ---------------------------------------------------------------------------
// The renderer

TEST(PageCurlTest, BackOpacityFactor) {
  ImageBuffer page(Rect(4, 4));
  ImageBuffer destination(Rect(4, 4));
  const struct {
    float transparency;
    int factor;
  } cases[] = {{0.0f, 255},   {50.0f, 128},     {100.0f, 1},   {-20.0f, 255},  {250.0f, 0},
               {-1e10f, 255}, {-INFINITY, 255}, {INFINITY, 0}, {-FLT_MAX, 255}};
  for (const auto& c : cases) {
    PageCurlRenderer r(2, 0, page, page, destination, 0, 0, c.transparency, 0, 50, 0);
    EXPECT_EQ(r.BackOpacityFactor(), c.factor) << c.transparency;
  }
}

TEST(PageCurlTest, OffsetZeroGivesThePageBack) {
  FakeServices services;
  ImageBuffer page(Rect(9, 13));
  FillSourcePattern(page);
  ImageBuffer back(Rect(9, 13));
  back.Fill(Pixel(255, 9, 9, 250));
  for (int16_t quality : {1, 2}) {
    for (float direction : {0.0f, 45.0f, 90.0f, 137.0f, 200.0f, -30.0f}) {
      for (float radius : {0.0f, 50.0f, 100.0f}) {
        ImageBuffer destination(Rect(9, 13));
        destination.Fill(kMarker);
        RenderPageCurl(quality, 1, page, back, destination, 100, 100, 0, 0, radius, direction);
        EXPECT_TRUE(SameImage(destination, page))
            << "quality " << quality << " direction " << direction << " radius " << radius;
      }
    }
  }
}

// W + 1 = 6 and H + 1 = 8 make the half diagonal 5; a flap radius of 40 %
// makes u = 2. Direction 0 puts column x at fold coordinate x - 3.
TEST(PageCurlTest, EdgeAlphaAtTheCylindersOutline) {
  ImageBuffer page(Rect(7, 5));
  ImageBuffer destination(Rect(7, 5));
  {
    // Offset 50: c = 5 - 12 x 0.5 = -1. Column 4 lies u past the fold line.
    PageCurlRenderer r(2, 0, page, page, destination, 0, 0, 0, 50, 40, 0);
    ASSERT_EQ(r.RadiusU(), 2.0f);
    ASSERT_EQ(r.FoldPosition(), -1.0f);
    r.RowGeometry(3);
    EXPECT_EQ(r.FrontPixels()[4].alpha, 255);
    EXPECT_NE(r.FrontPositions()[4].x, kCurlNoPosition);
    EXPECT_EQ(r.FrontPixels()[3].alpha, 255);             // one pixel before: (u - d) x 255 = 255
    EXPECT_EQ(r.FrontPositions()[5].x, kCurlNoPosition);  // beyond the cylinder
    EXPECT_EQ(r.FlapPositions()[5].x, kCurlNoPosition);
  }
  {
    // c = -0.5 (to float precision): column 4 is half a pixel before the
    // outline.
    PageCurlRenderer r(2, 0, page, page, destination, 0, 0, 0, 5.5f / 0.12f, 40, 0);
    r.RowGeometry(3);
    EXPECT_EQ(r.FrontPixels()[4].alpha, 127);
    EXPECT_EQ(r.FlapPixels()[4].alpha, 127);
    EXPECT_EQ(r.FrontPixels()[2].alpha, 255);  // flat
  }
}

// W + 1 = 6 and H + 1 = 8, flap radius 50 %: u = 2.5, and offset 52 puts the
// fold line at c = -1.5, so column 4 lies exactly u past it. There g =
// d x (1 / u in single precision) comes out a hair above 1; limited to 1, the
// front and the flap meet at the top of the cylinder, c + u x pi / 2.
TEST(PageCurlTest, TheOutlineColumnReachesTheTopOfTheCylinder) {
  ImageBuffer page(Rect(7, 5));
  ImageBuffer destination(Rect(7, 5));
  PageCurlRenderer r(2, 0, page, page, destination, 0, 0, 0, 52, 50, 0);
  ASSERT_EQ(r.RadiusU(), 2.5f);
  ASSERT_EQ(r.FoldPosition(), -1.5f);
  r.RowGeometry(3);
  const float top = static_cast<float>(3.0 - 1.5 + 2.5 * M_PI / 2.0);  // page column 5.427
  EXPECT_NEAR(r.FrontPositions()[4].x, top, 1e-5);
  EXPECT_NEAR(r.FlapPositions()[4].x, top, 1e-5);
  EXPECT_EQ(r.FrontPositions()[4].y, 3.0f);
  EXPECT_EQ(r.FrontPixels()[4].alpha, 255);
}

TEST(PageCurlTest, FlapRadiusZeroMirrorsTheFlapAboutTheFoldLine) {
  ImageBuffer page(Rect(7, 5));
  ImageBuffer destination(Rect(7, 5));
  for (float radius : {0.0f, -30.0f}) {
    PageCurlRenderer r(2, 0, page, page, destination, 0, 0, 0, 50, radius, 0);
    EXPECT_EQ(r.RadiusU(), 0.0f);
    // c = 5 - 10 x 0.5 = 0: the fold line runs through column 3.
    ASSERT_EQ(r.FoldPosition(), 0.0f);
    r.RowGeometry(2);
    for (int x = 0; x <= 3; ++x) {
      // Fold coordinate X = x - 3 lands at -X, page column 6 - x (none past
      // the page's right bound of 6).
      const CurlPosition flap = r.FlapPositions()[x];
      if (6 - x < 6) {
        EXPECT_FLOAT_EQ(flap.x, static_cast<float>(6 - x)) << x;
        EXPECT_FLOAT_EQ(flap.y, 2.0f) << x;
      } else {
        EXPECT_EQ(flap.x, kCurlNoPosition) << x;
      }
      EXPECT_EQ(r.FrontPositions()[x].x, static_cast<float>(x));
    }
    for (int x = 4; x <= 5; ++x) {
      EXPECT_EQ(r.FrontPositions()[x].x, kCurlNoPosition);
      EXPECT_EQ(r.FlapPositions()[x].x, kCurlNoPosition);
    }
  }
}

TEST(PageCurlTest, LightAndShadowFollowTheProfiles) {
  // W + 1 = 60, H + 1 = 80: half diagonal 50, radius 100 % gives u = 50,
  // so the cylinder spans 50 columns and g steps by 0.02.
  ImageBuffer page(Rect(79, 59));
  page.Fill(Pixel(255, 100, 100, 100));
  ImageBuffer destination(Rect(79, 59));
  PageCurlRenderer r(2, 0, page, page, destination, 100, 100, 0, 40, 100, 0);
  r.RowGeometry(10);
  int16_t maxHighlight = 0;
  for (int x = 0; x < r.Columns(); ++x) {
    maxHighlight = std::max(maxHighlight, r.HighlightLevels()[x]);
    EXPECT_LE(r.ShadowLevels()[x], 100);
    EXPECT_GE(r.ShadowLevels()[x], 0);
  }
  EXPECT_EQ(maxHighlight, 100);
  // The flap is brightened by the highlight, the front darkened by the
  // shadow, each by at most 100 and clamped.
  r.ShadeFront();
  r.ShadeFlap();
  for (int x = 1; x < r.Columns(); ++x) {
    if (r.FlapPositions()[x].x != kCurlNoPosition) {
      EXPECT_EQ(r.FlapPixels()[x].red, std::min(255, 100 + r.HighlightLevels()[x])) << x;
    }
    if (r.FrontPositions()[x].x != kCurlNoPosition) {
      EXPECT_EQ(r.FrontPixels()[x].red, std::max(0, 100 - r.ShadowLevels()[x])) << x;
    }
  }
}

TEST(PageCurlTest, FullTransparencyHidesTheFlap) {
  FakeServices services;
  ImageBuffer page(Rect(10, 12));
  FillSourcePattern(page);
  ImageBuffer clear(Rect(10, 12));
  clear.Fill(Pixel(0, 255, 255, 255));
  ImageBuffer hidden(Rect(10, 12));
  ImageBuffer noFlap(Rect(10, 12));
  ImageBuffer shown(Rect(10, 12));
  RenderPageCurl(2, 0, page, page, hidden, 30, 50, 100, 50, 40, 30);
  RenderPageCurl(2, 1, page, clear, noFlap, 30, 50, 0, 50, 40, 30);
  RenderPageCurl(2, 0, page, page, shown, 30, 50, 0, 50, 40, 30);
  EXPECT_TRUE(SameImage(hidden, noFlap));
  EXPECT_FALSE(SameImage(hidden, shown));
}

TEST(PageCurlTest, ABackWithoutPixelsFallsBackToThePage) {
  FakeServices services;
  ImageBuffer page(Rect(10, 12));
  FillSourcePattern(page);
  ImageBuffer empty;
  ImageBuffer withEmpty(Rect(10, 12));
  ImageBuffer withoutBack(Rect(10, 12));
  RenderPageCurl(1, 1, page, empty, withEmpty, 30, 50, 0, 50, 40, 30);
  RenderPageCurl(1, 0, page, empty, withoutBack, 30, 50, 0, 50, 40, 30);
  EXPECT_TRUE(SameImage(withEmpty, withoutBack));
}

TEST(PageCurlTest, OffsetHundredTurnsTheWholePageAway) {
  FakeServices services;
  ImageBuffer page(Rect(9, 13));
  FillSourcePattern(page);
  ImageBuffer destination(Rect(9, 13));
  destination.Fill(kMarker);
  RenderPageCurl(2, 0, page, page, destination, 30, 50, 0, 100, 50, 20);
  EXPECT_EQ(korvo::testing::CountEqual(destination, kPixelTransparent), 9 * 13);
}

TEST(PageCurlTest, LoopsStayInsideTheSmallerImage) {
  FakeServices services;
  ImageBuffer page(Rect(9, 13));
  FillSourcePattern(page);
  // A smaller destination is drawn where it overlaps; a larger one only
  // where the page is.
  ImageBuffer small(Rect(4, 5));
  RenderPageCurl(2, 0, page, page, small, 30, 50, 0, 0, 50, 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(Str(small.GetPixel(r, c)), Str(page.GetPixel(r, c)));
  ImageBuffer large(Rect(12, 20));
  large.Fill(kMarker);
  RenderPageCurl(2, 0, page, page, large, 30, 50, 0, 0, 50, 0);
  EXPECT_EQ(korvo::testing::CountEqual(large, kMarker), 12 * 20 - 9 * 13);
  // A back image of another size is read with its own bounds.
  ImageBuffer tinyBack(Rect(2, 2));
  tinyBack.Fill(Pixel(255, 0, 0, 255));
  // Here the flap shows page positions beyond the back's 2 x 2 pixels: the
  // back's edge, transparent, as if the flap were hidden.
  ImageBuffer out(Rect(9, 13));
  RenderPageCurl(2, 1, page, tinyBack, out, 0, 0, 0, 60, 50, 0);
  ImageBuffer hidden(Rect(9, 13));
  RenderPageCurl(2, 0, page, page, hidden, 0, 0, 100, 60, 50, 0);
  EXPECT_TRUE(SameImage(out, hidden));
}

TEST(PageCurlTest, NonNumbersCountAsNoPosition) {
  FakeServices services;
  ImageBuffer page(Rect(6, 7));
  FillSourcePattern(page);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float offset, radius, direction;
  } cases[] = {{nan, 50, 0}, {50, 50, nan}, {inf, 50, 10}, {-inf, 50, 10}};
  for (const auto& c : cases) {
    ImageBuffer destination(Rect(6, 7));
    destination.Fill(kMarker);
    RenderPageCurl(2, 0, page, page, destination, 30, 50, 0, c.offset, c.radius, c.direction);
    EXPECT_EQ(korvo::testing::CountEqual(destination, kMarker), 0);
  }
  // A radius that is not a number is no cylinder: the flat page stays.
  ImageBuffer destination(Rect(6, 7));
  RenderPageCurl(2, 0, page, page, destination, 30, 50, 0, 0, nan, 10);
  EXPECT_TRUE(SameImage(destination, page));
}

TEST(PageCurlTest, MemoryFailureDrawsNothingAndIsReported) {
  ImageBuffer page(Rect(6, 7));
  FillSourcePattern(page);
  for (int64_t k = 0; k < 6; ++k) {
    FakeServices services;
    ImageBuffer destination(Rect(6, 7));
    destination.Fill(kMarker);
    ArmAllocationFailure(k);
    RenderPageCurl(2, 0, page, page, destination, 30, 50, 0, 50, 50, 10);
    ArmAllocationFailure(-1);
    EXPECT_EQ(services.memoryErrors, 1) << k;
    EXPECT_EQ(korvo::testing::CountEqual(destination, kMarker), 42) << k;
  }
}

TEST(PageCurlTest, AnAbortStopsBeforeTheNextRow) {
  FakeServices services;
  services.stopAtPoll = 3;
  services.clearOnStop = false;
  ImageBuffer page(Rect(6, 7));
  FillSourcePattern(page);
  ImageBuffer destination(Rect(6, 7));
  destination.Fill(kMarker);
  PageCurlRenderer r(2, 0, page, page, destination, 30, 50, 0, 0, 50, 10);
  EXPECT_FALSE(r.RenderRows());
  EXPECT_EQ(services.polls, 4);
  for (int row = 0; row < 6; ++row)
    for (int c = 0; c < 7; ++c)
      EXPECT_EQ(Str(destination.GetPixel(row, c)), Str(row < 3 ? page.GetPixel(row, c) : kMarker));
}

}  // namespace
}  // namespace korvo
