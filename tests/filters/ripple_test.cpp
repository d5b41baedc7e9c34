#include "filters/ripple.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "engine/area_sampler.h"
#include "engine/pin_weights.h"
#include "filters/warp_field.h"
#include "filters/waveform.h"
#include "platform/memory.h"
#include "tests/filters/distortion_fixture.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using testing::At;
using testing::Decode;
using testing::MakeImage;

struct RippleArgs {
  float waveHeight = 0.0f;
  float angularWaveHeight = 0.0f;
  float waveWidth = 0.3f;
  float radius = 0.2f;
  float stretch = 1.0f;
  float stretchAngle = 0.0f;
  float phase = 0.0f;
  uint32_t waveform = kWaveSine;
  int32_t pinMode = 0;
  int32_t twirl = kNoTwirl;
  float centreX = 0.5f;
  float centreY = 0.5f;
  float chaos = 1.0f;
  int32_t antialias = 1;
  uint8_t field = 0;
  float chaosBlend = 0.0f;
  int32_t quality = 1;
  int32_t intensity = kIntensityNormal;
};

void Render(const ImageBuffer& source, ImageBuffer& destination, const RippleArgs& a) {
  RenderPlugInRipple(source, destination, a.waveHeight, a.angularWaveHeight, a.waveWidth, a.radius,
                     a.stretch, a.stretchAngle, a.phase, a.waveform, a.pinMode, a.twirl, a.centreX,
                     a.centreY, a.chaos, a.antialias, a.field, a.chaosBlend, a.quality,
                     a.intensity);
}

void RenderDve(const ImageBuffer& source, ImageBuffer& destination, const RippleArgs& a) {
  RenderRipple(source, destination, a.waveHeight, a.angularWaveHeight, a.waveWidth, a.radius,
               a.stretch, a.stretchAngle, a.phase, a.waveform, a.pinMode, a.twirl, a.centreX,
               a.centreY, a.chaos, a.antialias, a.field, a.chaosBlend, a.quality, a.intensity);
}

std::unique_ptr<ImageBuffer> Rendered(const ImageBuffer& source, const RippleArgs& a) {
  auto out = MakeImage(source.Width(), source.Height());
  Render(source, *out, a);
  return out;
}

constexpr double kDeg = M_PI / 180.0;

// The ripple as a user would describe it (sine waveform, "Normal"
// intensity), in double precision with the library's trigonometry: where
// pixel (y, x) reads the source, or nothing where the pixel lies on the edge
// of the rippled region.
std::optional<testing::ReadPosition> ExpectedRead(const RippleArgs& a, int32_t W, int32_t H,
                                                  int32_t y, int32_t x) {
  const double Hr = a.waveHeight * (W / 2);
  const double Ha = a.angularWaveHeight * (W / 2);
  const double k = 180.0 / std::max(1.0, static_cast<double>(a.waveWidth) * W);
  const double R = a.radius * W;
  const double D = 2.0 * R;
  const double cy = std::min<double>(std::round(H * static_cast<double>(a.centreY)), H - 1);
  const double cx = std::min<double>(std::round(W * static_cast<double>(a.centreX)), W - 1);
  const double cyf = cy + 0.5;
  const double cxf = cx + 0.5;
  const double s = std::max(static_cast<double>(a.stretch), 0.1);
  const bool stretched = std::fabs(s - 1.0) > 0.01;
  const int32_t t = ((static_cast<int32_t>(std::round(a.stretchAngle)) % 360) + 360) % 360;
  const bool symmetric = t % 90 == 0 || !stretched;

  // Whether a pixel gets a grid cell at all.
  auto covered = [&](int32_t yy, int32_t xx) {
    const double u = std::fabs(cyf - yy);
    const double j = std::fabs(xx - cxf) - 0.5;
    if (!symmetric) return std::hypot(u, j + 0.5) < D;
    double extent = D * D - u * u;
    if (stretched && (t == 90 || t == 270)) extent = D * D - s * s * u * u;
    return extent > 0 && j < std::floor(std::sqrt(extent));
  };
  const bool here = covered(y, x);
  for (int32_t dy = -1; dy <= 1; ++dy) {
    for (int32_t dx = -1; dx <= 1; ++dx) {
      if (covered(y + dy, x + dx) != here) return std::nullopt;
    }
  }
  const double u = cyf - y;
  const double xo = x - cxf;
  const double r = std::hypot(u, xo);
  if (std::fabs(r - D) < 1.5) return std::nullopt;
  if (!here) return testing::ReadPosition{static_cast<double>(y), static_cast<double>(x)};
  const double angle = std::atan2(u, xo) / kDeg;

  double radial;
  double angular;
  if (!stretched) {
    const double w = std::sin((k * r + a.phase) * kDeg);
    radial = Hr * w;
    angular = -Ha * w;
  } else {
    if (r >= D) return testing::ReadPosition{static_cast<double>(y), static_cast<double>(x)};
    const double b = (angle - t) * kDeg;
    const double G =
        std::sqrt(s * s / (s * s * std::sin(b) * std::sin(b) + std::cos(b) * std::cos(b)));
    const double w = std::sin((a.phase + k * r / G) * kDeg);
    radial = Hr * w * G;
    angular = Ha * w;
  }
  if (r > R) {
    double f = (D - r) / (D - R);
    if (f < 0) f = 0;
    radial *= f;
    angular *= std::pow(f, 1 + a.twirl);
  }
  const double K1 = 180.0 / (W * 0.5);
  const double K2 = 3.0 / (W * 0.5);
  switch (a.twirl) {
    case kTwirl: angular *= K1; break;
    case kSuperTwirl: angular *= K1 * K2 * r; break;
    case kHyperTwirl: angular *= K1 * K2 * r * K2 * r; break;
    default: angular = angular * 57.2957763671875 / r; break;
  }
  const double m = r + radial;
  const double turned = (angle + angular) * kDeg;
  return testing::ReadPosition{cyf - m * std::sin(turned), cxf + m * std::cos(turned)};
}

