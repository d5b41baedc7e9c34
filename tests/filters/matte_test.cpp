#include "filters/matte.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/memory.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

// A small owned image filled with one pixel.
struct TestImage {
  ImageBuffer image;
  TestImage(int16_t width, int16_t height, Pixel fill = Pixel(255, 0, 0, 0)) {
    EXPECT_TRUE(image.Allocate(ShortRect(0, 0, height, width)));
    image.Fill(fill);
  }
  Pixel& At(int32_t x, int32_t y) { return image.RowPixels(y)[x]; }
  std::vector<int> AlphaRow(int32_t y) {
    std::vector<int> a;
    for (int32_t x = 0; x < image.Width(); ++x) a.push_back(At(x, y).alpha);
    return a;
  }
  std::vector<int> AlphaColumn(int32_t x) {
    std::vector<int> a;
    for (int32_t y = 0; y < image.Height(); ++y) a.push_back(At(x, y).alpha);
    return a;
  }
};

using V = std::vector<int>;

class MatteTest : public ::testing::Test {
 protected:
  testing::FakeServices services_;
};

// Key colour of the Chroma defaults: red 60, green 80, blue 160.
const Pixel kDefaultKey(255, 60, 80, 160);

Pixel KeyOne(Pixel p, Pixel key, bool invert, float black = 40.0f) {
  TestImage t(1, 1, p);
  KeyWithSpillSuppression(t.image, key, invert, 100, 100, 100, 100, 100, black);
  return t.At(0, 0);
}

TEST_F(MatteTest, ColourDistanceTruncatesTheTolerance) {
  TestImage t(4, 1);
  const Pixel key(255, 100, 100, 100);
  t.At(0, 0) = Pixel(255, 100, 100, 100);  // s = 0
  t.At(1, 0) = Pixel(255, 104, 96, 104);   // s = 12
  t.At(2, 0) = Pixel(255, 104, 96, 105);   // s = 13
  t.At(3, 0) = Pixel(7, 101, 100, 100);    // s = 1
  KeyByColourDistance(t.image, key, 2.9f, false);
  EXPECT_EQ(t.AlphaRow(0), (V{0, 0, 255, 0}));
  EXPECT_EQ(t.At(2, 0), Pixel(255, 104, 96, 105));  // colour stays
  KeyByColourDistance(t.image, key, 0.0f, true);
  EXPECT_EQ(t.AlphaRow(0), (V{255, 0, 0, 0}));
}

TEST_F(MatteTest, SpillKeyerMixedPixel) {
  // k = 4 * (100 - 80) / 256 = 0.3125 exactly; alpha = trunc(255 * 0.6875).
  const Pixel p(255, 60, 80, 100);
  EXPECT_EQ(KeyOne(p, kDefaultKey, false), Pixel(175, 60, 80, 72));
  // Inverted: the same alpha, the colours divided by k instead of 1 - k.
  EXPECT_EQ(KeyOne(p, kDefaultKey, true), Pixel(175, 132, 176, 160));
}

