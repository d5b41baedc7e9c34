#include "engine/quad_rasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/area_sampler.h"
#include "engine/image_buffer.h"
#include "engine/lighting.h"
#include "engine/worker_pool.h"
#include "platform/bitmap_resource.h"
#include "platform/memory.h"
#include "tests/engine/core_test_helpers.h"
#include "tests/engine/run_with_deadline.h"
#include "tests/support/fake_services.h"
#include "tests/support/image_compare.h"
#include "tests/support/roads.h"

namespace korvo {
namespace {

using korvo::testing::FakeServices;
using korvo::testing::PictureOf;
using korvo::testing::RowRunsScope;
using korvo::testing::RunWithDeadline;
using korvo::testing::SameImage;
using korvo::testing::SameOnEveryRoad;

// A source whose every pixel differs: alpha 255, colour from row and column.
void FillTexture(ImageBuffer& image, uint8_t alpha = 255) {
  for (int32_t r = 0; r < image.Height(); ++r) {
    for (int32_t c = 0; c < image.Width(); ++c) {
      image.RowPixels(r)[c] =
          Pixel(alpha, static_cast<uint8_t>(20 + 50 * c), static_cast<uint8_t>(10 + 40 * r),
                static_cast<uint8_t>((7 * r + 13 * c) % 200));
    }
  }
}

void Quad(FloatQuad q, float top, float left, float bottom, float right) {
  q[0] = {top, left};
  q[1] = {top, right};
  q[2] = {bottom, right};
  q[3] = {bottom, left};
}

class QuadRasterizerTest : public ::testing::Test {
 protected:
  QuadRasterizerTest() : source_(ShortRect(0, 0, 4, 4)), dest_(ShortRect(0, 0, 6, 6)) {
    FillTexture(source_);
    dest_.Fill(kPixelTransparent);
  }
  void Draw(const FloatQuad s, const FloatQuad d, int16_t opacity = 255,
            int16_t mode = kWriteSourceAlpha, int16_t alphaOnly = 0, int16_t matte = 0) {
    dest_.DrawQuad(source_, s, d, opacity, mode, alphaOnly, false, kPixelBlack, matte, nullptr);
  }
  Pixel At(int r, int c) const {
    return dest_.GetPixel(static_cast<int16_t>(r), static_cast<int16_t>(c));
  }
  Pixel Src(int r, int c) const {
    return source_.GetPixel(static_cast<int16_t>(r), static_cast<int16_t>(c));
  }

  FakeServices services_;
  ImageBuffer source_;
  ImageBuffer dest_;
};

TEST_F(QuadRasterizerTest, WholePixelAxisAlignedQuadEqualsItsSource) {
  for (int16_t mode : {kRenderBest, kRenderDraft}) {
    services_.renderMode = mode;
    dest_.Fill(kPixelRed);
    FloatQuad q;
    Quad(q, 0, 0, 4, 4);
    Draw(q, q, 255, kWriteOpaque);
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 6; ++c) {
        EXPECT_EQ(At(r, c), (r < 4 && c < 4) ? Src(r, c) : kPixelRed)
            << "mode " << mode << " " << r << "," << c;
      }
    }
  }
}

TEST_F(QuadRasterizerTest, InlineBandsReportProgressOncePerBand) {
  FloatQuad q;
  Quad(q, 0, 0, 4, 4);
  Draw(q, q);
  EXPECT_EQ(services_.progressCalls, 4);
}

TEST_F(QuadRasterizerTest, HalfPixelShiftGivesEdgeColumnsCoverage127) {
  FloatQuad s;
  FloatQuad d;
  Quad(s, 0, 0, 4, 4);
  Quad(d, 0, 0.5f, 4, 4.5f);
  Draw(s, d);
  for (int r = 0; r < 4; ++r) {
    // Coverage 127 scales the sample's alpha 255 to 127 * 255 >> 8 = 126;
    // the footprints of the edge columns lie inside one source pixel each.
    Pixel edge = Src(r, 0);
    edge.alpha = 126;
    EXPECT_EQ(At(r, 0), edge) << r;
    edge = Src(r, 3);
    edge.alpha = 126;
    EXPECT_EQ(At(r, 4), edge) << r;
    EXPECT_EQ(At(r, 2).alpha, 255) << r;
    EXPECT_EQ(At(r, 5), kPixelTransparent) << r;
  }
}

TEST_F(QuadRasterizerTest, HalfPixelShiftDownCoversTheEdgeRowsByHalf) {
  FloatQuad s;
  FloatQuad d;
  Quad(s, 0, 0, 4, 4);
  Quad(d, 0.5f, 0, 4.5f, 4);
  Draw(s, d, 255, kWriteOpaque, 1);  // alpha only: coverage x 255 >> 8
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(At(0, c).alpha, 126) << c;  // band of height 0.5: coverage 127
    EXPECT_EQ(At(2, c).alpha, 255) << c;
    EXPECT_EQ(At(4, c).alpha, 126) << c;
    EXPECT_EQ(At(5, c).alpha, 0) << c;
  }
}

TEST_F(QuadRasterizerTest, HorizontalTopEdgeOnEitherChainDrawsTheSame) {
  FloatQuad s;
  FloatQuad d;
  Quad(s, 0, 0, 4, 4);
  Quad(d, 1, 1, 5, 5);
  Draw(s, d);
  ImageBuffer expected(ShortRect(0, 0, 6, 6));
  expected.CopyPixels(dest_);
  // The same outline listed from the top-right corner the other way round:
  // chain A now starts along the horizontal top edge.
  dest_.Fill(kPixelTransparent);
  const FloatQuad s2 = {s[1], s[0], s[3], s[2]};
  const FloatQuad d2 = {d[1], d[0], d[3], d[2]};
  Draw(s2, d2);
  EXPECT_TRUE(SameImage(dest_, expected));
  EXPECT_EQ(At(1, 1), Src(0, 0));
}

TEST_F(QuadRasterizerTest, QuadsOutsideTheRowsDrawNothing) {
  FloatQuad s;
  FloatQuad d;
  Quad(s, 0, 0, 4, 4);
  for (const float top : {-10.0f, 6.0f, 20.0f}) {
    Quad(d, top, 0, top + 4, 4);
    Draw(s, d);
  }
  ImageBuffer clear(ShortRect(0, 0, 6, 6));
  clear.Fill(kPixelTransparent);
  EXPECT_TRUE(SameImage(dest_, clear));
  EXPECT_EQ(services_.progressCalls, 0);
}

