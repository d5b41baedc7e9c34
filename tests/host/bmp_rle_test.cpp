// Run-length compressed bitmaps (RLE8 and RLE4) in the host's bitmap route,
// built byte by byte: what each kind of run sets, the pixels no run sets,
// and every way the data can leave the picture or end too soon.
#include <gtest/gtest.h>

#include <fstream>

#include "host/bmp_io.h"
#include "tests/host/host_test_util.h"
#include "tests/media/media_test_util.h"

namespace korvo::host {
namespace {

using testing::RunHost;
using testing::SameImage;
using testing::TempDir;

constexpr uint32_t kRle8 = 1, kRle4 = 2;

using RleFile = korvo::testing::BmpSpec;

// Colour i of the table: red 10 i + 5, green 200 - 10 i, blue i.
PF_Pixel TableColour(int i) {
  return PF_Pixel{255, static_cast<uint8_t>(10 * i + 5), static_cast<uint8_t>(200 - 10 * i),
                  static_cast<uint8_t>(i)};
}

// The picture `rows` draws, top row first: a hex digit is that entry of the
// colour table, 'k' opaque black, '.' transparent black.
HostImage Drawn(const std::vector<std::string>& rows) {
  HostImage image;
  image.Allocate(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) {
      const char c = rows[y][x];
      PF_Pixel& p = image.Row(static_cast<int32_t>(y))[x];
      if (c == 'k')
        p = PF_Pixel{255, 0, 0, 0};
      else if (c != '.')
        p = TableColour(c <= '9' ? c - '0' : c - 'a' + 10);
    }
  return image;
}

std::string Shown(const HostImage& image) {
  std::string s;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const PF_Pixel p = image.Row(y)[x];
      char c = '?';
      if (p.alpha == 0 && p.red == 0 && p.green == 0 && p.blue == 0)
        c = '.';
      else if (p.alpha == 255 && p.red == 0 && p.green == 0 && p.blue == 0)
        c = 'k';
      for (int i = 0; i < 16; ++i) {
        const PF_Pixel t = TableColour(i);
        if (p.alpha == t.alpha && p.red == t.red && p.green == t.green && p.blue == t.blue)
          c = "0123456789abcdef"[i];
      }
      s += c;
    }
    s += '\n';
  }
  return s;
}

// The file with a colour table of `count` entries, each TableColour.
RleFile WithColours(RleFile f, uint32_t count) {
  f.colorsUsed = count;
  f.table.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const PF_Pixel c = TableColour(static_cast<int>(i));
    f.table.push_back((uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue);
  }
  return f;
}

// A bitmap of `bits` per pixel whose pixels are the run-length `data`, with
// a colour table of 16 entries.
RleFile Rle(int32_t width, int32_t height, uint16_t bits, std::vector<uint8_t> data) {
  RleFile f;
  f.width = width;
  f.height = height;
  f.bits = bits;
  f.compression = bits == 8 ? kRle8 : kRle4;
  f.data = std::move(data);
  return WithColours(f, 16);
}

