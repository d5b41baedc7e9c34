#include "filters/bulge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "engine/fast_paths.h"
#include "engine/pin_weights.h"
#include "engine/simd.h"
#include "engine/trig.h"
#include "filters/waveform.h"
#include "platform/memory.h"
#include "tests/filters/distortion_fixture.h"
#include "tests/support/fake_services.h"
#include "tests/support/roads.h"

namespace korvo {
namespace {

using testing::At;
using testing::Decode;
using testing::MakeImage;

struct BulgeArgs {
  float height = 0.0f;
  float perspective = 0.0f;
  float radius = 0.2f;
  float stretchAngle = 0.0f;
  float stretch = 1.0f;
  float taper = 0.0f;
  int32_t pinMode = 0;
  float centreX = 0.5f;
  float centreY = 0.5f;
  int32_t antialias = 1;
  uint8_t field = 0;
  int32_t quality = 1;
};

void Render(const ImageBuffer& source, ImageBuffer& destination, const BulgeArgs& a) {
  RenderBulge(source, destination, a.height, a.perspective, a.radius, a.stretchAngle, a.stretch,
              a.taper, a.pinMode, a.centreX, a.centreY, a.antialias, a.field, a.quality);
}

// The lens as a user would describe it, in double precision with the
// library's trigonometry: where pixel (y, x) reads the source.
testing::ReadPosition ExpectedRead(const BulgeArgs& a, int32_t W, int32_t H, int32_t y, int32_t x) {
  double R = a.radius * W;
  double T = R * 0.01 * a.taper;
  const double h = std::copysign(std::sqrt(std::fabs(8.0 * a.height)), a.height) * W;
  double p = std::copysign(std::sqrt(std::fabs(8.0 * a.perspective)), a.perspective) * W;
  if (h > 0) p += h;
  double depth = h < 0 ? p - h : p;
  if (std::fabs(depth) < 0.01) depth = 0.01;
  const double cy = H * static_cast<double>(a.centreY);
  const double cx = W * static_cast<double>(a.centreX);
  const double dx = x - cx;
  const double dy = y - cy;
  const double r = std::hypot(dx, dy);
  const double angle = std::atan2(dy, dx);
  const double s = std::max(static_cast<double>(a.stretch), 0.1);
  if (s != 1.0) {
    const double b = angle - a.stretchAngle * M_PI / 180.0;
    const double g =
        std::sqrt(s * s / (std::cos(b) * std::cos(b) + s * s * std::sin(b) * std::sin(b)));
    R *= g;
    T *= g;
  }
  if (r > R) return {static_cast<double>(y), static_cast<double>(x)};
  double m = r * (1.0 - h * (R - r) / (depth * R));
  if (r > R - T) {
    const double f = (R - r) / T;
    m = (1.0 - f) * r + f * m;
  }
  return {cy + m * std::sin(angle), cx + m * std::cos(angle)};
}

using BulgeTest = testing::DistortionTest;

TEST(BulgeStretchFactor, SliderTable) {
  EXPECT_EQ(BulgeStretchFactor(0.0f), 1.0f);
  EXPECT_EQ(BulgeStretchFactor(10.0f), 2.0f);
  EXPECT_EQ(BulgeStretchFactor(-10.0f), 0.5f);
  EXPECT_EQ(BulgeStretchFactor(-100.0f), static_cast<float>(1.0 / 11.0));
}

TEST_F(BulgeTest, StretchBelowATenthCountsAsATenth) {
  auto source = testing::PatternImage(40, 32);
  BulgeArgs a;
  a.height = 0.05f;
  a.radius = 0.3f;
  a.stretchAngle = 30.0f;
  auto tenth = MakeImage(40, 32);
  auto eleventh = MakeImage(40, 32);
  auto fifth = MakeImage(40, 32);
  a.stretch = 0.1f;
  Render(*source, *tenth, a);
  a.stretch = BulgeStretchFactor(-100.0f);
  Render(*source, *eleventh, a);
  a.stretch = 0.2f;
  Render(*source, *fifth, a);
  EXPECT_TRUE(testing::SamePixels(*tenth, *eleventh));
  EXPECT_FALSE(testing::SamePixels(*tenth, *fifth));
}

TEST_F(BulgeTest, HeightZeroGivesTheSourceBack) {
  auto source = testing::PatternImage(40, 32);
  struct Case {
    int32_t quality;
    int32_t antialias;
    float taper;
    float stretch;
    int32_t pinMode;
    uint8_t field;
  } cases[] = {
      {1, 1, 0, 1, 0, 0},                                                   // bilinear
      {2, 0, 0, 1, 0, 0},                                                   // area
      {2, 0, 100, 1.5f, 1, 0}, {1, 2, 50, 0.6f, 2, 0}, {1, 1, 0, 1, 0, 1},  // one field
      {2, 0, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    BulgeArgs a;
    a.perspective = 0.2f;
    a.radius = 0.2f;
    a.quality = c.quality;
    a.antialias = c.antialias;
    a.taper = c.taper;
    a.stretch = c.stretch;
    a.pinMode = c.pinMode;
    a.field = c.field;
    auto out = MakeImage(40, 32);
    Render(*source, *out, a);
    EXPECT_LE(testing::MaxChannelDifference(*source, *out), 1)
        << "quality " << c.quality << " antialias " << c.antialias << " taper " << c.taper
        << " field " << int{c.field};
  }
}

// Every argument has its place: each pixel reads the source where the lens
// formula says, for arguments that all differ from one another.
TEST_F(BulgeTest, ReadsWhereTheLensFormulaSays) {
  const int32_t W = 48;
  const int32_t H = 40;
  auto source = testing::GradientImage(W, H);
  struct Case {
    float height;
    float perspective;
    float stretch;
    float stretchAngle;
  } cases[] = {{0.1f, 0.3f, 1.4f, 30.0f}, {0.3f, 0.1f, 1.4f, 30.0f}, {-0.02f, 0.05f, 0.7f, 120.0f}};
  for (const Case& c : cases) {
    BulgeArgs a;
    a.height = c.height;
    a.perspective = c.perspective;
    a.radius = 0.3f;
    a.taper = 40.0f;
    a.stretch = c.stretch;
    a.stretchAngle = c.stretchAngle;
    a.centreX = 0.45f;
    a.centreY = 0.55f;
    auto out = MakeImage(W, H);
    Render(*source, *out, a);
    const int32_t moved = testing::ExpectReadsAsComputed(
        *out, [&](int32_t y, int32_t x) { return std::optional(ExpectedRead(a, W, H, y, x)); });
    EXPECT_GT(moved, 30) << "height " << c.height;
  }
}

TEST_F(BulgeTest, PositiveHeightMagnifiesNegativePinches) {
  const int32_t W = 40;
  const int32_t H = 40;
  auto source = testing::GradientImage(W, H);
  for (float height : {0.05f, -0.05f}) {
    BulgeArgs a;
    a.height = height;
    a.perspective = 0.1f;
    a.radius = 0.3f;
    auto out = MakeImage(W, H);
    Render(*source, *out, a);
    const double c = 20.0;
    int32_t checked = 0;
    for (int32_t y = 10; y <= 30; ++y) {
      for (int32_t x = 10; x <= 30; ++x) {
        const double r = std::hypot(y - c, x - c);
        if (r < 3.0 || r > 10.0) continue;
        const testing::ReadPosition got = Decode(At(*out, y, x));
        const double m = std::hypot(got.v - c, got.h - c);
        if (height > 0) {
          EXPECT_LT(m, r - 0.2) << y << "," << x;
        } else {
          EXPECT_GT(m, r + 0.2) << y << "," << x;
        }
        ++checked;
      }
    }
    EXPECT_GT(checked, 100);
  }
}

TEST_F(BulgeTest, MappingIsContinuousAtTheRimAndTapersLinearly) {
  BuildWaveTable(SineWaveTable(), kWaveSine, 0);
  PointSampler sampler;
  sampler.width = 64;
  sampler.height = 64;
  const float cy = 32.0f;
  const float cx = 32.0f;
  const float R = 10.0f;
  const float h = 8.0f;
  const float p = 30.0f;
  // On the rim the pixel reads itself.
  SamplePoint rim = MapBulgePoint(32, 42, cy, cx, h, R, p, 0.0f, 1.0f, 0.0f, 0, 0, sampler);
  EXPECT_NEAR(rim.v, 32.0, 1e-3);
  EXPECT_NEAR(rim.h, 42.0, 1e-3);
  // Halfway in, without taper: m = r (1 - h (R - r) / (p R)).
  const double r = 5.0;
  const double m = r * (1.0 - h * (R - r) / (p * R));
  SamplePoint half = MapBulgePoint(32, 37, cy, cx, h, R, p, 0.0f, 1.0f, 0.0f, 0, 0, sampler);
  EXPECT_NEAR(half.h, 32.0 + m, 1e-3);
  // With taper 100 (T = R) the disc fades linearly from the identity at the
  // rim: f = (R - r) / R.
  const double f = (R - r) / R;
  SamplePoint tapered = MapBulgePoint(32, 37, cy, cx, h, R, p, 0.0f, 1.0f, R, 0, 0, sampler);
  EXPECT_NEAR(tapered.h, 32.0 + (1.0 - f) * r + f * m, 1e-3);
  EXPECT_EQ(tapered.inBounds, 1);
}

// The lens of one row map call, as the row and point maps take it.
struct RowLens {
  float cy, cx, h, R, p, angle, s, T;
  uint8_t field;
  int32_t pinMode;
};

// Maps columns first..last of every row in `rows` a row at a time, on the
// AVX2 road (where the CPU has it) and on the plain one, and compares each
// point's bits with the point map's. The pin tables are those of a
// `rows` x `columns` picture. False after the first difference.
bool RowMapGivesThePointMap(const RowLens& l, const PointSampler& sampler, int32_t rows,
                            int32_t columns, int32_t first, int32_t last,
                            const std::vector<int32_t>& rowsToMap, const char* what) {
  if (!BuildPinWeights(l.pinMode, rows, columns)) return false;
  bool same = true;
  std::vector<SamplePoint> row(static_cast<size_t>(last) + 2);
  for (bool wide : {true, false}) {
    const KernelChoiceScope kernels(wide);
    for (int32_t y : rowsToMap) {
      // A marker past the run: nothing may be written there.
      row[static_cast<size_t>(last) + 1].v = 1234.5f;
      MapBulgeRow(y, first, last, l.cy, l.cx, l.h, l.R, l.p, l.angle, l.s, l.T, l.field, l.pinMode,
                  sampler, row.data());
      EXPECT_EQ(row[static_cast<size_t>(last) + 1].v, 1234.5f) << what;
      for (int32_t x = first; x <= last && same; ++x) {
        const SamplePoint q = MapBulgePoint(y, x, l.cy, l.cx, l.h, l.R, l.p, l.angle, l.s, l.T,
                                            l.field, l.pinMode, sampler);
        const bool bits = std::memcmp(&q.v, &row[x].v, sizeof(float)) == 0 &&
                          std::memcmp(&q.h, &row[x].h, sizeof(float)) == 0 &&
                          q.inBounds == row[x].inBounds;
        EXPECT_TRUE(bits) << what << (wide ? " (AVX2)" : " (plain)") << " at " << y << "," << x
                          << ": " << row[x].v << "," << row[x].h << "," << int{row[x].inBounds}
                          << " for " << q.v << "," << q.h << "," << int{q.inBounds} << "; lens cy "
                          << l.cy << " cx " << l.cx << " h " << l.h << " R " << l.R << " p " << l.p
                          << " angle " << l.angle << " s " << l.s << " T " << l.T << " field "
                          << int{l.field} << " pin " << l.pinMode;
        same = bits;
      }
      if (!same) break;
    }
    if (!same) break;
  }
  FreePinWeights();
  return same;
}

// The render maps a row at a time: every point as the point map gives it,
// on lenses bulging out and in, stretched or not, tapered, pinned, on
// fields, centred off the picture.
TEST_F(BulgeTest, RowMapMatchesThePointMap) {
  auto source = testing::PatternImage(48, 40);
  BuildWaveTable(SineWaveTable(), kWaveSine, 0);
  AtanTable().BuildAtan();
  PointSampler sampler = testing::SamplerFor(*source);
  const RowLens lenses[] = {
      {20.0f, 24.0f, 9.0f, 15.0f, 30.0f, 0.0f, 1.0f, 0.0f, 0, 0},
      {20.5f, 17.3f, -12.0f, 30.0f, 8.0f, 30.0f, 1.5f, 6.0f, 0, 1},
      {10.0f, 30.0f, 25.0f, 22.0f, 0.01f, 135.0f, 0.4f, 22.0f, 1, 2},
      {-30.0f, 70.0f, 40.0f, 60.0f, 45.0f, -80.0f, 3.0f, 10.0f, 0, 3},
      {24.0f, 20.0f, 5.0f, 0.0f, 10.0f, 0.0f, 2.0f, 0.0f, 0, 0},
  };
  std::vector<int32_t> rows;
  for (int32_t y = 0; y <= 48; ++y) rows.push_back(y);
  for (const RowLens& l : lenses) {
    ASSERT_TRUE(RowMapGivesThePointMap(l, sampler, 49, 41, 0, 40, rows, "lens"));
  }
}

TEST_F(BulgeTest, RowMapMatchesThePointMapOnRandomLenses) {
  // Lenses anywhere (off the picture too), of any height, depth, stretch and
  // taper, and runs that start and end anywhere in a row (and past the
  // pin tables' last column), rows above and below the picture included: the row map gives the point map's bits. A part of
  // the lenses take a value from the edge cases instead: radius and taper 0,
  // a stretch of exactly 1, huge and non-finite values anywhere, stretch
  // angles past the sine table's lookup limit, centres on a whole or half
  // pixel (the exact diagonals and axes of the atan).
  auto source = testing::PatternImage(72, 50);
  BuildWaveTable(SineWaveTable(), kWaveSine, 0);
  AtanTable().BuildAtan();
  PointSampler sampler = testing::SamplerFor(*source);
  std::mt19937 rng(20);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {0.0f, -0.0f,    1.0f,     0.5f,      -1.0f, 1e-30f, 3e38f, -3e38f,
                            1e7f, 32000.0f, 32000.5f, -40000.0f, inf,   -inf,   nan};
  auto maybeSpecial = [&](float usual) {
    return rng() % 12 == 0 ? specials[rng() % std::size(specials)] : usual;
  };
  for (int i = 0; i < 600; ++i) {
    RowLens l;
    const bool onGrid = rng() % 4 == 0;
    l.cy = onGrid ? static_cast<float>(rng() % 100) * 0.5f - 10.0f : -20.0f + 90.0f * unit(rng);
    l.cx = onGrid ? static_cast<float>(rng() % 120) * 0.5f - 10.0f : -20.0f + 110.0f * unit(rng);
    l.h = -60.0f + 120.0f * unit(rng);
    l.R = rng() % 8 == 0 ? 0.0f : 80.0f * unit(rng);
    l.p = -5.0f + 60.0f * unit(rng);
    l.angle = rng() % 10 == 0 ? -1e6f + 2e6f * unit(rng) : -180.0f + 360.0f * unit(rng);
    l.s = rng() % 3 == 0 ? 1.0f
                         : (rng() % 4 == 0 ? 4.0f + 40.0f * unit(rng) : 0.1f + 4.0f * unit(rng));
    l.T = rng() % 4 == 0 ? 0.0f : l.R * unit(rng);
    l.cy = maybeSpecial(l.cy);
    l.cx = maybeSpecial(l.cx);
    l.h = maybeSpecial(l.h);
    l.R = maybeSpecial(l.R);
    l.p = maybeSpecial(l.p);
    l.angle = maybeSpecial(l.angle);
    l.T = maybeSpecial(l.T);
    if (rng() % 12 == 0) l.s = std::max(maybeSpecial(l.s), 0.1f);
    l.field = static_cast<uint8_t>(rng() % 2);
    l.pinMode = static_cast<int32_t>(rng() % 4);
    std::vector<int32_t> rows;
    for (int32_t y = -2; y <= 52; y += 1 + static_cast<int32_t>(rng() % 6)) rows.push_back(y);
    const int32_t first = static_cast<int32_t>(rng() % 80);
    const int32_t last = first + static_cast<int32_t>(rng() % 80);
    ASSERT_TRUE(RowMapGivesThePointMap(l, sampler, 51, 72, first, last, rows, "random lens"))
        << "lens " << i;
  }
}

TEST_F(BulgeTest, RendersTheSameBytesOnEveryRoad) {
  // Whole renders on fixed and random sliders (stretched and round, tapered,
  // pinned, on fields, both qualities, off-centre): the SSE2 and the AVX2
  // roads give the plain road's bytes.
  auto sameBytes = [&](int32_t width, int32_t height, const BulgeArgs& a) {
    auto source = testing::PatternImage(width, height);
    return testing::SameOnEveryRoad([&] {
      auto out = testing::FilledImage(width, height, Pixel(7, 7, 7, 7));
      Render(*source, *out, a);
      return testing::PictureOf(*out);
    });
  };
  // A lens whose edge passes points that the skip test of the AVX2 road
  // must not pass over: they lie inside the lens by less than the margin.
  const BulgeArgs edge{.height = 0.18892002f,
                       .perspective = 0.05725356f,
                       .radius = 0.62303257f,
                       .stretchAngle = 20.634338f,
                       .stretch = 1.3670845f,
                       .taper = 73.35823f,
                       .pinMode = 0,
                       .centreX = -0.15061733f,
                       .centreY = -0.117438f,
                       .antialias = 1,
                       .field = 0,
                       .quality = 1};
  EXPECT_TRUE(sameBytes(211, 157, edge)) << "the lens's edge at the margin";

  std::mt19937 rng(41);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < 40; ++i) {
    BulgeArgs a;
    a.height = -0.5f + unit(rng);
    a.perspective = unit(rng);
    a.radius = 0.05f + 0.6f * unit(rng);
    a.stretchAngle = -180.0f + 360.0f * unit(rng);
    a.stretch = rng() % 3 == 0 ? 1.0f : BulgeStretchFactor(-20.0f + 40.0f * unit(rng));
    a.taper = 100.0f * unit(rng);
    a.pinMode = static_cast<int32_t>(rng() % 4);
    a.centreX = -0.2f + 1.4f * unit(rng);
    a.centreY = -0.2f + 1.4f * unit(rng);
    a.antialias = static_cast<int32_t>(rng() % 3);
    a.field = static_cast<uint8_t>(rng() % 2);
    a.quality = rng() % 2 == 0 ? 2 : 1;
    ASSERT_TRUE(sameBytes(97, 61, a)) << "render " << i;
  }
  EXPECT_EQ(services_.memoryErrors, 0);
}

TEST(BulgeSineTable, SineAndCosineOfAnAngleStayNearTheTrueOnes) {
  // The row map skips the points it can show to lie outside the lens (its
  // bounds allow for table values 0.0002 off the true sine and cosine): the
  // table's sine of an angle, and its cosine (the sine read at the angle
  // plus 90, rounded to float), stay that close for every angle the row map
  // relies on it for (|angle| <= 30180 degrees).
  BuildWaveTable(SineWaveTable(), kWaveSine, 0);
  const WaveTable& sine = SineWaveTable();
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> jitter(0.0f, 1.0f / 256.0f);
  double worstError = 0.0;
  float worst = 0.0f;
  // Every table position of two turns, then a sparser sweep out to the
  // largest angles (where b + 90 rounds coarsest).
  for (int32_t k = -30180 * 256; k <= 30180 * 256;
       k += (k >= -720 * 256 && k <= 720 * 256) ? 1 : 13) {
    const float b = static_cast<float>(k / 256.0 + ((k & 7) == 0 ? jitter(rng) : 0.0f));
    const double radians = std::fmod(static_cast<double>(b), 360.0) * (M_PI / 180.0);
    const double sn = WaveTableLookup(b, sine);
    const double c = WaveTableLookup(static_cast<float>(static_cast<double>(b) + 90.0), sine);
    const double error =
        std::max(std::fabs(sn - std::sin(radians)), std::fabs(c - std::cos(radians)));
    if (error > worstError) {
      worstError = error;
      worst = b;
    }
  }
  EXPECT_LE(worstError, 0.0002) << "at " << worst;
}

TEST_F(BulgeTest, LensDepthIsHeldAwayFromZero) {
  // Height and perspective -0.5 give a lens depth of exactly 0 once the
  // depth has grown by |h|: every position must still be a number.
  auto source = testing::PatternImage(32, 32);
  BuildWaveTable(SineWaveTable(), kWaveSine, 0);
  PointSampler sampler = testing::SamplerFor(*source);
  const float h = static_cast<float>(-std::sqrt(4.0) * 32);
  const float p = static_cast<float>(-std::sqrt(4.0) * 32);
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 32; ++x) {
      const SamplePoint q =
          MapBulgePoint(y, x, 16.0f, 16.0f, h, 12.0f, p, 0.0f, 1.0f, 3.0f, 0, 0, sampler);
      ASSERT_TRUE(std::isfinite(q.v) && std::isfinite(q.h)) << y << "," << x;
    }
  }
  BulgeArgs a;
  a.height = -0.5f;
  a.perspective = -0.5f;
  a.radius = 0.4f;
  a.taper = 20.0f;
  for (int32_t quality : {1, 2}) {
    a.quality = quality;
    a.antialias = 0;
    auto out = MakeImage(32, 32);
    Render(*source, *out, a);
    // Far outside the lens nothing changes.
    EXPECT_EQ(At(*out, 0, 0), At(*source, 0, 0));
  }
}

