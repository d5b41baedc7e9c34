// korvo-host's bitmap route: files read and written through the media
// library, and a render from and to bitmap files.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>

#include "host/bmp_io.h"
#include "host/test_card.h"
#include "plugin_framework/media_dib.h"
#include "tests/host/host_test_util.h"
#include "tests/media/media_test_util.h"

namespace korvo::host {
namespace {

using korvo::host::testing::InterruptedRun;
using korvo::host::testing::InterruptWhileWriting;
using korvo::host::testing::RunHost;
using korvo::host::testing::TempDir;

// The width and height are checked first, so the loop can walk a's pixel count over both images.
// Pixels count as equal only if all four channels match.
bool SamePixels(const HostImage& a, const HostImage& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const PF_Pixel &p = a.pixels[i], &q = b.pixels[i];
    if (p.alpha != q.alpha || p.red != q.red || p.green != q.green || p.blue != q.blue)
      return false;
  }
  return true;
}

TEST(HostBmp, WritesAndReadsBackEveryByteWithAlpha) {
  TempDir dir;
  HostImage image;
  ASSERT_TRUE(image.Allocate(5, 3));
  // With v = i*17 wrapping at 256, the 15 pixels spread each channel over most of 0..255,
  // including values other than 255 in every field. The upper-case ".BMP" name must also be
  // accepted by both the write and the generic read.
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const auto v = static_cast<uint8_t>(i * 17);
    image.pixels[i] = PF_Pixel{static_cast<uint8_t>(255 - v), v, static_cast<uint8_t>(v + 1),
                               static_cast<uint8_t>(v + 2)};
  }
  std::string error;
  ASSERT_TRUE(WriteBmpAtomically(dir / "a.BMP", image, &error)) << error;
  EXPECT_EQ(dir.Files().size(), 1u);  // no temporary file left
  HostImage back;
  ASSERT_TRUE(ReadImageFile(dir / "a.BMP", &back, &error)) << error;
  EXPECT_TRUE(SamePixels(image, back));
}

TEST(HostBmp, PicturesWithoutAlphaReadOpaque) {
  TempDir dir;
  korvo::testing::BmpSpec s;
  s.width = 1;
  s.height = 1;
  s.bits = 32;
  // The 32-bit row without masks is stored blue, green, red and then a zero byte. That zero still
  // reads as alpha 255 because this layout is treated as having no alpha.
  s.rows = {{10, 20, 30, 0}};
  korvo::testing::WriteBytes(dir / "x.bmp", korvo::testing::BuildBmp(s));
  HostImage image;
  std::string error;
  ASSERT_TRUE(ReadBmp(dir / "x.bmp", &image, &error)) << error;
  EXPECT_EQ(image.pixels[0].alpha, 255);
  EXPECT_EQ(image.pixels[0].red, 30);
  EXPECT_EQ(image.pixels[0].blue, 10);
}