TEST_F(MatteTest, SpillKeyerKeyColourAndNonFiniteQuotients) {
  struct Case {
    Pixel in;
    bool invert;
    Pixel out;
  } cases[] = {
      // The key colour itself: k clamped to 1, 0 / 0 in every channel.
      {Pixel(255, 60, 80, 160), false, Pixel(0, 0, 0, 0)},
      {Pixel(255, 60, 80, 160), true, Pixel(0, 0, 0, 0)},
      // k = 1 with D = 0: the sign of each numerator decides 0 or 255.
      {Pixel(255, 0, 0, 255), false, Pixel(0, 0, 0, 255)},
      // Invert with k = 0: D = 0 again.
      {Pixel(255, 200, 0, 0), true, Pixel(255, 255, 0, 0)},
      {Pixel(255, 200, 0, 0), false, Pixel(255, 200, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyOne(c.in, kDefaultKey, c.invert), c.out)
        << int(c.in.red) << "," << int(c.in.green) << "," << int(c.in.blue) << " invert "
        << c.invert;
  }
}

TEST_F(MatteTest, SpillKeyerBlackZeroKeepsTheImage) {
  TestImage t(3, 2);
  t.At(0, 0) = Pixel(255, 60, 80, 160);
  t.At(1, 0) = Pixel(255, 1, 2, 250);
  t.At(2, 1) = Pixel(255, 255, 255, 255);
  TestImage copy(3, 2);
  copy.image.CopyPixels(t.image);
  KeyWithSpillSuppression(t.image, kDefaultKey, false, 100, 100, 100, 100, 100, 0.0f);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(t.At(x, y), copy.At(x, y)) << x << "," << y;
}

TEST_F(MatteTest, SpillKeyerInvertKeepsAlphaEverywhere) {
  TestImage a(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      a.At(x, y) = Pixel(255, uint8_t(x * 16), uint8_t(y * 16), uint8_t(255 - x * 8));
  TestImage b(16, 16);
  b.image.CopyPixels(a.image);
  KeyWithSpillSuppression(a.image, kDefaultKey, false, 150, 80, 120, 90, 60, 70);
  KeyWithSpillSuppression(b.image, kDefaultKey, true, 150, 80, 120, 90, 60, 70);
  int colourDifferences = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(a.At(x, y).alpha, b.At(x, y).alpha);
      colourDifferences += !(a.At(x, y) == b.At(x, y));
    }
  }
  EXPECT_GT(colourDifferences, 0);
}

TEST_F(MatteTest, SpillKeyerDominantChannelTies) {
  // Red and blue equal above green: blue decides.
  const Pixel redBlue(255, 100, 50, 100);
  EXPECT_EQ(KeyOne(Pixel(255, 0, 0, 200), redBlue, false).alpha, 0);
  EXPECT_EQ(KeyOne(Pixel(255, 200, 0, 0), redBlue, false).alpha, 255);
  // Red and green equal above blue: green decides.
  const Pixel redGreen(255, 100, 100, 50);
  EXPECT_EQ(KeyOne(Pixel(255, 0, 200, 0), redGreen, false).alpha, 0);
  EXPECT_EQ(KeyOne(Pixel(255, 200, 0, 0), redGreen, false).alpha, 255);
  // Red alone dominant.
  const Pixel red(255, 200, 10, 10);
  EXPECT_EQ(KeyOne(Pixel(255, 200, 0, 0), red, false).alpha, 0);
}

TEST_F(MatteTest, RemoveMatteColourOnlyTouchesSemiTransparentPixels) {
  TestImage t(3, 1);
  t.At(0, 0) = Pixel(0, 10, 20, 30);
  t.At(1, 0) = Pixel(255, 10, 20, 30);
  t.At(2, 0) = Pixel(128, 50, 100, 200);
  RemoveMatteColour(t.image, Pixel(255, 0, 0, 0));
  EXPECT_EQ(t.At(0, 0), Pixel(0, 10, 20, 30));
  EXPECT_EQ(t.At(1, 0), Pixel(255, 10, 20, 30));
  // a = 128 / 255: 50 / a = 99.6, 100 / a = 199.2, 200 / a clamps to 255.
  EXPECT_EQ(t.At(2, 0), Pixel(128, 99, 199, 255));
  t.At(2, 0) = Pixel(128, 150, 128, 20);
  RemoveMatteColour(t.image, Pixel(255, 255, 255, 255));
  // (c - (1 - a) * 255) / a: 150 -> 45.8, 128 -> 1.99, 20 -> below 0.
  EXPECT_EQ(t.At(2, 0), Pixel(128, 45, 1, 0));
}

