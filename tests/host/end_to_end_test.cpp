// korvo-host as a user runs it, on the fixture effect.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "host/elf_reader.h"
#include "host/message_text.h"
#include "tests/media/media_test_util.h"
#include "platform/resources.h"
#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

using testing::DeclaredPng;
using testing::Gradient;
using testing::HostRun;
using testing::InterruptedRun;
using testing::InterruptWhileWriting;
using testing::RunHost;
using testing::SameImage;
using testing::TempDir;

using testing::kEffect;
using testing::kFixtures;

class HostEndToEnd : public testing::FolderWithInput {
 protected:
  // Builds a render command for the fixture's in.png and out.png and appends `extra` after the
  // fixed arguments, so each test adds only its own options; `plugin` lets a test run a modified
  // copy of the effect instead.
  HostRun Render(std::vector<std::string> extra, const std::string& plugin = kEffect) {
    std::vector<std::string> args = {"render",       plugin,     "--input",
                                     dir / "in.png", "--output", dir / "out.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunHost(dir, args);
  }
  // Reads out.png back. A failed read is recorded with EXPECT rather than ASSERT, so the caller
  // still gets an image, possibly an empty one, and goes on checking.
  HostImage Output() {
    HostImage img;
    std::string error;
    EXPECT_TRUE(ReadPng(dir / "out.png", &img, &error)) << error;
    return img;
  }
  // The values the fixture stamps into the first row.
  std::vector<uint32_t> Stamp() {
    // Packs each of the first-row pixels into one word with alpha in the top byte, then red, green
    // and blue. For example, alpha 0xFF, red 0xFF, green 0x80, blue 0x00 gives 0xFFFF8000.
    const HostImage img = Output();
    std::vector<uint32_t> v;
    // Stops at 19 values or the image width, whichever is smaller, so a narrow output yields a
    // short vector; the tests assert a size of 19 before indexing.
    for (int32_t x = 0; x < std::min(img.width, 19); ++x) {
      const PF_Pixel p = img.Row(0)[x];
      v.push_back((uint32_t{p.alpha} << 24) | (uint32_t{p.red} << 16) | (uint32_t{p.green} << 8) |
                  p.blue);
    }
    return v;
  }
};

TEST_F(HostEndToEnd, DefaultRenderCopiesTheInputExactly) {
  const HostRun run = Render({});
  ASSERT_EQ(run.code, 0) << run.err;
  // With no parameters the fixture's default mode must reproduce the 40 by 30 gradient pixel for
  // pixel.
  EXPECT_TRUE(SameImage(Output(), Gradient(40, 30)));
  // Only the input and the output are left: no temporary.
  auto files = dir.Files();
  // Files() gives no order that the test relies on, so the list is sorted before it is compared.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"in.png", "out.png"}));
}

TEST_F(HostEndToEnd, DefaultsReachThePlugIn) {
  const HostRun run = Render({"--param", "Mode=Stamp"});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto v = Stamp();
  ASSERT_EQ(v.size(), 19u);
  // Slider and angle values arrive in 16.16 fixed point: the default 50 is 50 × 65536 = 3276800.
  EXPECT_EQ(v[0], 50u * 65536);         // Amount
  EXPECT_EQ(v[1], 30u * 65536);         // Angle
  EXPECT_EQ(v[2], 0u);                  // Invert
  EXPECT_EQ(v[3], 0xFFFF8000u);         // Tint
  // Point defaults are fractions of the layer size: 50% of width 40 is 20, and 25% of height 30 is
  // 7.5, which is 7 × 65536 + 32768 in 16.16 form.
  EXPECT_EQ(v[4], 20u * 65536);         // Centre: 50% of 40
  EXPECT_EQ(v[5], 7u * 65536 + 32768);  // 25% of 30
  EXPECT_EQ(v[6], 3u);                  // Mode
  // Entries 7 to 18 hold render settings rather than parameters; the next test shows which of them
  // change with --downsample, --quality and the time options.
  EXPECT_EQ(v[7], 40u);
  EXPECT_EQ(v[8], 30u);
  EXPECT_EQ(v[9], 1u);
  EXPECT_EQ(v[10], 1u);
  EXPECT_EQ(v[11], 40u);
  EXPECT_EQ(v[12], 30u);
  EXPECT_EQ(v[13], uint32_t{PF_Quality_HI});
  EXPECT_EQ(v[14], 0u);
  EXPECT_EQ(v[15], 1u);
  EXPECT_EQ(v[16], 1u);
  EXPECT_EQ(v[17], 40u);
  // This count includes the input layer at index 0, which is why eight user parameters give 9.
  EXPECT_EQ(v[18], 9u);  // the input layer and eight parameters
}

TEST_F(HostEndToEnd, ValuesOfEveryKindAndTheRenderSettingsReachThePlugIn) {
  // Parameter names are matched without regard to case ("angle" finds Angle), and Mode is given by
  // its item number instead of its name.
  const HostRun run = Render({"--param",      "Amount=12.5",
                              "--param",      "angle=-45",
                              "--param",      "Invert=on",
                              "--param",      "Tint=#102030",
                              "--param",      "Centre=10,20",
                              "--param",      "Mode=3",
                              "--time",       "7",
                              "--time-step",  "2",
                              "--time-scale", "30",
                              "--quality",    "draft",
                              "--downsample", "1/2"});
  ASSERT_EQ(run.code, 0) << run.err;
  const auto v = Stamp();
  ASSERT_EQ(v.size(), 19u);
  // 12.5 in 16.16 fixed point is 12 × 65536 plus half of 65536.
  EXPECT_EQ(v[0], 12u * 65536 + 32768);
  // A negative angle reaches the plug-in as the two's-complement bit pattern of -45 × 65536.
  EXPECT_EQ(v[1], static_cast<uint32_t>(-45 * 65536));
  EXPECT_EQ(v[2], 1u);
  EXPECT_EQ(v[3], 0xFF102030u);
  // Point coordinates are scaled by the downsample factor: 10 and 20 layer pixels at 1/2 become 5
  // and 10.
  EXPECT_EQ(v[4], 5u * 65536);  // 10 layer pixels at half resolution
  EXPECT_EQ(v[5], 10u * 65536);
  EXPECT_EQ(v[6], 3u);
  EXPECT_EQ(v[7], 40u);  // in-data keeps the full size
  EXPECT_EQ(v[8], 30u);
  EXPECT_EQ(v[9], 1u);
  // Entries 9 and 10 follow the --downsample fraction: 1 and 1 by default, 1 and 2 for 1/2.
  EXPECT_EQ(v[10], 2u);
  EXPECT_EQ(v[11], 20u);  // the worlds are downsampled
  EXPECT_EQ(v[12], 15u);
  EXPECT_EQ(v[13], uint32_t{PF_Quality_LO});
  // Entries 14 to 16 carry --time, --time-step and --time-scale. Without those options they are 0,
  // 1 and 1.
  EXPECT_EQ(v[14], 7u);
  EXPECT_EQ(v[15], 2u);
  EXPECT_EQ(v[16], 30u);
  EXPECT_EQ(v[17], 20u);
}

TEST_F(HostEndToEnd, DownsampledOutputTruncates) {
  std::string error;
  // Overwrites the fixture's input with an odd-sized picture, so halving has remainders to drop.
  ASSERT_TRUE(WritePngAtomically(dir / "in.png", Gradient(101, 3), &error));
  const HostRun run = Render({"--downsample", "1/2", "--param", "Invert=1"});
  ASSERT_EQ(run.code, 0) << run.err;
  const HostImage out = Output();
  // Halving takes the floor: 101 / 2 = 50.5 becomes 50, and 3 / 2 = 1.5 becomes 1.
  EXPECT_EQ(out.width, 50);
  EXPECT_EQ(out.height, 1);
}

TEST_F(HostEndToEnd, LayerParametersTakeTheirPictureTheInputOrNothing) {
  std::string error;
  HostImage other = Gradient(40, 30);
  // Setting blue to 99 everywhere makes this picture differ from the input gradient, so the output
  // shows which picture the layer parameter received.
  for (PF_Pixel& p : other.pixels) p.blue = 99;
  ASSERT_TRUE(WritePngAtomically(dir / "other.png", other, &error));

  // Parameter 7 is "Other Layer". `--layer 7=path` gives it its own picture, and Mode=Layer copies
  // that picture to the output.
  HostRun run = Render({"--param", "Mode=Layer", "--layer", "7=" + (dir / "other.png")});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(SameImage(Output(), other));

  run = Render({"--param", "Mode=Layer"});  // default: the layer itself
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(SameImage(Output(), Gradient(40, 30)));

  // Layer B defaults to none, so the fixture draws its own marker colour. Pure red at (5, 5)
  // cannot come from the gradient.
  run = Render({"--param", "Mode=Layer B"});  // default: none
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Output().Row(5)[5].red, 255);
  EXPECT_EQ(Output().Row(5)[5].green, 0);
}

