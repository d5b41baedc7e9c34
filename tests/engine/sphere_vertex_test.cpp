// The sphere's vertex pass: row spans, the vertices of the disc against an
// independent ray and sphere intersection in double precision, the limb
// points of the edge ring, and which grid points the rasterizer may read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <random>

#include "engine/sphere_renderer.h"
#include "platform/memory.h"
#include "tests/engine/sphere_test_support.h"
#include "tests/support/fake_services.h"
#include "tests/support/roads.h"

namespace korvo::testing {
namespace {

// Tests the vertex pass of SphereMeshRasterizer: after PrepareSphere and BuildVertices, each grid
// point of the destination holds a source row and column, light terms and written and valid flags,
// and each destination row has a SphereRowSpan describing the disc and the ramps around it. Hit
// and Turn recompute in double precision where a pixel's ray meets the sphere and how the tumble,
// rotate and spin angles turn that point, and Expected with CheckVertex turn it into the row and
// column the rasterizer should have stored. Other tests check spans against the outline radius,
// that every vertex a drawn pixel reads was written, that a sphere off the destination allocates
// nothing, and that the run-at-a-time and one-at-a-time row paths agree bit for bit.
constexpr double kPi = 3.14159265358979323846;

// A double-precision point used only by the reference code, kept apart from the renderer's float
// Vector3.
struct Vec {
  double x, y, z;
};

// Row-vector rotations: p' = p x X(ax) x Y(ay) x Z(az).
Vec Turn(const Vec& p, double ax, double ay, double az) {
  // Each stage rotates about one axis, x first, then y, then z; the reference relies on this
  // order, since rotations about different axes do not commute.
  const double cx = std::cos(ax), sx = std::sin(ax);
  const Vec a{p.x, p.y * cx - p.z * sx, p.y * sx + p.z * cx};
  const double cy = std::cos(ay), sy = std::sin(ay);
  const Vec b{a.x * cy + a.z * sy, a.y, -a.x * sy + a.z * cy};
  const double cz = std::cos(az), sz = std::sin(az);
  return Vec{b.x * cz - b.y * sz, b.x * sz + b.y * cz, b.z};
}

// The hit of the ray from the eye (0, 0, D) through (dx, dy, 0): the nearer
// one for the outside, the farther for the inside.
Vec Hit(double dx, double dy, double R, double D, bool inside) {
  // Points on the ray are (t·dx, t·dy, D − t·D), with t = 0 at the eye and t = 1 on the z = 0
  // plane; putting them into x² + y² + z² = R² gives a·t² + b·t + c = 0 with these coefficients.
  const double a = dx * dx + dy * dy + D * D;
  const double b = -2.0 * D * D;
  const double c = D * D - R * R;
  // A ray that misses the sphere has a negative discriminant; clamping it to 0 gives t = D² / a,
  // the ray's point nearest the centre, rather than NaN.
  const double disc = std::max(0.0, b * b - 4.0 * a * c);
  // The minus root is the hit nearer the eye, the plus root the farther one.
  const double t = (-b + (inside ? 1.0 : -1.0) * std::sqrt(disc)) / (2.0 * a);
  return Vec{t * dx, t * dy, D - t * D};
}

// The source-space answer for one sphere point: latitude and longitude in radians, and the raw
// cosine, kept so CheckVertex can skip points near the poles.
struct Reference {
  double latitude, longitude, cosine;
};

Reference Expected(const Vec& p, const SphereParams& params, double R) {
  // k is π / 180 to the precision written, turning the degree angles into radians.
  const double k = 0.017453292;
  const bool full = params.wrapKind == kSphereWraparound || params.wrapKind == kSphereTile;
  // Each angle is rounded to float so the reference carries single-precision angles like the float
  // parameters; tumble gains 90 degrees, and spin 90 for the wraparound and tile kinds or 180 for
  // the others.
  const double ax = static_cast<float>((params.tumble + 90.0) * k);
  const double ay = static_cast<float>(params.rotate * k);
  const double az = static_cast<float>((params.spin + (full ? 90.0 : 180.0)) * k);
  const Vec q = Turn(p, ax, ay, az);
  // Latitude is the acos of the turned z over R × 1.001, clamped into −1..1 so rounding cannot
  // give NaN; longitude π − atan2(y, x) lies in 0..2π because atan2 returns −π..π.
  const double cosine = q.z / (R * 1.001);
  return Reference{std::acos(std::clamp(cosine, -1.0, 1.0)), kPi - std::atan2(q.y, q.x), cosine};
}

// Checks the vertex at grid point (r, c) against the reference mapping of
// the sphere point `q`. Near the poles the acos table is coarse, and at the
// seam the longitude jumps by a turn: there it compares nothing and answers
// false.
bool CheckVertex(const SphereVertex& v, const SphereTextureMap& t, const Vec& q,
                 const SphereParams& p, double R, int32_t r, int64_t c) {
  const Reference ref = Expected(q, p, R);
  // A |cosine| above 0.95 is within about 18 degrees of a pole, and the longitude test drops
  // points within 0.05 radian of 0 or 2π, where the seam is.
  if (std::fabs(ref.cosine) > 0.95 || std::fabs(ref.longitude - kPi) > kPi - 0.05) return false;
  // Expected positions are in source pixels, radians past the offset times pixels per radian, to
  // within 0.01 of a pixel.
  EXPECT_NEAR(v.row, (ref.latitude - t.latitudeOffset) * t.rowsPerRadian, 0.01) << r << ", " << c;
  EXPECT_NEAR(v.column, (ref.longitude - t.longitudeOffset) * t.columnsPerRadian, 0.01)
      << r << ", " << c;
  return true;
}

struct GeometryCase {
  const char* name;
  int32_t sw, sh, dw, dh;
  float dx, dy;
  float tumble, rotate, spin;
  float perspective;
  int32_t face;
};

// For every disc pixel the test rebuilds the hit from the setup's radius and eye distance and
// compares the stored row and column with Expected; the cases cover a centred, a turned and
// shifted, an inside-face and a very close-eye sphere.
TEST(SphereVertexTest, DiscVerticesMatchAnIndependentRaySphereIntersection) {
  FakeServices services;
  const GeometryCase cases[] = {
      {"centred", 24, 20, 24, 20, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 4.0f, kSphereOutside},
      {"turned, off centre", 24, 20, 30, 26, 3.0f, -2.0f, 20.0f, 30.0f, 40.0f, 1.0f,
       kSphereOutside},
      {"inside", 24, 20, 24, 20, 0.0f, 0.0f, -15.0f, 10.0f, 25.0f, 2.5f, kSphereInside},
      {"close eye", 16, 16, 20, 20, -1.0f, 1.0f, 5.0f, 0.0f, -60.0f, 0.05f, kSphereOutside},
  };
  for (const GeometryCase& gc : cases) {
    SCOPED_TRACE(gc.name);
    auto source = SphereImage(gc.sw, gc.sh);
    auto dest = SphereImage(gc.dw, gc.dh);
    SphereParams p = DefaultSphere(*source);
    p.wrapKind = kSphereFrontOnly;  // no pole rule: positions are kept as mapped
    // Quality 1 leaves area sampling off.
    p.quality = 1;
    p.centreDx = gc.dx;
    p.centreDy = gc.dy;
    p.tumble = gc.tumble;
    p.rotate = gc.rotate;
    p.spin = gc.spin;
    p.perspective = gc.perspective;
    p.face = gc.face;
    const SphereSetup s = PrepareSphere(*source, *dest, p);
    SphereMeshRasterizer mesh(s, p, *source, *dest);
    ASSERT_TRUE(mesh.Valid());
    ASSERT_TRUE(mesh.BuildVertices());
    const SphereTextureMap& t = mesh.Texture();
    int32_t checked = 0;
    // The grid runs over 0..height and 0..width inclusive, one more than the pixels each way, and
    // each disc row's columns are clamped into it.
    for (int32_t r = 0; r <= gc.dh; ++r) {
      const SphereRowSpan& span = mesh.Span(r);
      if (!span.inDisc) continue;
      for (int64_t c = std::max<int64_t>(span.firstColumn, 0);
           c <= std::min<int64_t>(span.lastColumn, gc.dw); ++c) {
        const SphereVertex& v = mesh.Vertex(r, static_cast<int32_t>(c));
        ASSERT_TRUE(v.written) << r << ", " << c;
        // Offsets are centre minus pixel, so x grows to the left and y upward, the same convention
        // as the light position in the setup tests.
        const double dx = mesh.CentreColumn() - static_cast<double>(c);
        const double dy = mesh.CentreRow() - static_cast<double>(r);
        const Vec hit = Hit(dx, dy, s.radius, s.eyeDistance, gc.face == kSphereInside);
        // The inside face shows the far hemisphere: behind the plane of the
        // limb (and behind the centre in the middle of the disc).
        const double limbPlane = double(s.radius) * s.radius / s.eyeDistance;
        if (gc.face == kSphereInside) {
          EXPECT_LT(hit.z, limbPlane);
          if (dx * dx + dy * dy < 4.0) {
            EXPECT_LT(hit.z, 0.0);
          }
        } else {
          EXPECT_GE(hit.z, limbPlane);
        }
        if (dx == 0.0 && dy == 0.0) continue;  // entry (0, 0) is offset on purpose
        checked += CheckVertex(v, t, hit, p, s.radius, r, c) ? 1 : 0;
      }
    }
    // At least 100 compared vertices per case keeps the pole and seam skips from emptying the
    // test.
    EXPECT_GT(checked, 100);
  }
}

TEST(SphereVertexTest, TheCentrePixelMapsThroughTheOffsetEntry) {
  FakeServices services;
  auto source = SphereImage(16, 16);
  // The 16 × 16 destination centres the sphere at (8, 8), and 16 / π is the radius of a 16-row
  // source at the default size and wrap, since radius × π equals the height.
  auto dest = SphereImage(16, 16);
  SphereParams p = DefaultSphere(*source);
  p.wrapKind = kSphereFrontOnly;
  p.quality = 1;
  p.tumble = -90.0f;  // the view axis is the rotation's pole: atan2 of two zeros but for the offset
  SphereMeshRasterizer mesh(PrepareSphere(*source, *dest, p), p, *source, *dest);
  ASSERT_TRUE(mesh.BuildVertices());
  const SphereVertex& v = mesh.Vertex(8, 8);
  EXPECT_TRUE(v.written);
  EXPECT_TRUE(std::isfinite(v.row));
  EXPECT_TRUE(std::isfinite(v.column));
  // The offsets (0.001, 0.001) decide the longitude.
  const SphereTextureMap& t = mesh.Texture();
  // The reference point is the sphere's near pole nudged by the same 0.001 in x and y, so its
  // longitude is what the offset entry should yield.
  const Reference ref = Expected(Vec{0.001, 0.001, 16.0 / kPi}, p, 16.0 / kPi);
  // 0.05 of a pixel is allowed here, five times the tolerance of CheckVertex.
  EXPECT_NEAR(v.column, (ref.longitude - t.longitudeOffset) * t.columnsPerRadian, 0.05);
}

TEST(SphereVertexTest, LimbPointsLieOnTheSphereInThePixelsDirection) {
  // With R = 20 and D = 60 the outline radius is 1200 / √3200 ≈ 21.21; the dx values place pixels
  // inside, on and outside it.
  const double R = 20.0, D = 60.0;
  const double sr = R * D / std::sqrt(D * D - R * R);
  for (double dx : {-30.0, -sr, 0.5, 7.0, sr + 1.0}) {
    for (double dy : {-4.0, 0.0, 3.0, sr}) {
      // The zero offset has no direction to follow, so it is skipped.
      if (dx == 0.0 && dy == 0.0) continue;
      const Vector3 p = SphereMeshRasterizer::LimbPoint(dx, dy, sr, R, D);
      const double length = std::sqrt(double(p.x) * p.x + double(p.y) * p.y + double(p.z) * p.z);
      EXPECT_NEAR(length, R, 1e-4);
      // Same direction on the destination as the pixel, in front of the
      // centre: not a point extrapolated beyond the sphere.
      EXPECT_NEAR(p.x * dy, p.y * dx, 1e-3 * R * (std::fabs(dx) + std::fabs(dy)));
      // A non-negative dot product rules out the opposite direction, which the cross-product check
      // alone would allow.
      EXPECT_GE(p.x * dx + p.y * dy, 0.0);
      EXPECT_GT(p.z, 0.0f);
    }
  }
}

// Ramp columns lie outside the disc, so their vertices are expected to be the limb point in the
// pixel's direction rather than a ray hit; tumble and spin turn the sphere so the mapped positions
// vary.
TEST(SphereVertexTest, RampVerticesAreLimbPoints) {
  FakeServices services;
  auto source = SphereImage(20, 20);
  auto dest = SphereImage(20, 20);
  SphereParams p = DefaultSphere(*source);
  p.wrapKind = kSphereFrontOnly;
  p.quality = 1;
  p.tumble = 10.0f;
  p.spin = -20.0f;
  const SphereSetup s = PrepareSphere(*source, *dest, p);
  SphereMeshRasterizer mesh(s, p, *source, *dest);
  ASSERT_TRUE(mesh.BuildVertices());
  const SphereTextureMap& t = mesh.Texture();
  int32_t checked = 0;
  for (int32_t r = 0; r <= 20; ++r) {
    const SphereRowSpan& span = mesh.Span(r);
    if (!span.covered) continue;
    // The left ramp: left of the disc on its rows, the whole row above and
    // below it.
    for (int64_t c = std::max<int64_t>(span.leftRampStart, 0);
         c <= std::min<int64_t>(span.leftRampEnd, 20); ++c) {
      const SphereVertex& v = mesh.Vertex(r, static_cast<int32_t>(c));
      ASSERT_TRUE(v.written) << r << ", " << c;
      const double dx = mesh.CentreColumn() - static_cast<double>(c);
      const double dy = mesh.CentreRow() - static_cast<double>(r);
      const Vector3 limb =
          SphereMeshRasterizer::LimbPoint(dx, dy, s.silhouetteRadius, s.radius, s.eyeDistance);
      // The float limb point is widened into a Vec so the same reference mapping applies.
      checked += CheckVertex(v, t, Vec{limb.x, limb.y, limb.z}, p, s.radius, r, c) ? 1 : 0;
    }
  }
  // Ramps hold far fewer vertices than the disc and the pole and seam skips drop more, hence the
  // lower bound of 10.
  EXPECT_GT(checked, 10);
}

// Size 0.5 keeps the outline well inside the 20 × 20 destination, centred at (10, 10). With te the
// truncated outline radius, rows 10 − te through 10 + te are disc rows, the row just outside each
// end is a ramp row, and the rest are uncovered; with te = 3, rows 7..13 are disc and 6 and 14
// ramp.
TEST(SphereVertexTest, RowSpansOfACentredSphere) {
  FakeServices services;
  auto source = SphereImage(20, 20);
  auto dest = SphereImage(20, 20);
  SphereParams p = DefaultSphere(*source);
  p.size = 0.5f;
  p.quality = 1;
  const SphereSetup s = PrepareSphere(*source, *dest, p);
  SphereMeshRasterizer mesh(s, p, *source, *dest);
  ASSERT_TRUE(mesh.BuildVertices());
  const int64_t te = static_cast<int64_t>(s.silhouetteRadius);
  ASSERT_LT(te, 9);
  EXPECT_EQ(mesh.FirstRow(), 10 - te);
  EXPECT_EQ(mesh.LastRow(), 10 + te);
  for (int32_t r = 0; r <= 20; ++r) {
    SCOPED_TRACE(r);
    const SphereRowSpan& span = mesh.Span(r);
    if (r < 10 - te - 1 || r > 10 + te + 1) {
      EXPECT_FALSE(span.covered);
      EXPECT_FALSE(span.inDisc);
      continue;
    }
    EXPECT_TRUE(span.covered);
    if (r == 10 - te - 1 || r == 10 + te + 1) {
      // The ramp rows above and below take the outline row's extent.
      EXPECT_FALSE(span.inDisc);
      const SphereRowSpan& edge = mesh.Span(r < 10 ? r + 1 : r - 1);
      EXPECT_EQ(span.leftRampStart, edge.firstColumn - 1);
      EXPECT_EQ(span.leftRampEnd, edge.lastColumn + 1);
      continue;
    }
    EXPECT_TRUE(span.inDisc);
    const double o = std::fabs(r - 10.0);
    // A row o away from the centre crosses the outline at ±√(sr² − o²); truncating that half chord
    // gives columns symmetric about 10, for example 7..13 on the centre row when sr is about 3.26.
    const double half = std::sqrt(double(s.silhouetteRadius) * s.silhouetteRadius - o * o);
    EXPECT_EQ(span.firstColumn, 10 - static_cast<int64_t>(half));
    EXPECT_EQ(span.lastColumn, static_cast<int64_t>(half + 10.0));
    // Symmetric about the centre column.
    EXPECT_EQ(span.firstColumn + span.lastColumn, 20);
    EXPECT_EQ(span.leftRampEnd, span.firstColumn - 1);
    EXPECT_EQ(span.rightRampStart, span.lastColumn + 1);
    // Off the centre row each ramp reaches just past the neighbouring row nearer the centre, which
    // is wider, so the ramps cover the gap between the two rows' outlines; on the centre row each
    // ramp is one column wide.
    if (r == 10) {
      EXPECT_EQ(span.leftRampStart, span.leftRampEnd);
      EXPECT_EQ(span.rightRampEnd, span.rightRampStart);
    } else {
      const SphereRowSpan& inner = mesh.Span(r < 10 ? r + 1 : r - 1);
      EXPECT_EQ(span.leftRampStart, inner.firstColumn - 1);
      EXPECT_EQ(span.rightRampEnd, inner.lastColumn + 1);
    }
  }
}

// Default quality 2 with antialias 0 gives area sampling, where each pixel reads a quad from its
// own row and the row below, so the row after the last disc row must be marked even though no
// pixel there is drawn.
TEST(SphereVertexTest, AreaSamplingMarksTheRowBelowAndDescribesQuads) {
  FakeServices services;
  auto source = SphereImage(20, 20);
  auto dest = SphereImage(20, 20);
  SphereParams p = DefaultSphere(*source);
  p.size = 0.5f;
  const SphereSetup s = PrepareSphere(*source, *dest, p);
  ASSERT_TRUE(s.areaSampling);
  SphereMeshRasterizer mesh(s, p, *source, *dest);
  ASSERT_TRUE(mesh.BuildVertices());
  const int64_t below = mesh.LastRow() + 1;
  EXPECT_TRUE(mesh.Span(static_cast<int32_t>(below)).rampBelow);
  EXPECT_FALSE(mesh.Span(static_cast<int32_t>(below)).covered);
  // The row above the disc: ramp quads only, spanning the first row.
  const SphereRowSpan& above = mesh.Span(static_cast<int32_t>(mesh.FirstRow() - 1));
  const SphereRowSpan& first = mesh.Span(static_cast<int32_t>(mesh.FirstRow()));
  EXPECT_TRUE(above.covered);
  EXPECT_FALSE(above.quadInterior);
  EXPECT_EQ(above.quadLeftRampStart, first.firstColumn - 1);
  EXPECT_EQ(above.quadInteriorStart, first.lastColumn + 1);
  EXPECT_EQ(above.quadRightRampEnd, first.lastColumn + 1);
  // The centre row's quads reach from the narrower of the two rows.
  const SphereRowSpan& centre = mesh.Span(10);
  const SphereRowSpan& next = mesh.Span(11);
  EXPECT_TRUE(centre.quadInterior);
  EXPECT_EQ(centre.quadInteriorStart, std::max(centre.firstColumn, next.firstColumn));
  EXPECT_EQ(centre.quadInteriorEnd, std::min(centre.lastColumn, next.lastColumn));
  EXPECT_EQ(centre.quadLeftRampStart, std::min(centre.firstColumn, next.firstColumn) - 1);
  EXPECT_EQ(centre.quadRightRampEnd, std::max(centre.lastColumn, next.lastColumn) + 1);
}

// Every grid point that a drawn pixel reads was given a position.
void ExpectDrawnPixelsReadWrittenVertices(const SphereMeshRasterizer& mesh, int32_t dw, int32_t dh,
                                          bool area) {
  // Area sampling reads the four corners (r, c), (r, c + 1), (r + 1, c) and (r + 1, c + 1) of each
  // quad from quadLeftRampStart up to, not including, quadRightRampEnd, or quadInteriorStart on a
  // row without interior; point sampling reads one vertex per pixel from leftRampStart through
  // rightRampEnd, or leftRampEnd off the disc. Columns are clamped to 0..width.
  for (int32_t r = 0; r < dh; ++r) {
    const SphereRowSpan& s = mesh.Span(r);
    if (!s.covered) continue;
    int64_t from, to;
    if (area) {
      from = std::max<int64_t>(0, s.quadLeftRampStart);
      to = std::min<int64_t>(dw, s.quadInterior ? s.quadRightRampEnd : s.quadInteriorStart);
    } else {
      from = std::max<int64_t>(0, std::min<int64_t>(dw, s.leftRampStart));
      to = std::min<int64_t>(dw, (s.inDisc ? s.rightRampEnd : s.leftRampEnd) + 1);
    }
    for (int64_t c = from; c < to; ++c) {
      const int32_t ci = static_cast<int32_t>(c);
      if (area) {
        EXPECT_TRUE(mesh.Vertex(r, ci).written && mesh.Vertex(r, ci + 1).written &&
                    mesh.Vertex(r + 1, ci).written && mesh.Vertex(r + 1, ci + 1).written)
            << r << ", " << c;
      } else {
        EXPECT_TRUE(mesh.Vertex(r, ci).written) << r << ", " << c;
      }
    }
  }
}

// The cases include spheres cut by the top edge and by the bottom-right corner, one larger than
// its destination and one off to the left, each in draft (point) and best (area) sampling.
TEST(SphereVertexTest, DrawnPixelsReadOnlyVerticesThatWereWritten) {
  FakeServices services;
  struct Case {
    int32_t dw, dh;
    float dx, dy, size;
  } cases[] = {{20, 20, 0.0f, 0.0f, 0.5f},   {23, 17, 2.0f, -3.0f, 0.8f},
               {20, 20, 0.0f, -16.0f, 1.0f}, {20, 20, 14.0f, 15.0f, 1.0f},
               {20, 20, 0.0f, 0.0f, 2.5f},   {25, 15, -30.0f, 0.0f, 2.0f}};
  for (const Case& c : cases) {
    for (int32_t quality : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << c.dw << "x" << c.dh << " at " << c.dx << ", " << c.dy
                                        << " size " << c.size << " quality " << quality);
      auto source = SphereImage(20, 20);
      auto dest = SphereImage(c.dw, c.dh);
      SphereParams p = DefaultSphere(*source);
      p.quality = quality;
      p.centreDx = c.dx;
      p.centreDy = c.dy;
      p.size = c.size;
      const SphereSetup s = PrepareSphere(*source, *dest, p);
      SphereMeshRasterizer mesh(s, p, *source, *dest);
      ASSERT_TRUE(mesh.BuildVertices());
      ExpectDrawnPixelsReadWrittenVertices(mesh, c.dw, c.dh, s.areaSampling);
    }
  }
}

TEST(SphereVertexTest, UnreachedVerticesStayInvalid) {
  FakeServices services;
  auto source = SphereImage(20, 20);
  auto dest = SphereImage(20, 20);
  SphereParams p = DefaultSphere(*source);
  p.size = 0.3f;
  // At size 0.3 the outline radius is about 2 pixels around (10, 10), while the corners lie about
  // 14 away, beyond even the ramps.
  SphereMeshRasterizer mesh(PrepareSphere(*source, *dest, p), p, *source, *dest);
  ASSERT_TRUE(mesh.BuildVertices());
  // The corners are far outside the outline.
  for (int32_t r : {0, 20}) {
    for (int32_t c : {0, 20}) {
      EXPECT_FALSE(mesh.Vertex(r, c).written);
      EXPECT_FALSE(mesh.Vertex(r, c).valid);
    }
  }
}

TEST(SphereVertexTest, ASphereWhollyAboveOrBelowNeedsNoTable) {
  FakeServices services;
  auto source = SphereImage(20, 20);
  auto dest = SphereImage(20, 20);
  // Offsets of ±60 put the whole outline above or below the 20-row destination, and −1e9 and 3e9
  // go past the int32 centre range; BuildVertices still succeeds with no row covered.
  for (float dy : {-60.0f, 60.0f, -1e9f, 3e9f}) {
    SCOPED_TRACE(dy);
    SphereParams p = DefaultSphere(*source);
    p.centreDy = dy;
    SphereMeshRasterizer mesh(PrepareSphere(*source, *dest, p), p, *source, *dest);
    ASSERT_TRUE(mesh.Valid());
    // Failures are armed only around BuildVertices; an unchanged injected-failure count shows it
    // asked for no memory.
    ArmAllocationFailure(0);
    const int64_t failures = InjectedAllocationFailures();
    EXPECT_TRUE(mesh.BuildVertices());
    EXPECT_EQ(InjectedAllocationFailures(), failures);  // nothing was allocated
    ArmAllocationFailure(-1);
    for (int32_t r = 0; r <= 20; ++r) EXPECT_FALSE(mesh.Span(r).covered);
    EXPECT_EQ(services.memoryErrors, 0);
  }
}

TEST(SphereVertexTest, DiscRowsInRunsGiveTheVerticesOfOneAtATime) {
  // The disc rows' vertices a run at a time and one at a time (gRowRuns
  // cleared): light terms, positions and flags bit for bit, on random
  // spheres turned every way, lit and unlit, in every wrap and on fields.
  FakeServices services;
  // A fixed seed makes the 80 random cases the same on each run, so a failing case index can be
  // replayed.
  std::mt19937 rng(20);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const int32_t wraps[] = {kSphereWraparound, kSphereOneWayRepeat, 2, 3,
                           kSphereTile,       kSphereFrontOnly};
  auto source = SphereImage(30, 24);
  auto dest = SphereImage(90, 70);
  int64_t written = 0, lit = 0;
  for (int i = 0; i < 80; ++i) {
    SphereParams p = DefaultSphere(*source);
    p.wrapKind = wraps[rng() % 6];
    p.quality = 1 + static_cast<int32_t>(rng() % 2);
    p.size = 0.3f + 2.5f * unit(rng);
    p.wrap = unit(rng);
    p.perspective = 0.05f + 8.0f * unit(rng);
    p.tumble = -180.0f + 360.0f * unit(rng);
    p.rotate = -180.0f + 360.0f * unit(rng);
    p.spin = -180.0f + 360.0f * unit(rng);
    p.centreDx = -40.0f + 80.0f * unit(rng);
    p.centreDy = -30.0f + 60.0f * unit(rng);
    p.face = static_cast<int32_t>(rng() % 2);
    // Diffuse and specular are each zero in about half the cases, so about a quarter have both and
    // count as lit.
    p.diffuse = rng() % 2 ? 60.0f * unit(rng) : 0.0f;
    p.specular = rng() % 2 ? 50.0f * unit(rng) : 0.0f;
    p.lightX = -100.0f + 200.0f * unit(rng);
    p.lightY = -100.0f + 200.0f * unit(rng);
    p.lightZ = 5.0f + 60.0f * unit(rng);
    // About a quarter of the cases turn fields on.
    p.fields = static_cast<uint8_t>(rng() % 4 == 0);
    const SphereSetup s = PrepareSphere(*source, *dest, p);
    // emplace destroys the earlier scope before making the next, so the first build runs with row
    // runs on, the second with them off, and reset ends the last scope before the comparison.
    std::optional<RowRunsScope> rowRuns;
    rowRuns.emplace(true);
    SphereMeshRasterizer runs(s, p, *source, *dest);
    const bool builtRuns = runs.BuildVertices();
    rowRuns.emplace(false);
    SphereMeshRasterizer single(s, p, *source, *dest);
    const bool builtSingle = single.BuildVertices();
    rowRuns.reset();
    ASSERT_EQ(builtRuns, builtSingle) << "case " << i;
    ExpectSameVertexGrids(runs, single, i, &written, &lit);
    // ExpectSameVertexGrids stops with ASSERT, which returns only from the helper, so the test
    // checks for a fatal failure itself and stops at the first mismatching case.
    if (HasFatalFailure()) return;
  }
  // Lower bounds on written and lit vertices across all 80 cases make sure the comparison covered
  // real work, lit counting vertices whose diffuse and specular are both nonzero.
  EXPECT_GT(written, 10000);
  EXPECT_GT(lit, 1000);
}

}  // namespace
}  // namespace korvo::testing
