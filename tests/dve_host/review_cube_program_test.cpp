// korvo-host renders the Cube with its six face layers left at their
// default: every face shows the layer the effect is applied to.
#include <gtest/gtest.h>

#include <cstdlib>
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

TEST(CubeReviewProgram, DefaultFaceLayersShowTheInputOnEveryVisibleFace) {
  if (!std::filesystem::exists(std::string(KORVO_PLUGIN_DIR) + "/KorvoFXCube.so"))
    GTEST_SKIP() << "KorvoFXCube is not built";
  TempDir dir;
  std::string error;
  HostImage in;
  in.Allocate(64, 48);
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 64; ++x) in.Row(y)[x] = {255, 40, 200, 90};
  ASSERT_TRUE(WritePngAtomically(dir / "in.png", in, &error)) << error;
  const HostRun run =
      RunHost(dir, {"render", "Cube", "--input", dir / "in.png", "--output", dir / "out.png"},
              {std::string("KORVO_PLUGIN_DIR=") + KORVO_PLUGIN_DIR});
  ASSERT_EQ(run.code, 0) << run.err;
  HostImage out;
  ASSERT_TRUE(ReadPng(dir / "out.png", &out, &error)) << error;
  int32_t opaque = 0, input = 0;
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width; ++x) {
      const PF_Pixel p = out.Row(y)[x];
      if (p.alpha < 250) continue;
      ++opaque;
      if (std::abs(p.red - 40) <= 2 && std::abs(p.green - 200) <= 2 && std::abs(p.blue - 90) <= 2)
        ++input;
    }
  // The default turn shows three faces over a good part of the frame, each
  // in the input's colour (no light at the defaults).
  EXPECT_GT(opaque, 64 * 48 / 4);
  EXPECT_GE(input * 100, opaque * 95) << input << " of " << opaque;
}

}  // namespace
}  // namespace korvo::host