TEST_F(MatteTest, MagnitudeKeys) {
  TestImage t(3, 1);
  t.At(0, 0) = Pixel(255, 100, 0, 0);
  t.At(1, 0) = Pixel(255, 136, 0, 0);
  t.At(2, 0) = Pixel(255, 137, 0, 0);
  const Pixel key(255, 100, 0, 0);
  KeyByMagnitudeDistance(t.image, key, 10.0f, false);  // threshold 25.5
  EXPECT_EQ(t.AlphaRow(0), (V{0, 0, 255}));
  KeyByMagnitudeDistance(t.image, key, 0.0f, false);
  EXPECT_EQ(t.AlphaRow(0), (V{255, 255, 255}));
  t.At(0, 0) = Pixel(255, 99, 0, 0);
  KeyByMagnitude(t.image, key, false);
  EXPECT_EQ(t.AlphaRow(0), (V{0, 255, 255}));
  KeyByMagnitude(t.image, Pixel(255, 0, 0, 137), true);
  EXPECT_EQ(t.AlphaRow(0), (V{255, 255, 0}));
}

TEST_F(MatteTest, DirectionKey) {
  TestImage t(4, 1);
  t.At(0, 0) = Pixel(255, 0, 0, 100);      // same direction
  t.At(1, 0) = Pixel(255, 0, 0, 0);        // black: never matches
  t.At(2, 0) = Pixel(255, 255, 255, 255);  // other direction
  t.At(3, 0) = Pixel(255, 0, 0, 200);
  KeyByDirection(t.image, Pixel(255, 0, 0, 200), 10.0f, false);
  EXPECT_EQ(t.AlphaRow(0), (V{0, 112, 82, 0}));
  // A black key has no direction; white is more than 357 away from it.
  KeyByDirection(t.image, Pixel(255, 0, 0, 0), 10.0f, false);
  EXPECT_EQ(t.AlphaRow(0), (V{183, 255, 0, 112}));
  KeyByDirection(t.image, Pixel(255, 0, 0, 0), 10.0f, true);
  EXPECT_EQ(t.AlphaRow(0), (V{72, 0, 255, 143}));
}

TEST_F(MatteTest, ErodeRemovesOneEdgePixel) {
  TestImage t(5, 5, Pixel(0, 9, 9, 9));
  for (int y = 1; y <= 3; ++y)
    for (int x = 1; x <= 3; ++x) t.At(x, y).alpha = 255;
  t.At(0, 0).alpha = 255;  // a lone opaque pixel is all edge
  ErodeMatte(t.image);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(t.At(x, y).alpha, (x == 2 && y == 2) ? 255 : 0) << x << "," << y;

  // A fully opaque image has no edge: the image border is not one.
  TestImage full(3, 3);
  ErodeMatte(full.image);
  EXPECT_EQ(full.AlphaRow(0), (V{255, 255, 255}));

  ArmAllocationFailure(0);
  t.At(0, 0).alpha = 255;
  ErodeMatte(t.image);
  ArmAllocationFailure(-1);
  EXPECT_EQ(t.At(0, 0).alpha, 255);
  EXPECT_EQ(services_.memoryErrors, 1);
}

TEST_F(MatteTest, BlurAlphaInPlace) {
  TestImage row(5, 1, Pixel(0, 0, 0, 0));
  row.At(2, 0).alpha = 255;
  BlurAlpha(row.image, 0, false);
  EXPECT_EQ(row.AlphaRow(0), (V{0, 0, 255, 0, 0}));
  BlurAlpha(row.image, 1, false);
  // Every average already sees the new values left of it.
  EXPECT_EQ(row.AlphaRow(0), (V{85, 85, 85, 42, 42}));

  TestImage column(1, 5, Pixel(0, 0, 0, 0));
  column.At(0, 2).alpha = 255;
  services_.progressCalls = 0;
  BlurAlpha(column.image, 1, false);
  EXPECT_EQ(column.AlphaColumn(0), (V{85, 85, 85, 42, 42}));
  EXPECT_EQ(services_.progressCalls, 10);  // one per row in each pass

  // Fields halve the vertical reach.
  column.image.Fill(Pixel(0, 0, 0, 0));
  column.At(0, 2).alpha = 255;
  services_.fields = true;
  BlurAlpha(column.image, 1, false);
  EXPECT_EQ(column.AlphaColumn(0), (V{0, 85, 113, 37, 18}));
}

