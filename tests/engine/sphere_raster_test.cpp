// The sphere's rasterizer and the whole render: the outline fade, the light,
// the three samplers, every pixel written once, spheres off the frame, the
// sub-pixel shift, aborts and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "engine/area_sampler.h"
#include "engine/sphere_renderer.h"
#include "platform/memory.h"
#include "tests/engine/sphere_test_support.h"
#include "tests/support/fake_services.h"
#include "tests/support/roads.h"

namespace korvo::testing {
namespace {

// A render's rasterizer without its vertex pass, for the per-pixel steps.
struct Mesh {
  std::unique_ptr<ImageBuffer> source;
  std::unique_ptr<ImageBuffer> dest;
  SphereParams params;
  std::unique_ptr<SphereMeshRasterizer> mesh;

  explicit Mesh(const SphereParams& p, int32_t width = 8, int32_t height = 6) {
    source = SphereImage(width, height);
    FillSpherePattern(*source);
    dest = SphereImage(width, height);
    params = p;
    CropWhole(params, *source);
    mesh = std::make_unique<SphereMeshRasterizer>(PrepareSphere(*source, *dest, params), params,
                                                  *source, *dest);
    EXPECT_TRUE(mesh->Valid());
  }
  Pixel Src(int32_t r, int32_t c) const { return PixelAt(*source, r, c); }
};

SphereVertex At(float row, float column, bool valid = true) {
  SphereVertex v;
  v.row = row;
  v.column = column;
  v.valid = valid ? 1 : 0;
  v.written = 1;
  return v;
}

TEST(SphereRasterTest, EdgeFadeRunsFromOutsideToInsideTheOutline) {
  for (double sr : {3.0, 17.25, 400.5}) {
    SCOPED_TRACE(sr);
    EXPECT_EQ(SphereMeshRasterizer::EdgeFade(sr, sr), 127);        // on the outline
    EXPECT_EQ(SphereMeshRasterizer::EdgeFade(sr, sr + 0.7), 0);    // 0.7 pixel outside
    EXPECT_EQ(SphereMeshRasterizer::EdgeFade(sr, sr - 0.7), 254);  // 0.7 pixel inside
    EXPECT_EQ(SphereMeshRasterizer::EdgeFade(sr, sr - 2.0), 255);
    EXPECT_EQ(SphereMeshRasterizer::EdgeFade(sr, sr + 50.0), 0);
  }
}

// On a 20 x 20 destination the centre is (10, 10) and the silhouette radius
// 6.5123067: a pixel whose centre lies rho from it fades to
// trunc((6.5123067 + 0.7 - rho) x 182), limited to 0..255.
TEST(SphereRasterTest, EdgeAlphaMeasuresFromThePixelCentre) {
  FakeServices services;
  SphereParams p = DefaultSphere();
  p.quality = 1;
  Mesh m(p, 20, 20);
  const SphereMeshRasterizer& mesh = *m.mesh;
  ASSERT_EQ(mesh.CentreRow(), 10);
  ASSERT_EQ(mesh.CentreColumn(), 10);
  ASSERT_FLOAT_EQ(PrepareSphere(*m.source, *m.dest, m.params).silhouetteRadius, 6.5123067f);
  const struct {
    int32_t row, column;
    int alpha;
  } cases[] = {
      {10, 10, 255},               // rho 0.71
      {4, 10, 255},                // rho 5.52: 307, limited
      {12, 15, 213},               // rho 6.04
      {10, 16, 126},               // rho 6.52, right of the centre
      {3, 10, 126},                // above it: dy = |3.5 - 10|
      {10, 3, 126},                // left of it
      {15, 14, 19},                // rho 7.11
      {14, 15, 19},  {10, 17, 0},  // rho 7.52: below 0, limited
      {0, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mesh.EdgeAlpha(c.row, c.column), c.alpha) << c.row << "," << c.column;
}

TEST(SphereRasterTest, ApplyLightCases) {
  FakeServices services;
  struct Case {
    const char* name;
    float ambient, diffuse, specular;
    Pixel colour;
    int32_t mode;
    int32_t d, s;
    Pixel out;
  } cases[] = {
      {"no light at all", 100, 0, 0, Pixel(255, 255, 255, 255), 0, 0, 0, Pixel(200, 10, 100, 250)},
      {"half ambient", 50, 0, 0, Pixel(255, 255, 255, 255), 0, 0, 0, Pixel(200, 5, 50, 125)},
      {"light behind", 0, 100, 0, Pixel(255, 255, 255, 255), 0, 0, 0, Pixel(200, 0, 0, 0)},
      {"diffuse adds", 100, 50, 0, Pixel(255, 255, 255, 255), 0, 128, 0, Pixel(200, 15, 150, 255)},
      {"specular adds", 100, 0, 100, Pixel(255, 255, 255, 255), 0, 0, 100,
       Pixel(200, 110, 200, 255)},
      {"coloured diffuse", 0, 100, 0, Pixel(255, 255, 128, 0), 0, 256, 0, Pixel(200, 9, 50, 0)},
      {"difference", 100, 0, 100, Pixel(255, 255, 255, 255), 1, 0, 200, Pixel(200, 189, 99, 50)},
      {"coloured saturates", 200, 100, 0, Pixel(255, 255, 0, 255), 0, 100, 0,
       Pixel(200, 23, 200, 255)},
      {"negative ambient stops at 0", -50, 0, 0, Pixel(255, 255, 255, 255), 0, 0, 0,
       Pixel(200, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SphereParams p = DefaultSphere();
    p.ambient = c.ambient;
    p.diffuse = c.diffuse;
    p.specular = c.specular;
    p.lightColour = c.colour;
    p.specularMode = c.mode;
    Mesh m(p);
    SphereVertex v;
    v.diffuse = c.d;
    v.specular = c.s;
    Pixel pixel(200, 10, 100, 250);
    m.mesh->ApplyLight(pixel, v);
    EXPECT_EQ(pixel, c.out) << int(pixel.alpha) << " " << int(pixel.red) << " " << int(pixel.green)
                            << " " << int(pixel.blue);
  }
}

TEST(SphereRasterTest, BilinearTapsTakeTheFloor) {
  FakeServices services;
  SphereParams p = DefaultSphere();
  p.quality = 1;
  p.antialias = 1;
  p.wrapKind = kSphereFrontOnly;
  Mesh m(p);
  SphereMeshRasterizer::Taps t;
  m.mesh->BilinearTaps(-0.5f, -0.25f, t);
  EXPECT_EQ(t.row0, -1);
  EXPECT_EQ(t.row1, 0);
  EXPECT_EQ(t.column0, -1);  // Front Only takes nothing back onto the source
  EXPECT_EQ(t.column1, 0);
  EXPECT_DOUBLE_EQ(t.weight[0], 0.125);
  EXPECT_DOUBLE_EQ(t.weight[1], 0.375);
  EXPECT_DOUBLE_EQ(t.weight[2], 0.125);
  EXPECT_DOUBLE_EQ(t.weight[3], 0.375);
}

// Each channel of a and b mixed with weight wa and wb, truncated.
Pixel Mix(const Pixel& a, double wa, const Pixel& b, double wb) {
  auto ch = [&](uint8_t x, uint8_t y) { return static_cast<uint8_t>(x * wa + y * wb); };
  return Pixel(ch(a.alpha, b.alpha), ch(a.red, b.red), ch(a.green, b.green), ch(a.blue, b.blue));
}

TEST(SphereRasterTest, BilinearSamplesPerWrapKind) {
  FakeServices services;
  const Pixel clear = kPixelTransparent;
  struct Case {
    const char* name;
    int32_t kind;
    float row, column;
    // Expected: a mix of two source pixels (weights), or transparent.
    int32_t r0, c0;
    double w0;
    int32_t r1, c1;
    double w1;
    bool transparent;
  } cases[] = {
      {"on a pixel", kSphereWraparound, 2.0f, 3.0f, 2, 3, 1.0, 2, 3, 0.0, false},
      {"across the seam", kSphereWraparound, 2.0f, 7.5f, 2, 7, 0.5, 2, 0, 0.5, false},
      {"before the start, repeating", kSphereOneWayRepeat, 2.0f, -0.5f, 2, 7, 0.5, 2, 0, 0.5,
       false},
      {"mirrored at the end", kSphereBackAndForth, 2.0f, 7.5f, 2, 7, 0.5, 2, 7, 0.5, false},
      {"off-source tap under Front Only", kSphereFrontOnly, 2.0f, 7.5f, 2, 7, 0.5, 2, 7, 0.0,
       false},
      // Wrapped whole round the sphere (the pole rule) the picture closes
      // at the pole: below its last row lies that row again. Without the
      // pole rule its last row is an edge, faded by the tap past it.
      {"last row, closed at the pole", kSphereTile, 5.5f, 3.0f, 5, 3, 0.5, 5, 3, 0.5, false},
      {"last row, across the seam at the pole", kSphereWraparound, 5.25f, 7.5f, 5, 7, 0.5, 5, 0,
       0.5, false},
      {"last row, an edge under Front Only", kSphereFrontOnly, 5.5f, 3.0f, 5, 3, 0.5, 5, 3, 0.0,
       false},
      {"above the source", kSphereWraparound, -0.5f, 3.0f, 0, 0, 0, 0, 0, 0, true},
      {"left of the source", kSphereFrontOnly, 0.5f, -0.25f, 0, 0, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SphereParams p = DefaultSphere();
    p.quality = 1;
    p.antialias = 1;
    p.wrapKind = c.kind;
    Mesh m(p);
    Pixel out;
    m.mesh->SampleBilinear(At(c.row, c.column), out);
    const Pixel expected =
        c.transparent ? clear : Mix(m.Src(c.r0, c.c0), c.w0, m.Src(c.r1, c.c1), c.w1);
    EXPECT_EQ(out, expected);
  }
  // An invalid vertex samples as transparent whatever its position.
  SphereParams p = DefaultSphere();
  p.quality = 1;
  Mesh m(p);
  Pixel out;
  m.mesh->SampleBilinear(At(2.0f, 3.0f, false), out);
  EXPECT_EQ(out, clear);
}

TEST(SphereRasterTest, BilinearSamplesOfAUniformSourceKeepItsValue) {
  FakeServices services;
  SphereParams p = DefaultSphere();
  p.quality = 1;
  p.antialias = 1;
  Mesh m(p, 12, 10);
  m.source->Fill(Pixel(255, 255, 7, 128));
  // Fractions whose four weights, rounded, add up to a hair less than 1.
  int32_t checked = 0;
  for (float row = 0.0f; row < 8.9f; row += 0.173f) {
    for (float column = 0.0f; column < 10.9f; column += 0.0917f) {
      Pixel out;
      m.mesh->SampleBilinear(At(row, column), out);
      ASSERT_EQ(out, Pixel(255, 255, 7, 128)) << row << ", " << column;
      ++checked;
    }
  }
  EXPECT_GT(checked, 5000);
}

// A uniform opaque picture wrapped whole round the sphere keeps its colour
// wherever the sphere shows it whole, the poles included: turned near 90
// degrees, a pole faces the viewer and its pixels sample within a row of
// the picture's last row. Every sampler but the footprints' (bilinear in
// draft and in best with Med, nearest in draft with Low), frames of several
// shapes, wrap kinds that close at the poles, both faces; and the
// Sphere plug-in's Both Sides at Tumble 89.9, Size 100, Perspective 100 on
// 160 x 120, whose pole pixel was (52, 104, 157).
TEST(SphereRasterTest, AUniformPictureKeepsItsColourAtThePoles) {
  FakeServices services;
  const Pixel colour(255, 0x40, 0x80, 0xC0);
  struct Frame {
    int32_t width, height;
  };
  struct Sampling {
    int32_t quality, antialias;
  };
  int64_t interior = 0;
  for (const Frame f : {Frame{160, 120}, Frame{64, 48}, Frame{48, 64}, Frame{61, 47}}) {
    auto source = SphereImage(f.width, f.height, colour);
    for (const Sampling s : {Sampling{1, 0}, Sampling{2, 1}, Sampling{1, 2}}) {
      for (const int32_t kind : {kSphereWraparound, kSphereBackAndForth, kSphereTile}) {
        // Nearest sampling leaves a column that rounds to the source width
        // transparent under Wraparound: a seam of its own, not the pole's.
        if (s.antialias == 2 && kind == kSphereWraparound) continue;
        for (const float tumble : {85.0f, 89.0f, 89.9f, 90.0f, 90.1f, 91.0f, -89.9f}) {
          for (const int32_t face : {kSphereOutside, kSphereInside}) {
            SphereParams p = DefaultSphere(*source);
            p.perspective = 5.0f;
            p.tumble = tumble;
            p.quality = s.quality;
            p.antialias = s.antialias;
            p.wrapKind = kind;
            p.face = face;
            auto dest = SphereImage(f.width, f.height);
            ASSERT_EQ(RenderSphere(*source, *dest, p), 0);
            // The pixels the outline leaves whole.
            const SphereMeshRasterizer mesh(PrepareSphere(*source, *dest, p), p, *source, *dest);
            ASSERT_TRUE(mesh.Valid());
            for (int32_t y = 0; y < f.height; ++y) {
              for (int32_t x = 0; x < f.width; ++x) {
                if (mesh.EdgeAlpha(y, x) != 255) continue;
                ++interior;
                ASSERT_EQ(PixelAt(*dest, y, x), colour)
                    << f.width << "x" << f.height << " quality " << s.quality << " antialias "
                    << s.antialias << " wrap kind " << kind << " tumble " << tumble << " face "
                    << face << " at " << y << ", " << x;
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(interior, 300000);

  auto source = SphereImage(160, 120, colour);
  auto dest = SphereImage(160, 120);
  SphereParams p = DefaultSphere(*source);
  p.perspective = 5.0f;
  p.tumble = 89.9f;
  p.quality = 1;
  p.face = kSphereInside;
  ASSERT_EQ(RenderSphere(*source, *dest, p), 0);
  p.face = kSphereOutside;
  p.blendOver = 1;
  ASSERT_EQ(RenderSphere(*source, *dest, p), 0);
  EXPECT_EQ(PixelAt(*dest, 60, 80), colour);
}

TEST(SphereRasterTest, NearestSamplesPerWrapKind) {
  FakeServices services;
  struct Case {
    const char* name;
    int32_t kind;
    float row, column;
    int32_t r, c;  // -1: transparent
  } cases[] = {
      {"rounds to the source width", kSphereWraparound, 2.0f, 7.6f, -1, -1},
      {"Front Only beyond", kSphereFrontOnly, 2.0f, 7.6f, -1, -1},
      {"repeats", kSphereOneWayRepeat, 2.0f, 7.6f, 2, 0},
      {"mirrors", kSphereBackAndForth, 2.0f, 8.6f, 2, 6},
      {"tile, just left", kSphereTile, 2.0f, -1.2f, 2, 0},
      {"tile, further left", kSphereTile, 2.0f, -1.7f, 2, 7},
      {"rounds to the nearest", kSphereWraparound, 2.4f, 3.5f, 2, 4},
      {"row below the source", kSphereOneWayRepeat, 6.6f, 3.0f, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SphereParams p = DefaultSphere();
    p.quality = 1;
    p.antialias = 2;
    p.wrapKind = c.kind;
    Mesh m(p);
    Pixel out;
    m.mesh->SampleBilinear(At(c.row, c.column), out);
    EXPECT_EQ(out, c.r < 0 ? kPixelTransparent : m.Src(c.r, c.c));
  }
}

TEST(SphereRasterTest, QuadSamplesOfWrittenAndUnwrittenCorners) {
  FakeServices services;
  SphereParams p = DefaultSphere();
  p.wrapKind = kSphereFrontOnly;  // no pole rule: validity decides the sampler
  Mesh m(p);
  const SphereMeshRasterizer& mesh = *m.mesh;
  const SphereVertex none;  // never written
  Pixel out;
  mesh.SampleQuad(none, none, none, none, out);
  EXPECT_EQ(out, Pixel(0, 0, 0, 0));

  // A single written corner stands for all four: a point footprint, sampled
  // bilinearly at its centre (pixel (2, 3) exactly).
  const SphereVertex one = At(2.5f, 3.5f);
  mesh.SampleQuad(none, one, none, none, out);
  EXPECT_EQ(out, m.Src(2, 3));

  // Four valid corners round one pixel: its box average.
  mesh.SampleQuad(At(2, 3), At(2, 4), At(3, 3), At(3, 4), out);
  const Pixel s = m.Src(2, 3);
  auto up = [](uint8_t v) { return static_cast<uint8_t>(std::min(255, v * 256 / 255)); };
  EXPECT_EQ(out, Pixel(255, up(s.red), up(s.green), up(s.blue)));

  // Half the footprint off the source (two invalid corners): the colour of
  // the part inside, half the alpha.
  mesh.SampleQuad(At(2, 7), At(2, 9, false), At(3, 7), At(3, 9, false), out);
  const Pixel e = m.Src(2, 7);
  EXPECT_NEAR(out.alpha, 128, 1);
  EXPECT_NEAR(out.red, e.red, 1);
  EXPECT_NEAR(out.green, e.green, 1);

  // No valid corner at all: nothing.
  mesh.SampleQuad(At(2, 9, false), At(2, 10, false), At(3, 9, false), At(3, 10, false), out);
  EXPECT_EQ(out, Pixel(0, 0, 0, 0));
}

struct CoverageCase {
  const char* name;
  int32_t sw, sh, dw, dh;
  int32_t kind;
  float wrap, size, dx, dy;
  int32_t quality, antialias;
  float cropLeft;
};

const CoverageCase kCoverage[] = {
    {"best, centred", 16, 12, 16, 12, kSphereWraparound, 1.0f, 1.0f, 0.0f, 0.0f, 2, 0, 0.0f},
    {"best, shifted", 16, 12, 17, 13, kSphereTile, 0.6f, 1.2f, 0.3f, -0.4f, 2, 0, 0.0f},
    {"best, cropped", 16, 12, 16, 12, kSphereFrontOnly, 0.8f, 1.0f, 0.0f, 0.0f, 2, 0, 3.0f},
    {"bilinear", 16, 12, 18, 14, kSphereBackAndForth, 1.0f, 0.7f, 2.0f, 1.0f, 2, 1, 0.0f},
    {"nearest, large", 16, 12, 15, 11, kSphereOneWayRepeat, 0.3f, 2.5f, -3.0f, 2.0f, 1, 2, 1.0f},
    {"partly above", 16, 12, 16, 12, kSphereWraparound, 1.0f, 1.5f, 0.0f, -9.0f, 2, 0, 0.0f},
    {"partly left and below", 16, 12, 16, 12, kSphereWraparound, 1.0f, 1.5f, -9.0f, 8.0f, 1, 1,
     0.0f},
    {"wholly below", 16, 12, 16, 12, kSphereWraparound, 1.0f, 1.0f, 0.0f, 40.0f, 2, 0, 0.0f},
};

SphereParams CoverageParams(const CoverageCase& c, const ImageBuffer& source) {
  SphereParams p = DefaultSphere(source);
  p.wrapKind = c.kind;
  p.wrap = c.wrap;
  p.size = c.size;
  p.centreDx = c.dx;
  p.centreDy = c.dy;
  p.quality = c.quality;
  p.antialias = c.antialias;
  p.cropLeft = c.cropLeft;
  p.tumble = 15.0f;
  p.spin = 30.0f;
  p.ambient = 90.0f;
  p.diffuse = 40.0f;
  p.specular = 30.0f;
  p.lightX = 4.0f;
  p.lightY = 3.0f;
  p.lightZ = 30.0f;
  return p;
}

TEST(SphereRasterTest, EveryPixelIsWrittenOverAClearDestination) {
  FakeServices services;
  const Pixel sentinel(7, 1, 2, 3);
  for (const CoverageCase& c : kCoverage) {
    SCOPED_TRACE(c.name);
    auto source = SphereImage(c.sw, c.sh);
    FillSpherePattern(*source);
    const SphereParams p = CoverageParams(c, *source);
    auto marked = SphereImage(c.dw, c.dh, sentinel);
    auto clear = SphereImage(c.dw, c.dh, kPixelTransparent);
    EXPECT_EQ(RenderSphere(*source, *marked, p), 0);
    EXPECT_EQ(RenderSphere(*source, *clear, p), 0);
    // Nothing of what the destination held shows through.
    EXPECT_TRUE(SameImage(*marked, *clear));
    EXPECT_EQ(CountWhere(*marked, [](const Pixel& q) { return q == Pixel(7, 1, 2, 3); }), 0);
  }
  EXPECT_EQ(services.memoryErrors, 0);
}

TEST(SphereRasterTest, BlendingOverLeavesRowsTheSphereMissesAlone) {
  FakeServices services;
  const Pixel marker(255, 40, 50, 60);
  auto source = SphereImage(16, 12);
  FillSpherePattern(*source);
  for (int32_t quality : {1, 2}) {
    SCOPED_TRACE(quality);
    SphereParams p = DefaultSphere(*source);
    p.size = 0.4f;
    p.quality = quality;
    p.blendOver = 1;
    auto dest = SphereImage(16, 12, marker);
    auto reference = SphereImage(16, 12, marker);
    EXPECT_EQ(RenderSphere(*source, *dest, p), 0);
    const SphereSetup s = PrepareSphere(*source, *dest, p);
    const int32_t reach = static_cast<int32_t>(s.silhouetteRadius) + 2;
    for (int32_t y = 0; y < 12; ++y) {
      if (std::abs(y - 6) <= reach) continue;
      for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(PixelAt(*dest, y, x), marker) << y << ", " << x;
    }
    // The corners of the rows it crosses are untouched too, and the middle
    // is drawn.
    EXPECT_EQ(PixelAt(*dest, 6, 0), marker);
    EXPECT_FALSE(PixelAt(*dest, 6, 8) == marker);
  }
}

TEST(SphereRasterTest, AnOpaqueSphereCompositedOverEndsAt253) {
  FakeServices services;
  auto source = SphereImage(16, 12, Pixel(255, 90, 90, 90));
  for (int32_t quality : {1, 2}) {
    auto dest = SphereImage(16, 12, kPixelTransparent);
    SphereParams p = DefaultSphere(*source);
    p.quality = quality;
    p.blendOver = 1;
    p.opacity = 100.0f;
    EXPECT_EQ(RenderSphere(*source, *dest, p), 0);
    EXPECT_EQ(PixelAt(*dest, 6, 8).alpha, 253);
    // Replacing instead keeps the sample's alpha.
    p.blendOver = 0;
    EXPECT_EQ(RenderSphere(*source, *dest, p), 0);
    EXPECT_EQ(PixelAt(*dest, 6, 8).alpha, 255);
  }
}

TEST(SphereRasterTest, ALightBehindTheSphereTurnsItBlackButKeepsItsAlpha) {
  FakeServices services;
  auto source = SphereImage(16, 12);
  FillSpherePattern(*source);
  auto dest = SphereImage(16, 12);
  SphereParams p = DefaultSphere(*source);
  p.ambient = 0.0f;
  p.diffuse = 100.0f;
  p.lightX = 8.0f;
  p.lightY = 6.0f;
  p.lightZ = -1000.0f;
  EXPECT_EQ(RenderSphere(*source, *dest, p), 0);
  int32_t drawn = 0;
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      const Pixel q = PixelAt(*dest, y, x);
      if (q.alpha == 0) continue;
      ++drawn;
      EXPECT_EQ(q.red + q.green + q.blue, 0) << y << ", " << x;
    }
  }
  EXPECT_GT(drawn, 50);
}

TEST(SphereRasterTest, ASphereWhollyOffTheFrameDrawsNothing) {
  FakeServices services;
  auto source = SphereImage(16, 12);
  FillSpherePattern(*source);
  const Pixel marker(255, 40, 50, 60);
  for (float dy : {-40.0f, 40.0f}) {
    for (uint8_t blend : {0, 1}) {
      SCOPED_TRACE(dy + blend);
      SphereParams p = DefaultSphere(*source);
      p.centreDy = dy;
      p.blendOver = blend;
      auto dest = SphereImage(16, 12, marker);
      EXPECT_EQ(RenderSphere(*source, *dest, p), 0);
      const Pixel expected = blend ? marker : kPixelTransparent;
      for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(PixelAt(*dest, y, x), expected);
    }
  }
}

TEST(SphereRasterTest, ASphereWhoseCentreIsOffTheFrameIsDrawnWhereItOverlaps) {
  FakeServices services;
  auto source = SphereImage(24, 24);
  FillSpherePattern(*source);
  for (int32_t quality : {1, 2}) {
    for (float sign : {-1.0f, 1.0f}) {
      SCOPED_TRACE(quality * sign);
      SphereParams p = DefaultSphere(*source);
      p.size = 2.5f;
      p.quality = quality;
      // The centre 20 rows above (or below) the middle of a 30-row frame,
      // and the same sphere wholly inside a 70-row frame.
      p.centreDy = 20.0f * sign;
      auto cut = SphereImage(30, 30);
      EXPECT_EQ(RenderSphere(*source, *cut, p), 0);
      p.centreDy = 0.0f;
      auto whole = SphereImage(30, 70);
      EXPECT_EQ(RenderSphere(*source, *whole, p), 0);
      // Frame row y shows row y + 40 (above) or y (below) of the whole
      // sphere; the row at the cut keeps its own ramps.
      const int32_t offset = sign < 0 ? 40 : 0;
      int32_t opaque = 0;
      const int32_t from = sign < 0 ? 1 : 0;
      const int32_t to = sign < 0 ? 30 : 28;
      for (int32_t y = from; y < to; ++y) {
        for (int32_t x = 0; x < 30; ++x) {
          ASSERT_EQ(PixelAt(*cut, y, x), PixelAt(*whole, y + offset, x)) << y << ", " << x;
          opaque += PixelAt(*cut, y, x).alpha == 255 ? 1 : 0;
        }
      }
      EXPECT_GT(opaque, 200);
    }
  }
}

TEST(SphereRasterTest, AHalfPixelCentreIsShiftedIntoPlace) {
  FakeServices services;
  auto source = SphereImage(21, 20, Pixel(255, 200, 200, 200));
  auto dest = SphereImage(21, 20);
  SphereParams p = DefaultSphere(*source);
  const SphereSetup s = PrepareSphere(*source, *dest, p);
  SphereMeshRasterizer probe(s, p, *source, *dest);
  ASSERT_TRUE(probe.SubPixel());
  EXPECT_EQ(RenderSphere(*source, *dest, p), 0);
  // The sphere's centre is the middle of column 10: the image is symmetric
  // about it.
  for (int32_t y = 0; y < 20; ++y) {
    for (int32_t x = 0; x < 10; ++x) {
      EXPECT_NEAR(PixelAt(*dest, y, x).alpha, PixelAt(*dest, y, 20 - x).alpha, 1) << y << ", " << x;
    }
  }
  EXPECT_EQ(PixelAt(*dest, 10, 10).alpha, 255);
  // In draft the centre is rounded to column 11: not symmetric about 10.
  p.quality = 1;
  auto draft = SphereImage(21, 20);
  EXPECT_EQ(RenderSphere(*source, *draft, p), 0);
  int32_t asymmetric = 0;
  for (int32_t x = 0; x < 10; ++x) {
    asymmetric += PixelAt(*draft, 10, x).alpha != PixelAt(*draft, 10, 20 - x).alpha ? 1 : 0;
  }
  EXPECT_GT(asymmetric, 0);
}

// Polls made by one complete render.
int64_t CountPolls(const ImageBuffer& source, const SphereParams& p, int32_t w, int32_t h) {
  FakeServices services;
  auto dest = SphereImage(w, h);
  EXPECT_EQ(RenderSphere(source, *dest, p), 0);
  return services.polls;
}

TEST(SphereRasterTest, AnAbortStopsTheRenderAndIsAnsweredWithOne) {
  auto source = SphereImage(16, 12);
  FillSpherePattern(*source);
  for (int32_t quality : {1, 2}) {
    SCOPED_TRACE(quality);
    SphereParams p = DefaultSphere(*source);
    p.quality = quality;
    const int64_t polls = CountPolls(*source, p, 16, 12);
    // The table rows, the row pairs and the 12 rows of the rasterizer.
    ASSERT_GT(polls, 12);
    const Pixel marker(255, 40, 50, 60);
    for (int64_t k = 0; k <= polls; ++k) {
      SCOPED_TRACE(k);
      FakeServices services;
      services.stopAtPoll = k;
      auto dest = SphereImage(16, 12, marker);
      const uint8_t result = RenderSphere(*source, *dest, p);
      if (k == polls) {
        EXPECT_EQ(result, 0);
        continue;
      }
      EXPECT_EQ(result, 1);
      EXPECT_EQ(services.polls, k + 1);  // nothing polled after the stop
      const bool rasterizing = k >= polls - 12;
      // A stop before the rasterizer draws nothing; one during it leaves the
      // image cleared, as the framework's poll does.
      const Pixel expected = rasterizing ? kPixelTransparent : marker;
      for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(PixelAt(*dest, y, x), expected);
    }
  }
}

TEST(SphereRasterTest, AFailedAllocationIsReportedAndNothingIsDrawn) {
  auto source = SphereImage(16, 12);
  FillSpherePattern(*source);
  SphereParams p = DefaultSphere(*source);
  p.specular = 50.0f;  // a power table
  p.centreDx = 0.25f;  // a sub-pixel shift with its temporary image
  const Pixel marker(255, 40, 50, 60);
  int32_t failedSteps = 0;
  for (int64_t k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    FakeServices services;
    auto dest = SphereImage(16, 12, marker);
    const int64_t before = InjectedAllocationFailures();
    ArmAllocationFailure(k);
    const uint8_t result = RenderSphere(*source, *dest, p);
    ArmAllocationFailure(-1);
    if (InjectedAllocationFailures() == before) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(services.memoryErrors, 0);
      break;
    }
    ++failedSteps;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(services.memoryErrors, 1);
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(PixelAt(*dest, y, x), marker);
  }
  // The grid, the spans, the power table, the intersection table and the
  // shift's temporary image (its map and its pixels).
  EXPECT_EQ(failedSteps, 6);
}

TEST(SphereRasterTest, AHugeSphereFarOffTheFrameIsStillDrawn) {
  auto source = SphereImage(16, 12);
  FillSpherePattern(*source);
  struct Case {
    float dx, dy;
    int32_t quality;
  } cases[] = {{5e7f, 0.0f, 2}, {-5e7f, 3e7f, 1}, {0.0f, -6e7f, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dx + c.dy);
    FakeServices services;
    auto dest = SphereImage(16, 12);
    SphereParams p = DefaultSphere(*source);
    // The frame lies deep inside the outline of a sphere whose centre is
    // tens of millions of pixels away: only the offsets the frame's pixels
    // have are tabled.
    p.size = 3e7f;
    p.centreDx = c.dx;
    p.centreDy = c.dy;
    p.quality = c.quality;
    EXPECT_EQ(RenderSphere(*source, *dest, p), 0);
    EXPECT_EQ(services.memoryErrors, 0);
    EXPECT_EQ(CountWhere(*dest, [](const Pixel& q) { return q.alpha == 255; }), 192);
  }
}

TEST(SphereRasterTest, DraftLowReadsWholeSourcePixels) {
  FakeServices services;
  auto source = SphereImage(16, 12);
  FillSpherePattern(*source);
  auto dest = SphereImage(16, 12);
  SphereParams p = DefaultSphere(*source);
  p.quality = 1;
  p.antialias = 2;
  EXPECT_EQ(RenderSphere(*source, *dest, p), 0);
  int32_t interior = 0;
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      const Pixel q = PixelAt(*dest, y, x);
      if (q.alpha != 255) continue;
      ++interior;
      bool found = false;
      for (int32_t sy = 0; sy < 12 && !found; ++sy)
        for (int32_t sx = 0; sx < 16 && !found; ++sx) found = PixelAt(*source, sy, sx) == q;
      EXPECT_TRUE(found) << y << ", " << x;
    }
  }
  EXPECT_GT(interior, 20);
}

// A row's footprints are sampled a run at a time: the renders must be the
// ones that one footprint at a time gives, on random sizes, turns, wraps,
// crops, faces, light and blending.
TEST(SphereRowRunsTest, RunsRenderLikeSingleFootprints) {
  korvo::testing::FakeServices services;
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  ImageBuffer source(ShortRect(0, 0, 30, 40));
  ImageBuffer background(ShortRect(0, 0, 44, 52));
  ImageBuffer runs(ShortRect(0, 0, 44, 52));
  ImageBuffer single(ShortRect(0, 0, 44, 52));
  const int32_t wraps[] = {kSphereWraparound, kSphereOneWayRepeat, 2, 3, kSphereTile};
  for (int i = 0; i < 60; ++i) {
    for (ImageBuffer* image : {&source, &background}) {
      for (int32_t r = 0; r < image->Height(); ++r) {
        for (int32_t c = 0; c < image->Width(); ++c)
          image->RowPixels(r)[c] = Pixel::FromWord(rng());
      }
    }
    SphereParams p;
    p.wrapKind = wraps[rng() % 5];
    p.size = 0.3f + 1.5f * unit(rng);
    p.wrap = unit(rng);
    p.perspective = 1.0f + 8.0f * unit(rng);
    p.tumble = -180.0f + 360.0f * unit(rng);
    p.rotate = -180.0f + 360.0f * unit(rng);
    p.spin = -180.0f + 360.0f * unit(rng);
    p.face = static_cast<int32_t>(rng() % 2);
    p.diffuse = rng() % 2 ? 40.0f : 0.0f;
    p.specular = rng() % 2 ? 30.0f : 0.0f;
    p.lightZ = 30.0f;
    const bool crop = rng() % 3 == 0;
    p.cropLeft = crop ? 3.0f : 0.0f;
    p.cropTop = crop ? 2.0f : 0.0f;
    p.cropRight = crop ? 35.0f : 40.0f;
    p.cropBottom = crop ? 27.0f : 30.0f;
    p.blendOver = static_cast<uint8_t>(rng() % 2);
    p.opacity = rng() % 2 ? 100.0f : 70.0f;
    for (bool useRuns : {true, false}) {
      ImageBuffer& out = useRuns ? runs : single;
      out.CopyPixels(background);
      const RowRunsScope rowRuns(useRuns);
      ASSERT_EQ(RenderSphere(source, out, p), 0);
    }
    ASSERT_TRUE(korvo::testing::SameImage(runs, single))
        << "case " << i << " wrap kind " << p.wrapKind;
  }
}

// The point sampler's fast road (a vertex inside the source blended from
// its two rows straight) against SampleBilinear at the edges of the
// source: a vertex on the last row or column (where the pole rule puts the
// bottom band's vertices), a hair inside them, and past them, for every
// wrap kind, with and without the pole rule. Run under AddressSanitizer, a
// read of the row or column past the source shows.
TEST(SphereRasterTest, PointSamplesAtTheLastRowAndColumnMatchSampleBilinear) {
  FakeServices services;
  const float H = 6.0f, W = 8.0f;
  const float rows[] = {H - 1.0f, std::nextafter(H - 1.0f, 0.0f), H - 0.5f, H, 0.0f, 0.5f};
  const float columns[] = {0.0f, 3.0f, W - 1.0f, std::nextafter(W - 1.0f, 0.0f), W - 0.5f, W};
  for (int32_t kind = 0; kind < 5; ++kind) {
    for (float wrap : {1.0f, 0.5f}) {  // a whole wrap draws under the pole rule
      SphereParams p = DefaultSphere();
      p.quality = 1;
      p.antialias = 1;
      p.wrapKind = kind;
      p.wrap = wrap;
      Mesh m(p);
      for (float row : rows) {
        for (float column : columns) {
          Pixel fast, plain;
          m.mesh->SampleVertex(At(row, column), fast);
          // SampleVertex validates the vertex once more, as the vertex pass
          // did: the plain road takes the same vertex.
          SphereVertex v = At(row, column);
          v.valid = m.mesh->Texture().Validate(v.row, v.column) ? 1 : 0;
          m.mesh->SampleBilinear(v, plain);
          EXPECT_EQ(fast, plain) << "kind " << kind << " wrap " << wrap << " at " << row << ", "
                                 << column;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvo::testing
