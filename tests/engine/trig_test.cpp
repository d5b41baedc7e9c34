/*
 * Tests the table-driven inverse trigonometry and the 3x3 matrix helpers. The acos, asin and atan
 * tables are shared objects that each test builds before reading them, and a build guarded by its
 * built flag happens only once. FastAtan2 is checked exactly on axes and signed zeros.
 * FastAtan2Run must give FastAtan2With's bits with both kernel choices, and the table's atan2 must
 * stay within a fixed error of std::atan2. Matrix3 operations post-multiply, and Invert either
 * succeeds or leaves the matrix as it was.
 */
#include "engine/trig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/fast_paths.h"

namespace korvo {
namespace {

// Entries are fixed point, read as entry / 65536, so kStep is one unit of an entry and allows one
// unit of rounding.
constexpr double kStep = 1.0 / 65536.0;

TEST(InverseTrigTableTest, LookupReadsEntriesAndInterpolates) {
  InverseTrigTable& acos = AcosTable();
  acos.BuildAcos();
  // Zero lands exactly on entry 200 with nothing to interpolate. With 1 at entry 400 and -1.5
  // clamped to entry 0, acos inputs map to index (x + 1) * 200.
  EXPECT_EQ(acos.Lookup(0.0f), static_cast<float>(acos.entry[200] / 65536.0));
  EXPECT_NEAR(acos.Lookup(0.0f), std::acos(0.0), kStep);
  EXPECT_EQ(acos.Lookup(1.0f), static_cast<float>(acos.entry[400] / 65536.0));
  // The entry past the end repeats the last one, so interpolating at x = 1 reads a neighbour equal
  // to the end value.
  EXPECT_EQ(acos.entry[401], acos.entry[400]);
  EXPECT_NEAR(acos.Lookup(0.3f), std::acos(0.3), 1e-4);
  // Out of range reads the nearest end: cosines a hair above 1 are routine.
  EXPECT_EQ(acos.Lookup(1.0001f), acos.Lookup(1.0f));
  // Below -1 the lookup clamps to the first entry, acos(-1) = pi.
  EXPECT_EQ(acos.Lookup(-1.5f), static_cast<float>(acos.entry[0] / 65536.0));
  EXPECT_NEAR(acos.Lookup(-1.0f), 3.14159265, kStep);
  // A NaN input still yields a finite angle rather than spreading NaN.
  EXPECT_TRUE(std::isfinite(acos.Lookup(std::nanf(""))));

  InverseTrigTable& asin = AsinTable();
  asin.BuildAsin();
  EXPECT_NEAR(asin.Lookup(0.5f), std::asin(0.5), 1e-4);
  EXPECT_NEAR(asin.Lookup(-1.0f), -1.5707963, kStep);

  InverseTrigTable& atan = AtanTable();
  atan.BuildAtan();
  // The atan table has offset 0 and scale 400, so x = 1 is index 400. Its entry is atan(1)
  // truncated to fixed point, and the step 0.0025 is 1 / 400.
  EXPECT_EQ(atan.entry[400], static_cast<int32_t>(std::atan(1.0) * 65536.0));
  EXPECT_NEAR(atan.Lookup(0.25f), std::atan(0.25), 1e-4);
  EXPECT_EQ(atan.step, 0.0025f);
  EXPECT_EQ(atan.scale, 400.0f);
  EXPECT_EQ(atan.offset, 0.0f);
}

// A second build sees built == 1 and rewrites nothing, so the hand-set entry survives.
TEST(InverseTrigTableTest, BuildRunsOnce) {
  InverseTrigTable table{};
  table.BuildAcos();
  ASSERT_EQ(table.built, 1);
  table.entry[5] = 42;
  table.BuildAcos();
  EXPECT_EQ(table.entry[5], 42);
}

TEST(FastAtan2Test, QuadrantsAndSignedZeros) {
  struct Case {
    float y, x;
    double expected;
    double tolerance;
  };
  // A zero tolerance marks an exact case: the axes, the origin, and y = -0 with negative x, which
  // gives +pi rather than -pi.
  const Case cases[] = {
      {1.0f, 1.0f, 0.78539816, 2 * kStep},
      {0.0f, -1.0f, 3.1415927, 0.0},
      {0.0f, 0.0f, 0.0, 0.0},
      {1.0f, 0.0f, 1.5707964, 0.0},
      {-0.0f, -1.0f, 3.1415927, 0.0},
      {-0.0001f, -1.0f, -3.14149265, 1e-4},
      {-1.0f, -1.0f, -2.35619449, 1e-4},
      {-2.0f, 1.0f, std::atan2(-2.0, 1.0), 1e-4},
      {0.5f, -3.0f, std::atan2(0.5, -3.0), 1e-4},
  };
  for (const Case& c : cases) {
    const float a = FastAtan2(c.y, c.x);
    if (c.tolerance == 0.0) {
      EXPECT_EQ(a, static_cast<float>(c.expected)) << c.y << ", " << c.x;
    } else {
      EXPECT_NEAR(a, c.expected, c.tolerance) << c.y << ", " << c.x;
    }
  }
  // The sign of a zero y is not followed: (-0, -1) gives +pi.
  EXPECT_FALSE(std::signbit(FastAtan2(-0.0f, -1.0f)));
  EXPECT_TRUE(std::isfinite(FastAtan2(std::nanf(""), 1.0f)));
}

TEST(FastAtan2Test, RunGivesTheSinglePointBits) {
  // Every quadrant and octant boundary, signed zeros, ties of |y| and |x|,
  // tiny and huge magnitudes, infinities and NaN, then random points at
  // every scale: the run (eight at a time with AVX2, and without) gives
  // FastAtan2With's bits.
  InverseTrigTable& atan = AtanTable();
  atan.BuildAtan();
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {0.0f,   -0.0f,   1.0f,       -1.0f,      0.5f,   -3.0f,
                            1e-45f, -1e-45f, 1e-30f,     3e38f,      -3e38f, inf,
                            -inf,   nan,     1.0000001f, 0.9999999f, 400.0f};
  // Every ordered pair of the 17 specials, 289 points, comes before the random ones.
  std::vector<float> ys;
  std::vector<float> xs;
  for (float y : specials) {
    for (float x : specials) {
      ys.push_back(y);
      xs.push_back(x);
    }
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-40, 40);
  for (int i = 0; i < 40000; ++i) {
    // Scales run from 2^-40 to 2^40, which covers subnormal results of the multiply.
    const float scale = std::ldexp(1.0f, exponent(rng));
    const float y = unit(rng) * scale;
    // A third of the points near a diagonal or an axis, where the octant flips.
    const int kind = i % 3;
    // Kind 1 sets x to y's neighbouring float, flipped in sign by bit 8, so |x| and |y| differ by
    // one ulp across the diagonal. Kind 2 shrinks x by a millionth, near the y axis.
    const float x = kind == 0   ? unit(rng) * scale
                    : kind == 1 ? std::nextafter(y, (i & 4) ? inf : -inf) * ((i & 8) ? -1.0f : 1.0f)
                                : unit(rng) * scale * 1e-6f;
    ys.push_back(y);
    xs.push_back(x);
  }
  for (bool wide : {true, false}) {
    const KernelChoiceScope kernels(wide);
    // Lengths around eight test the empty run, a single point, one group of eight and the
    // remainders.
    for (int32_t n : {0, 1, 7, 8, 9, 15, static_cast<int32_t>(ys.size())}) {
      // One slot past the run is preset to 7 as a marker.
      std::vector<float> angles(static_cast<size_t>(n) + 1, 7.0f);
      FastAtan2Run(atan, ys.data(), xs.data(), angles.data(), n);
      for (int32_t k = 0; k < n; ++k) {
        const float single = FastAtan2With(atan, ys[k], xs[k]);
        // Bits are compared, so NaN results and signed zeros must match exactly, not just compare
        // equal.
        const bool same = std::memcmp(&single, &angles[k], sizeof(float)) == 0;
        ASSERT_TRUE(same) << ys[k] << ", " << xs[k] << ": " << angles[k] << " for " << single;
      }
      EXPECT_EQ(angles[n], 7.0f);  // nothing written past the run
    }
  }
}

TEST(FastAtan2Test, StaysWithinFiveHundredThousandthsOfTheTrueAngle) {
  // The Bulge's row map counts on the table's atan2 being this close to the
  // true angle (it bounds the lens by the true ellipse): points in every
  // direction and at every scale.
  InverseTrigTable& atan = AtanTable();
  atan.BuildAtan();
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-30, 30);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const float scale = std::ldexp(1.0f, exponent(rng));
    const float y = unit(rng) * scale;
    const float x = unit(rng) * scale;
    double error = std::fabs(FastAtan2With(atan, y, x) - std::atan2(static_cast<double>(y), x));
    // An answer of +pi for a true -pi would otherwise count as an error of 2 pi.
    error = std::min(error, 2.0 * M_PI - error);  // -pi and pi are one direction
    worst = std::max(worst, error);
  }
  EXPECT_LE(worst, 5e-5);
}

