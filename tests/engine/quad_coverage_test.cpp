// The scan converter's coverage against exact coverage: a plane turned by
// tumble, spin and rotate, scaled and seen in perspective (whole, or cut by
// a line as the camera's plane cuts one), is drawn as a coverage mask (the
// polygon filler) and as a textured outline from an opaque picture (on
// every road), and each pixel is held to the area of the outline inside
// the pixel's square, worked out by clipping (tests/engine/exact_coverage.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/image_buffer.h"
#include "engine/quad_rasterizer.h"
#include "tests/engine/exact_coverage.h"
#include "tests/support/fake_services.h"
#include "tests/support/roads.h"

namespace korvo {
namespace {

using korvo::testing::AreaInBox;
using korvo::testing::FakeServices;
using korvo::testing::Picture;
using korvo::testing::PictureOf;
using korvo::testing::PlanePoint;
using korvo::testing::PlanePoints;
using korvo::testing::SameOnEveryRoad;

constexpr double kPi = 3.14159265358979323846;

// A picture of sourceWidth x sourceHeight, scaled (percent), turned about
// its own axes (degrees: rotate in the picture's plane, then spin about the
// vertical axis, then tumble about the horizontal one) and seen from a
// camera twice the frame's larger side away, its centre at (x, y) of a
// frame of width x height.
struct Placement {
  int32_t width, height;
  int32_t sourceWidth, sourceHeight;
  double tumble, spin, rotate;
  double xScale, yScale;
  double x, y;
};

std::string Describe(const Placement& p) {
  std::ostringstream os;
  os << p.width << " x " << p.height << " frame, " << p.sourceWidth << " x " << p.sourceHeight
     << " picture, tumble " << p.tumble << ", spin " << p.spin << ", rotate " << p.rotate
     << ", scale " << p.xScale << " x " << p.yScale << " %, centre (" << p.x << ", " << p.y << ")";
  return os.str();
}

// The picture's corners (top left, top right, bottom right, bottom left)
// on the frame, as (v, h); false when a corner lies behind the camera or
// near its plane.
bool Project(const Placement& p, std::vector<FloatPoint>& outline) {
  const double distance = 2.0 * std::max(p.width, p.height);
  const double hw = p.sourceWidth * p.xScale / 200.0;
  const double hh = p.sourceHeight * p.yScale / 200.0;
  const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
  const double r = p.rotate * kPi / 180.0;
  const double s = p.spin * kPi / 180.0;
  const double t = p.tumble * kPi / 180.0;
  outline.clear();
  for (const auto& c : corners) {
    double x = c[0] * std::cos(r) - c[1] * std::sin(r);
    double y = c[0] * std::sin(r) + c[1] * std::cos(r);
    double z = 0.0;
    const double x1 = x * std::cos(s) + z * std::sin(s);
    z = -x * std::sin(s) + z * std::cos(s);
    x = x1;
    const double y1 = y * std::cos(t) - z * std::sin(t);
    z = y * std::sin(t) + z * std::cos(t);
    y = y1;
    const double depth = distance + z;
    if (!(depth > 0.25 * distance)) return false;
    outline.push_back({static_cast<float>(p.y + y * distance / depth),
                       static_cast<float>(p.x + x * distance / depth)});
  }
  return true;
}

// Pixels whose coverage the walk may miss by cutting a corner: a band
// follows each edge chain along one edge at most, so a vertex strictly
// inside a band (neither the top vertex, nor a bottom one, nor on a row
// boundary) is cut off by a chord from the chain's point at the band's top
// to its point at the band's bottom. The difference lies between the chord
// and the two edges that meet at the vertex, so in the vertex's row, over
// the columns those edges cross in it. A chain that meets a second vertex
// in one band falls one edge behind, and gains one back only in a band
// that holds none of its vertices: so k vertices that follow one another
// along the outline, each in the row of the one before or the next, cut
// corners in k rows from the first one's down, over the columns the edges
// from the vertex before them to the one after them cross in those rows.
std::vector<uint8_t> CornerCutPixels(const std::vector<FloatPoint>& outline, int32_t width,
                                     int32_t height) {
  std::vector<uint8_t> exempt(static_cast<size_t>(width) * height, 0);
  const int32_t n = static_cast<int32_t>(outline.size());
  float vmin = outline[0].v;
  float vmax = outline[0].v;
  for (const FloatPoint& p : outline) {
    vmin = std::min(vmin, p.v);
    vmax = std::max(vmax, p.v);
  }
  auto cut = [&](int32_t i) {
    const double v = outline[i].v;
    return v > vmin && v < vmax && v != std::floor(v);
  };
  auto row = [&](int32_t i) { return std::floor(static_cast<double>(outline[i].v)); };
  auto together = [&](int32_t i, int32_t j) {
    return cut(i) && cut(j) && std::fabs(row(i) - row(j)) <= 1.0;
  };
  for (int32_t i = 0; i < n; ++i) {
    if (!cut(i)) continue;
    // The run of such vertices that holds i, both ways round.
    int32_t first = i;
    int32_t count = 1;
    double y0 = row(i);
    while (count < n && together((first - 1 + n) % n, first)) {
      first = (first - 1 + n) % n;
      y0 = std::min(y0, row(first));
      ++count;
    }
    int32_t last = i;
    while (count < n && (last + 1) % n != first && together(last, (last + 1) % n)) {
      last = (last + 1) % n;
      y0 = std::min(y0, row(last));
      ++count;
    }
    const double y1 = y0 + count;
    // The columns the edges cross in rows [y0, y1): those from the vertex
    // before the run to the one after it (on the run's chain), and the
    // others (of the other chain).
    double lo[2] = {INFINITY, INFINITY};
    double hi[2] = {-INFINITY, -INFINITY};
    for (int32_t j = 0; j < n; ++j) {
      const bool onRun = ((j - first + 1 + 2 * n) % n) <= count;
      const FloatPoint& a = outline[j];
      const FloatPoint& b = outline[(j + 1) % n];
      const double va = a.v;
      const double vb = b.v;
      const double top = std::max(std::min(va, vb), y0);
      const double bottom = std::min(std::max(va, vb), y1);
      if (top > bottom) continue;
      for (const double y : {top, bottom}) {
        const double f = vb == va ? 0.0 : (y - va) / (vb - va);
        const double x = a.h + (static_cast<double>(b.h) - a.h) * f;
        lo[onRun ? 0 : 1] = std::min(lo[onRun ? 0 : 1], std::floor(x));
        hi[onRun ? 0 : 1] = std::max(hi[onRun ? 0 : 1], std::floor(x));
      }
    }
    // A chain that falls behind takes a vertex above the band for its
    // point at the band's bottom: its section may then cross the other
    // chain's, which spoils the other side's columns too, where the two
    // meet.
    if (lo[1] <= hi[0] + 1.0 && lo[0] <= hi[1] + 1.0) {
      lo[0] = std::min(lo[0], lo[1]);
      hi[0] = std::max(hi[0], hi[1]);
    }
    if (!(lo[0] <= hi[0])) continue;
    const int32_t c0 = static_cast<int32_t>(std::max(lo[0], 0.0));
    const int32_t c1 = static_cast<int32_t>(std::min(hi[0], width - 1.0));
    for (int32_t r = static_cast<int32_t>(y0); r < static_cast<int32_t>(y1); ++r) {
      if (r < 0 || r >= height) continue;
      for (int32_t c = c0; c <= c1; ++c) exempt[static_cast<size_t>(r) * width + c] = 1;
    }
  }
  return exempt;
}

// The exact coverage of every pixel of a width x height frame.
std::vector<double> ExactCoverage(const std::vector<FloatPoint>& outline, int32_t width,
                                  int32_t height) {
  std::vector<double> area(static_cast<size_t>(width) * height, 0.0);
  const std::vector<PlanePoint> plane = PlanePoints(outline);
  double xlo = plane[0].x, xhi = plane[0].x, ylo = plane[0].y, yhi = plane[0].y;
  for (const PlanePoint& p : plane) {
    xlo = std::min(xlo, p.x);
    xhi = std::max(xhi, p.x);
    ylo = std::min(ylo, p.y);
    yhi = std::max(yhi, p.y);
  }
  const int32_t r0 = std::max(0, static_cast<int32_t>(std::floor(std::max(ylo, -1.0))));
  const int32_t r1 = std::min(height - 1, static_cast<int32_t>(std::min(yhi, 1e6)));
  const int32_t c0 = std::max(0, static_cast<int32_t>(std::floor(std::max(xlo, -1.0))));
  const int32_t c1 = std::min(width - 1, static_cast<int32_t>(std::min(xhi, 1e6)));
  for (int32_t r = r0; r <= r1; ++r) {
    for (int32_t c = c0; c <= c1; ++c) {
      area[static_cast<size_t>(r) * width + c] = AreaInBox(plane, c, r, c + 1.0, r + 1.0);
    }
  }
  return area;
}

// A mask's alpha is its coverage truncated to a byte: under one level
// below 255 x the drawn area. The textured quad's opaque sample takes that
// coverage as alpha (k x 255 >> 8): up to one level less. The band edges'
// float positions move the drawn area by far less than kSlack.
constexpr double kSlack = 1.0 / 64.0;
constexpr double kMaskBelow = 1.0;
constexpr double kTextureBelow = 2.0;

// Each pixel's alpha against 255 x its exact coverage: at most `below`
// levels under it and none over it (kSlack aside), but for the corner
// cuts; the message names the worst few.
::testing::AssertionResult HoldsExactCoverage(const Picture& drawn,
                                              const std::vector<double>& exact,
                                              const std::vector<uint8_t>& exempt, double below) {
  struct Miss {
    int32_t row, column, alpha;
    double want;
  };
  std::vector<Miss> misses;
  for (int32_t r = 0; r < drawn.height; ++r) {
    for (int32_t c = 0; c < drawn.width; ++c) {
      const size_t i = static_cast<size_t>(r) * drawn.width + c;
      if (exempt[i]) continue;
      const int32_t alpha = drawn.pixels[i].alpha;
      const double want = 255.0 * exact[i];
      if (alpha < want - below - kSlack || alpha > want + kSlack) {
        misses.push_back({r, c, alpha, want});
      }
    }
  }
  if (misses.empty()) return ::testing::AssertionSuccess();
  std::stable_sort(misses.begin(), misses.end(), [](const Miss& a, const Miss& b) {
    return std::fabs(a.alpha - a.want) > std::fabs(b.alpha - b.want);
  });
  auto failure = ::testing::AssertionFailure();
  failure << misses.size() << " pixels more than " << below
          << " levels under exact coverage or over it:";
  for (size_t k = 0; k < misses.size() && k < 4; ++k) {
    const Miss& m = misses[k];
    failure << " (row " << m.row << ", column " << m.column << ") alpha " << m.alpha
            << " for exact " << m.want << ";";
  }
  return failure;
}

// Draws the outline (its points' places on a source of sourceWidth x
// sourceHeight in `source`) as a coverage mask and, from an opaque picture,
// as a textured outline on every road, on a width x height frame, and holds
// each drawing to exact coverage.
void CheckOutline(const std::vector<FloatPoint>& outline, const std::vector<FloatPoint>& source,
                  int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height) {
  const std::vector<double> exact = ExactCoverage(outline, width, height);
  const std::vector<uint8_t> exempt = CornerCutPixels(outline, width, height);
  const int32_t n = static_cast<int32_t>(outline.size());
  ImageBuffer dest(ShortRect(0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)));

