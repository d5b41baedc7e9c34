// The engine's area samplers against the straightforward reference, byte for
// byte, on random boxes, footprints, crops and images: inside, across and
// beyond every edge, with and without a summed-area table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "engine/crop_sampler.h"
#include "engine/exact_reciprocal.h"
#include "engine/fast_paths.h"
#include "engine/point_sampler.h"
#include "engine/simd.h"
#include "platform/memory.h"
#include "tests/engine/area_sampler_reference.h"
#include "tests/engine/core_test_helpers.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using testing::Rect;
using testing::Str;

constexpr int32_t kOne = 65536;
// A box that reads more than any image has: it earns the table at once.
constexpr int64_t kEarned = int64_t{1} << 40;

// Random pixels; `kind` 0 any bytes, 1 all 255 (the largest sums), 2 few
// distinct values (ties at integer quotients).
void FillRandom(ImageBuffer& image, std::mt19937& rng, int kind) {
  for (int r = 0; r < image.Height(); ++r) {
    Pixel* row = image.RowPixels(r);
    for (int c = 0; c < image.Width(); ++c) {
      const uint32_t word = rng();
      if (kind == 1) {
        row[c] = Pixel(255, 255, 255, 255);
      } else if (kind == 2) {
        const uint8_t v = static_cast<uint8_t>((word & 3) * 85);
        row[c] = Pixel(v, static_cast<uint8_t>(255 - v), v, 0);
      } else {
        row[c] = Pixel::FromWord(word);
      }
    }
  }
}

// A 16.16 edge near the image (mostly), sometimes far off or extreme.
int32_t RandomEdge(std::mt19937& rng, int32_t size) {
  switch (rng() % 16) {
    case 0: return static_cast<int32_t>(rng());                 // anywhere
    case 1: return -kOne + static_cast<int32_t>(rng() % kOne);  // starts in row -1
    case 2: return static_cast<int32_t>(rng() % 8) * kOne;      // whole pixel
    default:
      return static_cast<int32_t>(static_cast<int64_t>(rng() % ((size + 6) * 256)) * 256 -
                                  3 * kOne + static_cast<int32_t>(rng() % 256));
  }
}

// A 16.16 extent: small, whole, large (table sized), negative or extreme.
int32_t RandomExtent(std::mt19937& rng, int32_t size) {
  switch (rng() % 16) {
    case 0: return -static_cast<int32_t>(rng() % (4 * kOne));
    case 1: return static_cast<int32_t>(rng() % 16) * kOne;
    case 2: return std::numeric_limits<int32_t>::max() - static_cast<int32_t>(rng() % 4);
    case 3:
    case 4:
    case 5: return static_cast<int32_t>(rng() % static_cast<uint32_t>((size + 4) * kOne));
    default: return static_cast<int32_t>(rng() % (3 * kOne));
  }
}

float RandomCoordinate(std::mt19937& rng, int32_t size) {
  switch (rng() % 32) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return (rng() & 1) ? 1e30f : -1e30f;
    case 2: return static_cast<float>(static_cast<int32_t>(rng() % (size + 4)) - 2);  // whole
    case 3:
      return std::ldexp(1.0f + static_cast<float>(rng() % 1000) / 1000.0f,
                        -static_cast<int>(rng() % 130));  // tiny fractions
    case 4:
      return std::nextafter(static_cast<float>(size - 1 + static_cast<int32_t>(rng() % 3) - 1),
                            (rng() & 1) ? 0.0f : 1e9f);  // a hair either side of an edge
    default:
      return static_cast<float>(std::uniform_real_distribution<double>(-3.0, size + 3.0)(rng));
  }
}

// A footprint: four corners around a random centre, small or large.
void RandomQuad(std::mt19937& rng, int32_t height, int32_t width, FloatPoint* q) {
  const float v = RandomCoordinate(rng, height);
  const float h = RandomCoordinate(rng, width);
  const double spread = (rng() % 4 == 0) ? 0.1 : ((rng() % 3 == 0) ? 40.0 : 3.0);
  std::uniform_real_distribution<double> d(-spread, spread);
  for (int i = 0; i < 4; ++i) {
    q[i].v = static_cast<float>(v + d(rng));
    q[i].h = static_cast<float>(h + d(rng));
  }
}

struct Source {
  std::vector<uint8_t> bytes;
  ImageBuffer image;
};

// Images of the shapes the fast paths split on: tiny, a row or a column,
// wide rows (the 4-pixel blocks and the 512-pixel runs), taller than a
// table band, padded rows and one field of interlaced video.
void MakeSources(std::mt19937& rng, std::vector<std::unique_ptr<Source>>& sources) {
  struct Shape {
    int16_t height, width;
    int32_t fieldMode;
    int32_t padding;
  };
  const Shape shapes[] = {{1, 1, 0, 0},   {3, 5, 0, 0},    {17, 23, 0, 4},  {40, 64, 0, 0},
                          {1, 700, 0, 0}, {9, 4095, 0, 0}, {4400, 2, 0, 0}, {31, 37, 1, 12},
                          {30, 41, 2, 0}, {64, 3, 0, 8}};
  int kind = 0;
  for (const Shape& s : shapes) {
    Source& src = *sources.emplace_back(std::make_unique<Source>());
    const int32_t rowBytes = s.width * 4 + s.padding;
    const int32_t frameRows = s.fieldMode ? 2 * s.height + 1 : s.height;
    src.bytes.resize(static_cast<size_t>(rowBytes) * frameRows);
    for (uint8_t& b : src.bytes) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(src.image.Wrap(s.width, static_cast<int16_t>(frameRows), rowBytes, src.bytes.data(),
                               s.fieldMode));
    ASSERT_TRUE(src.image.HasPixels());
    FillRandom(src.image, rng, kind);
    kind = (kind + 1) % 3;
  }
}

std::string BoxText(int32_t x, int32_t w, int32_t y, int32_t h, const ImageBuffer& image) {
  return "box x=" + std::to_string(x) + " w=" + std::to_string(w) + " y=" + std::to_string(y) +
         " h=" + std::to_string(h) + " on " + std::to_string(image.Height()) + "x" +
         std::to_string(image.Width());
}

std::string QuadText(const FloatPoint* q, const ImageBuffer& image) {
  std::string s = "quad";
  for (int i = 0; i < 4; ++i)
    s += " (" + std::to_string(q[i].v) + "," + std::to_string(q[i].h) + ")";
  return s + " on " + std::to_string(image.Height()) + "x" + std::to_string(image.Width());
}

