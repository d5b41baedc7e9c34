// How the host's failures are told apart: whatever a file is called, its
// name never makes bad input pass for the host running out of memory, and
// memory that runs out anywhere in reading, setting up or writing a picture
// is never reported as bad input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "host/bmp_io.h"
#include "host/host_session.h"
#include "host/picture_file.h"
#include "host/temp_output.h"
#include "tests/host/allocation_meter.h"
#include "tests/host/host_test_util.h"
#include "tests/media/media_test_util.h"

namespace korvo::host {
namespace {

using testing::AllocationFailure;
using testing::Gradient;
using testing::HostRun;
using testing::PngChunk;
using testing::PngFile;
using testing::RunHost;
using testing::TempDir;

// Files called "out of memory" that are missing, damaged or not pictures
// are bad input (exit code 2), as any other name would be.
TEST(HostFailureKinds, AFileNamedOutOfMemoryIsBadInput) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(WritePngAtomically(dir / "in.png", Gradient(8, 6), &error)) << error;
  std::ofstream(dir / "Out of Memory.png") << "not a picture";
  std::ofstream(dir / "out of memory.bmp") << "not a picture";
  const std::string effect = std::string(KORVO_HOST_FIXTURES) + "/KorvoTestEffect.so";
  const std::string in = dir / "in.png", out = dir / "out.png";
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"missing input",
       {"render", effect, "--input", dir / "out of memory.png", "--output", out},
       "cannot open"},
      {"missing bitmap input",
       {"render", effect, "--input", dir / "out of memory.bmp.bmp", "--output", out},
       "cannot open"},
      {"damaged input",
       {"render", effect, "--input", dir / "Out of Memory.png", "--output", out},
       "not a PNG"},
      {"damaged bitmap layer",
       {"render", effect, "--input", in, "--output", out, "--layer",
        "7=" + dir / "out of memory.bmp"},
       "not a readable bitmap"},
      {"missing output folder",
       {"render", effect, "--input", in, "--output", dir / "out of memory/out.png"},
       "cannot write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HostRun run = RunHost(dir, c.args);
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Runs `step` with its k-th allocation failing, for k = 0, 1, ... until a
// run meets no failure, which must then succeed. A failure that a run
// reports is the host's own (exit code 3), never bad input; so is a
// std::bad_alloc that escapes (the command line turns it into exit code 3).
// `after` checks and clears what each run leaves.
void EveryAllocationFailureIsTheHosts(const std::function<std::optional<Failure>()>& step,
                                      const std::function<void(bool failed)>& after = {}) {
  for (int64_t k = 0; k < 100000; ++k) {
    std::optional<Failure> failure;
    bool threw = false, happened = false;
    {
      const AllocationFailure fail(k);
      try {
        failure = step();
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      happened = fail.Happened();
    }
    SCOPED_TRACE("allocation " + std::to_string(k));
    if (after) after(failure.has_value() || threw);
    if (!happened) {
      EXPECT_FALSE(failure) << failure->message;
      EXPECT_FALSE(threw);
      EXPECT_GT(k, 0);
      return;
    }
    if (failure) {
      EXPECT_EQ(failure->code, kExitHostFailure) << failure->message;
    }
  }
  ADD_FAILURE() << "the step never ran without a failure";
}

std::string Zeros(uint64_t count) { return std::string(count, '\0'); }

TEST(HostFailureKinds, MemoryThatRunsOutInAReaderIsTheHosts) {
  TempDir dir;
  std::string error;
  // More than one buffer of zlib's output, which takes its window only after the first.
  ASSERT_TRUE(WritePngAtomically(dir / "rgba.png", Gradient(128, 96), &error)) << error;
  ASSERT_TRUE(WriteBmpAtomically(dir / "argb.bmp", Gradient(40, 30), &error)) << error;
  const std::string palette =
      PngChunk("PLTE", std::string("\xff\x00\x00\x00\xff\x00\x00\x00\xff", 9)) +
      PngChunk("tRNS", std::string("\x80", 1));
  std::ofstream(dir / "interlaced.png", std::ios::binary)
      << PngFile(16, 12, true,
                 PngChunk("IDAT", testing::Deflated(Zeros(testing::InterlacedBytes(16, 12, 32)))));
  std::ofstream(dir / "palette.png", std::ios::binary) << PngFile(
      16, 12, true,
      palette + PngChunk("IDAT", testing::Deflated(Zeros(testing::InterlacedBytes(16, 12, 4)))), 4,
      3);
  std::ofstream(dir / "grey16.png", std::ios::binary) << PngFile(
      16, 12, false, PngChunk("IDAT", testing::Deflated(Zeros(12 * (1 + 16 * 2)))), 16, 0);
  korvo::testing::BmpSpec rle;
  rle.width = 5;
  rle.height = 3;
  rle.bits = 8;
  rle.compression = 1;
  rle.colorsUsed = 2;
  rle.table = {0x102030, 0x405060};
  rle.data = std::vector<uint8_t>{5, 1, 0, 0, 3, 0, 0, 0, 5, 1, 0, 1};
  const std::vector<uint8_t> rleBytes = korvo::testing::BuildBmp(rle);
  std::ofstream(dir / "rle.bmp", std::ios::binary)
      .write(reinterpret_cast<const char*>(rleBytes.data()),
             static_cast<std::streamsize>(rleBytes.size()));
  for (const char* name :
       {"rgba.png", "interlaced.png", "palette.png", "grey16.png", "argb.bmp", "rle.bmp"}) {
    SCOPED_TRACE(name);
    HostImage expected, image;
    ASSERT_TRUE(ReadImageFile(dir / name, &expected, &error)) << error;
    EveryAllocationFailureIsTheHosts(
        [&] {
          image = HostImage{};
          return ReadImageFile(dir / name, &image);
        },
        [&](bool failed) {
          if (!failed) {
            EXPECT_TRUE(testing::SameImage(image, expected));
          }
        });
  }
}

PF_Err DoNothing(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*) {
  return PF_Err_NONE;
}

TEST(HostFailureKinds, MemoryThatRunsOutSettingUpTheWorldsIsTheHosts) {
  RenderSettings half;
  half.downsampleDen = 2;
  const HostImage input = Gradient(40, 30), layer = Gradient(20, 16);
  EveryAllocationFailureIsTheHosts([&]() -> std::optional<Failure> {
    HostSession session(DoNothing);
    if (auto f = session.SetInput(HostImage(input), half)) return f;
    return session.SetLayer(1, HostImage(layer));
  });
}

// Through the path a run takes: the temporary an output is written to,
// which holds the whole picture when the write succeeds, and nothing left
// behind once the output goes away when it fails.
TEST(HostFailureKinds, MemoryThatRunsOutInAWriterIsTheHosts) {
  TempDir dir;
  const HostImage picture = Gradient(40, 30);
  for (const char* name : {"out.png", "out.bmp"}) {
    SCOPED_TRACE(name);
    std::optional<PendingOutput> output;
    EveryAllocationFailureIsTheHosts(
        [&] {
          output.emplace();
          return WriteOutputPicture(dir / name, picture, &*output);
        },
        [&](bool failed) {
          if (!failed) {
            HostImage written;
            std::string error;
            EXPECT_TRUE(
                Succeeded(PictureFormatOf(name).read(output->TemporaryPath(), &written), &error))
                << error;
            EXPECT_TRUE(testing::SameImage(written, picture));
          }
          output.reset();
          EXPECT_EQ(dir.Files(), std::vector<std::string>{});
        });
  }
}

}  // namespace
}  // namespace korvo::host