using RippleTest = testing::DistortionTest;

// Rings that push both ways over most of a frame.
RippleArgs BothPushes() {
  RippleArgs a;
  a.waveHeight = 0.1f;
  a.angularWaveHeight = 0.05f;
  a.radius = 0.3f;
  return a;
}

TEST(RippleStretchFactor, SliderTable) {
  EXPECT_EQ(RippleStretchFactor(0.0f), 1.0f);
  EXPECT_EQ(RippleStretchFactor(10.0f), 2.0f);
  EXPECT_EQ(RippleStretchFactor(-10.0f), 0.5f);
  EXPECT_EQ(RippleStretchFactor(-100.0f), static_cast<float>(1.0 / 11.0));
}

// Every argument has its place: the rings read the source where the ripple's
// formula says, for arguments that all differ from one another.
TEST_F(RippleTest, ReadsWhereTheRingsSay) {
  const int32_t W = 48;
  const int32_t H = 40;
  auto source = testing::GradientImage(W, H);
  struct Case {
    float stretch;
    float stretchAngle;
    int32_t twirl;
  } cases[] = {
      {1.0f, 0.0f, kNoTwirl}, {1.0f, 0.0f, kTwirl},   {1.0f, 0.0f, kSuperTwirl},
      {1.6f, 0.0f, kNoTwirl}, {1.6f, 90.0f, kTwirl},  {1.6f, 30.0f, kNoTwirl},
      {0.6f, 120.0f, kTwirl}, {1.005f, 0.0f, kTwirl},
  };
  for (const Case& c : cases) {
    RippleArgs a;
    a.waveHeight = 0.1f;
    a.angularWaveHeight = 0.05f;
    a.waveWidth = 0.35f;
    a.radius = 0.2f;
    a.stretch = c.stretch;
    a.stretchAngle = c.stretchAngle;
    a.phase = 40.0f;
    a.twirl = c.twirl;
    a.centreX = 0.45f;
    a.centreY = 0.55f;
    a.chaos = 3.0f;
    SCOPED_TRACE(::testing::Message()
                 << "stretch " << c.stretch << " angle " << c.stretchAngle << " twirl " << c.twirl);
    const auto out = Rendered(*source, a);
    EXPECT_GT(testing::ExpectReadsAsComputed(
                  *out, [&](int32_t y, int32_t x) { return ExpectedRead(a, W, H, y, x); }),
              40);
  }
}

