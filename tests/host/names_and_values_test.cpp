// korvo-host's names and values as a new user types them: plug-ins by their
// file or display names, the list of plug-ins, and parameter values.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "host/param_values.h"
#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

using testing::Gradient;
using testing::HostRun;
using testing::RunHost;
using testing::SameImage;
using testing::TempDir;

using testing::kFixtures;

// Tests that run the host in a folder with an input picture.
using HostNames = testing::FolderWithInput;
using HostValues = testing::FolderWithInput;

const std::string kPlugins = KORVO_PLUGIN_DIR;

// The line of `text` that holds `part`, or "".
std::string LineWith(const std::string& text, const std::string& part) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) return line;
  return {};
}

// A deliverable is found by its file name in any case and by its display
// name, with or without "Korvo FX ", in any case.
TEST_F(HostNames, PlugInsAreFoundByTheirNamesInAnyCase) {
  const std::vector<std::string> env = {"KORVO_PLUGIN_DIR=" + kPlugins};
  const struct {
    const char* name;
    const char* file;
  } cases[] = {
      {"Page Turn", "KorvoFXPageTurn.so"},
      {"page turn", "KorvoFXPageTurn.so"},
      {"Korvo FX Page Turn", "KorvoFXPageTurn.so"},
      {"pageturn", "KorvoFXPageTurn.so"},
      {"Brightness-Contrast", "KorvoFX_BC.so"},
      {"bc", "KorvoFX_BC.so"},
      {"chroma", "KorvoFXChroma.so"},
      {"KORVOFXCHROMA.SO", "KorvoFXChroma.so"},
      {"Chroma", "KorvoFXChroma.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = RunHost(dir, {"info", c.name}, env);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(LineWith(run.out, "File:"), "File:              " + kPlugins + "/" + c.file);
  }
  // The fixtures: a display name of one library is found; one that three
  // libraries share, or a file name two files share but for case, is not
  // taken at random.
  const std::vector<std::string> fixtures = {"KORVO_PLUGIN_DIR=" + kFixtures};
  HostRun run = RunHost(dir, {"info", "korvo test MISBEHAVING"}, fixtures);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(LineWith(run.out, "File:"), "File:              " + kFixtures + "/KorvoTestMisbehaving.so");
  run = RunHost(dir, {"info", "Korvo Test Effect"}, fixtures);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "korvo-host: plug-in Korvo Test Effect is ambiguous in " + kFixtures +
                         " (KorvoTestDataMain.so, KorvoTestEffect.so, KorvoTestNoMain.so)\n");
  std::filesystem::copy_file(kFixtures + "/KorvoTestEffect.so", dir / "korvotesteffect.so");
  std::filesystem::copy_file(kFixtures + "/KorvoTestEffect.so", dir / "KORVOTESTEFFECT.so");
  run = RunHost(dir, {"info", "KorvoTestEffect"}, {"KORVO_PLUGIN_DIR=" + dir.Path()});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("is ambiguous"), std::string::npos) << run.err;
  run = RunHost(dir, {"info", "Nothing Like It"}, env);
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("plug-in Nothing Like It not found"), std::string::npos) << run.err;
}