TEST_F(BulgeTest, OutsideTheLensPixelsAreExactCopies) {
  const int32_t W = 48;
  const int32_t H = 40;
  auto source = testing::PatternImage(W, H);
  for (int32_t quality : {1, 2}) {
    BulgeArgs a;
    a.height = 0.2f;
    a.perspective = 0.1f;
    a.radius = 0.15f;  // 7.2 px
    a.stretch = 1.5f;
    a.stretchAngle = 20.0f;
    a.antialias = 0;
    a.quality = quality;
    auto out = MakeImage(W, H);
    Render(*source, *out, a);
    const double reach = 1.5 * 1.5 * 7.2 + 1.0;  // the widest row span x0..x1
    int32_t copied = 0;
    bool changed = false;
    for (int32_t y = 0; y < H; ++y) {
      for (int32_t x = 0; x < W; ++x) {
        const bool outsideRows = std::fabs(y + 0.5 - 20.0) >= 1.5 * 7.2;
        if (outsideRows || std::fabs(x - 24.0) > reach) {
          ASSERT_EQ(At(*out, y, x), At(*source, y, x)) << y << "," << x;
          ++copied;
        } else if (!(At(*out, y, x) == At(*source, y, x))) {
          changed = true;
        }
      }
    }
    EXPECT_GT(copied, W * 10);
    EXPECT_TRUE(changed);
  }
}

