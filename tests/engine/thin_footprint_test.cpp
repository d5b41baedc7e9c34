// Footprints far thinner than a source pixel, through every sampler a
// renderer reaches: the box family, the crop sampler, the footprint
// samplers and their runs, on both kernel roads and with the summed-area
// tables, and the scan converter's area sample. The box filter weighs in
// 1/256-pixel steps: a footprint inside one step came out transparent, one
// of a few steps translucent, and a clipped one darkened or brightened up
// to white, because its colour was divided by the caller's float area and
// its sums by the steps. The rule that redraws such boxes is held here to
// the footprint's exact shares of its pixels, worked out in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "engine/crop_sampler.h"
#include "engine/fast_paths.h"
#include "engine/quad_rasterizer.h"
#include "engine/thin_box.h"
#include "platform/numeric.h"
#include "tests/engine/area_sampler_reference.h"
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

  // Top-left, top-right, bottom-right, bottom-left.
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

// Footprints on one source, as every sampler is handed them: each as the
// float corners a renderer passes and as the 16.16 box of its edges, with
// a crop sampler over all of the source and the scan converter set up on
// it.
class Drawing {
 public:
  Drawing(const ImageBuffer& source, std::vector<Footprint> footprints)
      : source(source),
        crop(source, 0.0f, 0.0f, source.Width(), source.Height()),
        footprints(std::move(footprints)),
        rasterizer_(testing::SamplerOf(source)),
        corners_(4 * this->footprints.size()) {
    job.rasterizer = &rasterizer_;
    for (size_t i = 0; i < this->footprints.size(); ++i) {
      boxes.push_back(this->footprints[i].Box());
      this->footprints[i].Quad(Quads()[i]);
    }
  }
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;

  int32_t Count() const { return static_cast<int32_t>(footprints.size()); }
  const FloatQuad* Quads() const { return reinterpret_cast<const FloatQuad*>(corners_.data()); }

  const ImageBuffer& source;
  const CropSampler crop;
  const std::vector<Footprint> footprints;
  std::vector<FixedBox> boxes;
  SpanJob job;

 private:
  FloatQuad* Quads() { return reinterpret_cast<FloatQuad*>(corners_.data()); }

  QuadRasterizer rasterizer_;
  std::vector<FloatPoint> corners_;
};

// Every sampler a renderer reaches, by name. A wrapping sampler wraps by
// the source's own size, so a footprint on the source reads what the plain
// one reads.
struct Sampler {
  const char* name;
  // A footprint under 0.15 pixel both ways is sampled bilinearly at its
  // centre.
  bool bilinearWhenSmall;
  // Colour is averaged over the part of the footprint on the source, alpha
  // over the whole of it.
  bool clipped;
  // Footprint i, or (a run sampler) all of them at once.
  void (*one)(const Drawing&, int32_t i, Pixel& out);
  void (*run)(const Drawing&, Pixel* out);
};

using One = void (*)(const Drawing&, int32_t, Pixel&);
using Run = void (*)(const Drawing&, Pixel*);

