/*
 * Tests the media layer's DIB painting, its raster-operation arithmetic, the Picture wrapper and
 * the colour-picking call. Picture objects are built from a file, a blank rectangle, another DIB
 * or a bitmap resource. Most tests start from the 2 x 2 24-bit picture that TwoByTwo builds in
 * memory, paint or copy it, and check pixels read back from an in-memory draw device as 0xRRGGBB
 * values. Picture tests rely on the object being locked after construction. Rows are addressed in
 * stored order, with row 0 at the bottom, and CopyRowOut answers false once the picture is
 * unlocked or freed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "host_interface/pstring.h"
#include "platform/draw_device.h"
#include "plugin_framework/media_color.h"
#include "plugin_framework/media_dib.h"
#include "plugin_framework/media_picture.h"
#include "tests/media/media_test_util.h"
#include "tests/support/scripted_color_chooser.h"

namespace korvo {
namespace {

using testing::BmpSpec;
using testing::BuildBmp;
using testing::HandleOwner;
using testing::ScratchDir;

// A 2 x 2 24-bit picture: top row red, green; bottom row blue, white.
MemHandle* TwoByTwo() {
  BmpSpec s;
  // Each pixel is given as blue, green, red bytes, as the expected colours show: {0, 0, 255} reads
  // back as red 0xFF0000 and {255, 0, 0} as blue.
  s.rows = {{0, 0, 255, 0, 255, 0}, {255, 0, 0, 255, 255, 255}};
  const auto file = BuildBmp(s);
  // Parses the built file bytes into a new handle, which callers hand to HandleOwner; a parse
  // failure gives null, which callers assert against.
  return ReadDIBBytes(file.data(), file.size());
}

TEST(PaintDibTest, StretchesTwoByTwoOntoFourByFour) {
  HandleOwner dib(TwoByTwo());
  ASSERT_NE(dib.h, nullptr);
  MemoryDrawDevice device(4, 4);
  // A 4 x 4 destination over a 2 x 2 source scales each axis by 2, so each source pixel fills a 2
  // x 2 block, as the expected table shows.
  ASSERT_TRUE(
      PaintDib(device, ShortRect(0, 0, 4, 4), ShortRect(0, 0, 2, 2), dib.h, nullptr, kRopSrcCopy));
  const uint32_t expected[4][4] = {{0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00},
                                   {0xFF0000, 0xFF0000, 0x00FF00, 0x00FF00},
                                   {0x0000FF, 0x0000FF, 0xFFFFFF, 0xFFFFFF},
                                   {0x0000FF, 0x0000FF, 0xFFFFFF, 0xFFFFFF}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(device.ColorAt(x, y), expected[y][x]) << x << "," << y;
}

TEST(PaintDibTest, SourceRectangleRasterOperationsAndClipping) {
  HandleOwner dib(TwoByTwo());
  MemoryDrawDevice device(3, 3);
  // The bottom-right source pixel (white) onto a rectangle hanging off the device.
  ASSERT_TRUE(
      PaintDib(device, ShortRect(1, 1, 5, 5), ShortRect(1, 1, 2, 2), dib.h, nullptr, kRopSrcCopy));
  EXPECT_EQ(device.ColorAt(0, 0), 0u);
  EXPECT_EQ(device.ColorAt(2, 2), 0xFFFFFFu);
  // Inverting the source: white becomes black.
  ASSERT_TRUE(PaintDib(device, ShortRect(1, 1, 2, 2), ShortRect(1, 1, 2, 2), dib.h, nullptr,
                       kRopNotSrcCopy));
  // kRopNotSrcCopy writes the inverse of the source, so white 0xFFFFFF becomes 0.
  EXPECT_EQ(device.ColorAt(1, 1), 0u);
  // Without a DIB only the raster operation is applied.
  ASSERT_TRUE(
      PaintDib(device, ShortRect(0, 0, 1, 1), ShortRect(), nullptr, nullptr, kRopWhiteness));
  EXPECT_EQ(device.ColorAt(0, 0), 0xFFFFFFu);
  ASSERT_TRUE(
      PaintDib(device, ShortRect(0, 0, 1, 1), ShortRect(), nullptr, nullptr, kRopDstInvert));
  EXPECT_EQ(device.ColorAt(0, 0), 0u);
  // Empty or inverted rectangles draw nothing.
  EXPECT_FALSE(
      PaintDib(device, ShortRect(2, 2, 1, 1), ShortRect(0, 0, 2, 2), dib.h, nullptr, kRopSrcCopy));
  EXPECT_FALSE(
      PaintDib(device, ShortRect(0, 0, 1, 1), ShortRect(0, 0, 0, 2), dib.h, nullptr, kRopSrcCopy));
}

TEST(PaintDibTest, PaletteDibsDrawThroughTheirTable) {
  HandleOwner dib(CreateDib(4, 2, 1));
  DibFormat f;
  ASSERT_TRUE(DescribeDib(dib.h, &f));
  dib.bytes()[f.pixelOffset] = 0x9C;  // red, blue
  // The palette comes from the DIB's own colour table and is passed to both PaintDib and
  // BitmapFromDib so that indexed pixels map through it.
  auto palette = CreateDibPalette(dib.h);
  MemoryDrawDevice device(2, 1);
  // Both rectangles are one row by two columns, so each of the two device pixels takes one source
  // pixel.
  ASSERT_TRUE(PaintDib(device, ShortRect(0, 0, 1, 2), ShortRect(0, 0, 1, 2), dib.h, palette.get(),
                       kRopSrcCopy));
  EXPECT_EQ(device.ColorAt(0, 0), 0xFF0000u);
  EXPECT_EQ(device.ColorAt(1, 0), 0x0000FFu);
  EXPECT_EQ(device.selected_palette(), nullptr);  // put back
  // The same DIB and palette, turned into a device bitmap, must give the same second pixel and a
  // width of 2.
  auto bitmap = BitmapFromDib(device, dib.h, palette.get());
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->ColorAt(1, 0), 0x0000FFu);
  EXPECT_EQ(bitmap->width(), 2);
}

TEST(RopTest, ThreeOperandCodes) {
  // Operands are pattern, source, destination, as the cases show: SrcAnd gives 0xF0 & 0x3C = 0x30,
  // SrcPaint gives 0xF0 | 0x0C = 0xFC, SrcInvert gives 0xFF ^ 0x0F = 0xF0, and Blackness gives 0
  // whatever the inputs.
  EXPECT_EQ(ApplyRop3(kRopSrcCopy, 0, 0x5A, 0xFF), 0x5A);
  EXPECT_EQ(ApplyRop3(kRopSrcAnd, 0, 0xF0, 0x3C), 0x30);
  EXPECT_EQ(ApplyRop3(kRopSrcPaint, 0, 0xF0, 0x0C), 0xFC);
  EXPECT_EQ(ApplyRop3(kRopSrcInvert, 0, 0xFF, 0x0F), 0xF0);
  EXPECT_EQ(ApplyRop3(kRopPatCopy, 0x12, 0, 0), 0x12);
  EXPECT_EQ(ApplyRop3(kRopBlackness, 0xFF, 0xFF, 0xFF), 0);
}

TEST(PictureTest, FromAFileConvertedWhenTheBitCountDiffers) {
  ScratchDir dir;
  HandleOwner dib(TwoByTwo());
  const std::string path = dir.File("p.bmp");
  ASSERT_TRUE(WriteDIBFile(path.c_str(), dib.h));
  PString name;
  CToPString(path.c_str(), name, 255);
  // Asking for 32 bits converts the 24-bit file, so each pixel takes 4 bytes in the row buffer.
  Picture picture(name, 32);
  ASSERT_TRUE(picture.IsLocked());
  EXPECT_EQ(picture.bounds().bottom, 2);
  EXPECT_EQ(picture.bounds().right, 2);
  std::array<uint8_t, 8> row{};
  // Stored row 0 is the bottom row: blue, white.
  ASSERT_TRUE(picture.CopyRowOut(0, row.data(), 2));
  // Each converted pixel is blue, green, red and a fourth byte of 0, so blue reads 255,0,0,0 and
  // white 255,255,255,0.
  EXPECT_EQ(row, (std::array<uint8_t, 8>{255, 0, 0, 0, 255, 255, 255, 0}));
  // Rows clamp; the count is cut to the width.
  std::array<uint8_t, 12> wide{};
  wide.fill(0xAB);
  // Row 99 clamps to the last stored row, the top one (red, green). A count of 3 is cut to the
  // width of 2, so only 8 bytes are written and wide[8] keeps its fill of 0xAB.
  ASSERT_TRUE(picture.CopyRowOut(99, wide.data(), 3));
  EXPECT_EQ(wide[0], 0);
  EXPECT_EQ(wide[2], 255);  // red
  EXPECT_EQ(wide[8], 0xAB);
  // Row -5 clamps to stored row 0, whose first pixel is blue, so its first byte is 255.
  ASSERT_TRUE(picture.CopyRowOut(-5, row.data(), 1));
  EXPECT_EQ(row[0], 255);

  // Asked for its own depth the picture stays 24-bit, and rows are not
  // copied as 32-bit pixels.
  Picture same(name, 24);
  ASSERT_TRUE(same.HasDib());
  EXPECT_FALSE(same.CopyRowOut(0, row.data(), 2));

  PString missing;
  CToPString(dir.File("none.bmp").c_str(), missing, 255);
  // A path to a file that does not exist gives a picture with no DIB, and row copies on it fail.
  Picture none(missing, 32);
  EXPECT_FALSE(none.HasDib());
  EXPECT_FALSE(none.CopyRowOut(0, row.data(), 1));
}

TEST(PictureTest, BlankCopiesRowsInAndOutAndUnlocks) {
  // Three rows by two columns at 32 bits; row 2 is the last row, and 2 pixels of 4 bytes each fill
  // the 8-byte buffers.
  Picture picture(ShortRect(0, 0, 3, 2), 32);
  ASSERT_TRUE(picture.IsLocked());
  const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(picture.CopyRowIn(2, in, 2));
  uint8_t out[8] = {};
  ASSERT_TRUE(picture.CopyRowOut(2, out, 2));
  EXPECT_EQ(std::memcmp(in, out, 8), 0);
  // A null source buffer is refused.
  EXPECT_FALSE(picture.CopyRowIn(0, nullptr, 2));
  picture.Unlock();
  // Unlocking makes row copies fail until Lock is called again; after Free there is no DIB, so
  // copies fail for good.
  EXPECT_FALSE(picture.CopyRowOut(2, out, 2));
  picture.Lock();
  EXPECT_TRUE(picture.CopyRowOut(2, out, 2));
  picture.Free();
  EXPECT_FALSE(picture.HasDib());
  EXPECT_FALSE(picture.CopyRowOut(2, out, 2));

  // A picture 4096 columns wide is refused at construction and holds no DIB.
  Picture tooWide(ShortRect(0, 0, 1, 4096), 32);
  EXPECT_FALSE(tooWide.HasDib());
}

TEST(PictureTest, FromAnotherDibCopiesOrConverts) {
  HandleOwner dib(TwoByTwo());
  // At the same depth the picture gets its own handle of equal size rather than the caller's.
  Picture copy(dib.h, 24);
  ASSERT_TRUE(copy.HasDib());
  EXPECT_NE(copy.dib(), dib.h);
  EXPECT_EQ(GetHandleSize(copy.dib()), GetHandleSize(dib.h));
  // At a different depth the DIB is converted. Stored row 1 is the top row, and byte 2 of each
  // 4-byte pixel is red, so red shows at byte 2 and the second pixel's green at byte 5.
  Picture converted(dib.h, 32);
  uint8_t row[8];
  ASSERT_TRUE(converted.CopyRowOut(1, row, 2));  // top row: red, green
  EXPECT_EQ(row[2], 255);
  EXPECT_EQ(row[5], 255);
  // The cast selects the handle constructor; a null handle leaves the picture without a DIB.
  Picture none(static_cast<const MemHandle*>(nullptr), 32);
  EXPECT_FALSE(none.HasDib());
}

TEST(PictureTest, FromABitmapResource) {
  // The int16_t cast selects the resource-id constructor; bitmap 100 in this test program is 3
  // columns by 2 rows.
  Picture resource(static_cast<int16_t>(100), 32);
  ASSERT_TRUE(resource.IsLocked());
  EXPECT_EQ(resource.bounds().bottom, 2);
  EXPECT_EQ(resource.bounds().right, 3);
  uint8_t row[12];
  ASSERT_TRUE(resource.CopyRowOut(1, row, 3));  // stored row 1: the top row
  EXPECT_EQ(row[2], 255);                       // red
  EXPECT_EQ(row[5], 255);                       // green
  EXPECT_EQ(row[8], 255);                       // blue
  // Asked for 24 bits, the resource's DIB is described as 24-bit.
  Picture deep(static_cast<int16_t>(100), 24);
  ASSERT_TRUE(deep.HasDib());
  DibFormat f;
  ASSERT_TRUE(DescribeDib(deep.dib(), &f));
  EXPECT_EQ(f.bitCount, 24);
  // There is no bitmap 101, so that picture has no DIB.
  EXPECT_FALSE(Picture(static_cast<int16_t>(101), 32).HasDib());
}

TEST(PickColorTest, ConfirmedAndCancelled) {
  // The scripted chooser records what PickColor shows it, with which parent and dialog mode, and
  // answers with the scripted result.
  testing::ScriptedColorChooser chooser;
  // Pixel takes alpha, red, green, blue; alpha 77 must survive the pick while the three colour
  // channels are replaced.
  Pixel pixel(77, 10, 20, 30);
  chooser.ConfirmWith({200, 100, 50});
  int parent = 0;
  EXPECT_TRUE(PickColor(&parent, &pixel));
  EXPECT_EQ(chooser.lastShown.red, 10);
  EXPECT_EQ(chooser.lastShown.blue, 30);
  EXPECT_TRUE(chooser.lastFullDialog);
  EXPECT_EQ(chooser.lastParent, &parent);
  EXPECT_EQ(pixel.alpha, 77);
  EXPECT_EQ(pixel.red, 200);
  EXPECT_EQ(pixel.green, 100);
  EXPECT_EQ(pixel.blue, 50);
  chooser.Cancel();
  // On cancel PickColor returns false and leaves the pixel as it was; by then the chooser has been
  // called twice.
  EXPECT_FALSE(PickColor(nullptr, &pixel));
  EXPECT_EQ(pixel.red, 200);
  EXPECT_EQ(chooser.calls, 2);
}

TEST(PickColorTest, ThePlatformChooserCancels) {
  // With no scripted chooser the platform chooser is used, which cancels, so the pixel keeps red
  // 2.
  Pixel pixel(1, 2, 3, 4);
  EXPECT_FALSE(PickColor(nullptr, &pixel));
  EXPECT_EQ(pixel.red, 2);
}

}  // namespace
}  // namespace korvo
