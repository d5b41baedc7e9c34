#include "engine/cylinder_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <tuple>
#include <vector>

#include "engine/area_sampler.h"
#include "engine/shift_job.h"
#include "platform/memory.h"
#include "tests/engine/core_test_helpers.h"
#include "tests/support/fake_services.h"
#include "tests/support/roads.h"

namespace korvo {
namespace {

using korvo::testing::FakeServices;
using korvo::testing::FillBy;
using korvo::testing::FillSourcePattern;
using korvo::testing::kMarker;
using korvo::testing::OnEveryRoad;
using korvo::testing::PictureOf;
using korvo::testing::Rect;
using korvo::testing::Road;
using korvo::testing::RowRunsScope;
using korvo::testing::SameImage;
using korvo::testing::SameOnEveryRoad;
using korvo::testing::Str;

CylinderParams FullCrop(int32_t width, int32_t height) {
  CylinderParams p;
  p.cropRight = static_cast<float>(width);
  p.cropBottom = static_cast<float>(height);
  return p;
}

TEST(PointSamplerSampleTest, DispatchesOnTheMode) {
  ImageBuffer image(Rect(2, 2));
  FillBy(image, [](int r, int c) {
    return korvo::testing::Grey(static_cast<uint8_t>(40 + 60 * (2 * r + c)));
  });
  PointSampler sampler;
  sampler.source = &image;
  sampler.width = 2;
  sampler.height = 2;
  Pixel out;
  sampler.mode = kPointSampleBilinear;
  sampler.Sample(0.5f, 0.5f, out);  // the four pixels, a quarter each
  EXPECT_EQ(Str(out), "255,130,130,130");
  sampler.mode = kPointSampleNearest;
  sampler.Sample(0.5f, 0.5f, out);  // rounds to pixel (1, 1)
  EXPECT_EQ(Str(out), "255,220,220,220");
  sampler.Sample(-2.0f, 0.0f, out);
  EXPECT_EQ(Str(out), Str(kPixelTransparent));
}

// ---------------------------------------------------------------------------
// Argument conditioning

TEST(CylinderConditionTest, TumbleOffNinety) {
  const struct {
    float in;
    float out;
  } cases[] = {
      {90.0f, 89.9f}, {-90.0f, -89.9f}, {95.0f, 95.0f}, {89.99f, 89.99f}, {270.0f, 270.0f}};
  for (const auto& c : cases) {
    CylinderParams p;
    p.tumble = c.in;
    EXPECT_EQ(ConditionCylinderArgs(p, 10, 10, 10, 10).params.tumble, c.out) << c.in;
  }
}

TEST(CylinderConditionTest, CropRounding) {
  const struct {
    float left, top, right, bottom;
    float outLeft, outTop, outRight, outBottom;
  } cases[] = {
      {-3.0f, -0.2f, 10.0f, 8.0f, 0.0f, 0.0f, 10.0f, 8.0f},
      {2.5f, 1.5f, 7.2f, 5.01f, 3.0f, 2.0f, 8.0f, 6.0f},     // halves away from zero, then up
      {2.49f, 0.4f, 12.0f, 30.0f, 2.0f, 0.0f, 10.0f, 8.0f},  // right and bottom limited first
      {0.0f, 0.0f, 9.5f, 7.0001f, 0.0f, 0.0f, 10.0f, 8.0f},
  };
  for (const auto& c : cases) {
    CylinderParams p;
    p.cropLeft = c.left;
    p.cropTop = c.top;
    p.cropRight = c.right;
    p.cropBottom = c.bottom;
    const CylinderSettings s = ConditionCylinderArgs(p, 10, 8, 20, 20);
    EXPECT_EQ(s.params.cropLeft, c.outLeft);
    EXPECT_EQ(s.params.cropTop, c.outTop);
    EXPECT_EQ(s.params.cropRight, c.outRight);
    EXPECT_EQ(s.params.cropBottom, c.outBottom);
  }
}

TEST(CylinderConditionTest, AntialiasByQuality) {
  const struct {
    int32_t antialias;
    int32_t quality;
    int32_t out;
    bool high;
  } cases[] = {
      {kCylinderAntialiasHigh, 2, kCylinderAntialiasHigh, true},
      {kCylinderAntialiasHigh, 1, kCylinderAntialiasMed, false},
      {kCylinderAntialiasHigh, 0, kCylinderAntialiasMed, false},
      {kCylinderAntialiasMed, 2, kCylinderAntialiasMed, false},
      {kCylinderAntialiasMed, 1, kCylinderAntialiasMed, false},
      {kCylinderAntialiasLow, 2, kCylinderAntialiasMed, false},
      {kCylinderAntialiasLow, 1, kCylinderAntialiasLow, false},
  };
  for (const auto& c : cases) {
    CylinderParams p;
    p.antialias = c.antialias;
    p.quality = c.quality;
    const CylinderSettings s = ConditionCylinderArgs(p, 10, 10, 10, 10);
    EXPECT_EQ(s.params.antialias, c.out) << c.antialias << " at " << c.quality;
    EXPECT_EQ(s.highPath, c.high) << c.antialias << " at " << c.quality;
  }
}

TEST(CylinderConditionTest, OpacityWrapScalesAndCentre) {
  CylinderParams p;
  p.opacity = 100.0f;
  p.wrap = 0.0f;
  p.axialScale = 2.0f;
  p.radialScale = 0.0f;
  p.axialDisplacement = 0.25f;
  CylinderSettings s = ConditionCylinderArgs(p, 10, 10, 33, 21);
  EXPECT_EQ(s.opacityByte, 255);
  EXPECT_FLOAT_EQ(s.wrapPrime, 0.00990099f);
  EXPECT_FLOAT_EQ(s.params.axialScale,
                  static_cast<float>(2.0 * ((1.0 - 0.00990099) * 0.971 + 0.00990099)));
  EXPECT_EQ(s.params.radialScale, 0.01f);
  EXPECT_FLOAT_EQ(s.params.axialDisplacement, 0.25f * 21.0f);
  EXPECT_EQ(s.destCentreRow, 10);
  EXPECT_EQ(s.destCentreColumn, 16);

  p.opacity = 50.0f;  // 127.5 truncates
  p.wrap = 1.0f;
  p.radialScale = 1.0f;
  p.quarterTurn = 1;
  s = ConditionCylinderArgs(p, 10, 10, 10, 10);
  EXPECT_EQ(s.opacityByte, 127);
  EXPECT_EQ(s.wrapPrime, 1.0f);  // exactly: the one-way crop wrap keys on it
  EXPECT_EQ(s.params.axialScale, 2.0f);
  EXPECT_FLOAT_EQ(s.params.radialScale, 1.5707964f);
}

TEST(CylinderConditionTest, WrapZeroPutsTheRadiusAHundredSourceWidthsOverPi) {
  FakeServices services;
  ImageBuffer source(Rect(8, 16));
  ImageBuffer destination(Rect(8, 8));
  FillSourcePattern(source);
  CylinderParams p = FullCrop(16, 8);
  p.wrap = 0.0f;
  CylinderRenderer renderer(source, destination, ConditionCylinderArgs(p, 16, 8, 8, 8));
  renderer.Update();
  ASSERT_TRUE(renderer.Valid());
  EXPECT_NEAR(renderer.Radius(), 16.0 / 3.14159265 / 0.00990099, 0.01);
  EXPECT_NEAR(renderer.WrapFactor(), (1.0 - 0.00990099) * 0.9672 + 0.00990099, 1e-6);
}

// ---------------------------------------------------------------------------
// u wrapping

TEST(CylinderWrapTest, RepeatingModesAsAPureFunction) {
  const struct {
    int32_t wrapping;
    float u, origin, period, out;
  } cases[] = {
      {kCylinderOneWay, 5.0f, 0.0f, 4.0f, 1.0f},
      {kCylinderOneWay, 8.0f, 0.0f, 4.0f, 0.0f},
      {kCylinderOneWay, -1.0f, 0.0f, 4.0f, 3.0f},
      {kCylinderOneWay, -4.0f, 0.0f, 4.0f, 4.0f},  // counted back from the end
      {kCylinderOneWay, 7.0f, 2.0f, 4.0f, 3.0f},   // a crop counted from its left
      {kCylinderOneWay, 1.0f, 2.0f, 4.0f, 5.0f},
      {kCylinderBackAndForth, 5.0f, 0.0f, 4.0f, 3.0f},
      {kCylinderBackAndForth, 9.0f, 0.0f, 4.0f, 1.0f},
      {kCylinderBackAndForth, -1.0f, 0.0f, 4.0f, 1.0f},
      {kCylinderBackAndForth, 3.0f, 0.0f, 4.0f, 3.0f},
      {kCylinderBackAndForth, 7.0f, 2.0f, 4.0f, 5.0f},
      {kCylinderAround, 17.0f, 0.0f, 4.0f, 17.0f},
      {kCylinderFront, -3.0f, 0.0f, 4.0f, -3.0f},
      {kCylinderOneWay, 17.0f, 0.0f, 0.0f, 17.0f},  // no period, no wrapping
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(WrapCylinderU(c.u, c.wrapping, c.origin, c.period), c.out)
        << "mode " << c.wrapping << " u " << c.u;
  }
  // Huge and non-finite positions end; the result of a huge one stays in range.
  const float huge = WrapCylinderU(3e30f, kCylinderBackAndForth, 0.0f, 4.0f);
  EXPECT_GE(huge, 0.0f);
  EXPECT_LE(huge, 4.0f);
  EXPECT_TRUE(std::isnan(
      WrapCylinderU(std::numeric_limits<float>::quiet_NaN(), kCylinderOneWay, 0.0f, 4.0f)));
}

// ---------------------------------------------------------------------------
// The grid against an independent ray and cylinder solver

struct RayHit {
  bool hit = false;
  double x = 0, y = 0, z = 0, s = 0;
  double disc = 0, scale = 1;
};

// Eye at (0, 0, D), corner at (k, y, 0), axis a = (0, cos, sin) through the
// origin. A point's distance from the axis is |X x a|, so the ray
// E + s (P - E) meets the cylinder where |E x a + s (P - E) x a| = r.
RayHit SolveRay(double k, double y, double d, double r, double cosT, double sinT, bool inside) {
  const double norm = std::sqrt(cosT * cosT + sinT * sinT);
  const double ay = cosT / norm;
  const double az = sinT / norm;
  // (x, y, z) x (0, ay, az) = (y az - z ay, -x az, x ay).
  auto cross = [&](double x, double yy, double z, double* out) {
    out[0] = yy * az - z * ay;
    out[1] = -x * az;
    out[2] = x * ay;
  };
  double e[3], q[3];
  cross(0, 0, d, e);
  cross(k, y, -d, q);
  const double A = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
  const double B = 2.0 * (e[0] * q[0] + e[1] * q[1] + e[2] * q[2]);
  const double C = e[0] * e[0] + e[1] * e[1] + e[2] * e[2] - r * r;
  RayHit h;
  h.disc = B * B - 4 * A * C;
  h.scale = B * B + std::fabs(4 * A * C);
  if (A <= 0 || h.disc < 0) return h;
  const double s1 = (-B - std::sqrt(h.disc)) / (2 * A);
  const double s2 = (-B + std::sqrt(h.disc)) / (2 * A);
  const double s = inside ? s2 : s1;
  if (s < 0) return h;
  h.hit = true;
  h.s = s;
  h.x = s * k;
  h.y = s * y;
  h.z = d * (1 - s);
  return h;
}

struct GridCase {
  float tumble;
  int32_t face;
  float perspective;
};

class CylinderGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(CylinderGridTest, MatchesTheRaySolver) {
  const GridCase& gc = GetParam();
  FakeServices services;
  ImageBuffer source(Rect(12, 16));
  ImageBuffer destination(Rect(20, 24));
  FillSourcePattern(source);
  CylinderParams p = FullCrop(16, 12);
  p.tumble = gc.tumble;
  p.face = gc.face;
  p.perspective = gc.perspective;
  p.spin = 10.0f;
  p.axialDisplacement = 0.1f;
  CylinderRenderer renderer(source, destination, ConditionCylinderArgs(p, 16, 12, 24, 20));
  renderer.Update();
  renderer.IntersectRows();
  ASSERT_TRUE(renderer.Valid());
  ASSERT_FALSE(renderer.Aborted());

