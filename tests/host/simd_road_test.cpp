// KORVO_SIMD from outside: every road gives the same bytes through the
// deliverables, and `info` shows the road the plug-ins take.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/simd_road.h"
#include "platform/simd_setting.h"
#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

using testing::HostRun;
using testing::RunHost;
using testing::Slurp;
using testing::TempDir;

using testing::kEffect;

// A render of a deliverable; together the cases reach every subject with
// AVX2 kernels or fast paths: the DVE turned (face drawing, lighting,
// composites, blur of the shadow), the Cube, the Sphere, the Cylinder, the
// Page Turn, the three distortions, Brightness-Contrast and Chroma.
struct RoadCase {
  const char* what;
  const char* plugin;
  std::vector<std::string> options;
};

const RoadCase kRoadCases[] = {
    {"DVE", "KorvoFXDVE", {}},
    {"DVE turned",
     "KorvoFXDVE",
     {"--param", "X Scale=60", "--param", "Tumble=20", "--param", "Spin=25", "--param",
      "Border Width=8", "--param", "Border Color=#FFCC00", "--param", "Shadow Distance=30",
      "--param", "Diffuse Light=100"}},
    {"DVE turned in draft",
     "KorvoFXDVE",
     {"--param", "Tumble=20", "--param", "Spin=25", "--param", "Shadow Distance=30", "--quality",
      "draft"}},
    {"Cube", "KorvoFXCube", {}},
    {"Cube turned", "KorvoFXCube", {"--param", "Tumble=30", "--param", "Spin=40"}},
    {"Sphere", "KorvoFXSphere", {}},
    {"Sphere lit",
     "KorvoFXSphere",
     {"--param", "Diffuse Light=150", "--param", "Specular Light=100"}},
    {"Cylinder", "KorvoFXCylinder", {}},
    {"Page Turn", "KorvoFXPageTurn", {}},
    {"Ripple", "KorvoFXRipple", {}},
    {"Ripple twirled",
     "KorvoFXRipple",
     {"--param", "Twirl=Super Twirl", "--param", "Wave Height=10"}},
    {"Bulge", "KorvoFXBulge", {}},
    {"Wave", "KorvoFXWave", {}},
    {"Brightness-Contrast", "KorvoFX_BC", {}},
    {"Chroma", "KorvoFXChroma", {}},
};

class SimdRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.Path().empty());
    const HostRun card =
        RunHost(dir, {"sample", dir / "card.png", "--width", "192", "--height", "144"});
    ASSERT_EQ(card.code, 0) << card.err;
  }
  // The output file's bytes, or empty when the render failed.
  std::string RenderWith(const RoadCase& c, const std::string& setting) {
    const std::string output = dir / "out.png";
    std::vector<std::string> args = {
        "render",   std::string(KORVO_PLUGIN_DIR) + "/" + c.plugin + ".so",
        "--input",  dir / "card.png",
        "--output", output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const HostRun run = RunHost(dir, args, {std::string(kSimdVariable) + "=" + setting});
    EXPECT_EQ(run.code, 0) << setting << ": " << run.err;
    EXPECT_TRUE(run.err.empty()) << setting << ": " << run.err;
    std::string bytes = Slurp(output);
    std::filesystem::remove(output);
    return bytes;
  }
  TempDir dir;
};

TEST_F(SimdRoads, EverySettingGivesTheSameBytes) {
  for (const RoadCase& c : kRoadCases) {
    SCOPED_TRACE(c.what);
    const std::string avx2 = RenderWith(c, "avx2");
    ASSERT_FALSE(avx2.empty());
    EXPECT_TRUE(RenderWith(c, "sse2") == avx2) << "sse2 differs from avx2";
    EXPECT_TRUE(RenderWith(c, "plain") == avx2) << "plain differs from avx2";
  }
}

