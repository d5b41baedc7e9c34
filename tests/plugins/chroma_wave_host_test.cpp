// The Chroma and Wave plug-ins rendered by korvo-host, as a user runs them.
#include <gtest/gtest.h>

#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

using testing::HostRun;
using testing::RunHost;
using testing::TempDir;

// The directory comes from the build definition KORVO_PLUGIN_DIR, and Render joins it with the
// deliverable name and ".so".
const std::string kPlugins = KORVO_PLUGIN_DIR;

// An opaque picture with a block of the Chroma's default key colour.
HostImage Picture(int32_t width, int32_t height) {
  // The picture is the same for any call with the same size, so a fresh call serves as the
  // expected image. For 20 by 14, red runs 0..171, green runs 200 down to 109, and blue is masked
  // to a byte.
  HostImage img;
  img.Allocate(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      img.Row(y)[x] =
          PF_Pixel{255, uint8_t(x * 9), uint8_t(200 - y * 7), uint8_t((x * 37 + y * 11) & 0xff)};
    }
  }
  // Rows 2..4 and columns 3..6 hold the key colour (60, 80, 160), the block that the keyed output
  // must clear.
  for (int32_t y = 2; y < 5; ++y)
    for (int32_t x = 3; x < 7; ++x) img.Row(y)[x] = PF_Pixel{255, 60, 80, 160};
  return img;
}

bool Same(const PF_Pixel& a, const PF_Pixel& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

bool SameImage(const HostImage& a, const HostImage& b) {
  // If the sizes differ the images differ, so only pixel lists of matching dimensions are compared
  // index by index.
  if (a.width != b.width || a.height != b.height) return false;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (!Same(a.pixels[i], b.pixels[i])) return false;
  return true;
}

class ChromaWaveHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary directory and writes in.png there before rendering.
    ASSERT_FALSE(dir_.Path().empty());
    std::string error;
    ASSERT_TRUE(WritePngAtomically(dir_ / "in.png", Picture(20, 14), &error)) << error;
  }
  // Renders and answers the output picture (empty when the run failed).
  HostImage Render(const std::string& plugin, std::vector<std::string> extra) {
    std::vector<std::string> args = {"render",   kPlugins + "/" + plugin + ".so",
                                     "--input",  dir_ / "in.png",
                                     "--output", dir_ / "out.png"};
    // The caller's extra arguments go after the fixed render, input and output arguments.
    args.insert(args.end(), extra.begin(), extra.end());
    const HostRun run = RunHost(dir_, args);
    // A failed run is recorded as a test failure without stopping the test; the image returned is
    // then the default HostImage, and the caller's comparisons fail on it.
    EXPECT_EQ(run.code, 0) << run.err;
    HostImage img;
    std::string error;
    if (run.code == 0) {
      EXPECT_TRUE(ReadPng(dir_ / "out.png", &img, &error)) << error;
    }
    return img;
  }
  TempDir dir_;
};

TEST_F(ChromaWaveHostTest, ChromaKeysTheDefaultColourAndBlackZeroKeepsTheImage) {
  const HostImage keyed = Render("KorvoFXChroma", {});
  ASSERT_EQ(keyed.width, 20);
  // (4,3) lies inside the key block, so it comes out fully zero.
  EXPECT_TRUE(Same(keyed.Row(3)[4], PF_Pixel{0, 0, 0, 0}));
  // (135, 130, 153): k = 4 * (153 - 135) / 256 = 0.28125.
  EXPECT_TRUE(Same(keyed.Row(10)[15], PF_Pixel{183, 164, 149, 150}));
  // With Black at 0 nothing is keyed, so the output matches the input picture pixel for pixel.
  const HostImage kept = Render("KorvoFXChroma", {"--param", "Black=0"});
  EXPECT_TRUE(SameImage(kept, Picture(20, 14)));
}

TEST_F(ChromaWaveHostTest, WaveWithZeroHeightsGivesTheInputBack) {
  // There are four runs, one for each quality and antialias pair; each writes over out.png and
  // reads it back before the next.
  for (const char* quality : {"draft", "best"}) {
    for (const char* antialias : {"Med", "Low"}) {
      const HostImage out =
          Render("KorvoFXWave", {"--param", "Wave Height=0", "--param", "Angular Wave Height=0",
                                 "--param", "Pin Mode=No Pin", "--param",
                                 std::string("Antialias=") + antialias, "--quality", quality});
      EXPECT_TRUE(SameImage(out, Picture(20, 14))) << quality << " " << antialias;
    }
  }
}

TEST_F(ChromaWaveHostTest, WaveWithFrequencyZeroStandsStill) {
  const std::vector<std::string> wave = {"--param",       "Wave Height=20",   "--param",
                                         "Wave Width=25", "--param",          "Frequency=0",
                                         "--param",       "WaveForm=Triangle"};
  // Each time point copies the wave arguments and appends its own --time, so the runs differ only
  // in time.
  auto at = [&](const char* time) {
    std::vector<std::string> args = wave;
    args.insert(args.end(), {"--time", time});
    return Render("KorvoFXWave", args);
  };
  const HostImage first = at("0");
  // The first render must differ from the input; otherwise the equality at time 23 would prove
  // nothing about standing still.
  EXPECT_FALSE(SameImage(first, Picture(20, 14)));
  EXPECT_TRUE(SameImage(at("23"), first));
  // Chaos Blend 0 is the chosen waveform whatever the chaos.
  std::vector<std::string> chaos = wave;
  // This adds chaos on top of the same still wave and expects the same picture as at time 0.
  chaos.insert(chaos.end(), {"--param", "Chaos Blend=0", "--param", "Chaos=90"});
  EXPECT_TRUE(SameImage(Render("KorvoFXWave", chaos), first));
}

}  // namespace
}  // namespace korvo::host