// Every box function on `count` random boxes of each source.
void CompareBoxes(const std::vector<std::unique_ptr<Source>>& sources, std::mt19937& rng, int count,
                  bool withTables) {
  for (const auto& src : sources) {
    const ImageBuffer& image = src->image;
    const int32_t H = image.Height(), W = image.Width();
    std::optional<SummedAreaScope> scope;
    if (withTables) {
      scope.emplace(image);
      SummedAreaScope::TableFor(image, kEarned);  // built from the first box on
    }
    for (int i = 0; i < count; ++i) {
      const int32_t x = RandomEdge(rng, W), w = RandomExtent(rng, W);
      const int32_t y = RandomEdge(rng, H), h = RandomExtent(rng, H);
      const int32_t rowCount = 1 + static_cast<int32_t>(rng() % H);
      const int32_t columnCount = 1 + static_cast<int32_t>(rng() % W);
      Pixel fast, ref;
      BoxAverage(fast, image, x, w, y, h);
      reference::BoxAverage(ref, image, x, w, y, h);
      ASSERT_EQ(Str(fast), Str(ref)) << "BoxAverage " << BoxText(x, w, y, h, image);
      BoxAverageClipped(fast, image, x, w, y, h);
      reference::BoxAverageClipped(ref, image, x, w, y, h);
      ASSERT_EQ(Str(fast), Str(ref)) << "BoxAverageClipped " << BoxText(x, w, y, h, image);
      BoxAverageWrappedX(fast, image, x, w, y, h, columnCount);
      reference::BoxAverageWrappedX(ref, image, x, w, y, h, columnCount);
      ASSERT_EQ(Str(fast), Str(ref)) << "BoxAverageWrappedX " << BoxText(x, w, y, h, image);
      BoxAverageWrappedY(fast, image, x, w, y, h, rowCount);
      reference::BoxAverageWrappedY(ref, image, x, w, y, h, rowCount);
      ASSERT_EQ(Str(fast), Str(ref)) << "BoxAverageWrappedY " << BoxText(x, w, y, h, image);
      BoxAverageWrappedXY(fast, image, x, w, y, h, rowCount, columnCount);
      reference::BoxAverageWrappedXY(ref, image, x, w, y, h, rowCount, columnCount);
      ASSERT_EQ(Str(fast), Str(ref)) << "BoxAverageWrappedXY " << BoxText(x, w, y, h, image);
    }
  }
}

// Every footprint function, plain and through random crops.
void CompareFootprints(const std::vector<std::unique_ptr<Source>>& sources, std::mt19937& rng,
                       int count, bool withTables) {
  for (const auto& src : sources) {
    const ImageBuffer& image = src->image;
    const int32_t H = image.Height(), W = image.Width();
    std::optional<SummedAreaScope> scope;
    if (withTables) {
      scope.emplace(image);
      SummedAreaScope::TableFor(image, kEarned);
    }
    for (int i = 0; i < count; ++i) {
      FloatPoint q[4];
      RandomQuad(rng, H, W, q);
      Pixel fast, ref;
      BoxAverageFootprint(fast, image, q);
      reference::BoxAverageFootprint(ref, image, q);
      ASSERT_EQ(Str(fast), Str(ref)) << "BoxAverageFootprint " << QuadText(q, image);
      SampleFootprint(fast, image, q);
      reference::SampleFootprint(ref, image, q);
      ASSERT_EQ(Str(fast), Str(ref)) << "SampleFootprint " << QuadText(q, image);
      SampleFootprintWrapped(fast, image, q);
      reference::SampleFootprintWrapped(ref, image, q);
      ASSERT_EQ(Str(fast), Str(ref)) << "SampleFootprintWrapped " << QuadText(q, image);
      BoxAverageFootprintWrapped(fast, image, q);
      reference::BoxAverageFootprintWrapped(ref, image, q);
      ASSERT_EQ(Str(fast), Str(ref)) << "BoxAverageFootprintWrapped " << QuadText(q, image);

      // A crop inside the image, sometimes reaching past it.
      std::uniform_real_distribution<double> d(-2.0, 2.0);
      const float left = static_cast<float>(rng() % W + d(rng));
      const float top = static_cast<float>(rng() % H + d(rng));
      const float right = static_cast<float>(left + 1 + rng() % W + d(rng));
      const float bottom = static_cast<float>(top + 1 + rng() % H + d(rng));
      const CropSampler crop(image, left, top, right, bottom);
      const std::string where = QuadText(q, image) + " crop " + std::to_string(left) + "," +
                                std::to_string(top) + "," + std::to_string(right) + "," +
                                std::to_string(bottom);
      crop.BoxAverageFootprint(fast, q);
      reference::CropBoxAverageFootprint(crop, ref, q);
      ASSERT_EQ(Str(fast), Str(ref)) << "crop BoxAverageFootprint " << where;
      crop.SampleFootprintWrapped(fast, q);
      reference::CropSampleFootprintWrapped(crop, ref, q);
      ASSERT_EQ(Str(fast), Str(ref)) << "crop SampleFootprintWrapped " << where;
      crop.BoxAverageFootprintWrapped(fast, q);
      reference::CropBoxAverageFootprintWrapped(crop, ref, q);
      ASSERT_EQ(Str(fast), Str(ref)) << "crop BoxAverageFootprintWrapped " << where;
      const int32_t x = RandomEdge(rng, W), w = RandomExtent(rng, W);
      const int32_t y = RandomEdge(rng, H), h = RandomExtent(rng, H);
      crop.BoxAverage(fast, x, w, y, h);
      reference::CropBoxAverage(crop, ref, x, w, y, h);
      ASSERT_EQ(Str(fast), Str(ref)) << "crop BoxAverage " << BoxText(x, w, y, h, image) << where;
    }
  }
}

TEST(AreaSamplerFastTest, BoxesMatchTheReferenceWithAndWithoutTables) {
  std::mt19937 rng(20);
  std::vector<std::unique_ptr<Source>> sources;
  MakeSources(rng, sources);
  for (bool avx2 : {true, false}) {
    const KernelChoiceScope kernels(avx2);
    CompareBoxes(sources, rng, 1000, false);
    CompareBoxes(sources, rng, 1000, true);
  }
}

TEST(AreaSamplerFastTest, FootprintsMatchTheReferenceWithAndWithoutTables) {
  std::mt19937 rng(21);
  std::vector<std::unique_ptr<Source>> sources;
  MakeSources(rng, sources);
  for (bool avx2 : {true, false}) {
    const KernelChoiceScope kernels(avx2);
    CompareFootprints(sources, rng, 700, false);
    CompareFootprints(sources, rng, 700, true);
  }
}

TEST(AreaSamplerFastTest, BilinearMatchesTheReference) {
  std::mt19937 rng(22);
  std::vector<std::unique_ptr<Source>> sources;
  MakeSources(rng, sources);
  // The AVX2 kernel where the CPU has it, and the SSE2 one.
  for (bool useAvx2 : {true, false}) {
    const KernelChoiceScope kernels(useAvx2);
    for (const auto& src : sources) {
      const ImageBuffer& image = src->image;
      for (int i = 0; i < 10000; ++i) {
        const float v = RandomCoordinate(rng, image.Height());
        const float h = RandomCoordinate(rng, image.Width());
        Pixel fast, ref;
        BilinearSample(v, h, image, fast);
        reference::BilinearSample(v, h, image, ref);
        ASSERT_EQ(Str(fast), Str(ref)) << "at " << v << "," << h << " on " << image.Height() << "x"
                                       << image.Width() << (simd::gAvx2 ? " (AVX2)" : " (SSE2)");
      }
    }
  }
}

// A run of points gives each point's single sample: runs of every length
// (the tail past the last group of four included), with points inside and
// at or past the edges (NaN included) mixed into the groups.
TEST(AreaSamplerFastTest, BilinearRunMatchesTheReference) {
  std::mt19937 rng(23);
  std::vector<std::unique_ptr<Source>> sources;
  MakeSources(rng, sources);
  for (bool useAvx2 : {true, false}) {
    const KernelChoiceScope kernels(useAvx2);
    for (const auto& src : sources) {
      const ImageBuffer& image = src->image;
      for (int run = 0; run < 300; ++run) {
        const int32_t count = static_cast<int32_t>(rng() % 23);
        // Mostly inside, so that whole groups take the four-point kernel.
        const bool inside = rng() % 4 != 0;
        std::vector<float> v(count), h(count);
        for (int32_t i = 0; i < count; ++i) {
          if (inside && rng() % 16 != 0) {
            v[i] = static_cast<float>(
                std::uniform_real_distribution<double>(0.0, image.Height() - 1)(rng));
            h[i] = static_cast<float>(
                std::uniform_real_distribution<double>(0.0, image.Width() - 1)(rng));
          } else {
            v[i] = RandomCoordinate(rng, image.Height());
            h[i] = RandomCoordinate(rng, image.Width());
          }
        }
        std::vector<Pixel> fast(count + 1, Pixel(1, 2, 3, 4));
        BilinearSampleRun(v.data(), h.data(), count, image, fast.data());
        for (int32_t i = 0; i < count; ++i) {
          Pixel ref;
          reference::BilinearSample(v[i], h[i], image, ref);
          ASSERT_EQ(Str(fast[i]), Str(ref))
              << "point " << i << " of " << count << " at " << v[i] << "," << h[i] << " on "
              << image.Height() << "x" << image.Width() << (simd::gAvx2 ? " (AVX2)" : " (SSE2)");
        }
        ASSERT_EQ(Str(fast[count]), Str(Pixel(1, 2, 3, 4))) << "written past the run";
      }
    }
  }
}

