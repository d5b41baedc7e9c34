// Footprints far thinner than a source pixel, through every sampler a
// renderer reaches: the box family, the crop sampler, the footprint
// samplers and their runs, on both kernel roads and with the summed-area
// tables. The box filter weighs in 1/256-pixel steps: a footprint inside
// one step came out transparent, one of a few steps translucent, and a
// clipped one darkened or brightened up to white, because its colour was
// divided by the caller's float area and its sums by the steps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "engine/crop_sampler.h"
#include "engine/fast_paths.h"
#include "engine/quad_rasterizer.h"
#include "engine/thin_box.h"
#include "platform/numeric.h"
#include "tests/engine/core_test_helpers.h"
#include "tests/support/roads.h"

namespace korvo {
namespace {

using testing::Rect;
using testing::Str;

constexpr int32_t kOne = 65536;
constexpr int64_t kEarned = int64_t{1} << 40;  // a table is built from the first box on

// A whole pixel of value v comes out as 256 v / 255 less what the filter's
// row shifts lose (under 1 for every box it weighs): v or v - 1 for these.
const Pixel kColour(255, 100, 150, 200);

// A small footprint's bilinear blend (its float weights summed and
// truncated) may give 254 of a uniform 255.
bool KeepsTheColour(const Pixel& p, bool bilinear = false) {
  return (p.alpha == 255 || (bilinear && p.alpha == 254)) && p.red >= 99 && p.red <= 100 &&
         p.green >= 149 && p.green <= 150 && p.blue >= 199 && p.blue <= 200;
}

// A footprint as float edges: rows v0 .. v0 + dv, columns u0 .. u0 + du.
struct Footprint {
  double v0, dv, u0, du;