TEST_F(MatteTest, BlurAlphaOnlyNonZeroKeepsTransparentPixels) {
  TestImage row(5, 1, Pixel(0, 0, 0, 0));
  row.At(1, 0).alpha = 200;
  row.At(2, 0).alpha = 100;
  BlurAlpha(row.image, 1, true);
  EXPECT_EQ(row.AlphaRow(0), (V{0, 75, 35, 0, 0}));
  // A huge radius is a window over the whole row.
  BlurAlpha(row.image, 1 << 30, false);
  EXPECT_EQ(row.AlphaRow(0), (V{22, 26, 16, 12, 15}));
}

TEST_F(MatteTest, BevelDepthZeroAndOneRing) {
  TestImage t(4, 4, Pixel(255, 100, 100, 100));
  DrawBevel(t.image, ShortRect(0, 0, 4, 4), 0.0f, 0.5f, 90.0f);
  EXPECT_EQ(t.At(0, 0), Pixel(255, 100, 100, 100));
  DrawBevel(t.image, ShortRect(0, 0, 4, 4), 0.5f, 0.5f, 90.0f);
  // Lit from 90 degrees: the top darkened by 1 - 0.5, the bottom lightened.
  EXPECT_EQ(t.At(1, 0), Pixel(255, 50, 50, 50));
  EXPECT_EQ(t.At(2, 3), Pixel(255, 150, 150, 150));
  EXPECT_EQ(t.At(0, 1), Pixel(255, 100, 100, 100));
  EXPECT_EQ(t.At(1, 1), Pixel(255, 100, 100, 100));
  // A rectangle reaching past the image shades only what is inside; a huge
  // depth ends once the rings have closed.
  DrawBevel(t.image, ShortRect(-2, -2, 30, 30), 1.0e9f, 0.0f, 0.0f);
  EXPECT_EQ(t.At(1, 1), Pixel(255, 100, 100, 100));
}

TEST_F(MatteTest, ShadeRectEdgesMultipliesCornersTwice) {
  TestImage t(3, 3, Pixel(9, 100, 100, 100));
  ShadeRectEdges(t.image, ShortRect(0, 0, 3, 3), 2.0f, 0.5f, 1.0f, 3.0f);
  EXPECT_EQ(t.At(0, 0), Pixel(9, 100, 100, 100));  // top 0.5, then left 2
  EXPECT_EQ(t.At(1, 0), Pixel(9, 50, 50, 50));
  EXPECT_EQ(t.At(0, 2), Pixel(9, 255, 255, 255));  // bottom 3 (limited), then left 2
  EXPECT_EQ(t.At(1, 1), Pixel(9, 100, 100, 100));
}

TEST_F(MatteTest, SoftRectWithoutWidthsIsAHardMask) {
  for (bool invert : {false, true}) {
    TestImage t(6, 4, Pixel(17, 1, 2, 3));
    SoftRectMatte(t.image, ShortRect(1, 2, 3, 5), kCornerSquare, false, invert, 0, 0, 0, 0);
    const int in = invert ? 0 : 255, out = invert ? 255 : 0;
    EXPECT_EQ(t.AlphaRow(0), (V{out, out, out, out, out, out}));
    EXPECT_EQ(t.AlphaRow(1), (V{out, out, in, in, in, out}));
  }
}

TEST_F(MatteTest, SoftRectLeftRampCoversTheWholeHeight) {
  // Height 4: a left width of 0.75 is 3 pixels.
  TestImage t(10, 4, Pixel(17, 1, 2, 3));
  SoftRectMatte(t.image, ShortRect(1, 2, 3, 8), kCornerSquare, false, false, 0.75f, 0, 0, 0);
  for (int y = 0; y < 4; ++y) {
    const int inside = (y == 1 || y == 2) ? 255 : 0;
    EXPECT_EQ(t.AlphaRow(y), (V{0, 0, 0, 85, 170, inside, inside, inside, 0, 0})) << y;
  }
}

TEST_F(MatteTest, SoftRectRightRampStopsShortOfTheEdge) {
  TestImage t(10, 4, Pixel(17, 1, 2, 3));
  SoftRectMatte(t.image, ShortRect(0, 2, 4, 8), kCornerSquare, false, false, 0, 0, 0.75f, 0);
  EXPECT_EQ(t.AlphaRow(2), (V{0, 0, 255, 255, 255, 255, 170, 85, 0, 0}));
}