// A run of footprints gives each footprint's single sample, plain, wrapped
// and clipped to the image: mostly the small boxes of a distortion's cells (one
// to four pixels each way, at and across the edges), mixed with footprints
// that take the other paths.
TEST(AreaSamplerFastTest, FootprintRunMatchesTheReference) {
  std::mt19937 rng(24);
  std::vector<std::unique_ptr<Source>> sources;
  MakeSources(rng, sources);
  for (bool useAvx2 : {true, false}) {
    const KernelChoiceScope kernels(useAvx2);
    for (const auto& src : sources) {
      const ImageBuffer& image = src->image;
      const int32_t H = image.Height(), W = image.Width();
      for (int run = 0; run < 200; ++run) {
        const int32_t count = static_cast<int32_t>(rng() % 23);
        std::vector<std::array<FloatPoint, 4>> quads(count);
        for (auto& q : quads) {
          if (rng() % 8 == 0) {
            RandomQuad(rng, H, W, q.data());
            continue;
          }
          const double v = std::uniform_real_distribution<double>(-2.0, H + 2.0)(rng);
          const double h = std::uniform_real_distribution<double>(-2.0, W + 2.0)(rng);
          const double spread = std::array<double, 4>{0.07, 0.5, 1.0, 1.6}[rng() % 4];
          std::uniform_real_distribution<double> d(-spread, spread);
          for (FloatPoint& p : q) {
            p.v = static_cast<float>(v + d(rng));
            p.h = static_cast<float>(h + d(rng));
          }
        }
        std::vector<Pixel> fast(count + 1, Pixel(1, 2, 3, 4));
        std::vector<FloatPoint[4]> flat(count);
        for (int32_t i = 0; i < count; ++i) {
          for (int k = 0; k < 4; ++k) flat[i][k] = quads[i][k];
        }
        // Each run sampler against its reference, plain, wrapped and clipped.
        auto check = [&](auto runSampler, auto referenceSampler, const char* what) {
          runSampler(fast.data(), image, flat.data(), count);
          for (int32_t i = 0; i < count; ++i) {
            Pixel ref;
            referenceSampler(ref, image, flat[i]);
            ASSERT_EQ(Str(fast[i]), Str(ref))
                << what << " " << i << " of " << count << " " << QuadText(flat[i], image)
                << (simd::gAvx2 ? " (AVX2)" : " (SSE2)");
          }
          ASSERT_EQ(Str(fast[count]), Str(Pixel(1, 2, 3, 4))) << "written past the run";
        };
        check(SampleFootprints, reference::SampleFootprint, "footprint");
        check(SampleFootprintsWrapped, reference::SampleFootprintWrapped, "wrapped footprint");
        check(BoxAverageFootprints, reference::BoxAverageFootprint, "clipped footprint");
      }
    }
  }
}

// A run of boxes gives each box's single average: mostly small boxes (up
// to four pixels each way, starting anywhere near or across the edges and
// in row -1), mixed with boxes of any size.
TEST(AreaSamplerFastTest, BoxRunMatchesTheReference) {
  std::mt19937 rng(25);
  std::vector<std::unique_ptr<Source>> sources;
  MakeSources(rng, sources);
  for (bool useAvx2 : {true, false}) {
    const KernelChoiceScope kernels(useAvx2);
    for (const auto& src : sources) {
      const ImageBuffer& image = src->image;
      for (int run = 0; run < 200; ++run) {
        const int32_t count = static_cast<int32_t>(rng() % 23);
        std::vector<FixedBox> boxes(count);
        for (FixedBox& b : boxes) {
          b.x = RandomEdge(rng, image.Width());
          b.y = RandomEdge(rng, image.Height());
          const bool small = rng() % 6 != 0;
          b.w = small ? static_cast<int32_t>(rng() % (3 * kOne)) : RandomExtent(rng, image.Width());
          b.h =
              small ? static_cast<int32_t>(rng() % (3 * kOne)) : RandomExtent(rng, image.Height());
        }
        std::vector<Pixel> fast(count + 1, Pixel(1, 2, 3, 4));
        BoxAverages(fast.data(), image, boxes.data(), count);
        for (int32_t i = 0; i < count; ++i) {
          const FixedBox& b = boxes[i];
          Pixel ref;
          reference::BoxAverage(ref, image, b.x, b.w, b.y, b.h);
          ASSERT_EQ(Str(fast[i]), Str(ref))
              << "box " << i << " of " << count << " " << BoxText(b.x, b.w, b.y, b.h, image)
              << (simd::gAvx2 ? " (AVX2)" : " (SSE2)");
        }
        ASSERT_EQ(Str(fast[count]), Str(Pixel(1, 2, 3, 4))) << "written past the run";
      }
    }
  }
}