  const double d = renderer.ViewerDistance();
  const double r = renderer.Radius();
  const double cosT = renderer.CosTumble();
  const double sinT = renderer.SinTumble();
  const double e = d * d * cosT * cosT - r * r;
  const bool inside = gc.face == kCylinderInside;
  const double pi = 3.14159265358979;
  int hits = 0, misses = 0;
  for (int32_t row = 0; row < renderer.GridRows(); ++row) {
    const double y = row - renderer.CentreRow();
    for (int32_t column = 0; column < renderer.GridColumns(); ++column) {
      const double k = column - renderer.CentreColumn();
      const RayHit h = SolveRay(k, y, d, r, cosT, sinT, inside);
      const CylinderGridPoint* g = renderer.GridPoint(row, column);
      ASSERT_NE(g, nullptr);
      // Grazing rays are decided by rounding either way.
      if (std::fabs(h.disc) < 1e-6 * h.scale) continue;
      SCOPED_TRACE(::testing::Message() << "row " << row << " column " << column);
      if (!h.hit) {
        EXPECT_EQ(g->state, kCylinderNoHit);
        ++misses;
        continue;
      }
      ASSERT_NE(g->state, kCylinderNoHit);
      ++hits;
      const double tol = 1e-4 * (1.0 + std::fabs(d) + std::fabs(h.z));
      EXPECT_NEAR(g->x, h.x, tol);
      EXPECT_NEAR(g->y, h.y, tol);
      EXPECT_NEAR(g->z, h.z, tol);
      const double a = h.y * cosT + h.z * sinT;
      EXPECT_NEAR(g->a, a, tol);
      const double v =
          (a - renderer.AxialDisplacement()) / renderer.AxialScale() + renderer.CentreAlong();
      EXPECT_NEAR(g->v, v, 1e-3 * (1.0 + std::fabs(h.z)));
      // The angle round the axis: the front half from asin(x / r), the back
      // half (seen from inside) beyond it.
      double phi = std::asin(std::clamp(h.x / r, -1.0, 1.0));
      if (inside && h.z * cosT - h.y * sinT < 0) phi = pi - phi;
      phi += 10.0 * 0.017453292;
      phi = std::remainder(phi, 2 * pi);
      const double u =
          renderer.AroundScale() * renderer.CropFraction() * phi / renderer.WrapFactor() +
          renderer.CentreRound();
      // The arcsine comes from a table: fine inside, coarse at the rim.
      const double uTol = std::fabs(h.x / r) < 0.95 ? 2e-3 : 0.1;
      double du = std::fabs(g->u - u);
      const double period =
          renderer.AroundScale() * renderer.CropFraction() * 2 * pi / renderer.WrapFactor();
      du = std::min(du, std::fabs(du - period));  // the seam at +-pi
      EXPECT_LE(du, uTol);
      const bool inCrop = v >= 0 && v <= 12 && u >= 0 && u <= 16;
      if (std::fabs(v) > 1e-3 && std::fabs(v - 12) > 1e-3 && std::fabs(u) > 0.1 &&
          std::fabs(u - 16) > 0.1) {
        EXPECT_EQ(g->state, inCrop ? kCylinderInsideCrop : kCylinderOutsideCrop);
      }
    }
  }
  if (e > 0) {
    // From outside the eye sees some of the cylinder and misses it somewhere.
    EXPECT_GT(hits, 0);
    EXPECT_GT(misses, 0);
  } else if (inside) {
    EXPECT_GT(hits, 0);  // from inside, the wall is all round
  } else {
    EXPECT_EQ(hits, 0);  // and its outside cannot be seen
  }