TEST_F(RippleTest, StretchAngleIsReducedToWholeDegrees) {
  auto source = MakeImage(16, 12);
  PrepareDistortionWaveTables(kWaveSine, 1.0f, 0.0f);
  PointSampler sampler = testing::SamplerFor(*source);
  struct Case {
    float angle;
    int32_t t;
  } cases[] = {{450, 90},  {-90, 270},  {-360, 0},   {45, 45},      {359.6f, 0},
               {-0.4f, 0}, {720.5f, 1}, {1e9f, 280}, {-1e30f, 232}, {std::nanf(""), 0}};
  for (const Case& c : cases) {
    RippleContext context(sampler, 6, 8, *source, 1, 1, 10, 4, 2.0f, c.angle, 0, 0,
                          DistortionWaveTable());
    EXPECT_EQ(context.StretchAngle(), c.t) << c.angle;
  }
}

TEST_F(RippleTest, PathsFollowTheStretch) {
  auto source = MakeImage(16, 12);
  PrepareDistortionWaveTables(kWaveSine, 1.0f, 0.0f);
  PointSampler sampler = testing::SamplerFor(*source);
  struct Case {
    float stretch;
    float angle;
    bool symmetric;
    bool stretched;
  } cases[] = {{1.005f, 45, true, false},
               {1.02f, 0, true, true},
               {1.02f, 45, false, true},
               {0.5f, 270, true, true},
               {0.5f, 10, false, true}};
  for (const Case& c : cases) {
    RippleContext context(sampler, 6, 8, *source, 1, 1, 10, 4, c.stretch, c.angle, 0, 0,
                          DistortionWaveTable());
    ASSERT_TRUE(context.Ok());
    EXPECT_EQ(context.Symmetric(), c.symmetric) << c.stretch << " at " << c.angle;
    EXPECT_EQ(context.Stretched(), c.stretched) << c.stretch << " at " << c.angle;
  }
}

TEST_F(RippleTest, HeightsZeroGiveTheSourceBack) {
  auto source = testing::PatternImage(40, 32);
  struct Case {
    float stretch;
    float angle;
    int32_t pinMode;
    uint8_t field;
  } cases[] = {{1, 0, 0, 0},     {1.6f, 0, 1, 0}, {1.6f, 90, 0, 0}, {1.6f, 30, 2, 0},
               {0.5f, 60, 0, 0}, {1, 0, 0, 1},    {1.6f, 30, 1, 1}};
  for (const Case& c : cases) {
    RippleArgs a;
    // The disc stays inside the frame: at its edges the table's rounding
    // could put a position a hair outside the source.
    a.radius = 0.15f;
    a.twirl = kSuperTwirl;
    a.stretch = c.stretch;
    a.stretchAngle = c.angle;
    a.pinMode = c.pinMode;
    a.field = c.field;
    SCOPED_TRACE(::testing::Message() << "stretch " << c.stretch << " angle " << c.angle << " pin "
                                      << c.pinMode << " field " << int{c.field});
    a.quality = 1;
    a.antialias = 2;  // nearest: exactly the source
    EXPECT_TRUE(testing::SamePixels(*Rendered(*source, a), *source));
    a.antialias = 1;  // bilinear: within the table's rounding
    EXPECT_LE(testing::MaxChannelDifference(*Rendered(*source, a), *source), 1);
    a.quality = 2;
    a.antialias = 0;  // area: a footprint a hair off its pixel weighs a neighbour by 1/256
    EXPECT_LE(testing::MaxChannelDifference(*Rendered(*source, a), *source), 2);
  }
}