TEST_F(QuadRasterizerTest, DraftSamplesAtTheSpansExactStartAndSkipsNarrowSpans) {
  services_.renderMode = kRenderDraft;
  FloatQuad s;
  FloatQuad d;
  Quad(s, 0, 0, 4, 4);
  Quad(d, 0, 0, 4, 2);  // two destination columns for four source columns
  Draw(s, d, 255, kWriteOpaque);
  // Column 0 samples u = 0 (a pixel-centre sample would read column 1),
  // column 1 u = 2.
  EXPECT_EQ(At(1, 0), Src(1, 0));
  EXPECT_EQ(At(1, 1), Src(1, 2));
  EXPECT_EQ(At(1, 2), kPixelTransparent);

  dest_.Fill(kPixelTransparent);
  Quad(d, 0, 1.1f, 4, 1.9f);  // narrower than a pixel
  Draw(s, d, 255, kWriteOpaque);
  EXPECT_EQ(At(1, 1), kPixelTransparent);
}

TEST_F(QuadRasterizerTest, BandWithoutWidthDrawsNothing) {
  FloatQuad s;
  FloatQuad d;
  Quad(s, 0, 0, 4, 4);
  Quad(d, 0, 2, 4, 2);
  for (int16_t mode : {kRenderBest, kRenderDraft}) {
    services_.renderMode = mode;
    Draw(s, d, 255, kWriteCopy);
  }
  EXPECT_EQ(At(1, 2), kPixelTransparent);
  EXPECT_EQ(At(1, 1), kPixelTransparent);
}

TEST_F(QuadRasterizerTest, OpacityZeroDrawsNothingEvenInCopyMode) {
  FloatQuad q;
  Quad(q, 0, 0, 4, 4);
  for (int16_t mode : {kRenderBest, kRenderDraft}) {
    services_.renderMode = mode;
    Draw(q, q, 0, kWriteCopy);
    EXPECT_EQ(At(0, 0), kPixelTransparent);
  }
}

TEST_F(QuadRasterizerTest, CopyModeOverwritesAPartlyCoveredPixelWhole) {
  FillTexture(source_, 100);
  dest_.Fill(kPixelRed);
  FloatQuad s;
  FloatQuad d;
  Quad(s, 0, 0, 4, 4);
  Quad(d, 0, 0.5f, 4, 4.5f);
  Draw(s, d, 255, kWriteCopy);
  // Half covered, but the sample replaces the pixel, alpha included
  // (a uniform 100 averages to trunc(256 * 100 / 255) = 100).
  EXPECT_EQ(At(2, 0), Src(2, 0));
  EXPECT_EQ(At(2, 4), Src(2, 3));
}

TEST_F(QuadRasterizerTest, AlphaOnlyWithATransparentSampleSetsAlphaZero) {
  FillTexture(source_, 0);
  dest_.Fill(kPixelRed);
  FloatQuad q;
  Quad(q, 0, 0, 4, 4);
  Draw(q, q, 255, kWriteSourceAlpha, 1);
  EXPECT_EQ(At(1, 1), Pixel(0, 255, 0, 0));
  EXPECT_EQ(At(5, 5), kPixelRed);
}

TEST_F(QuadRasterizerTest, ZeroWidthFootprintSamplesOpaqueBlack) {
  dest_.Fill(kPixelRed);
  FloatQuad s;
  FloatQuad d;
  Quad(s, 0, 1.5f, 4, 1.5f);  // every destination column maps to one source column
  Quad(d, 0, 0, 4, 4);
  Draw(s, d);
  EXPECT_EQ(At(2, 2), Pixel(255, 0, 0, 0));
}

// A source quad only millionths of a pixel wide is not one column: its
// footprints have width, below what the 16.16 grid resolves, and each
// takes the pixel it lies on instead of opaque black.
TEST_F(QuadRasterizerTest, AFootprintTooNarrowForTheGridTakesThePixelItLiesOn) {
  for (const bool alongRows : {false, true}) {
    dest_.Fill(kPixelRed);
    FloatQuad s;
    FloatQuad d;
    if (alongRows) {
      Quad(s, 2.5f, 0, 2.500004f, 4);
    } else {
      Quad(s, 0, 1.5f, 4, 1.500004f);
    }
    Quad(d, 0, 0, 4, 4);
    Draw(s, d);
    const Pixel want = alongRows ? Src(2, 2) : Src(2, 1);
    // A whole pixel of value x comes out as 256 x / 255.
    auto whole = [](uint8_t x) { return static_cast<uint8_t>(std::min(255, x * 256 / 255)); };
    EXPECT_EQ(At(2, 2),
              Pixel(whole(want.alpha), whole(want.red), whole(want.green), whole(want.blue)))
        << alongRows;
  }
}

TEST_F(QuadRasterizerTest, ClosedMatteWritesNothingButCopies) {
  ImageBuffer matte(ShortRect(0, 0, 6, 6));
  matte.Fill(kPixelTransparent);
  services_.matte = &matte;
  dest_.Fill(kPixelRed);
  FloatQuad q;
  Quad(q, 0, 0, 4, 4);
  Draw(q, q, 255, kWriteOpaque, 0, 1);
  EXPECT_EQ(At(1, 1), kPixelRed);
  Draw(q, q, 255, kWriteOpaque, 1, 1);  // alpha only
  EXPECT_EQ(At(1, 1), kPixelRed);
  Draw(q, q, 255, kWriteCopy, 0, 1);
  EXPECT_EQ(At(1, 1), Src(1, 1));
}

TEST_F(QuadRasterizerTest, HalfOpenMatteHalvesTheCoverage) {
  ImageBuffer matte(ShortRect(0, 0, 6, 6));
  matte.Fill(Pixel(128, 0, 0, 0));
  services_.matte = &matte;
  FloatQuad q;
  Quad(q, 0, 0, 4, 4);
  Draw(q, q, 255, kWriteOpaque, 1, 1);
  EXPECT_EQ(At(1, 1).alpha, (((255 * 128) >> 8) * 255) >> 8);
}