const Sampler kSamplers[] = {
    {"BoxAverage", false, false, One([](const Drawing& d, int32_t i, Pixel& p) {
       const FixedBox& b = d.boxes[i];
       BoxAverage(p, d.source, b.x, b.w, b.y, b.h);
     }),
     nullptr},
    {"BoxAverageClipped", false, true, One([](const Drawing& d, int32_t i, Pixel& p) {
       const FixedBox& b = d.boxes[i];
       BoxAverageClipped(p, d.source, b.x, b.w, b.y, b.h);
     }),
     nullptr},
    {"BoxAverageWrappedX", false, false, One([](const Drawing& d, int32_t i, Pixel& p) {
       const FixedBox& b = d.boxes[i];
       BoxAverageWrappedX(p, d.source, b.x, b.w, b.y, b.h, d.source.Width());
     }),
     nullptr},
    {"BoxAverageWrappedY", false, false, One([](const Drawing& d, int32_t i, Pixel& p) {
       const FixedBox& b = d.boxes[i];
       BoxAverageWrappedY(p, d.source, b.x, b.w, b.y, b.h, d.source.Height());
     }),
     nullptr},
    {"BoxAverageWrappedXY", false, false, One([](const Drawing& d, int32_t i, Pixel& p) {
       const FixedBox& b = d.boxes[i];
       BoxAverageWrappedXY(p, d.source, b.x, b.w, b.y, b.h, d.source.Height(), d.source.Width());
     }),
     nullptr},
    {"CropSampler::BoxAverage", false, true, One([](const Drawing& d, int32_t i, Pixel& p) {
       const FixedBox& b = d.boxes[i];
       d.crop.BoxAverage(p, b.x, b.w, b.y, b.h);
     }),
     nullptr},
    {"CropSampler::BoxAverageWrappedX", false, false,
     One([](const Drawing& d, int32_t i, Pixel& p) {
       const FixedBox& b = d.boxes[i];
       d.crop.BoxAverageWrappedX(p, b.x, b.w, b.y, b.h);
     }),
     nullptr},
    {"CropSampler::BoxAverageWrappedXY", false, false,
     One([](const Drawing& d, int32_t i, Pixel& p) {
       const FixedBox& b = d.boxes[i];
       d.crop.BoxAverageWrappedXY(p, b.x, b.w, b.y, b.h);
     }),
     nullptr},
    {"SampleFootprint", true, false,
     One([](const Drawing& d, int32_t i, Pixel& p) { SampleFootprint(p, d.source, d.Quads()[i]); }),
     nullptr},
    {"SampleFootprintWrapped", true, false, One([](const Drawing& d, int32_t i, Pixel& p) {
       SampleFootprintWrapped(p, d.source, d.Quads()[i]);
     }),
     nullptr},
    {"BoxAverageFootprint", false, true, One([](const Drawing& d, int32_t i, Pixel& p) {
       BoxAverageFootprint(p, d.source, d.Quads()[i]);
     }),
     nullptr},
    {"BoxAverageFootprintWrapped", true, false, One([](const Drawing& d, int32_t i, Pixel& p) {
       BoxAverageFootprintWrapped(p, d.source, d.Quads()[i]);
     }),
     nullptr},
    {"CropSampler::BoxAverageFootprint", false, true,
     One([](const Drawing& d, int32_t i, Pixel& p) {
       d.crop.BoxAverageFootprint(p, d.Quads()[i]);
     }),
     nullptr},
    {"CropSampler::SampleFootprintWrapped", true, false,
     One([](const Drawing& d, int32_t i, Pixel& p) {
       d.crop.SampleFootprintWrapped(p, d.Quads()[i]);
     }),
     nullptr},
    {"CropSampler::BoxAverageFootprintWrapped", true, false,
     One([](const Drawing& d, int32_t i, Pixel& p) {
       d.crop.BoxAverageFootprintWrapped(p, d.Quads()[i]);
     }),
     nullptr},
    {"the scan converter's AreaSample", false, false,
     One([](const Drawing& d, int32_t i, Pixel& p) {
       const FloatQuad& q = d.Quads()[i];
       p = d.job.AreaSample(q[0].v, q[0].h, q[1].v, q[1].h, q[3].v, q[3].h, q[2].v, q[2].h);
     }),
     nullptr},
    {"BoxAverages", false, false, nullptr, Run([](const Drawing& d, Pixel* out) {
       BoxAverages(out, d.source, d.boxes.data(), d.Count());
     })},
    {"SampleFootprints", true, false, nullptr, Run([](const Drawing& d, Pixel* out) {
       SampleFootprints(out, d.source, d.Quads(), d.Count());
     })},
    {"SampleFootprintsWrapped", true, false, nullptr, Run([](const Drawing& d, Pixel* out) {
       SampleFootprintsWrapped(out, d.source, d.Quads(), d.Count());
     })},
    {"BoxAverageFootprints", false, true, nullptr, Run([](const Drawing& d, Pixel* out) {
       BoxAverageFootprints(out, d.source, d.Quads(), d.Count());
     })},
};

// Every footprint of the drawing through one sampler.
std::vector<Pixel> Sample(const Sampler& sampler, const Drawing& drawing) {
  std::vector<Pixel> out(drawing.Count());
  if (sampler.run) {
    sampler.run(drawing, out.data());
  } else {
    for (int32_t i = 0; i < drawing.Count(); ++i) sampler.one(drawing, i, out[i]);
  }
  return out;
}