// Each kind of run, delta and mark, rows stored bottom-up. Pixels that no
// run sets (skipped by a delta, or left by an early end of line or end of
// bitmap) are transparent black, as a picture with nothing drawn there is.
TEST(HostBmpRle, RunsDeltasAndMarksDrawThePicture) {
  TempDir dir;
  RleFile withGap = Rle(3, 1, 8, {3, 7, 0, 1});
  withGap.gap = 6;
  RleFile bare = Rle(3, 1, 8, {3, 7, 0, 1});
  bare.fileHeader = false;
  RleFile v5 = Rle(3, 1, 8, {2, 4, 1, 5, 0, 1});
  v5.headerSize = 124;
  const RleFile shortTable = WithColours(Rle(3, 1, 8, {1, 3, 2, 9, 0, 1}), 4);
  const struct {
    const char* what;
    RleFile file;
    std::vector<std::string> expected;
  } cases[] = {
      {"RLE8 encoded runs", Rle(4, 2, 8, {2, 1, 2, 2, 0, 0, 4, 3, 0, 0, 0, 1}), {"3333", "1122"}},
      {"RLE8 absolute run, padded",
       Rle(4, 2, 8, {0, 3, 5, 6, 7, 0, 1, 8, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1}),
       {"1234", "5678"}},
      {"RLE8 delta", Rle(5, 3, 8, {0, 2, 2, 1, 2, 9, 0, 1}), {".....", "..99.", "....."}},
      {"RLE8 early end of line and of bitmap",
       Rle(4, 3, 8, {2, 5, 0, 0, 1, 6, 0, 1}),
       {"....", "6...", "55.."}},
      {"RLE4 encoded runs alternate nibbles",
       Rle(5, 2, 4, {5, 0x12, 0, 0, 0, 3, 0x34, 0x50, 2, 0xff, 0, 1}),
       {"345ff", "12121"}},
      {"RLE4 absolute run, padded", Rle(5, 1, 4, {0, 5, 0x67, 0x89, 0xa0, 0x00, 0, 1}), {"6789a"}},
      {"RLE4 delta", Rle(6, 2, 4, {1, 0xc0, 0, 2, 3, 1, 2, 0xde, 0, 1}), {"....de", "c....."}},
      // ImageMagick writes each row's padding as pixels: a 5-pixel 8-bit row
      // is stored as 8 and a 3-pixel 4-bit row as 8; the padding is dropped.
      {"runs into the row padding",
       Rle(5, 2, 8, {8, 1, 0, 0, 5, 2, 0, 3, 4, 4, 4, 0, 0, 0, 0, 1}),
       {"22222", "11111"}},
      {"RLE4 absolute run into the row padding",
       Rle(3, 1, 4, {0, 8, 0x12, 0x34, 0x56, 0x78, 0, 1}),
       {"123"}},
      {"no end-of-bitmap mark after the last row",
       Rle(2, 2, 8, {2, 1, 0, 0, 2, 2, 0, 0}),
       {"22", "11"}},
      {"last row filled, data ends", Rle(2, 2, 8, {2, 1, 0, 0, 2, 2}), {"22", "11"}},
      {"pixels after a gap", withGap, {"777"}},
      {"without the file header", bare, {"777"}},
      {"V5 header", v5, {"445"}},
      {"index past the colour table", shortTable, {"3kk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = korvo::testing::BuildBmp(c.file);
    std::ofstream(dir / "rle.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    HostImage image;
    std::string error;
    ASSERT_TRUE(ReadBmp(dir / "rle.bmp", &image, &error)) << error;
    EXPECT_EQ(Shown(image), Shown(Drawn(c.expected)));
    EXPECT_TRUE(SameImage(image, Drawn(c.expected)));
  }
}

// Data that leaves the picture or ends too soon, and compressions that are
// not read: each refused in one line that says why.
TEST(HostBmpRle, DamagedAndUnreadFilesAreRefusedInOneLine) {
  TempDir dir;
  RleFile topDown = Rle(2, 1, 8, {2, 1, 0, 1});
  topDown.height = -1;
  RleFile wrongBits = Rle(2, 1, 8, {2, 1, 0, 1});
  wrongBits.bits = 4;
  RleFile jpeg = WithColours(Rle(2, 1, 8, {0xFF, 0xD8}), 0);
  jpeg.bits = 24;
  jpeg.compression = 4;
  RleFile png = jpeg;
  png.compression = 5;
  RleFile odd = Rle(2, 1, 8, {2, 1, 0, 1});
  odd.compression = 9;
  const RleFile tooManyColours = WithColours(Rle(2, 1, 4, {2, 0x11, 0, 1}), 17);
  RleFile wide = Rle(4096, 1, 8, {0, 1});
  const struct {
    const char* what;
    RleFile file;
    size_t cut;  // bytes taken off the end
    const char* message;
  } cases[] = {
      {"data ends mid-picture", Rle(4, 2, 8, {4, 1, 0, 0, 2, 2}), 0,
       "(the compressed data ends early)"},
      {"data ends inside an absolute run", Rle(4, 1, 8, {0, 4, 1, 2}), 0,
       "(the compressed data ends early)"},
      {"data ends inside a delta", Rle(4, 2, 8, {0, 2, 1}), 0, "(the compressed data ends early)"},
      {"data ends before an absolute run's padding", Rle(4, 1, 8, {0, 3, 1, 2, 3}), 0,
       "(the compressed data ends early)"},
      {"no data", Rle(4, 1, 8, {}), 0, "(the compressed data ends early)"},
      {"RLE8 run past the padded row", Rle(5, 1, 8, {9, 1, 0, 1}), 0,
       "(a run passes the end of its row)"},
      {"RLE8 runs adding up past the row", Rle(4, 1, 8, {3, 1, 2, 1, 0, 1}), 0,
       "(a run passes the end of its row)"},
      {"RLE4 run past the padded row", Rle(3, 1, 4, {9, 0x11, 0, 1}), 0,
       "(a run passes the end of its row)"},
      {"absolute run past the row", Rle(4, 1, 8, {2, 1, 0, 3, 1, 2, 3, 0, 0, 1}), 0,
       "(a run passes the end of its row)"},
      {"run below the last row", Rle(2, 1, 8, {0, 0, 1, 1, 0, 1}), 0, "(a run below the last row)"},
      {"absolute run below the last row", Rle(2, 1, 8, {0, 0, 0, 3, 1, 2, 3, 0, 0, 1}), 0,
       "(a run below the last row)"},
      {"end of line below the last row", Rle(2, 1, 8, {0, 0, 0, 0, 0, 1}), 0,
       "(an end of line below the last row)"},
      {"delta below the last row", Rle(2, 2, 8, {0, 2, 0, 2, 0, 1}), 0,
       "(a delta moves outside the picture)"},
      {"delta past the row", Rle(4, 2, 8, {0, 2, 5, 0, 0, 1}), 0,
       "(a delta moves outside the picture)"},
      {"stored top-down", topDown, 0, "(a run-length compressed bitmap stored top-down)"},
      {"too many colours for 4 bits", tooManyColours, 0, "(damaged or unsupported bitmap header)"},
      {"wider than the host takes", wide, 0, "(wider than 4095 pixels)"},
      {"RLE8 with 4 bits", wrongBits, 0,
       ": compressed bitmaps of this kind are not read (compression 1, RLE8 with 4 bits per "
       "pixel)"},
      {"JPEG", jpeg, 0, ": compressed bitmaps of this kind are not read (compression 4, JPEG)"},
      {"PNG", png, 0, ": compressed bitmaps of this kind are not read (compression 5, PNG)"},
      {"unknown", odd, 0, ": compressed bitmaps of this kind are not read (compression 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = korvo::testing::BuildBmp(c.file);
    bytes.resize(bytes.size() - c.cut);
    std::ofstream(dir / "bad.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    HostImage image;
    std::string error;
    EXPECT_FALSE(ReadBmp(dir / "bad.bmp", &image, &error));
    EXPECT_EQ(error.find(dir / "bad.bmp"), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// The runs start at the file header's pixel offset: one inside the headers
// or past the end of the file is refused.
TEST(HostBmpRle, APixelOffsetOutsideTheDataIsRefused) {
  TempDir dir;
  const struct {
    uint8_t offset[4];
    const char* message;
  } cases[] = {
      {{20, 0, 0, 0}, "(pixel offset inside the headers)"},
      {{0, 0, 0, 0x80}, "(file shorter than its header announces)"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = korvo::testing::BuildBmp(Rle(2, 1, 8, {2, 1, 0, 1}));
    std::copy(c.offset, c.offset + 4, bytes.begin() + 10);
    std::ofstream(dir / "bad.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    HostImage image;
    std::string error;
    EXPECT_FALSE(ReadBmp(dir / "bad.bmp", &image, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// korvo-host renders from a compressed bitmap like from any other picture.
TEST(HostBmpRle, TheHostRendersFromACompressedBitmap) {
  TempDir dir;
  const std::vector<uint8_t> bytes = korvo::testing::BuildBmp(
      Rle(5, 3, 8, {0, 2, 2, 1, 2, 9, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 1}));
  std::ofstream(dir / "in.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const testing::HostRun run =
      RunHost(dir, {"render", std::string(KORVO_HOST_FIXTURES) + "/KorvoTestEffect.so", "--input",
                    dir / "in.bmp", "--output", dir / "out.png"});
  ASSERT_EQ(run.code, 0) << run.err;
  HostImage out;
  std::string error;
  ASSERT_TRUE(ReadPng(dir / "out.png", &out, &error)) << error;
  EXPECT_EQ(Shown(out), Shown(Drawn({"12345", "..99.", "....."})));
}

}  // namespace
}  // namespace korvo::host