TEST_F(QuadRasterizerTest, MatteThatIsMissingOrTooSmallIsNotRead) {
  dest_.Fill(kPixelRed);
  FloatQuad q;
  Quad(q, 0, 0, 4, 4);
  Draw(q, q, 255, kWriteOpaque, 0, 1);  // no matte image at all
  EXPECT_EQ(At(1, 1), Src(1, 1));
  ImageBuffer small(ShortRect(0, 0, 2, 2));
  small.Fill(kPixelTransparent);
  services_.matte = &small;
  dest_.Fill(kPixelRed);
  Draw(q, q, 255, kWriteOpaque, 0, 1);
  EXPECT_EQ(At(3, 3), Src(3, 3));
}

TEST_F(QuadRasterizerTest, AmbientLightScalesTheSamples) {
  LightContext light;
  light.ambient = 128;
  light.ambientOnly = 1;
  FloatQuad q;
  Quad(q, 0, 0, 4, 4);
  for (int16_t mode : {kRenderBest, kRenderDraft}) {
    services_.renderMode = mode;
    dest_.Fill(kPixelTransparent);
    dest_.DrawQuad(source_, q, q, 255, kWriteOpaque, 0, false, kPixelBlack, 0, &light);
    const Pixel s = Src(2, 3);
    EXPECT_EQ(At(2, 3), Pixel(255, static_cast<uint8_t>(s.red * 128 >> 8),
                              static_cast<uint8_t>(s.green * 128 >> 8),
                              static_cast<uint8_t>(s.blue * 128 >> 8)))
        << mode;
  }
}

TEST_F(QuadRasterizerTest, ColourFillKeepsTheSampledAlpha) {
  FloatQuad q;
  Quad(q, 0, 0, 4, 4);
  dest_.DrawQuad(source_, q, q, 255, kWriteSourceAlpha, 0, true, Pixel(7, 1, 2, 3), 0, nullptr);
  EXPECT_EQ(At(2, 2), Pixel(255, 1, 2, 3));
}

// Outlines a walk must refuse or clip, each with its own destination state.
struct HangCase {
  const char* name;
  FloatPoint corners[4];
  bool drawsCentre;
};

TEST_F(QuadRasterizerTest, HugeAndNonFiniteOutlinesReturnPromptly) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const HangCase cases[] = {
      {"NaN corner", {{0, 0}, {0, 4}, {nan, 4}, {4, 0}}, false},
      {"infinite corner", {{0, 0}, {0, inf}, {4, 4}, {4, 0}}, false},
      {"corner at 2^24", {{0, 0}, {0, 16777216.0f}, {4, 4}, {4, 0}}, false},
      {"v = -3e7", {{-3e7f, 0}, {-3e7f, 6}, {6, 6}, {6, 0}}, false},
      {"tall quad from v = -1e7", {{-1e7f, 0}, {-1e7f, 6}, {6, 6}, {6, 0}}, true},
      {"wide quad to x = 1e6", {{0, -1e6f}, {0, 1e6f}, {6, 1e6f}, {6, -1e6f}}, true},
      {"slanted quad to x = 1e6", {{-5, -1e6f}, {0, 1e6f}, {6, 1e6f}, {9, -1e6f}}, true},
      {"three corners on the top row", {{0, 0}, {0, 3}, {0, 6}, {6, 3}}, true},
      {"bow tie", {{0, 0}, {6, 6}, {0, 6}, {6, 0}}, true},
  };
  ImageBuffer uniform(ShortRect(0, 0, 4, 4));
  uniform.Fill(kPixelGreen);
  for (const HangCase& c : cases) {
    for (int16_t mode : {kRenderBest, kRenderDraft}) {
      services_.renderMode = mode;
      dest_.Fill(kPixelTransparent);
      FloatQuad s;
      Quad(s, 0, 0, 4, 4);
      RunWithDeadline(c.name, [&] {
        dest_.DrawQuad(uniform, s, c.corners, 255, kWriteOpaque, 0, false, kPixelBlack, 0, nullptr);
        dest_.DrawPolygon(c.corners, 4, kPixelBlue.Word(), 255, false, false);
      });
      if (c.drawsCentre) {
        EXPECT_NE(At(4, 3), kPixelTransparent) << c.name << " mode " << mode;
      } else {
        ImageBuffer clear(ShortRect(0, 0, 6, 6));
        clear.Fill(kPixelTransparent);
        EXPECT_TRUE(SameImage(dest_, clear)) << c.name << " mode " << mode;
      }
    }
  }
}

TEST_F(QuadRasterizerTest, HugeQuadDrawsItsVisiblePart) {
  // Mapped one to one, a quad far larger than the destination samples each
  // visible pixel from the same pixel of a uniform source.
  ImageBuffer uniform(ShortRect(0, 0, 8, 8));
  uniform.Fill(kPixelGreen);
  FloatQuad huge;
  Quad(huge, -1e6f, -1e6f, 1e6f, 1e6f);
  for (int16_t mode : {kRenderBest, kRenderDraft}) {
    services_.renderMode = mode;
    dest_.Fill(kPixelRed);
    RunWithDeadline("huge quad", [&] {
      dest_.DrawQuad(uniform, huge, huge, 255, kWriteOpaque, 0, false, kPixelBlack, 0, nullptr);
    });
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 6; ++c) {
        const Pixel p = At(r, c);
        EXPECT_EQ(p.alpha, 255) << r << "," << c << " mode " << mode;
        EXPECT_LE(p.red, 1) << r << "," << c << " mode " << mode;
        EXPECT_GE(p.green, 254) << r << "," << c << " mode " << mode;
      }
    }
  }
}

// A span reaching far beyond 32768 pixels keeps its start and its steps:
// source columns 0..3999 stretched over x = -1e6..100 show column 3999 at
// destination column 0 in best quality, and 3997 in draft (its 16.16 step is
// truncated), not the 3987 of a start saturated at -32768.
TEST_F(QuadRasterizerTest, DraftSpanBeyond32768PixelsMapsLikeBestQuality) {
  ImageBuffer wide(ShortRect(0, 0, 1, 4000));
  for (int32_t c = 0; c < 4000; ++c)
    wide.RowPixels(0)[c] =
        Pixel(255, static_cast<uint8_t>(c & 0xff), static_cast<uint8_t>(c >> 8), 0);
  FloatQuad source;
  Quad(source, 0.0f, 0.0f, 1.0f, 4000.0f);
  FloatQuad destination;
  Quad(destination, 0.0f, -1e6f, 1.0f, 100.0f);
  const struct {
    int16_t mode;
    int32_t column;
  } cases[] = {{kRenderBest, 3999}, {kRenderDraft, 3997}};
  for (const auto& c : cases) {
    services_.renderMode = c.mode;
    ImageBuffer out(ShortRect(0, 0, 1, 4));
    out.Fill(kPixelTransparent);
    out.DrawQuad(wide, source, destination, 255, kWriteOpaque, 0, false, kPixelBlack, 0, nullptr);
    const Pixel p = out.GetPixel(0, 0);
    EXPECT_EQ(p.red + 256 * p.green, c.column) << "mode " << c.mode;
  }
}

