#include "filters/wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "engine/pin_weights.h"
#include "filters/waveform.h"
#include "platform/memory.h"
#include "tests/filters/distortion_fixture.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using testing::At;
using testing::MakeImage;
using testing::PatternImage;
using testing::SamePixels;

constexpr int32_t kBest = 2;
constexpr int32_t kDraft = 1;
constexpr int32_t kHigh = 0, kMed = 1, kLow = 2;

// The arguments of RenderWave with neutral values.
struct WaveArgs {
  float height = 0.0f;
  float angular = 0.0f;
  float width = 0.5f;
  float angle = 0.0f;
  float phase = 0.0f;
  uint32_t waveform = kWaveSquare;
  int32_t pin = 0;
  float chaos = 1.0f;
  int32_t antialias = kLow;
  float chaosBlend = 0.0f;
  uint8_t field = 0;
  int32_t quality = kDraft;
  int32_t intensity = kIntensityNormal;
};

void Render(const ImageBuffer& source, ImageBuffer& destination, const WaveArgs& a) {
  RenderWave(source, destination, a.height, a.angular, a.width, a.angle, a.phase, a.waveform, a.pin,
             a.chaos, a.antialias, a.chaosBlend, a.field, a.quality, a.intensity);
}

using WaveTest = testing::DistortionTest;

// Every pixel (y, x) of `out` is the source pixel at from(y, x) = {row,
// column}, or transparent where that lies outside the source.
template <typename From>
void ExpectReadsFrom(const ImageBuffer& out, const ImageBuffer& source, From from) {
  for (int32_t y = 0; y < out.Height(); ++y) {
    for (int32_t x = 0; x < out.Width(); ++x) {
      const auto [row, column] = from(y, x);
      const bool inside =
          row >= 0 && row < source.Height() && column >= 0 && column < source.Width();
      EXPECT_EQ(At(out, y, x), inside ? At(source, row, column) : kPixelTransparent)
          << y << "," << x;
    }
  }
}

struct Sampling {
  int32_t quality;
  int32_t antialias;
};
constexpr Sampling kAllModes[] = {{kBest, kHigh}, {kBest, kMed}, {kDraft, kLow}};

TEST_F(WaveTest, ZeroHeightsGiveTheSourceBack) {
  auto source = PatternImage(13, 9);
  for (const Sampling& m : kAllModes) {
    for (uint32_t waveform : {0u, 3u, 17u}) {
      auto out = MakeImage(13, 9);
      WaveArgs a;
      a.waveform = waveform;
      a.quality = m.quality;
      a.antialias = m.antialias;
      a.angle = 33.0f;
      a.phase = 71.0f;
      Render(*source, *out, a);
      EXPECT_TRUE(SamePixels(*source, *out))
          << m.quality << "/" << m.antialias << " kind " << waveform;
    }
  }
  EXPECT_EQ(PinRowWeights(), nullptr);  // the render frees its pin tables
}

TEST_F(WaveTest, ZeroHeightsWithPinningKeepTheGridForNearestSampling) {
  auto source = PatternImage(13, 9);
  for (int32_t pin = 0; pin <= 10; ++pin) {
    auto out = MakeImage(13, 9);
    WaveArgs a;
    a.pin = pin;
    Render(*source, *out, a);
    EXPECT_TRUE(SamePixels(*source, *out)) << "pin " << pin;
  }
}

// Where each pixel reads, for one kind of push. W = 16 and a wave width of
// 0.5: k = 22.5 degrees per pixel, so the square wave is +1 for distances
// 0..8 and -1 for 9..15. A height of 0.125 is one pixel (0.125 * 16 / 2).
struct MappingCase {
  const char* what;
  int32_t height;  // of the picture; all are 16 wide
  WaveArgs args;
  std::pair<int32_t, int32_t> (*from)(int32_t y, int32_t x);
};

TEST_F(WaveTest, EachPixelReadsWhereTheWavePushesIt) {
  const MappingCase cases[] = {
      {"angle 0 travels along the columns", 6, WaveArgs{.height = 0.125f},
       [](int32_t y, int32_t x) { return std::pair(y, x <= 8 ? x + 1 : x - 1); }},
      {"angle 90 travels along the rows", 12, WaveArgs{.height = 0.125f, .angle = 90.0f},
       [](int32_t y, int32_t x) { return std::pair(y <= 8 ? y + 1 : y - 1, x); }},
      // Area sampling maps the four corners of each pixel, each corner row
      // with its own place on the wave. Along the rows the square wave moves
      // corner rows 0..8 down by one and 9.. up by one: pixel rows 0..7 show
      // source row y + 1, row 8 (top corners at 9, bottom corners back at 8)
      // source row 8, and rows 9.. source row y - 1.
      {"area sampling maps each corner row on its own", 12,
       WaveArgs{.height = 0.125f, .angle = 90.0f, .antialias = kHigh, .quality = kBest},
       [](int32_t y, int32_t x) {
         return std::pair(y < 8 ? y + 1 : y == 8 ? 8 : y - 1, x);
       }},
      // Angle 0: across is the row direction, negative for a positive wave.
      {"the angular height pushes across the direction", 6, WaveArgs{.angular = 0.125f},
       [](int32_t y, int32_t x) { return std::pair(x <= 8 ? y - 1 : y + 1, x); }},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = PatternImage(16, c.height);
    auto out = MakeImage(16, c.height);
    Render(*source, *out, c.args);
    ExpectReadsFrom(*out, *source, c.from);
  }
}

