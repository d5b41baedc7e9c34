// The Wave's fast road (rows of corners mapped four at a time, area cells
// box-filtered straight from the corner rows) must give the plain road's
// positions and pixels: whole renders on random settings and odd sizes,
// and the two row kernels on their own against their references.
#include "filters/wave_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/area_sampler.h"
#include "filters/warp_field.h"
#include "filters/wave.h"
#include "filters/waveform.h"
#include "tests/filters/distortion_fixture.h"
#include "tests/support/fake_services.h"
#include "tests/support/roads.h"

namespace korvo {
namespace {

using testing::MakeImage;
using testing::PatternImage;
using testing::PictureOf;
using testing::SameOnEveryRoad;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class WaveRowsTest : public ::testing::Test {
 protected:
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  int32_t Pick(int32_t n) { return static_cast<int32_t>(rng_() % static_cast<uint32_t>(n)); }
  // Mostly ordinary values, sometimes an edge one.
  float Value(float lo, float hi, std::initializer_list<float> odd) {
    if (Pick(8) == 0) return *(odd.begin() + Pick(static_cast<int32_t>(odd.size())));
    return Uniform(lo, hi);
  }

  testing::FakeServices services_;
  std::mt19937 rng_{2025};
};

// A busy picture with some transparency, so that colour and alpha average
// apart.
std::unique_ptr<ImageBuffer> Picture(int32_t width, int32_t height) {
  auto image = PatternImage(width, height);
  for (int32_t y = 0; y < height; y += 2) {
    for (int32_t x = y % 3; x < width; x += 5)
      image->RowPixels(y)[x].alpha = static_cast<uint8_t>(x * 7 + y);
  }
  return image;
}

TEST_F(WaveRowsTest, RendersLikeThePlainRoad) {
  struct Size {
    int32_t width, height;
  };
  const Size sizes[] = {{1, 1}, {2, 3}, {5, 4}, {9, 13}, {31, 7}, {71, 53}, {130, 37}};
  for (int i = 0; i < 400; ++i) {
    const Size size = sizes[Pick(7)];
    const auto source = Picture(size.width, size.height);
    const float height = Value(-0.3f, 0.3f, {0.0f, 4.0f, -50.0f, 1e30f, kNaN, kInf});
    const float angular = Value(-0.3f, 0.3f, {0.0f, 3.0f, 1e9f, kNaN, -kInf});
    const float width = Value(0.01f, 1.5f, {0.0f, -1.0f, 1e-7f, 1e30f, kNaN});
    const float angle = Value(-360.0f, 360.0f, {0.0f, 90.0f, 180.0f, -90.0f, 45.0f, 1e9f, kNaN});
    const float phase = Value(-720.0f, 720.0f, {0.0f, 40000.0f, -1e12f, kNaN});
    const uint32_t waveform = static_cast<uint32_t>(Pick(26));
    const int32_t pin = Pick(12);
    const float chaos = Uniform(0.0f, 15.0f);
    const int32_t antialias = Pick(8) == 0 ? 7 : Pick(3);
    const float chaosBlend = Pick(3) == 0 ? Uniform(0.0f, 1.0f) : 0.0f;
    const uint8_t field = static_cast<uint8_t>(Pick(2));
    const int32_t quality = Pick(3) == 0 ? 1 : 2;
    const int32_t intensity = Pick(4);
    auto render = [&](ImageBuffer& out) {
      RenderWave(*source, out, height, angular, width, angle, phase, waveform, pin, chaos,
                 antialias, chaosBlend, field, quality, intensity);
    };
    // A destination of another size now and then: the common area only.
    const int32_t outWidth = Pick(6) == 0 ? size.width + 2 : size.width;
    const int32_t outHeight = Pick(6) == 0 ? std::max(1, size.height - 1) : size.height;
    ASSERT_TRUE(SameOnEveryRoad([&] {
      const auto out = MakeImage(outWidth, outHeight);
      render(*out);
      return PictureOf(*out);
    })) << "case "
        << i << " size " << size.width << "x" << size.height << " heights " << height << ","
        << angular << " width " << width << " angle " << angle << " phase " << phase << " waveform "
        << waveform << " pin " << pin << " antialias " << antialias << " field " << int(field)
        << " quality " << quality;
  }
}

// The benchmark's frame settings on a picture large enough for the fast
// cells to run over whole rows, at every angle kind and sampling mode.
TEST_F(WaveRowsTest, LargerFramesRenderLikeThePlainRoad) {
  const auto source = Picture(203, 97);
  for (float angle : {30.0f, 0.0f, 90.0f, 180.0f, -90.0f, 200.0f}) {
    for (int32_t pin : {0, 1, 2}) {
      for (uint8_t field : {0, 1}) {
        const int32_t quality = pin == 2 ? 1 : 2;
        const int32_t antialias = pin == 2 ? 2 : field;
        ASSERT_TRUE(SameOnEveryRoad([&] {
          const auto out = MakeImage(203, 97);
          RenderWave(*source, *out, 0.02f, 0.03125f, 0.0625f, angle, 45.0f, kWaveSine, pin, 1.0f,
                     antialias, 0.0f, field, quality, kIntensityNormal);
          return PictureOf(*out);
        })) << angle
            << " " << pin << " " << int(field);
      }
    }
  }
}

// MapWaveRowFast against WaveMapping::MapRow: every position bit for bit,
// the corner rows agreeing with the points, with and without pins (also
// tables too short for the row, which leave the points unpinned).
TEST_F(WaveRowsTest, MapsRowsLikeThePlainMap) {
  if (!WaveRowsFast()) GTEST_SKIP() << "no AVX2";
  BuildWaveTable(DistortionWaveTable(), kWaveSine, 1);
  constexpr int32_t kColumns = 150;
  std::vector<float> projection(kColumns + 1);
  std::vector<PinWeightPair> columnPins(kColumns + 1), rowPins(40);
  for (int i = 0; i < 300; ++i) {
    const double c = Value(-1.0f, 1.0f, {0.0f, -0.0f, 1.0f});
    for (int32_t x = 0; x <= kColumns; ++x) projection[x] = static_cast<float>(x * c);
    // Pairs that pin, pairs that do not ((+0, 1)), and (-0, 1), which turns
    // a zero's sign.
    auto pair = [&]() -> PinWeightPair {
      switch (Pick(4)) {
        case 0: return {Uniform(0.0f, 1.0f), Uniform(0.0f, 1.0f)};
        case 1: return {Pick(8) == 0 ? -0.0f : 0.0f, 1.0f};
        default: return {0.0f, 1.0f};
      }
    };
    for (auto& p : columnPins) p = pair();
    for (auto& p : rowPins) p = pair();
    PointSampler sampler;
    sampler.width = Pick(200);
    sampler.height = Pick(50);
    const bool pin = Pick(2) == 0;
    const int32_t columnCount = Pick(4) == 0 ? Pick(kColumns) : kColumns + 1;
    const WaveMapping map{projection.data(),
                          &DistortionWaveTable(),
                          &sampler,
                          Value(0.01f, 20.0f, {180.0f, kNaN, 1e30f}),
                          Value(-400.0f, 400.0f, {1e10f, kNaN}),
                          Value(-80.0f, 80.0f, {0.0f, 1e30f, kNaN}),
                          Value(-80.0f, 80.0f, {0.0f, -1e35f}),
                          c,
                          Value(-1.0f, 1.0f, {0.0f, 1.0f}),
                          Pick(2) == 0,
                          pin,
                          Pick(8) == 0 ? nullptr : columnPins.data(),
                          columnCount,
                          rowPins.data(),
                          static_cast<int32_t>(rowPins.size())};
    const int32_t r = Pick(45);
    const float rowTerm = Value(-100.0f, 100.0f, {0.0f, kNaN});
    const int32_t first = Pick(10);
    const int32_t last = first + Pick(kColumns - first + 1) - 1;
    // Without kept values, then three rows with kept ones: the third has
    // the second's term (its values are reused), the fourth another term.
    std::vector<float> kept(kColumns + 1);
    WaveRowValues values;
    values.w = kept.data();
    const int32_t rows[] = {r, r, Pick(45), Pick(45)};
    const float terms[] = {rowTerm, rowTerm, rowTerm, rowTerm + 1.0f};
    for (int32_t pass = 0; pass < 4; ++pass) {
      std::vector<SamplePoint> plain(kColumns + 1), fast(kColumns + 1);
      std::vector<float> v(kColumns + 1), h(kColumns + 1);
      std::vector<int32_t> inside(kColumns + 1);
      map.MapRow(rows[pass], first, last, terms[pass], plain.data());
      // The last pass keeps no corner row (the points alone are wanted).
      const bool keep = pass != 3;
      MapWaveRowFast(map, rows[pass], first, last, terms[pass], fast.data(),
                     keep ? WaveCornerRow{v.data(), h.data(), inside.data()} : WaveCornerRow{},
                     pass == 0 ? nullptr : &values);
      for (int32_t x = first; x <= last; ++x) {
        ASSERT_EQ(std::memcmp(&fast[x].v, &plain[x].v, sizeof(float)), 0)
            << "case " << i << " pass " << pass << " column " << x;
        ASSERT_EQ(std::memcmp(&fast[x].h, &plain[x].h, sizeof(float)), 0)
            << "case " << i << " pass " << pass << " column " << x;
        ASSERT_EQ(fast[x].inBounds, plain[x].inBounds) << "case " << i << " column " << x;
        if (!keep) continue;
        ASSERT_EQ(std::memcmp(&v[x], &plain[x].v, sizeof(float)), 0);
        ASSERT_EQ(std::memcmp(&h[x], &plain[x].h, sizeof(float)), 0);
        ASSERT_EQ(inside[x], plain[x].inBounds ? -1 : 0);
      }
    }
  }
}

// SampleWaveCells against SampleCells on random corner rows: cells inside,
// across the edges, outside, folded, tiny (bilinear), wide (past the small
// box), near the last rows and columns, and corners that are not numbers.
TEST_F(WaveRowsTest, SamplesCellsLikeThePlainCells) {
  if (!WaveRowsFast()) GTEST_SKIP() << "no AVX2";
  for (int i = 0; i < 300; ++i) {
    const int32_t sw = 4 + Pick(40), sh = 4 + Pick(30);
    const auto source = Picture(sw, sh);
    PointSampler sampler;
    sampler.width = sw;
    sampler.height = sh;
    const int32_t width = 1 + Pick(60);
    // Now and then cells too thin for the box filter's 1/256-pixel steps
    // one way (rows a hair apart, or columns), which the fast cells leave
    // to the area sampler.
    const float spread = Value(0.2f, 3.0f, {0.0f, 0.0f, 0.01f, 6.0f});
    const float baseV = Uniform(-2.0f, static_cast<float>(sh) + 1.0f);
    const float rowGap = Pick(3) == 0 ? Value(0.0f, 0.01f, {0.0f, 1e-5f}) : Uniform(0.0f, 2.0f);
    auto corners = [&](std::vector<SamplePoint>& points, std::vector<float>& v,
                       std::vector<float>& h, std::vector<int32_t>& inside, float rowV) {
      points.assign(width + 1, SamplePoint{});
      v.assign(width + 1, 0.0f);
      h.assign(width + 1, 0.0f);
      inside.assign(width + 1, 0);
      const float step = Pick(5) == 0 ? Value(0.0f, 0.01f, {0.0f, 1e-5f}) : Uniform(0.02f, 1.5f);
      const float start = Uniform(-3.0f, static_cast<float>(sw));
      for (int32_t x = 0; x <= width; ++x) {
        SamplePoint& p = points[x];
        p.v = rowV + Uniform(-spread, spread);
        p.h = start + step * static_cast<float>(x) + Uniform(-spread, spread);
        if (Pick(40) == 0) p.v = kNaN;
        if (Pick(60) == 0) p.h = static_cast<float>(sw);
        if (Pick(60) == 0) p.v = static_cast<float>(sh);
        sampler.MarkInBounds(p);
        v[x] = p.v;
        h[x] = p.h;
        inside[x] = p.inBounds ? -1 : 0;
      }
    };
    std::vector<SamplePoint> upper, lower;
    std::vector<float> uv, uh, lv, lh;
    std::vector<int32_t> ui, li;
    corners(upper, uv, uh, ui, baseV);
    corners(lower, lv, lh, li, baseV + rowGap);
    std::vector<Pixel> plain(width), fast(width);
    SampleCells(plain.data(), *source, upper.data(), lower.data(), 0, width - 1, false);
    SampleWaveCells(fast.data(), *source, WaveCornerRow{uv.data(), uh.data(), ui.data()},
                    WaveCornerRow{lv.data(), lh.data(), li.data()}, width);
    for (int32_t x = 0; x < width; ++x) {
      ASSERT_EQ(fast[x].Word(), plain[x].Word()) << "case " << i << " cell " << x;
    }
  }
}

}  // namespace
}  // namespace korvo
