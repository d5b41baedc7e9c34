// korvo-host renders previews (--downsample) of a plane turned until a
// corner is just in front of the camera: best quality covers what draft
// quality covers, row for row.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/commands.h"
#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

using testing::HostRun;
using testing::RunHost;
using testing::TempDir;

TEST(DvePreviewProgram, BestQualityCoversWhatDraftCoversOnPreviews) {
  if (!std::filesystem::exists(std::string(KORVO_PLUGIN_DIR) + "/KorvoFXDVE.so"))
    GTEST_SKIP() << "KorvoFXDVE is not built";
  TempDir dir;
  const std::vector<std::string> env = {std::string("KORVO_PLUGIN_DIR=") + KORVO_PLUGIN_DIR};
  for (const char* size : {"640x480", "480x640"}) {
    const std::string card = dir / (std::string("card") + size + ".png");
    const std::string width(size, std::string(size).find('x'));
    const std::string height(std::string(size).substr(width.size() + 1));
    const HostRun made = RunHost(dir, {"sample", card, "--width", width, "--height", height}, env);
    ASSERT_EQ(made.code, 0) << made.err;
  }
  struct Case {
    const char* card;
    const char* downsample;
    std::vector<std::string> params;
  };
  // X Scale 300 and Camera Z 0.5: a corner reaches the camera at Tumble
  // 26.39 (landscape) or 14.48 (portrait), at Spin 19.47.
  const Case cases[] = {
      {"640x480", "1/4", {"Tumble=26.28"}}, {"640x480", "1/4", {"Tumble=26.25"}},
      {"640x480", "1/10", {"Tumble=26.3"}}, {"640x480", "1/10", {"Spin=19.42"}},
      {"640x480", "1/4", {"Spin=19.4"}},    {"640x480", "1/5", {"Tumble=26.38"}},
      {"480x640", "1/4", {"Tumble=14.45"}}, {"480x640", "1/8", {"Spin=19.44"}},
  };
  for (const Case& c : cases) {
    std::string name = std::string(c.card) + " " + c.downsample;
    for (const std::string& p : c.params) name += " " + p;
    HostImage pictures[2];
    for (int q = 0; q < 2; ++q) {
      std::vector<std::string> args = {
          "render",       "DVE",
          "--input",      dir / (std::string("card") + c.card + ".png"),
          "--output",     dir / "out.png",
          "--quality",    q == 0 ? "best" : "draft",
          "--downsample", c.downsample,
          "--param",      "X Scale=300",
          "--param",      "Camera Z=0.5"};
      for (const std::string& p : c.params) {
        args.push_back("--param");
        args.push_back(p);
      }
      const HostRun run = RunHost(dir, args, env);
      ASSERT_EQ(run.code, 0) << name << ": " << run.err;
      std::string error;
      ASSERT_TRUE(ReadPng(dir / "out.png", &pictures[q], &error)) << error;
    }
    const HostImage& best = pictures[0];
    const HostImage& draft = pictures[1];
    ASSERT_EQ(best.width, draft.width);
    ASSERT_EQ(best.height, draft.height);
    // Draft draws whole pixels; where a pixel and its eight neighbours are
    // all drawn (all empty), the plane covers (misses) the pixel.
    int covered = 0, missing = 0, stray = 0;
    for (int32_t y = 1; y + 1 < draft.height; ++y) {
      for (int32_t x = 1; x + 1 < draft.width; ++x) {
        int drawn = 0;
        for (int32_t dy = -1; dy <= 1; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) drawn += draft.Row(y + dy)[x + dx].alpha > 0;
        }
        const uint8_t alpha = best.Row(y)[x].alpha;
        if (drawn == 9) {
          ++covered;
          missing += alpha < 250;
        } else if (drawn == 0) {
          stray += alpha != 0;
        }
      }
    }
    EXPECT_EQ(missing, 0) << name;
    EXPECT_EQ(stray, 0) << name;
    EXPECT_GT(covered, best.width * best.height / 4) << name;
  }
}

}  // namespace
}  // namespace korvo::host
