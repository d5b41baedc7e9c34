/*
 * Tests of ImageBuffer drawing, compositing and blurring. DrawLine is tested for clipping and for
 * endpoints at the far ends of the 16-bit range, and DrawQuadOutline for tracing edges. The
 * compositing tests check CompositeCentered, CompositeLit and CopyAlphaToRect using byte-level
 * alpha arithmetic, worked out in the expectations. BoxBlur is checked against ReferenceBlur,
 * which recomputes every window from scratch. Tests that composite or blur first create a
 * FakeServices, and set its matte, output, fields or snapshot values before the call under test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "engine/image_buffer.h"
#include "engine/lighting.h"
#include "engine/param_ids.h"
#include "tests/engine/core_test_helpers.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using namespace param_id;

using testing::CountEqual;
using testing::FillBy;
using testing::Grey;
using testing::Rect;
using testing::Str;

// Opaque, with distinct non-zero colour channels, so an inked pixel can never equal the cleared
// all-zero pixel.
const Pixel kInk(255, 1, 2, 3);

class DrawLineTest : public ::testing::Test {
 protected:
  // Clearing the 10 x 10 image to all-zero means CountEqual counts only the pixels the test drew.
  DrawLineTest() : image_(Rect(10, 10)) { image_.Fill(Pixel(0, 0, 0, 0)); }
  ImageBuffer image_;
};

TEST_F(DrawLineTest, PointsAndAxisLines) {
  image_.DrawLine(ShortPoint(5, 2), ShortPoint(5, 2), kInk.Word());
  EXPECT_EQ(CountEqual(image_, kInk), 1);
  EXPECT_EQ(image_.GetPixel(5, 2), kInk);
  image_.Fill(Pixel(0, 0, 0, 0));
  image_.DrawLine(ShortPoint(0, 0), ShortPoint(0, 9), kInk.Word());
  EXPECT_EQ(CountEqual(image_, kInk), 10);
  image_.Fill(Pixel(0, 0, 0, 0));
  image_.DrawLine(ShortPoint(9, 3), ShortPoint(-4, 3), kInk.Word());  // clipped column
  EXPECT_EQ(CountEqual(image_, kInk), 10);
}

// The line from (-5, -5) to (20, 20) crosses the image along its main diagonal, so clipping should
// leave exactly the ten pixels (i, i) for i from 0 to 9.
TEST_F(DrawLineTest, DiagonalIsClippedToTheImage) {
  image_.DrawLine(ShortPoint(-5, -5), ShortPoint(20, 20), kInk.Word());
  EXPECT_EQ(CountEqual(image_, kInk), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(image_.GetPixel(i, i), kInk) << i;
}

TEST_F(DrawLineTest, LinesOutsideSetNothingAndFarLinesReturnPromptly) {
  // None of these three lines enters the image: the first runs down column -3, the second lies
  // below and to the right, and the third covers rows 12 to 15 only.
  image_.DrawLine(ShortPoint(-3, 0), ShortPoint(-3, 9), kInk.Word());
  image_.DrawLine(ShortPoint(20, 20), ShortPoint(30, 25), kInk.Word());
  image_.DrawLine(ShortPoint(0, 12), ShortPoint(9, 15), kInk.Word());
  EXPECT_EQ(CountEqual(image_, kInk), 0);
  // End points 65535 apart: 16-bit deltas would wrap to -1.
  const auto start = std::chrono::steady_clock::now();
  image_.DrawLine(ShortPoint(-32768, -32768), ShortPoint(32767, 32767), kInk.Word());
  // Even with the huge span, the drawn pixels must land exactly on the diagonal, which rules out a
  // wrapped or rounded slope.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(image_.GetPixel(i, i), kInk) << i;
  EXPECT_EQ(CountEqual(image_, kInk), 10);
  image_.DrawLine(ShortPoint(32767, -32768), ShortPoint(-32768, 32767), kInk.Word());
  // The single time bound covers both extreme lines, including the anti-diagonal that only grazes
  // the image.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST_F(DrawLineTest, SteepLineSetsOnePixelPerRow) {
  // Rows run from 9 down to 0 while columns move only from 1 to 4, so the row is the major axis
  // and ten steps give ten pixels.
  image_.DrawLine(ShortPoint(9, 1), ShortPoint(0, 4), kInk.Word());
  EXPECT_EQ(CountEqual(image_, kInk), 10);
  EXPECT_EQ(image_.GetPixel(0, 4), kInk);
  EXPECT_EQ(image_.GetPixel(9, 1), kInk);
}

TEST_F(DrawLineTest, QuadOutlineTracesTheFourEdges) {
  FloatQuad q;
  RectToQuad(ShortRect(1, 1, 4, 6), q);
  image_.DrawQuadOutline(q, kInk.Word());
  // The perimeter of 4 rows by 6 columns is 6 + 6 + 2 + 2 = 16 pixels, and the corner (4, 6) is
  // included.
  EXPECT_EQ(CountEqual(image_, kInk), 16);  // rows 1..4 by columns 1..6, inside untouched
  EXPECT_EQ(image_.GetPixel(2, 3), Pixel(0, 0, 0, 0));
  EXPECT_EQ(image_.GetPixel(4, 6), kInk);
}

TEST(CompositeCenteredTest, CentresAndScalesTheColourByAlpha) {
  korvo::testing::FakeServices services;
  ImageBuffer silhouette(Rect(10, 10));
  silhouette.Fill(Pixel(255, 0, 0, 0));
  silhouette.RowPixels(0)[0].alpha = 128;
  ImageBuffer destination(Rect(21, 21));
  destination.Fill(Pixel(0, 0, 0, 0));
  const Pixel colour(200, 10, 20, 30);
  // The placement offset is (21 - 10) / 2 = 5, so the silhouette covers rows and columns 5 to 14.
  // Source (0, 0), with alpha 128, lands at (5, 5), and the other 99 pixels get the full colour.
  silhouette.CompositeCentered(destination, colour, 0);
  EXPECT_EQ(Str(destination.GetPixel(5, 5)), Str(Pixel(100, 10, 20, 30)));  // 128 * 200 >> 8
  EXPECT_EQ(Str(destination.GetPixel(14, 14)), Str(colour));  // alpha 255: colour's stands
  EXPECT_EQ(destination.GetPixel(4, 5), Pixel(0, 0, 0, 0));
  EXPECT_EQ(destination.GetPixel(5, 15), Pixel(0, 0, 0, 0));
  EXPECT_EQ(CountEqual(destination, colour), 99);
}

TEST(CompositeCenteredTest, LargerSourceIsCroppedSymmetricallyAndMatted) {
  korvo::testing::FakeServices services;
  ImageBuffer source(Rect(10, 10));
  FillBy(source, [](int r, int c) { return Pixel(uint8_t(r * 10 + c), 0, 0, 0); });
  ImageBuffer destination(Rect(4, 4));
  destination.Fill(Pixel(0, 0, 0, 0));
  // With placement offset -3, source (4, 4) maps to destination (1, 1). That is also where the
  // matte is set to 255 below.
  source.RowPixels(4)[4].alpha = 255;
  ImageBuffer matte(Rect(4, 4));
  matte.Fill(Pixel(128, 0, 0, 0));
  matte.RowPixels(1)[1].alpha = 255;
  services.matte = &matte;
  source.CompositeCentered(destination, Pixel(255, 9, 9, 9), 1);
  // Even a full matte scales: 255 * 255 >> 8 = 254, laid as 254 * 255 >> 8.
  EXPECT_EQ(Str(destination.GetPixel(1, 1)), Str(Pixel(253, 9, 9, 9)));
  // Placement top/left -3: destination (0, 0) reads source (3, 3), alpha 33,
  // matted to 33 * 128 >> 8 = 16, laid as 16 * 255 >> 8 = 15.
  EXPECT_EQ(Str(destination.GetPixel(0, 0)), Str(Pixel(15, 9, 9, 9)));
  EXPECT_EQ(Str(destination.GetPixel(3, 3)), Str(Pixel(32, 9, 9, 9)));  // source 66
}

TEST(CompositeLitTest, AlphaEntersTwiceOutsideMode0) {
  korvo::testing::FakeServices services;
  struct Case {
    int16_t alphaMode, opacity;
    uint8_t sourceAlpha, expectedAlpha;
  };
  const Case cases[] = {
      {1, 255, 128, 63},   // e = 128 * 255 >> 8 = 127, then 127 * 128 >> 8
      {0, 128, 128, 127},  // A = 255: e = 128, 128 * 255 >> 8
      {0, 255, 10, 255},   // opaque copy
      {2, 255, 200, 11},   // A = 55: e = 54, 54 * 55 >> 8
  };
  // Each case gets fresh 1 x 1 buffers, so no result carries over into the next case.
  for (const Case& c : cases) {
    ImageBuffer source(Rect(1, 1));
    source.Fill(Pixel(c.sourceAlpha, 40, 50, 60));
    ImageBuffer destination(Rect(1, 1));
    destination.Fill(Pixel(0, 0, 0, 0));
    source.CompositeLit(destination, Rect(1, 1), Rect(1, 1), c.opacity, c.alphaMode, 0, nullptr);
    EXPECT_EQ(Str(destination.GetPixel(0, 0)), Str(Pixel(c.expectedAlpha, 40, 50, 60)))
        << "mode " << c.alphaMode << " opacity " << c.opacity;
  }
}

TEST(CompositeLitTest, ClipsToTheDestinationAndReadsFromTheSourceRect) {
  korvo::testing::FakeServices services;
  ImageBuffer source(Rect(4, 4));
  FillBy(source, [](int r, int c) { return Pixel(255, uint8_t(r * 10 + c), 0, 0); });
  ImageBuffer destination(Rect(3, 3));
  destination.Fill(Pixel(0, 0, 0, 0));
  // Destination rectangle starts one row and column above the image: the
  // first pixel drawn reads source (sourceRect.top + 1, sourceRect.left + 1).
  source.CompositeLit(destination, ShortRect(1, 1, 4, 4), ShortRect(-1, -1, 2, 2), 255, 0, 0,
                      nullptr);
  // Source red is row * 10 + column. Destination (0, 0) is offset (1, 1) inside destRect, so it
  // reads source (1 + 1, 1 + 1), which gives 22.
  EXPECT_EQ(destination.GetPixel(0, 0).red, 22);
  EXPECT_EQ(destination.GetPixel(1, 1).red, 33);
  // destRect's bottom and right of 2 leave row and column 2 untouched.
  EXPECT_EQ(destination.GetPixel(2, 2).alpha, 0);  // outside destRect
  // A destination rectangle reaching past the source stops at its edge.
  destination.Fill(Pixel(0, 0, 0, 0));
  // The source rect spans only source rows and columns 2 to 3. Destination (1, 1) reads source (3,
  // 3), which is 33, while (2, 2) would need source (4, 4), beyond the 4 x 4 source.
  source.CompositeLit(destination, ShortRect(2, 2, 4, 4), ShortRect(0, 0, 3, 3), 255, 0, 0,
                      nullptr);
  EXPECT_EQ(destination.GetPixel(1, 1).red, 33);
  EXPECT_EQ(destination.GetPixel(2, 2).alpha, 0);
}

TEST(CompositeLitTest, LightAndMatteApply) {
  korvo::testing::FakeServices services;
  ImageBuffer output(Rect(2, 2));
  services.output = &output;
  services.SetSnapshotValue(kIdAmbient, 50.0f);  // ambient 50 %
  LayerTransform transform;
  Vector3 normal{0.0f, 0.0f, 1.0f};
  LightContext light;
  // The light uses a default transform and a normal facing +z. With ambient at 50 %, each colour
  // channel comes out exactly halved: 200, 100, 50 become 100, 50, 25.
  light.Setup(&transform, &normal);
  ImageBuffer source(Rect(2, 2));
  source.Fill(Pixel(255, 200, 100, 50));
  ImageBuffer destination(Rect(2, 2));
  destination.Fill(Pixel(0, 0, 0, 0));
  ImageBuffer matte(Rect(2, 2));
  // Matte column 0 is full and column 1 is half, so the two checked pixels differ only in alpha.
  FillBy(matte, [](int, int c) { return Pixel(c == 0 ? 255 : 128, 0, 0, 0); });
  services.matte = &matte;
  source.CompositeLit(destination, Rect(2, 2), Rect(2, 2), 255, 0, 1, &light);
  EXPECT_EQ(Str(destination.GetPixel(0, 0)), Str(Pixel(255, 100, 50, 25)));
  // e = 255 * 128 >> 8 = 127, then 127 * 255 >> 8.
  EXPECT_EQ(Str(destination.GetPixel(1, 1)), Str(Pixel(126, 100, 50, 25)));
}

TEST(CopyAlphaToRectTest, WritesScaledOrInvertedAlphaOnly) {
  korvo::testing::FakeServices services;
  ImageBuffer source(Rect(2, 2));
  source.Fill(Pixel(200, 1, 1, 1));
  ImageBuffer destination(Rect(2, 2));
  destination.Fill(Pixel(9, 70, 80, 90));
  // The rect covers row 0, columns 0 and 1 only. At opacity 255 the alpha is copied unchanged
  // (200, not 200 * 255 >> 8 = 199), and the colour channels are never written.
  source.CopyAlphaToRect(destination, Rect(2, 2), ShortRect(0, 0, 1, 2), 255, false);
  EXPECT_EQ(Str(destination.GetPixel(0, 1)), Str(Pixel(200, 70, 80, 90)));
  EXPECT_EQ(Str(destination.GetPixel(1, 1)), Str(Pixel(9, 70, 80, 90)));
  // Inverting gives 255 - 200 = 55 before scaling by the opacity.
  source.CopyAlphaToRect(destination, Rect(2, 2), Rect(2, 2), 128, true);
  EXPECT_EQ(Str(destination.GetPixel(1, 0)), Str(Pixel(27, 70, 80, 90)));  // 55 * 128 >> 8
}

// The blur recomputed from its definition: windows of `reach` summed afresh.
std::vector<Pixel> ReferenceBlur(const ImageBuffer& image, int reachH, int reachV) {
  // The blur is separable: a horizontal pass is followed by a vertical pass over its result.
  // Windows are cut off at the image edges and averaged over however many pixels remain, with
  // truncating division.
  const int w = image.Width(), h = image.Height();
  std::vector<Pixel> horizontal(w * h), out(w * h);
  auto mean = [](const std::vector<Pixel>& px) {
    uint32_t a = 0, r = 0, g = 0, b = 0;
    for (const Pixel& p : px) a += p.alpha, r += p.red, g += p.green, b += p.blue;
    // n is never zero, because every window contains its own centre pixel.
    const uint32_t n = static_cast<uint32_t>(px.size());
    return Pixel(uint8_t(a / n), uint8_t(r / n), uint8_t(g / n), uint8_t(b / n));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::vector<Pixel> window;
      for (int k = std::max(0, x - reachH); k <= std::min(w - 1, x + reachH); ++k)
        window.push_back(image.GetPixel(y, k));
      horizontal[y * w + x] = mean(window);
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::vector<Pixel> window;
      for (int k = std::max(0, y - reachV); k <= std::min(h - 1, y + reachV); ++k)
        window.push_back(horizontal[k * w + x]);
      out[y * w + x] = mean(window);
    }
  return out;
}

ImageBuffer& Noise(ImageBuffer& image) {
  // A fixed seed makes the linear congruential sequence, and so the noise, the same on every run.
  uint32_t seed = 12345;
  FillBy(image, [&](int, int) {
    seed = seed * 1103515245u + 12345u;
    // The low 8 bits of the state are dropped, and each channel takes a different slice of what
    // remains.
    const uint32_t v = seed >> 8;
    return Pixel(uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 4));
  });
  return image;
}

TEST(BoxBlurTest, RadiusZeroCopiesAndSingleRowAveragesFiveNeighbours) {
  korvo::testing::FakeServices services;
  ImageBuffer scratch;
  ImageBuffer source(Rect(1, 7));
  FillBy(source, [](int, int c) { return Grey(uint8_t(c * 10)); });
  ImageBuffer destination(Rect(1, 7));
  // The same empty scratch buffer is reused across both calls.
  scratch.BoxBlur(source, destination, 0);
  for (int c = 0; c < 7; ++c) EXPECT_EQ(destination.GetPixel(0, c), source.GetPixel(0, c));
  scratch.BoxBlur(source, destination, 1);
  // Radius 1 means a reach of 2. For example, column 0 averages 0, 10 and 20 to get 10, and column
  // 1 averages 0 through 30, which is 60 / 4 = 15.
  const uint8_t expected[7] = {10, 15, 20, 30, 40, 45, 50};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(destination.GetPixel(0, c).red, expected[c]) << c;
}

TEST(BoxBlurTest, SlidingWindowMatchesSummingAfresh) {
  korvo::testing::FakeServices services;
  ImageBuffer source(Rect(9, 13));
  Noise(source);
  // Radius 7 gives a reach of 14, wider than both 9 and 13, so every window is cut off at both
  // edges.
  for (int16_t radius : {1, 2, 3, 7}) {
    for (bool fields : {false, true}) {
      services.fields = fields;
      ImageBuffer scratch, destination(Rect(9, 13));
      scratch.BoxBlur(source, destination, radius);
      // The horizontal reach is always 2 * radius. The vertical reach drops to radius when
      // services.fields is set.
      const auto expected = ReferenceBlur(source, 2 * radius, fields ? radius : 2 * radius);
      int mismatches = 0;
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x)
          mismatches += !(destination.GetPixel(y, x) == expected[y * 13 + x]);
      EXPECT_EQ(mismatches, 0) << "radius " << radius << " fields " << fields;
    }
  }
}

TEST(BoxBlurTest, InPlaceAndIntoASmallerDestination) {
  korvo::testing::FakeServices services;
  ImageBuffer image(Rect(6, 5));
  Noise(image);
  // The expected values are computed before the blur, because blurring in place overwrites the
  // image.
  const auto expected = ReferenceBlur(image, 4, 4);
  ImageBuffer scratch;
  // Radius 2 corresponds to the reach of 4 used for the expected values above.
  scratch.BoxBlur(image, image, 2);
  EXPECT_EQ(Str(image.GetPixel(3, 2)), Str(expected[3 * 5 + 2]));
  EXPECT_EQ(Str(image.GetPixel(5, 4)), Str(expected[5 * 5 + 4]));
  ImageBuffer small(Rect(2, 3));
  scratch.BoxBlur(image, small, 1);  // keeps what fits, writes nothing beyond
  EXPECT_TRUE(small.HasPixels());
  ImageBuffer empty;
  scratch.BoxBlur(empty, small, 1);  // no source pixels: nothing happens
}

}  // namespace
}  // namespace korvo