// Why "High" at heights 0 is not exact while "Med" and "Low" are: the
// mapped corners come from the sine and arctangent tables, a hair (under
// 0.002 px) off their pixel's corners, mostly below them; the box filter
// weighs its edge columns and rows by the top 8 bits of the 16.16 fraction,
// so an edge 1/65536 left of a pixel boundary gives the column before it a
// weight of 1/256; and the box divides by 255, not 256, so that 1/256 of a
// 255 neighbour adds a whole 1. (A row and a column creeping in together
// weigh 2/257 of white on a checker, which still truncates to 1.)
TEST_F(RippleTest, HeightsZeroWithAreaSamplingDifferByTheBoxFiltersEdgeWeight) {
  auto checker = MakeImage(40, 32);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 40; ++x)
      checker->RowPixels(y)[x] = (x + y) % 2 ? kPixelWhite : kPixelBlack;

  // The corners: within the tables' error of the pixel corners, never on them.
  PrepareDistortionWaveTables(kWaveSine, 1.0f, 0.0f);
  PointSampler sampler = testing::SamplerFor(*checker);
  RippleContext context(sampler, 16, 20, *checker, 0, 0, 10, 8, 1.0f, 0, 0, kNoTwirl,
                        DistortionWaveTable());
  ASSERT_TRUE(context.Ok());
  context.RenderRowPairs();
  WarpField& field = context.Field();
  int32_t corners = 0;
  int32_t below = 0;
  for (int32_t i = 0; i < field.Rows(); ++i) {
    if (!field.RowValid(i)) continue;
    for (int32_t j = field.SpanStart(i); j <= field.SpanEnd(i); ++j) {
      const WarpPosition p = field.Row(i)[j];
      ASSERT_NEAR(p.v, i, 0.002) << i << "," << j;
      ASSERT_NEAR(p.h, j, 0.002) << i << "," << j;
      ++corners;
      below += p.v < i || p.h < j ? 1 : 0;
    }
  }
  EXPECT_GT(below, corners / 2);

  // A one-pixel box one 16.16 step left of black pixel (5, 5) next to white
  // (5, 4) reads 1; the same box on the pixel's own edges reads 0.
  ASSERT_EQ(At(*checker, 5, 5), kPixelBlack);
  ASSERT_EQ(At(*checker, 5, 4), kPixelWhite);
  Pixel box;
  BoxAverageClipped(box, *checker, 5 * 65536 - 1, 65536, 5 * 65536, 65536);
  EXPECT_EQ(box, Pixel(255, 1, 1, 1));
  BoxAverageClipped(box, *checker, 5 * 65536, 65536, 5 * 65536, 65536);
  EXPECT_EQ(box, kPixelBlack);

  // So the render is off by 1 or 2 on many pixels; nearest sampling is exact.
  RippleArgs a;
  a.radius = 0.2f;
  a.quality = 2;
  a.antialias = 0;
  const auto high = Rendered(*checker, a);
  EXPECT_EQ(testing::MaxChannelDifference(*high, *checker), 1);
  int32_t differing = 0;
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 40; ++x) differing += At(*high, y, x) == At(*checker, y, x) ? 0 : 1;
  EXPECT_GT(differing, 40 * 32 / 10);
  a.quality = 1;
  a.antialias = 2;
  EXPECT_TRUE(testing::SamePixels(*Rendered(*checker, a), *checker));
}

TEST_F(RippleTest, RingsMoveOutwardAsThePhaseFalls) {
  const int32_t W = 64;
  const int32_t H = 16;
  auto source = testing::GradientImage(W, H);
  RippleArgs a;
  a.waveHeight = 0.06f;     // 1.92 px
  a.waveWidth = 12.0f / W;  // 15 degrees per pixel
  a.radius = 0.45f;
  a.centreX = 0.25f;
  a.centreY = 0.5f;
  a.phase = 20.0f;
  const auto before = Rendered(*source, a);
  a.phase = 20.0f - 45.0f;  // three pixels' worth of waveform
  const auto after = Rendered(*source, a);
  // Along the row just below the centre, the radial push at x after the
  // phase fell is the push that was at x - 3 before.
  const int32_t y = 8;
  auto push = [&](const ImageBuffer& out, int32_t x) { return Decode(At(out, y, x)).h - x; };
  double outwardError = 0.0;
  double inwardError = 0.0;
  for (int32_t x = 22; x <= 40; ++x) {
    outwardError = std::max(outwardError, std::fabs(push(*after, x) - push(*before, x - 3)));
    inwardError = std::max(inwardError, std::fabs(push(*after, x) - push(*before, x + 3)));
  }
  EXPECT_LT(outwardError, 0.6);
  EXPECT_GT(inwardError, 1.5);
}

