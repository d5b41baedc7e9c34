/*
 * Tests ImageBuffer's storage and pixel operations: size limits and allocation failure, wrapping
 * host memory (including field modes that see alternate rows), block reuse on reallocation, and
 * fills, alpha masks, mirrors, field extraction and copies. ShortRect takes top, left, bottom,
 * right, and GetPixel takes row then column. Each test builds its own buffers. The failure test
 * arms ArmAllocationFailure and sets it back to -1 before asserting, so later allocations are not
 * affected.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/image_buffer.h"
#include "platform/memory.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using testing::FakeServices;

// Fills every pixel with a value that encodes its position.
void Number(ImageBuffer& img) {
  // Red holds the row and green the column, so a copied or mirrored pixel shows where it came
  // from.
  for (int r = 0; r < img.Height(); ++r)
    for (int c = 0; c < img.Width(); ++c)
      img.RowPixels(r)[c] = Pixel(255, static_cast<uint8_t>(r), static_cast<uint8_t>(c), 7);
}

TEST(ImageBufferStorage, AllocateRefusesEmptyAndTooWide) {
  // The cases are zero height, zero width, 4096 wide, and bottom above top.
  for (const ShortRect& r : {ShortRect(0, 0, 0, 10), ShortRect(0, 0, 10, 0),
                             ShortRect(0, 0, 1, 4096), ShortRect(5, 5, 4, 8)}) {
    ImageBuffer img;
    EXPECT_FALSE(img.Allocate(r));
    EXPECT_FALSE(img.HasPixels());
    EXPECT_EQ(img.Width(), 0);
  }
  ImageBuffer img;
  // 4095 columns is accepted, at 4 bytes a pixel per row.
  ASSERT_TRUE(img.Allocate(ShortRect(0, 0, 1, 4095)));
  EXPECT_EQ(img.RowBytes(), 4 * 4095);
}

TEST(ImageBufferStorage, AllocateFailureLeavesBufferEmpty) {
  for (int k : {0, 1}) {  // the pixel map, then the pixels
    ImageBuffer img;
    ArmAllocationFailure(k);
    EXPECT_FALSE(img.Allocate(ShortRect(0, 0, 10, 10)));
    ArmAllocationFailure(-1);
    EXPECT_FALSE(img.HasPixels());
  }
}

// The host is 5 rows of 3 pixels, and each pixel's red is its row.
TEST(ImageBufferStorage, WrapFieldModesSeeAlternateRows) {
  std::vector<Pixel> host(5 * 3);
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 3; ++c) host[r * 3 + c] = Pixel(255, static_cast<uint8_t>(r), 0, 0);
  struct Case {
    int mode;
    int height;
    uint8_t firstRows[2];
  } cases[] = {{1, 2, {0, 2}}, {2, 2, {1, 3}}};
  for (const auto& k : cases) {
    ImageBuffer img;
    ASSERT_TRUE(img.Wrap(3, 5, 12, host.data(), k.mode));
    EXPECT_EQ(img.Height(), k.height);
    EXPECT_FALSE(img.OwnsPixels());
    EXPECT_EQ(img.GetPixel(0, 0).red, k.firstRows[0]);
    EXPECT_EQ(img.GetPixel(1, 2).red, k.firstRows[1]);
  }
  ImageBuffer plain;
  ASSERT_TRUE(plain.Wrap(3, 5, 12, host.data(), 0));
  EXPECT_EQ(plain.Height(), 5);
  plain.RowPixels(4)[2] = kPixelWhite;
  EXPECT_EQ(host[14], kPixelWhite);  // writes reach the host's pixels
}

TEST(ImageBufferStorage, WrapRefusesOversizedWorldsAndKeepsNullBaseSize) {
  std::vector<Pixel> host(16);
  ImageBuffer img;
  // Refused here: width 4096, a row stride of 0, an oversized stride, and a stride of 8 bytes,
  // which is less than 4 pixels times 4 bytes.
  EXPECT_FALSE(img.Wrap(4096, 1, 16384, host.data(), 0));
  EXPECT_FALSE(img.Wrap(4, 4, 0, host.data(), 0));
  EXPECT_FALSE(img.Wrap(4, 4, 16384, host.data(), 0));
  EXPECT_FALSE(img.Wrap(4, 4, 8, host.data(), 0));  // rows would overlap
  EXPECT_FALSE(img.HasPixels());
  // A null base with valid sizes succeeds, but it records only the size and has no pixels.
  EXPECT_TRUE(img.Wrap(7, 9, 28, nullptr, 0));
  EXPECT_FALSE(img.HasPixels());
  EXPECT_EQ(img.Width(), 7);
  EXPECT_EQ(img.Height(), 9);
}

TEST(ImageBufferStorage, ReallocateReusesMemoryThatFits) {
  ImageBuffer img;
  ASSERT_TRUE(img.Allocate(ShortRect(0, 0, 100, 100)));
  uint8_t* base = img.Base();
  const int32_t size = img.ByteSize();
  // 50 x 50 fits in the 40000-byte block, so the block and its ByteSize stay. 101 x 100 needs
  // 40400 bytes and gets a new block.
  ASSERT_TRUE(img.Reallocate(ShortRect(0, 0, 50, 50)));
  EXPECT_EQ(img.Base(), base);
  EXPECT_EQ(img.ByteSize(), size);
  EXPECT_EQ(img.Width(), 50);
  ASSERT_TRUE(img.Reallocate(ShortRect(0, 0, 100, 100)));
  EXPECT_EQ(img.Base(), base);
  ASSERT_TRUE(img.Reallocate(ShortRect(0, 0, 101, 100)));
  EXPECT_EQ(img.ByteSize(), 101 * 100 * 4);
  EXPECT_FALSE(img.Reallocate(ShortRect(0, 0, 0, 0)));
  EXPECT_FALSE(img.HasPixels());
}

TEST(ImageBufferStorage, BoundsOfEmptyBufferComeFromTheServices) {
  ImageBuffer img;
  EXPECT_EQ(img.Bounds(), ShortRect());
  // The fake is created after img, which shows that Bounds reads the services on each call.
  FakeServices fake;
  fake.emptyBounds = ShortRect(0, 0, 48, 64);
  EXPECT_EQ(img.Bounds(), ShortRect(0, 0, 48, 64));
}

TEST(ImageBufferCopies, FillRectangleClipsToBounds) {
  ImageBuffer img(ShortRect(0, 0, 4, 4));
  img.Fill(kPixelTransparent);
  // Both rectangles lie wholly outside the 4 x 4 image, so nothing may change.
  img.FillRectangle(ShortRect(0, -10, 4, -1), kPixelWhite.Word());  // left of the image
  img.FillRectangle(ShortRect(4, 0, 9, 4), kPixelWhite.Word());     // below it
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(img.GetPixel(r, c), kPixelTransparent);
  // After clipping, this covers rows 0-1 and columns 2-3, which is the 4 white pixels counted
  // below.
  img.FillRectangle(ShortRect(-5, 2, 2, 50), kPixelWhite.Word());
  int white = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) white += img.GetPixel(r, c) == kPixelWhite;
  EXPECT_EQ(white, 4);
  EXPECT_EQ(img.GetPixel(1, 3), kPixelWhite);
}

TEST(ImageBufferCopies, MaskAlphaToRectModes) {
  struct Case {
    bool keep, invert;
    uint8_t inside, outside;
  } cases[] = {
      {true, true, 0, 100}, {true, false, 100, 0}, {false, true, 0, 255}, {false, false, 255, 0}};
  for (const auto& k : cases) {
    ImageBuffer img(ShortRect(0, 0, 3, 3));
    img.Fill(Pixel(100, 1, 2, 3));
    img.MaskAlphaToRect(ShortRect(1, 1, 2, 2), k.keep, k.invert);
    EXPECT_EQ(img.GetPixel(1, 1), Pixel(k.inside, 1, 2, 3));
    EXPECT_EQ(img.GetPixel(0, 2), Pixel(k.outside, 1, 2, 3));
  }
}

TEST(ImageBufferCopies, MirrorModes) {
  ImageBuffer img(ShortRect(0, 0, 3, 3));
  Number(img);
  const Pixel centre = img.GetPixel(1, 1);
  const Pixel corner = img.GetPixel(2, 2);
  // Mode 3 flips both axes, so the corner and (0, 0) trade places and the centre stays put.
  img.Mirror(3);
  EXPECT_EQ(img.GetPixel(0, 0), corner);
  EXPECT_EQ(img.GetPixel(1, 1), centre);
  img.Mirror(7);  // unknown modes do nothing
  EXPECT_EQ(img.GetPixel(0, 0), corner);
}

TEST(ImageBufferCopies, MirrorOfFieldViewLeavesOtherFieldAlone) {
  std::vector<Pixel> host(4 * 2);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 2; ++c)
      host[r * 2 + c] = Pixel(255, static_cast<uint8_t>(r), static_cast<uint8_t>(c), 0);
  ImageBuffer even;
  // Mode 1 sees host rows 0 and 2. Mirror(2) swaps them, so host[0] gets red 2 and host[4] gets
  // red 0.
  ASSERT_TRUE(even.Wrap(2, 4, 8, host.data(), 1));
  even.Mirror(2);
  EXPECT_EQ(host[0].red, 2);
  EXPECT_EQ(host[4].red, 0);
  EXPECT_EQ(host[2].red, 1);  // odd rows untouched
  EXPECT_EQ(host[6].red, 3);
}

TEST(ImageBufferCopies, ExtractFieldAndCopies) {
  ImageBuffer src(ShortRect(0, 0, 5, 2));
  Number(src);
  ImageBuffer dst(ShortRect(0, 0, 2, 2));
  // The source is 5 rows of 2 pixels. True takes rows 1 and 3, and false takes rows 0 and 2.
  src.ExtractField(dst, true);
  EXPECT_EQ(dst.GetPixel(0, 0).red, 1);
  EXPECT_EQ(dst.GetPixel(1, 1).red, 3);
  src.ExtractField(dst, false);
  EXPECT_EQ(dst.GetPixel(1, 0).red, 2);

  ImageBuffer copy(ShortRect(0, 0, 5, 2));
  copy.Fill(kPixelTransparent);
  // Only alpha arrives, so the transparent pixel becomes alpha 255 with colour still 0.
  copy.CopyAlpha(src);
  EXPECT_EQ(copy.GetPixel(4, 1), Pixel(255, 0, 0, 0));
  copy.CopyPixels(src);
  EXPECT_EQ(copy.GetPixel(4, 1), src.GetPixel(4, 1));
}

TEST(ImageBufferCopies, CopyOverlapCopiesTheCommonArea) {
  ImageBuffer src(ShortRect(0, 0, 50, 100));  // 100 wide, 50 high
  Number(src);
  ImageBuffer dst(ShortRect(0, 0, 80, 60));  // 60 wide, 80 high
  dst.Fill(kPixelWhite);
  // The common area is 50 rows by 60 columns, so rows 50 and beyond stay white.
  dst.CopyOverlap(src);
  EXPECT_EQ(dst.GetPixel(49, 59), src.GetPixel(49, 59));
  EXPECT_EQ(dst.GetPixel(50, 0), kPixelWhite);
  EXPECT_EQ(dst.GetPixel(79, 59), kPixelWhite);
}

TEST(ImageBufferStorage, RectToQuadOrder) {
  FloatQuad q;
  // The corners run top-left, top-right, bottom-right, bottom-left, each with v as the row and h
  // as the column.
  RectToQuad(ShortRect(1, 2, 3, 4), q);
  EXPECT_EQ(q[0].v, 1);
  EXPECT_EQ(q[0].h, 2);
  EXPECT_EQ(q[1].h, 4);
  EXPECT_EQ(q[2].v, 3);
  EXPECT_EQ(q[3].h, 2);
}

}  // namespace
}  // namespace korvo