// Groups of four small boxes read through one window per box: every box of
// a group small (0 to 4 pixels each way, so the four go together) or, now
// and then, one of 5 pixels, a negative extent, an extreme edge or a NaN
// corner among them; at and past every edge and starting in row -1, on
// sources as low as the window's two rows and as narrow as its four
// columns (padded rows and fields included). Plain, wrapped and clipped
// footprint runs and box runs, with AVX2 and without.
TEST(AreaSamplerFastTest, SmallBoxGroupsMatchTheReference) {
  std::mt19937 rng(26);
  std::vector<std::unique_ptr<Source>> sources;
  MakeSources(rng, sources);
  // The smallest sources the windows fit, and one just below.
  for (const auto& [height, width] :
       {std::pair{2, 4}, std::pair{3, 5}, std::pair{2, 3}, std::pair{5, 4}}) {
    Source& src = *sources.emplace_back(std::make_unique<Source>());
    src.bytes.resize(static_cast<size_t>(height) * width * 4);
    ASSERT_TRUE(src.image.Wrap(static_cast<int16_t>(width), static_cast<int16_t>(height), width * 4,
                               src.bytes.data(), 0));
    FillRandom(src.image, rng, 0);
  }
  // A 16.16 edge near [0, size], in whole and odd fractions.
  auto edge = [&](int32_t size) {
    const int32_t fraction =
        std::array<int32_t, 4>{0, 255, 256, static_cast<int32_t>(rng() % kOne)}[rng() % 4];
    return (static_cast<int32_t>(rng() % (size + 8)) - 4) * kOne + fraction;
  };
  auto extent = [&]() {
    switch (rng() % 24) {
      case 0: return -static_cast<int32_t>(rng() % (2 * kOne));
      case 1: return static_cast<int32_t>(5 * kOne + rng() % kOne);  // not small
      case 2: return static_cast<int32_t>(rng() % 5) * kOne;         // whole pixels, 0 included
      default: return static_cast<int32_t>(rng() % (4 * kOne));
    }
  };
  for (bool useAvx2 : {true, false}) {
    const KernelChoiceScope kernels(useAvx2);
    for (const auto& src : sources) {
      const ImageBuffer& image = src->image;
      const int32_t H = image.Height(), W = image.Width();
      for (int run = 0; run < 60; ++run) {
        const int32_t count =
            4 * static_cast<int32_t>(1 + rng() % 6) + static_cast<int32_t>(rng() % 4);
        std::vector<FixedBox> boxes(count);
        std::vector<FloatPoint[4]> quads(count);
        for (int32_t i = 0; i < count; ++i) {
          FixedBox& b = boxes[i];
          b.x = edge(W);
          b.y = rng() % 8 == 0 ? -kOne + static_cast<int32_t>(rng() % kOne) : edge(H);
          b.w = extent();
          b.h = extent();
          if (rng() % 64 == 0) b.x = static_cast<int32_t>(rng());  // anywhere
          // The footprint of the box, its corners in any order.
          const float left = static_cast<float>(b.x / 65536.0),
                      right = static_cast<float>((b.x + int64_t{b.w}) / 65536.0);
          const float top = static_cast<float>(b.y / 65536.0),
                      bottom = static_cast<float>((b.y + int64_t{b.h}) / 65536.0);
          const FloatPoint corners[4] = {
              {top, left}, {top, right}, {bottom, right}, {bottom, left}};
          const int32_t turn = static_cast<int32_t>(rng() % 4);
          for (int k = 0; k < 4; ++k) quads[i][k] = corners[(k + turn) % 4];
          if (rng() % 64 == 0) quads[i][rng() % 4].h = std::numeric_limits<float>::quiet_NaN();
          if (rng() % 64 == 0) quads[i][rng() % 4].v = (rng() & 1) ? 1e30f : -1e30f;
        }
        const std::string where = " on " + std::to_string(H) + "x" + std::to_string(W) +
                                  (simd::gAvx2 ? " (AVX2)" : " (SSE2)");
        std::vector<Pixel> fast(count + 1, Pixel(1, 2, 3, 4));
        BoxAverages(fast.data(), image, boxes.data(), count);
        for (int32_t i = 0; i < count; ++i) {
          const FixedBox& b = boxes[i];
          Pixel ref;
          reference::BoxAverage(ref, image, b.x, b.w, b.y, b.h);
          ASSERT_EQ(Str(fast[i]), Str(ref))
              << "box " << i << " " << BoxText(b.x, b.w, b.y, b.h, image) << where;
        }
        ASSERT_EQ(Str(fast[count]), Str(Pixel(1, 2, 3, 4))) << "written past the run";
        auto check = [&](auto runSampler, auto referenceSampler, const char* what) {
          runSampler(fast.data(), image, quads.data(), count);
          for (int32_t i = 0; i < count; ++i) {
            Pixel ref;
            referenceSampler(ref, image, quads[i]);
            ASSERT_EQ(Str(fast[i]), Str(ref))
                << what << " " << i << " " << QuadText(quads[i], image) << where;
          }
          ASSERT_EQ(Str(fast[count]), Str(Pixel(1, 2, 3, 4))) << "written past the run";
        };
        check(SampleFootprints, reference::SampleFootprint, "footprint");
        check(SampleFootprintsWrapped, reference::SampleFootprintWrapped, "wrapped footprint");
        check(BoxAverageFootprints, reference::BoxAverageFootprint, "clipped footprint");
      }
    }
  }
}

// Low, wide boxes (up to four rows, from a few to past 256 columns), as a
// squeezed texture gives them: starting before, across and at the left and
// right edges (where the last eight columns read overlap the ones before),
// on sources from the narrowest that take them to wider than the limit,
// plain and clipped, with AVX2 and without.
TEST(AreaSamplerFastTest, LowWideBoxesMatchTheReference) {
  std::mt19937 rng(27);
  for (const int32_t width : {7, 8, 9, 13, 40, 300}) {
    ImageBuffer image(Rect(6, static_cast<int16_t>(width)));
    FillRandom(image, rng, static_cast<int>(rng() % 3));
    for (bool useAvx2 : {true, false}) {
      const KernelChoiceScope kernels(useAvx2);
      for (int i = 0; i < 3000; ++i) {
        const int32_t w = static_cast<int32_t>(rng() % (std::min(width, 262) + 4)) * kOne +
                          static_cast<int32_t>(rng() % kOne);
        // Mostly reaching the right edge or the left one.
        int32_t x = static_cast<int32_t>(rng() % (width + 4)) * kOne - 2 * kOne;
        if (rng() % 2) x = width * kOne - w + static_cast<int32_t>(rng() % (4 * kOne)) - 2 * kOne;
        x += static_cast<int32_t>(rng() % 256);
        const int32_t y =
            static_cast<int32_t>(rng() % 8) * kOne - kOne + static_cast<int32_t>(rng() % kOne);
        const int32_t h = static_cast<int32_t>(rng() % (3 * kOne));
        Pixel fast, ref;
        BoxAverage(fast, image, x, w, y, h);
        reference::BoxAverage(ref, image, x, w, y, h);
        ASSERT_EQ(Str(fast), Str(ref))
            << "BoxAverage " << BoxText(x, w, y, h, image) << (useAvx2 ? " AVX2" : "");
        BoxAverageClipped(fast, image, x, w, y, h);
        reference::BoxAverageClipped(ref, image, x, w, y, h);
        ASSERT_EQ(Str(fast), Str(ref))
            << "BoxAverageClipped " << BoxText(x, w, y, h, image) << (useAvx2 ? " AVX2" : "");
      }
    }
  }
}

// The small box divides by reciprocal: quotients at and a hair either side
// of every whole number must truncate as the reference's divisions do. In
// a 3 x 3 whole-pixel box whose first t pixels are 255 (the rest 0) the sum
// is 256 x 255 t; boxes of every width in 1/256-pixel steps up to three
// pixels, inside the image (colour and alpha divide alike) and reaching
// past its left edge by every step up to a pixel (colour divides by the
// part inside), bring the quotients onto and beside every whole number.
TEST(AreaSamplerFastTest, QuotientsNearWholeNumbersMatchTheReference) {
  ImageBuffer image(Rect(4, 4));
  for (bool avx2 : {true, false}) {
    const KernelChoiceScope kernels(avx2);
    for (int t = 1; t <= 9; ++t) {
      testing::FillBy(image, [t](int r, int c) {
        const uint8_t v = r * 3 + c < t ? 255 : 0;
        return Pixel(v, v, static_cast<uint8_t>(255 - v), v);
      });
      for (int32_t steps = 1; steps <= 3 * 256; ++steps) {
        const int32_t outside = -(steps % 257) * 256;
        for (const int32_t x : {0, outside}) {
          const int32_t w = steps * 256 - x;
          Pixel fast, ref;
          BoxAverageClipped(fast, image, x, w, 0, 3 * kOne);
          reference::BoxAverageClipped(ref, image, x, w, 0, 3 * kOne);
          ASSERT_EQ(Str(fast), Str(ref))
              << "t " << t << " box " << BoxText(x, w, 0, 3 * kOne, image);
          BoxAverage(fast, image, x, w, 0, 3 * kOne);
          reference::BoxAverage(ref, image, x, w, 0, 3 * kOne);
          ASSERT_EQ(Str(fast), Str(ref))
              << "t " << t << " box " << BoxText(x, w, 0, 3 * kOne, image);
        }
      }
    }
  }
}