TEST_F(RippleTest, ChaosBlendEnds) {
  auto source = testing::PatternImage(40, 32);
  RippleArgs a = BothPushes();
  a.waveform = kWaveTriangle;
  const auto triangle = Rendered(*source, a);
  a.chaos = 7.0f;  // no weight at blend 0
  EXPECT_TRUE(testing::SamePixels(*Rendered(*source, a), *triangle));
  struct Case {
    float chaos;
    uint32_t spectrum;
  } cases[] = {{1.0f, kWaveSpectrum1}, {14.0f, kWaveSpectrum14}, {0.2f, kWaveSpectrum1}};
  for (const Case& c : cases) {
    RippleArgs spectrum = a;
    spectrum.waveform = c.spectrum;
    spectrum.chaosBlend = 0.0f;
    RippleArgs morph = a;
    morph.chaos = c.chaos;
    morph.chaosBlend = 1.0f;  // the morph alone, whatever the waveform
    const auto want = Rendered(*source, spectrum);
    EXPECT_TRUE(testing::SamePixels(*Rendered(*source, morph), *want)) << "chaos " << c.chaos;
    EXPECT_FALSE(testing::SamePixels(*want, *triangle));
  }
}

TEST_F(RippleTest, TheDveFilterNegatesTheStretchAngle) {
  auto source = testing::PatternImage(40, 32);
  RippleArgs a;
  a.waveHeight = 0.1f;
  a.radius = 0.3f;
  a.stretch = 2.0f;
  a.stretchAngle = 30.0f;
  auto dve = MakeImage(40, 32);
  RenderDve(*source, *dve, a);
  const auto same = Rendered(*source, a);
  a.stretchAngle = -30.0f;
  const auto negated = Rendered(*source, a);
  EXPECT_TRUE(testing::SamePixels(*dve, *negated));
  EXPECT_FALSE(testing::SamePixels(*dve, *same));
}

// Crossing a stretch of 1.01 leaves the circle path, whose angular push has
// the opposite sign: the twirl turns the other way.
TEST_F(RippleTest, TwirlDirectionFlipsWhereTheStretchCrossesOnePointZeroOne) {
  const int32_t W = 48;
  const int32_t H = 48;
  auto source = testing::GradientImage(W, H);
  RippleArgs a;
  a.angularWaveHeight = 0.1f;
  a.radius = 0.3f;
  a.twirl = kTwirl;
  a.stretch = 1.005f;
  const auto circle = Rendered(*source, a);
  a.stretch = 1.02f;
  const auto ellipse = Rendered(*source, a);
  int32_t opposite = 0;
  int32_t same = 0;
  const double c = 24.5;
  for (int32_t y = 14; y < 35; ++y) {
    for (int32_t x = 14; x < 35; ++x) {
      // The push across the radius (positive counter-clockwise on screen).
      auto across = [&](const ImageBuffer& out) {
        const testing::ReadPosition p = Decode(At(out, y, x));
        const double ux = x - c;
        const double uy = c - y;
        const double r = std::hypot(ux, uy);
        return ((p.h - x) * -uy + (y - p.v) * ux) / r;
      };
      const double t1 = across(*circle);
      const double t2 = across(*ellipse);
      if (std::fabs(t1) < 0.75 || std::fabs(t2) < 0.75) continue;
      if ((t1 > 0) != (t2 > 0)) {
        ++opposite;
      } else {
        ++same;
      }
    }
  }
  EXPECT_GT(opposite, 50);
  EXPECT_EQ(same, 0);
}

TEST_F(RippleTest, SuperIntensityScalesHeightsAndWidth) {
  auto source = testing::PatternImage(40, 32);
  RippleArgs a;
  a.waveHeight = 0.01f;
  a.angularWaveHeight = 0.005f;
  a.waveWidth = 0.07f;
  a.radius = 0.3f;
  a.intensity = kIntensitySuper;
  const auto super = Rendered(*source, a);
  a.intensity = kIntensityNormal;
  const auto normal = Rendered(*source, a);
  a.waveHeight = 0.01f * 10;
  a.angularWaveHeight = 0.005f * 10;
  a.waveWidth = 0.07f * 5;
  EXPECT_TRUE(testing::SamePixels(*Rendered(*source, a), *super));
  EXPECT_FALSE(testing::SamePixels(*normal, *super));
}