  // The silhouette: only where the eye is outside the infinite cylinder.
  for (int32_t row = 0; row < renderer.GridRows(); ++row) {
    const CylinderRowEdge edge = renderer.RowEdge(row);
    if (e <= 0) {
      EXPECT_EQ(edge.edge, 0) << row;
      EXPECT_EQ(edge.hasFirst, 0) << row;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tumbles, CylinderGridTest,
    ::testing::Values(
        GridCase{0.0f, kCylinderOutside, 4.0f}, GridCase{0.0f, kCylinderInside, 4.0f},
        GridCase{25.0f, kCylinderOutside, 2.0f}, GridCase{-30.0f, kCylinderInside, 4.0f},
        // Beyond the range where the eye is outside the cylinder.
        GridCase{60.0f, kCylinderInside, 4.0f}, GridCase{70.0f, kCylinderOutside, 4.0f},
        GridCase{90.0f, kCylinderInside, 1.0f}, GridCase{150.0f, kCylinderInside, 3.0f},
        GridCase{270.0f, kCylinderInside, 4.0f}));

// ---------------------------------------------------------------------------
// Drawing

// A uniform opaque source lit by nothing samples its own colour everywhere.
struct UniformScene {
  FakeServices services;
  ImageBuffer source{Rect(12, 16)};
  ImageBuffer destination{Rect(16, 40)};
  const Pixel colour{255, 200, 100, 50};
  UniformScene() {
    source.Fill(colour);
    destination.Fill(kMarker);
  }
};

// The whole grid first and the rows after, or one grid row ahead of the
// drawing: the same pixels.
TEST(CylinderDrawTest, RollingRowsDrawWhatTheWholeGridDraws) {
  FakeServices services;
  ImageBuffer source(Rect(12, 16));
  FillSourcePattern(source);
  const struct {
    float tumble;
    int32_t face;
    int32_t antialias;
    float cropLeft;
    int32_t pass;
  } cases[] = {{0, kCylinderOutside, kCylinderAntialiasHigh, 0, 0},
               {25, kCylinderOutside, kCylinderAntialiasHigh, 3, 1},
               {-40, kCylinderInside, kCylinderAntialiasMed, 0, 0},
               {65, kCylinderInside, kCylinderAntialiasHigh, 2, 1},
               {10, kCylinderOutside, kCylinderAntialiasLow, 0, 1}};
  for (const auto& c : cases) {
    CylinderParams p = FullCrop(16, 12);
    p.tumble = c.tumble;
    p.face = c.face;
    p.antialias = c.antialias;
    p.cropLeft = c.cropLeft;
    p.pass = c.pass;
    p.diffuse = 50;
    p.lightZ = 20;
    ImageBuffer whole(Rect(18, 22));
    whole.Fill(kMarker);
    const CylinderSettings settings = ConditionCylinderArgs(p, 16, 12, 22, 18);
    CylinderRenderer renderer(source, whole, settings);
    renderer.Update();
    renderer.IntersectRows();
    renderer.RenderRows(whole);
    ImageBuffer rolling(Rect(18, 22));
    rolling.Fill(kMarker);
    const int64_t polls = services.polls;
    ASSERT_EQ(RenderCylinder(source, rolling, p), 0);
    EXPECT_EQ(services.polls - polls, 2 * 18 + 1);
    EXPECT_TRUE(SameImage(whole, rolling)) << "tumble " << c.tumble;
  }
}

TEST(CylinderDrawTest, TheRowEdgeAndItsAlphaAtTumbleZero) {
  UniformScene scene;
  CylinderParams p = FullCrop(16, 12);
  p.radialScale = 0.9f;
  const CylinderSettings settings = ConditionCylinderArgs(p, 16, 12, 40, 16);
  CylinderRenderer renderer(scene.source, scene.destination, settings);
  renderer.Update();
  renderer.IntersectRows();
  const double d = renderer.ViewerDistance();
  const double r = renderer.Radius();
  // The tangent from the eye to the circle meets the destination plane at
  // D r / sqrt(D^2 - r^2) from the centre.
  const double xe = renderer.CentreColumn() - d * r / std::sqrt(d * d - r * r);
  int first = static_cast<int>(std::floor(xe));
  if (xe - first > 0.99) ++first;
  const int alpha = std::min(255, static_cast<int>((first + 1 - xe) * 256));
  ASSERT_GT(first, 0);
  ASSERT_LT(alpha, 250);  // the case must show a soft edge
  for (int32_t row = 0; row < 16; ++row) {
    const CylinderRowEdge edge = renderer.RowEdge(row);
    EXPECT_EQ(edge.edge, 1);
    EXPECT_EQ(edge.first, first);
    EXPECT_EQ(edge.alpha, alpha);
  }

  ASSERT_EQ(RenderCylinder(scene.source, scene.destination, p), 0);
  const int right = 2 * renderer.CentreColumn() - first - 1;
  for (int32_t row = 0; row < 16; ++row) {
    for (int32_t c = 0; c < 40; ++c) {
      const Pixel got = scene.destination.GetPixel(row, c);
      SCOPED_TRACE(::testing::Message() << "row " << row << " column " << c);
      if (c < first || c > right) {
        EXPECT_EQ(Str(got), Str(kPixelTransparent));
      } else if (c == first || c == right) {
        // The rim's colour (a bilinear sample, which may lose one in the
        // last place), faded by the edge alpha.
        EXPECT_TRUE(got.alpha == ((alpha * 255) >> 8) || got.alpha == ((alpha * 254) >> 8))
            << Str(got);
        EXPECT_NEAR(got.red, 200, 1);
        EXPECT_NEAR(got.green, 100, 1);
        EXPECT_NEAR(got.blue, 50, 1);
      } else {
        EXPECT_EQ(Str(got), Str(scene.colour));
      }
    }
  }

  // Med and Low: the two silhouette pixels are cleared. (Low needs draft
  // quality: at best quality it becomes Med.)
  for (int32_t antialias : {kCylinderAntialiasMed, kCylinderAntialiasLow}) {
    p.antialias = antialias;
    p.quality = antialias == kCylinderAntialiasLow ? 1 : 2;
    scene.destination.Fill(kMarker);
    ASSERT_EQ(RenderCylinder(scene.source, scene.destination, p), 0);
    for (int32_t row = 0; row < 16; ++row) {
      EXPECT_EQ(Str(scene.destination.GetPixel(row, first)), Str(kPixelTransparent));
      EXPECT_EQ(Str(scene.destination.GetPixel(row, right)), Str(kPixelTransparent));
      // Inside, bilinear weights may lose one in the last place; nearest is exact.
      const Pixel inner = scene.destination.GetPixel(row, first + 1);
      const int slack = antialias == kCylinderAntialiasMed ? 1 : 0;
      EXPECT_NEAR(inner.alpha, 255, slack);
      EXPECT_NEAR(inner.red, 200, slack);
      EXPECT_NEAR(inner.blue, 50, slack);
    }
  }
}

TEST(CylinderDrawTest, PassZeroWritesEveryPixelAndPassOneLeavesRowsOffTheCylinder) {
  FakeServices services;
  ImageBuffer source(Rect(12, 16));
  FillSourcePattern(source);
  CylinderParams p = FullCrop(16, 12);
  p.radialScale = 0.5f;
  p.tumble = 30.0f;
  for (int32_t antialias : {kCylinderAntialiasHigh, kCylinderAntialiasMed}) {
    p.antialias = antialias;
    ImageBuffer destination(Rect(24, 24));
    destination.Fill(kMarker);
    const CylinderSettings settings = ConditionCylinderArgs(p, 16, 12, 24, 24);
    CylinderRenderer renderer(source, destination, settings);
    renderer.Update();
    renderer.IntersectRows();
    int offRows = 0;
    for (int32_t row = 0; row < 24; ++row) offRows += renderer.RowEdge(row).hit ? 0 : 1;
    ASSERT_GT(offRows, 0);

    p.pass = 0;
    ASSERT_EQ(RenderCylinder(source, destination, p), 0);
    EXPECT_EQ(korvo::testing::CountEqual(destination, kMarker), 0);
    int drawn = 0;
    for (int32_t row = 0; row < 24; ++row)
      for (int32_t c = 0; c < 24; ++c) drawn += destination.GetPixel(row, c).alpha != 0 ? 1 : 0;
    EXPECT_GT(drawn, 0);

    p.pass = 1;
    destination.Fill(kMarker);
    ASSERT_EQ(RenderCylinder(source, destination, p), 0);
    for (int32_t row = 0; row < 24; ++row) {
      if (renderer.RowEdge(row).hit) continue;
      for (int32_t c = 0; c < 24; ++c)
        EXPECT_EQ(Str(destination.GetPixel(row, c)), Str(kMarker)) << row << "," << c;
    }
    // Left of the silhouette nothing is touched either.
    EXPECT_EQ(Str(destination.GetPixel(23, 0)), Str(kMarker));
  }
}

TEST(CylinderDrawTest, ASilhouetteOnTheCentreColumnDrawsItOnce) {
  FakeServices services;
  // A one-pixel source on a radius far below a pixel: the silhouette closes
  // on the centre column.
  ImageBuffer source(Rect(1, 1));
  source.Fill(Pixel(128, 250, 0, 0));
  CylinderParams p = FullCrop(1, 1);
  p.radialScale = 0.01f;
  p.axialScale = 1000.0f;  // the one source row covers every destination row
  const CylinderSettings settings = ConditionCylinderArgs(p, 1, 1, 8, 4);
  ImageBuffer alone(Rect(4, 8));
  CylinderRenderer renderer(source, alone, settings);
  renderer.Update();
  renderer.IntersectRows();
  const int32_t cc = renderer.CentreColumn();
  ASSERT_EQ(renderer.RowEdge(1).first, cc);

  // Pass 0: the centre column alone.
  ASSERT_EQ(RenderCylinder(source, alone, p), 0);
  const Pixel sample = alone.GetPixel(1, cc);
  ASSERT_GT(sample.alpha, 0);
  // Pass 1: composited once over what was there.
  ImageBuffer destination(Rect(4, 8));
  destination.Fill(kMarker);
  p.pass = 1;
  ASSERT_EQ(RenderCylinder(source, destination, p), 0);
  for (int32_t row = 0; row < 4; ++row) {
    Pixel once = kMarker;
    once.OverWithOpacity(alone.GetPixel(row, cc), 255);
    for (int32_t c = 0; c < 8; ++c) {
      EXPECT_EQ(Str(alone.GetPixel(row, c).alpha == 0 ? kPixelTransparent : alone.GetPixel(row, c)),
                Str(alone.GetPixel(row, c)));
      const Pixel want = c == cc ? once : kMarker;
      EXPECT_EQ(Str(destination.GetPixel(row, c)), Str(want)) << row << "," << c;
    }
  }
}

TEST(CylinderDrawTest, ASubPixelCentreGoesThroughTheShiftWithHighAntialias) {
  FakeServices services;
  ImageBuffer source(Rect(12, 16));
  FillSourcePattern(source);
  CylinderParams p = FullCrop(16, 12);
  p.tumble = 15.0f;
  p.diffuse = 40.0f;
  p.lightX = 3.0f;
  p.lightZ = 30.0f;

  // Whole-pixel render, moved by hand.
  ImageBuffer whole(Rect(14, 20));
  ASSERT_EQ(RenderCylinder(source, whole, p), 0);
  ImageBuffer expected(Rect(14, 20));
  expected.Fill(kMarker);
  {
    ShiftJob job(expected, 0.3f, 0.0f, false, 255);
    ASSERT_TRUE(job.Ready());
    job.Temporary().CopyPixels(whole);
    job.Run();
  }

  p.centreDx = 0.3f;
  CylinderSettings settings = ConditionCylinderArgs(p, 16, 12, 20, 14);
  {
    CylinderRenderer renderer(source, whole, settings);
    EXPECT_TRUE(renderer.NeedsShift());
    EXPECT_FLOAT_EQ(renderer.ShiftH(), 0.3f);
    EXPECT_EQ(renderer.ShiftV(), 0.0f);
  }
  ImageBuffer shifted(Rect(14, 20));
  shifted.Fill(kMarker);
  ASSERT_EQ(RenderCylinder(source, shifted, p), 0);
  EXPECT_TRUE(SameImage(shifted, expected));

  // Med rounds the centre to the nearest pixel instead.
  p.antialias = kCylinderAntialiasMed;
  settings = ConditionCylinderArgs(p, 16, 12, 20, 14);
  CylinderRenderer rounded(source, whole, settings);
  EXPECT_FALSE(rounded.NeedsShift());
  EXPECT_EQ(rounded.CentreColumn(), 10);
  p.centreDx = 0.6f;
  settings = ConditionCylinderArgs(p, 16, 12, 20, 14);
  CylinderRenderer up(source, whole, settings);
  EXPECT_EQ(up.CentreColumn(), 11);
}

TEST(CylinderDrawTest, AnAbortLeavesTheOutputTransparentAndTheShiftUnrun) {
  ImageBuffer source(Rect(12, 16));
  FillSourcePattern(source);
  for (float dx : {0.0f, 0.4f}) {
    for (int64_t stopAt : {int64_t{2}, int64_t{20}}) {  // in the grid, in the rows
      FakeServices services;
      services.stopAtPoll = stopAt;
      ImageBuffer destination(Rect(10, 12));
      destination.Fill(kMarker);
      CylinderParams p = FullCrop(16, 12);
      p.centreDx = dx;
      p.pass = 1;
      EXPECT_EQ(RenderCylinder(source, destination, p), 1);
      EXPECT_EQ(korvo::testing::CountEqual(destination, kPixelTransparent), 120)
          << "dx " << dx << " stop " << stopAt;
      EXPECT_EQ(services.polls, stopAt + 1);
    }
  }
}

TEST(CylinderDrawTest, NothingToDrawLeavesTheDestination) {
  FakeServices services;
  ImageBuffer source(Rect(6, 8));
  FillSourcePattern(source);
  ImageBuffer empty;
  ImageBuffer destination(Rect(6, 6));
  destination.Fill(kMarker);
  CylinderParams p = FullCrop(8, 6);
  EXPECT_EQ(RenderCylinder(empty, destination, p), 0);
  // A crop of width 0 (and a reversed one).
  for (float right : {4.0f, 3.0f}) {
    p.cropLeft = 4.0f;
    p.cropRight = right;
    EXPECT_EQ(RenderCylinder(source, destination, p), 0);
  }
  EXPECT_EQ(korvo::testing::CountEqual(destination, kMarker), 36);
  EXPECT_EQ(services.memoryErrors, 0);
  EXPECT_EQ(services.polls, 0);
}

TEST(CylinderDrawTest, MemoryFailuresAreReportedAndDrawNothing) {
  ImageBuffer source(Rect(6, 8));
  FillSourcePattern(source);
  // The grid and its arrays (0..3), then the shift's temporary image (4, 5).
  for (int64_t k : {0, 1, 2, 3, 4, 5}) {
    FakeServices services;
    ImageBuffer destination(Rect(6, 6));
    destination.Fill(kMarker);
    CylinderParams p = FullCrop(8, 6);
    p.centreDx = 0.5f;
    ArmAllocationFailure(k);
    EXPECT_EQ(RenderCylinder(source, destination, p), 1) << k;
    ArmAllocationFailure(-1);
    EXPECT_EQ(services.memoryErrors, 1) << k;
    EXPECT_EQ(korvo::testing::CountEqual(destination, kMarker), 36) << k;
  }
}

TEST(CylinderDrawTest, DegenerateArgumentsStayFiniteAndInside) {
  ImageBuffer source(Rect(6, 8));
  FillSourcePattern(source);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    CylinderParams p;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change) {
    CylinderParams p = FullCrop(8, 6);
    change(p);
    cases.push_back({name, p});
  };
  add("tumble 270", [](CylinderParams& p) { p.tumble = 270.0f; });
  add("tumble -270", [](CylinderParams& p) {
    p.tumble = -270.0f;
    p.face = kCylinderInside;
  });
  add("tumble 89.99 tiny radius", [](CylinderParams& p) {
    p.tumble = 89.99f;
    p.radialScale = 0.0f;
  });
  add("axial scale 0", [](CylinderParams& p) { p.axialScale = 0.0f; });
  add("centre far right", [](CylinderParams& p) { p.centreDx = 5000.0f; });
  add("centre far left", [](CylinderParams& p) {
    p.centreDx = -37.3f;
    p.centreDy = 9.0f;
  });
  add("centre huge", [inf](CylinderParams& p) {
    p.centreDx = 3e30f;
    p.centreDy = -inf;
  });
  add("angles NaN", [nan](CylinderParams& p) {
    p.tumble = nan;
    p.spin = nan;
  });
  add("spin huge", [](CylinderParams& p) {
    p.spin = 1e30f;
    p.wrapping = kCylinderBackAndForth;
  });
  add("perspective huge", [](CylinderParams& p) { p.perspective = 1e6f; });
  add("wrap NaN", [nan](CylinderParams& p) {
    p.wrap = nan;
    p.radialScale = nan;
  });
  add("crop NaN", [nan](CylinderParams& p) { p.cropRight = nan; });
  add("crop one way", [](CylinderParams& p) {
    p.cropLeft = 2;
    p.cropRight = 5;
    p.wrapping = kCylinderOneWay;
    p.wrap = 0.3f;
  });
  for (const Case& c : cases) {
    for (int32_t antialias : {kCylinderAntialiasHigh, kCylinderAntialiasLow}) {
      FakeServices services;
      ImageBuffer destination(Rect(6, 10));
      destination.Fill(kMarker);
      CylinderParams p = c.p;
      p.antialias = antialias;
      p.diffuse = 30.0f;
      p.specular = 30.0f;
      EXPECT_EQ(RenderCylinder(source, destination, p), 0) << c.name;
      EXPECT_EQ(services.memoryErrors, 0) << c.name;
    }
  }
}

TEST(CylinderDrawTest, AxialScaleZeroGivesStateZero) {
  FakeServices services;
  ImageBuffer source(Rect(6, 8));
  FillSourcePattern(source);
  ImageBuffer destination(Rect(6, 10));
  CylinderParams p = FullCrop(8, 6);
  p.axialScale = 0.0f;
  CylinderRenderer renderer(source, destination, ConditionCylinderArgs(p, 8, 6, 10, 6));
  renderer.Update();
  renderer.IntersectRows();
  int hits = 0;
  for (int32_t row = 0; row < renderer.GridRows(); ++row) {
    for (int32_t c = 0; c < renderer.GridColumns(); ++c) {
      const CylinderGridPoint* g = renderer.GridPoint(row, c);
      EXPECT_NE(g->state, kCylinderInsideCrop);
      if (g->state == kCylinderOutsideCrop) {
        ++hits;
        EXPECT_TRUE(std::isfinite(g->v));
      }
    }
  }
  EXPECT_GT(hits, 0);
}

// The interior of a row is sampled a run of footprints at a time: the
// renders must be the ones that one footprint at a time gives, on random
// turns, scales, wrappings, crops, lights, faces and passes.
TEST(CylinderRowRunsTest, RunsRenderLikeSingleFootprints) {
  FakeServices services;
  std::mt19937 rng(28);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  ImageBuffer source(Rect(30, 40));
  ImageBuffer background(Rect(40, 50));
  ImageBuffer runs(Rect(40, 50));
  ImageBuffer single(Rect(40, 50));
  for (int i = 0; i < 60; ++i) {
    FillBy(source, [&](int, int) { return Pixel::FromWord(rng() | (rng() % 3 ? 0xffu : 0u)); });
    FillBy(background, [&](int, int) { return Pixel::FromWord(rng()); });
    CylinderParams p;
    p.wrapping = static_cast<int32_t>(rng() % 4);
    p.tumble = -80.0f + 160.0f * unit(rng);
    p.spin = -180.0f + 360.0f * unit(rng);
    p.radialScale = 0.3f + 1.5f * unit(rng);
    p.axialScale = 0.3f + 1.5f * unit(rng);
    p.perspective = 1.0f + 8.0f * unit(rng);
    p.wrap = unit(rng);
    p.axialDisplacement = -0.5f + unit(rng);
    p.diffuse = rng() % 2 ? 40.0f : 0.0f;
    p.specular = rng() % 2 ? 30.0f : 0.0f;
    p.lightX = 25.0f;
    p.lightZ = 25.0f;
    p.face = static_cast<int32_t>(rng() % 2);
    p.pass = static_cast<int32_t>(rng() % 2);
    p.opacity = rng() % 2 ? 100.0f : 60.0f;
    const bool crop = rng() % 3 == 0;
    p.cropLeft = crop ? 4.0f : 0.0f;
    p.cropTop = crop ? 3.0f : 0.0f;
    p.cropRight = crop ? 33.0f : 40.0f;
    p.cropBottom = crop ? 26.0f : 30.0f;
    for (bool useRuns : {true, false}) {
      ImageBuffer& out = useRuns ? runs : single;
      out.CopyPixels(background);
      const RowRunsScope rowRuns(useRuns);
      ASSERT_EQ(RenderCylinder(source, out, p), 0);
    }
    ASSERT_TRUE(SameImage(runs, single)) << "case " << i << " wrapping " << p.wrapping << " tumble "
                                         << p.tumble << " spin " << p.spin;
  }
}

// A random cylinder over a 40 x 30 source for the road comparisons: turns
// (a third at tumble 0), scales (now and then exactly 1), wrappings, a
// quarter turn, lights, fields, centres between pixels and crops.
CylinderParams RandomLitCylinder(std::mt19937& rng) {
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  CylinderParams p;
  p.wrapping = static_cast<int32_t>(rng() % 4);
  p.tumble = rng() % 3 == 0 ? 0.0f : -95.0f + 190.0f * unit(rng);
  p.spin = -400.0f + 800.0f * unit(rng);
  p.radialScale = 0.05f + 2.0f * unit(rng);
  p.axialScale = rng() % 4 == 0 ? 1.0f : 0.2f + 2.0f * unit(rng);
  p.perspective = 10.0f * unit(rng);
  p.wrap = rng() % 4 == 0 ? 1.0f : unit(rng);
  p.axialDisplacement = -0.6f + 1.2f * unit(rng);
  p.quarterTurn = static_cast<uint8_t>(rng() % 2);
  p.antialias = static_cast<int32_t>(rng() % 3);
  p.quality = rng() % 4 ? 2 : 1;
  p.ambient = rng() % 3 ? 100.0f : 40.0f + 100.0f * unit(rng);
  p.diffuse = rng() % 3 ? 60.0f * unit(rng) : 0.0f;
  p.specular = rng() % 3 ? -40.0f + 100.0f * unit(rng) : 0.0f;
  p.lightColour = rng() % 2 ? Pixel(255, 255, 255, 255) : Pixel::FromWord(rng());
  p.lightX = -20.0f + 80.0f * unit(rng);
  p.lightY = -20.0f + 80.0f * unit(rng);
  p.lightZ = -60.0f + 120.0f * unit(rng);
  p.smoothness = 8.0f * unit(rng);
  p.specularMode = static_cast<int32_t>(rng() % 2);
  p.fields = rng() % 5 == 0;
  if (rng() % 3 == 0) {
    p.centreDx = -30.0f + 60.0f * unit(rng);
    p.centreDy = -25.0f + 50.0f * unit(rng);
  }
  const bool crop = rng() % 3 == 0;
  p.cropLeft = crop ? 6.0f * unit(rng) : 0.0f;
  p.cropTop = crop ? 5.0f * unit(rng) : 0.0f;
  p.cropRight = crop ? 20.0f + 20.0f * unit(rng) : 40.0f;
  p.cropBottom = crop ? 18.0f + 12.0f * unit(rng) : 30.0f;
  return p;
}

// The fast road (whole cells, lighting and solving a run at a time) must
// render what the plain road renders, AVX2 on and off: random turns, radii,
// wrappings, crops, lights, faces both alone and drawn under the outside,
// centres off the image and between pixels, huge and NaN parameters, and
// aborts at random polls.
TEST(CylinderFastRoadTest, RendersLikeThePlainRoad) {
  std::mt19937 rng(2026);
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  ImageBuffer source(Rect(30, 40));
  for (int i = 0; i < 400; ++i) {
    // Now and then a wide frame: rows of several runs and pair chunks.
    const bool wide = i % 8 == 0;
    ImageBuffer background(Rect(wide ? 14 : 44, wide ? 170 : 36));
    ImageBuffer out(Rect(wide ? 14 : 44, wide ? 170 : 36));
    FillBy(source, [&](int, int) { return Pixel::FromWord(rng() | (rng() % 3 ? 0xffu : 0u)); });
    FillBy(background, [&](int, int) { return Pixel::FromWord(rng()); });
    CylinderParams p = RandomLitCylinder(rng);
    if (rng() % 8 == 0) p.centreDx = rng() % 2 ? 1e9f : -500.0f;
    p.opacity = rng() % 2 ? 100.0f : 70.0f;
    switch (rng() % 14) {
      case 0: p.spin = kNaN; break;
      case 1: p.tumble = kNaN; break;
      case 2: p.radialScale = 1e30f; break;
      case 3: p.perspective = 1e6f; break;
      case 4: p.axialDisplacement = 1e30f; break;
      case 5: p.lightZ = kNaN; break;
      case 6: p.spin = 1e20f; break;
      case 7: p.axialScale = 0.0f; break;
      default: break;
    }
    const bool bothSides = rng() % 2 == 0;
    const int64_t stopAt = rng() % 4 == 0 ? static_cast<int64_t>(rng() % 60) : -1;
    // What the render answers, and the picture.
    auto render = [&] {
      FakeServices services;
      services.stopAtPoll = stopAt;
      out.CopyPixels(background);
      CylinderParams q = p;
      uint8_t result = 0;
      if (bothSides) {
        q.face = kCylinderInside;
        q.pass = 0;
        result = RenderCylinder(source, out, q);
        q.face = kCylinderOutside;
        q.pass = 1;
      } else {
        q.face = static_cast<int32_t>(i % 2);
        q.pass = static_cast<int32_t>((i / 2) % 2);
      }
      result = static_cast<uint8_t>(result * 2 + RenderCylinder(source, out, q));
      return std::tuple{result, PictureOf(out)};
    };
    ASSERT_TRUE(SameOnEveryRoad(render))
        << "case " << i << " wrapping " << p.wrapping << " tumble " << p.tumble << " spin "
        << p.spin << " crop right " << p.cropRight << " both " << bothSides;
  }
}

// A grid point and a row edge as the solver left them, held to another
// bit for bit (signs of zero and NaNs included).
struct SolvedPoint {
  int32_t row, column;
  CylinderGridPoint point;
  friend bool operator==(const SolvedPoint& a, const SolvedPoint& b) {
    return std::memcmp(&a.point, &b.point, sizeof a.point) == 0;
  }
  friend std::ostream& operator<<(std::ostream& os, const SolvedPoint& s) {
    return os << "row " << s.row << " column " << s.column << " v " << s.point.v << " u "
              << s.point.u << " state " << s.point.state;
  }
};
struct SolvedEdge {
  int32_t row;
  CylinderRowEdge edge;
  friend bool operator==(const SolvedEdge& a, const SolvedEdge& b) {
    return std::memcmp(&a.edge, &b.edge, sizeof a.edge) == 0;
  }
  friend std::ostream& operator<<(std::ostream& os, const SolvedEdge& s) {
    return os << "row " << s.row << " first " << s.edge.first << " has first "
              << int{s.edge.hasFirst} << " edge " << int{s.edge.edge} << " hit " << int{s.edge.hit}
              << " alpha " << int{s.edge.alpha};
  }
};

// The grid itself, bit for bit (signs of zero included), and the row
// edges: the fast solver against the plain one on random cylinders (every
// wrapping, crops), with wide and off-centre grids, huge spins and NaN
// angles, and tumble 0 (the columns' solution kept from the first row).
TEST(CylinderFastRoadTest, SolvesTheGridLikeThePlainRoad) {
  FakeServices services;
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  ImageBuffer source(Rect(30, 40));
  for (int i = 0; i < 300; ++i) {
    const int32_t width = 1 + static_cast<int32_t>(rng() % 200);
    const int32_t height = 1 + static_cast<int32_t>(rng() % 20);
    ImageBuffer destination(Rect(height, width));
    CylinderParams p = FullCrop(40, 30);
    p.wrapping = static_cast<int32_t>(rng() % 4);
    // A third at tumble 0, where every row meets the same quadratic.
    p.tumble = rng() % 3 == 0 ? 0.0f : -90.0f + 180.0f * unit(rng);
    p.spin = -700.0f + 1400.0f * unit(rng);
    p.radialScale = 0.05f + 3.0f * unit(rng);
    p.axialScale = 0.2f + 2.0f * unit(rng);
    p.perspective = 12.0f * unit(rng);
    p.wrap = unit(rng);
    p.axialDisplacement = -0.6f + 1.2f * unit(rng);
    p.face = static_cast<int32_t>(rng() % 2);
    p.fields = rng() % 4 == 0;
    if (rng() % 2) {
      p.centreDx = -80.0f + 160.0f * unit(rng);
      p.centreDy = -20.0f + 40.0f * unit(rng);
    }
    if (rng() % 4 == 0) {
      p.cropLeft = 8.0f * unit(rng);
      p.cropRight = 20.0f + 20.0f * unit(rng);
      p.cropBottom = 10.0f + 20.0f * unit(rng);
    }
    switch (rng() % 10) {
      case 0: p.spin = 1e9f * unit(rng); break;
      case 1: p.spin = std::numeric_limits<float>::quiet_NaN(); break;
      case 2: p.perspective = 40.0f; break;
      default: break;
    }
    if (rng() % 3 == 0) {
      // Scales of a power of two (the defaults among them): v and u by the
      // exact reciprocal's product on the fast road.
      const float scales[] = {0.5f, 1.0f, 2.0f, 0x1p-140f};
      p.axialScale = scales[rng() % 4];
      p.wrap = 1.0f;
    }
    const CylinderSettings settings = ConditionCylinderArgs(p, 40, 30, width, height);
    ASSERT_TRUE(SameOnEveryRoad([&] {
      CylinderRenderer renderer(source, destination, settings);
      renderer.Update();
      std::vector<SolvedPoint> points;
      std::vector<SolvedEdge> edges;
      if (renderer.Valid()) {
        renderer.IntersectRows();
        for (int32_t row = 0; row < renderer.GridRows(); ++row) {
          for (int32_t c = 0; c < renderer.GridColumns(); ++c)
            points.push_back({row, c, *renderer.GridPoint(row, c)});
          edges.push_back({row, renderer.RowEdge(row)});
        }
      }
      return std::tuple{renderer.Valid(), points, edges};
    })) << "case "
        << i;
  }
}

// "Both Sides" in one call against the two passes one after the other
// (the inside stored, the outside over it unless the inside stopped), on
// either road: random cylinders, sources with clear and partial alphas,
// crops, lights, opacities, sub-pixel centres (drawn as two passes),
// sources shared with the destination, stops at random polls (the host
// clears the output, as the framework does), and allocation failures.
TEST(CylinderFastRoadTest, BothSidesAtOnceDrawLikeTwoPasses) {
  std::mt19937 rng(4242);
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  for (int i = 0; i < 400; ++i) {
    const bool wide = i % 8 == 0;
    const int32_t rows = wide ? 14 : 44;
    const int32_t columns = wide ? 170 : 36;
    ImageBuffer source(Rect(30, 40));
    ImageBuffer background(Rect(rows, columns));
    ImageBuffer twice(Rect(rows, columns));
    ImageBuffer once(Rect(rows, columns));
    FillBy(source, [&](int, int) { return Pixel::FromWord(rng() | (rng() % 3 ? 0xffu : 0u)); });
    FillBy(background, [&](int, int) { return Pixel::FromWord(rng()); });
    CylinderParams p = RandomLitCylinder(rng);
    if (rng() % 10 == 0) p.cropRight = p.cropLeft;  // nothing to draw
    p.opacity = rng() % 3 ? 100.0f : 70.0f;
    p.face = static_cast<int32_t>(rng() % 2);  // ignored
    p.pass = static_cast<int32_t>(rng() % 2);
    switch (rng() % 12) {
      case 0: p.spin = kNaN; break;
      case 1: p.radialScale = 1e30f; break;
      case 2: p.axialScale = 0.0f; break;
      case 3: p.axialDisplacement = 1e30f; break;
      default: break;
    }
    const int64_t stopAt = rng() % 4 == 0 ? static_cast<int64_t>(rng() % 200) : -1;
    const bool shared = rng() % 10 == 0;  // the source is the destination
    // The inside's grid (allocations 0 to 3) comes first either way; later
    // ones (the outside's grid, the light's table, the summed-area tables,
    // the row cache at tumble 0) in another order, so a failure there is
    // held to one report at most, and a silent one to the pixels drawn
    // without any failure.
    const int64_t failAt = rng() % 6 == 0 ? static_cast<int64_t>(rng() % 12) : -1;
    const bool sameOrder = failAt < 4;
    struct Outcome {
      uint8_t result;
      int64_t polls, memoryErrors;
    };
    auto render = [&](ImageBuffer& out, bool together) {
      FakeServices services;
      services.stopAtPoll = stopAt;
      out.CopyPixels(background);
      ImageBuffer own(Rect(30, 40));
      own.CopyPixels(source);
      const ImageBuffer& from = shared ? out : own;
      ArmAllocationFailure(together || sameOrder ? failAt : -1);
      uint8_t result = 0;
      if (together) {
        result = RenderCylinderBothSides(from, out, p);
      } else {
        CylinderParams q = p;
        q.face = kCylinderInside;
        q.pass = 0;
        result = RenderCylinder(from, out, q);
        if (result == 0) {
          q.face = kCylinderOutside;
          q.pass = 1;
          result = RenderCylinder(from, out, q);
        }
      }
      ArmAllocationFailure(-1);
      return Outcome{result, services.polls, services.memoryErrors};
    };
    OnEveryRoad([&](Road) {
      const Outcome expected = render(twice, false);
      const Outcome got = render(once, true);
      if (!sameOrder) {
        ASSERT_LE(got.memoryErrors, 1) << "case " << i;
        if (got.memoryErrors == 1) return;
      }
      ASSERT_EQ(got.result, expected.result)
          << "case " << i << " stop " << stopAt << " fail " << failAt << " polls " << got.polls
          << "/" << expected.polls << " tumble " << p.tumble;
      ASSERT_EQ(got.polls, expected.polls) << "case " << i;
      ASSERT_EQ(got.memoryErrors, expected.memoryErrors) << "case " << i << " fail " << failAt;
      ASSERT_TRUE(SameImage(once, twice))
          << "case " << i << " wrapping " << p.wrapping << " tumble " << p.tumble << " crop right "
          << p.cropRight << " stop " << stopAt << " fail " << failAt << " shared " << shared;
    });
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace korvo