TEST(HostBmp, DamagedAndMissingFilesGiveAReason) {
  TempDir dir;
  // A file holding only "BM" and three bytes is truncated. The error must name the file, while a
  // missing file reports "cannot open".
  korvo::testing::WriteBytes(dir / "bad.bmp", {'B', 'M', 1, 2, 3});
  HostImage image;
  std::string error;
  EXPECT_FALSE(ReadBmp(dir / "bad.bmp", &image, &error));
  EXPECT_NE(error.find("bad.bmp"), std::string::npos);
  EXPECT_FALSE(ReadBmp(dir / "none.bmp", &image, &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  // A folder that does not exist: nothing is written.
  ASSERT_TRUE(image.Allocate(1, 1));
  EXPECT_FALSE(WriteBmpAtomically(dir / "no/such/out.bmp", image, &error));
}

TEST(HostBmp, RenderFromAndToBitmapFilesMatchesThePngRoute) {
  TempDir dir;
  // The same card is written as both PNG and bitmap. Rendering each with the same parameter must
  // give identical pixels, so the bitmap route adds no change of its own.
  const HostImage card = MakeTestCard(96, 64);
  std::string error;
  ASSERT_TRUE(WritePngAtomically(dir / "card.png", card, &error)) << error;
  ASSERT_TRUE(WriteBmpAtomically(dir / "card.bmp", card, &error)) << error;
  const std::vector<std::string> params = {"--param", "Wave Height=12"};
  auto args = [&](const std::string& in, const std::string& out) {
    std::vector<std::string> a = {"render", "Wave", "--input", dir / in, "--output", dir / out};
    a.insert(a.end(), params.begin(), params.end());
    return a;
  };
  const auto png = RunHost(dir, args("card.png", "out.png"));
  ASSERT_EQ(png.code, 0) << png.err;
  const auto bmp = RunHost(dir, args("card.bmp", "out.bmp"));
  ASSERT_EQ(bmp.code, 0) << bmp.err;
  HostImage fromPng, fromBmp;
  ASSERT_TRUE(ReadPng(dir / "out.png", &fromPng, &error)) << error;
  ASSERT_TRUE(ReadBmp(dir / "out.bmp", &fromBmp, &error)) << error;
  EXPECT_TRUE(SamePixels(fromPng, fromBmp));
  // The effect did change the card (some pixel differs from it).
  EXPECT_FALSE(SamePixels(fromPng, card));

  // The sample command writes the test card at the requested size, here 8 by 4.
  const auto sample = RunHost(dir, {"sample", dir / "s.bmp", "--width", "8", "--height", "4"});
  ASSERT_EQ(sample.code, 0) << sample.err;
  HostImage s;
  ASSERT_TRUE(ReadImageFile(dir / "s.bmp", &s, &error)) << error;
  EXPECT_TRUE(SamePixels(s, MakeTestCard(8, 4)));
}

}  // namespace
}  // namespace korvo::host

namespace korvo::host {
namespace {

// Bitmaps as ImageMagick and ffmpeg write them (core, 40-byte, V4 and V5
// headers; 1, 4, 8, 16, 24 and 32 bits; bit fields; alpha), each beside the
// same picture as ImageMagick decodes it, saved as PNG.
TEST(HostBmp, ReadsWhatCurrentToolsWrite) {
  const std::string dir = std::string(KORVO_MEDIA_TEST_DATA) + "/tools/";
  for (const char* name : {"core24", "info_8bit", "info_16bit", "info_24bit", "info_32bit",
                           "v4_1bit", "v5_4bit", "v5_32", "v5_alpha"}) {
    // Labels any failure below with the file name being checked.
    SCOPED_TRACE(name);
    HostImage bmp, expected;
    std::string error;
    ASSERT_TRUE(ReadBmp(dir + name + ".bmp", &bmp, &error)) << error;
    ASSERT_TRUE(ReadPng(dir + name + ".expected.png", &expected, &error)) << error;
    EXPECT_TRUE(SamePixels(bmp, expected));
  }
}

}  // namespace
}  // namespace korvo::host

namespace korvo::host {
namespace {

// A render stopped by SIGTERM while it writes its bitmap leaves neither the
// output nor its temporary file behind.
TEST(HostBmp, AnInterruptedWriteLeavesNoTemporary) {
  TempDir dir;
  std::string error;
  // The large input makes the bitmap write take long enough for the signal to arrive while it is
  // in progress.
  ASSERT_TRUE(WritePngAtomically(dir / "big.png", MakeTestCard(4095, 2000), &error)) << error;
  const InterruptedRun run = InterruptWhileWriting(
      dir, {"render", "Chroma", "--input", dir / "big.png", "--output", dir / "out.bmp"}, "out.bmp",
      SIGTERM);
  ASSERT_TRUE(run.spawned);
  // A false midWrite means every attempt finished writing before the host could be held. run.runs
  // reports how many attempts were made.
  ASSERT_TRUE(run.midWrite) << "the host finished its write before it was held, " << run.runs
                            << " times";
  // The host must have died from SIGTERM itself, not have exited normally after catching it.
  EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM) << run.status;
  auto files = dir.Files();
  // Sorting makes the comparison independent of listing order. Only the input file may remain.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"big.png"}));
}

}  // namespace
}  // namespace korvo::host
