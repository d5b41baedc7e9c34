// Reading and writing the host's pictures: PNGs of every colour type and
// depth, files that are not regular files, files that declare more than
// they hold, and how many copies of a picture each step makes.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>

#include "host/bmp_io.h"
#include "host/host_session.h"
#include "host/picture_file.h"
#include "host/temp_output.h"
#include "plugin_framework/media_dib.h"
#include "tests/host/allocation_meter.h"
#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

using testing::AllocationMeter;
using testing::DeclaredPng;
using testing::Gradient;
using testing::PngChunk;
using testing::PngFile;
using testing::SameImage;
using testing::TempDir;

// One PNG written by libpng: its header, palette and transparency, and the
// samples of each pixel (one per channel, at the file's depth).
struct PngSpec {
  int colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  int depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<png_byte> paletteAlpha;
  std::function<std::vector<uint32_t>(int x, int y)> samples;
};

int Channels(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
  }
}

// The rows packed as the file holds them: samples most significant bit
// first, 16-bit samples big-endian.
std::vector<std::vector<png_byte>> PackedRows(const PngSpec& s, int width, int height) {
  const int channels = Channels(s.colourType);
  std::vector<std::vector<png_byte>> rows(
      static_cast<size_t>(height),
      std::vector<png_byte>((size_t{1} * width * channels * s.depth + 7) / 8));
  for (int y = 0; y < height; ++y) {
    size_t bit = 0;
    for (int x = 0; x < width; ++x) {
      for (uint32_t v : s.samples(x, y)) {
        if (s.depth == 16) {
          rows[y][bit / 8] = static_cast<png_byte>(v >> 8);
          rows[y][bit / 8 + 1] = static_cast<png_byte>(v);
        } else {
          rows[y][bit / 8] |= static_cast<png_byte>(v << (8 - s.depth - bit % 8));
        }
        bit += static_cast<size_t>(s.depth);
      }
    }
  }
  return rows;
}

bool WriteSpecPng(const std::string& path, const PngSpec& s, int width, int height) {
  auto rows = PackedRows(s, width, height);
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  volatile bool ok = false;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 s.depth, s.colourType, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty())
      png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
    if (!s.paletteAlpha.empty())
      png_set_tRNS(png, info, s.paletteAlpha.data(), static_cast<int>(s.paletteAlpha.size()),
                   nullptr);
    png_write_info(png, info);
    if (s.interlaced) png_set_interlace_handling(png);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0 && ok;
}

// A cell pattern that deflate packs far below 32 bits a pixel, as solid
// layers, mattes and checkerboards are.
int Cell(int x, int y, int size, int count) { return (x / size + y / size) % count; }

