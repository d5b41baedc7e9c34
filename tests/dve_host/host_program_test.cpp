// korvo-host with the DVE and the Cube as a user runs it: their info and a
// render of each.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/commands.h"
#include "tests/host/host_test_util.h"
#include "tests/support/fake_host.h"

namespace korvo::host {
namespace {

using testing::HostRun;
using testing::RunHost;
using testing::TempDir;

// Every korvo-host run gets this environment entry, so the child process looks for plug-ins in the
// same KORVO_PLUGIN_DIR that Built checks.
const std::vector<std::string> kEnv = {std::string("KORVO_PLUGIN_DIR=") + KORVO_PLUGIN_DIR};

// True only when "<deliverable>.so" sits directly in KORVO_PLUGIN_DIR; each program test checks it
// first and skips rather than fails when that plug-in was not built.
bool Built(const char* deliverable) {
  return std::filesystem::exists(std::string(KORVO_PLUGIN_DIR) + "/" + deliverable + ".so");
}

// PF_Pixel initialisers here run alpha, red, green, blue, so {255, 90, 160, 30} is opaque with red
// 90. Allocate must come before Row is written.
HostImage Solid(int32_t w, int32_t h, PF_Pixel p) {
  HostImage img;
  img.Allocate(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) img.Row(y)[x] = p;
  return img;
}

// The DVE and the Cube have no message texts: their errors arrive flagged
// with an empty message, and korvo-host says so plainly.
TEST(DveHostProgram, AnErrorWithoutTextGetsALineOfItsOwn) {
  // An empty text and a lone "\r" give the same sentence. A real text loses its trailing "\r" and
  // follows a colon.
  EXPECT_EQ(PluginErrorText("render", ""),
            "the plug-in reported an error at render without a message text");
  EXPECT_EQ(PluginErrorText("render", "\r"),
            "the plug-in reported an error at render without a message text");
  EXPECT_EQ(PluginErrorText("parameter set-up", "Out of memory.\r"),
            "the plug-in reported an error at parameter set-up: Out of memory.");
}

TEST(DveHostProgram, InfoShowsThePiPLTheAboutTextAndFortyParameters) {
  if (!Built("KorvoFXDVE")) GTEST_SKIP() << "KorvoFXDVE is not built";
  TempDir dir;
  const HostRun run = RunHost(dir, {"info", "DVE"}, kEnv);
  ASSERT_EQ(run.code, 0) << run.err;
  for (const char* text :
       {"Korvo FX DVE", "Perspective", "0x00008001", "PiPL (286 bytes)", "Korvo FX DVE, v3.0",
        "Parameters (40)", "\"Symmetical crop\"", "\"Wireframe\"", "default 135 degrees"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  EXPECT_EQ(run.out.find("string table"), std::string::npos);
}

TEST(DveHostProgram, DefaultRenderShowsTheInputInPlace) {
  if (!Built("KorvoFXDVE")) GTEST_SKIP() << "KorvoFXDVE is not built";
  TempDir dir;
  std::string error;
  // An opaque 40 x 30 input of one colour, so any pixel that moved, or any gap, would show as a
  // wrong or transparent sample.
  ASSERT_TRUE(WritePngAtomically(dir / "in.png", Solid(40, 30, {255, 90, 160, 30}), &error))
      << error;
  const HostRun run =
      RunHost(dir, {"render", "DVE", "--input", dir / "in.png", "--output", dir / "out.png"}, kEnv);
  ASSERT_EQ(run.code, 0) << run.err;
  HostImage out;
  ASSERT_TRUE(ReadPng(dir / "out.png", &out, &error)) << error;
  // Only the width is compared. The three samples below, two opposite corners and the centre, show
  // the picture neither shifted nor shrunk.
  ASSERT_EQ(out.width, 40);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{20, 15}, std::pair{39, 29}}) {
    const PF_Pixel p = out.Row(y)[x];
    // An opaque input comes back at 253, not 255, while all three colour channels are kept
    // exactly.
    EXPECT_EQ(p.alpha, 253) << x << "," << y;
    EXPECT_EQ(p.red, 90);
    EXPECT_EQ(p.green, 160);
    EXPECT_EQ(p.blue, 30);
  }
}

TEST(DveHostProgram, CubeShowsEachLayerOnItsOwnFace) {
  if (!Built("KorvoFXCube")) GTEST_SKIP() << "KorvoFXCube is not built";
  TempDir dir;
  std::string error;
  // Every channel is 0 or 250 and no two colours are equal, so any two differ by 250 in some
  // channel. The tolerance below of under 60 can then match a pixel to one face at most, and the
  // 128 grey input to none.
  const PF_Pixel colours[6] = {{255, 250, 0, 0},   {255, 0, 250, 0},   {255, 0, 0, 250},
                               {255, 250, 250, 0}, {255, 0, 250, 250}, {255, 250, 0, 250}};
  // "--input" goes last so that the path pushed next becomes its argument.
  std::vector<std::string> args = {"render", "Cube", "--output", dir / "out.png", "--input"};
  ASSERT_TRUE(WritePngAtomically(dir / "in.png", Solid(64, 48, {255, 128, 128, 128}), &error));
  args.push_back(dir / "in.png");
  for (int f = 0; f < 6; ++f) {
    const std::string name = "face" + std::to_string(f) + ".png";
    ASSERT_TRUE(WritePngAtomically(dir / name, Solid(64, 48, colours[f]), &error)) << error;
    args.push_back("--layer");
    // Each "--layer" argument is "index=path"; faces 0 to 5 go to indices 29 to 34.
    args.push_back(std::to_string(29 + f) + "=" + (dir / name));
  }
  // Turned the other way round: the front, the left and the bottom show.
  args.insert(args.end(), {"--param", "Tumble=-22", "--param", "Spin=-26"});
  const HostRun run = RunHost(dir, args, kEnv);
  ASSERT_EQ(run.code, 0) << run.err;
  HostImage out;
  ASSERT_TRUE(ReadPng(dir / "out.png", &out, &error)) << error;
  int counts[6] = {};
  int grey = 0;
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width; ++x) {
      const PF_Pixel p = out.Row(y)[x];
      // Pixels under alpha 200 are skipped, so soft edges and the empty background are counted
      // neither as a face nor as grey.
      if (p.alpha < 200) continue;
      if (p.red == 128 && p.green == 128 && p.blue == 128) ++grey;
      for (int f = 0; f < 6; ++f)
        if (std::abs(p.red - colours[f].red) < 60 && std::abs(p.green - colours[f].green) < 60 &&
            std::abs(p.blue - colours[f].blue) < 60)
          ++counts[f];
    }
  // Faces 0, 2 and 5 must each cover a fair area, and faces 1, 3 and 4 must not show at all.
  EXPECT_GT(counts[0], 200);
  EXPECT_GT(counts[2], 100);
  EXPECT_GT(counts[5], 100);
  EXPECT_EQ(counts[1] + counts[3] + counts[4], 0);
  EXPECT_EQ(grey, 0);  // the input layer is no face's
}

TEST(DveHostProgram, CubeInfoShowsThirtySixParameters) {
  if (!Built("KorvoFXCube")) GTEST_SKIP() << "KorvoFXCube is not built";
  TempDir dir;
  // The Cube's listing has to show its own about text, plug-in flags, 36 parameters, and the two
  // default angles the render test above negates.
  const HostRun run = RunHost(dir, {"info", "Cube"}, kEnv);
  ASSERT_EQ(run.code, 0) << run.err;
  for (const char* text : {"Korvo FX Cube, v3.0", "0x00000041", "Parameters (36)", "\"Front\"",
                           "\"Bottom\"", "default 22 degrees", "default 26 degrees"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
}

}  // namespace
}  // namespace korvo::host