// The point sampler's bilinear blend: the AVX2 kernel against the SSE2
// one, which keeps the first-written arithmetic, on random points of
// random images (edges, fields and a sampler smaller than its source
// included).
TEST(AreaSamplerFastTest, PointSamplerBilinearKernelsAgree) {
  if (!simd::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU";
  std::mt19937 rng(25);
  std::vector<std::unique_ptr<Source>> sources;
  MakeSources(rng, sources);
  for (const auto& src : sources) {
    const ImageBuffer& image = src->image;
    PointSampler sampler;
    sampler.source = &image;
    sampler.width = image.Width() - static_cast<int32_t>(rng() % 2);
    sampler.height = image.Height() - static_cast<int32_t>(rng() % 2);
    for (int i = 0; i < 10000; ++i) {
      const float v = RandomCoordinate(rng, image.Height());
      const float h = RandomCoordinate(rng, image.Width());
      Pixel avx2, sse2;
      {
        const KernelChoiceScope kernels(true);
        sampler.Bilinear(v, h, avx2);
      }
      {
        const KernelChoiceScope kernels(false);
        sampler.Bilinear(v, h, sse2);
      }
      ASSERT_EQ(Str(avx2), Str(sse2))
          << "at " << v << "," << h << " on " << image.Height() << "x" << image.Width();
    }
  }
}

// The point sampler's runs give each point's single sample (transparent
// out of bounds): groups of four on the source, groups with a point at or
// past an edge or out of bounds, tails, and a sampler smaller than its
// source.
TEST(AreaSamplerFastTest, PointSamplerBilinearRunMatchesSinglePoints) {
  std::mt19937 rng(30);
  std::vector<std::unique_ptr<Source>> sources;
  MakeSources(rng, sources);
  for (bool useAvx2 : {true, false}) {
    const KernelChoiceScope kernels(useAvx2);
    for (const auto& src : sources) {
      const ImageBuffer& image = src->image;
      PointSampler sampler;
      sampler.source = &image;
      sampler.width = image.Width() - static_cast<int32_t>(rng() % 2);
      sampler.height = image.Height() - static_cast<int32_t>(rng() % 2);
      for (int run = 0; run < 300; ++run) {
        const int32_t count = static_cast<int32_t>(rng() % 23);
        const bool inside = rng() % 4 != 0;
        std::vector<SamplePoint> points(count);
        for (SamplePoint& p : points) {
          if (inside && rng() % 16 != 0) {
            p.v = static_cast<float>(
                std::uniform_real_distribution<double>(0.0, image.Height() - 1)(rng));
            p.h = static_cast<float>(
                std::uniform_real_distribution<double>(0.0, image.Width() - 1)(rng));
          } else {
            p.v = RandomCoordinate(rng, image.Height());
            p.h = RandomCoordinate(rng, image.Width());
          }
          sampler.MarkInBounds(p);
          if (rng() % 32 == 0) p.inBounds = static_cast<uint8_t>(1 - p.inBounds);
        }
        std::vector<Pixel> fast(count + 1, Pixel(1, 2, 3, 4));
        sampler.BilinearRun(points.data(), count, fast.data());
        for (int32_t i = 0; i < count; ++i) {
          Pixel single(0, 0, 0, 0);
          if (points[i].inBounds) sampler.Bilinear(points[i].v, points[i].h, single);
          ASSERT_EQ(Str(fast[i]), Str(single))
              << "point " << i << " of " << count << " at " << points[i].v << "," << points[i].h
              << (simd::gAvx2 ? " (AVX2)" : " (SSE2)");
        }
        ASSERT_EQ(Str(fast[count]), Str(Pixel(1, 2, 3, 4))) << "written past the run";
      }
    }
  }
}

// Large boxes (5 to 5000 pixels on an axis, the other axis large or a few
// pixels: tall narrow and low wide boxes too) with fractional edges, inside,
// across and beyond every edge, alone, in runs and through crops, each with
// and without the summed-area table: the table's sums are the pixels' to the
// bit. The sources include one taller than a table band and, in all-255
// pixels, the largest sums.
TEST(AreaSamplerFastTest, LargeBoxesMatchTheReferenceWithAndWithoutTables) {
  std::mt19937 rng(26);
  struct Shape {
    int height, width, kind;
  };
  const Shape shapes[] = {{160, 220, 0}, {4400, 3, 1}, {6, 4095, 2}, {97, 130, 1}, {2, 700, 0}};
  // A 16.16 extent: large with any fraction, or a few pixels.
  auto extent = [&](bool large) {
    const int32_t pixels =
        large ? 5 + static_cast<int32_t>(rng() % 4996) : static_cast<int32_t>(rng() % 4);
    return pixels * kOne + static_cast<int32_t>(rng() % kOne);
  };
  // A 16.16 edge within `reach` pixels of the image, any fraction.
  auto edge = [&](int32_t size, int32_t reach) {
    const int32_t pixel =
        static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 2 * reach)) - reach;
    return pixel * kOne + ((rng() % 4 == 0) ? 0 : static_cast<int32_t>(rng() % kOne));
  };
  for (const Shape& shape : shapes) {
    ImageBuffer image(Rect(shape.height, shape.width));
    FillRandom(image, rng, shape.kind);
    const int32_t H = shape.height, W = shape.width;
    for (bool avx2 : {true, false}) {
      const KernelChoiceScope kernels(avx2);
      for (bool withTable : {false, true}) {
        std::optional<SummedAreaScope> scope;
        if (withTable) {
          scope.emplace(image);
          ASSERT_NE(SummedAreaScope::TableFor(image, kEarned), nullptr);
        }
        for (int i = 0; i < 60; ++i) {
          const int32_t shapeKind = static_cast<int32_t>(rng() % 3);  // both large, tall, wide
          const int32_t w = extent(shapeKind != 1), h = extent(shapeKind != 2);
          const int32_t x = edge(W, w / kOne + 3), y = edge(H, h / kOne + 3);
          const std::string where = BoxText(x, w, y, h, image) +
                                    (withTable ? " with" : " without") + " table" +
                                    (simd::gAvx2 ? " (AVX2)" : "");
          Pixel fast, ref;
          BoxAverage(fast, image, x, w, y, h);
          reference::BoxAverage(ref, image, x, w, y, h);
          ASSERT_EQ(Str(fast), Str(ref)) << "BoxAverage " << where;
          BoxAverageClipped(fast, image, x, w, y, h);
          reference::BoxAverageClipped(ref, image, x, w, y, h);
          ASSERT_EQ(Str(fast), Str(ref)) << "BoxAverageClipped " << where;
          const float left = static_cast<float>(rng() % W), top = static_cast<float>(rng() % H);
          const CropSampler crop(image, left, top, left + 1.5f + static_cast<float>(rng() % W),
                                 top + 1.5f + static_cast<float>(rng() % H));
          crop.BoxAverage(fast, x, w, y, h);
          reference::CropBoxAverage(crop, ref, x, w, y, h);
          ASSERT_EQ(Str(fast), Str(ref)) << "crop BoxAverage " << where;
          crop.BoxAverageWrappedX(fast, x, w, y, h);
          reference::CropBoxAverageWrappedX(crop, ref, x, w, y, h);
          ASSERT_EQ(Str(fast), Str(ref)) << "crop BoxAverageWrappedX " << where;
        }
        // Runs of large footprints, as a strong distortion maps them.
        for (int run = 0; run < 8; ++run) {
          const int32_t count = 1 + static_cast<int32_t>(rng() % 13);
          std::vector<FloatPoint[4]> quads(count);
          for (int32_t k = 0; k < count; ++k) {
            const int32_t w = extent(true), h = extent(rng() % 2 == 0);
            const double x = static_cast<double>(edge(W, w / kOne + 3)) / kOne;
            const double y = static_cast<double>(edge(H, h / kOne + 3)) / kOne;
            const double right = x + static_cast<double>(w) / kOne,
                         bottom = y + static_cast<double>(h) / kOne;
            const bool flip = rng() % 2 == 0;
            quads[k][0] = {static_cast<float>(y), static_cast<float>(flip ? right : x)};
            quads[k][1] = {static_cast<float>(y), static_cast<float>(flip ? x : right)};
            quads[k][2] = {static_cast<float>(bottom), static_cast<float>(right)};
            quads[k][3] = {static_cast<float>(bottom), static_cast<float>(x)};
          }
          std::vector<Pixel> fast(count);
          auto check = [&](auto runSampler, auto referenceSampler, const char* what) {
            runSampler(fast.data(), image, quads.data(), count);
            for (int32_t k = 0; k < count; ++k) {
              Pixel ref;
              referenceSampler(ref, image, quads[k]);
              ASSERT_EQ(Str(fast[k]), Str(ref))
                  << what << " " << QuadText(quads[k], image) << (withTable ? " with table" : "");
            }
          };
          check(SampleFootprints, reference::SampleFootprint, "footprint");
          check(BoxAverageFootprints, reference::BoxAverageFootprint, "clipped footprint");
        }
      }
    }
  }
}