  void Quad(FloatQuad q) const {
    const float v = static_cast<float>(v0), u = static_cast<float>(u0);
    const float v1 = static_cast<float>(v0 + dv), u1 = static_cast<float>(u0 + du);
    q[0] = {v, u};
    q[1] = {v, u1};
    q[2] = {v1, u1};
    q[3] = {v1, u};
  }
  // Sampled bilinearly at its centre by the samplers that take small
  // footprints so.
  bool Small() const {
    return ToFixed16(du) < kFootprintThreshold && ToFixed16(dv) < kFootprintThreshold;
  }
  FixedBox Box() const {
    return FixedBox{ToFixed16(u0), ToFixed16(du), ToFixed16(v0), ToFixed16(dv)};
  }
  std::string Text() const {
    return "rows " + std::to_string(v0) + " + " + std::to_string(dv) + ", columns " +
           std::to_string(u0) + " + " + std::to_string(du);
  }
};

// Where footprints start (testing::ThinStarts), and against the far edge
// of an axis of `limit` pixels: on the source, ending on its far edge or a
// little short of it.
std::vector<double> Starts(double limit, double extent) {
  std::vector<double> starts = testing::ThinStarts(limit, extent);
  starts.push_back(limit - extent - 100.0 / 65536);
  starts.push_back(limit - extent);
  return starts;
}

std::vector<Footprint> FootprintsOn(int32_t width, int32_t height) {
  std::vector<Footprint> all;
  for (const double du : testing::kThinExtents) {
    for (const double dv : testing::kThinExtents) {
      for (const double u0 : Starts(width, du)) {
        for (const double v0 : Starts(height, dv)) all.push_back({v0, dv, u0, du});
      }
    }
  }
  return all;
}

// Every sampler of a footprint lying on a uniform opaque source gives its
// colour at full alpha, whatever the footprint's extents and wherever it
// lies, on both kernel roads and with the summed-area table.
TEST(ThinFootprintTest, EverySamplerKeepsAUniformSourcesColour) {
  struct Shape {
    int16_t width, height;  // 3 wide: the run kernels' narrow road; the others their plans
  };
  for (const Shape shape : {Shape{3, 3}, Shape{5, 3}, Shape{9, 4}}) {
    ImageBuffer source(Rect(shape.height, shape.width));
    source.Fill(kColour);
    const CropSampler crop(source, 0.0f, 0.0f, shape.width, shape.height);
    const std::vector<Footprint> footprints = FootprintsOn(shape.width, shape.height);
    const int32_t n = static_cast<int32_t>(footprints.size());
    std::vector<FixedBox> boxes(n);
    std::vector<FloatPoint> corners(4 * static_cast<size_t>(n));
    auto* quads = reinterpret_cast<FloatQuad*>(corners.data());
    for (int32_t i = 0; i < n; ++i) {
      boxes[i] = footprints[i].Box();
      footprints[i].Quad(quads[i]);
    }
    for (const testing::Road road : testing::kEveryRoad) {
      for (const bool tables : {false, true}) {
        const testing::RoadScope taken(road);
        std::optional<SummedAreaScope> scope;
        if (tables) {
          scope.emplace(source);
          SummedAreaScope::TableFor(source, kEarned);
        }
        const std::string at = std::string(testing::RoadName(road)) + (tables ? ", tables" : "") +
                               " on " + std::to_string(shape.width) + "x" +
                               std::to_string(shape.height) + ": ";
        for (int32_t i = 0; i < n; ++i) {
          const FixedBox& b = boxes[i];
          const FloatQuad& q = quads[i];
          const int32_t W = shape.width, H = shape.height;
          Pixel p[15];
          BoxAverage(p[0], source, b.x, b.w, b.y, b.h);
          BoxAverageClipped(p[1], source, b.x, b.w, b.y, b.h);
          BoxAverageWrappedX(p[2], source, b.x, b.w, b.y, b.h, W);
          BoxAverageWrappedY(p[3], source, b.x, b.w, b.y, b.h, H);
          BoxAverageWrappedXY(p[4], source, b.x, b.w, b.y, b.h, H, W);
          crop.BoxAverage(p[5], b.x, b.w, b.y, b.h);
          crop.BoxAverageWrappedX(p[6], b.x, b.w, b.y, b.h);
          crop.BoxAverageWrappedXY(p[7], b.x, b.w, b.y, b.h);
          SampleFootprint(p[8], source, q);
          SampleFootprintWrapped(p[9], source, q);
          BoxAverageFootprint(p[10], source, q);
          BoxAverageFootprintWrapped(p[11], source, q);
          crop.BoxAverageFootprint(p[12], q);
          crop.SampleFootprintWrapped(p[13], q);
          crop.BoxAverageFootprintWrapped(p[14], q);
          for (int k = 0; k < 15; ++k) {
            const bool bilinear = k >= 8 && k != 10 && k != 12 && footprints[i].Small();
            ASSERT_TRUE(KeepsTheColour(p[k], bilinear))
                << at << "sampler " << k << ", " << footprints[i].Text() << ": " << Str(p[k]);
          }
        }
        std::vector<Pixel> out(n);
        auto runs = [&](const char* name, bool bilinear) {
          for (int32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(KeepsTheColour(out[i], bilinear && footprints[i].Small()))
                << at << name << ", " << footprints[i].Text() << ": " << Str(out[i]);
          }
        };
        BoxAverages(out.data(), source, boxes.data(), n);
        runs("BoxAverages", false);
        SampleFootprints(out.data(), source, quads, n);
        runs("SampleFootprints", true);
        SampleFootprintsWrapped(out.data(), source, quads, n);
        runs("SampleFootprintsWrapped", true);
        BoxAverageFootprints(out.data(), source, quads, n);
        runs("BoxAverageFootprints", false);
      }
    }
  }
}

// A thin footprint keeps what it lies on, through the samplers and the
// scan converter alike: inside one source pixel it takes that pixel's
// colour without its neighbour's; across a pixel's edge the two pixels in
// its own proportion, the smaller part counted to the nearest 1/256 of the
// larger. Even rows are red 200, odd ones 40; even columns green 220, odd
// ones 60.
TEST(ThinFootprintTest, AThinFootprintKeepsTheShareOfEachPixelItLiesOn) {
  ImageBuffer source(Rect(4, 4));
  testing::FillBy(source, [](int r, int c) {
    return Pixel(255, r % 2 ? 40 : 200, c % 2 ? 60 : 220, static_cast<uint8_t>(100 + r + c));
  });
  const CropSampler crop(source, 0.0f, 0.0f, 4.0f, 4.0f);
  QuadRasterizer q = testing::SamplerOf(source);
  SpanJob job;
  job.rasterizer = &q;
  struct Axis {
    double from, to;  // the footprint's extent, around the edge at 2
    double share;     // of pixel 1 (red 40, green 60)
  };
  const Axis axes[] = {{1.9960, 1.9990, 1.0},   // inside pixel 1, beside the edge
                       {2.0010, 2.0040, 0.0},   // inside pixel 2, beside the edge
                       {1.9975, 2.0075, 0.25},  // across the edge
                       {1.9925, 2.0025, 0.75},
                       {1.3000, 1.3002, 1.0}};  // inside pixel 1
  // A whole pixel of value x comes out as 256 x / 255.
  auto want = [](double share, int a, int b) {
    return std::min((share * a + (1.0 - share) * b) * 256 / 255, 255.0);
  };
  // Inside one pixel exactly that pixel; across an edge within 2 levels.
  auto channel = [&](int got, const Axis& axis, int a, int b, const std::string& at) {
    const double expected = want(axis.share, a, b);
    if (axis.share == 0.0 || axis.share == 1.0) {
      EXPECT_EQ(got, static_cast<int>(expected)) << at;
    } else {
      EXPECT_NEAR(got, expected, 2.0) << at;
    }
  };
  for (const testing::Road road : testing::kEveryRoad) {
    const testing::RoadScope taken(road);
    for (const Axis& row : axes) {
      for (const Axis& column : axes) {
        const Footprint f{row.from, row.to - row.from, column.from, column.to - column.from};
        FloatQuad quad;
        f.Quad(quad);
        const FixedBox b = f.Box();
        Pixel p[8];
        BoxAverage(p[0], source, b.x, b.w, b.y, b.h);
        BoxAverageClipped(p[1], source, b.x, b.w, b.y, b.h);
        crop.BoxAverage(p[2], b.x, b.w, b.y, b.h);
        BoxAverages(&p[3], source, &b, 1);
        BoxAverageFootprint(p[4], source, quad);
        crop.BoxAverageFootprint(p[5], quad);
        BoxAverageFootprints(&p[6], source, &quad, 1);
        p[7] = job.AreaSample(quad[0].v, quad[0].h, quad[1].v, quad[1].h, quad[3].v, quad[3].h,
                              quad[2].v, quad[2].h);
        for (int k = 0; k < 8; ++k) {
          const std::string at =
              f.Text() + ", sampler " + std::to_string(k) + ", " + testing::RoadName(road);
          EXPECT_EQ(p[k].alpha, 255) << at;
          channel(p[k].red, row, 40, 200, at);
          channel(p[k].green, column, 60, 220, at);
        }
      }
    }
  }
}

// A clipped footprint's colour is averaged over the weights its sums
// carry, so that a uniform source keeps its colour however little of the
// footprint lies on it (one step, a fraction of one, or anything): never
// brighter, and darker only by what the filter's row shifts lose, which
// over the part on the source is at most its share's inverse times under a
// level, so that the pixel composited by its alpha is off by under one;
// its alpha is its share on the source. Footprints reach past every edge
// and corner of the source.
TEST(ThinFootprintTest, AClippedFootprintsColourAndAlphaWeighTheSameArea) {
  const int32_t W = 6, H = 4;
  ImageBuffer source(Rect(H, W));
  source.Fill(kColour);
  const CropSampler crop(source, 0.0f, 0.0f, W, H);
  // Positions of an edge on an axis of `limit` pixels: on either side of
  // each of the source's two edges, by whole and partial steps.
  auto edges = [](double limit) {
    std::vector<double> e;
    for (const double d : {0.0, 0.3 / 256, 1.0 / 256, 1.7 / 256, 2.5 / 256, 30.0 / 256, 0.6}) {
      e.push_back(-d);
      e.push_back(d);
      e.push_back(limit - d);
      e.push_back(limit + d);
    }
    return e;
  };
  std::vector<Footprint> footprints;
  for (const double v0 : edges(H)) {
    for (const double v1 : edges(H)) {
      for (const double u0 : edges(W)) {
        for (const double u1 : edges(W)) {
          if (v1 < v0 || u1 < u0) continue;
          // Some of it on the source, some of it off.
          if (v1 <= 0.0 || u1 <= 0.0 || v0 >= H || u0 >= W) continue;
          footprints.push_back({v0, v1 - v0, u0, u1 - u0});
        }
      }
    }
  }
  const int32_t n = static_cast<int32_t>(footprints.size());
  std::vector<FloatPoint> corners(4 * static_cast<size_t>(n));
  auto* quads = reinterpret_cast<FloatQuad*>(corners.data());
  for (int32_t i = 0; i < n; ++i) footprints[i].Quad(quads[i]);
  int32_t partial = 0;
  for (const testing::Road road : testing::kEveryRoad) {
    const testing::RoadScope scope(road);
    std::vector<Pixel> run(n);
    BoxAverageFootprints(run.data(), source, quads, n);
    for (int32_t i = 0; i < n; ++i) {
      const Footprint& f = footprints[i];
      const FixedBox b = f.Box();
      Pixel p[4];
      BoxAverageFootprint(p[0], source, quads[i]);
      BoxAverageClipped(p[1], source, b.x, b.w, b.y, b.h);
      crop.BoxAverageFootprint(p[2], quads[i]);
      p[3] = run[i];
      // The share on the source, as the filter counts it: each edge in
      // whole steps, and no axis redrawn here under 1/256 of its own extent.
      auto steps = [](double a, double limit) {
        return std::floor(std::clamp(a, 0.0, limit) * 256.0);
      };
      const double inside =
          (steps(f.v0 + f.dv, H) - steps(f.v0, H)) * (steps(f.u0 + f.du, W) - steps(f.u0, W));
      const double rows = std::floor((f.v0 + f.dv) * 256) - std::floor(f.v0 * 256);
      const double columns = std::floor((f.u0 + f.du) * 256) - std::floor(f.u0 * 256);
      for (const Pixel& s : p) {
        const std::string at = f.Text() + ": " + Str(s) + ", " + testing::RoadName(road);
        EXPECT_LE(s.red, 100) << at;
        EXPECT_LE(s.green, 150) << at;
        EXPECT_LE(s.blue, 200) << at;
        EXPECT_LT((100 - s.red) * s.alpha, 256) << at;
        EXPECT_LT((150 - s.green) * s.alpha, 256) << at;
        EXPECT_LT((200 - s.blue) * s.alpha, 256) << at;
        if (rows >= 23.0 && columns >= 23.0 && inside > 0.0) {
          // Not thin: alpha is 256 / 255 of the share (the filter divides
          // by 255), less the shifts' loss (the edges here in double, there
          // in float).
          EXPECT_NEAR(s.alpha, std::min(256.0 * inside / (rows * columns), 255.0), 3.0) << at;
          ++partial;
        }
      }
    }
  }
  EXPECT_GT(partial, 1000);
}

// An axis without extent (a footprint along a pixel's edge, or one the
// 16.16 grid does not resolve) lies in the pixel it starts in; along the
// source's far edge, in its last pixel, not the one beyond. Columns are
// told apart by green, rows by red.
TEST(ThinFootprintTest, AnAxisWithoutExtentTakesThePixelItLiesIn) {
  ImageBuffer source(Rect(3, 5));
  testing::FillBy(source, [](int r, int c) {
    return Pixel(255, static_cast<uint8_t>(10 + 20 * r), static_cast<uint8_t>(10 + 40 * c), 0);
  });
  struct Case {
    int32_t x, w, y, h;
    int32_t row, column;  // the pixel it takes
  };
  const Case cases[] = {
      {2 * kOne, 0, kOne / 2, 0, 0, 2},      // a point on a column edge: the column after it
      {5 * kOne, 0, kOne, kOne, 1, 4},       // along the far column edge: the last column
      {kOne, kOne, 3 * kOne, 0, 2, 1},       // along the far row edge: the last row
      {5 * kOne, 0, 3 * kOne, 0, 2, 4},      // the far corner
      {kOne + 77, 0, 2 * kOne - 1, 0, 1, 1}  // inside a pixel
  };
  for (const testing::Road road : testing::kEveryRoad) {
    const testing::RoadScope scope(road);
    for (const Case& c : cases) {
      const Pixel expected = source.RowPixels(c.row)[c.column];
      const Pixel whole(255, static_cast<uint8_t>(expected.red * 256 / 255),
                        static_cast<uint8_t>(expected.green * 256 / 255), 0);
      Pixel p[3];
      BoxAverage(p[0], source, c.x, c.w, c.y, c.h);
      BoxAverageClipped(p[1], source, c.x, c.w, c.y, c.h);
      const FixedBox box{c.x, c.w, c.y, c.h};
      BoxAverages(&p[2], source, &box, 1);
      for (const Pixel& s : p) {
        EXPECT_EQ(Str(s), Str(whole)) << c.x << " " << c.w << " " << c.y << " " << c.h;
      }
    }
  }
}

// The rule itself: a box it redraws comes back as it is the second time;
// a box that cannot lose a level is kept; negative extents and boxes whose
// redrawn edges would leave the 16.16 range are kept (they weigh no pixel
// either way) without overflowing.
TEST(ThinFootprintTest, TheRuleKeepsWhatItNeedNotRedraw) {
  const FixedBox redrawn[] = {
      {kOne + 5, 0, 3 * kOne, kOne / 3}, {2 * kOne - 300, 700, kOne, kOne / 8}, {0, 1, 0, 1}};
  for (FixedBox box : redrawn) {
    RedrawThinBox(box, 8, 8);
    FixedBox again = box;
    RedrawThinBox(again, 8, 8);
    EXPECT_EQ(again.x, box.x);
    EXPECT_EQ(again.w, box.w);
    EXPECT_EQ(again.y, box.y);
    EXPECT_EQ(again.h, box.h);
    EXPECT_GE(box.w, kOne);
  }
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const FixedBox kept[] = {
      {kOne, 40 * 256, kOne, 23 * 256},  // 40 x 23 steps: L < 1
      {kOne, -5, kOne, 100},             // a negative extent
      {kMax - 10, 0, kMax - 10, 3},      // past the 16.16 range once redrawn
  };
  for (FixedBox box : kept) {
    const FixedBox before = box;
    RedrawThinBox(box, 8, 8);
    EXPECT_EQ(box.x, before.x);
    EXPECT_EQ(box.w, before.w);
    EXPECT_EQ(box.y, before.y);
    EXPECT_EQ(box.h, before.h);
  }
}

}  // namespace
}  // namespace korvo
