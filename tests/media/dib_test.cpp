/*
 * Tests of the DIB helpers that live in a MemHandle. CreateDib builds a header, colour table and
 * zeroed pixels; WriteDIBFile and ReadDIBFile or ReadDIBBytes move a DIB to and from BMP bytes;
 * DescribeDib parses the layout into a DibFormat. DecodeDibRow gives blue, green, red and alpha
 * per pixel, while ConvertDibTo32 makes a 32-bit copy whose fourth byte is 0 in the cases checked
 * here. BmpSpec and BuildBmp produce test files with chosen header forms, masks, table sizes and
 * gaps. The later tests feed the reader cut, corrupted and oversized files, some with allocation
 * failures injected through ArmAllocationFailure.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "platform/memory.h"
#include "plugin_framework/media_dib.h"
#include "plugin_framework/media_file.h"
#include "tests/media/media_test_util.h"

namespace korvo {
namespace {

using testing::BmpSpec;
using testing::BuildBmp;
using testing::HandleOwner;
using testing::ScratchDir;

// Little-endian 32-bit read; p[3] is widened to uint32_t before the shift by 24, so a set top bit
// does not land in an int's sign.
uint32_t U32At(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

// Blue, green, red, alpha of the picture's pixel (x, y), top row 0.
std::array<uint8_t, 4> Decoded(const MemHandle* dib, int32_t x, int32_t y) {
  // Decodes the whole row y into width x 4 bytes and picks out pixel x.
  DibFormat f;
  EXPECT_TRUE(DescribeDib(dib, &f));
  std::vector<uint8_t> row(static_cast<size_t>(f.width) * 4);
  DecodeDibRow(static_cast<const uint8_t*>(dib->data), f, y, row.data());
  return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
}

// The bytes of pixel (x, y) of the 32-bit conversion.
std::array<uint8_t, 4> Converted(const MemHandle* dib, int32_t x, int32_t y) {
  // HandleOwner frees the conversion on return; if converting or describing fails, the test
  // records the failure and the result is all zeros.
  HandleOwner out(ConvertDibTo32(dib));
  EXPECT_NE(out.h, nullptr);
  DibFormat f;
  if (!out.h || !DescribeDib(out.h, &f)) return {};
  EXPECT_EQ(f.bitCount, 32);
  // TopRowOffset turns a row counted from the top into its byte offset, whichever order the rows
  // are stored in.
  const uint8_t* p = out.bytes() + f.TopRowOffset(y) + 4 * static_cast<size_t>(x);
  return {p[0], p[1], p[2], p[3]};
}

// 24-bit rows of 6 bytes pad to 8, so 2 rows give 16 pixel bytes; 14 file header bytes + 40 info
// header bytes + 16 = 70. Offsets 2, 10 and 14 hold the file size, the pixel offset and the info
// header size.
TEST(DibFile, TwoByTwo24BitFileIs70Bytes) {
  ScratchDir dir;
  HandleOwner dib(CreateDib(24, 2, 2));
  ASSERT_NE(dib.h, nullptr);
  const std::string path = dir.File("a.bmp");
  ASSERT_TRUE(WriteDIBFile(path.c_str(), dib.h));
  const auto bytes = testing::ReadBytes(path);
  ASSERT_EQ(bytes.size(), 70u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[1], 'M');
  EXPECT_EQ(U32At(&bytes[2]), 70u);
  EXPECT_EQ(U32At(&bytes[10]), 54u);
  EXPECT_EQ(U32At(&bytes[14]), 40u);
}

// Three writes fail: a null handle, a zero-filled 20-byte handle that is no DIB, and a path in a
// missing directory. The first two leave no file behind.
TEST(DibFile, FailedWritesLeaveNoFile) {
  ScratchDir dir;
  const std::string path = dir.File("none.bmp");
  EXPECT_FALSE(WriteDIBFile(path.c_str(), nullptr));
  HandleOwner damaged(NewHandle(20));
  EXPECT_FALSE(WriteDIBFile(path.c_str(), damaged.h));
  EXPECT_FALSE(std::filesystem::exists(path));
  HandleOwner dib(CreateDib(24, 2, 2));
  EXPECT_FALSE(WriteDIBFile((dir.path() + "/missing/x.bmp").c_str(), dib.h));
}

// Bytes FF 7F make the word 0x7FFF, which sets all three 5-bit channels, each widened to 255.
TEST(DibConvert, Sixteen7FFFIsWhiteWithFourthByteZero) {
  BmpSpec s;
  s.width = 1;
  s.height = 1;
  s.bits = 16;
  s.rows = {{0xFF, 0x7F}};
  const auto file = BuildBmp(s);
  HandleOwner dib(ReadDIBBytes(file.data(), file.size()));
  ASSERT_NE(dib.h, nullptr);
  EXPECT_EQ(Converted(dib.h, 0, 0), (std::array<uint8_t, 4>{255, 255, 255, 0}));
}

TEST(DibCreate, DefaultSixteenColourTableRepeats) {
  HandleOwner dib(CreateDib(8, 3, 2));
  ASSERT_NE(dib.h, nullptr);
  DibFormat f;
  ASSERT_TRUE(DescribeDib(dib.h, &f));
  // An 8-bit DIB gets a full 256-entry table.
  EXPECT_EQ(f.colorCount, 256u);
  const uint8_t* table = dib.bytes() + f.tableOffset;
  // Entry 9 is red, 15 white; the table repeats every 16 entries.
  EXPECT_EQ(U32At(table + 4 * 9), 0x00FF0000u);
  EXPECT_EQ(U32At(table + 4 * 15), 0x00FFFFFFu);
  EXPECT_EQ(U32At(table + 4 * 7), 0x00C0C0C0u);
  // For every i from 16 up, entry i equals entry i mod 16.
  for (int i = 16; i < 256; ++i) ASSERT_EQ(U32At(table + 4 * i), U32At(table + 4 * (i % 16))) << i;
  // Pixel bytes start zeroed.
  for (size_t i = f.pixelOffset; i < f.totalBytes; ++i) ASSERT_EQ(dib.bytes()[i], 0);
  // A 1-bit DIB has two entries, the second being 0x00800000.
  HandleOwner one(CreateDib(1, 9, 1));
  ASSERT_TRUE(DescribeDib(one.h, &f));
  EXPECT_EQ(f.colorCount, 2u);
  EXPECT_EQ(U32At(one.bytes() + f.tableOffset + 4), 0x00800000u);
}

// Refused here are width 4096, height 32768, zero or negative sizes, and depths 2, 12, 0 and -8;
// width 4095 is still accepted.
TEST(DibCreate, RefusesSizesAndDepthsOutOfRange) {
  struct Case {
    int16_t bits;
    int32_t w, h;
  };
  for (const Case& c :
       {Case{24, 4096, 1}, Case{24, 1, 32768}, Case{24, 0, 1}, Case{24, 1, 0}, Case{24, 1, -3},
        Case{2, 1, 1}, Case{12, 1, 1}, Case{0, 1, 1}, Case{-8, 1, 1}}) {
    MemHandle* dib = CreateDib(c.bits, c.w, c.h);
    EXPECT_EQ(dib, nullptr) << c.bits << " " << c.w << "x" << c.h;
    // DisposeHandle ignores null, so this frees only a handle that was returned in spite of the
    // expectation.
    DisposeHandle(dib);
  }
  HandleOwner largest(CreateDib(1, 4095, 2));
  EXPECT_NE(largest.h, nullptr);
}

// A 3 x 2 picture of each depth, written, read back and converted.
TEST(DibFile, EveryDepthRoundTripsThroughWriteReadAndConvert) {
  ScratchDir dir;
  for (int16_t bits : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    HandleOwner dib(CreateDib(bits, 3, 2));
    ASSERT_NE(dib.h, nullptr);
    DibFormat f;
    ASSERT_TRUE(DescribeDib(dib.h, &f));
    // Top row: pixel values 1, 2, 3 in the depth's own coding; bottom row 0.
    uint8_t* top = dib.bytes() + f.TopRowOffset(0);
    // Each depth codes the same three top-row pixels in its own layout.
    switch (bits) {
      case 1: top[0] = 0b0100'0000; break;  // pixel 1 set: second colour
      // 0x09 holds pixels 0 and 9, and 0xF0 holds 15 followed by padding.
      case 4:
        top[0] = 0x09;
        top[1] = 0xF0;
        break;  // 0, 9 (red), 15 (white)
      // Indices 9, 10 and 12 of the default table convert to red, green and blue below.
      case 8:
        top[0] = 9;
        top[1] = 10;
        top[2] = 12;
        break;
      // Words 0x7C00, 0x03E0 and 0x001F, stored low byte first, fill the red, green and blue
      // fields in turn.
      case 16:
        top[0] = 0x00;
        top[1] = 0x7C;
        top[2] = 0xE0;
        top[3] = 0x03;
        top[4] = 0x1F;
        break;
      // Pixels are stored blue, green, red, so byte 2 is pixel 0's red, byte 4 pixel 1's green,
      // and byte 6 pixel 2's blue.
      case 24:
        top[2] = 0xFF;
        top[4] = 0xFF;
        top[6] = 0xFF;
        break;
      // Four bytes per pixel: byte 2 is pixel 0's red, byte 5 pixel 1's green, byte 8 pixel 2's
      // blue.
      case 32:
        top[2] = 0xFF;
        top[5] = 0xFF;
        top[8] = 0xFF;
        break;
    }
    // (Built in steps: GCC 12 warns falsely about a one-line concatenation.)
    std::string name = std::to_string(bits);
    name += ".bmp";
    const std::string path = dir.File(name);
    ASSERT_TRUE(WriteDIBFile(path.c_str(), dib.h));
    HandleOwner back(ReadDIBFile(path.c_str()));
    ASSERT_NE(back.h, nullptr);
    // The read-back handle has the created size and byte-for-byte the same content.
    ASSERT_EQ(GetHandleSize(back.h), static_cast<int32_t>(f.totalBytes));
    EXPECT_EQ(std::memcmp(back.bytes(), dib.bytes(), f.totalBytes), 0);
    using P = std::array<uint8_t, 4>;
    // Converted bytes are blue, green, red, then 0.
    const P red{0, 0, 255, 0}, green{0, 255, 0, 0}, blue{255, 0, 0, 0};
    switch (bits) {
      case 1:
        EXPECT_EQ(Converted(back.h, 0, 0), (P{0, 0, 0, 0}));
        // Pixel 1 takes table entry 0x00800000, whose bytes convert to a red byte of 0x80.
        EXPECT_EQ(Converted(back.h, 1, 0), (P{0, 0, 0x80, 0}));
        break;
      case 4:
        EXPECT_EQ(Converted(back.h, 1, 0), red);
        EXPECT_EQ(Converted(back.h, 2, 0), (P{255, 255, 255, 0}));
        break;
      case 8:
        EXPECT_EQ(Converted(back.h, 0, 0), red);
        EXPECT_EQ(Converted(back.h, 1, 0), green);
        EXPECT_EQ(Converted(back.h, 2, 0), blue);
        break;
      default:
        EXPECT_EQ(Converted(back.h, 0, 0), red);
        EXPECT_EQ(Converted(back.h, 1, 0), green);
        EXPECT_EQ(Converted(back.h, 2, 0), blue);
    }
    // The untouched bottom row converts to zeros at every depth.
    EXPECT_EQ(Converted(back.h, 0, 1), (P{0, 0, 0, 0}));
  }
}

// A 12-byte core header with 3-byte table entries is read into a 40-byte header with 4-byte
// entries, both with and without a file header. 0x30 puts index 3 in pixel 0.
TEST(DibRead, CoreHeaderIsWidenedToTheInfoForm) {
  BmpSpec s;
  s.headerSize = 12;
  s.width = 2;
  s.height = 1;
  s.bits = 4;
  s.table.assign(16, 0);
  s.table[3] = 0x123456;
  s.rows = {{0x30}};
  for (bool fileHeader : {true, false}) {
    s.fileHeader = fileHeader;
    const auto file = BuildBmp(s);
    HandleOwner dib(ReadDIBBytes(file.data(), file.size()));
    ASSERT_NE(dib.h, nullptr);
    DibFormat f;
    ASSERT_TRUE(DescribeDib(dib.h, &f));
    EXPECT_EQ(f.headerSize, 40u);
    EXPECT_EQ(f.colorCount, 16u);
    // The table starts after the 40-byte header, so entry 3 begins 12 bytes in.
    EXPECT_EQ(U32At(dib.bytes() + 40 + 12), 0x00123456u);  // widened entry 3
    EXPECT_EQ(Decoded(dib.h, 0, 0), (std::array<uint8_t, 4>{0x56, 0x34, 0x12, 255}));
  }
}

// s.rows lists rows from the top, so pixel (0, 0) reads 1, 2, 3 both for top-down storage
// (negative height) and for bottom-up storage.
TEST(DibRead, TopDownRowsReadTopDown) {
  BmpSpec s;
  s.width = 1;
  s.height = -2;
  s.rows = {{1, 2, 3}, {4, 5, 6}};
  const auto file = BuildBmp(s);
  HandleOwner dib(ReadDIBBytes(file.data(), file.size()));
  ASSERT_NE(dib.h, nullptr);
  EXPECT_EQ(Converted(dib.h, 0, 0), (std::array<uint8_t, 4>{1, 2, 3, 0}));
  EXPECT_EQ(Converted(dib.h, 0, 1), (std::array<uint8_t, 4>{4, 5, 6, 0}));
  s.height = 2;
  const auto up = BuildBmp(s);
  HandleOwner dib2(ReadDIBBytes(up.data(), up.size()));
  EXPECT_EQ(Converted(dib2.h, 0, 0), (std::array<uint8_t, 4>{1, 2, 3, 0}));
}

TEST(DibRead, BitFieldsOfEveryHeaderForm) {
  using P = std::array<uint8_t, 4>;
  struct Case {
    const char* name;
    uint32_t headerSize;
    uint16_t bits;
    uint32_t compression;
    std::vector<uint32_t> masks;
    std::vector<uint8_t> pixel;
    P expected;  // decoded blue, green, red, alpha
  };
  // Each 1 x 1 pixel is read with and without a file header. In the 4444 case the word 0x4321
  // holds alpha 4, red 3, green 2 and blue 1 in its nibbles, each widened by 17 to 0x44, 0x33,
  // 0x22 and 0x11.
  const Case cases[] = {
      // 5-6-5 after a 40-byte header: green 0x3F widens to 255, red 0x10 to 0x84.
      {"565", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x87}, {0, 255, 0x84, 255}},
      // 32-bit without an alpha mask is opaque whatever the fourth byte holds.
      {"32 rgb", 40, 32, 0, {}, {1, 2, 3, 0}, {1, 2, 3, 255}},
      {"32 fields no alpha", 40, 32, 3, {0xFF0000, 0xFF00, 0xFF}, {1, 2, 3, 7}, {1, 2, 3, 255}},
      {"32 alpha fields",
       40,
       32,
       6,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       {1, 2, 3, 7},
       {1, 2, 3, 7}},
      {"V4 alpha", 108, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {1, 2, 3, 9}, {1, 2, 3, 9}},
      {"V5 alpha", 124, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {1, 2, 3, 9}, {1, 2, 3, 9}},
      // Red in the low byte, blue in the high one.
      {"V4 swapped", 108, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0}, {1, 2, 3, 4}, {3, 2, 1, 255}},
      {"V4 4444",
       108,
       16,
       3,
       {0x0F00, 0x00F0, 0x000F, 0xF000},
       {0x21, 0x43},
       {0x11, 0x22, 0x33, 0x44}},
      // The V2 header holds three masks, the V3 header a fourth for alpha.
      {"V2 565", 52, 16, 3, {0xF800, 0x07E0, 0x001F}, {0x1F, 0x00}, {255, 0, 0, 255}},
      {"V3 alpha", 56, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {1, 2, 3, 0}, {1, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpSpec s;
    s.headerSize = c.headerSize;
    s.width = 1;
    s.height = 1;
    s.bits = c.bits;
    s.compression = c.compression;
    s.masks = c.masks;
    s.rows = {c.pixel};
    for (bool fileHeader : {true, false}) {
      s.fileHeader = fileHeader;
      const auto file = BuildBmp(s);
      HandleOwner dib(ReadDIBBytes(file.data(), file.size()));
      ASSERT_NE(dib.h, nullptr) << fileHeader;
      EXPECT_EQ(Decoded(dib.h, 0, 0), c.expected);
      const P converted = Converted(dib.h, 0, 0);
      // The conversion keeps blue, green and red but writes 0 in the fourth byte.
      EXPECT_EQ(converted, (P{c.expected[0], c.expected[1], c.expected[2], 0}));
    }
  }
}

// A 124-byte V5 header is stored as the 108-byte V4 form, so the handle holds 108 header bytes
// plus the one 4-byte pixel.
TEST(DibRead, V5IsKeptInItsV4Form) {
  BmpSpec s;
  s.headerSize = 124;
  s.bits = 32;
  s.compression = 3;
  s.width = 1;
  s.height = 1;
  s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  s.rows = {{1, 2, 3, 4}};
  const auto file = BuildBmp(s);
  HandleOwner dib(ReadDIBBytes(file.data(), file.size()));
  ASSERT_NE(dib.h, nullptr);
  EXPECT_EQ(U32At(dib.bytes()), 108u);
  EXPECT_EQ(GetHandleSize(dib.h), 108 + 4);
}

// The reader follows the file's pixel offset past 10 unused bytes; a 24-bit pixel decodes with
// alpha 255.
TEST(DibRead, PixelOffsetGapIsSkipped) {
  BmpSpec s;
  s.width = 1;
  s.height = 1;
  s.rows = {{7, 8, 9}};
  s.gap = 10;
  const auto file = BuildBmp(s);
  HandleOwner dib(ReadDIBBytes(file.data(), file.size()));
  ASSERT_NE(dib.h, nullptr);
  EXPECT_EQ(Decoded(dib.h, 0, 0), (std::array<uint8_t, 4>{7, 8, 9, 255}));
}

// colorsUsed 2 makes the table two entries long, so index 200 lies past it and decodes as opaque
// black, while index 1 gives the second entry, green.
TEST(DibRead, ShortTableIndexGivesBlack) {
  BmpSpec s;
  s.width = 2;
  s.height = 1;
  s.bits = 8;
  s.colorsUsed = 2;
  s.table = {0x0000FF, 0x00FF00};
  s.rows = {{1, 200}};
  const auto file = BuildBmp(s);
  HandleOwner dib(ReadDIBBytes(file.data(), file.size()));
  ASSERT_NE(dib.h, nullptr);
  EXPECT_EQ(Decoded(dib.h, 0, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(Decoded(dib.h, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

// DibInfo fills the image size at offset 20 and the colour count at offset 32. At 4 bits, width 5
// needs 20 bits, padded to 4-byte rows, and 3 rows give 12 bytes with 16 colours; at 24 bits the
// colour count stays 0.
TEST(DibInfoTest, FillsImageSizeAndColourCount) {
  HandleOwner dib(CreateDib(4, 5, 3));
  uint8_t* h = dib.bytes();
  std::memset(h + 20, 0, 4);
  ASSERT_TRUE(DibInfo(dib.h));
  EXPECT_EQ(U32At(h + 20), 12u);  // 4-byte rows, three of them
  EXPECT_EQ(U32At(h + 32), 16u);
  HandleOwner deep(CreateDib(24, 5, 3));
  ASSERT_TRUE(DibInfo(deep.h));
  EXPECT_EQ(U32At(deep.bytes() + 32), 0u);
  EXPECT_FALSE(DibInfo(nullptr));
}

// A palette is made only when there is a colour table; in the default 16-colour table, entry 12
// has blue 255 and red 0.
TEST(DibPalette, FromTheColourTableUpToEightBits) {
  HandleOwner dib(CreateDib(4, 1, 1));
  auto palette = CreateDibPalette(dib.h);
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->count, 16);
  EXPECT_EQ(palette->entries[12].blue, 255);
  EXPECT_EQ(palette->entries[12].red, 0);
  HandleOwner deep(CreateDib(24, 1, 1));
  EXPECT_FALSE(CreateDibPalette(deep.h));
}

// ---------------------------------------------------------------------------
// Damaged files: every one is refused (or read within its bytes) with
// nothing left allocated; the sanitizers watch every read.

std::vector<uint8_t> SmallValidFile() {
  // A 3 x 2 8-bit picture with a four-entry table, the base for the damage tests.
  BmpSpec s;
  s.width = 3;
  s.height = 2;
  s.bits = 8;
  s.colorsUsed = 4;
  s.table = {0, 0xFF, 0xFF00, 0xFF0000};
  s.rows = {{0, 1, 2}, {3, 2, 1}};
  return BuildBmp(s);
}

TEST(DibRead, RefusesEveryCutOfAValidFile) {
  const auto file = SmallValidFile();
  HandleOwner whole(ReadDIBBytes(file.data(), file.size()));
  ASSERT_NE(whole.h, nullptr);
  // Every prefix shorter than the file, the empty one included, is refused with a reason set in
  // why.
  for (size_t n = 0; n < file.size(); ++n) {
    const char* why = nullptr;
    MemHandle* dib = ReadDIBBytes(file.data(), n, &why);
    EXPECT_EQ(dib, nullptr) << "cut at " << n;
    EXPECT_NE(why, nullptr);
    DisposeHandle(dib);
  }
}

TEST(DibRead, RefusesCutsOfAFileOnDiskWithNothingAllocated) {
  ScratchDir dir;
  const auto file = SmallValidFile();
  // Every seventh prefix, written to disk, is refused by the file reader.
  for (size_t n = 0; n < file.size(); n += 7) {
    const std::string path = dir.File("cut.bmp");
    testing::WriteBytes(path,
                        std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(n)));
    EXPECT_EQ(ReadDIBFile(path.c_str()), nullptr) << n;
  }
}

TEST(DibRead, CorruptedFieldsAreRefusedOrReadWithinTheirBytes) {
  const auto file = SmallValidFile();
  // Every 16- and 32-bit field of the file and info headers set to 0, -1 and
  // a huge value.
  struct Field {
    size_t offset, size;
  };
  // Each field of the 14-byte file header and the 40-byte info header, as offset and width in
  // bytes.
  const Field fields[] = {{0, 2},  {2, 4},  {6, 2},  {8, 2},  {10, 4}, {14, 4}, {18, 4}, {22, 4},
                          {26, 2}, {28, 2}, {30, 4}, {34, 4}, {38, 4}, {42, 4}, {46, 4}, {50, 4}};
  int refused = 0;
  for (const Field& field : fields) {
    for (uint32_t value : {0u, 0xFFFFFFFFu, 0x7FFFFFF0u, 0x10000u, 4096u, 32768u}) {
      auto bad = file;
      for (size_t i = 0; i < field.size; ++i)
        bad[field.offset + i] = static_cast<uint8_t>(value >> (8 * i));
      MemHandle* dib = ReadDIBBytes(bad.data(), bad.size());
      if (dib == nullptr) {
        ++refused;
        continue;
      }
      // Whatever is accepted describes itself within its handle and converts.
      DibFormat f;
      EXPECT_TRUE(DescribeDib(dib, &f)) << field.offset;
      MemHandle* converted = ConvertDibTo32(dib);
      EXPECT_NE(converted, nullptr);
      DisposeHandle(converted);
      DisposeHandle(dib);
    }
  }
  // 16 fields x 6 values give 96 damaged files, and more than 40 of them must be refused.
  EXPECT_GT(refused, 40);
}

// Width 4095 and a height magnitude of 32767 are the largest accepted; 4096, 32768 and INT32_MIN
// are refused.
TEST(DibRead, LimitsAreCheckedBeforeAllocating) {
  struct Case {
    int32_t w, h;
    bool ok;
  };
  for (const Case& c :
       {Case{4095, 1, true}, Case{4096, 1, false}, Case{1, 32767, true}, Case{1, 32768, false},
        Case{1, -32767, true}, Case{1, -32768, false}, Case{1, INT32_MIN, false}}) {
    BmpSpec s;
    s.width = c.w;
    s.height = c.h < 0 ? -1 : 1;
    s.bits = 1;
    s.table = {0, 0xFFFFFF};
    s.rows = {{0}};
    auto file = BuildBmp(s);
    // Patch the real height in; the pixels are not there.
    for (int i = 0; i < 4; ++i)
      file[22 + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.h) >> (8 * i));
    for (int i = 0; i < 4; ++i) file[34 + i] = 0;  // image size left to the reader
    // 1-bit rows take (w + 31) / 32 four-byte words, so width 4095 gives 128 words, or 512 bytes.
    const size_t rowBytes = ((static_cast<size_t>(c.w) + 31) / 32) * 4;
    // INT32_MIN cannot be negated in int32_t, so one row is used for it.
    const size_t rows = c.h == INT32_MIN ? 1 : static_cast<size_t>(c.h < 0 ? -c.h : c.h);
    // 14 + 40 header bytes, 8 table bytes, then every announced row, so an accepted case finds all
    // its pixels in the file.
    file.resize(14 + 40 + 8 + rowBytes * rows, 0);
    ArmAllocationFailure(-1);
    MemHandle* dib = ReadDIBBytes(file.data(), file.size());
    EXPECT_EQ(dib != nullptr, c.ok) << c.w << " x " << c.h;
    DisposeHandle(dib);
  }
  // A huge announced picture in a tiny file allocates nothing at all.
  BmpSpec s;
  s.width = 4095;
  s.height = 1;
  s.bits = 32;
  s.rows = {{}};
  auto file = BuildBmp(s);
  // The low height bytes become FF 7F, a height of 32767, while only 200 bytes remain.
  file[22] = 0xFF;
  file[23] = 0x7F;
  file.resize(200);
  // Failing from the first allocation, yet no injected failure is counted, shows the reader
  // refused the file before allocating anything.
  ArmAllocationFailure(0);
  EXPECT_EQ(ReadDIBBytes(file.data(), file.size()), nullptr);
  EXPECT_EQ(InjectedAllocationFailures(), 0);
  ArmAllocationFailure(-1);
}

// Failing the first allocation makes the reader return null with why set to "out of memory".
TEST(DibRead, OutOfMemoryLeavesNothing) {
  const auto file = SmallValidFile();
  ArmAllocationFailure(0);
  const char* why = nullptr;
  EXPECT_EQ(ReadDIBBytes(file.data(), file.size(), &why), nullptr);
  ArmAllocationFailure(-1);
  EXPECT_STREQ(why, "out of memory");
}

TEST(DibRead, RefusesWhatIsNotABitmap) {
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      {'B'},
      {'B', 'M'},
      {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13},
  };
  // Refused: empty input, a lone 'B', a bare signature, and a PNG signature.
  for (const auto& in : inputs) EXPECT_EQ(ReadDIBBytes(in.data(), in.size()), nullptr);
  BmpSpec s;
  s.width = 1;
  s.height = 1;
  s.bits = 8;
  s.compression = 1;  // run-length coded
  s.table.assign(256, 0);
  s.rows = {{0}};
  const auto rle = BuildBmp(s);
  EXPECT_EQ(ReadDIBBytes(rle.data(), rle.size()), nullptr);
  // Bit fields must be contiguous and inside the pixel.
  s = BmpSpec{};
  s.bits = 16;
  s.compression = 3;
  s.width = 1;
  s.height = 1;
  s.rows = {{0, 0}};
  // 0xF0F0 has a gap inside its bits, and 0x1F0000 lies beyond a 16-bit pixel.
  for (const std::vector<uint32_t>& masks : {std::vector<uint32_t>{0xF0F0, 0x0F00, 0x000F},
                                             std::vector<uint32_t>{0x1F0000, 0x07E0, 0x001F}}) {
    s.masks = masks;
    const auto bad = BuildBmp(s);
    EXPECT_EQ(ReadDIBBytes(bad.data(), bad.size()), nullptr);
  }
}

}  // namespace
}  // namespace korvo