// `list` shows every plug-in of the search path once, with its display
// name, category and file, without running any; other libraries are left
// out.
TEST_F(HostNames, ListShowsThePlugInsOfTheSearchPath) {
  // The deliverables' folder named twice (by the variable and beside the
  // program) is listed once.
  HostRun run = RunHost(dir, {"list"}, {"KORVO_PLUGIN_DIR=" + kPlugins});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_EQ(run.out.rfind("Display name ", 0), 0u) << run.out;
  const struct {
    const char* display;
    const char* category;
    const char* file;
  } deliverables[] = {
      {"Korvo FX DVE", "Perspective", "KorvoFXDVE.so"},
      {"Korvo FX Cube", "Perspective", "KorvoFXCube.so"},
      {"Korvo FX Sphere", "Perspective", "KorvoFXSphere.so"},
      {"Korvo FX Cylinder", "Perspective", "KorvoFXCylinder.so"},
      {"Korvo FX Page Turn", "Perspective", "KorvoFXPageTurn.so"},
      {"Korvo FX Ripple", "Distort", "KorvoFXRipple.so"},
      {"Korvo FX Bulge", "Distort", "KorvoFXBulge.so"},
      {"Korvo FX Wave", "Distort", "KorvoFXWave.so"},
      {"Korvo FX Brightness-Contrast", "Korvo FX Color", "KorvoFX_BC.so"},
      {"Korvo FX Chroma", "Keying", "KorvoFXChroma.so"},
  };
  for (const auto& d : deliverables) {
    SCOPED_TRACE(d.file);
    const std::string path = kPlugins + "/" + d.file;
    const std::string line = LineWith(run.out, path);
    EXPECT_EQ(line.rfind(std::string(d.display) + "  ", 0), 0u) << line;
    EXPECT_NE(line.find(std::string("  ") + d.category + "  "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - path.size()), path);
    EXPECT_EQ(run.out.find(path), run.out.rfind(path)) << run.out;
  }
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 11) << run.out;
  // The fixtures' folder first: its plug-ins, not the library without a PiPL.
  run = RunHost(dir, {"list"}, {"KORVO_PLUGIN_DIR=" + kFixtures});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string line = LineWith(run.out, "/KorvoTestMisbehaving.so");
  EXPECT_EQ(line.rfind("Korvo Test Misbehaving  ", 0), 0u) << run.out;
  EXPECT_NE(line.find("  Tests  "), std::string::npos) << line;
  EXPECT_EQ(run.out.find("KorvoTestNoPiPL"), std::string::npos) << run.out;
  EXPECT_LT(run.out.find(kFixtures), run.out.find(kPlugins)) << run.out;
  // It takes nothing else.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "Chroma"}, {"list", "--json"}}) {
    run = RunHost(dir, args);
    EXPECT_EQ(run.code, 2) << args[1];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// A plug-in path that names a folder, a FIFO or a link loop says what it
// is, not that nothing was found.
TEST_F(HostNames, APlugInPathThatIsNoFileSaysWhatItIs) {
  ASSERT_EQ(::mkdir((dir / "folder.so").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.so").c_str(), 0600), 0);
  std::filesystem::create_symlink("loop-b.so", dir / "loop-a.so");
  std::filesystem::create_symlink("loop-a.so", dir / "loop-b.so");
  std::filesystem::create_symlink("fifo.so", dir / "to-fifo.so");
  std::filesystem::create_symlink(kFixtures + "/KorvoTestEffect.so", dir / "to-effect.so");
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {dir / "folder.so", " is a folder, not a library"},
      {dir / "fifo.so", " is a FIFO, not a library"},
      {dir / "to-fifo.so", " is a FIFO, not a library"},
      {dir / "loop-a.so", " is a symbolic link that loops"},
      {dir / "none.so", " not found"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"info", "render"}) {
      SCOPED_TRACE(c.path + " " + command);
      const HostRun run =
          std::string(command) == "info"
              ? RunHost(dir, {"info", c.path})
              : RunHost(dir, {"render", c.path, "--input", dir / "in.png", "--output", dir / "out.png"});
      EXPECT_EQ(run.code, 2);
      EXPECT_EQ(run.err, "korvo-host: plug-in " + c.path + c.message + "\n");
    }
  }
  const HostRun run = RunHost(dir, {"info", dir / "to-effect.so"});
  EXPECT_EQ(run.code, 0) << run.err;
}