TEST_F(MatteTest, SoftRectTopAndBottomRamps) {
  TestImage t(3, 8, Pixel(17, 1, 2, 3));
  // Height 8: 0.25 is 2 pixels.
  SoftRectMatte(t.image, ShortRect(1, 0, 7, 3), kCornerSquare, false, false, 0, 0.25f, 0, 0);
  EXPECT_EQ(t.AlphaColumn(1), (V{0, 0, 127, 255, 255, 255, 255, 0}));
  SoftRectMatte(t.image, ShortRect(1, 0, 7, 3), kCornerSquare, false, false, 0, 0, 0, 0.25f);
  EXPECT_EQ(t.AlphaColumn(1), (V{0, 255, 255, 255, 255, 255, 127, 0}));
}

TEST_F(MatteTest, SoftRectWidthsClipAtTheCentre) {
  // Left and right 4 pixels each on a 6-pixel rectangle: both are cut to 3
  // at the centre column 5.
  TestImage t(10, 4, Pixel(17, 1, 2, 3));
  SoftRectMatte(t.image, ShortRect(0, 2, 4, 8), kCornerSquare, false, false, 1.0f, 0, 1.0f, 0);
  EXPECT_EQ(t.AlphaRow(0), (V{0, 0, 0, 85, 170, 255, 170, 85, 0, 0}));
}

TEST_F(MatteTest, SoftRectSquareRings) {
  TestImage t(12, 12, Pixel(17, 1, 2, 3));
  const float w = 2.0f / 12;  // two pixels each way
  SoftRectMatte(t.image, ShortRect(0, 0, 12, 12), kCornerSquare, false, false, w, w, w, w);
  EXPECT_EQ(t.AlphaRow(5), (V{0, 127, 255, 255, 255, 255, 255, 255, 255, 255, 255, 127}));
  EXPECT_EQ(t.AlphaColumn(5), (V{0, 127, 255, 255, 255, 255, 255, 255, 255, 255, 255, 127}));
  // Any other corner style draws no rings: only the hard mask is left.
  TestImage u(12, 12, Pixel(17, 1, 2, 3));
  SoftRectMatte(u.image, ShortRect(0, 0, 12, 12), 7, false, false, w, w, w, w);
  EXPECT_EQ(u.AlphaRow(5), (V{0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0}));
}

TEST_F(MatteTest, SoftRectRoundedCornersStayInsideTheImage) {
  // The outer rectangle reaches past the image on every side: every ring,
  // arc and arc neighbour is cut at the image, seen through guard pixels
  // round a view into a larger buffer.
  TestImage big(20, 20, Pixel(77, 7, 7, 7));
  ImageBuffer view;
  ASSERT_TRUE(view.Wrap(10, 10, big.image.RowBytes(), &big.At(5, 5), 0));
  SoftRectMatte(view, ShortRect(-3, -3, 13, 13), kCornerRound, false, false, 0.4f, 0.4f, 0.4f,
                0.4f);
  SoftRectMatte(view, ShortRect(-3, -3, 13, 13), kCornerRound, true, true, 0.6f, 0.6f, 0.6f, 0.6f);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      if (x >= 5 && x < 15 && y >= 5 && y < 15) continue;
      EXPECT_EQ(big.At(x, y), Pixel(77, 7, 7, 7)) << x << "," << y;
    }
  }
}

TEST_F(MatteTest, RoundOutlineArcNeighboursAtTheImageEdge) {
  // Corners on the image's left and right columns put arc points on them.
  TestImage big(12, 8, Pixel(77, 7, 7, 7));
  ImageBuffer view;
  ASSERT_TRUE(view.Wrap(6, 4, big.image.RowBytes(), &big.At(3, 2), 0));
  const MatteCorners corners{{1, -1}, {1, 6}, {2, 6}, {2, -1}};
  DrawRoundRectMatteOutline(view, false, false, ShortRect(-10, -10, 20, 20), ShortRect(0, 0, 3, 5),
                            100, 2, corners);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 12; ++x) {
      if (x >= 3 && x < 9 && y >= 2 && y < 6) continue;
      EXPECT_EQ(big.At(x, y), Pixel(77, 7, 7, 7)) << x << "," << y;
    }
  }
  // The arcs carry 255 - v where no line covers them.
  EXPECT_EQ(view.RowPixels(0)[5].alpha, 155);
  EXPECT_EQ(view.RowPixels(3)[5].alpha, 155);
  EXPECT_EQ(view.RowPixels(0)[0].alpha, 100);  // arc, then the top line
}