// Whether the sampler box-filters footprint i (rather than sampling it
// bilinearly at its centre).
bool BoxFilters(const Sampler& sampler, const Drawing& drawing, int32_t i) {
  return !(sampler.bilinearWhenSmall && drawing.footprints[i].Small());
}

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
// lies, on every road and with the summed-area table.
TEST(ThinFootprintTest, EverySamplerKeepsAUniformSourcesColour) {
  struct Shape {
    int16_t width, height;  // 3 wide: the run kernels' narrow road; the others their plans
  };
  for (const Shape shape : {Shape{3, 3}, Shape{5, 3}, Shape{9, 4}}) {
    ImageBuffer source(Rect(shape.height, shape.width));
    source.Fill(kColour);
    const Drawing drawing(source, FootprintsOn(shape.width, shape.height));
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
        for (const Sampler& sampler : kSamplers) {
          const std::vector<Pixel> p = Sample(sampler, drawing);
          for (int32_t i = 0; i < drawing.Count(); ++i) {
            ASSERT_TRUE(KeepsTheColour(p[i], !BoxFilters(sampler, drawing, i)))
                << at << sampler.name << ", " << drawing.footprints[i].Text() << ": " << Str(p[i]);
          }
        }
      }
    }
  }
}

// A thin footprint keeps what it lies on, through every sampler that
// box-filters it: inside one source pixel it takes that pixel's colour
// without its neighbour's; across a pixel's edge the two pixels in its own
// proportion, the smaller part counted to the nearest 1/256 of the larger.
// Even rows are red 200, odd ones 40; even columns green 220, odd ones 60.
TEST(ThinFootprintTest, AThinFootprintKeepsTheShareOfEachPixelItLiesOn) {
  ImageBuffer source(Rect(4, 4));
  testing::FillBy(source, [](int r, int c) {
    return Pixel(255, r % 2 ? 40 : 200, c % 2 ? 60 : 220, static_cast<uint8_t>(100 + r + c));
  });
  struct Axis {
    double from, to;  // the footprint's extent, around the edge at 2
    double share;     // of pixel 1 (red 40, green 60)
  };
  const Axis axes[] = {{1.9960, 1.9990, 1.0},   // inside pixel 1, beside the edge
                       {2.0010, 2.0040, 0.0},   // inside pixel 2, beside the edge
                       {1.9975, 2.0075, 0.25},  // across the edge
                       {1.9925, 2.0025, 0.75},
                       {1.3000, 1.3002, 1.0}};  // inside pixel 1
  std::vector<Footprint> footprints;
  std::vector<std::pair<Axis, Axis>> shares;
  for (const Axis& row : axes) {
    for (const Axis& column : axes) {
      footprints.push_back({row.from, row.to - row.from, column.from, column.to - column.from});
      shares.emplace_back(row, column);
    }
  }
  const Drawing drawing(source, footprints);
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
  int32_t filtered = 0;
  for (const testing::Road road : testing::kEveryRoad) {
    const testing::RoadScope taken(road);
    for (const Sampler& sampler : kSamplers) {
      const std::vector<Pixel> p = Sample(sampler, drawing);
      for (int32_t i = 0; i < drawing.Count(); ++i) {
        if (!BoxFilters(sampler, drawing, i)) continue;
        ++filtered;
        const std::string at =
            drawing.footprints[i].Text() + ", " + sampler.name + ", " + testing::RoadName(road);
        EXPECT_EQ(p[i].alpha, 255) << at;
        channel(p[i].red, shares[i].first, 40, 200, at);
        channel(p[i].green, shares[i].second, 60, 220, at);
      }
    }
  }
  EXPECT_GT(filtered, 0);
}