  dest.Fill(kPixelTransparent);
  dest.DrawPolygon(outline.data(), n, kPixelWhite.Word(), 255, false, false);
  EXPECT_TRUE(HoldsExactCoverage(PictureOf(dest), exact, exempt, kMaskBelow)) << "polygon mask";

  ImageBuffer texture(
      ShortRect(0, 0, static_cast<int16_t>(sourceHeight), static_cast<int16_t>(sourceWidth)));
  texture.Fill(Pixel(255, 90, 160, 30));
  auto drawTexture = [&]() {
    dest.Fill(kPixelTransparent);
    dest.DrawMappedPolygon(texture, source.data(), outline.data(), n, 255, kWriteSourceAlpha, 0,
                           false, kPixelBlack, 0, nullptr);
    return PictureOf(dest);
  };
  EXPECT_TRUE(SameOnEveryRoad(drawTexture));
  Picture textured;
  {
    const korvo::testing::RoadScope plain(korvo::testing::Road::kPlain);
    textured = drawTexture();
  }
  EXPECT_TRUE(HoldsExactCoverage(textured, exact, exempt, kTextureBelow)) << "textured outline";
}

// The picture's corners on the source, in the order Project gives them.
std::vector<FloatPoint> SourceCorners(int32_t sourceWidth, int32_t sourceHeight) {
  const float w = static_cast<float>(sourceWidth);
  const float h = static_cast<float>(sourceHeight);
  return {{0, 0}, {0, w}, {h, w}, {h, 0}};
}

void CheckPlacement(const Placement& p, const std::string& name) {
  std::vector<FloatPoint> outline;
  if (!Project(p, outline)) return;
  SCOPED_TRACE(name + ": " + Describe(p));
  CheckOutline(outline, SourceCorners(p.sourceWidth, p.sourceHeight), p.sourceWidth, p.sourceHeight,
               p.width, p.height);
}

struct PlacementCase {
  const char* name;
  Placement placement;
};

// Planes that show each way a column's coverage can go wrong.
const PlacementCase kPlacements[] = {
    // An edge near 45 degrees ends inside a column on every row: the part
    // of the column left of it is a triangle.
    {"long edge near 45 degrees", {123, 77, 123, 77, 0.0, 70.38, -42.64, 73.43, 100.0, 61.5, 38.5}},
    {"edge at 45 degrees", {64, 64, 40, 40, 0.0, 0.0, 45.0, 100.0, 100.0, 32.3, 31.7}},
    // Both sides reach into the same column.
    {"thin plane", {48, 64, 48, 64, 60.96, -77.99, 0.0, 1.88, 147.34, 24.0, 32.0}},
    {"sliver narrower than a pixel", {32, 32, 20, 20, 0.0, 0.0, 8.0, 2.0, 120.0, 16.4, 16.2}},
    {"needle at 45 degrees", {32, 32, 20, 20, 0.0, 0.0, 45.0, 3.0, 130.0, 15.8, 16.3}},
    // The plane reaches past the frame's left edge, its left side inside
    // the frame's first column on some rows.
    {"vertex left of the frame", {40, 40, 30, 30, 0.0, 0.0, -12.0, 100.0, 100.0, 10.0, 20.0}},
    {"vertex right of the frame", {40, 40, 30, 30, 0.0, 0.0, 31.0, 100.0, 100.0, 33.0, 20.0}},
    // An edge crossing into the next column within a row.
    {"slight rotation", {40, 30, 40, 30, 0.0, 0.0, 15.47, 100.0, 100.0, 20.0, 15.0}},
    {"steep and shallow edges", {50, 50, 30, 30, 35.0, 20.0, 3.0, 100.0, 100.0, 25.2, 25.6}},
};

TEST(QuadCoverageTest, PlanesOfTheTableHoldExactCoverage) {
  FakeServices services;
  for (const PlacementCase& c : kPlacements) CheckPlacement(c.placement, c.name);
}

struct OutlineCase {
  const char* name;
  int32_t width, height;
  std::vector<FloatPoint> outline;  // (v, h)
};

// Outlines whose band sides start on a pixel boundary, so that a band's
// first column has no width, and outlines cut short by the frame.
const OutlineCase kOutlines[] = {
    {"diamond on whole pixels", 20, 20, {{2, 10}, {10, 18}, {18, 10}, {10, 2}}},
    {"steep diamond on whole pixels", 20, 20, {{1, 10}, {10, 13}, {19, 10}, {10, 7}}},
    {"triangle from a whole pixel", 24, 16, {{1, 4}, {15, 20}, {15, 3}}},
    {"diamond across the frame's left edge",
     12,
     20,
     {{2.5f, 5.5f}, {10.5f, 13.5f}, {18.5f, 5.5f}, {10.5f, -2.5f}}},
    {"diamond across the frame's right edge",
     12,
     20,
     {{2.5f, 9.2f}, {10.5f, 17.2f}, {18.5f, 9.2f}, {10.5f, 1.2f}}},
    // Both chains along one slanted line: nothing to cover.
    {"outline folded onto a line", 20, 16, {{2.5f, 3.25f}, {6.5f, 7.25f}, {10.5f, 11.25f}}},
};

TEST(QuadCoverageTest, OutlinesOfTheTableHoldExactCoverage) {
  FakeServices services;
  for (const OutlineCase& c : kOutlines) {
    SCOPED_TRACE(c.name);
    std::vector<FloatPoint> source;
    for (size_t i = 0; i < c.outline.size(); ++i) {
      source.push_back(SourceCorners(8, 8)[i % 4]);
    }
    CheckOutline(c.outline, source, 8, 8, c.width, c.height);
  }
}

// Random turns, scales, sizes and places: tiny to larger than the frame,
// full face to nearly edge-on, mirrored, partly off the frame.
class RandomPlanes {
 public:
  explicit RandomPlanes(uint32_t seed) : rng_(seed) {}
  Placement Next() {
    Placement p{};
    p.width = Whole(1, 160);
    p.height = Whole(1, 120);
    p.sourceWidth = Whole(2, 200);
    p.sourceHeight = Whole(2, 200);
    switch (Whole(0, 3)) {
      case 0: p.tumble = 0.0; break;
      case 1: p.tumble = (Whole(0, 1) == 0 ? -1.0 : 1.0) * Uniform(85.0, 89.99); break;
      default: p.tumble = Uniform(-89.0, 89.0); break;
    }
    p.spin = Whole(0, 2) == 0 ? 0.0 : Uniform(-180.0, 180.0);
    p.rotate = Uniform(-180.0, 180.0);
    p.xScale = std::exp(Uniform(std::log(0.5), std::log(400.0)));
    p.yScale = Whole(0, 1) == 0 ? p.xScale : std::exp(Uniform(std::log(0.5), std::log(400.0)));
    p.x = Uniform(-0.25, 1.25) * p.width;
    p.y = Uniform(-0.25, 1.25) * p.height;
    return p;
  }
  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  int32_t Whole(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng_);
  }

