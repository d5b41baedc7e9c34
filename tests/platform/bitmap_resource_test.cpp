#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/bitmap_resource.h"

#include "engine/image_buffer.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

// This program carries bitmap 130: 3 x 2 pixels, stored bottom-up, file
// bytes 1..12 in the bottom row and 21..32 in the top row. Each file pixel
// (blue, green, red, alpha) is stored as alpha, red, green, blue: file bytes
// 1, 2, 3, 4 read 4, 3, 2, 1.
uint8_t StoredByte(int first, int i) {
  return static_cast<uint8_t>(first + (i / 4) * 4 + 3 - i % 4);
}

TEST(BitmapResource, LoadsThisProgramsBitmapLocked) {
  BitmapResource bmp(130, 32);
  ASSERT_TRUE(bmp.HasDib());
  EXPECT_TRUE(bmp.IsLocked());
  EXPECT_EQ(bmp.Bounds(), ShortRect(0, 0, 2, 3));
  uint8_t row[12] = {};
  ASSERT_TRUE(bmp.CopyRow(0, row, 3));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(row[i], StoredByte(1, i)) << i;
  ASSERT_TRUE(bmp.CopyRow(1, row, 3));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(row[i], StoredByte(21, i)) << i;
}

TEST(BitmapResource, RowsAreClampedAndCountsLimitedToTheWidth) {
  BitmapResource bmp(130, 0);
  ASSERT_TRUE(bmp.HasDib());
  struct Case {
    int16_t row;
    int16_t count;
    uint8_t first;
    int copied;
  } cases[] = {
      {5, 3, 24, 3},   // beyond the last stored row: the last stored row
      {-4, 3, 4, 3},   // before the first: the first
      {0, 100, 4, 3},  // more than the width: the width
      {1, 1, 24, 1},  {1, 0, 0, 0}, {1, -2, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t row[16] = {};
    ASSERT_TRUE(bmp.CopyRow(c.row, row, c.count)) << c.row;
    EXPECT_EQ(row[0], c.first) << c.row;
    for (int i = c.copied * 4; i < 16; ++i) EXPECT_EQ(row[i], 0) << "written beyond " << c.copied;
  }
}

TEST(BitmapResource, CopyRowNeedsADestinationAndALockedDib) {
  BitmapResource bmp(130, 32);
  uint8_t row[12];
  EXPECT_FALSE(bmp.CopyRow(0, nullptr, 3));
  bmp.Unlock();
  EXPECT_FALSE(bmp.IsLocked());
  EXPECT_FALSE(bmp.CopyRow(0, row, 3));
  bmp.Lock();
  EXPECT_TRUE(bmp.CopyRow(0, row, 3));
  bmp.Free();
  EXPECT_FALSE(bmp.HasDib());
  EXPECT_FALSE(bmp.CopyRow(0, row, 3));
  bmp.Lock();  // nothing to lock
  EXPECT_FALSE(bmp.CopyRow(0, row, 3));
}

TEST(BitmapResource, MissingOrUnconvertibleBitmapsLeaveItEmpty) {
  for (auto [id, bits] : {std::pair<int16_t, int16_t>{132, 32}, {130, 24}, {130, 8}}) {
    BitmapResource bmp(id, bits);
    EXPECT_FALSE(bmp.HasDib());
    EXPECT_EQ(bmp.Bounds(), ShortRect());
    uint8_t row[12];
    EXPECT_FALSE(bmp.CopyRow(0, row, 3));
  }
}

// Bitmap 131 is a 3 x 1 file of opaque red, opaque green and a
// half-transparent (alpha 128, red 120, green 80, blue 40): through the
// resource and into an image, each channel lands where it belongs.
TEST(BitmapResource, ColoursReachAnImageUnscrambled) {
  testing::FakeServices services;
  BitmapResource bmp(131, 32);
  ASSERT_TRUE(bmp.HasDib());
  ASSERT_EQ(bmp.Bounds(), ShortRect(0, 0, 1, 3));
  ImageBuffer image(ShortRect(0, 0, 1, 3));
  ASSERT_TRUE(image.HasPixels());
  image.CopyFromBitmap(bmp);
  EXPECT_EQ(image.GetPixel(0, 0), Pixel(255, 255, 0, 0));
  EXPECT_EQ(image.GetPixel(0, 1), Pixel(255, 0, 255, 0));
  EXPECT_EQ(image.GetPixel(0, 2), Pixel(128, 120, 80, 40));
}

std::vector<uint8_t> Dib(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                         uint32_t colours, size_t pixelBytes) {
  std::vector<uint8_t> d(40 + colours * 4 + pixelBytes, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(width));
  put32(8, static_cast<uint32_t>(height));
  d[12] = 1;
  d[14] = static_cast<uint8_t>(bits);
  put32(16, compression);
  put32(32, colours);
  return d;
}

TEST(BitmapResource, DamagedDibsAreRefused) {
  std::vector<uint8_t> headerCut = Dib(1, 1, 32, 0, 0, 4);
  headerCut.resize(39);
  struct Case {
    const char* what;
    std::vector<uint8_t> dib;
    bool ok;
  } cases[] = {
      {"good", Dib(4, 3, 32, 0, 0, 48), true},
      {"good with a colour table", Dib(4, 3, 32, 0, 2, 48), true},
      {"one pixel byte short", Dib(4, 3, 32, 0, 0, 47), false},
      {"24-bit", Dib(4, 3, 24, 0, 0, 48), false},
      {"compressed", Dib(4, 3, 32, 1, 0, 48), false},
      {"top-down", Dib(4, -3, 32, 0, 0, 48), false},
      {"zero width", Dib(0, 3, 32, 0, 0, 48), false},
      {"too wide", Dib(4096, 1, 32, 0, 0, 4096 * 4), false},
      {"header cut short", headerCut, false},
  };
  for (const Case& c : cases) {
    BitmapResource bmp(ResourceView{c.dib.data(), c.dib.size()});
    EXPECT_EQ(bmp.HasDib(), c.ok) << c.what;
  }
  for (uint32_t colours : {0x40000000u, 0xffffffffu, 2u}) {
    auto dib = Dib(1, 1, 32, 0, 1, 4);  // room for one table entry only
    for (int i = 0; i < 4; ++i) dib[32 + i] = static_cast<uint8_t>(colours >> (8 * i));
    BitmapResource bmp(ResourceView{dib.data(), dib.size()});
    EXPECT_FALSE(bmp.HasDib()) << colours;
  }
  auto dib = Dib(2, 2, 32, 0, 1, 16);
  dib[40] = 0xee;  // colour table entry, skipped
  dib[44] = 0x11;  // first pixel of stored row 0
  BitmapResource bmp(ResourceView{dib.data(), dib.size()});
  uint8_t row[8];
  ASSERT_TRUE(bmp.CopyRow(0, row, 2));
  EXPECT_EQ(row[0], 0x11);
}

}  // namespace
}  // namespace korvo
