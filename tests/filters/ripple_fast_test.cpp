// The ripple's fast road (the half-plane row built and mirrored in one pass,
// its arithmetic four cells at a time where the CPU has AVX2) must leave
// every warp-field position and every rendered pixel exactly as the plain
// road does, on random settings: every wave kind, heights, twirls, stretch
// angles, centres off the image, fields, pins, and huge or NaN values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "filters/ripple.h"
#include "filters/warp_field.h"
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

struct Settings {
  int32_t width = 0;
  int32_t height = 0;
  uint8_t field = 0;
  float centreRow = 0.0f;
  float centreColumn = 0.0f;
  float Hr = 0.0f;
  float Ha = 0.0f;
  float k = 0.0f;
  float R = 0.0f;
  float s = 1.0f;
  float angle = 0.0f;
  float phase = 0.0f;
  int32_t twirl = 0;
  uint32_t kind = kWaveSine;
  float chaos = 1.0f;
  float chaosBlend = 0.0f;
};

class RippleFastTest : public ::testing::Test {
 protected:
  testing::FakeServices services_;
  std::mt19937 rng_{2026};

  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
  bool OneIn(uint32_t n) { return rng_() % n == 0; }
  // Now and then a value no slider gives.
  float Wild(float usual) {
    switch (rng_() % 24) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return 1e30f;
      case 2: return -1e30f;
      case 3: return std::numeric_limits<float>::infinity();
      case 4: return 0.0f;
      default: return usual;
    }
  }

  Settings Random() {
    Settings c;
    // Now and then as wide as an image may be, for offsets far from the centre.
    const bool wide = OneIn(100);
    c.width =
        wide ? 4095 - static_cast<int32_t>(rng_() % 100) : 1 + static_cast<int32_t>(rng_() % 90);
    c.height = wide ? 1 + static_cast<int32_t>(rng_() % 6) : 1 + static_cast<int32_t>(rng_() % 70);
    c.field = static_cast<uint8_t>(rng_() % 3 == 0 ? 1 : 0);
    c.centreRow = Wild(Uniform(-0.5f, 1.5f) * c.height);
    c.centreColumn = Wild(Uniform(-0.5f, 1.5f) * c.width);
    c.Hr = Wild(Uniform(-30.0f, 30.0f));
    c.Ha = Wild(Uniform(-30.0f, 30.0f));
    c.k = Wild(Uniform(0.5f, 40.0f));
    c.R = Wild(Uniform(0.0f, 1.5f) * c.width);
    // Mostly stretched off the right angles (the half plane); sometimes a
    // right angle or hardly stretched (the quadrant).
    c.s = OneIn(6) ? 1.005f : Wild(Uniform(0.1f, 12.0f));
    c.angle = OneIn(4) ? 90.0f * static_cast<float>(rng_() % 5) : Wild(Uniform(-720.0f, 720.0f));
    c.phase = Wild(Uniform(-360.0f, 720.0f));
    c.twirl = static_cast<int32_t>(rng_() % 5);  // 4 names no item
    c.kind = static_cast<uint32_t>(rng_() % 26);
    c.chaos = Uniform(1.0f, 14.0f);
    c.chaosBlend = OneIn(3) ? Uniform(0.0f, 1.0f) : 0.0f;
    return c;
  }
};

// The field a context leaves: for every row whether it is valid, its span
// and the bits of its positions.
std::vector<uint32_t> FieldBits(const Settings& c, const ImageBuffer& source) {
  PrepareDistortionWaveTables(c.kind, c.chaos, c.chaosBlend);
  PointSampler sampler = testing::SamplerFor(source, c.field);
  RippleContext context(sampler, c.centreRow, c.centreColumn, source, c.Hr, c.Ha, c.k, c.R, c.s,
                        c.angle, c.phase, c.twirl, DistortionWaveTable());
  std::vector<uint32_t> bits;
  if (!context.Ok()) return bits;
  context.RenderRowPairs();
  WarpField& field = context.Field();
  for (int32_t i = 0; i < field.Rows(); ++i) {
    bits.push_back(field.RowValid(i) ? 1u : 0u);
    if (!field.RowValid(i)) continue;
    bits.push_back(static_cast<uint32_t>(field.SpanStart(i)));
    bits.push_back(static_cast<uint32_t>(field.SpanEnd(i)));
    for (int32_t j = field.SpanStart(i); j <= field.SpanEnd(i); ++j) {
      uint32_t v, h;
      std::memcpy(&v, &field.Row(i)[j].v, 4);
      std::memcpy(&h, &field.Row(i)[j].h, 4);
      bits.push_back(v);
      bits.push_back(h);
    }
  }
  return bits;
}