TEST_F(RippleTest, QualityAndAntialiasChooseTheSampler) {
  auto source = testing::PatternImage(40, 32);
  auto render = [&](int32_t quality, int32_t antialias) {
    RippleArgs a = BothPushes();
    a.quality = quality;
    a.antialias = antialias;
    return Rendered(*source, a);
  };
  const auto bilinear = render(2, 1);
  EXPECT_TRUE(testing::SamePixels(*render(2, 2), *bilinear));
  EXPECT_TRUE(testing::SamePixels(*render(1, 0), *bilinear));
  EXPECT_TRUE(testing::SamePixels(*render(1, 1), *bilinear));
  EXPECT_FALSE(testing::SamePixels(*render(1, 2), *bilinear));  // nearest
  EXPECT_FALSE(testing::SamePixels(*render(2, 0), *bilinear));  // area
}

TEST_F(RippleTest, PinEdgesHoldsTheTopAndLeftEdges) {
  const int32_t W = 40;
  const int32_t H = 32;
  auto source = testing::PatternImage(W, H);
  RippleArgs a;
  a.waveHeight = 0.1f;
  a.angularWaveHeight = 0.05f;
  a.radius = 0.6f;  // the disc covers the frame
  a.pinMode = 1;
  const auto pinned = Rendered(*source, a);
  a.pinMode = 0;
  const auto unpinned = Rendered(*source, a);
  bool edgeMoved = false;
  for (int32_t x = 0; x < W; ++x) {
    EXPECT_EQ(At(*pinned, 0, x), At(*source, 0, x)) << x;
    edgeMoved |= !(At(*unpinned, 0, x) == At(*source, 0, x));
  }
  for (int32_t y = 0; y < H; ++y) {
    EXPECT_EQ(At(*pinned, y, 0), At(*source, y, 0)) << y;
    edgeMoved |= !(At(*unpinned, y, 0) == At(*source, y, 0));
  }
  EXPECT_TRUE(edgeMoved);
}

TEST_F(RippleTest, PixelsBeyondTheDiscAreCopies) {
  const int32_t W = 48;
  const int32_t H = 40;
  auto source = testing::PatternImage(W, H);
  RippleArgs a;
  a.waveHeight = 0.2f;
  a.angularWaveHeight = 0.1f;
  a.radius = 0.1f;  // D = 9.6 px
  a.twirl = kHyperTwirl;
  for (float stretch : {1.0f, 1.5f}) {
    for (float angle : {0.0f, 40.0f}) {
      a.stretch = stretch;
      a.stretchAngle = angle;
      const auto out = Rendered(*source, a);
      int32_t changed = 0;
      for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
          // Outside every row span: beyond the disc, or in the half-plane
          // path beyond the stretched ellipse around it.
          const double reach = 9.6 * (angle == 0.0f ? 1.0 : stretch);
          if (std::hypot(y - 20.5, x - 24.5) > reach + 1.5) {
            ASSERT_EQ(At(*out, y, x), At(*source, y, x)) << y << "," << x;
          } else if (!(At(*out, y, x) == At(*source, y, x))) {
            ++changed;
          }
        }
      }
      EXPECT_GT(changed, 50);
    }
  }
}

// The centre is kept in 32 bits: far off to the left it stays there and
// the ripple only reaches the image when its disc does.
TEST_F(RippleTest, AFarOffCentreDoesNotWrap) {
  auto source = testing::PatternImage(48, 40);
  RippleArgs a;
  a.waveHeight = 0.2f;
  a.angularWaveHeight = 0.1f;
  a.radius = 0.3f;
  a.centreX = -1000.0f;  // column -48000: a 16-bit centre would wrap into the image
  EXPECT_TRUE(testing::SamePixels(*Rendered(*source, a), *source));
  a.centreY = 1000.0f;  // far below: lowered onto the last row
  a.centreX = -2.0f;
  a.radius = 3.0f;
  a.stretch = 1.5f;
  a.stretchAngle = 30.0f;
  const auto reached = Rendered(*source, a);
  EXPECT_FALSE(testing::SamePixels(*reached, *source));
  EXPECT_EQ(services_.memoryErrors, 0);
  // A disc that reaches from very far: the grid holds only what can reach
  // the image.
  a.centreX = -500.0f;
  a.centreY = 0.5f;
  a.radius = 2000.0f;
  a.stretch = 1.0f;
  PrepareDistortionWaveTables(kWaveSine, 1.0f, 0.0f);
  PointSampler sampler = testing::SamplerFor(*source);
  RippleContext far(sampler, 20.0f, -500.0f * 48, *source, 1, 1, 10, 2000.0f * 48, 1.0f, 0, 0, 0,
                    DistortionWaveTable());
  ASSERT_TRUE(far.Ok());
  EXPECT_LE(far.Grid()->Rows(), 41);
  EXPECT_LE(far.Grid()->Columns(), 49);
  Rendered(*source, a);
  EXPECT_EQ(services_.memoryErrors, 0);
}