// Best quality keeps the footprints' rows on the source: a source quad
// reaching a row above and below a 4 x 4 source (itself the middle rows of a
// larger red buffer) reads neither red row; footprints squeezed onto the
// source's edge have no height and sample opaque black.
TEST(QuadRasterizerClampTest, BestQualityRowsStayOnTheSource) {
  FakeServices services;
  services.renderMode = kRenderBest;
  ImageBuffer buffer(ShortRect(0, 0, 8, 4));
  buffer.Fill(kPixelRed);
  ImageBuffer source;
  ASSERT_TRUE(source.Wrap(4, 4, buffer.RowBytes(), buffer.RowPixels(2), 0));
  FillTexture(source);
  FloatQuad from;
  Quad(from, -1.0f, 0.0f, 5.0f, 4.0f);
  FloatQuad to;
  Quad(to, 0.0f, 0.0f, 6.0f, 4.0f);
  ImageBuffer out(ShortRect(0, 0, 6, 4));
  out.Fill(kPixelTransparent);
  out.DrawQuad(source, from, to, 255, kWriteCopy, 0, false, kPixelBlack, 0, nullptr);
  for (int16_t c = 0; c < 4; ++c) {
    EXPECT_EQ(out.GetPixel(0, c), kPixelBlack) << c;
    EXPECT_EQ(out.GetPixel(5, c), kPixelBlack) << c;
    for (int16_t r = 1; r <= 4; ++r)
      EXPECT_EQ(out.GetPixel(r, c), source.GetPixel(static_cast<int16_t>(r - 1), c))
          << r << "," << c;
  }
}

// Footprints far thinner than a source pixel, as a plane nearly edge-on to
// the camera leaves them: an opaque source of one colour gives that colour
// at full alpha whatever the footprint's extents (none at all, 1.5/65536
// of a pixel, up to a whole one) and wherever it lies on the source, up to
// its last row and column. The box filter weighs in 1/256-pixel steps: a
// footprint inside one step came out transparent, one of a few steps
// translucent, and one the 16.16 grid gives no extent opaque black. Only a
// footprint with no extent to give is opaque black: off the source, or
// from a source quad that maps everything to one column or row. One lying
// along the source's edge (every corner on it) takes the pixels along it.
TEST(QuadAreaSampleTest, AFootprintTooThinToWeighGivesTheSourcesColour) {
  ImageBuffer source(ShortRect(0, 0, 3, 5));
  const Pixel colour(255, 100, 150, 200);
  source.Fill(colour);
  QuadRasterizer q = testing::SamplerOf(source);
  SpanJob job;
  job.rasterizer = &q;
  auto sample = [&](double v0, double dv, double u0, double du) {
    const float u = static_cast<float>(u0), v = static_cast<float>(v0);
    const float u1 = static_cast<float>(u0 + du), v1 = static_cast<float>(v0 + dv);
    return job.AreaSample(v, u, v, u1, v1, u, v1, u1);
  };
  // Starts on the source, and against its far edge: centred on it, or
  // ending just past it (the scan converter clamps onto the source).
  auto starts = [](double limit, double extent) {
    std::vector<double> s = testing::ThinStarts(limit, extent);
    s.push_back(limit - extent / 2 - 1.0 / 65536);
    s.push_back(limit - 2.0 / 65536);
    return s;
  };
  int sampled = 0;
  for (const double du : testing::kThinExtents) {
    for (const double dv : testing::kThinExtents) {
      for (const double u0 : starts(5.0, du)) {
        for (const double v0 : starts(3.0, dv)) {
          const Pixel p = sample(v0, dv, u0, du);
          ++sampled;
          EXPECT_TRUE(p.alpha == 255 && p.red >= 99 && p.red <= 100 && p.green >= 149 &&
                      p.green <= 150 && p.blue >= 199 && p.blue <= 200)
              << "u " << u0 << " + " << du << ", v " << v0 << " + " << dv << ": " << int(p.alpha)
              << " " << int(p.red) << " " << int(p.green) << " " << int(p.blue);
        }
      }
    }
  }
  EXPECT_GT(sampled, 10000);
  // Along the source's edges: the edge's pixels.
  const Pixel whole(255, 100, 150, 200);  // a whole pixel of v: 256 v / 255
  EXPECT_EQ(sample(1.5, 0.5, 0.0, 0.0), whole);
  EXPECT_EQ(sample(1.5, 0.5, 5.0, 0.0), whole);
  EXPECT_EQ(sample(0.0, 0.0, 2.5, 0.5), whole);
  EXPECT_EQ(sample(3.0, 0.0, 2.5, 0.5), whole);
  EXPECT_EQ(sample(3.0, 0.0, 5.0, 0.0), whole);
  // No extent to give: off the source on either axis (touching an edge
  // from outside included), or a flat source quad.
  const Pixel black(255, 0, 0, 0);
  EXPECT_EQ(sample(1.5, 0.5, -0.5, 0.0), black);
  EXPECT_EQ(sample(1.5, 0.5, -0.5, 0.5), black);
  EXPECT_EQ(sample(1.5, 0.5, 5.5, 0.3), black);
  EXPECT_EQ(sample(1.5, 0.5, 5.0, 0.3), black);
  EXPECT_EQ(sample(-0.2, 0.0, 2.5, 0.5), black);
  EXPECT_EQ(sample(3.0, 0.2, 2.5, 0.5), black);
  EXPECT_EQ(sample(1.5, 0.5, std::numeric_limits<double>::quiet_NaN(), 0.0), black);
  q.sourceFlatU = 1;
  EXPECT_EQ(sample(1.5, 0.5, 2.5, 0.0), black);
  EXPECT_NE(sample(1.5, 0.0, 2.5, 0.5), black);
  q.sourceFlatV = 1;
  EXPECT_EQ(sample(1.5, 0.0, 2.5, 0.5), black);
}