TEST_F(BulgeTest, AntialiasLowSamplesLikeMedAndHighNeedsBestQuality) {
  auto source = testing::PatternImage(40, 32);
  auto render = [&](int32_t quality, int32_t antialias) {
    BulgeArgs a;
    a.height = 0.1f;
    a.perspective = 0.1f;
    a.radius = 0.3f;
    a.quality = quality;
    a.antialias = antialias;
    auto out = MakeImage(40, 32);
    Render(*source, *out, a);
    return out;
  };
  const auto bestHigh = render(2, 0);
  const auto bestMed = render(2, 1);
  const auto bestLow = render(2, 2);
  const auto draftHigh = render(1, 0);
  const auto draftLow = render(1, 2);
  EXPECT_TRUE(testing::SamePixels(*bestMed, *bestLow));
  EXPECT_TRUE(testing::SamePixels(*draftHigh, *bestMed));
  EXPECT_TRUE(testing::SamePixels(*draftLow, *bestMed));
  EXPECT_FALSE(testing::SamePixels(*bestHigh, *bestMed));
}

TEST_F(BulgeTest, PinModesHoldTheirFrameEdges) {
  const int32_t W = 40;
  const int32_t H = 32;
  auto source = testing::PatternImage(W, H);
  auto rowHeld = [&](const ImageBuffer& out, int32_t y) {
    for (int32_t x = 0; x < W; ++x) {
      if (!(At(out, y, x) == At(*source, y, x))) return false;
    }
    return true;
  };
  auto columnHeld = [&](const ImageBuffer& out, int32_t x) {
    for (int32_t y = 0; y < H; ++y) {
      if (!(At(out, y, x) == At(*source, y, x))) return false;
    }
    return true;
  };
  struct Case {
    int32_t pinMode;
    bool top, left, bottom, right;
  } cases[] = {
      {0, false, false, false, false},  // No Pin
      {1, true, true, false, false},    // Pin Edges: the far ends never reach w0 = 1
      {4, false, true, false, false},   // Pin Left
      {5, true, false, false, false},   // Pin Top
      {6, false, false, false, false},  // Pin Right: w0 = (q - 1) / q at the last column
      {9, false, true, false, false},   // Pin Horiz
      {10, true, false, false, false},  // Pin Vertical
  };
  for (const Case& c : cases) {
    BulgeArgs a;
    a.height = 0.3f;
    a.perspective = 0.1f;
    a.radius = 1.0f;  // the lens covers the frame
    a.pinMode = c.pinMode;
    auto out = MakeImage(W, H);
    Render(*source, *out, a);
    EXPECT_EQ(rowHeld(*out, 0), c.top) << "pin mode " << c.pinMode;
    EXPECT_EQ(columnHeld(*out, 0), c.left) << "pin mode " << c.pinMode;
    EXPECT_EQ(rowHeld(*out, H - 1), c.bottom) << "pin mode " << c.pinMode;
    EXPECT_EQ(columnHeld(*out, W - 1), c.right) << "pin mode " << c.pinMode;
  }
}