// The rule held to what it must give, worked out here from the footprint
// alone: its exact overlap with each pixel, in doubles. A box whose rows'
// shifts could cost a level (L >= 1: 255 R C <= 65536 n, for R rows and C
// columns of 1/256 steps between its truncated edges and the n rows it
// weighs) has each axis of under 23 steps redrawn; any other box comes back
// as it is. A redrawn axis must weigh only the pixels the footprint lies
// on (the pixel it lies in, for an axis without extent: the last one along
// the far edge), at least a whole pixel in all (so that the box then loses
// under a level), and give each pixel the footprint's share of it to
// within the 1/256 quantisation: the larger part takes 256 steps, the
// smaller k = 256 r + d steps with r the exact ratio of the two and
// |d| <= 1/2, so the smaller's share k / (256 + k) differs from the exact
// r / (1 + r) by d / ((256 + k)(1 + r)): at most half a step of the
// redrawn axis's T = 256 + k. Both the engine's rule and the reference
// samplers' own statement of it are held to this.
TEST(ThinFootprintTest, TheRuleGivesEachPixelItsExactShare) {
  constexpr int64_t kPixels = 8;  // both axes end at 8
  struct Rule {
    const char* name;
    FixedBox (*redraw)(const FixedBox&);
  };
  const Rule rules[] = {
      {"WeighableBox",
       [](const FixedBox& b) {
         return WeighableBox(b, SampledPixels{0, kPixels, 0, kPixels});
       }},
      {"the reference samplers' rule",
       [](const FixedBox& b) { return reference::WeighableBox(b, kPixels, kPixels); }},
  };
  // An axis's edge a and extent e in 16.16: the filter's weight of pixel p
  // in steps (its edges truncated to steps), and the exact overlap.
  auto weight = [](int64_t a, int64_t e, int64_t p) {
    const double from = std::floor(a / 256.0), to = std::floor((a + e) / 256.0);
    return std::max(0.0, std::min(to, 256.0 * (p + 1)) - std::max(from, 256.0 * p));
  };
  auto overlap = [](int64_t a, int64_t e, int64_t p) {
    const double from = a / 65536.0, to = (a + e) / 65536.0;
    return std::max(0.0, std::min(to, p + 1.0) - std::max(from, static_cast<double>(p)));
  };
  auto steps = [](int64_t a, int64_t e) {
    return std::floor((a + e) / 256.0) - std::floor(a / 256.0);
  };
  // Whether the filter could lose a level on the box.
  auto canLoseALevel = [&](const FixedBox& b) {
    double n = 0.0;
    for (int64_t p = (b.y >> 16) - 1; p <= ((int64_t{b.y} + b.h) >> 16) + 1; ++p) {
      if (weight(b.y, b.h, p) > 0.0) n += 1.0;
    }
    return 255.0 * steps(b.y, b.h) * steps(b.x, b.w) <= 65536.0 * n;
  };
  // Holds one redrawn axis to the footprint's shares; "" when it keeps them.
  auto redrawn = [&](int64_t a, int64_t e, int64_t a2, int64_t e2) -> std::string {
    const int64_t lo = (a >> 16) - 2, hi = ((a + e) >> 16) + 2;
    std::map<int64_t, double> exact;
    if (e == 0) {
      exact[a == kPixels * kOne ? kPixels - 1 : a >> 16] = 1.0;
    } else {
      for (int64_t p = lo; p <= hi; ++p) {
        if (overlap(a, e, p) > 0.0) exact[p] = overlap(a, e, p) / (e / 65536.0);
      }
    }
    double total = 0.0;
    for (int64_t p = lo - 2; p <= hi + 2; ++p) total += weight(a2, e2, p);
    if (total < 256.0) return "weighs " + std::to_string(total) + " steps, under a pixel";
    for (int64_t p = lo - 2; p <= hi + 2; ++p) {
      const double share = weight(a2, e2, p) / total;
      const double want = exact.count(p) ? exact[p] : 0.0;
      if (std::abs(share - want) > 0.5 / total) {
        return "gives pixel " + std::to_string(p) + " " + std::to_string(share) + " against " +
               std::to_string(want);
      }
    }
    return "";
  };
  auto text = [](const FixedBox& b) {
    std::ostringstream s;
    s << "{" << b.x << ", " << b.w << ", " << b.y << ", " << b.h << "}";
    return s.str();
  };
  // Boxes on and around 8 x 8 pixels: the thin axis anywhere, beside and
  // across pixel edges and on the far edge, from no extent to 30 steps; the
  // other as thin, or up to three pixels.
  std::mt19937 rng(4503);
  auto edge = [&]() -> int64_t {
    switch (rng() % 4) {
      case 0: return static_cast<int64_t>(rng() % 9) * kOne - 3000 + rng() % 6000;  // near an edge
      case 1: return kPixels * kOne;                                                // the far edge
      default: return -kOne + static_cast<int64_t>(rng() % (10 * kOne));
    }
  };
  auto thin = [&]() -> int64_t { return rng() % 8 == 0 ? 0 : rng() % (30 * 256); };
  int32_t redraws = 0;
  for (int i = 0; i < 200000; ++i) {
    FixedBox box;
    box.x = static_cast<int32_t>(edge());
    box.y = static_cast<int32_t>(edge());
    box.w = static_cast<int32_t>(thin());
    box.h = static_cast<int32_t>(rng() % 3 == 0 ? rng() % (3 * kOne) : thin());
    if (rng() % 2) {
      std::swap(box.x, box.y);
      std::swap(box.w, box.h);
    }
    for (const Rule& rule : rules) {
      const FixedBox got = rule.redraw(box);
      const std::string at = std::string(rule.name) + " on " + text(box) + " gives " + text(got);
      if (!canLoseALevel(box)) {
        ASSERT_EQ(text(got), text(box)) << at << ": the box loses under a level as it is";
        continue;
      }
      ++redraws;
      const std::string columns = steps(box.x, box.w) < kThinAxisSteps
                                      ? redrawn(box.x, box.w, got.x, got.w)
                                      : (got.x == box.x && got.w == box.w ? "" : "moves");
      const std::string rows = steps(box.y, box.h) < kThinAxisSteps
                                   ? redrawn(box.y, box.h, got.y, got.h)
                                   : (got.y == box.y && got.h == box.h ? "" : "moves");
      ASSERT_EQ(columns, "") << at << ": the columns";
      ASSERT_EQ(rows, "") << at << ": the rows";
      ASSERT_FALSE(canLoseALevel(got)) << at << ": still loses a level";
    }
  }
  EXPECT_GT(redraws, 100000);
}