TEST(QuadRasterizerWindowTest, DestinationWindowMatchesTheWholeDrawing) {
  // The walks start at the first band and column that meet the destination;
  // a window of a larger drawing must come out exactly as that part of it.
  FakeServices services;
  ImageBuffer texture(ShortRect(0, 0, 16, 16));
  FillTexture(texture, 180);
  FloatQuad s;
  Quad(s, 0, 0, 16, 16);
  const FloatQuad d = {{-3.3f, 20.6f}, {10.1f, 95.2f}, {103.7f, 80.4f}, {90.2f, 5.9f}};
  for (int16_t mode : {kRenderBest, kRenderDraft}) {
    services.renderMode = mode;
    ImageBuffer whole(ShortRect(0, 0, 110, 110));
    whole.Fill(Pixel(255, 40, 50, 60));
    whole.DrawQuad(texture, s, d, 255, kWriteSourceAlpha, 0, false, kPixelBlack, 0, nullptr);
    ImageBuffer window(ShortRect(60, 40, 75, 70));
    window.Fill(Pixel(255, 40, 50, 60));
    window.DrawQuad(texture, s, d, 255, kWriteSourceAlpha, 0, false, kPixelBlack, 0, nullptr);
    int differences = 0;
    for (int r = 0; r < 15; ++r) {
      for (int c = 0; c < 30; ++c) {
        if (!(window.GetPixel(static_cast<int16_t>(r), static_cast<int16_t>(c)) ==
              whole.GetPixel(static_cast<int16_t>(60 + r), static_cast<int16_t>(40 + c)))) {
          ++differences;
        }
      }
    }
    EXPECT_EQ(differences, 0) << "mode " << mode;
    EXPECT_FALSE(window.GetPixel(7, 15) == Pixel(255, 40, 50, 60)) << "mode " << mode;
  }
}

// A rotated, textured quad whose first band is lowered to a short first
// edge, so two bands fall on the first row.
void DrawRotated(ImageBuffer& dest, const ImageBuffer& texture) {
  const FloatQuad d = {{0.2f, 10.0f}, {0.5f, 37.0f}, {36.3f, 30.7f}, {31.0f, 1.6f}};
  FloatQuad s;
  Quad(s, 0, 0, texture.Height(), texture.Width());
  dest.DrawQuad(texture, s, d, 230, kWriteSourceAlpha, 0, false, kPixelBlack, 1, nullptr);
}

TEST(QuadRasterizerPoolTest, PoolPathGivesTheSameBytesAsTheInlinePath) {
  FakeServices services;
  ImageBuffer texture(ShortRect(0, 0, 16, 12));
  FillTexture(texture, 200);
  ImageBuffer matte(ShortRect(0, 0, 40, 40));
  for (int32_t r = 0; r < 40; ++r) {
    for (int32_t c = 0; c < 40; ++c)
      matte.RowPixels(r)[c] = Pixel(static_cast<uint8_t>(6 * r + c), 0, 0, 0);
  }
  services.matte = &matte;
  RunWithDeadline("pool rasterization", [&] {
    WorkerPool pool(4);
    ASSERT_GT(pool.ThreadCount(), 0);
    for (int16_t mode : {kRenderBest, kRenderDraft}) {
      services.renderMode = mode;
      ImageBuffer inlineResult(ShortRect(0, 0, 40, 40));
      inlineResult.Fill(Pixel(255, 30, 60, 90));
      services.pool = nullptr;
      DrawRotated(inlineResult, texture);

      for (int64_t failAt : {-1, 7}) {  // also with one post failing midway
        ImageBuffer pooled(ShortRect(0, 0, 40, 40));
        pooled.Fill(Pixel(255, 30, 60, 90));
        services.pool = &pool;
        const int64_t progressBefore = services.progressCalls;
        ArmAllocationFailure(failAt);
        DrawRotated(pooled, texture);
        ArmAllocationFailure(-1);
        EXPECT_TRUE(SameImage(pooled, inlineResult)) << "mode " << mode << " fail at " << failAt;
        // Posted bands report no progress; an inline one does, and so do
        // the first row's two bands at best quality, drawn together on
        // this thread.
        const int64_t together = mode == kRenderBest ? 2 : 0;
        EXPECT_EQ(services.progressCalls - progressBefore, (failAt < 0 ? 0 : 1) + together);
      }
    }
    services.pool = nullptr;
  });
}

TEST(QuadRasterizerPoolTest, JobArrayThatCannotBeAllocatedIsReported) {
  FakeServices services;
  ImageBuffer texture(ShortRect(0, 0, 8, 8));
  FillTexture(texture);
  RunWithDeadline("pool without job array", [&] {
    WorkerPool pool(2);
    services.pool = &pool;
    ImageBuffer dest(ShortRect(0, 0, 40, 40));
    dest.Fill(kPixelTransparent);
    ArmAllocationFailure(0);
    DrawRotated(dest, texture);
    ArmAllocationFailure(-1);
    services.pool = nullptr;
    EXPECT_EQ(services.memoryErrors, 1);
    EXPECT_EQ(dest.GetPixel(20, 20), kPixelTransparent);
  });
}

TEST(QuadRasterizerPoolTest, PoolWithoutThreadsRunsEverythingInline) {
  FakeServices services;
  ImageBuffer texture(ShortRect(0, 0, 8, 8));
  FillTexture(texture);
  ImageBuffer expected(ShortRect(0, 0, 40, 40));
  expected.Fill(kPixelTransparent);
  DrawRotated(expected, texture);
  RunWithDeadline("pool without threads", [&] {
    WorkerPool pool(0);
    services.pool = &pool;
    ImageBuffer dest(ShortRect(0, 0, 40, 40));
    dest.Fill(kPixelTransparent);
    DrawRotated(dest, texture);
    services.pool = nullptr;
    EXPECT_TRUE(SameImage(dest, expected));
  });
}

class PolygonFillerTest : public ::testing::Test {
 protected:
  PolygonFillerTest() : dest_(ShortRect(0, 0, 6, 6)) { dest_.Fill(Pixel(9, 10, 20, 30)); }
  Pixel At(int r, int c) const {
    return dest_.GetPixel(static_cast<int16_t>(r), static_cast<int16_t>(c));
  }
  FakeServices services_;
  ImageBuffer dest_;
};

