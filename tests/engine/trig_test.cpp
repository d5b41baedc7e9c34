#include "engine/trig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvo {
namespace {

constexpr double kStep = 1.0 / 65536.0;

TEST(InverseTrigTableTest, LookupReadsEntriesAndInterpolates) {
  InverseTrigTable& acos = AcosTable();
  acos.BuildAcos();
  EXPECT_EQ(acos.Lookup(0.0f), static_cast<float>(acos.entry[200] / 65536.0));
  EXPECT_NEAR(acos.Lookup(0.0f), std::acos(0.0), kStep);
  EXPECT_EQ(acos.Lookup(1.0f), static_cast<float>(acos.entry[400] / 65536.0));
  EXPECT_EQ(acos.entry[401], acos.entry[400]);
  EXPECT_NEAR(acos.Lookup(0.3f), std::acos(0.3), 1e-4);
  // Out of range reads the nearest end: cosines a hair above 1 are routine.
  EXPECT_EQ(acos.Lookup(1.0001f), acos.Lookup(1.0f));
  EXPECT_EQ(acos.Lookup(-1.5f), static_cast<float>(acos.entry[0] / 65536.0));
  EXPECT_NEAR(acos.Lookup(-1.0f), 3.14159265, kStep);
  EXPECT_TRUE(std::isfinite(acos.Lookup(std::nanf(""))));

  InverseTrigTable& asin = AsinTable();
  asin.BuildAsin();
  EXPECT_NEAR(asin.Lookup(0.5f), std::asin(0.5), 1e-4);
  EXPECT_NEAR(asin.Lookup(-1.0f), -1.5707963, kStep);

  InverseTrigTable& atan = AtanTable();
  atan.BuildAtan();
  EXPECT_EQ(atan.entry[400], static_cast<int32_t>(std::atan(1.0) * 65536.0));
  EXPECT_NEAR(atan.Lookup(0.25f), std::atan(0.25), 1e-4);
  EXPECT_EQ(atan.step, 0.0025f);
  EXPECT_EQ(atan.scale, 400.0f);
  EXPECT_EQ(atan.offset, 0.0f);
}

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
  const Case cases[] = {
      {1.0f, 1.0f, 0.78539816, 2 * kStep}, {0.0f, -1.0f, 3.1415927, 0.0},
      {0.0f, 0.0f, 0.0, 0.0},              {1.0f, 0.0f, 1.5707964, 0.0},
      {-0.0f, -1.0f, 3.1415927, 0.0},      {-0.0001f, -1.0f, -3.14149265, 1e-4},
      {-1.0f, -1.0f, -2.35619449, 1e-4},   {-2.0f, 1.0f, std::atan2(-2.0, 1.0), 1e-4},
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
  EXPECT_FALSE(std::signbit(FastAtan2(-0.0f, -1.0f)));
  EXPECT_TRUE(std::isfinite(FastAtan2(std::nanf(""), 1.0f)));
}

TEST(Matrix3Test, ElementaryOperationsPostMultiply) {
  Matrix3 m;
  m.Scale(2.0f, 3.0f);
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
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(rotation.m[i], opposite.m[i], 1e-6) << i;
}

TEST(Matrix3Test, FailedInvertLeavesTheMatrixUnchanged) {
  Matrix3 zeroColumn;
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
  lastColumn.m[8] = 0.0f;
  copy = lastColumn;
  EXPECT_FALSE(lastColumn.Invert());
  for (int i = 0; i < 9; ++i) EXPECT_EQ(lastColumn.m[i], copy.m[i]);
}

}  // namespace
}  // namespace korvo
