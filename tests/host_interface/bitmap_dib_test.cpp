// A device bitmap as a packed DIB: the header field by field, the rows
// bottom-up, and the DIB read back as a bitmap resource reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host_interface/bitmap_dib.h"
#include "platform/bitmap_resource.h"
#include "platform/draw_device.h"

namespace korvo::testing {
namespace {

uint32_t U32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A 3 x 2 bitmap whose pixel (x, y) is blue x + 10 y, green 100 + x,
// red 200 + y.
std::unique_ptr<DeviceBitmap> SmallBitmap() {
  std::vector<uint8_t> pixels(3 * 2 * 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = &pixels[(y * 3 + x) * 4];
      p[0] = static_cast<uint8_t>(x + 10 * y);
      p[1] = static_cast<uint8_t>(100 + x);
      p[2] = static_cast<uint8_t>(200 + y);
      p[3] = 77;
    }
  MemoryDrawDevice device(1, 1);
  return device.CreateBitmap({pixels.data(), 3, 2, 12});
}

struct HandleOwner {
  MemHandle* h;
  ~HandleOwner() { DisposeHandle(h); }
};

TEST(BitmapToDib, ThirtyTwoBitsRoundTripThroughABitmapResource) {
  auto bitmap = SmallBitmap();
  ASSERT_NE(bitmap, nullptr);
  HandleOwner dib{BitmapToDib(bitmap.get(), 0, 0, nullptr, 0)};
  ASSERT_NE(dib.h, nullptr);
  ASSERT_EQ(GetHandleSize(dib.h), 40 + 3 * 2 * 4);
  const auto* b = static_cast<const uint8_t*>(dib.h->data);
  EXPECT_EQ(U32(b), 40u);
  EXPECT_EQ(U32(b + 4), 3u);
  EXPECT_EQ(U32(b + 8), 2u);
  EXPECT_EQ(U16(b + 12), 1);
  EXPECT_EQ(U16(b + 14), 32);  // bit count 0 takes the bitmap's planes x bits
  EXPECT_EQ(U32(b + 16), 0u);
  EXPECT_EQ(U32(b + 20), 24u);
  for (int offset = 24; offset < 40; offset += 4) EXPECT_EQ(U32(b + offset), 0u) << offset;

  BitmapResource resource(ResourceView{b, static_cast<size_t>(GetHandleSize(dib.h))});
  ASSERT_TRUE(resource.HasDib());
  uint8_t row[12];
  // Stored row 0 is the picture's bottom row (y = 1).
  ASSERT_TRUE(resource.CopyRow(0, row, 3));
  EXPECT_EQ(row[0], 10);
  EXPECT_EQ(row[1], 100);
  EXPECT_EQ(row[2], 201);
  ASSERT_TRUE(resource.CopyRow(1, row, 3));
  EXPECT_EQ(row[4], 1);
  EXPECT_EQ(row[5], 101);
  EXPECT_EQ(row[6], 200);
}

TEST(BitmapToDib, TwentyFourBitRowsArePaddedToFourBytes) {
  auto bitmap = SmallBitmap();
  LogicalPalette palette;
  palette.count = 2;
  HandleOwner dib{BitmapToDib(bitmap.get(), 0, 24, &palette, 0)};
  ASSERT_NE(dib.h, nullptr);
  const auto* b = static_cast<const uint8_t*>(dib.h->data);
  EXPECT_EQ(U16(b + 14), 24);
  EXPECT_EQ(U32(b + 20), 24u);  // two rows of 9 bytes padded to 12
  ASSERT_EQ(GetHandleSize(dib.h), 40 + 24);
  const uint8_t* bottom = b + 40;
  EXPECT_EQ(bottom[3], 11);  // pixel (1, 1): blue 1 + 10
  EXPECT_EQ(bottom[9], 0);   // padding
  const uint8_t* top = b + 40 + 12;
  EXPECT_EQ(top[0], 0);
  EXPECT_EQ(top[1], 100);
  EXPECT_EQ(top[2], 200);
}

TEST(BitmapToDib, RefusesWhatItCannotMake) {
  auto bitmap = SmallBitmap();
  EXPECT_EQ(BitmapToDib(nullptr, 0, 32, nullptr, 0), nullptr);
  EXPECT_EQ(BitmapToDib(bitmap.get(), 0, 8, nullptr, 0), nullptr);
  EXPECT_EQ(BitmapToDib(bitmap.get(), 0, 16, nullptr, 0), nullptr);
  EXPECT_EQ(BitmapToDib(bitmap.get(), 1, 32, nullptr, 0), nullptr);
  EXPECT_EQ(BitmapToDib(bitmap.get(), 0, -5, nullptr, 0), nullptr);
}

}  // namespace
}  // namespace korvo::testing