TEST_F(HostEndToEnd, WorldCallbacksFillAndCopy) {
  const HostRun run = Render({"--param", "Mode=World", "--param", "Tint=#0A0B0C"});
  ASSERT_EQ(run.code, 0) << run.err;
  const HostImage out = Output();
  // The whole output must be the tint 0x0A, 0x0B, 0x0C written at full opacity; only red and blue
  // are checked.
  for (const PF_Pixel& p : out.pixels) {
    ASSERT_EQ(p.alpha, 255);
    ASSERT_EQ(p.red, 10);
    ASSERT_EQ(p.blue, 12);
  }
}

TEST_F(HostEndToEnd, PlugInErrorMessageGoesToStderrWithoutOutput) {
  const HostRun run = Render({"--param", "Mode=Fail"});
  // Exit code 1 marks a failure that the plug-in reports, as distinct from bad input (2) and the
  // host running out of memory (3).
  EXPECT_EQ(run.code, 1);
  // The message comes from the plug-in's own string table.
  EXPECT_NE(run.err.find("Sorry, Korvo Effects only supports editing one effect at a time."),
            std::string::npos)
      << run.err;
  // A failed render leaves neither the output nor a temporary file, so only in.png remains in the
  // folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
  EXPECT_EQ(dir.Files().size(), 1u);  // in.png only
}