TEST_F(WaveTest, ZeroWaveWidthIsHalfAPeriodPerPixel) {
  auto source = PatternImage(16, 3);
  auto out = MakeImage(16, 3);
  WaveArgs a;
  a.width = 0.0f;
  a.waveform = kWaveTriangle;  // -1 at 0 degrees, +1 at 180
  a.height = 0.125f;
  Render(*source, *out, a);
  for (int32_t x = 0; x < 16; ++x) {
    const int32_t from = x % 2 == 0 ? x - 1 : x + 1;
    const Pixel expected = (from < 0 || from >= 16) ? kPixelTransparent : At(*source, 1, from);
    EXPECT_EQ(At(*out, 1, x), expected) << x;
  }
}

TEST_F(WaveTest, FieldsHalveTheMappedRow) {
  auto source = PatternImage(16, 8);
  auto out = MakeImage(16, 8);
  WaveArgs a;
  a.height = 0.125f;
  a.angle = 90.0f;
  a.field = 1;
  Render(*source, *out, a);
  // Frame row 2y: the wave is +1 up to 2y * 22.5 = 180, so rows 0..4 read
  // (2y + 1) / 2 and nearest rounds that up; the rest read (2y - 1) / 2.
  for (int32_t y = 0; y < 8; ++y) {
    const int32_t from = y <= 4 ? y + 1 : y;
    EXPECT_EQ(At(*out, y, 3), At(*source, from, 3)) << y;
  }
}

TEST_F(WaveTest, PinnedColumnsReadThemselves) {
  auto source = PatternImage(16, 6);
  auto out = MakeImage(16, 6);
  WaveArgs a;
  a.height = 0.125f;
  a.pin = 4;  // "Pin Left": column 0 keeps its own position
  Render(*source, *out, a);
  for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(At(*out, y, 0), At(*source, y, 0)) << y;
  EXPECT_EQ(At(*out, 2, 8), At(*source, 2, 9));  // far from the pinned edge
}

TEST_F(WaveTest, FootprintsAllOutsideBecomeTransparentBlack) {
  auto source = PatternImage(16, 6);
  for (const Sampling& m : kAllModes) {
    auto out = MakeImage(16, 6);
    WaveArgs a;
    a.waveform = 25;  // an unknown kind is the sine
    a.phase = 90.0f;  // sine 1 at column 0
    a.width = 100.0f;
    a.height = 4.0f;  // 32 pixels to the right
    a.quality = m.quality;
    a.antialias = m.antialias;
    Render(*source, *out, a);
    EXPECT_EQ(At(*out, 3, 0), Pixel(0, 0, 0, 0)) << m.quality << "/" << m.antialias;
  }
}

TEST_F(WaveTest, IntensityScalesHeightsAndWidth) {
  auto source = PatternImage(16, 8);
  struct Case {
    int32_t intensity;
    float heightFactor;
    float widthFactor;
  } cases[] = {{kIntensityLow, 0.1f, 1.0f},
               {kIntensitySuper, 10.0f, 5.0f},
               {kIntensityHyper, 100.0f, 100.0f}};
  for (const Case& c : cases) {
    for (const Sampling& m : kAllModes) {
      auto scaled = MakeImage(16, 8);
      auto plain = MakeImage(16, 8);
      WaveArgs a;
      a.waveform = kWaveSine;
      a.angle = 30.0f;
      a.height = 0.1f;
      a.angular = 0.05f;
      a.width = 0.02f;
      a.quality = m.quality;
      a.antialias = m.antialias;
      WaveArgs b = a;
      a.intensity = c.intensity;
      b.height = static_cast<float>(static_cast<double>(a.height) * c.heightFactor);
      b.angular = static_cast<float>(static_cast<double>(a.angular) * c.heightFactor);
      b.width = static_cast<float>(static_cast<double>(a.width) * c.widthFactor);
      Render(*source, *scaled, a);
      Render(*source, *plain, b);
      EXPECT_TRUE(SamePixels(*scaled, *plain)) << "intensity " << c.intensity;
    }
  }
}