// Palettes, grey levels, bit depths from 1 to 16 and interlacing: every one
// reads as the picture its samples make, with 16-bit samples scaled to 8.
TEST(HostPictures, PngsOfEveryColourTypeAndDepthRead) {
  TempDir dir;
  constexpr int kWidth = 640, kHeight = 480;
  const std::vector<png_color> colours = {
      {255, 0, 0},     {0, 0, 255},     {0, 255, 0},     {255, 255, 255},
      {10, 20, 30},    {40, 50, 60},    {70, 80, 90},    {100, 110, 120},
      {130, 140, 150}, {160, 170, 180}, {190, 200, 210}, {220, 230, 240},
      {1, 2, 3},       {4, 5, 6},       {7, 8, 9},       {11, 12, 13}};
  std::vector<png_color> colours256;
  for (int i = 0; i < 256; ++i)
    colours256.push_back(
        {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i / 2)});
  auto paletted = [&](int depth, bool interlaced, std::vector<png_byte> alpha = {}) {
    PngSpec s;
    s.colourType = PNG_COLOR_TYPE_PALETTE;
    s.depth = depth;
    s.interlaced = interlaced;
    const int count = 1 << depth;
    s.palette =
        depth == 8 ? colours256 : std::vector<png_color>(colours.begin(), colours.begin() + count);
    s.paletteAlpha = std::move(alpha);
    s.samples = [count](int x, int y) {
      return std::vector<uint32_t>{static_cast<uint32_t>(Cell(x, y, 16, count))};
    };
    return s;
  };
  auto expectPaletted = [&](const PngSpec& s) {
    return [&s](int x, int y) {
      const uint32_t i = s.samples(x, y)[0];
      const png_color c = s.palette[i];
      const uint8_t a = i < s.paletteAlpha.size() ? s.paletteAlpha[i] : 255;
      return PF_Pixel{a, c.red, c.green, c.blue};
    };
  };
  PngSpec grey1;
  grey1.colourType = PNG_COLOR_TYPE_GRAY;
  grey1.depth = 1;
  grey1.samples = [](int x, int y) {
    return std::vector<uint32_t>{static_cast<uint32_t>(Cell(x, y, 8, 2))};
  };
  PngSpec grey16;
  grey16.colourType = PNG_COLOR_TYPE_GRAY;
  grey16.depth = 16;
  grey16.samples = [](int x, int y) {
    return std::vector<uint32_t>{257u * static_cast<uint32_t>(Cell(x, y, 32, 256))};
  };
  PngSpec rgb8;
  rgb8.colourType = PNG_COLOR_TYPE_RGB;
  rgb8.samples = [](int x, int y) {
    const auto k = static_cast<uint32_t>(Cell(x, y, 32, 256));
    return std::vector<uint32_t>{k, 255 - k, 7};
  };
  PngSpec greyAlpha8;
  greyAlpha8.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
  greyAlpha8.samples = [](int x, int y) {
    const auto k = static_cast<uint32_t>(Cell(x, y, 32, 256));
    return std::vector<uint32_t>{k, 255 - k};
  };
  PngSpec rgba16;
  rgba16.depth = 16;
  rgba16.samples = [](int x, int y) {
    const auto k = static_cast<uint32_t>(Cell(x, y, 32, 256));
    return std::vector<uint32_t>{257u * k, 257u * (255 - k), 257u * (k / 3), 257u * (128 + k / 2)};
  };

  const PngSpec palette1 = paletted(1, false), palette2 = paletted(2, false, {255, 128, 0}),
                palette4 = paletted(4, false), palette8 = paletted(8, false),
                palette1Interlaced = paletted(1, true), palette4Interlaced = paletted(4, true);
  const struct {
    const char* what;
    const PngSpec& spec;
    std::function<PF_Pixel(int, int)> expected;
  } cases[] = {
      {"1-bit palette", palette1, expectPaletted(palette1)},
      {"2-bit palette with transparency", palette2, expectPaletted(palette2)},
      {"4-bit palette", palette4, expectPaletted(palette4)},
      {"8-bit palette", palette8, expectPaletted(palette8)},
      {"1-bit palette, interlaced", palette1Interlaced, expectPaletted(palette1Interlaced)},
      {"4-bit palette, interlaced", palette4Interlaced, expectPaletted(palette4Interlaced)},
      {"1-bit grey", grey1,
       [](int x, int y) {
         const uint8_t v = Cell(x, y, 8, 2) ? 255 : 0;
         return PF_Pixel{255, v, v, v};
       }},
      {"16-bit grey", grey16,
       [](int x, int y) {
         const auto v = static_cast<uint8_t>(Cell(x, y, 32, 256));
         return PF_Pixel{255, v, v, v};
       }},
      {"8-bit RGB", rgb8,
       [](int x, int y) {
         const auto k = static_cast<uint8_t>(Cell(x, y, 32, 256));
         return PF_Pixel{255, k, static_cast<uint8_t>(255 - k), 7};
       }},
      {"8-bit grey with alpha", greyAlpha8,
       [](int x, int y) {
         const auto k = static_cast<uint8_t>(Cell(x, y, 32, 256));
         return PF_Pixel{static_cast<uint8_t>(255 - k), k, k, k};
       }},
      {"16-bit RGBA", rgba16,
       [](int x, int y) {
         const auto k = static_cast<uint8_t>(Cell(x, y, 32, 256));
         return PF_Pixel{static_cast<uint8_t>(128 + k / 2), k, static_cast<uint8_t>(255 - k),
                         static_cast<uint8_t>(k / 3)};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteSpecPng(dir / "p.png", c.spec, kWidth, kHeight));
    HostImage image;
    std::string error;
    ASSERT_TRUE(ReadPng(dir / "p.png", &image, &error)) << error;
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    HostImage expected;
    ASSERT_TRUE(expected.Allocate(kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) expected.Row(y)[x] = c.expected(x, y);
    EXPECT_TRUE(SameImage(image, expected));
  }
}

// The image data is counted at the file's own depth: a 1-bit file whose
// data stops one row short is still refused before anything is decoded.
TEST(HostPictures, AShortLowDepthPngIsRefused) {
  TempDir dir;
  PngSpec s;
  s.colourType = PNG_COLOR_TYPE_GRAY;
  s.depth = 1;
  s.samples = [](int x, int y) {
    return std::vector<uint32_t>{static_cast<uint32_t>((x * 7 + y * 13) % 3 == 0)};
  };
  ASSERT_TRUE(WriteSpecPng(dir / "full.png", s, 64, 48));
  // The same header over the rows of a picture one row shorter.
  ASSERT_TRUE(WriteSpecPng(dir / "short.png", s, 64, 47));
  std::string full = testing::Slurp(dir / "full.png"), cut = testing::Slurp(dir / "short.png");
  const size_t idat = cut.find("IDAT") - 4;
  const std::string spliced = full.substr(0, idat) + cut.substr(idat);
  std::ofstream(dir / "spliced.png", std::ios::binary) << spliced;
  HostImage image;
  std::string error;
  EXPECT_FALSE(ReadPng(dir / "spliced.png", &image, &error));
  EXPECT_NE(error.find("damaged PNG (the data is too short for 64 x 48 pixels)"), std::string::npos)
      << error;
}

// Image data that cannot fill the picture is refused before the picture is
// made, for what it is: data that ends short (an interlaced picture counted
// over all seven passes) or data that does not inflate.
TEST(HostPictures, ImageDataThatCannotFillThePictureIsRefusedForWhatItIs) {
  TempDir dir;
  constexpr uint32_t kWidth = 256, kHeight = 192;
  const uint64_t interlaced = testing::InterlacedBytes(kWidth, kHeight, 32);
  // The first 1,000 bytes of a stream, which stops unfinished.
  std::string noise(4000, '\0');
  std::mt19937 random(5);
  for (char& c : noise) c = static_cast<char>(random());
  const std::string unfinished = testing::Deflated(noise).substr(0, 1000);
  const struct {
    const char* what;
    std::string png;
    std::string reason;
  } cases[] = {
      {"interlaced, its last pass a row short",
       PngFile(
           kWidth, kHeight, true,
           PngChunk("IDAT", testing::Deflated(std::string(interlaced - (1 + kWidth * 4), '\0')))),
       "the data is too short for 256 x 192 pixels"},
      {"a stream of a reserved block type",
       PngFile(kWidth, kHeight, false, PngChunk("IDAT", "\x78\x9c\xff\xff\xff\xff")),
       "the image data does not inflate"},
      {"a chunk longer than any may be after the first",
       PngFile(kWidth, kHeight, false,
               PngChunk("IDAT", unfinished) + std::string("\x80\0\0\0IDAT", 8)),
       "the image data does not inflate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir / "p.png", std::ios::binary) << c.png;
    HostImage image;
    std::string error;
    const AllocationMeter meter;
    EXPECT_FALSE(ReadPng(dir / "p.png", &image, &error));
    EXPECT_EQ(error, dir / "p.png" + ": damaged PNG (" + c.reason + ")");
    EXPECT_LT(meter.Largest(), size_t{kWidth} * kHeight * 4);  // no picture made
  }
}

// Runs korvo-host, which must end by itself: a host still running after a
// minute is stopped and reported as blocked (it never ends on its own).
testing::HostRun RunHostThatMustEnd(const TempDir& dir, std::vector<std::string> args) {
  testing::HostRun run;
  args.insert(args.begin(), KORVO_HOST_EXE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string errPath = dir / ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const bool spawned =
      posix_spawn(&pid, KORVO_HOST_EXE, &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) return run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) ::usleep(10000);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.err = "blocked";
    return run;
  }
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = testing::Slurp(errPath);
  std::filesystem::remove(errPath);
  return run;
}

// A FIFO given as a picture is refused at once, by either route, as the input
// or as a layer: nothing waits for a writer that never comes.
TEST(HostPictures, AFifoGivenAsAPictureIsRefusedAtOnce) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(WritePngAtomically(dir / "in.png", Gradient(8, 6), &error)) << error;
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.bmp").c_str(), 0600), 0);
  const std::string effect = std::string(KORVO_HOST_FIXTURES) + "/KorvoTestEffect.so";
  for (const std::string name : {"pipe.png", "pipe.bmp"}) {
    SCOPED_TRACE(name);
    for (const std::vector<std::string>& where :
         {std::vector<std::string>{"--input", dir / name},
          std::vector<std::string>{"--input", dir / "in.png", "--layer", "1=" + dir / name}}) {
      std::vector<std::string> args = {"render", effect, "--output", dir / "out.png"};
      args.insert(args.end(), where.begin(), where.end());
      const testing::HostRun run = RunHostThatMustEnd(dir, args);
      EXPECT_EQ(run.code, 2) << run.err;
      EXPECT_NE(run.err.find("cannot open " + dir / name + ": not a regular file"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
    }
  }
}

// A small file that declares the largest picture is refused before the
// picture is made, interlaced or not: the largest block asked for stays far
// below the 537 MB the declared picture would take.
TEST(HostPictures, APngIsMadeOnlyOnceItsDataIsKnownToBeThere) {
  TempDir dir;
  std::string noise(600000, '\0');  // incompressible: enough to pass a guess from the file's size
  std::mt19937 random(11);
  for (char& c : noise) c = static_cast<char>(random());
  for (const bool interlaced : {true, false}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    std::ofstream(dir / "big.png", std::ios::binary) << DeclaredPng(4095, 32767, interlaced, noise);
    HostImage image;
    std::string error;
    const AllocationMeter meter;
    EXPECT_FALSE(ReadPng(dir / "big.png", &image, &error));
    EXPECT_NE(error.find("damaged PNG (the data is too short for 4095 x 32767 pixels)"),
              std::string::npos)
        << error;
    EXPECT_LT(meter.Largest(), size_t{1} << 20);
  }
}

constexpr int32_t kCopyWidth = 1024, kCopyHeight = 768;
constexpr int64_t kPictureBytes = int64_t{kCopyWidth} * kCopyHeight * 4;

// Reading a PNG makes the picture once: no decoded rows beside it, no second
// picture to convert into, whether interlaced or not.
TEST(HostPictures, ReadingAPngMakesOneCopy) {
  TempDir dir;
  PngSpec s;
  s.samples = [](int x, int y) {
    return std::vector<uint32_t>{static_cast<uint32_t>(x & 255), static_cast<uint32_t>(y & 255),
                                 static_cast<uint32_t>((x ^ y) & 255),
                                 static_cast<uint32_t>((x + y) & 255)};
  };
  for (const bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    s.interlaced = interlaced;
    ASSERT_TRUE(WriteSpecPng(dir / "p.png", s, kCopyWidth, kCopyHeight));
    HostImage image;
    std::string error;
    const AllocationMeter meter;
    ASSERT_TRUE(ReadPng(dir / "p.png", &image, &error)) << error;
    EXPECT_LT(meter.PeakAboveStart(), kPictureBytes + kPictureBytes / 8);
    EXPECT_EQ(image.Row(5)[7].red, 7);
    EXPECT_EQ(image.Row(5)[7].alpha, 12);
  }
}

// Writing a PNG hands libpng the picture's own rows: no copy is made.
TEST(HostPictures, WritingAPngMakesNoCopy) {
  TempDir dir;
  const HostImage image = Gradient(kCopyWidth, kCopyHeight);
  std::string error;
  PendingOutput output;
  const AllocationMeter meter;
  ASSERT_TRUE(Succeeded(WriteOutputPicture(dir / "out.png", image, &output), &error)) << error;
  EXPECT_LT(meter.PeakAboveStart(), kPictureBytes / 8);
  HostImage back;
  ASSERT_TRUE(ReadPng(output.TemporaryPath(), &back, &error)) << error;
  EXPECT_TRUE(SameImage(back, image));
}

// A bitmap is written from the picture's own rows, one at a time: for the
// same card, `sample` peaks no higher writing a bitmap than writing a PNG
// (a copy of the card would add 33 MB), and the file holds the bytes of the
// media library's own bitmap of the picture.
TEST(HostPictures, WritingABitmapMakesNoCopy) {
  TempDir dir;
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{40, 30}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const HostImage image = Gradient(w, h);
    std::string error;
    PendingOutput output;
    ASSERT_TRUE(Succeeded(WriteOutputPicture(dir / "host.bmp", image, &output), &error)) << error;
    MemHandle* dib = CreateAlphaDib(w, h);
    DibFormat f;
    ASSERT_TRUE(DescribeDib(dib, &f));
    for (int32_t y = 0; y < h; ++y) {
      auto* out = static_cast<uint8_t*>(dib->data) + f.TopRowOffset(y);
      for (int32_t x = 0; x < w; ++x) {
        const PF_Pixel p = image.Row(y)[x];
        std::memcpy(out + 4 * x, std::array<uint8_t, 4>{p.blue, p.green, p.red, p.alpha}.data(), 4);
      }
    }
    const bool written = WriteDIBFile((dir / "library.bmp").c_str(), dib);
    DisposeHandle(dib);
    ASSERT_TRUE(written);
    EXPECT_EQ(testing::Slurp(output.TemporaryPath()), testing::Slurp(dir / "library.bmp"));
  }
  const std::vector<std::string> size = {"--width", "4095", "--height", "2000"};
  auto sample = [&](const std::string& name) {
    std::vector<std::string> args = {"sample", dir / name};
    args.insert(args.end(), size.begin(), size.end());
    return testing::RunHost(dir, args);
  };
  const testing::HostRun png = sample("card.png"), bmp = sample("card.bmp");
  ASSERT_EQ(png.code, 0) << png.err;
  ASSERT_EQ(bmp.code, 0) << bmp.err;
  EXPECT_LT(bmp.maxResidentKb, png.maxResidentKb + 8 * 1024);
}

const PF_Pixel* g_renderedInput = nullptr;
PF_Err RecordInput(PF_Cmd cmd, PF_InData*, PF_OutData*, PF_ParamDef** params, PF_LayerDef*, void*) {
  if (cmd == PF_Cmd_RENDER && params != nullptr && params[0] != nullptr)
    g_renderedInput = params[0]->u.ld.data;
  return PF_Err_NONE;
}

// The session takes the pictures over: the input world a plug-in renders
// from is the picture that was read, and only the output world is made
// beside it. A layer that is not downsampled is kept as it came, too.
TEST(HostPictures, TheSessionKeepsOneCopyOfThePictures) {
  HostSession session(RecordInput);
  HostImage input = Gradient(kCopyWidth, kCopyHeight);
  const PF_Pixel* const pixels = input.pixels.data();
  {
    const AllocationMeter meter;
    const auto failure = session.SetInput(std::move(input), {});
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_LT(meter.PeakAboveStart(), kPictureBytes + kPictureBytes / 8);  // the output world
  }
  EXPECT_EQ(session.FullWidth(), kCopyWidth);
  EXPECT_EQ(session.FullHeight(), kCopyHeight);
  {
    HostImage layer = Gradient(kCopyWidth, kCopyHeight);
    const AllocationMeter meter;
    const auto failure = session.SetLayer(1, std::move(layer));
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_LT(meter.PeakAboveStart(), kPictureBytes / 8);
  }
  g_renderedInput = nullptr;
  session.Call(PF_Cmd_RENDER);
  EXPECT_EQ(g_renderedInput, pixels);
}

}  // namespace
}  // namespace korvo::host