// A destination that sits inside a wider block: nothing may be written to
// either side of its rows, whatever the lens's columns would be.
TEST_F(BulgeTest, ColumnsAreClippedToTheImage) {
  const int32_t W = 24;
  const int32_t H = 20;
  const int32_t pad = 6;
  const int32_t stride = W + 2 * pad;
  auto source = testing::PatternImage(W, H);
  const Pixel sentinel(7, 7, 7, 7);
  for (float centreX : {-0.3f, 0.02f, 0.97f, 1.4f}) {
    for (int32_t quality : {1, 2}) {
      std::vector<Pixel> block(static_cast<size_t>(stride) * H, sentinel);
      ImageBuffer out;
      ASSERT_TRUE(out.Wrap(W, H, stride * 4, block.data() + pad, 0));
      BulgeArgs a;
      a.height = 0.3f;
      a.perspective = 0.05f;
      a.radius = 0.8f;
      a.stretch = 2.0f;
      a.taper = 30.0f;
      a.centreX = centreX;
      a.antialias = 0;
      a.quality = quality;
      Render(*source, out, a);
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < stride; ++x) {
          if (x >= pad && x < pad + W) continue;
          ASSERT_EQ(block[static_cast<size_t>(y) * stride + x], sentinel)
              << "centre " << centreX << " row " << y << " column " << x;
        }
      }
    }
  }
}

