// The quad rasterizer's fast road (columns gathered in runs, corners and
// boxes worked out several at a time, the blend without divisions) draws
// the bytes of the plain roads: the run road without the fast paths, and
// one pixel at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <random>
#include <vector>

#include "engine/area_sampler.h"
#include "engine/image_buffer.h"
#include "engine/layer_transform.h"
#include "engine/lighting.h"
#include "engine/quad_rasterizer.h"
#include "tests/support/fake_services.h"
#include "tests/support/image_compare.h"
#include "tests/support/roads.h"

namespace korvo {
namespace {

using korvo::testing::FakeServices;
using korvo::testing::kEveryRoad;
using korvo::testing::kFastRoads;
using korvo::testing::Picture;
using korvo::testing::PictureOf;
using korvo::testing::RowRunsScope;
using korvo::testing::SameOnEveryRoad;
using korvo::testing::SameOnRoadsAs;

// Every pair of alphas (both ends included) with colour channels that
// reach the numerators' extremes: the same bytes as Pixel::BlendOver.
TEST(BlendOverFastTest, GivesBlendOversBytes) {
  std::mt19937 rng(5);
  const uint8_t edges[] = {0, 1, 2, 127, 128, 253, 254, 255};
  for (int32_t as = 0; as < 256; ++as) {
    for (int32_t da = 0; da < 256; ++da) {
      for (int32_t t = 0; t < 24; ++t) {
        const uint32_t r = rng();
        const uint8_t sc = t < 8 ? edges[t] : static_cast<uint8_t>(r);
        const uint8_t dc = t < 8 ? edges[7 - t] : static_cast<uint8_t>(r >> 8);
        const Pixel s(static_cast<uint8_t>(as), sc, static_cast<uint8_t>(r >> 16), 255);
        Pixel expected(static_cast<uint8_t>(da), dc, static_cast<uint8_t>(r >> 24), 0);
        Pixel fast = expected;
        expected.BlendOver(s);
        BlendOverFast(fast, s);
        ASSERT_EQ(fast, expected) << as << " " << da << " " << int{sc} << " " << int{dc};
      }
    }
  }
}

// Every pair of sample and destination alpha, with random colours,
// coverages (often 0 or 255) and matte alphas, and then mostly copies,
// through every write mode, alpha only and colour fill, with and without a
// matte: WriteRow's fast road (eight neighbours at a time with AVX2, then
// one at a time) writes what the plain one writes. Some indices skip a
// pixel, which breaks the runs of eight.
TEST(QuadWriteRowTest, FastRoadWritesLikeThePlainRoad) {
  std::mt19937 rng(99);
  constexpr int32_t kCount = 65536;
  std::vector<Pixel> samples(kCount), background(kCount + kCount / 16), matte(background.size());
  std::vector<int32_t> index(kCount), coverage(kCount);
  // The second half: mostly whole coverage of opaque samples over
  // transparent or opaque pixels, where runs of eight are all copies.
  for (int32_t combo = 0; combo < 2 * 5 * 8; ++combo) {
    const bool copies = combo >= 5 * 8;
    int32_t at = 0;
    for (int32_t i = 0; i < kCount; ++i) {
      const uint32_t r = rng();
      samples[i] = Pixel::FromWord(rng());
      samples[i].alpha = static_cast<uint8_t>(copies ? (r % 64 ? 255 : r >> 24) : i >> 8);
      coverage[i] = r % 5 == 0 || (copies && r % 128)
                        ? 255
                        : (r % 7 == 0 ? 0 : static_cast<int32_t>(r % 256));
      if (rng() % 61 == 0) ++at;
      index[i] = at++;
    }
    for (size_t i = 0; i < background.size(); ++i) {
      background[i] = Pixel::FromWord(rng());
      matte[i] = Pixel::FromWord(rng());
      if (copies) matte[i].alpha = rng() % 64 ? 255 : matte[i].alpha;
    }
    for (int32_t i = 0; i < kCount; ++i) {
      const uint32_t r = rng();
      background[index[i]].alpha =
          static_cast<uint8_t>(copies ? (r % 3 ? 0 : (r % 2 ? 255 : r >> 24)) : i);
    }
    QuadRasterizer q;
    q.writeMode = static_cast<int16_t>(combo % 5);
    q.alphaOnly = static_cast<int16_t>((combo / 5) & 1);
    q.colourFill = static_cast<uint8_t>((combo / 10) & 1);
    q.fillColour = Pixel(255, 9, 99, 199);
    const Pixel* matteRow = (combo / 20) & 1 ? matte.data() : nullptr;
    ASSERT_TRUE(SameOnEveryRoad([&] {
      std::vector<Pixel> row = background;
      q.WriteRow(row.data(), matteRow, index.data(), samples.data(), coverage.data(), kCount);
      return row;
    })) << "combo "
        << combo;
  }
}

float Pick(std::mt19937& rng, std::uniform_real_distribution<double>& unit, double centre,
           double spread) {
  switch (rng() % 40) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return (rng() % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity();
    case 2: return static_cast<float>((rng() % 2 ? 1.0 : -1.0) * (1 << 23) * (1.0 + unit(rng)));
    case 3: return static_cast<float>(std::round(centre + spread * (unit(rng) - 0.5)));
    default: return static_cast<float>(centre + spread * (unit(rng) - 0.5));
  }
}

struct Case {
  FloatQuad source;
  FloatQuad dest;
  int16_t opacity;
  int16_t mode;
  int16_t alphaOnly;
  bool colour;
  int16_t matte;
  LightContext* light;
  int16_t renderMode;
};

// Random quads (turned, mirrored, sheared, shrunk far and grown far,
// degenerate, partly or wholly off the destination, with NaN, infinite and
// huge corners), sources mostly opaque or random, every write mode,
// opacities, alpha only, colour fill, a matte, ambient and diffuse light, on
// a destination whose bounds do not start at 0: the fast road with and
// without AVX2, the run road and the single-pixel road all draw the same.
TEST(QuadFastRoadTest, FastRoadDrawsLikeThePlainRoads) {
  FakeServices services;
  std::mt19937 rng(2718);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const ShortRect destBounds(3, -7, 56, 90);
  ImageBuffer background(destBounds);
  ImageBuffer matte(destBounds);
  ImageBuffer reference(destBounds);
  ImageBuffer out(destBounds);
  LightContext ambient;
  ambient.ambient = 170;
  ambient.ambientOnly = 1;
  LayerTransform transform;
  transform.d = 600.0f;
  const Vector3 normal{0.0f, 0.6f, 0.8f};
  LightContext diffuse;
  diffuse.diffuse = 90;
  diffuse.diffuseOnly = 1;
  diffuse.transform = &transform;
  diffuse.normal = &normal;
  diffuse.lightPosition = {20.0f, -10.0f, -50.0f};
  int drawn = 0;
  for (int i = 0; i < 1200; ++i) {
    const int16_t sh = static_cast<int16_t>(1 + rng() % (i % 7 == 0 ? 3 : 40));
    const int16_t sw = static_cast<int16_t>(1 + rng() % (i % 7 == 0 ? 3 : 60));
    ImageBuffer source(ShortRect(0, 0, sh, sw));
    // Mostly opaque sources: without holes, or one pixel in 16 or 64 not
    // opaque, and sometimes a soft border.
    const bool opaque = rng() % 2 == 0;
    const uint32_t holes = rng() % 3 == 0 ? 0 : (rng() % 2 ? 16 : 64);
    const int32_t border = static_cast<int32_t>(rng() % 3);
    for (int32_t r = 0; r < sh; ++r) {
      for (int32_t c = 0; c < sw; ++c) {
        Pixel p = Pixel::FromWord(rng());
        const bool edge = std::min({r, c, sh - 1 - r, sw - 1 - c}) < border;
        if (opaque && !edge && (holes == 0 || rng() % holes != 0)) p.alpha = 255;
        source.RowPixels(r)[c] = p;
      }
    }
    for (int32_t r = 0; r < background.Height(); ++r) {
      for (int32_t c = 0; c < background.Width(); ++c) {
        Pixel p = Pixel::FromWord(rng());
        if (rng() % 4 == 0) p.alpha = rng() % 2 ? 0 : 255;
        background.RowPixels(r)[c] = p;
        matte.RowPixels(r)[c] = Pixel::FromWord(rng());
      }
    }
    Case k{};
    // The destination outline: a turned, scaled rectangle, sometimes
    // sheared or with single corners moved anywhere.
    const double scale = rng() % 4 == 0 ? 0.02 + 0.3 * unit(rng) : 0.3 + 4.0 * unit(rng);
    const double angle = rng() % 5 == 0 ? 1.5707963 * (rng() % 4) : 6.3 * unit(rng);
    const double cv = -10.0 + 75.0 * unit(rng), ch = -20.0 + 130.0 * unit(rng);
    const double hv = 0.5 * sh * scale * (rng() % 8 == 0 ? 20.0 : 1.0);
    const double hh = 0.5 * sw * scale * (rng() % 8 == 0 ? 20.0 : 1.0);
    const double corners[4][2] = {{-hv, -hh}, {-hv, hh}, {hv, hh}, {hv, -hh}};
    const double shear = rng() % 3 == 0 ? 2.0 * (unit(rng) - 0.5) : 0.0;
    for (int c = 0; c < 4; ++c) {
      const double v = corners[c][0], h = corners[c][1] + shear * corners[c][0];
      k.dest[c] = {static_cast<float>(cv + v * std::cos(angle) - h * std::sin(angle)),
                   static_cast<float>(ch + v * std::sin(angle) + h * std::cos(angle))};
      if (rng() % 30 == 0) k.dest[c] = {Pick(rng, unit, cv, 200.0), Pick(rng, unit, ch, 300.0)};
    }
    if (rng() % 25 == 0) k.dest[rng() % 4] = k.dest[rng() % 4];  // a corner doubled
    if (rng() % 8 == 0) std::swap(k.dest[0], k.dest[1]);         // crossed edges (a bow tie)
    // The source quad: the whole source, mirrored or turned, or anywhere.
    for (int c = 0; c < 4; ++c) {
      const bool bottom = c >= 2, right = c == 1 || c == 2;
      k.source[c] = {bottom ? static_cast<float>(sh) : 0.0f, right ? static_cast<float>(sw) : 0.0f};
    }
    switch (rng() % 6) {
      case 0:  // mirrored left to right
        std::swap(k.source[0], k.source[1]);
        std::swap(k.source[2], k.source[3]);
        break;
      case 1:  // turned
        std::swap(k.source[0], k.source[2]);
        break;
      case 2:  // anywhere, partly off the source
        for (int c = 0; c < 4; ++c) {
          k.source[c] = {static_cast<float>(sh * (1.6 * unit(rng) - 0.3)),
                         static_cast<float>(sw * (1.6 * unit(rng) - 0.3))};
        }
        break;
      case 3:
        if (rng() % 3 == 0) {
          k.source[rng() % 4] = {Pick(rng, unit, sh / 2.0, 3.0 * sh),
                                 Pick(rng, unit, sw / 2.0, 3.0 * sw)};
        }
        break;
      default: break;
    }
    k.opacity = static_cast<int16_t>(rng() % 3 == 0 ? 255 : (rng() % 8 == 0 ? 300 : rng() % 256));
    k.mode = static_cast<int16_t>(rng() % 5);
    k.alphaOnly = static_cast<int16_t>(rng() % 5 == 0);
    k.colour = rng() % 4 == 0;
    k.matte = static_cast<int16_t>(rng() % 4 == 0);
    const uint32_t lit = rng() % 6;
    k.light = lit == 0 ? &ambient : (lit == 1 ? &diffuse : nullptr);
    k.renderMode = rng() % 6 == 0 ? kRenderDraft : kRenderBest;
    services.matte = &matte;
    services.renderMode = k.renderMode;

    // The progress reports and the picture.
    auto draw = [&] {
      out.CopyPixels(background);
      services.progressCalls = 0;
      out.DrawQuad(source, k.source, k.dest, k.opacity, k.mode, k.alphaOnly, k.colour,
                   Pixel(255, 9, 99, 199), k.matte, k.light);
      return std::tuple{services.progressCalls, PictureOf(out)};
    };
    const auto reference = [&] {
      const RowRunsScope singlePixels(false);
      return draw();
    }();
    // Runs on every road: the fast ones, and runs without the fast paths.
    ASSERT_TRUE(SameOnRoadsAs(reference, draw, kEveryRoad, "one pixel at a time"))
        << "quad " << i << " mode " << k.mode << " opacity " << k.opacity << " alpha only "
        << k.alphaOnly << " colour " << k.colour << " matte " << k.matte << " light " << lit
        << " draft " << (k.renderMode == kRenderDraft);
    drawn += !(std::get<1>(reference) == PictureOf(background));
  }
  EXPECT_GT(drawn, 900);
}

// Shapes drawn from a mostly opaque picture (the insides of the runs of
// columns take alpha 255 without a box when their ends show every box is
// whole): quads of random corners around a turned rectangle, some boxes
// near the limits of that shortcut (close to 34/256 or 3 pixels a side),
// alpha only or a colour fill, the fast road with and without AVX2 against
// one pixel at a time.
TEST(QuadFastRoadTest, OpaqueShapesDrawLikeThePlainRoad) {
  FakeServices services;
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  ImageBuffer source(ShortRect(0, 0, 60, 80));
  const ShortRect destBounds(0, 0, 90, 130);
  ImageBuffer background(destBounds);
  ImageBuffer out(destBounds);
  for (int i = 0; i < 300; ++i) {
    const int32_t border = static_cast<int32_t>(rng() % 4);
    for (int32_t r = 0; r < source.Height(); ++r) {
      for (int32_t c = 0; c < source.Width(); ++c) {
        Pixel p = Pixel::FromWord(rng());
        const int32_t edge = std::min({r, c, source.Height() - 1 - r, source.Width() - 1 - c});
        p.alpha = edge < border ? static_cast<uint8_t>(60 * edge) : 255;
        if (i % 3 == 0 && rng() % 500 == 0) p.alpha = static_cast<uint8_t>(rng() % 255);
        source.RowPixels(r)[c] = p;
      }
    }
    for (int32_t r = 0; r < background.Height(); ++r) {
      for (int32_t c = 0; c < background.Width(); ++c)
        background.RowPixels(r)[c] = Pixel::FromWord(rng());
    }
    // Sides of 0.3 to 8 destination pixels per source pixel.
    const double scale = i % 4 == 0 ? 0.3 + 0.2 * unit(rng)
                                    : (i % 4 == 1 ? 2.5 + 5.5 * unit(rng) : 0.5 + 2.0 * unit(rng));
    const double angle = 6.3 * unit(rng);
    const double cv = 45.0 + 20.0 * (unit(rng) - 0.5), ch = 65.0 + 30.0 * (unit(rng) - 0.5);
    const double corners[4][2] = {{-30.0, -40.0}, {-30.0, 40.0}, {30.0, 40.0}, {30.0, -40.0}};
    FloatQuad s = {{0.0f, 0.0f}, {0.0f, 80.0f}, {60.0f, 80.0f}, {60.0f, 0.0f}};
    FloatQuad d;
    for (int k = 0; k < 4; ++k) {
      const double v = corners[k][0] / scale * (1.0 + 0.3 * (unit(rng) - 0.5));
      const double h = corners[k][1] / scale * (1.0 + 0.3 * (unit(rng) - 0.5));
      d[k] = {static_cast<float>(cv + v * std::cos(angle) - h * std::sin(angle)),
              static_cast<float>(ch + v * std::sin(angle) + h * std::cos(angle))};
    }
    const bool colour = rng() % 2 == 0;
    const int16_t alphaOnly = static_cast<int16_t>(!colour || rng() % 3 == 0);
    const int16_t mode = static_cast<int16_t>(rng() % 3);
    const int16_t opacity = static_cast<int16_t>(rng() % 2 ? 255 : rng() % 256);
    auto draw = [&] {
      out.CopyPixels(background);
      out.DrawQuad(source, s, d, opacity, mode, alphaOnly, colour, Pixel(255, 9, 99, 199), 0,
                   nullptr);
      return PictureOf(out);
    };
    const Picture reference = [&] {
      const RowRunsScope singlePixels(false);
      return draw();
    }();
    ASSERT_TRUE(SameOnRoadsAs(reference, draw, kFastRoads, "one pixel at a time"))
        << "quad " << i << " scale " << scale;
  }
}

// The whole destination drawn from a sliver of the source, as a plane
// nearly edge-on to the camera draws it: footprints from none at all to a
// few steps of 1/256 on one axis or both, inside one source pixel or
// across an edge, up to the source's last row and column and past it. The
// boxes too thin to weigh are redrawn, and those with nothing to give are
// opaque black, alike on every road.
TEST(QuadFastRoadTest, SliversOfTheSourceDrawLikeThePlainRoads) {
  FakeServices services;
  services.renderMode = kRenderBest;
  std::mt19937 rng(1618);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const ShortRect destBounds(0, 0, 40, 56);
  ImageBuffer background(destBounds);
  ImageBuffer out(destBounds);
  // None (a flat source quad), less than the 16.16 grid resolves across an
  // output pixel, a few steps of 1/256, or more.
  const double thin[] = {0.0,       0.25 / 65536, 1.0 / 65536, 40.0 / 65536, 1.0 / 256,
                         7.0 / 256, 22.5 / 256,   0.3,         2.0};
  for (int i = 0; i < 400; ++i) {
    const int16_t sh = static_cast<int16_t>(1 + rng() % 6);
    const int16_t sw = static_cast<int16_t>(1 + rng() % 6);
    ImageBuffer source(ShortRect(0, 0, sh, sw));
    for (int32_t r = 0; r < sh; ++r) {
      for (int32_t c = 0; c < sw; ++c) {
        Pixel p = Pixel::FromWord(rng());
        if (rng() % 2) p.alpha = 255;
        source.RowPixels(r)[c] = p;
      }
    }
    for (int32_t r = 0; r < background.Height(); ++r) {
      for (int32_t c = 0; c < background.Width(); ++c)
        background.RowPixels(r)[c] = Pixel::FromWord(rng());
    }
    // The sliver: a corner anywhere on the source (on its far edges too)
    // and extents from the table, sometimes turned.
    const double dv = thin[rng() % 9], du = thin[rng() % 9];
    double v0 = std::min(sh * unit(rng), sh - dv), u0 = std::min(sw * unit(rng), sw - du);
    if (rng() % 10 == 0) v0 = rng() % 2 ? 0.0 : sh;  // on an edge, or past it
    if (rng() % 10 == 0) u0 = rng() % 2 ? 0.0 : sw;
    FloatQuad s = {{static_cast<float>(v0), static_cast<float>(u0)},
                   {static_cast<float>(v0), static_cast<float>(u0 + du)},
                   {static_cast<float>(v0 + dv), static_cast<float>(u0 + du)},
                   {static_cast<float>(v0 + dv), static_cast<float>(u0)}};
    if (rng() % 3 == 0) std::swap(s[0], s[2]);
    const double angle = rng() % 2 ? 0.0 : 6.3 * unit(rng);
    const double half[4][2] = {{-15.0, -22.0}, {-15.0, 22.0}, {15.0, 22.0}, {15.0, -22.0}};
    FloatQuad d;
    for (int k = 0; k < 4; ++k) {
      const double v = half[k][0], h = half[k][1];
      d[k] = {static_cast<float>(20.0 + v * std::cos(angle) - h * std::sin(angle)),
              static_cast<float>(28.0 + v * std::sin(angle) + h * std::cos(angle))};
    }
    const int16_t mode = static_cast<int16_t>(rng() % 4);
    const int16_t alphaOnly = static_cast<int16_t>(rng() % 4 == 0);
    auto draw = [&] {
      out.CopyPixels(background);
      out.DrawQuad(source, s, d, 255, mode, alphaOnly, false, kPixelBlack, 0, nullptr);
      return PictureOf(out);
    };
    const Picture reference = [&] {
      const RowRunsScope singlePixels(false);
      return draw();
    }();
    ASSERT_TRUE(SameOnRoadsAs(reference, draw, kEveryRoad, "one pixel at a time"))
        << "sliver " << i << ": v " << v0 << " + " << dv << ", u " << u0 << " + " << du;
  }
}

}  // namespace
}  // namespace korvo