// A clipped footprint's colour is averaged over the weights its sums
// carry, so that a uniform source keeps its colour however little of the
// footprint lies on it (one step, a fraction of one, or anything): never
// brighter, and its alpha its share on the source. Its colour is darker
// only by what the filter's row shifts lose over the part on the source
// and the quotient's truncation: a uniform value v comes out d levels dark
// with d x alpha < 510 x 255 / (255 + v) (thin_box.h derives it), so that
// the pixel composited by its alpha is off by under 2 x 255 / (255 + v)
// levels, not under one: the 7 x 8 source below, with rows 3.171869 +
// 0.006633 and columns 6.661481 + 0.552062, gives red 98 at alpha 157.
// Footprints reach past every edge and corner of the source, and random
// ones, thin one way and partly off the source the other, come near the
// bound.
TEST(ThinFootprintTest, AClippedFootprintsColourAndAlphaWeighTheSameArea) {
  const int32_t W = 7, H = 8;
  ImageBuffer source(Rect(H, W));
  source.Fill(kColour);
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
  std::vector<Footprint> footprints{{3.171869, 0.006633, 6.661481, 0.552062}};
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
  std::mt19937 rng(4532);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const double along = unit(rng) * 8.0, thin = unit(rng) * 0.03;
    const bool far = rng() % 2;
    const double across = 0.05 + unit(rng) * 1.5;
    if (rng() % 2) {
      footprints.push_back({along * H / 8, thin, (far ? W : 0) - unit(rng) * across, across});
    } else {
      footprints.push_back({(far ? H : 0) - unit(rng) * across, across, along * W / 8, thin});
    }
  }
  const Drawing drawing(source, footprints);
  int32_t partial = 0;
  int32_t pastOne = 0;  // channels off by more than 256 / 255 of a level once composited
  for (const testing::Road road : testing::kEveryRoad) {
    const testing::RoadScope scope(road);
    for (const Sampler& sampler : kSamplers) {
      if (!sampler.clipped) continue;
      const std::vector<Pixel> p = Sample(sampler, drawing);
      for (int32_t i = 0; i < drawing.Count(); ++i) {
        const Footprint& f = drawing.footprints[i];
        const Pixel& s = p[i];
        const std::string at =
            f.Text() + ": " + Str(s) + ", " + sampler.name + ", " + testing::RoadName(road);
        const int levels[3][2] = {{s.red, 100}, {s.green, 150}, {s.blue, 200}};
        for (const auto& [got, v] : levels) {
          EXPECT_LE(got, v) << at;
          // The divisors are floats: their rounding (2^-24 of each) moves
          // the bound by under 2^-14 of it.
          EXPECT_LT((v - got) * s.alpha * (255 + v), 510 * 255 * (1 + 0x1p-14)) << at;
          if ((v - got) * s.alpha >= 256) ++pastOne;
        }
        // The share on the source, as the filter counts it: each edge in
        // whole steps, and no axis redrawn here under 1/256 of its own
        // extent.
        auto steps = [](double a, double limit) {
          return std::floor(std::clamp(a, 0.0, limit) * 256.0);
        };
        const double inside =
            (steps(f.v0 + f.dv, H) - steps(f.v0, H)) * (steps(f.u0 + f.du, W) - steps(f.u0, W));
        const double rows = std::floor((f.v0 + f.dv) * 256) - std::floor(f.v0 * 256);
        const double columns = std::floor((f.u0 + f.du) * 256) - std::floor(f.u0 * 256);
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
  EXPECT_GT(pastOne, 0);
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
  std::vector<Footprint> footprints;
  for (const Case& c : cases) {
    footprints.push_back({c.y / 65536.0, c.h / 65536.0, c.x / 65536.0, c.w / 65536.0});
  }
  const Drawing drawing(source, footprints);
  for (const testing::Road road : testing::kEveryRoad) {
    const testing::RoadScope scope(road);
    for (const Sampler& sampler : kSamplers) {
      const std::vector<Pixel> p = Sample(sampler, drawing);
      for (int32_t i = 0; i < drawing.Count(); ++i) {
        if (!BoxFilters(sampler, drawing, i)) continue;
        const Case& c = cases[i];
        const Pixel expected = source.RowPixels(c.row)[c.column];
        const Pixel whole(255, static_cast<uint8_t>(expected.red * 256 / 255),
                          static_cast<uint8_t>(expected.green * 256 / 255), 0);
        EXPECT_EQ(Str(p[i]), Str(whole)) << sampler.name << " on " << drawing.footprints[i].Text()
                                         << ", " << testing::RoadName(road);
      }
    }
  }
}

// The rule itself: a box it redraws comes back as it is the second time;
// a box that cannot lose a level is kept; negative extents and boxes whose
// redrawn edges would leave the 16.16 range are kept (they weigh no pixel
// either way) without overflowing.
TEST(ThinFootprintTest, TheRuleKeepsWhatItNeedNotRedraw) {
  const SampledPixels pixels{0, 8, 0, 8};
  const FixedBox redrawn[] = {
      {kOne + 5, 0, 3 * kOne, kOne / 3}, {2 * kOne - 300, 700, kOne, kOne / 8}, {0, 1, 0, 1}};
  for (const FixedBox& box : redrawn) {
    const FixedBox once = WeighableBox(box, pixels);
    const FixedBox again = WeighableBox(once, pixels);
    EXPECT_EQ(again.x, once.x);
    EXPECT_EQ(again.w, once.w);
    EXPECT_EQ(again.y, once.y);
    EXPECT_EQ(again.h, once.h);
    EXPECT_GE(once.w, kOne);
  }
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const FixedBox kept[] = {
      {kOne, 40 * 256, kOne, 23 * 256},  // 40 x 23 steps: L < 1
      {kOne, -5, kOne, 100},             // a negative extent
      {kMax - 10, 0, kMax - 10, 3},      // past the 16.16 range once redrawn
  };
  for (const FixedBox& box : kept) {
    const FixedBox got = WeighableBox(box, pixels);
    EXPECT_EQ(got.x, box.x);
    EXPECT_EQ(got.w, box.w);
    EXPECT_EQ(got.y, box.y);
    EXPECT_EQ(got.h, box.h);
  }
}

}  // namespace
}  // namespace korvo