// Lengths and centres far beyond the image, and values that are not
// numbers: every loop ends inside the image.
// What such values render: no number, or a lens centred far off, leaves the
// picture as it is; an infinite radius or an infinitely deep pinch maps every
// pixel off the source (transparent); a finite lens too large to tell from a
// larger one renders as the larger one does.
TEST_F(BulgeTest, HugeAndNonFiniteValuesStayBounded) {
  auto source = testing::PatternImage(24, 20);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto rendered = [&](float radius, float centre, float height, int32_t quality) {
    BulgeArgs a;
    a.radius = radius;
    a.centreX = centre;
    a.height = height;
    a.perspective = 0.1f;
    a.stretch = 1.5f;
    a.taper = 50.0f;
    a.antialias = 0;
    a.quality = quality;
    auto out = testing::FilledImage(24, 20, Pixel(7, 7, 7, 7));
    Render(*source, *out, a);
    return out;
  };
  auto transparent = [](const ImageBuffer& image) {
    for (int32_t y = 0; y < image.Height(); ++y)
      for (int32_t x = 0; x < image.Width(); ++x)
        if (!(At(image, y, x) == kPixelTransparent)) return false;
    return true;
  };
  for (float radius : {1e30f, inf, nan}) {
    for (float centre : {0.5f, -1e12f, nan}) {
      for (float height : {0.2f, 1e30f, -inf}) {
        for (int32_t quality : {1, 2}) {
          SCOPED_TRACE(::testing::Message() << "radius " << radius << " centre " << centre
                                            << " height " << height << " quality " << quality);
          const auto out = rendered(radius, centre, height, quality);
          if (std::isnan(radius) || !(centre == 0.5f)) {
            EXPECT_TRUE(testing::SamePixels(*out, *source));
          } else if (radius == inf || height == -inf) {
            EXPECT_TRUE(transparent(*out));
          } else {
            EXPECT_TRUE(testing::SamePixels(*out, *rendered(1e20f, centre, height, quality)));
            EXPECT_FALSE(testing::SamePixels(*out, *source));
          }
        }
      }
    }
  }
  EXPECT_EQ(services_.memoryErrors, 0);
}