// Runs of large footprints averaged straight from the table's corners:
// edges on whole pixels and in between, at and beyond every side of the
// source (first rows of -1 and lower, last pixels at and past the last),
// boxes of two pixels to more than a table band, groups of four mixed with
// small boxes; each against the plain reference, AVX2 on and off.
TEST(AreaSamplerFastTest, RunsOfLargeBoxesFromTheTableMatchTheReference) {
  std::mt19937 rng(31);
  struct Shape {
    int height, width, kind;
  };
  const Shape shapes[] = {{160, 220, 0}, {4400, 5, 1}, {6, 4095, 2},
                          {97, 130, 1},  {2, 700, 0},  {40, 4, 0}};
  // An axis's first edge and extent in 1/256 pixel.
  auto axis = [&](int32_t size, double& first, double& extent) {
    int32_t pixel;
    switch (rng() % 6) {
      case 0: pixel = -1 - static_cast<int32_t>(rng() % 3); break;
      case 1: pixel = static_cast<int32_t>(rng() % 2); break;
      case 2: pixel = size - 2 + static_cast<int32_t>(rng() % 4); break;
      default: pixel = static_cast<int32_t>(rng() % static_cast<uint32_t>(size));
    }
    const int32_t fraction = (rng() % 3 == 0) ? 0 : static_cast<int32_t>(rng() % 256);
    int32_t pixels;
    switch (rng() % 5) {
      case 0: pixels = 1 + static_cast<int32_t>(rng() % 4); break;
      case 1:
        pixels = size - pixel;  // to the last edge, or a little short of it
        break;
      default: pixels = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(size + 8));
    }
    const int32_t extentFraction = (rng() % 3 == 0) ? 0 : static_cast<int32_t>(rng() % 256);
    // Bits below 1/256 pixel too: the weights ignore them, the areas not.
    auto fine = [&] { return (rng() % 3 == 0) ? 0.0 : static_cast<double>(rng() % 256) / 65536.0; };
    first = pixel + fraction / 256.0 + fine();
    extent = pixels + (extentFraction - fraction) / 256.0 + fine();
    if (extent < 0.0) extent = pixels;
  };
  for (const Shape& shape : shapes) {
    ImageBuffer image(Rect(shape.height, shape.width));
    FillRandom(image, rng, shape.kind);
    for (bool avx2 : {true, false}) {
      const KernelChoiceScope kernels(avx2);
      for (bool withTable : {true, false}) {
        std::optional<SummedAreaScope> scope;
        if (withTable) {
          scope.emplace(image);
          ASSERT_NE(SummedAreaScope::TableFor(image, kEarned), nullptr);
        }
        for (int run = 0; run < 40; ++run) {
          const int32_t count = 1 + static_cast<int32_t>(rng() % 40);
          std::vector<FloatPoint[4]> quads(count);
          for (int32_t k = 0; k < count; ++k) {
            double x, w, y, h;
            axis(shape.width, x, w);
            axis(shape.height, y, h);
            if (rng() % 8 == 0) w = h = 0.05;  // a small one among them
            const bool flip = rng() % 2 == 0;
            quads[k][0] = {static_cast<float>(y), static_cast<float>(flip ? x + w : x)};
            quads[k][1] = {static_cast<float>(y + h), static_cast<float>(flip ? x : x + w)};
            quads[k][2] = {static_cast<float>(y + h), static_cast<float>(x + w)};
            quads[k][3] = {static_cast<float>(y), static_cast<float>(x)};
          }
          std::vector<Pixel> fast(count);
          auto check = [&](auto runSampler, auto referenceSampler, const char* what) {
            runSampler(fast.data(), image, quads.data(), count);
            for (int32_t k = 0; k < count; ++k) {
              Pixel ref;
              referenceSampler(ref, image, quads[k]);
              ASSERT_EQ(Str(fast[k]), Str(ref))
                  << what << " " << QuadText(quads[k], image) << (withTable ? " with table" : "")
                  << (simd::gAvx2 ? " (AVX2)" : "");
            }
          };
          check(SampleFootprints, reference::SampleFootprint, "footprint");
          check(BoxAverageFootprints, reference::BoxAverageFootprint, "clipped footprint");
        }
      }
    }
  }
}

// The box sums themselves, from the table and from the pixels, against the
// plain weighted sum: each row's columns weighted, each row's sum times its
// weight shifted down by 8. Sums, not averages, so that a slip of one in a
// sum of millions shows. Whole runs of any length, edges anywhere, on
// random and all-255 pixels (the largest sums), a source taller than a
// table band included.
TEST(AreaSamplerFastTest, BoxSumsFromTheTableEqualThePlainSums) {
  if (!kHasFastBoxSum) GTEST_SKIP() << "no fast box sum in this build";
  std::mt19937 rng(27);
  struct Shape {
    int height, width, kind;
  };
  const Shape shapes[] = {{1, 1, 0},    {160, 220, 0}, {97, 130, 1},
                          {4400, 3, 1}, {5, 4095, 1},  {33, 700, 2}};
  auto span = [&](int32_t size) {
    BoxSpan s;
    const int32_t a = static_cast<int32_t>(rng() % size), b = static_cast<int32_t>(rng() % size);
    if (rng() % 5 != 0) {
      s.fullFirst = std::min(a, b);
      s.fullLast = std::max(a, b);
    }
    const int32_t edges = static_cast<int32_t>(rng() % 3);
    for (int32_t k = 0; k < edges; ++k) {
      s.AddEdge(static_cast<int32_t>(rng() % size), 1 + static_cast<int32_t>(rng() % 255));
    }
    return s;
  };
  for (const Shape& shape : shapes) {
    ImageBuffer image(Rect(shape.height, shape.width));
    FillRandom(image, rng, shape.kind);
    for (int i = 0; i < 600; ++i) {
      std::optional<SummedAreaScope> scope;
      if (i % 2 == 0) {
        scope.emplace(image);
        ASSERT_NE(SummedAreaScope::TableFor(image, kEarned), nullptr);
      }
      const BoxSpan rows = span(shape.height), columns = span(shape.width);
      WidePixelSum plain;
      auto addRow = [&](int32_t r, int64_t weight) {
        const Pixel* row = image.RowPixels(r);
        WidePixelSum s;
        auto add = [&](int32_t c, int64_t w) {
          s.alpha += row[c].alpha * w;
          s.red += row[c].red * w;
          s.green += row[c].green * w;
          s.blue += row[c].blue * w;
        };
        for (int32_t c = columns.fullFirst; c <= columns.fullLast; ++c) add(c, 256);
        for (int32_t k = 0; k < columns.edges; ++k) add(columns.edge[k], columns.edgeWeight[k]);
        plain.alpha += (s.alpha * weight) >> 8;
        plain.red += (s.red * weight) >> 8;
        plain.green += (s.green * weight) >> 8;
        plain.blue += (s.blue * weight) >> 8;
      };
      for (int32_t r = rows.fullFirst; r <= rows.fullLast; ++r) addRow(r, 256);
      for (int32_t k = 0; k < rows.edges; ++k) addRow(rows.edge[k], rows.edgeWeight[k]);
      const WidePixelSum fast = SumBoxSpans(image, rows, columns);
      const std::string where =
          "rows " + std::to_string(rows.fullFirst) + ".." + std::to_string(rows.fullLast) +
          " edges " + std::to_string(rows.edges) + " columns " + std::to_string(columns.fullFirst) +
          ".." + std::to_string(columns.fullLast) + " edges " + std::to_string(columns.edges) +
          " on " + std::to_string(shape.height) + "x" + std::to_string(shape.width) +
          (scope ? " with table" : "");
      ASSERT_EQ(fast.alpha, plain.alpha) << where;
      ASSERT_EQ(fast.red, plain.red) << where;
      ASSERT_EQ(fast.green, plain.green) << where;
      ASSERT_EQ(fast.blue, plain.blue) << where;
    }
  }
}