TEST_F(MatteTest, MultiplyModeScalesAlpha) {
  TestImage t(3, 3, Pixel(255, 0, 0, 0));
  DrawRectMatteOutline(t.image, true, false, ShortRect(0, 0, 3, 3), ShortRect(0, 0, 2, 2), 255);
  EXPECT_EQ(t.At(1, 0).alpha, 254);  // 255 * 255 >> 8
  EXPECT_EQ(t.At(0, 0).alpha, 253);  // top line and left line
  EXPECT_EQ(t.At(1, 1).alpha, 255);
  DrawRectMatteOutline(t.image, true, true, ShortRect(0, 0, 3, 3), ShortRect(0, 0, 2, 2), 55);
  EXPECT_EQ(t.At(1, 0).alpha, (200 * 254) >> 8);
}

TEST_F(MatteTest, RectOutlineLinesAndTheirConditions) {
  TestImage t(6, 6, Pixel(0, 0, 0, 0));
  // Ring (1, 1)-(4, 4) inclusive inside an outer rectangle that stops at row
  // 4 and column 4: the bottom and right lines are not drawn.
  DrawRectMatteOutline(t.image, false, false, ShortRect(0, 0, 4, 4), ShortRect(1, 1, 4, 4), 9);
  EXPECT_EQ(t.AlphaRow(1), (V{0, 9, 9, 9, 0, 0}));
  EXPECT_EQ(t.AlphaColumn(1), (V{0, 9, 9, 9, 0, 0}));
  EXPECT_EQ(t.AlphaRow(4), (V{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t.AlphaColumn(4), (V{0, 0, 0, 0, 0, 0}));
}

TEST_F(MatteTest, MidpointCircleOfRadiusOne) {
  // Corners whose inward centres are all (0, 0) leave the raw offsets.
  const MatteCorners corners{{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  ShortPoint* points = nullptr;
  ASSERT_EQ(MidpointCirclePoints(1, corners, &points), 8);
  const ShortPoint expected[8] = {{1, 0},  {0, 1},  {0, 1},  {-1, 0},
                                  {-1, 0}, {0, -1}, {0, -1}, {1, 0}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(points[i], expected[i]) << i;
  FreeBytes(points);

  // Fields halve each offset's row before the centre is added.
  services_.fields = true;
  const MatteCorners moved{{9, 9}, {9, 21}, {31, 21}, {31, 9}};
  ASSERT_EQ(MidpointCirclePoints(4, moved, &points), 32);
  EXPECT_EQ(points[0], ShortPoint(30 + 2, 20));  // (4, 0) round (30, 20), row halved
  FreeBytes(points);

  ArmAllocationFailure(0);
  EXPECT_EQ(MidpointCirclePoints(3, corners, &points), 0);
  ArmAllocationFailure(-1);
  EXPECT_EQ(points, nullptr);
  EXPECT_EQ(MidpointCirclePoints(0, corners, &points), 0);
}

TEST_F(MatteTest, EmptyImagesAreLeftAlone) {
  ImageBuffer empty;
  KeyWithSpillSuppression(empty, kDefaultKey, false, 100, 100, 100, 100, 100, 40);
  BlurAlpha(empty, 3, false);
  SoftRectMatte(empty, ShortRect(0, 0, 4, 4), kCornerRound, false, false, 0.1f, 0.1f, 0.1f, 0.1f);
  ErodeMatte(empty);
  EXPECT_EQ(services_.memoryErrors, 0);
}

}  // namespace
}  // namespace korvo