TEST_F(BulgeTest, DifferentSizesRenderTheCommonAreaAndClearTheRest) {
  auto source = testing::PatternImage(40, 32);
  BulgeArgs a;
  a.height = 0.2f;
  a.perspective = 0.1f;
  a.radius = 0.3f;
  auto same = MakeImage(40, 32);
  Render(*source, *same, a);
  struct Size {
    int32_t w, h;
  } sizes[] = {{46, 28}, {30, 36}, {44, 40}, {20, 12}};
  for (const Size& s : sizes) {
    for (int32_t quality : {1, 2}) {
      a.quality = quality;
      a.antialias = 0;
      Render(*source, *same, a);
      auto out = testing::FilledImage(s.w, s.h, Pixel(9, 9, 9, 9));
      Render(*source, *out, a);
      testing::ExpectCommonAreaThenTransparent(*out, *same);
    }
  }
}

TEST_F(BulgeTest, AbortAtRowKStopsThere) {
  auto source = testing::PatternImage(30, 24);
  BulgeArgs a;
  a.height = 0.2f;
  a.perspective = 0.1f;
  a.radius = 0.4f;
  auto full = MakeImage(30, 24);
  Render(*source, *full, a);
  for (int32_t quality : {1, 2}) {
    SCOPED_TRACE(quality);
    a.quality = quality;
    a.antialias = 0;
    Render(*source, *full, a);
    // One poll a row: poll k is row k's.
    const int32_t k = 9;
    testing::ExpectStopAtRow(
        services_, [&](ImageBuffer& out) { Render(*source, out, a); }, *full, k, k);
  }
}

TEST_F(BulgeTest, OutOfMemoryLeavesTheDestinationUntouched) {
  auto source = testing::PatternImage(30, 24);
  BulgeArgs a;
  a.height = 0.2f;
  a.radius = 0.4f;
  const Pixel sentinel(1, 2, 3, 4);
  // The two corner caches, then the two pin tables.
  for (int64_t failing : {0, 1, 2, 3}) {
    auto out = testing::FilledImage(30, 24, sentinel);
    services_.memoryErrors = 0;
    ArmAllocationFailure(failing);
    Render(*source, *out, a);
    ArmAllocationFailure(-1);
    EXPECT_EQ(services_.memoryErrors, 1) << "allocation " << failing;
    testing::ExpectEvery(*out, sentinel);
    EXPECT_EQ(PinRowWeights(), nullptr);
  }
}

}  // namespace
}  // namespace korvo
