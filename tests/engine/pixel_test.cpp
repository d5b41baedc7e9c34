/*
 * Checks the engine's small value types by building values and comparing them with expected ones:
 * Pixel's byte layout, constants and saturating RGB scaling, the wrap helpers, ShortRect and
 * ShortPoint geometry, and the PixelSum accumulator.
 */
#include "engine/pixel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvo {
namespace {

TEST(PixelTest, DefaultIsOpaqueBlackAndConstantsHaveTheirBytes) {
  const Pixel p;
  EXPECT_EQ(p, Pixel(255, 0, 0, 0));
  EXPECT_EQ(kPixelTransparent.Word(), 0u);
  EXPECT_EQ(kPixelWhite2, kPixelWhite);
  EXPECT_EQ(kPixelRose, Pixel(255, 214, 49, 66));
  // Memory order is alpha, red, green, blue.
  const Pixel q(1, 2, 3, 4);
  // Byte 0 holds the first constructor argument and byte 3 the last, which ties the argument order
  // to the layout in memory.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&q);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[3], 4);
  EXPECT_EQ(Pixel::FromWord(q.Word()), q);
}

TEST(PixelTest, ScaleRgbSaturatesAndKeepsAlpha) {
  Pixel p(128, 200, 100, 0);
  // Red 200 × 2 clamps to 255, green 100 becomes 200, blue stays 0, and alpha 128 is left
  // unscaled.
  p.ScaleRGB(2.0f);
  EXPECT_EQ(p, Pixel(128, 255, 200, 0));
}

TEST(PixelTest, PositiveModStaysInRange) {
  EXPECT_EQ(PositiveMod(-720 * 65536, 360 * 65536), 0);
  EXPECT_EQ(PositiveMod(0, 360 * 65536), 0);
  EXPECT_EQ(PositiveMod(-1, 360), 359);
  EXPECT_EQ(PositiveMod(725, 360), 5);
  // In C++ the remainder of INT32_MIN keeps the dividend's sign, so the expected value adds one
  // period to it.
  EXPECT_EQ(PositiveMod(INT32_MIN, 360 * 65536), (INT32_MIN % (360 * 65536)) + 360 * 65536);
}

TEST(PixelTest, WrapToPeriod) {
  EXPECT_NEAR(WrapToPeriod(-360.0f, 360), 359.99f, 1e-4);
  EXPECT_NEAR(WrapToPeriod(-0.005f, 360), 359.985f, 1e-4);
  EXPECT_FLOAT_EQ(WrapToPeriod(720.5f, 360), 0.5f);
}

TEST(ShortRectTest, SizesContainmentAndCentring) {
  EXPECT_TRUE(ShortRect(5, 0, 5, 10).IsEmpty());
  const ShortRect r(0, 0, 10, 20);
  EXPECT_EQ(r.Width(), 20);
  EXPECT_EQ(r.Height(), 10);
  EXPECT_TRUE(r.Contains(19, 9));
  EXPECT_FALSE(r.Contains(20, 9));
  const ShortRect c = ShortRect(0, 0, 10, 10).CenterIn(ShortRect(0, 0, 21, 21));
  EXPECT_EQ(c, ShortRect(5, 5, 15, 15));
  ShortRect o(10, 10, 20, 20);
  // Offset subtracts the point: v 3 comes off top and bottom, h 4 off left and right.
  o.Offset(ShortPoint(3, 4));
  EXPECT_EQ(o, ShortRect(7, 6, 17, 16));
  const HostRect h = r.ToHostRect();
  EXPECT_EQ(h.right, 20);
  EXPECT_EQ(h.bottom, 10);
}

TEST(ShortPointTest, FromFloatTruncatesAndSaturates) {
  EXPECT_EQ(ShortPoint::FromFloat(2.9, -2.9), ShortPoint(2, -2));
  EXPECT_EQ(ShortPoint::FromFloat(1e9, -1e9), ShortPoint(32767, -32768));
  EXPECT_EQ(ShortPoint::FromFloat(NAN, 0), ShortPoint(0, 0));
}

TEST(PixelSumTest, AddDivideStore) {
  PixelSum s;
  s.Clear();
  s.Add(Pixel(255, 10, 20, 30));
  s.Add(Pixel(255, 11, 20, 30));
  Pixel out;
  s.Divide(2).Store(out);
  EXPECT_EQ(out, Pixel(255, 10, 20, 30));
  s.Clear();
  // Subtracting from a cleared sum goes below zero, and Store clamps every channel to 0.
  s.Subtract(Pixel(1, 1, 1, 1));
  s.Store(out);
  EXPECT_EQ(out, Pixel(0, 0, 0, 0));
}

}  // namespace
}  // namespace korvo