TEST_F(PolygonFillerTest, WithoutBlendOnlyAlphaBytesChange) {
  const FloatPoint points[] = {{0, 0.5f}, {0, 4.5f}, {4, 4.5f}, {4, 0.5f}};
  dest_.DrawPolygon(points, 4, kPixelWhite.Word(), 255, false, false);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(At(r, 0), Pixel(127, 10, 20, 30)) << r;
    EXPECT_EQ(At(r, 2), Pixel(255, 10, 20, 30)) << r;
    EXPECT_EQ(At(r, 4), Pixel(127, 10, 20, 30)) << r;
    EXPECT_EQ(At(r, 5), Pixel(9, 10, 20, 30)) << r;
  }
}

TEST_F(PolygonFillerTest, SlantedLeftEdgeCoverage) {
  // Left edge from x = 0.5 at the top to 1.5 at the bottom of a one-row band.
  // Column 0: a triangle of w = 0.5, h' = 0.5: area 0.125, coverage 31.
  // Column 1 ends right of the edge: bare left of it over a triangle from
  // h - hc = 0.5 high at x = 1 to nothing at 1.5, area 0.125; covered
  // 0.875, coverage 223.
  const FloatPoint points[] = {{0, 0.5f}, {0, 4}, {1, 4}, {1, 1.5f}};
  dest_.DrawPolygon(points, 4, kPixelWhite.Word(), 255, false, false);
  EXPECT_EQ(At(0, 0).alpha, 31);
  EXPECT_EQ(At(0, 1).alpha, 223);
  EXPECT_EQ(At(0, 2).alpha, 255);
  EXPECT_EQ(At(0, 3).alpha, 255);
  EXPECT_EQ(At(0, 4).alpha, 9);
}

TEST_F(PolygonFillerTest, CoverageIsLimitedToAByte) {
  const FloatPoint points[] = {{0, 0.5f}, {0, 4}, {1, 4}, {1, 1.5f}};
  dest_.DrawPolygon(points, 4, kPixelWhite.Word(), 1000, false, false);
  EXPECT_EQ(At(0, 0).alpha, 125);  // 1000 x 0.125
  EXPECT_EQ(At(0, 2).alpha, 255);  // 1000 x 1, limited
  dest_.Fill(Pixel(9, 10, 20, 30));
  dest_.DrawPolygon(points, 4, kPixelWhite.Word(), -40, false, true);
  EXPECT_EQ(At(0, 2), Pixel(9, 10, 20, 30));
}

TEST_F(PolygonFillerTest, BlendLaysTheColourWithCoverageAsAlpha) {
  dest_.Fill(kPixelTransparent);
  const FloatPoint points[] = {{1, 1}, {1, 3}, {3, 3}, {3, 1}};
  dest_.DrawPolygon(points, 4, Pixel(0, 200, 100, 50).Word(), 128, false, true);
  EXPECT_EQ(At(2, 2), Pixel(128, 200, 100, 50));  // coverage 128 x 1
  EXPECT_EQ(At(0, 0), kPixelTransparent);
}

TEST_F(PolygonFillerTest, TriangleFillsAndStaysInside) {
  const FloatPoint points[] = {{0, 3}, {6, 6}, {6, 0}};
  dest_.DrawPolygon(points, 3, kPixelWhite.Word(), 255, false, false);
  EXPECT_EQ(At(5, 3).alpha, 255);
  EXPECT_EQ(At(0, 0).alpha, 9);
  EXPECT_EQ(At(0, 5).alpha, 9);
}

TEST_F(PolygonFillerTest, FewerThanThreePointsFillNothing) {
  const FloatPoint points[] = {{0, 0}, {5, 5}};
  dest_.DrawPolygon(points, 2, kPixelWhite.Word(), 255, false, true);
  dest_.DrawPolygon(points, 0, kPixelWhite.Word(), 255, false, true);
  EXPECT_EQ(At(2, 2), Pixel(9, 10, 20, 30));
}

TEST_F(PolygonFillerTest, WireframeOutlinesAtMostFourPoints) {
  services_.renderMode = kRenderWireframe;
  dest_.Fill(kPixelTransparent);
  // Six points: only the first four are outlined (a square 0..4).
  const FloatPoint points[] = {{0, 0}, {0, 4}, {4, 4}, {4, 0}, {5, 5}, {5, 0}};
  dest_.DrawPolygon(points, 6, kPixelRed.Word(), 255, false, true);
  EXPECT_EQ(At(0, 2), kPixelWhite);
  EXPECT_EQ(At(4, 4), kPixelWhite);
  EXPECT_EQ(At(2, 2), kPixelTransparent);
  EXPECT_EQ(At(5, 5), kPixelTransparent);
  // Three points: a closed triangle.
  dest_.Fill(kPixelTransparent);
  const FloatPoint triangle[] = {{0, 0}, {0, 5}, {5, 0}};
  dest_.DrawPolygon(triangle, 3, kPixelRed.Word(), 255, false, true);
  EXPECT_EQ(At(0, 3), kPixelWhite);
  EXPECT_EQ(At(3, 2), kPixelWhite);  // on the closing diagonal
  EXPECT_EQ(At(3, 0), kPixelWhite);
}

TEST_F(QuadRasterizerTest, RenderModeDecidesWhatDrawQuadDoes) {
  FloatQuad q;
  Quad(q, 0, 0, 4, 4);
  services_.renderMode = kRenderWireframe;
  Draw(q, q);
  EXPECT_EQ(At(0, 2), kPixelWhite);
  EXPECT_EQ(At(4, 4), kPixelWhite);
  EXPECT_EQ(At(2, 2), kPixelTransparent);
  dest_.Fill(kPixelTransparent);
  services_.renderMode = 3;
  Draw(q, q);
  EXPECT_EQ(At(2, 2), kPixelTransparent);
}

TEST(ImageBufferScaleTest, ScaleFromStretchesEvenInWireframe) {
  FakeServices services;
  services.renderMode = kRenderWireframe;
  ImageBuffer source(ShortRect(0, 0, 2, 2));
  FillTexture(source, 77);
  ImageBuffer dest(ShortRect(0, 0, 4, 4));
  dest.Fill(kPixelRed);
  dest.ScaleFrom(source);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_EQ(dest.GetPixel(static_cast<int16_t>(r), static_cast<int16_t>(c)),
                source.GetPixel(static_cast<int16_t>(r / 2), static_cast<int16_t>(c / 2)))
          << r << "," << c;
    }
  }
}