// Writes a PNG of any size with libpng's simple interface (the host's own
// writer refuses widths it cannot handle).
bool WriteWidePng(const std::string& path, int width, int height) {
  // Zero-initialises the simplified-API struct, as libpng's simple interface requires before the
  // version is set.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  // Every byte is 200, so the content is plain; only the declared size matters to the tests that
  // use this file.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 200);
  // A row stride of 0 lets libpng compute the stride from the width and format. The call returns
  // nonzero on success.
  return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

TEST_F(HostEndToEnd, BadInputIsRefusedWithExitCode2AndNoOutput) {
  {
    // Prepares every bad file before any case runs: plain text, a PNG cut to half of in.png's
    // bytes, a fake library, pictures 4096 and 4095 pixels wide, and an ELF with another machine
    // type.
    std::ofstream(dir / "text.png") << "not a picture";
    const std::string png = testing::Slurp(dir / "in.png");
    std::ofstream(dir / "cut.png", std::ios::binary) << png.substr(0, png.size() / 2);
    std::ofstream(dir / "fake.so") << "not a library";
    ASSERT_TRUE(WriteWidePng(dir / "wide.png", 4096, 2));
    // At width 4095 and height 1, a --downsample of 1/2 gives 2047 by 0, which the "empty
    // downsample" case expects to be refused as empty.
    ASSERT_TRUE(WriteWidePng(dir / "widest.png", 4095, 1));
    // The fixture effect as if built for AArch64 (e_machine 183).
    std::string elf = testing::Slurp(kEffect);
    // Bytes 18 and 19 of an ELF header are the little-endian e_machine field, so these two writes
    // set it to 183.
    elf[18] = static_cast<char>(183);
    elf[19] = 0;
    std::ofstream(dir / "aarch64.so", std::ios::binary) << elf;
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  // `out` is the same path in every case, so checking after each run that it does not exist covers
  // every way of failing.
  const std::string in = dir / "in.png", out = dir / "out.png";
  // Each case names what it tries, the full command line, and a piece of text that must appear in
  // stderr.
  const std::vector<Case> cases = {
      {"missing input",
       {"render", kEffect, "--input", dir / "none.png", "--output", out},
       "cannot open"},
      {"not a PNG", {"render", kEffect, "--input", dir / "text.png", "--output", out}, "not a PNG"},
      {"cut PNG", {"render", kEffect, "--input", dir / "cut.png", "--output", out}, "damaged PNG"},
      {"too wide", {"render", kEffect, "--input", dir / "wide.png", "--output", out}, "width 4096"},
      {"too wide layer",
       {"render", kEffect, "--input", in, "--output", out, "--layer", "7=" + (dir / "wide.png")},
       "width 4096"},
      {"unknown parameter",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Colour=1"},
       "unknown parameter \"Colour\""},
      {"slider above",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Amount=100.5"},
       "outside 0 .. 100"},
      {"slider below",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Amount=-1"},
       "outside 0 .. 100"},
      {"slider NaN",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Amount=nan"},
       "not a number"},
      {"slider huge",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Amount=1e300"},
       "1e300 is outside 0 .. 100"},
      {"angle",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Angle=40000"},
       "outside"},
      {"checkbox",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Invert=maybe"},
       "on/off"},
      {"colour",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Tint=#12345"},
       "#RRGGBB"},
      {"point outside",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Centre=41,3"},
       "outside the layer"},
      {"point text",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Centre=3"},
       "not a point"},
      {"popup number",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Mode=8"},
       "outside items 1 .. 7"},
      {"popup text",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Mode=Blend"},
       "not one of"},
      {"layer as param",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Other Layer=1"},
       "--layer 7="},
      {"layer index",
       {"render", kEffect, "--input", in, "--output", out, "--layer", "3=" + in},
       "not a layer parameter"},
      {"no PiPL",
       {"render", kFixtures + "/KorvoTestNoPiPL.so", "--input", in, "--output", out},
       "no PiPL"},
      {"no main",
       {"render", kFixtures + "/KorvoTestNoMain.so", "--input", in, "--output", out},
       "no entry point main"},
      {"main is data",
       {"render", kFixtures + "/KorvoTestDataMain.so", "--input", in, "--output", out},
       "has no entry point main"},
      {"info main is data",
       {"info", kFixtures + "/KorvoTestDataMain.so"},
       "has no entry point main"},
      {"other architecture",
       {"render", dir / "aarch64.so", "--input", in, "--output", out},
       "built for AArch64"},
      {"info other architecture", {"info", dir / "aarch64.so"}, "built for AArch64"},
      {"not ELF", {"render", dir / "fake.so", "--input", in, "--output", out}, "not an ELF file"},
      {"unknown plug-in",
       {"render", "KorvoFXNothing", "--input", in, "--output", out},
       "not found"},
      {"downsample",
       {"render", kEffect, "--input", in, "--output", out, "--downsample", "3/2"},
       "--downsample"},
      {"downsample zero",
       {"render", kEffect, "--input", in, "--output", out, "--downsample", "0/2"},
       "--downsample"},
      {"empty downsample",
       {"render", kEffect, "--input", dir / "widest.png", "--output", out, "--downsample", "1/2"},
       "empty"},
      {"quality",
       {"render", kEffect, "--input", in, "--output", out, "--quality", "good"},
       "--quality"},
      {"time scale",
       {"render", kEffect, "--input", in, "--output", out, "--time-scale", "0"},
       "--time-scale"},
      {"no output", {"render", kEffect, "--input", in}, "--output"},
      {"output folder",
       {"render", kEffect, "--input", in, "--output", dir / "no/such/out.png"},
       "cannot write"},
      {"unknown option",
       {"render", kEffect, "--input", in, "--output", out, "--fast"},
       "unknown option --fast"},
      {"unknown command", {"paint", kEffect}, "unknown command"},
      {"repeated input",
       {"render", kEffect, "--input", in, "--input", in, "--output", out},
       "--input is given twice"},
      {"repeated quality",
       {"render", kEffect, "--input", in, "--output", out, "--quality", "best", "--quality",
        "draft"},
       "--quality is given twice"},
      {"repeated param",
       {"render", kEffect, "--input", in, "--output", out, "--param", "Amount=1", "--param",
        "Amount=2"},
       "parameter \"Amount\" is given twice"},
      {"repeated param by other names",
       {"render", kEffect, "--input", in, "--output", out, "--param", "amount=1", "--param",
        "#1=2"},
       "parameter \"Amount\" is given twice"},
      {"repeated layer",
       {"render", kEffect, "--input", in, "--output", out, "--layer", "7=" + in, "--layer",
        "7=" + in},
       "layer 7 is given twice"},
      {"repeated json", {"info", kEffect, "--json", "--json"}, "--json is given twice"},
      {"info with a param", {"info", kEffect, "--param", "Amount=1"}, "info does not take --param"},
      {"info with a time", {"info", kEffect, "--time", "3"}, "info does not take --time"},
      {"render with a width",
       {"render", kEffect, "--input", in, "--output", out, "--width", "3"},
       "render does not take --width"},
      {"render as json",
       {"render", kEffect, "--input", in, "--output", out, "--json"},
       "render does not take --json"},
      {"sample with a param",
       {"sample", out, "--param", "Amount=1"},
       "sample does not take --param"},
      {"sample with a quality",
       {"sample", out, "--quality", "best"},
       "sample does not take --quality"},
      {"info no plug-in", {"info"}, "info takes one PLUGIN"},
      {"info not ELF", {"info", dir / "fake.so"}, "not an ELF file"},
  };
  // Each bad command must exit with 2, name its problem, print exactly one line to stderr, and
  // leave no output file.
  for (const Case& c : cases) {
    const HostRun run = RunHost(dir, c.args);
    EXPECT_EQ(run.code, 2) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    // Exactly one newline means the whole complaint is a single line, with nothing else printed
    // before or after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
  // Across all cases, no temporary output with ".tmp" in its name may be left in the folder.
  for (const std::string& f : dir.Files()) EXPECT_EQ(f.find(".tmp"), std::string::npos) << f;
}

// A picture that declares far more than its data holds is refused quickly,
// without first making the whole declared picture (4095 x 32767 is 537 MB).
TEST_F(HostEndToEnd, APictureWhoseDataRunsOutFailsAtOnce) {
  // 700000 random bytes hardly compress, so the PNG carries real data, yet that is far less than
  // the 4095 × 32767 × 4 = 536723460 bytes the header declares.
  std::string noise(700000, '\0');  // incompressible: enough data to be believed at first
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  const struct {
    const char* what;
    std::string png;
  } cases[] = {
      {"a few bytes", DeclaredPng(4095, 32767, false, std::string(9, '\0'))},
      {"a few bytes, interlaced", DeclaredPng(4095, 32767, true, std::string(9, '\0'))},
      {"some rows", DeclaredPng(4095, 32767, false, noise)},
  };
  // The first case is the whole declared picture in under 80 bytes; the host must find the missing
  // data without first reserving the full size.
  EXPECT_LE(cases[0].png.size(), 80u);
  for (const auto& c : cases) {
    std::ofstream(dir / "short.png", std::ios::binary) << c.png;
    const HostRun run = RunHost(
        dir, {"render", kEffect, "--input", dir / "short.png", "--output", dir / "out.png"});
    EXPECT_EQ(run.code, 2) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find("damaged PNG"), std::string::npos) << c.what << ": " << run.err;
    // The whole declared picture would take 512 MiB; the sanitizers' own
    // bookkeeping needs room below the limit, so it is not drawn tight.
    EXPECT_LT(run.maxResidentKb, 256 * 1024) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png")) << c.what;
  }
}

// A render ended by a signal while it writes its output (SIGINT, SIGTERM,
// or any other whose default action ends a process: closing a terminal sends
// SIGHUP) leaves neither the output nor its temporary file behind, and ends
// as the signal does.
TEST_F(HostEndToEnd, AnInterruptedWriteLeavesNoTemporary) {
  std::string error;
  // 2000 × 200 pixels make the output write last long enough for the helper to stop the host
  // partway through.
  ASSERT_TRUE(WritePngAtomically(dir / "big.png", Gradient(2000, 200), &error)) << error;
  // Each of these signals ends a process by default. SIGRTMIN is included too, since it is not a
  // compile-time constant.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                           SIGPROF, SIGPOLL, SIGRTMIN}) {
    SCOPED_TRACE(signal);
    const InterruptedRun run = InterruptWhileWriting(
        dir, {"render", kEffect, "--input", dir / "big.png", "--output", dir / "out.png"},
        "out.png", signal);
    ASSERT_TRUE(run.spawned);
    // If the helper could not catch the write in progress, the case proves nothing; `runs` reports
    // how many attempts were made.
    ASSERT_TRUE(run.midWrite) << "the host finished its write before it was held, " << run.runs
                              << " times";
    // The host must end by the same signal it received, not with an exit code, so that its parent
    // sees how it ended.
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal) << run.status;
    auto files = dir.Files();
    std::sort(files.begin(), files.end());
    // in.png comes from the fixture folder and big.png from this test; neither out.png nor any
    // temporary may remain.
    EXPECT_EQ(files, (std::vector<std::string>{"big.png", "in.png"}));
  }
}