TEST_F(RippleTest, ANegativeRadiusRipplesNothing) {
  auto source = testing::PatternImage(40, 32);
  RippleArgs a;
  a.waveHeight = 0.2f;
  a.radius = -0.3f;
  for (float stretch : {1.0f, 1.5f}) {
    for (float angle : {0.0f, 45.0f}) {
      a.stretch = stretch;
      a.stretchAngle = angle;
      EXPECT_TRUE(testing::SamePixels(*Rendered(*source, a), *source));
    }
  }
  // Radii and stretches whose grid size would not fit 64 bits: emptiness is
  // decided before any of that arithmetic.
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float radius;
    float stretch;
  } huge[] = {{-1e18f, 1.0f}, {-1e18f, 1.5f}, {-inf, 1.0f}, {-0.3f, 1e17f}, {-0.3f, inf}};
  for (const auto& c : huge) {
    for (float angle : {0.0f, 45.0f, 90.0f}) {
      a.radius = c.radius;
      a.stretch = c.stretch;
      a.stretchAngle = angle;
      EXPECT_TRUE(testing::SamePixels(*Rendered(*source, a), *source))
          << c.radius << " stretch " << c.stretch << " at " << angle;
    }
  }
  EXPECT_EQ(services_.memoryErrors, 0);
}

// Radii and centres far beyond the image: the grid and the spans stay
// within the image's reach and every sum in range.
TEST_F(RippleTest, HugeRadiiAndCentresStayBounded) {
  auto source = testing::PatternImage(24, 20);
  RippleArgs a;
  a.waveHeight = 0.1f;
  a.angularWaveHeight = 0.05f;
  a.stretch = 1.5f;
  for (float angle : {0.0f, 30.0f, 90.0f}) {
    a.stretchAngle = angle;
    for (float centre : {0.5f, -1e12f}) {
      a.centreX = centre;
      // A disc that covers the whole picture ripples it alike, whatever its
      // size: the radius of 100 widths is the reference.
      a.radius = centre == 0.5f ? 100.0f : 1e30f;
      const auto reference = Rendered(*source, a);
      if (centre == 0.5f) {
        EXPECT_FALSE(testing::SamePixels(*reference, *source));
      }
      for (float radius : {1e30f, 3e9f, std::numeric_limits<float>::infinity()}) {
        a.radius = radius;
        EXPECT_TRUE(testing::SamePixels(*Rendered(*source, a), *reference))
            << "radius " << radius << " angle " << angle << " centre " << centre;
      }
    }
  }
  EXPECT_EQ(services_.memoryErrors, 0);
}

// At 90 and 270 degrees a row's cells reach sqrt(D^2 - s^2 u^2): rows past
// D / s have none, and their pixels are copies.
TEST_F(RippleTest, StretchAtNinetyDegreesCoversRowsUpToDOverS) {
  const int32_t W = 48;
  const int32_t H = 48;
  auto source = testing::PatternImage(W, H);
  RippleArgs a;
  a.waveHeight = 0.2f;
  a.radius = 0.2f;  // D = 19.2 px
  a.stretch = 2.0f;
  for (float angle : {90.0f, 270.0f}) {
    a.stretchAngle = angle;
    const auto out = Rendered(*source, a);
    // Above the centre by more than D / s = 9.6 rows: untouched.
    for (int32_t y = 0; y < 24 - 11; ++y) {
      for (int32_t x = 0; x < W; ++x) ASSERT_EQ(At(*out, y, x), At(*source, y, x)) << y << "," << x;
    }
    bool changed = false;
    for (int32_t x = 0; x < W; ++x) changed |= !(At(*out, 22, x) == At(*source, 22, x));
    EXPECT_TRUE(changed);
  }
}

