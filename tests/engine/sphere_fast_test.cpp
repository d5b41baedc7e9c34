// The sphere's fast road (the vertex pass four points at a time, the quads
// and bilinear samples of a row taken together) held to the plain road it
// replaces: random spheres of every kind, rendered both ways, with and
// without AVX2, must agree byte for byte, vertex for vertex, and stop at
// the same poll.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <tuple>

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "engine/sphere_renderer.h"
#include "tests/engine/sphere_test_support.h"
#include "tests/support/fake_services.h"
#include "tests/support/roads.h"

namespace korvo::testing {
namespace {

float Uniform(std::mt19937& rng, float lo, float hi) {
  return lo + (hi - lo) * std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
}

// Now and then a value no slider gives: NaN, an infinity or a huge one.
float Wild(std::mt19937& rng, float usual) {
  switch (rng() % 24) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -1e30f;
    case 3: return 1e7f;
    default: return usual;
  }
}

SphereParams RandomSphere(std::mt19937& rng, const ImageBuffer& source, int32_t destWidth,
                          int32_t destHeight) {
  SphereParams p = DefaultSphere(source);
  p.wrapKind = static_cast<int32_t>(rng() % 6);  // 5 is unknown: Wraparound
  p.size = Wild(rng, Uniform(rng, 0.05f, 2.5f));
  p.wrap = rng() % 4 == 0 ? 1.0f : Wild(rng, Uniform(rng, 0.0f, 1.0f));
  p.perspective = Wild(rng, Uniform(rng, 0.05f, 9.0f));
  const bool turned = rng() % 4 != 0;
  p.tumble = turned ? Wild(rng, Uniform(rng, -400.0f, 400.0f)) : 0.0f;
  p.rotate = turned ? Uniform(rng, -180.0f, 180.0f) : 0.0f;
  p.spin = turned ? Wild(rng, Uniform(rng, -180.0f, 180.0f)) : 0.0f;
  p.antialias = static_cast<int32_t>(rng() % 3);
  p.quality = 1 + static_cast<int32_t>(rng() % 2);
  p.face = static_cast<int32_t>(rng() % 2);
  p.fields = static_cast<uint8_t>(rng() % 5 == 0);
  if (rng() % 2) {
    p.ambient = Uniform(rng, 0.0f, 150.0f);
    p.diffuse = rng() % 2 ? Uniform(rng, 0.0f, 100.0f) : 0.0f;
    p.specular = rng() % 2 ? Uniform(rng, 0.0f, 100.0f) : 0.0f;
    p.specularMode = static_cast<int32_t>(rng() % 2);
    p.lightColour = rng() % 2 ? Pixel(255, 255, 255, 255) : Pixel::FromWord(rng());
    p.lightX = Uniform(rng, -100.0f, 200.0f);
    p.lightY = Uniform(rng, -100.0f, 200.0f);
    p.lightZ = Wild(rng, Uniform(rng, 1.0f, 100.0f));
    p.smoothness = Uniform(rng, 0.5f, 20.0f);
  }
  if (rng() % 3 == 0) {
    p.centreDx = Wild(rng, Uniform(rng, -1.5f, 1.5f) * destWidth);
    p.centreDy = Wild(rng, Uniform(rng, -1.5f, 1.5f) * destHeight);
  } else if (rng() % 2) {
    p.centreDx = Uniform(rng, -3.0f, 3.0f);
    p.centreDy = Uniform(rng, -3.0f, 3.0f);
  }
  if (rng() % 3 == 0) {
    p.cropLeft = Uniform(rng, -2.0f, source.Width() * 0.5f);
    p.cropTop = Uniform(rng, -2.0f, source.Height() * 0.5f);
    p.cropRight = Uniform(rng, source.Width() * 0.5f, source.Width() + 2.0f);
    p.cropBottom = Uniform(rng, source.Height() * 0.5f, source.Height() + 2.0f);
  }
  p.blendOver = static_cast<uint8_t>(rng() % 2);
  p.opacity = rng() % 2 ? 100.0f : Uniform(rng, 0.0f, 100.0f);
  return p;
}

void FillRandom(ImageBuffer& image, std::mt19937& rng) {
  // Mostly opaque pixels, some transparent or half transparent.
  for (int32_t r = 0; r < image.Height(); ++r) {
    for (int32_t c = 0; c < image.Width(); ++c) {
      Pixel p = Pixel::FromWord(rng());
      const uint32_t k = rng() % 8;
      p.alpha = k < 5 ? 255 : (k == 5 ? 0 : p.alpha);
      image.RowPixels(r)[c] = p;
    }
  }
}

// A summed-area table of the source open for the whole render (what the
// render's own forecast would rarely build for sources this small), one
// table for both faces: a scope of `source` with its table built from the
// start (a forecast of boxes that pay for it, and one of them).
struct ForcedTable {
  SummedAreaScope scope;
  explicit ForcedTable(const ImageBuffer& source) : scope(source) {
    LargeBoxReads paying;
    paying.pixels = int64_t{1} << 50;
    scope.Foresee(paying);
    EXPECT_NE(SummedAreaScope::TableFor(source, 1), nullptr);
  }
};

// The fast road that draws with the forced table.
constexpr Road kTableRoad[] = {Road::kAvx2};

TEST(SphereFastRoadTest, VerticesAgreeWithThePlainRoad) {
  FakeServices services;
  std::mt19937 rng(4711);
  int64_t written = 0;
  for (int i = 0; i < 300; ++i) {
    auto source =
        SphereImage(4 + static_cast<int32_t>(rng() % 60), 3 + static_cast<int32_t>(rng() % 50));
    // Every twentieth frame is large: table rows and disc rows longer than
    // the fast road's chunks.
    const bool large = i % 20 == 0;
    const int32_t w = large ? 640 : 6 + static_cast<int32_t>(rng() % 90);
    const int32_t h = large ? 600 : 5 + static_cast<int32_t>(rng() % 70);
    auto dest = SphereImage(w, h);
    SphereParams p = RandomSphere(rng, *source, w, h);
    if (large) p.size = 12.0f + 20.0f * std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    const SphereSetup s = PrepareSphere(*source, *dest, p);
    // Each rasterizer is made and built on its own road (a new road puts
    // the old one back first).
    std::optional<RoadScope> road;
    road.emplace(Road::kPlain);
    SphereMeshRasterizer plain(s, p, *source, *dest);
    const bool builtPlain = plain.BuildVertices();
    road.emplace(Road::kAvx2);
    SphereMeshRasterizer fast(s, p, *source, *dest);
    const bool builtFast = fast.BuildVertices();
    ASSERT_EQ(builtPlain, builtFast) << "case " << i;
    ExpectSameVertexGrids(plain, fast, i, &written);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(written, 500000);
}

TEST(SphereFastRoadTest, RendersAgreeWithThePlainRoad) {
  std::mt19937 rng(1913);
  int64_t differentFromBackground = 0;
  for (int i = 0; i < 800; ++i) {
    auto source =
        SphereImage(3 + static_cast<int32_t>(rng() % 50), 2 + static_cast<int32_t>(rng() % 40));
    FillRandom(*source, rng);
    // Every fourth case composites footprints or bilinear samples over an
    // opaque background at a whole-pixel centre (no shift), the runs the
    // fast road blends together.
    const bool over = i % 4 == 0;
    const int32_t w =
        over ? 2 * (2 + static_cast<int32_t>(rng() % 40)) : 4 + static_cast<int32_t>(rng() % 80);
    const int32_t h =
        over ? 2 * (2 + static_cast<int32_t>(rng() % 30)) : 3 + static_cast<int32_t>(rng() % 60);
    auto background = SphereImage(w, h);
    FillRandom(*background, rng);
    SphereParams p = RandomSphere(rng, *source, w, h);
    if (over) {
      for (int32_t r = 0; r < h; ++r) {
        for (int32_t c = 0; c < w; ++c) background->RowPixels(r)[c].alpha = 255;
      }
      p.quality = i % 8 == 0 ? 2 : 1;  // footprints, or bilinear samples
      p.antialias = 0;
      p.blendOver = 1;
      p.centreDx = std::floor(p.centreDx);
      p.centreDy = std::floor(p.centreDy);
      if (!std::isfinite(p.centreDx) || !std::isfinite(p.centreDy)) p.centreDx = p.centreDy = 0.0f;
    }
    // Now and then the host stops the render at a random poll.
    const int64_t stopAt = rng() % 4 == 0 ? static_cast<int64_t>(rng() % 120) : -1;
    // What the render answers, the polls and the picture.
    bool table = false;
    auto render = [&] {
      FakeServices services;
      if (stopAt >= 0) services.stopAtPoll = stopAt;
      auto out = SphereImage(w, h);
      out->CopyPixels(*background);
      std::optional<ForcedTable> forced;
      if (table) forced.emplace(*source);
      const uint8_t result = RenderSphere(*source, *out, p);
      forced.reset();
      return std::tuple{result, services.polls, PictureOf(*out)};
    };
    const auto plain = DrawOn(Road::kPlain, render);
    differentFromBackground += !(std::get<2>(plain) == PictureOf(*background));
    ASSERT_TRUE(SameOnRoadsAs(plain, render, kFastRoads, "the plain road"))
        << "case " << i << " wrap " << p.wrapKind << " quality " << p.quality << " antialias "
        << p.antialias;
    table = true;
    ASSERT_TRUE(SameOnRoadsAs(plain, render, kTableRoad, "the plain road"))
        << "with a summed-area table: case " << i << " wrap " << p.wrapKind << " quality "
        << p.quality << " antialias " << p.antialias;
  }
  EXPECT_GT(differentFromBackground, 400);
}
// The plug-in's usual renders on a frame of some size, both faces (the
// outside over the inside), draft and best, plain and lit and turned: the
// fast road's bytes are the plain road's.
TEST(SphereFastRoadTest, UsualRendersOfAFrameAgreeWithThePlainRoad) {
  FakeServices services;
  std::mt19937 rng(5);
  auto source = SphereImage(320, 240);
  FillRandom(*source, rng);
  for (int32_t quality : {1, 2}) {
    for (bool lit : {false, true}) {
      SphereParams p = DefaultSphere(*source);
      p.quality = quality;
      p.lightX = 160.0f;
      p.lightY = 120.0f;
      p.lightZ = 160.0f;
      if (lit) {
        p.diffuse = 60.0f;
        p.specular = 40.0f;
        p.lightX = 100.0f;
        p.lightY = 50.0f;
        p.tumble = 20.0f;
        p.rotate = 10.0f;
        p.spin = 35.0f;
      }
      // Both faces, the outside over the inside: what the two renders
      // answer, and the picture.
      bool table = false;
      auto render = [&] {
        auto out = SphereImage(320, 240);
        std::optional<ForcedTable> forced;
        if (table) forced.emplace(*source);
        p.face = kSphereInside;
        p.blendOver = 0;
        const uint8_t inside = RenderSphere(*source, *out, p);
        p.face = kSphereOutside;
        p.blendOver = 1;
        const uint8_t outside = RenderSphere(*source, *out, p);
        return std::tuple{inside, outside, PictureOf(*out)};
      };
      const auto plain = DrawOn(Road::kPlain, render);
      ASSERT_EQ(std::get<0>(plain), 0);
      ASSERT_EQ(std::get<1>(plain), 0);
      ASSERT_TRUE(SameOnRoadsAs(plain, render, kFastRoads, "the plain road"))
          << "quality " << quality << " lit " << lit;
      table = true;
      ASSERT_TRUE(SameOnRoadsAs(plain, render, kTableRoad, "the plain road"))
          << "with a summed-area table: quality " << quality << " lit " << lit;
    }
  }
}

// The quad of four written corners, prepared on the fast road and the
// plain one, for corner positions anywhere (negative, past the source,
// huge, NaN), valid or not, in every wrap kind, with and without the pole
// rule and a crop.
TEST(SphereFastRoadTest, QuadsOfWrittenCornersAgreeWithThePlainRoad) {
  FakeServices services;
  std::mt19937 rng(77);
  auto source = SphereImage(23, 17);
  FillRandom(*source, rng);
  auto dest = SphereImage(30, 20);
  auto position = [&](float extent) {
    switch (rng() % 10) {
      case 0: return -Uniform(rng, 0.0f, 3.0f);
      case 1: return extent + Uniform(rng, 0.0f, 3.0f);
      case 2: return rng() % 2 ? -0.0f : 0.0f;
      case 3: return Wild(rng, extent);
      default: return Uniform(rng, 0.0f, extent);
    }
  };
  int64_t sampled = 0;
  for (int i = 0; i < 60; ++i) {
    SphereParams p = DefaultSphere(*source);
    p.wrapKind = static_cast<int32_t>(rng() % 5);
    p.wrap = rng() % 2 ? 1.0f : 0.6f;
    if (rng() % 2) {
      p.cropLeft = 2.0f;
      p.cropTop = 1.0f;
      p.cropRight = 19.0f;
      p.cropBottom = 15.0f;
    }
    const SphereSetup s = PrepareSphere(*source, *dest, p);
    SphereMeshRasterizer mesh(s, p, *source, *dest);
    ASSERT_TRUE(mesh.Valid());
    for (int k = 0; k < 200; ++k) {
      SphereVertex v[4];
      for (SphereVertex& corner : v) {
        corner.row = position(17.0f);
        corner.column = position(23.0f);
        corner.valid = static_cast<uint8_t>(rng() % 5 != 0);
        corner.written = 1;
      }
      auto sample = [&] {
        Pixel out;
        mesh.SampleQuad(v[0], v[1], v[2], v[3], out);
        return out;
      };
      ASSERT_TRUE(SameOnEveryRoad(sample)) << "case " << i << "," << k << " wrap " << p.wrapKind;
      sampled += sample().alpha != 0;
    }
  }
  EXPECT_GT(sampled, 5000);
}

}  // namespace
}  // namespace korvo::testing