TEST_F(RippleFastTest, FieldsMatchThePlainRoad) {
  int32_t halfPlanes = 0;
  int32_t quadrants = 0;
  for (int n = 0; n < 3000; ++n) {
    const Settings c = Random();
    const auto source = MakeImage(c.width, c.height);
    ASSERT_TRUE(SameOnEveryRoad([&] { return FieldBits(c, *source); }))
        << "case " << n << " size " << c.width << "x" << c.height << " centre " << c.centreRow
        << "," << c.centreColumn << " Hr " << c.Hr << " Ha " << c.Ha << " k " << c.k << " R " << c.R
        << " s " << c.s << " angle " << c.angle << " phase " << c.phase << " twirl " << c.twirl
        << " kind " << c.kind << " field " << int{c.field};
    PointSampler sampler = testing::SamplerFor(*source, c.field);
    RippleContext context(sampler, c.centreRow, c.centreColumn, *source, c.Hr, c.Ha, c.k, c.R, c.s,
                          c.angle, c.phase, c.twirl, DistortionWaveTable());
    if (context.Grid()->Rows() > 0) ++(context.Symmetric() ? quadrants : halfPlanes);
  }
  EXPECT_GT(halfPlanes, 1000);
  EXPECT_GT(quadrants, 600);
}

// The radius is taken in float only while x x + u u stays below 2^22 (both
// exact in float): rows and columns reaching 2048 pixels from the centre
// cross that bound inside a group of cells, in the quadrant and the half
// plane, with fields (whole-number u) and without.
TEST_F(RippleFastTest, RadiiAcrossTheFloatBoundMatchThePlainRoad) {
  struct Case {
    int32_t width, height;
    uint8_t field;
    float centreRow, centreColumn, s, angle;
  };
  const Case cases[] = {
      {4095, 3, 0, 1.0f, 0.0f, 1.2f, 30.0f},        // half plane, x up to 4095
      {4095, 3, 0, 1.0f, 2047.0f, 1.0f, 0.0f},      // circle: x crosses 2048 at both ends
      {4095, 2, 1, 0.0f, 4094.0f, 3.0f, 0.0f},      // quadrant, fields
      {4095, 5, 0, 2.0f, 2048.0f, 0.4f, 135.0f},    // half plane, squeezed
      {3000, 4, 1, -2040.0f, 1500.0f, 1.0f, 0.0f},  // u near 2048: every group outside
  };
  for (const Case& k : cases) {
    Settings c;
    c.width = k.width;
    c.height = k.height;
    c.field = k.field;
    c.centreRow = k.centreRow;
    c.centreColumn = k.centreColumn;
    c.Hr = 7.0f;
    c.Ha = -5.0f;
    c.k = 3.0f;
    c.R = 3000.0f;
    c.s = k.s;
    c.angle = k.angle;
    c.phase = 40.0f;
    c.twirl = kTwirl;
    const auto source = MakeImage(c.width, c.height);
    ASSERT_FALSE(FieldBits(c, *source).empty());
    EXPECT_TRUE(SameOnEveryRoad([&] { return FieldBits(c, *source); }))
        << "width " << c.width << " centre " << c.centreRow << "," << c.centreColumn;
  }
}

TEST_F(RippleFastTest, RendersMatchThePlainRoad) {
  for (int n = 0; n < 300; ++n) {
    const int32_t W = 1 + static_cast<int32_t>(rng_() % 80);
    const int32_t H = 1 + static_cast<int32_t>(rng_() % 60);
    const auto source = PatternImage(W, H);
    for (int32_t y = 0; y < H; y += 3) source->RowPixels(y)[(y * 7) % W].alpha = 60;
    const float height = Wild(Uniform(-0.3f, 0.3f)), angular = Wild(Uniform(-0.3f, 0.3f));
    const float width = Wild(Uniform(0.01f, 0.5f)), radius = Wild(Uniform(0.0f, 1.5f));
    const float stretch = Wild(Uniform(0.1f, 4.0f)), angle = Wild(Uniform(-360.0f, 360.0f));
    const float phase = Uniform(0.0f, 360.0f);
    const uint32_t kind = static_cast<uint32_t>(rng_() % 26);
    const int32_t pin = static_cast<int32_t>(rng_() % 4);
    const int32_t twirl = static_cast<int32_t>(rng_() % 5);
    const float cx = Wild(Uniform(-0.5f, 1.5f)), cy = Wild(Uniform(-0.5f, 1.5f));
    const uint8_t field = static_cast<uint8_t>(rng_() % 3 == 0 ? 1 : 0);
    const int32_t intensity = static_cast<int32_t>(rng_() % 4);
    const int32_t quality = rng_() % 2 ? 2 : 1;
    const int32_t antialias = static_cast<int32_t>(rng_() % 3);
    const float chaosBlend = OneIn(3) ? Uniform(0.0f, 1.0f) : 0.0f;
    auto render = [&](ImageBuffer& out) {
      RenderPlugInRipple(*source, out, height, angular, width, radius, stretch, angle, phase, kind,
                         pin, twirl, cx, cy, Uniform(1.0f, 14.0f), antialias, field, chaosBlend,
                         quality, intensity);
    };
    const uint32_t seed = rng_();
    ASSERT_TRUE(SameOnEveryRoad([&] {
      auto out = MakeImage(W, H);
      rng_.seed(seed);
      render(*out);
      return PictureOf(*out);
    })) << "case "
        << n;
  }
}

}  // namespace
}  // namespace korvo