// A 32-bit bottom-up DIB of the given picture rows (top row first).
std::vector<uint8_t> MakeDib(int32_t width, int32_t height, const std::vector<Pixel>& topDown) {
  std::vector<uint8_t> dib(40 + static_cast<size_t>(width) * height * 4, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&dib[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&dib[at], &v, 2); };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(width));
  put32(8, static_cast<uint32_t>(height));
  put16(12, 1);
  put16(14, 32);
  for (int32_t stored = 0; stored < height; ++stored) {
    const int32_t pictureRow = height - 1 - stored;
    std::memcpy(&dib[40 + static_cast<size_t>(stored) * width * 4],
                &topDown[static_cast<size_t>(pictureRow) * width], static_cast<size_t>(width) * 4);
  }
  return dib;
}

class CopyFromBitmapTest : public ::testing::Test {
 protected:
  CopyFromBitmapTest() {
    for (int i = 0; i < 6; ++i) picture_.push_back(Pixel(255, static_cast<uint8_t>(40 * i), 0, 0));
    dib_ = MakeDib(3, 2, picture_);
  }
  FakeServices services_;
  std::vector<Pixel> picture_;
  std::vector<uint8_t> dib_;
};

TEST_F(CopyFromBitmapTest, SameBoundsCopiesThePictureTopRowFirst) {
  BitmapResource bitmap(ResourceView{dib_.data(), dib_.size()});
  ASSERT_EQ(bitmap.Bounds(), ShortRect(0, 0, 2, 3));
  ImageBuffer image(ShortRect(0, 0, 2, 3));
  image.CopyFromBitmap(bitmap);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(image.GetPixel(static_cast<int16_t>(i / 3), static_cast<int16_t>(i % 3)), picture_[i])
        << i;
  }
}

TEST_F(CopyFromBitmapTest, OtherBoundsScaleThePicture) {
  BitmapResource bitmap(ResourceView{dib_.data(), dib_.size()});
  ImageBuffer image(ShortRect(0, 0, 4, 6));
  image.Fill(kPixelTransparent);
  image.CopyFromBitmap(bitmap);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 6; ++c) {
      EXPECT_EQ(image.GetPixel(static_cast<int16_t>(r), static_cast<int16_t>(c)),
                picture_[(r / 2) * 3 + c / 2])
          << r << "," << c;
    }
  }
  EXPECT_EQ(services_.memoryErrors, 0);
}

TEST_F(CopyFromBitmapTest, TemporaryThatCannotBeAllocatedIsReported) {
  BitmapResource bitmap(ResourceView{dib_.data(), dib_.size()});
  ImageBuffer image(ShortRect(0, 0, 4, 6));
  image.Fill(kPixelRed);
  ArmAllocationFailure(0);
  image.CopyFromBitmap(bitmap);
  ArmAllocationFailure(-1);
  EXPECT_EQ(services_.memoryErrors, 1);
  EXPECT_EQ(image.GetPixel(1, 1), kPixelRed);
}

TEST_F(CopyFromBitmapTest, WireframeDrawsOnlyTheOutline) {
  services_.renderMode = kRenderWireframe;
  BitmapResource bitmap(ResourceView{dib_.data(), dib_.size()});
  ImageBuffer image(ShortRect(0, 0, 4, 6));
  image.Fill(kPixelTransparent);
  image.CopyFromBitmap(bitmap);
  EXPECT_EQ(image.GetPixel(0, 2), kPixelWhite);
  EXPECT_EQ(image.GetPixel(2, 2), kPixelTransparent);
}

// A span's columns averaged as a run write the same pixels as one column
// at a time: random sources and backgrounds, quads turned, shrunk, grown
// and partly off the destination, every write mode, opacities, alpha only,
// colour fill, a matte and ambient light.
TEST(QuadRasterizerRunTest, ColumnRunsDrawLikeSingleColumns) {
  FakeServices services;
  services.renderMode = kRenderBest;
  std::mt19937 rng(26);
  auto fill = [&](ImageBuffer& image) {
    for (int32_t r = 0; r < image.Height(); ++r) {
      for (int32_t c = 0; c < image.Width(); ++c) image.RowPixels(r)[c] = Pixel::FromWord(rng());
    }
  };
  ImageBuffer source(ShortRect(0, 0, 23, 37));
  ImageBuffer background(ShortRect(0, 0, 41, 90));
  ImageBuffer matte(ShortRect(0, 0, 41, 90));
  ImageBuffer runs(ShortRect(0, 0, 41, 90));
  ImageBuffer single(ShortRect(0, 0, 41, 90));
  LightContext light;
  light.ambient = 150;
  light.ambientOnly = 1;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 150; ++i) {
    fill(source);
    fill(background);
    fill(matte);
    services.matte = &matte;
    const double scale = 0.2 + 3.0 * unit(rng);
    const double angle = 6.3 * unit(rng);
    const double cv = -5.0 + 50.0 * unit(rng), ch = -5.0 + 100.0 * unit(rng);
    FloatQuad s, d;
    Quad(s, 0, 0, 23, 37);
    const double corners[4][2] = {{-11.5, -18.5}, {-11.5, 18.5}, {11.5, 18.5}, {11.5, -18.5}};
    for (int k = 0; k < 4; ++k) {
      const double v = corners[k][0] * scale, h = corners[k][1] * scale;
      d[k] = {static_cast<float>(cv + v * std::cos(angle) - h * std::sin(angle)),
              static_cast<float>(ch + v * std::sin(angle) + h * std::cos(angle))};
    }
    const int16_t opacity = static_cast<int16_t>(rng() % 4 == 0 ? 255 : rng() % 256);
    const int16_t mode = static_cast<int16_t>(rng() % 4);
    const int16_t alphaOnly = static_cast<int16_t>(rng() % 5 == 0);
    const bool colour = rng() % 4 == 0;
    const int16_t useMatte = static_cast<int16_t>(rng() % 3 == 0);
    LightContext* lit = rng() % 3 == 0 ? &light : nullptr;
    for (bool useRuns : {true, false}) {
      ImageBuffer& out = useRuns ? runs : single;
      out.CopyPixels(background);
      const RowRunsScope rowRuns(useRuns);
      out.DrawQuad(source, s, d, opacity, mode, alphaOnly, colour, Pixel(255, 9, 99, 199), useMatte,
                   lit);
    }
    ASSERT_TRUE(SameImage(runs, single)) << "quad " << i << " scale " << scale << " angle " << angle
                                         << " mode " << mode << " opacity " << opacity;
  }
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