TEST_F(WaveTest, ChaosBlendZeroIsThePlainWaveform) {
  auto source = PatternImage(16, 8);
  WaveArgs a;
  a.height = 0.2f;
  a.angle = 20.0f;
  a.waveform = kWaveSawtooth;
  a.chaos = 7.3f;
  auto withChaos = MakeImage(16, 8);
  Render(*source, *withChaos, a);
  a.chaos = 1.0f;
  auto plain = MakeImage(16, 8);
  Render(*source, *plain, a);
  EXPECT_TRUE(SamePixels(*withChaos, *plain));
  // A full blend is the morph alone: chaos 1 is Spectrum 1.
  a.chaosBlend = 1.0f;
  auto morph = MakeImage(16, 8);
  Render(*source, *morph, a);
  WaveArgs b = a;
  b.chaosBlend = 0.0f;
  b.waveform = kWaveSpectrum1;
  auto spectrum = MakeImage(16, 8);
  Render(*source, *spectrum, b);
  EXPECT_TRUE(SamePixels(*morph, *spectrum));
}

TEST_F(WaveTest, DifferentSizesRenderTheCommonAreaAndClearTheRest) {
  auto small = PatternImage(6, 4);
  for (const Sampling& m : kAllModes) {
    auto out = testing::FilledImage(10, 7, Pixel(9, 9, 9, 9));
    WaveArgs a;
    a.quality = m.quality;
    a.antialias = m.antialias;
    Render(*small, *out, a);
    testing::ExpectCommonAreaThenTransparent(*out, *small);
  }
  // A source larger than the destination only fills the destination.
  auto big = PatternImage(20, 12);
  auto out = MakeImage(6, 4);
  WaveArgs a;
  a.height = 0.3f;
  a.quality = kBest;
  a.antialias = kHigh;
  Render(*big, *out, a);
  // A source without pixels clears the destination.
  ImageBuffer empty;
  out->Fill(Pixel(9, 9, 9, 9));
  Render(empty, *out, a);
  EXPECT_EQ(At(*out, 3, 5), kPixelTransparent);
}

TEST_F(WaveTest, OutOfMemoryLeavesTheDestinationAlone) {
  auto source = PatternImage(8, 5);
  // The three working blocks, then the two pin tables.
  for (int64_t k : {0, 1, 2, 3, 4}) {
    auto out = testing::FilledImage(8, 5, Pixel(9, 9, 9, 9));
    services_.memoryErrors = 0;
    ArmAllocationFailure(k);
    WaveArgs a;
    a.height = 0.3f;
    Render(*source, *out, a);
    ArmAllocationFailure(-1);
    EXPECT_EQ(services_.memoryErrors, 1) << k;
    EXPECT_EQ(At(*out, 2, 2), Pixel(9, 9, 9, 9)) << k;
    EXPECT_EQ(PinRowWeights(), nullptr);
  }
}

TEST_F(WaveTest, AbortStopsAtThePoll) {
  auto source = PatternImage(8, 5);
  for (const Sampling& m : kAllModes) {
    auto out = testing::FilledImage(8, 5, Pixel(9, 9, 9, 9));
    services_.polls = 0;
    services_.stopAtPoll = 2;
    WaveArgs a;
    a.quality = m.quality;
    a.antialias = m.antialias;
    Render(*source, *out, a);
    EXPECT_EQ(services_.polls, 3);
    EXPECT_EQ(At(*out, 0, 0), kPixelTransparent);  // cleared by the poll
    EXPECT_EQ(At(*out, 4, 7), kPixelTransparent);
  }
  // Without clearing (the DVE's poll) the rows written so far stay.
  services_.clearOnStop = false;
  services_.polls = 0;
  services_.stopAtPoll = 2;
  auto out = testing::FilledImage(8, 5, Pixel(9, 9, 9, 9));
  Render(*source, *out, WaveArgs{});
  EXPECT_EQ(At(*out, 1, 3), At(*source, 1, 3));
  EXPECT_EQ(At(*out, 2, 3), Pixel(9, 9, 9, 9));
}

TEST_F(WaveTest, NonFiniteArgumentsStayInsideTheImages) {
  auto source = PatternImage(8, 5);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::nanf("");
  for (const Sampling& m : kAllModes) {
    for (float v : {inf, -inf, nan, 1.0e30f}) {
      auto out = MakeImage(8, 5);
      WaveArgs a;
      a.height = v;
      a.angular = v;
      a.width = v;
      a.angle = v;
      a.phase = v;
      a.chaos = v;
      a.chaosBlend = 0.5f;
      a.quality = m.quality;
      a.antialias = m.antialias;
      Render(*source, *out, a);
      // Every mapped position is no number or far off the source.
      for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 8; ++x)
          EXPECT_EQ(At(*out, y, x), kPixelTransparent)
              << v << " at " << y << "," << x << " quality " << m.quality;
    }
  }
}

}  // namespace
}  // namespace korvo