// What the host shows, resolved against this machine's CPU.
TEST(SimdRoadInfo, InfoShowsTheRoadTheSettingGives) {
  TempDir dir;
  const std::string widest = CpuHasAvx2() ? "avx2" : "sse2";
  const std::string cpu = CpuHasAvx2() ? "the CPU has AVX2" : "the CPU has no AVX2";
  const struct {
    std::vector<std::string> env;
    std::string line;  // of the text output
    std::string json;
    bool warns;
  } cases[] = {
      {{}, "Kernels:           " + widest + " (what the CPU has; " + cpu + ")\n", widest, false},
      {{"KORVO_SIMD="},
       "Kernels:           " + widest + " (what the CPU has; " + cpu + ")\n",
       widest,
       false},
      {{"KORVO_SIMD=sse2"}, "Kernels:           sse2 (KORVO_SIMD=sse2", "sse2", false},
      {{"KORVO_SIMD=plain"}, "Kernels:           plain (KORVO_SIMD=plain)\n", "plain", false},
      {{"KORVO_SIMD=avx2"}, "Kernels:           " + widest + " (KORVO_SIMD=avx2", widest, false},
      {{"KORVO_SIMD=fast"},
       "Kernels:           " + widest + " (KORVO_SIMD=fast names no road: what the CPU has; " +
           cpu + ")\n",
       widest,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.empty() ? "KORVO_SIMD unset" : c.env[0]);
    std::vector<std::string> env = c.env;
    // Unset for the first case: an entry without '=' replaces the inherited
    // variable and is dropped by the program's environment lookup.
    if (env.empty()) env.push_back("KORVO_SIMD");
    const HostRun text = RunHost(dir, {"info", kEffect}, env);
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find(c.line), std::string::npos) << text.out;
    const HostRun json = RunHost(dir, {"info", kEffect, "--json"}, env);
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_NE(json.out.find("  \"simd\": \"" + c.json + "\",\n"), std::string::npos) << json.out;
    for (const HostRun* run : {&text, &json}) {
      if (c.warns) {
        EXPECT_EQ(run->err,
                  "korvo-host: warning: KORVO_SIMD=fast names no road (avx2, sse2 or plain); the "
                  "plug-ins take " +
                      widest + ", what the CPU has\n");
      } else {
        EXPECT_TRUE(run->err.empty()) << run->err;
      }
    }
  }
}

// The reason `info` gives, on either CPU (this machine shows only one).
TEST(SimdRoadInfo, TheReasonSaysWhatChoseTheRoad) {
  const struct {
    const char* value;
    bool cpuHasAvx2;
    const char* reason;
  } cases[] = {
      {nullptr, true, "what the CPU has; the CPU has AVX2"},
      {nullptr, false, "what the CPU has; the CPU has no AVX2"},
      {"avx2", true, "KORVO_SIMD=avx2"},
      {"avx2", false, "KORVO_SIMD=avx2; the CPU has no AVX2"},
      {"sse2", true, "KORVO_SIMD=sse2"},
      {"plain", false, "KORVO_SIMD=plain"},
      {"mmx", false, "KORVO_SIMD=mmx names no road: what the CPU has; the CPU has no AVX2"},
  };
  for (const auto& c : cases) {
    const SimdRoadReport report{ResolveSimdSetting(c.value, c.cpuHasAvx2), c.value ? c.value : "",
                                c.cpuHasAvx2};
    EXPECT_EQ(SimdRoadReason(report), c.reason);
  }
}

// A render warns of an unknown setting in one line and goes on.
TEST(SimdRoadInfo, RenderWarnsOfAnUnknownSettingAndRenders) {
  TempDir dir;
  ASSERT_EQ(RunHost(dir, {"sample", dir / "card.png", "--width", "16", "--height", "12"}).code, 0);
  const HostRun run =
      RunHost(dir, {"render", kEffect, "--input", dir / "card.png", "--output", dir / "out.png"},
              {"KORVO_SIMD=avx512\nx"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err.find("korvo-host: warning: KORVO_SIMD=avx512\\nx names no road"), 0u)
      << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "out.png"));
}

}  // namespace
}  // namespace korvo::host