// Sources that are opaque over most of their area, with soft edges, holes
// and rows with no opaque pixel: the shortcut for boxes on opaque runs
// (taken for colour fills and alpha-only writes) draws the same bytes as
// the plain road, quads shrunk far (boxes beyond the small path) and grown
// far (boxes of a few 1/256 pixel).
TEST(QuadRasterizerRunTest, OpaqueRunsDrawLikeThePlainRoad) {
  FakeServices services;
  services.renderMode = kRenderBest;
  std::mt19937 rng(1414);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  ImageBuffer source(ShortRect(0, 0, 29, 43));
  ImageBuffer background(ShortRect(0, 0, 47, 96));
  ImageBuffer matte(ShortRect(0, 0, 47, 96));
  ImageBuffer out(ShortRect(0, 0, 47, 96));
  for (int i = 0; i < 300; ++i) {
    const int32_t ramp = static_cast<int32_t>(rng() % 6);
    const uint32_t holes = rng() % 4;  // none, or about one pixel in 8 x 2^holes
    for (int32_t r = 0; r < source.Height(); ++r) {
      for (int32_t c = 0; c < source.Width(); ++c) {
        Pixel p = Pixel::FromWord(rng());
        const int32_t edge = std::min({r, c, source.Height() - 1 - r, source.Width() - 1 - c});
        p.alpha = edge < ramp ? static_cast<uint8_t>(255 * edge / ramp) : 255;
        if (holes != 0 && rng() % (8u << holes) == 0) p.alpha = static_cast<uint8_t>(rng() % 256);
        if (r == 7 && i % 5 == 0) p.alpha = 0;  // a row without an opaque pixel
        source.RowPixels(r)[c] = p;
      }
    }
    for (int32_t r = 0; r < background.Height(); ++r) {
      for (int32_t c = 0; c < background.Width(); ++c) {
        background.RowPixels(r)[c] = Pixel::FromWord(rng());
        matte.RowPixels(r)[c] = Pixel::FromWord(rng());
      }
    }
    services.matte = &matte;
    const double scale =
        rng() % 4 == 0 ? 0.05 + 0.2 * unit(rng) : 0.3 + (rng() % 3 ? 2.0 : 60.0) * unit(rng);
    const double angle = 6.3 * unit(rng);
    const double cv = -5.0 + 55.0 * unit(rng), ch = -5.0 + 100.0 * unit(rng);
    FloatQuad s, d;
    Quad(s, 0, 0, 29, 43);
    const double corners[4][2] = {{-14.5, -21.5}, {-14.5, 21.5}, {14.5, 21.5}, {14.5, -21.5}};
    for (int k = 0; k < 4; ++k) {
      const double v = corners[k][0] * scale, h = corners[k][1] * scale;
      d[k] = {static_cast<float>(cv + v * std::cos(angle) - h * std::sin(angle)),
              static_cast<float>(ch + v * std::sin(angle) + h * std::cos(angle))};
    }
    const int16_t opacity = static_cast<int16_t>(rng() % 3 == 0 ? 255 : rng() % 256);
    const int16_t mode = static_cast<int16_t>(rng() % 4);
    const bool colour = rng() % 3 != 0;
    const int16_t alphaOnly = static_cast<int16_t>(!colour || rng() % 4 == 0);
    const int16_t useMatte = static_cast<int16_t>(rng() % 3 == 0);
    ASSERT_TRUE(SameOnEveryRoad([&] {
      out.CopyPixels(background);
      out.DrawQuad(source, s, d, opacity, mode, alphaOnly, colour, Pixel(255, 9, 99, 199), useMatte,
                   nullptr);
      return PictureOf(out);
    })) << "quad "
        << i << " scale " << scale << " angle " << angle << " mode " << mode << " opacity "
        << opacity;
  }
}

// The alpha of a box on opaque runs is BoxAverage's, tiny boxes included;
// boxes that reach a pixel off the runs, or more than four pixels, are
// left to BoxAverage.
TEST(OpaqueRunsTest, OpaqueBoxAlphaIsBoxAveragesAlpha) {
  std::mt19937 rng(77);
  ImageBuffer source(ShortRect(0, 0, 12, 16));
  for (int32_t r = 0; r < 12; ++r) {
    for (int32_t c = 0; c < 16; ++c) {
      Pixel p = Pixel::FromWord(rng());
      p.alpha = (c < 2 || c >= 13 || r == 5) ? static_cast<uint8_t>(rng() % 255) : 255;
      source.RowPixels(r)[c] = p;
    }
  }
  OpaqueRuns runs;
  ASSERT_TRUE(runs.Build(source));
  EXPECT_TRUE(runs.Covers(0, 2, 12));
  EXPECT_FALSE(runs.Covers(0, 1, 12));
  EXPECT_FALSE(runs.Covers(0, 2, 13));
  EXPECT_FALSE(runs.Covers(5, 4, 4));
  EXPECT_FALSE(runs.Covers(12, 4, 4));
  int taken = 0;
  for (int i = 0; i < 20000; ++i) {
    const int32_t x = static_cast<int32_t>(rng() % (16 * 65536));
    const int32_t y = static_cast<int32_t>(rng() % (12 * 65536));
    const int32_t w = static_cast<int32_t>(rng() % (i % 2 ? 5 * 65536 : 1024)) + 1;
    const int32_t h = static_cast<int32_t>(rng() % (i % 3 ? 5 * 65536 : 1024)) + 1;
    uint8_t alpha = 7;
    Pixel expected;
    BoxAverage(expected, source, x, w, y, h);
    if (OpaqueBoxAlpha(runs, source, x, w, y, h, alpha)) {
      ++taken;
      ASSERT_EQ(alpha, expected.alpha) << x << " " << w << " " << y << " " << h;
    } else {
      ASSERT_EQ(alpha, 7);
    }
  }
  EXPECT_GT(taken, 2000);
  ImageBuffer none;
  EXPECT_FALSE(runs.Build(none));
  uint8_t alpha = 7;
  EXPECT_FALSE(OpaqueBoxAlpha(runs, source, 3 * 65536, 65536, 3 * 65536, 65536, alpha));
}

}  // namespace
}  // namespace korvo