TEST_F(RippleTest, ACentreOnTheLastColumnReachesTheExtraColumn) {
  const int32_t W = 20;
  const int32_t H = 16;
  auto source = MakeImage(W, H);
  PrepareDistortionWaveTables(kWaveSine, 1.0f, 0.0f);
  ASSERT_TRUE(BuildPinWeights(0, H + 1, W + 1));
  PointSampler sampler = testing::SamplerFor(*source);
  RippleContext context(sampler, 8.0f, 30.0f, *source, 1, 1, 10, 5.0f, 1.0f, 0, 0, 0,
                        DistortionWaveTable());
  ASSERT_TRUE(context.Ok());
  EXPECT_EQ(context.CentreColumn(), W - 1);
  context.RenderRowPairs();
  WarpField& field = context.Field();
  for (int32_t row = 8 - 3; row <= 8 + 4; ++row) {
    ASSERT_TRUE(field.RowValid(row)) << row;
    EXPECT_EQ(field.SpanEnd(row), W) << row;
  }
  FreePinWeights();
}

TEST_F(RippleTest, DifferentSizesRenderTheCommonAreaAndClearTheRest) {
  auto source = testing::PatternImage(40, 32);
  RippleArgs a = BothPushes();
  const auto same = Rendered(*source, a);
  struct Size {
    int32_t w, h;
  } sizes[] = {{46, 28}, {30, 36}, {44, 40}, {20, 12}};
  for (const Size& s : sizes) {
    auto out = testing::FilledImage(s.w, s.h, Pixel(9, 9, 9, 9));
    Render(*source, *out, a);
    testing::ExpectCommonAreaThenTransparent(*out, *same);
  }
}

TEST_F(RippleTest, AbortInTheGridOrAtRowK) {
  const int32_t W = 30;
  const int32_t H = 24;
  auto source = testing::PatternImage(W, H);
  RippleArgs a = BothPushes();
  const auto full = Rendered(*source, a);
  const int64_t gridRows = services_.polls - H;  // one poll per grid row, then one per row
  ASSERT_GT(gridRows, 2);
  const Pixel sentinel(1, 2, 3, 4);

  // Stopped while the grid is built: the destination is not written.
  auto untouched = testing::FilledImage(W, H, sentinel);
  services_.polls = 0;
  services_.stopAtPoll = 2;
  Render(*source, *untouched, a);
  EXPECT_EQ(services_.polls, 3);
  testing::ExpectEvery(*untouched, sentinel);

  // Stopped at destination row k.
  const int32_t k = 7;
  testing::ExpectStopAtRow(
      services_, [&](ImageBuffer& out) { Render(*source, out, a); }, *full, gridRows + k, k);
}

TEST_F(RippleTest, OutOfMemoryIsReportedOnceAndRendersNothing) {
  auto source = testing::PatternImage(30, 24);
  const Pixel sentinel(1, 2, 3, 4);
  for (float angle : {0.0f, 45.0f}) {  // the quadrant grid and the half-plane grid with its spans
    RippleArgs a;
    a.waveHeight = 0.1f;
    a.radius = 0.3f;
    a.stretch = 1.5f;
    a.stretchAngle = angle;
    int64_t failing = 0;
    for (;; ++failing) {
      auto out = testing::FilledImage(30, 24, sentinel);
      services_.memoryErrors = 0;
      const int64_t before = InjectedAllocationFailures();
      ArmAllocationFailure(failing);
      Render(*source, *out, a);
      const bool injected = InjectedAllocationFailures() > before;
      ArmAllocationFailure(-1);
      if (!injected) break;
      EXPECT_EQ(services_.memoryErrors, 1) << "allocation " << failing << " angle " << angle;
      testing::ExpectEvery(*out, sentinel);
      EXPECT_EQ(PinRowWeights(), nullptr);
    }
    EXPECT_GE(failing, 8) << angle;
  }
}

}  // namespace
}  // namespace korvo