// A table is earned by the pixels the boxes read, is used only for the
// source it was opened for, and scopes nest.
TEST(AreaSamplerFastTest, TableServesOnlyItsOwnSourceAndScopesNest) {
  std::mt19937 rng(23);
  ImageBuffer a(Rect(50, 60)), b(Rect(50, 60));
  testing::FillBy(a, [](int r, int c) {
    return Pixel(255, static_cast<uint8_t>(r * 5), static_cast<uint8_t>(c * 4), 9);
  });
  testing::FillBy(b, [](int r, int c) {
    return Pixel(200, static_cast<uint8_t>(c), static_cast<uint8_t>(r), 77);
  });
  SummedAreaScope outer(a);
  // Built once the boxes have read 64 times the source's 3000 pixels.
  EXPECT_EQ(SummedAreaScope::TableFor(a, 96000), nullptr);
  EXPECT_EQ(SummedAreaScope::TableFor(a, 95999), nullptr);
  EXPECT_NE(SummedAreaScope::TableFor(a, 1), nullptr);
  EXPECT_NE(SummedAreaScope::TableFor(a, 0), nullptr);
  EXPECT_EQ(SummedAreaScope::TableFor(b, kEarned), nullptr);
  {
    SummedAreaScope inner(b);
    EXPECT_NE(SummedAreaScope::TableFor(b, kEarned), nullptr);
    EXPECT_EQ(SummedAreaScope::TableFor(a, kEarned), nullptr);
    Pixel fast, ref;
    BoxAverage(fast, b, 3 * kOne + 77, 40 * kOne + 5, 2 * kOne + 300, 45 * kOne);
    reference::BoxAverage(ref, b, 3 * kOne + 77, 40 * kOne + 5, 2 * kOne + 300, 45 * kOne);
    EXPECT_EQ(Str(fast), Str(ref));
  }
  EXPECT_NE(SummedAreaScope::TableFor(a, kEarned), nullptr);
  EXPECT_EQ(SummedAreaScope::TableFor(b, kEarned), nullptr);
}

// The box blur against the reference on random images, radii and
// destinations (smaller, larger, the source itself), frames and fields.
// (The AVX2 blur too: it keeps the horizontally blurred rows in a ring that
// wraps once the image is taller than twice the vertical reach and two, and
// takes columns eight and two at a time, odd widths leaving one over.)
TEST(BoxBlurFastTest, MatchesTheReference) {
  korvo::testing::FakeServices services;
  std::mt19937 rng(24);
  struct Shape {
    int16_t height, width;
  };
  const Shape shapes[] = {{1, 1},    {1, 9},   {9, 1},    {17, 23},
                          {40, 300}, {300, 7}, {200, 45}, {32767, 2}};
  for (const bool avx2 : {true, false})
    for (const Shape& shape : shapes) {
      const KernelChoiceScope kernels(avx2);
      ImageBuffer source(Rect(shape.height, shape.width));
      FillRandom(source, rng, static_cast<int>(rng() % 3));
      for (int16_t radius : {int16_t{-3}, int16_t{0}, int16_t{1}, int16_t{2}, int16_t{5},
                             int16_t{64}, int16_t{32767}}) {
        for (bool fields : {false, true}) {
          services.fields = fields;
          const int16_t dh =
              static_cast<int16_t>(std::max(1, shape.height + static_cast<int>(rng() % 5) - 2));
          const int16_t dw =
              static_cast<int16_t>(std::max(1, shape.width + static_cast<int>(rng() % 5) - 2));
          ImageBuffer fast(Rect(dh, dw)), ref(Rect(dh, dw));
          fast.Fill(testing::kMarker);
          ref.Fill(testing::kMarker);
          ImageBuffer scratch, referenceScratch;
          scratch.BoxBlur(source, fast, radius);
          reference::BoxBlur(source, referenceScratch, ref, radius, fields);
          for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
              ASSERT_EQ(Str(fast.GetPixel(y, x)), Str(ref.GetPixel(y, x)))
                  << "at " << y << "," << x << " radius " << radius << " fields " << fields
                  << " on " << shape.height << "x" << shape.width
                  << (simd::gAvx2 ? " (AVX2)" : " (SSE2)");
            }
          }
        }
      }
      // In place.
      ImageBuffer copy(Rect(shape.height, shape.width)), ref(Rect(shape.height, shape.width));
      copy.CopyPixels(source);
      ImageBuffer scratch, referenceScratch;
      scratch.BoxBlur(copy, copy, 3);
      reference::BoxBlur(source, referenceScratch, ref, 3, true);
      for (int y = 0; y < shape.height; ++y) {
        for (int x = 0; x < shape.width; ++x) {
          ASSERT_EQ(Str(copy.GetPixel(y, x)), Str(ref.GetPixel(y, x)))
              << "in place at " << y << "," << x;
        }
      }
    }
}

// Short of memory for its working rows, the AVX2 blur leaves the work to
// the SSE2 one, having written nothing: the same pixels whichever of its
// allocations fails.
TEST(BoxBlurFastTest, ShortOfMemoryGivesTheSamePixels) {
  korvo::testing::FakeServices services;
  std::mt19937 rng(7);
  ImageBuffer source(Rect(37, 29));
  FillRandom(source, rng, 0);
  ImageBuffer ref(Rect(37, 29)), referenceScratch;
  reference::BoxBlur(source, referenceScratch, ref, 4, false);
  ImageBuffer scratch;
  for (int64_t successes = 0; successes < 4; ++successes) {
    ImageBuffer out(Rect(37, 29));
    out.Fill(testing::kMarker);
    scratch.BoxBlur(source, out, 4);  // the scratch rows exist before the failure is armed
    out.Fill(testing::kMarker);
    ArmAllocationFailure(successes);
    scratch.BoxBlur(source, out, 4);
    ArmAllocationFailure(-1);
    for (int y = 0; y < 37; ++y) {
      for (int x = 0; x < 29; ++x) {
        ASSERT_EQ(Str(out.GetPixel(y, x)), Str(ref.GetPixel(y, x)))
            << "at " << y << "," << x << " failing after " << successes;
      }
    }
  }
}