 private:
  std::mt19937 rng_;
};

TEST(QuadCoverageTest, RandomPlanesHoldExactCoverage) {
  FakeServices services;
  RandomPlanes planes(4545);
  for (int32_t k = 0; k < 400 && !::testing::Test::HasFailure(); ++k) {
    CheckPlacement(planes.Next(), "random plane " + std::to_string(k));
  }
}

// Planes cut by a straight line, as the camera's plane cuts one that
// reaches behind it: outlines of three to five points.
TEST(QuadCoverageTest, RandomPlanesCutByALineHoldExactCoverage) {
  FakeServices services;
  RandomPlanes planes(4546);
  for (int32_t k = 0; k < 400 && !::testing::Test::HasFailure(); ++k) {
    const Placement p = planes.Next();
    std::vector<FloatPoint> outline;
    if (!Project(p, outline)) continue;
    // Keeps the side of a line through a point inside the outline where
    // (h, v) . normal >= offset, source places cut in the same proportion.
    const double angle = planes.Uniform(0.0, 2.0 * kPi);
    const double nx = std::cos(angle);
    const double ny = std::sin(angle);
    const double f = planes.Uniform(0.0, 1.0);
    const FloatPoint& a = outline[0];
    const FloatPoint& c = outline[2];
    const double offset = (a.h + f * (c.h - a.h)) * nx + (a.v + f * (c.v - a.v)) * ny;
    const std::vector<FloatPoint> corners = SourceCorners(p.sourceWidth, p.sourceHeight);
    std::vector<FloatPoint> cut;
    std::vector<FloatPoint> source;
    for (size_t i = 0; i < 4; ++i) {
      const size_t j = (i + 1) % 4;
      const double fi = outline[i].h * nx + outline[i].v * ny - offset;
      const double fj = outline[j].h * nx + outline[j].v * ny - offset;
      if (fi >= 0.0) {
        cut.push_back(outline[i]);
        source.push_back(corners[i]);
      }
      if ((fi < 0.0 && fj > 0.0) || (fi > 0.0 && fj < 0.0)) {
        const double t = fi / (fi - fj);
        auto along = [t](const FloatPoint& from, const FloatPoint& to) {
          return FloatPoint{static_cast<float>(from.v + t * (to.v - from.v)),
                            static_cast<float>(from.h + t * (to.h - from.h))};
        };
        cut.push_back(along(outline[i], outline[j]));
        source.push_back(along(corners[i], corners[j]));
      }
    }
    if (cut.size() < 3) continue;
    SCOPED_TRACE("cut plane " + std::to_string(k) + ": " + Describe(p) + ", cut at angle " +
                 std::to_string(angle) + " through fraction " + std::to_string(f));
    CheckOutline(cut, source, p.sourceWidth, p.sourceHeight, p.width, p.height);
  }
}

}  // namespace
}  // namespace korvo
