// The scan converter's bands and rows: an outline whose first band is
// lowered to a short first edge is still drawn in the rows it covers, and
// the two bands of its first row add up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/image_buffer.h"
#include "engine/quad_rasterizer.h"
#include "tests/engine/exact_coverage.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using korvo::testing::AreaInBox;
using korvo::testing::FakeServices;
using korvo::testing::PlanePoint;
using korvo::testing::PlanePoints;

// The area of an outline (points (v, h) in order) between rows top and
// top + 1.
double AreaInRow(const std::vector<FloatPoint>& outline, double top) {
  const std::vector<PlanePoint> plane = PlanePoints(outline);
  double left = plane[0].x;
  double right = plane[0].x;
  for (const PlanePoint& p : plane) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
  }
  return AreaInBox(plane, left, top, right, top + 1.0);
}

// The ways an outline reaches the destination.
enum class Drawing { kMask, kBlend, kTexture, kTextureAlphaOnly };

// Draws the outline with opacity 255 into a transparent destination; the
// texture (where one is drawn) is opaque, so each pixel's alpha is its
// coverage.
void DrawOutline(ImageBuffer& dest, const std::vector<FloatPoint>& outline, Drawing drawing) {
  dest.Fill(kPixelTransparent);
  const int32_t n = static_cast<int32_t>(outline.size());
  switch (drawing) {
    case Drawing::kMask:
    case Drawing::kBlend:
      dest.DrawPolygon(outline.data(), n, kPixelWhite.Word(), 255, false,
                       drawing == Drawing::kBlend);
      return;
    case Drawing::kTexture:
    case Drawing::kTextureAlphaOnly: {
      ImageBuffer texture(ShortRect(0, 0, 8, 8));
      texture.Fill(Pixel(255, 64, 128, 192));
      std::vector<FloatPoint> source(outline.size());
      for (int32_t i = 0; i < n; ++i) {
        // The texture's corners, round the outline.
        const float corners[4][2] = {{0, 0}, {0, 8}, {8, 8}, {8, 0}};
        source[i] = {corners[i % 4][0], corners[i % 4][1]};
      }
      dest.DrawMappedPolygon(texture, source.data(), outline.data(), n, 255, kWriteSourceAlpha,
                             drawing == Drawing::kTextureAlphaOnly ? 1 : 0, false, kPixelBlack, 0,
                             nullptr);
      return;
    }
  }
}

// Outlines whose top vertex has a short first edge: their first band is
// lowered to it, and (but for the last) no other vertex lies inside a band.
struct Case {
  const char* name;
  std::vector<FloatPoint> outline;
};

std::vector<Case> Cases() {
  return {
      // A rectangle whose top edge a float rounding tilted by a hair.
      {"level rectangle tilted by a hair",
       {{2.3f, 3.0f}, {2.2999f, 43.0f}, {9.0f, 43.0f}, {9.0f, 3.0f}}},
      // A near-level top edge reaching half-way down its row, wider than
      // the column windows a row of bands is walked in.
      {"wide quad with a short top edge",
       {{1.25f, 150.0f}, {8.0f, 154.0f}, {9.7f, 2.0f}, {1.75f, 4.0f}}},
      // The top vertex on a whole row.
      {"top vertex on a whole row", {{2.0f, 5.0f}, {2.4f, 30.0f}, {8.0f, 30.0f}, {8.0f, 1.0f}}},
      // Three points.
      {"triangle", {{1.6f, 20.0f}, {1.9f, 40.0f}, {9.5f, 10.0f}}},
  };
}

std::string DrawingName(Drawing drawing) {
  switch (drawing) {
    case Drawing::kMask: return "polygon mask";
    case Drawing::kBlend: return "polygon blend";
    case Drawing::kTexture: return "texture";
    case Drawing::kTextureAlphaOnly: return "texture alpha only";
  }
  return "";
}

TEST(QuadBandsTest, EachRowHoldsTheOutlinesAreaOnIt) {
  FakeServices services;
  ImageBuffer dest(ShortRect(0, 0, 12, 160));
  for (const Case& c : Cases()) {
    for (Drawing drawing :
         {Drawing::kMask, Drawing::kBlend, Drawing::kTexture, Drawing::kTextureAlphaOnly}) {
      if (c.outline.size() != 4 &&
          (drawing == Drawing::kTexture || drawing == Drawing::kTextureAlphaOnly))
        continue;
      DrawOutline(dest, c.outline, drawing);
      for (int32_t r = 0; r < dest.Height(); ++r) {
        double drawn = 0.0;
        int32_t pixels = 0;
        for (int32_t x = 0; x < dest.Width(); ++x) {
          const int32_t a = dest.RowPixels(r)[x].alpha;
          drawn += a / 255.0;
          pixels += a != 0 ? 1 : 0;
        }
        // Each coverage is truncated to a byte (a texture's twice): under
        // one level (two) per pixel below the row's area, and nothing over
        // it but the band edges' float rounding.
        const double want = AreaInRow(c.outline, r);
        EXPECT_GE(drawn, want - pixels * 2.0 / 255.0 - 1e-4)
            << c.name << ", " << DrawingName(drawing) << ", row " << r;
        EXPECT_LE(drawn, want + 1e-4) << c.name << ", " << DrawingName(drawing) << ", row " << r;
      }
    }
  }
}