// Ripple's and Wave's Chaos declare a default (0) below their range (10 ..
// 140): info says so, and the value it shows as the default is taken.
TEST_F(HostValues, ADefaultOutsideTheRangeIsShownAndTaken) {
  std::string error;
  for (const char* plugin : {"Ripple", "Wave"}) {
    SCOPED_TRACE(plugin);
    HostRun run = RunHost(dir, {"info", plugin});
    ASSERT_EQ(run.code, 0) << run.err;
    const std::string chaos = LineWith(run.out, "\"Chaos\"");
    EXPECT_NE(chaos.find("default 0  range 10 .. 140 (the default lies outside the range)"), std::string::npos)
        << chaos;
    EXPECT_EQ(LineWith(run.out, "\"Chaos Blend\"").find("outside"), std::string::npos);
    run = RunHost(dir, {"info", plugin, "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(LineWith(run.out, "\"name\": \"Chaos\"").find("\"default_outside_range\": true"), std::string::npos);
    EXPECT_NE(LineWith(run.out, "\"name\": \"Chaos Blend\"").find("\"default_outside_range\": false"),
              std::string::npos);

    auto render = [&](const std::string& output, std::vector<std::string> extra) {
      std::vector<std::string> args = {"render", plugin, "--input", dir / "in.png", "--output", dir / output};
      args.insert(args.end(), extra.begin(), extra.end());
      return RunHost(dir, args);
    };
    ASSERT_EQ(render("default.png", {}).code, 0);
    run = render("zero.png", {"--param", "Chaos=0"});
    ASSERT_EQ(run.code, 0) << run.err;
    HostImage byDefault, byValue;
    ASSERT_TRUE(ReadPng(dir / "default.png", &byDefault, &error)) << error;
    ASSERT_TRUE(ReadPng(dir / "zero.png", &byValue, &error)) << error;
    EXPECT_TRUE(SameImage(byDefault, byValue));
    for (const char* value : {"5", "0.5", "-1", "141"}) {
      run = render("bad.png", {"--param", std::string("Chaos=") + value});
      EXPECT_EQ(run.code, 2) << value;
      EXPECT_NE(run.err.find("is outside 10 .. 140"), std::string::npos) << run.err;
    }
    EXPECT_EQ(render("ten.png", {"--param", "Chaos=10"}).code, 0);
  }
}

ParamRecord Slider(int32_t lo, int32_t hi) {
  ParamRecord r;
  r.index = 1;
  r.kind = ParamKind::kSlider;
  r.name = "Amount";
  r.def.u.fd.valid_min = lo * 65536;
  r.def.u.fd.valid_max = hi * 65536;
  return r;
}

// Numbers are plain decimals: what else strtod reads (hexadecimal, "inf",
// "nan") is refused, for sliders, angles and points alike.
TEST(ParamValues, NumbersArePlainDecimals) {
  const ParamRecord slider = Slider(-1000, 1000);
  const struct {
    const char* text;
    double value;
  } accepted[] = {{"12", 12},   {"-1.5", -1.5}, {"+2", 2},     {".5", 0.5},       {"5.", 5},
                  {"1e1", 10},  {"2.5E-1", 0.25}, {" 7 ", 7}, {"-0", 0},         {"1e+2", 100}};
  for (const auto& a : accepted) {
    ParamValue v;
    std::string error;
    ASSERT_TRUE(ParseParamValue(slider, a.text, 40, 30, &v, &error)) << a.text << ": " << error;
    EXPECT_EQ(v.fixed, static_cast<int32_t>(a.value * 65536)) << a.text;
  }
  ParamRecord angle = slider;
  angle.kind = ParamKind::kAngle;
  ParamRecord point = slider;
  point.kind = ParamKind::kPoint;
  for (const char* text : {"0x10", "0X1p3", "inf", "-inf", "nan", "infinity", "1e", "e5", ".", "+", "-", "", "1.2.3",
                           "1e+", "0b1", "1,5", "1 2", "12abc", "--1", "1e1.5"}) {
    SCOPED_TRACE(text);
    ParamValue v;
    std::string error;
    EXPECT_FALSE(ParseParamValue(slider, text, 40, 30, &v, &error));
    EXPECT_NE(error.find("is not a number"), std::string::npos) << error;
    EXPECT_FALSE(ParseParamValue(angle, text, 40, 30, &v, &error));
    EXPECT_FALSE(ParseParamValue(point, std::string(text) + ",3", 40, 30, &v, &error));
    EXPECT_FALSE(ParseParamValue(point, std::string("3,") + text, 40, 30, &v, &error));
  }
}

// A parameter value needs a name: Brightness-Contrast's unnamed checkbox is
// set by its index only.
TEST_F(HostValues, AnEmptyNameIsRefused) {
  for (const char* param : {"=on", "=", "=1"}) {
    SCOPED_TRACE(param);
    const HostRun run =
        RunHost(dir, {"render", "BC", "--input", dir / "in.png", "--output", dir / "out.png",
                      "--param", param});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, std::string("korvo-host: bad --param ") + param + " (NAME=VALUE)\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
  }
  const HostRun run = RunHost(
      dir, {"render", "KorvoFX_BC", "--input", dir / "in.png", "--output", dir / "out.png", "--param", "#12=on"});
  EXPECT_EQ(run.code, 0) << run.err;
}

}  // namespace
}  // namespace korvo::host