TEST(Matrix3Test, ElementaryOperationsPostMultiply) {
  Matrix3 m;
  m.Scale(2.0f, 3.0f);
  // (1, 1) scales to (2, 3), then translates to (12, 23).
  m.Translate(10.0f, 20.0f);  // acts after the scale
  Vector2 out;
  m.TransformPoint(out, Vector3{1.0f, 1.0f, 1.0f});
  EXPECT_EQ(out.x, 12.0f);
  EXPECT_EQ(out.y, 23.0f);
  Matrix3 r;
  r.Rotate(1.5707964f);  // (1, 0) -> (cos, -sin)
  r.TransformPoint(out, Vector3{1.0f, 0.0f, 1.0f});
  EXPECT_NEAR(out.x, 0.0, 1e-6);
  EXPECT_NEAR(out.y, -1.0, 1e-6);
}

TEST(Matrix3Test, InvertUndoesAndRotationInvertsToTheOppositeAngle) {
  Matrix3 m;
  m.Rotate(0.7f);
  m.Scale(2.0f, 0.5f);
  m.Translate(-3.0f, 4.0f);
  // Invert works in place, so the forward matrix is copied first.
  Matrix3 inverse = m;
  ASSERT_TRUE(inverse.Invert());
  Vector2 forward, back;
  m.TransformPoint(forward, Vector3{5.0f, -2.0f, 1.0f});
  inverse.TransformPoint(back, Vector3{forward.x, forward.y, 1.0f});
  EXPECT_NEAR(back.x, 5.0, 1e-5);
  EXPECT_NEAR(back.y, -2.0, 1e-5);

  Matrix3 rotation, opposite;
  rotation.Rotate(0.6f);
  opposite.Rotate(-0.6f);
  ASSERT_TRUE(rotation.Invert());
  // For a rotation, the inverse is elementwise the rotation by the opposite angle.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(rotation.m[i], opposite.m[i], 1e-6) << i;
}

TEST(Matrix3Test, FailedInvertLeavesTheMatrixUnchanged) {
  Matrix3 zeroColumn;
  // A zero first column makes the matrix singular at the first pivot.
  zeroColumn.m[0] = zeroColumn.m[3] = zeroColumn.m[6] = 0.0f;
  zeroColumn.m[1] = 4.0f;
  Matrix3 copy = zeroColumn;
  EXPECT_FALSE(zeroColumn.Invert());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(zeroColumn.m[i], copy.m[i]);
  // Singular only at the last column: partly reduced in place would differ.
  Matrix3 lastColumn;
  lastColumn.m[0] = 2.0f;
  lastColumn.m[1] = 1.0f;
  lastColumn.m[4] = 3.0f;
  // With m[8] zeroed, elimination gets past two columns before the last pivot fails. The check
  // below shows none of that partial work stays in the matrix.
  lastColumn.m[8] = 0.0f;
  copy = lastColumn;
  EXPECT_FALSE(lastColumn.Invert());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(lastColumn.m[i], copy.m[i]);
}

}  // namespace
}  // namespace korvo