// A sliver whose first band is lowered to a short edge, to v = 1.2539 on
// row 1. Below it chain B meets a second vertex (v = 1.3484) and takes it
// for its point at the row's bottom (at most one edge per chain per band):
// the rest of the row's sides cross there, and its area between them is
// nothing. It must not take from what the first band covers of column 3,
// 8.2 levels, which the two bands share.
TEST(QuadBandsTest, ABandWhoseSidesCrossTakesNothingFromTheOtherBandOnItsRow) {
  FakeServices services;
  ImageBuffer dest(ShortRect(0, 0, 4, 8));
  const std::vector<FloatPoint> sliver = {{1.1006403f, 2.14680791f},
                                          {1.25392759f, 3.84531856f},
                                          {1.34842825f, 4.1626296f},
                                          {2.00417304f, 4.54674006f}};
  for (Drawing drawing :
       {Drawing::kMask, Drawing::kBlend, Drawing::kTexture, Drawing::kTextureAlphaOnly}) {
    DrawOutline(dest, sliver, drawing);
    // A texture's coverage 8 becomes alpha 8 x 255 >> 8.
    const int32_t least = drawing == Drawing::kMask || drawing == Drawing::kBlend ? 8 : 7;
    EXPECT_GE(dest.GetPixel(1, 3).alpha, least) << DrawingName(drawing);
  }
}

// Draft draws each band's top span whole, a nearest sample a column, on the
// row the band starts in. A parallelogram of slope 2 whose top vertex
// (1.5, 4) has a short first edge, to (1.75, 1): the first band is
// lowered to it, and the later bands keep its offset, from 1.75, 2.75,
// 3.75 and 4.75 down to the bottom vertex at 5.125. Their top spans run
// from x = 1, 3, 5, 7 to 4.5, 6.5, 8.5, 10.5; the first band's, at the top
// vertex, has no width. Row 5, which the outline reaches an eighth of a
// row into, starts no band.
TEST(QuadBandsTest, DraftDrawsEachBandsTopSpanOnTheRowItStartsIn) {
  FakeServices services;
  services.renderMode = kRenderDraft;
  ImageBuffer texture(ShortRect(0, 0, 8, 8));
  texture.Fill(Pixel(255, 64, 128, 192));
  const FloatQuad source = {{0, 0}, {0, 8}, {8, 8}, {8, 0}};
  const FloatQuad quad = {{1.5f, 4.0f}, {4.875f, 10.75f}, {5.125f, 7.75f}, {1.75f, 1.0f}};
  ImageBuffer dest(ShortRect(0, 0, 8, 14));
  dest.Fill(kPixelTransparent);
  dest.DrawQuad(texture, source, quad, 255, kWriteSourceAlpha, 0, false, kPixelBlack, 0, nullptr);
  struct Span {
    int32_t first, last;  // columns drawn; none when last < first
  };
  const Span spans[8] = {{0, -1}, {1, 3}, {3, 5}, {5, 7}, {7, 9}, {0, -1}, {0, -1}, {0, -1}};
  for (int32_t r = 0; r < dest.Height(); ++r) {
    for (int32_t c = 0; c < dest.Width(); ++c) {
      const bool drawn = spans[r].first <= c && c <= spans[r].last;
      EXPECT_EQ(dest.GetPixel(static_cast<int16_t>(r), static_cast<int16_t>(c)).alpha,
                drawn ? 255 : 0)
          << "row " << r << ", column " << c;
    }
  }
}

TEST(QuadBandsTest, TwoFacesMeetingOnARowCoverItAsTwoAntialiasedEdgesDo) {
  // Two faces share the edge at v = 5.5; the upper one's top edge is tilted
  // by a hair, so its first band is lowered. Laid one over the other, each
  // covering half of row 5, they leave three quarters of it covered.
  FakeServices services;
  ImageBuffer texture(ShortRect(0, 0, 8, 8));
  texture.Fill(Pixel(255, 64, 128, 192));
  const FloatQuad source = {{0, 0}, {0, 8}, {8, 8}, {8, 0}};
  const FloatQuad upper = {{2.3f, 1.0f}, {2.2999f, 11.0f}, {5.5f, 11.0f}, {5.5f, 1.0f}};
  const FloatQuad lower = {{5.5f, 1.0f}, {5.5f, 11.0f}, {9.0f, 11.0f}, {9.0f, 1.0f}};
  for (bool upperFirst : {true, false}) {
    ImageBuffer dest(ShortRect(0, 0, 10, 12));
    dest.Fill(kPixelTransparent);
    const FloatQuad* first = upperFirst ? &upper : &lower;
    const FloatQuad* second = upperFirst ? &lower : &upper;
    dest.DrawQuad(texture, source, *first, 255, kWriteSourceAlpha, 0, false, kPixelBlack, 0,
                  nullptr);
    dest.DrawQuad(texture, source, *second, 255, kWriteSourceAlpha, 0, false, kPixelBlack, 0,
                  nullptr);
    for (int32_t x = 1; x < 11; ++x) {
      // Coverage 127 each, alpha 127 x 255 >> 8 = 126; laid over each
      // other: 126 + (129 x 126 >> 8) = 189.
      EXPECT_GE(dest.GetPixel(5, static_cast<int16_t>(x)).alpha, 189) << "column " << x;
      for (int16_t r : {3, 4, 6, 7, 8})
        EXPECT_EQ(dest.GetPixel(r, static_cast<int16_t>(x)).alpha, 255) << r << ", " << x;
    }
  }
}

}  // namespace
}  // namespace korvo