// The blur's whole quotients by multiplying: exact for every sum a window
// of a count's bytes can have, at the small counts, at powers of two and
// their neighbours (where the reciprocal is exact or just off) and up to the
// largest count it is used for.
TEST(BoxBlurFastTest, ReciprocalQuotientsAreTheIntegerQuotients) {
  std::vector<int32_t> counts;
  for (int32_t d = 1; d <= 300; ++d) counts.push_back(d);
  for (int32_t d : {511, 512, 513, 4095, 4096, 4097, 8191, 8192, 8193, 9999, 12345, 16383,
                    kMaxExactReciprocalCount}) {
    counts.push_back(d);
  }
  for (const int32_t d : counts) {
    const float r = ReciprocalAtLeast(d);
    for (int32_t s = 0; s <= 255 * d; ++s) {
      const int32_t q = static_cast<int32_t>(static_cast<float>(s) * r);
      ASSERT_EQ(q, s / d) << "sum " << s << " count " << d;
    }
  }
}

// The summed-area scope: when its table is built, whom it serves, and that
// a table never serves an image whose pixels it was not built from.

void FillPattern(ImageBuffer& image, int seed) {
  testing::FillBy(image, [seed](int r, int c) {
    return Pixel(static_cast<uint8_t>(200 + seed), static_cast<uint8_t>(r * 5 + seed),
                 static_cast<uint8_t>(c * 3), static_cast<uint8_t>(r + c + 7 * seed));
  });
}

// Large boxes whose pixels number `perSourcePixel` times the source's.
LargeBoxReads BoxesReading(const ImageBuffer& source, int64_t perSourcePixel) {
  LargeBoxReads reads;
  reads.pixels = perSourcePixel * source.Width() * source.Height();
  return reads;
}

// A forecast decides, not the pixels read: boxes that would read the
// source ten times over do not pay for the table, whatever the first of
// them reads; a thousand times do, and the table comes with the next box.
TEST(SummedAreaScopeTest, AForecastDecidesTheTable) {
  ImageBuffer a(Rect(50, 60));
  FillPattern(a, 0);
  {
    SummedAreaScope scope(a);
    scope.Foresee(BoxesReading(a, 10));
    EXPECT_EQ(SummedAreaScope::TableFor(a, kEarned), nullptr);
    EXPECT_EQ(SummedAreaScope::Built(a), nullptr);
  }
  {
    SummedAreaScope scope(a);
    scope.Foresee(BoxesReading(a, 1000));
    EXPECT_EQ(SummedAreaScope::Built(a), nullptr);  // not before a box needs it
    const SummedAreaTable* table = SummedAreaScope::TableFor(a, 1);
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(SummedAreaScope::Built(a), table);
  }
  // Many boxes of few pixels each cost more from the table than they save.
  {
    SummedAreaScope scope(a);
    LargeBoxReads reads = BoxesReading(a, 1000);
    reads.boxes = reads.pixels / 16;
    scope.Foresee(reads);
    EXPECT_EQ(SummedAreaScope::TableFor(a, kEarned), nullptr);
  }
}

// A scope of a source an enclosing scope serves joins it: the faces of one
// render share one table (built once, freed with the outer scope), and
// their forecasts add up. A scope of another source in between does not
// stop the joining.
TEST(SummedAreaScopeTest, ScopesOfOneSourceShareOneTable) {
  ImageBuffer a(Rect(50, 60)), b(Rect(40, 30));
  FillPattern(a, 0);
  FillPattern(b, 1);
  SummedAreaScope outer(a);
  const SummedAreaTable* first = nullptr;
  {
    SummedAreaScope face(a);
    face.Foresee(BoxesReading(a, 1000));
    first = SummedAreaScope::TableFor(a, 1);
    ASSERT_NE(first, nullptr);
  }
  EXPECT_EQ(SummedAreaScope::Built(a), first);
  {
    const SummedAreaScope other(b);
    const SummedAreaScope face(a);
    EXPECT_EQ(SummedAreaScope::TableFor(a, 1), first);
    Pixel fast, ref;
    BoxAverage(fast, a, 2 * kOne + 99, 50 * kOne + 7, kOne + 1000, 40 * kOne);
    reference::BoxAverage(ref, a, 2 * kOne + 99, 50 * kOne + 7, kOne + 1000, 40 * kOne);
    EXPECT_EQ(Str(fast), Str(ref));
  }
  EXPECT_EQ(SummedAreaScope::Built(a), first);

  // Two faces whose boxes pay for the table only together.
  SummedAreaScope render(b);
  for (int face = 0; face < 2; ++face) {
    SummedAreaScope faceScope(b);
    faceScope.Foresee(BoxesReading(b, 40));
    const SummedAreaTable* table = SummedAreaScope::TableFor(b, 0);
    if (face == 0) {
      EXPECT_EQ(table, nullptr);
    } else {
      EXPECT_NE(table, nullptr);
    }
  }
}

TEST(SummedAreaScopeTest, RefusedTablesAreNotBuilt) {
  ImageBuffer a(Rect(50, 60));
  FillPattern(a, 0);
  SummedAreaScope scope(a);
  scope.Foresee(BoxesReading(a, 1000));
  {
    const RefuseSummedAreaTables refuse;
    EXPECT_EQ(SummedAreaScope::TableFor(a, kEarned), nullptr);
  }
  EXPECT_NE(SummedAreaScope::TableFor(a, kEarned), nullptr);
}

// An image reallocated to another size while a scope is open (keeping its
// pixels' address when it shrinks, moving them when it grows) is no longer
// described by the table built from it: no table serves it, and its boxes
// are its own.
TEST(SummedAreaScopeTest, ATableDoesNotServeItsImageReallocatedToAnotherSize) {
  struct Case {
    int height, width;
  } cases[] = {{30, 20}, {70, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + "x" + std::to_string(c.width));
    ImageBuffer image(Rect(50, 60));
    FillPattern(image, 0);
    SummedAreaScope scope(image);
    ASSERT_NE(SummedAreaScope::TableFor(image, kEarned), nullptr);
    ASSERT_TRUE(image.Reallocate(Rect(c.height, c.width)));
    FillPattern(image, 3);
    EXPECT_EQ(SummedAreaScope::TableFor(image, kEarned), nullptr);
    EXPECT_EQ(SummedAreaScope::Built(image), nullptr);
    // Four footprints: the run samplers take them as a group.
    const FloatQuad quads[4] = {{{1.5f, 0.25f}, {1.5f, 19.5f}, {29.0f, 19.5f}, {29.0f, 0.25f}},
                                {{0.0f, 2.0f}, {0.0f, 18.0f}, {20.0f, 18.0f}, {20.0f, 2.0f}},
                                {{4.25f, 1.0f}, {4.25f, 17.0f}, {27.5f, 17.0f}, {27.5f, 1.0f}},
                                {{0.5f, 0.5f}, {0.5f, 19.0f}, {25.0f, 19.0f}, {25.0f, 0.5f}}};
    Pixel fast[4];
    BoxAverageFootprints(fast, image, quads, 4);
    for (int k = 0; k < 4; ++k) {
      Pixel ref;
      reference::BoxAverageFootprint(ref, image, quads[k]);
      EXPECT_EQ(Str(fast[k]), Str(ref)) << "footprint " << k;
    }
    Pixel one, ref;
    BoxAverage(one, image, kOne / 2, 19 * kOne, kOne / 4, 28 * kOne + 5);
    reference::BoxAverage(ref, image, kOne / 2, 19 * kOne, kOne / 4, 28 * kOne + 5);
    EXPECT_EQ(Str(one), Str(ref));
  }
}

}  // namespace
}  // namespace korvo