// Runs korvo-host with its address space limited to `megabytes`: exit code
// and stderr.
std::pair<int, std::string> RunHostWithMemory(const TempDir& dir, std::vector<std::string> args,
                                              long megabytes) {
  // Puts the executable in front as argv[0]. `args` is a by-value copy, so the char pointers taken
  // from it remain valid until execve.
  args.insert(args.begin(), KORVO_HOST_EXE);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string errPath = dir / ".stderr";
  // The limit is set only in the child after fork, so the test process keeps its own address
  // space.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Soft and hard limits are both megabytes << 20 bytes; for example, 150 gives 157286400.
    const struct rlimit limit = {static_cast<rlim_t>(megabytes) << 20,
                                 static_cast<rlim_t>(megabytes) << 20};
    const int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // stderr goes to a file so the parent can read it afterwards. Any setup failure ends the child
    // with 127 through _exit, which skips the copied parent state's exit handlers and buffers.
    if (fd < 0 || ::dup2(fd, 2) < 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    ::execve(KORVO_HOST_EXE, argv.data(), environ);
    ::_exit(127);
  }
  int status = 0;
  // Waiting is retried when a signal interrupts it, so the status is always read before the
  // child's stderr file is read.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string err = testing::Slurp(errPath);
  // Removes the stderr capture so that later checks of the folder's files do not see it.
  std::filesystem::remove(errPath);
  // A death by signal is reported as 128 plus the signal number, like a shell, so it never matches
  // the expected code 3.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

// When the host's own memory runs out it exits 3, which is neither a
// plug-in's error (1) nor bad input (2).
TEST_F(HostEndToEnd, TheHostsOwnOutOfMemoryExitsThree) {
#if defined(KORVO_SANITIZED)
  // A sanitizer reserves far more address space than 150 MB, so the limit would make the host fail
  // for the wrong reason.
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit a limited address space";
#endif
  std::string error;
  // Its input and output worlds take 131 MB each, more than the 150 MB
  // the host gets together.
  ASSERT_TRUE(WritePngAtomically(dir / "tall.png", Gradient(4095, 8000), &error)) << error;
  // Pictures of 262 MB or more in small files: a 1-bit grey PNG, a bitmap
  // of 8-bit runs, and an uncompressed 8-bit bitmap whose 134 MB of pixels
  // are a hole in the file, each more than the host's memory can hold.
  std::ofstream(dir / "grey.png", std::ios::binary) << testing::PngFile(
      4095, 16000, false,
      testing::PngChunk("IDAT", testing::Deflated(std::string(16000 * (1 + 512), '\0'))), 1, 0);
  {
    // BI_RLE8 bitmap (compression 1): each row has runs of up to 255 pixels of colour index 1,
    // then the 0,0 end-of-line code. 4095 gives sixteen runs of 255 and one of 15.
    korvo::testing::BmpSpec runs;
    runs.width = 4095;
    runs.height = 16000;
    runs.bits = 8;
    runs.compression = 1;
    runs.colorsUsed = 2;
    runs.table = {0x102030, 0x405060};
    runs.data.emplace();
    for (int y = 0; y < 16000; ++y) {
      for (int x = 0; x < 4095; x += 255)
        runs.data->insert(runs.data->end(), {static_cast<uint8_t>(std::min(255, 4095 - x)), 1});
      runs.data->insert(runs.data->end(), {0, 0});
    }
    const std::vector<uint8_t> bytes = korvo::testing::BuildBmp(runs);
    std::ofstream(dir / "runs.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // An uncompressed 8-bit bitmap of width 4092, a multiple of 4, so each row is exactly 4092
    // bytes with no padding.
    korvo::testing::BmpSpec hole;
    hole.width = 4092;
    hole.height = 32767;
    hole.bits = 8;
    hole.colorsUsed = 2;
    hole.table = {0x102030, 0x405060};
    hole.data.emplace();
    const std::vector<uint8_t> header = korvo::testing::BuildBmp(hole);
    std::ofstream(dir / "hole.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(header.data()),
               static_cast<std::streamsize>(header.size()));
    // Extending the file after its header adds 4092 × 32767 = 134082564 zero bytes that take no
    // disk space; decoded as 4-byte pixels they come to about 536 MB.
    std::filesystem::resize_file(dir / "hole.bmp", header.size() + uint64_t{4092} * 32767);
  }
  const struct {
    const char* what;
    std::vector<std::string> args;
    long megabytes;
  } cases[] = {
      {"sample", {"sample", dir / "card.png", "--width", "4095", "--height", "32767"}, 150},
      {"render",
       {"render", kEffect, "--input", dir / "tall.png", "--output", dir / "out.png"},
       150},
      {"a PNG input",
       {"render", kEffect, "--input", dir / "grey.png", "--output", dir / "out.png"},
       150},
      {"a layer of runs",
       {"render", kEffect, "--input", dir / "in.png", "--output", dir / "out.png", "--layer",
        "7=" + dir / "runs.bmp"},
       150},
      {"a bitmap input",
       {"render", kEffect, "--input", dir / "hole.bmp", "--output", dir / "out.png"},
       100},
  };
  for (const auto& c : cases) {
    const auto [code, err] = RunHostWithMemory(dir, c.args, c.megabytes);
    EXPECT_EQ(code, 3) << c.what << ": " << err;
    EXPECT_NE(err.find("out of memory"), std::string::npos) << c.what << ": " << err;
    // The out-of-memory report must also be a single stderr line, like the bad-input messages.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "card.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

TEST_F(HostEndToEnd, DamagedPiPLIsRefused) {
  // A copy of the fixture whose PiPL declares more properties than it has.
  std::string bytes = testing::Slurp(kEffect);
  ElfSection section;
  std::string error;
  ASSERT_EQ(ReadElfSection(kEffect, kResourceSectionName, &section, &error), ElfResult::kOk)
      << error;
  ResourceView pipl;
  ASSERT_TRUE(FindResourceIn(section.bytes.data(), section.bytes.size(), kResourceTypePiPL,
                             kPiPLResourceId, kLanguageUSEnglish, &pipl));
  // Maps the resource's position within the section to an offset in the file, using the section's
  // file offset, so the same byte can be changed in `bytes`.
  const size_t at = section.fileOffset + static_cast<size_t>(pipl.data - section.bytes.data());
  // Asserts the expected 12 before changing it, so a rebuilt fixture whose layout differs fails
  // here rather than damaging the wrong byte.
  ASSERT_EQ(bytes[at + 6], 12);
  bytes[at + 6] = 13;
  std::ofstream(dir / "damaged.so", std::ios::binary) << bytes;
  // Restores the count, so the second copy differs from the fixture only in the kind byte.
  bytes[at + 6] = 12;
  bytes[at + 10 + 16] = 'X';  // kind eFKT -> eFKX
  std::ofstream(dir / "notfx.so", std::ios::binary) << bytes;

  HostRun run = Render({}, dir / "damaged.so");
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("PiPL is damaged"), std::string::npos) << run.err;
  run = Render({}, dir / "notfx.so");
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("not an effect"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
}

TEST_F(HostEndToEnd, InfoShowsResourcesAboutAndParameters) {
  const HostRun run = RunHost(dir, {"info", kEffect});
  ASSERT_EQ(run.code, 0) << run.err;
  // Each text must appear somewhere in stdout; the trailing "\n" in some of them pins where a line
  // ends.
  for (const char* text :
       {"Display name:      Korvo Test Effect", "Category:          Tests",
        "Global out flags:  0x00000005", "Match name:        Korvo Test Effect",
        "Effect version:    3.0 release, build 0 (0x00180600)",
        "string table (11 messages), version 3.0.0.0",
        "About:             Korvo Test Effect, v3.0\n",
        "Parameters (9):\n  0  (input layer)  layer     default the input\n",
        "  1  \"Amount\"       slider    default 50  range 0 .. 100\n",
        "  2  \"Angle\"        angle     default 30 degrees\n",
        "  3  \"Invert\"       checkbox  default off  \"Invert colours\"\n",
        "  4  \"Tint\"         colour    default #FF8000\n",
        "  5  \"Centre\"       point     default 50%,25% of the layer  inside the layer\n",
        "  6  \"Mode\"         popup     default 1 (Copy)  items 1 \"Copy\", 2 \"Fill\", 3 "
        "\"Stamp\"",
        "  7  \"Other Layer\"  layer     default the input\n",
        "  8  \"Layer B\"      layer     default none\n"})
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  // A successful info run prints nothing on stderr.
  EXPECT_TRUE(run.err.empty()) << run.err;
}

TEST_F(HostEndToEnd, InfoJsonAndLookupByName) {
  const HostRun run =
      RunHost(dir, {"info", "KorvoTestEffect", "--json"}, {"KORVO_PLUGIN_DIR=" + kFixtures});
  ASSERT_EQ(run.code, 0) << run.err;
  for (const char* text :
       {"\"display_name\": \"Korvo Test Effect\"", "\"global_out_flags\": 5",
        "\"effect_version\": 1574400", "\"about\": \"Korvo Test Effect, v3.0\"",
        "{\"index\": 6, \"name\": \"Mode\", \"kind\": \"popup\", \"default\": 1, \"items\": "
        "[\"Copy\", \"Fill\", \"Stamp\", \"Layer\", \"Layer B\", \"Fail\", \"World\"]",
        "\"kind\": \"slider\", \"default\": 50, \"min\": 0, \"max\": 100",
        "{\"index\": 3, \"name\": \"Invert\", \"kind\": \"checkbox\", \"default\": false, "
        "\"option_text\": \"Invert colours\""})
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  // The output must be exactly one JSON object, ending with a newline.
  EXPECT_EQ(run.out.front(), '{');
  EXPECT_EQ(run.out.substr(run.out.size() - 2), "}\n");
}

// info --json carries the plug-in's path as UTF-8 text: its characters as
// they are, the quote, the backslash and the control characters escaped,
// and a byte that is no part of a UTF-8 character as the text "\x9b" and
// the like, so that the JSON stays valid UTF-8.
TEST_F(HostEndToEnd, InfoJsonCarriesThePathAsUtf8) {
  // A folder name of these pieces, and what the JSON makes of each.
  const struct {
    std::string piece, json;
  } pieces[] = {
      {"plug\u00e9 \u20ac", "plug\u00e9 \u20ac"},
      {"\u0085\u009b", "\\u0085\\u009b"},
      {"\x9b"
       "a\xe9"
       "b",
       "\\\\x9ba\\\\xe9b"},
      {"\"\\", "\\\"\\\\"},
      {"\n\x7f", "\\n\\u007f"},
  };
  std::string folder, json;
  for (const auto& p : pieces) {
    folder += p.piece;
    json += p.json;
  }
  // The folder is named with raw bytes, including ones that are not valid UTF-8; the filesystem
  // accepts these byte names.
  std::filesystem::create_directory(dir / folder);
  std::filesystem::copy_file(kEffect, dir / (folder + "/KorvoTestEffect.so"));
  const HostRun run = RunHost(dir, {"info", dir / (folder + "/KorvoTestEffect.so"), "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  // Matches the whole "file" line, from its indentation to its trailing comma, so an escaping
  // error anywhere in the path fails the check.
  EXPECT_NE(run.out.find("  \"file\": \"" + dir.Path() + "/" + json + "/KorvoTestEffect.so\",\n"),
            std::string::npos)
      << run.out.substr(0, 200);
  // Walks stdout one UTF-8 character at a time. A length of 0 means the bytes there are not UTF-8,
  // and the assertion stops the loop before it could stall.
  for (size_t i = 0, n = 0; i < run.out.size(); i += n) {
    uint32_t codePoint = 0;
    n = Utf8CharacterAt(run.out, i, &codePoint);
    ASSERT_NE(n, 0u) << "not UTF-8 at byte " << i;
    // Apart from line breaks, no character below 0x20 may appear raw anywhere in the output.
    ASSERT_TRUE(codePoint >= 0x20 || codePoint == '\n') << "a raw control at byte " << i;
  }
}

TEST_F(HostEndToEnd, SampleWritesATestCard) {
  HostRun run = RunHost(dir, {"sample", dir / "card.png"});
  ASSERT_EQ(run.code, 0) << run.err;
  HostImage card;
  std::string error;
  ASSERT_TRUE(ReadPng(dir / "card.png", &card, &error)) << error;
  // Without size options, sample writes a 640 by 480 card.
  EXPECT_EQ(card.width, 640);
  EXPECT_EQ(card.height, 480);
  int distinct = 0;
  for (const PF_Pixel& p : card.pixels) {
    ASSERT_EQ(p.alpha, 255);
    // Counts pixels whose channels differ, meaning pixels that are not grey.
    distinct += (p.red != p.green || p.green != p.blue) ? 1 : 0;
  }
  // More than a third of the 307200 pixels, that is more than 102400, must have colour.
  EXPECT_GT(distinct, 640 * 480 / 3);  // colourful
  run = RunHost(dir, {"sample", dir / "small.png", "--width", "7", "--height", "5"});
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(ReadPng(dir / "small.png", &card, &error)) << error;
  EXPECT_EQ(card.width, 7);
  // A width of 4096 is one more than the host accepts, so the command exits with 2 and writes no
  // card.
  run = RunHost(dir, {"sample", dir / "big.png", "--width", "4096"});
  EXPECT_EQ(run.code, 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "big.png"));
}

}  // namespace
}  // namespace korvo::host
