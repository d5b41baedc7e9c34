// korvo-host's names and values as a new user types them: plug-ins by their
// file or display names, the list of plug-ins, and parameter values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/message_text.h"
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
  EXPECT_EQ(LineWith(run.out, "File:"),
            "File:              " + kFixtures + "/KorvoTestMisbehaving.so");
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

// One rule for a name: a file named exactly so (with ".so", "KorvoFX" or
// "KorvoFX_" added) is that file; otherwise the name is compared in any case,
// with the file names and then with the display names, and one that two
// files of a folder answer to is refused as ambiguous. Two real copies of a
// plug-in, named alike but for case:
TEST_F(HostNames, AFileNamedExactlySoComesFirst) {
  std::filesystem::create_directory(dir / "plugins");
  for (const char* name : {"KorvoTestEffect.so", "kORVOtestEFFECT.so"})
    std::filesystem::copy_file(kFixtures + "/KorvoTestEffect.so",
                               dir / ("plugins/" + std::string(name)));
  const std::string folder = std::filesystem::canonical(dir / "plugins").string();
  const std::string ambiguous =
      " is ambiguous in " + folder + " (KorvoTestEffect.so, kORVOtestEFFECT.so)\n";
  const struct {
    const char* name;
    const char* file;  // null: refused
  } cases[] = {
      {"KorvoTestEffect", "KorvoTestEffect.so"}, {"KorvoTestEffect.so", "KorvoTestEffect.so"},
      {"kORVOtestEFFECT", "kORVOtestEFFECT.so"}, {"korvotesteffect", nullptr},
      {"KORVOTESTEFFECT.SO", nullptr},           {"Korvo Test Effect", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = RunHost(dir, {"info", c.name}, {"KORVO_PLUGIN_DIR=" + folder});
    if (c.file) {
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(LineWith(run.out, "File:"), "File:              " + folder + "/" + c.file);
    } else {
      EXPECT_EQ(run.code, 2);
      EXPECT_EQ(run.err, "korvo-host: plug-in " + std::string(c.name) + ambiguous);
    }
  }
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
  // The fixtures' folder as well: its plug-ins; the library without a PiPL
  // is named on stderr, not in the table.
  run = RunHost(dir, {"list"}, {"KORVO_PLUGIN_DIR=" + kFixtures});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string line = LineWith(run.out, "/KorvoTestMisbehaving.so");
  EXPECT_EQ(line.rfind("Korvo Test Misbehaving  ", 0), 0u) << run.out;
  EXPECT_NE(line.find("  Tests  "), std::string::npos) << line;
  EXPECT_EQ(run.out.find("KorvoTestNoPiPL"), std::string::npos) << run.out;
  EXPECT_EQ(run.err,
            "korvo-host: not listed: " + kFixtures +
                "/KorvoTestNoPiPL.so has no resources (no PiPL): it is not a Korvo FX plug-in\n");
  // It takes nothing else.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "Chroma"}, {"list", "--json"}}) {
    run = RunHost(dir, args);
    EXPECT_EQ(run.code, 2) << args[1];
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// list and info (as text) write a plug-in's path, and the names and texts
// it declares, as messages write them: each stays on its line, a control
// character, C0 or C1, and a byte that is no part of a UTF-8 character are
// written out, and a long one is cut to its ends.
TEST_F(HostNames, ListAndInfoWriteAPlugInsNamesAsMessagesDo) {
  // A copy of the fixture effect in a folder of an odd name, its names
  // changed in place, byte for byte, and how a message writes each.
  const std::string folder = dir / "odd\n\x1b[1m\xc2\x9b\x9b\xff";
  const std::string shownFolder = dir.Path() + "/odd\\n\\x1b[1m\\u009b\\x9b\\xff";
  const struct {
    std::string from, to, shown;
  } names[] = {
      {"Korvo Test Effect",
       "Tab\tBell\x07"
       "C1\xc2\x85\xfexyz",
       "Tab\\tBell\\x07C1\\u0085\\xfexyz"},
      {"Tests", "Te\rs\x9b", "Te\\rs\\x9b"},
      {"Invert colours", "Inv\x1b[7mcolours", "Inv\\x1b[7mcolours"},
      {"Stamp", "St\na\x80", "St\\na\\x80"},
      {"Angle", "An\x9bl\x7f", "An\\x9bl\\x7f"},
  };
  std::string library = testing::Slurp(testing::kEffect);
  for (const auto& n : names) {
    ASSERT_EQ(n.from.size(), n.to.size());
    size_t changed = 0;
    for (size_t at = 0; (at = library.find(n.from, at)) != std::string::npos; at += n.to.size()) {
      library.replace(at, n.from.size(), n.to);
      ++changed;
    }
    ASSERT_GT(changed, 0u) << n.from;
  }
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  std::ofstream(folder + "/KorvoTestEffect.so", std::ios::binary) << library;
  const std::string path = folder + "/KorvoTestEffect.so";
  const std::string shownPath = shownFolder + "/KorvoTestEffect.so";
  const std::string& name = names[0].shown;
  const std::string& category = names[1].shown;
  // Every line is UTF-8 without a control character but its end.
  auto expectPlainLines = [](const std::string& out) {
    for (size_t i = 0, n = 0; i < out.size(); i += n) {
      uint32_t codePoint = 0;
      n = Utf8CharacterAt(out, i, &codePoint);
      ASSERT_NE(n, 0u) << "not UTF-8 at byte " << i;
      ASSERT_TRUE(
          (codePoint >= 0x20 && codePoint != 0x7f && (codePoint < 0x80 || codePoint > 0x9f)) ||
          codePoint == '\n')
          << "a raw control at byte " << i;
    }
  };

  // Its row in the list (the deliverables beside the program are listed
  // too, and widen the columns).
  auto expectRow = [](const std::string& row, const std::string& name, const std::string& category,
                      const std::string& file) {
    EXPECT_EQ(row.rfind(name + "  ", 0), 0u) << row;
    EXPECT_NE(row.find("  " + category + "  "), std::string::npos) << row;
    EXPECT_EQ(row.size() > file.size() ? row.substr(row.size() - file.size() - 2) : row,
              "  " + file);
  };
  HostRun run = RunHost(dir, {"list"}, {"KORVO_PLUGIN_DIR=" + folder});
  ASSERT_EQ(run.code, 0) << run.err;
  expectPlainLines(run.out);
  expectRow(LineWith(run.out, shownFolder), name, category, shownPath);

  run = RunHost(dir, {"info", path});
  ASSERT_EQ(run.code, 0) << run.err;
  expectPlainLines(run.out);
  for (const std::string& line : {"File:              " + shownPath, "Display name:      " + name,
                                  "Category:          " + category, "Match name:        " + name,
                                  "About:             " + name + ", v3.0"})
    EXPECT_EQ(LineWith(run.out, line.substr(0, 19)), line);
  EXPECT_NE(LineWith(run.out, "angle").find("  \"" + names[4].shown + "\"  "), std::string::npos)
      << run.out;
  EXPECT_NE(LineWith(run.out, "checkbox").find("  \"" + names[2].shown + "\""), std::string::npos)
      << run.out;
  EXPECT_NE(LineWith(run.out, "popup").find(", 3 \"" + names[3].shown + "\", "), std::string::npos)
      << run.out;

  // A path of more than 200 characters, cut as messages cut it.
  const std::string longFolder = dir / std::string(230, 'p');
  ASSERT_TRUE(std::filesystem::create_directory(longFolder));
  std::filesystem::copy_file(testing::kEffect, longFolder + "/KorvoTestEffect.so");
  const std::string longPath = longFolder + "/KorvoTestEffect.so";
  const std::string cut = longPath.substr(0, 80) + "[... " + std::to_string(longPath.size() - 160) +
                          " characters left out ...]" + longPath.substr(longPath.size() - 80);
  run = RunHost(dir, {"info", longPath});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(LineWith(run.out, "File:"), "File:              " + cut);
  run = RunHost(dir, {"list"}, {"KORVO_PLUGIN_DIR=" + longFolder});
  ASSERT_EQ(run.code, 0) << run.err;
  expectRow(LineWith(run.out, "/ppp"), "Korvo Test Effect", "Tests", cut);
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
      const HostRun run = std::string(command) == "info"
                              ? RunHost(dir, {"info", c.path})
                              : RunHost(dir, {"render", c.path, "--input", dir / "in.png",
                                              "--output", dir / "out.png"});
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
    EXPECT_NE(chaos.find("default 0  range 10 .. 140 (the default lies outside the range)"),
              std::string::npos)
        << chaos;
    EXPECT_EQ(LineWith(run.out, "\"Chaos Blend\"").find("outside"), std::string::npos);
    run = RunHost(dir, {"info", plugin, "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(LineWith(run.out, "\"name\": \"Chaos\"").find("\"default_outside_range\": true"),
              std::string::npos);
    EXPECT_NE(
        LineWith(run.out, "\"name\": \"Chaos Blend\"").find("\"default_outside_range\": false"),
        std::string::npos);

    auto render = [&](const std::string& output, std::vector<std::string> extra) {
      std::vector<std::string> args = {"render",       plugin,     "--input",
                                       dir / "in.png", "--output", dir / output};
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
  } accepted[] = {{"12", 12},  {"-1.5", -1.5},   {"+2", 2},  {".5", 0.5}, {"5.", 5},
                  {"1e1", 10}, {"2.5E-1", 0.25}, {" 7 ", 7}, {"-0", 0},   {"1e+2", 100}};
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
  for (const char* text :
       {"0x10", "0X1p3", "inf",   "-inf", "nan", "infinity", "1e",  "e5",    ".",   "+",
        "-",    "",      "1.2.3", "1e+",  "0b1", "1,5",      "1 2", "12abc", "--1", "1e1.5"}) {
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

// A parameter value needs a name: an empty one names no parameter.
TEST_F(HostValues, AnEmptyNameIsRefused) {
  for (const char* param : {"=on", "=", "=1"}) {
    SCOPED_TRACE(param);
    const HostRun run = RunHost(dir, {"render", "BC", "--input", dir / "in.png", "--output",
                                      dir / "out.png", "--param", param});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, std::string("korvo-host: bad --param ") + param + " (NAME=VALUE)\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.png"));
  }
  const HostRun run = RunHost(dir, {"render", "KorvoFX_BC", "--input", dir / "in.png", "--output",
                                    dir / "out.png", "--param", "#12=on"});
  EXPECT_EQ(run.code, 0) << run.err;
}

// The display names of a `list` table, in its order.
std::vector<std::string> ListedNames(const std::string& out) {
  std::vector<std::string> names;
  std::istringstream in(out);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) names.push_back(line.substr(0, line.find("  ")));
  return names;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// `list` shows the plug-ins by display name (ties in the order the folders
// are looked in) and names every library it leaves out, with why, one line
// each on stderr; a file that several names lead to is listed once.
TEST_F(HostNames, ListSortsByDisplayNameAndSaysWhatItLeavesOut) {
  namespace fs = std::filesystem;
  fs::copy_file(kPlugins + "/KorvoFXWave.so", dir / "A.so");
  fs::copy_file(kPlugins + "/KorvoFXChroma.so", dir / "Z.so");
  fs::create_symlink("A.so", dir / "WaveLink.so");
  fs::create_hard_link(dir / "A.so", dir / "WaveHard.so");
  fs::copy_file(kFixtures + "/KorvoTestNoPiPL.so", dir / "NoPiPL.so");
  ASSERT_EQ(::mkfifo((dir / "Fifo.so").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "Folder.so").c_str(), 0700), 0);
  fs::create_symlink("none.so", dir / "Broken.so");
  std::ofstream(dir / "Text.so") << "not a library\n";
  std::ofstream(dir / "notes.txt") << "not named as a library\n";
  // A file that cannot be read (one that root can read all the same).
  const bool root = ::geteuid() == 0;
  if (!root) {
    fs::copy_file(kPlugins + "/KorvoFXBulge.so", dir / "Locked.so");
    ASSERT_EQ(::chmod((dir / "Locked.so").c_str(), 0), 0);
  }

  const HostRun run = RunHost(dir, {"list"}, {"KORVO_PLUGIN_DIR=" + dir.Path()});
  ASSERT_EQ(run.code, 0) << run.err;
  std::string expected = "korvo-host: not listed: " + (dir / "Broken.so") +
                         " is a symbolic link to a file that does not exist\n"
                         "korvo-host: not listed: " +
                         (dir / "Fifo.so") +
                         " is a FIFO, not a library\n"
                         "korvo-host: not listed: " +
                         (dir / "Folder.so") + " is a folder, not a library\n";
  if (!root)
    expected +=
        "korvo-host: not listed: " + (dir / "Locked.so") + ": cannot open: Permission denied\n";
  expected += "korvo-host: not listed: " + (dir / "NoPiPL.so") +
              " has no resources (no PiPL): it is not a Korvo FX plug-in\n"
              "korvo-host: not listed: " +
              (dir / "Text.so") +
              ": not an ELF file\n"
              "korvo-host: not listed: " +
              (dir / "WaveHard.so") + " is the same file as " + (dir / "A.so") +
              "\n"
              "korvo-host: not listed: " +
              (dir / "WaveLink.so") + " is the same file as " + (dir / "A.so") + "\n";
  EXPECT_EQ(run.err, expected);

  const std::vector<std::string> names = ListedNames(run.out);
  EXPECT_EQ(names.size(), 12u) << run.out;
  EXPECT_TRUE(std::is_sorted(
      names.begin(), names.end(),
      [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); }))
      << run.out;
  // Chroma's two files sit together, the folder looked in first ahead; both
  // come before the Wave of A.so.
  auto row = [&](const std::string& path) {
    std::istringstream in(run.out);
    int n = 0;
    for (std::string line; std::getline(in, line); ++n)
      if (line.size() >= path.size() &&
          line.compare(line.size() - path.size(), path.size(), path) == 0)
        return n;
    return -1;
  };
  const int chromaHere = row(dir / "Z.so"), chromaBuilt = row(kPlugins + "/KorvoFXChroma.so");
  const int waveHere = row(dir / "A.so"), waveBuilt = row(kPlugins + "/KorvoFXWave.so");
  EXPECT_EQ(LineWith(run.out, dir / "Z.so").rfind("Korvo FX Chroma  ", 0), 0u) << run.out;
  EXPECT_EQ(chromaBuilt, chromaHere + 1) << run.out;
  EXPECT_EQ(waveBuilt, waveHere + 1) << run.out;
  EXPECT_LT(chromaBuilt, waveHere) << run.out;
}

// Names that lead to one file count once: a link or a second name beside a
// plug-in does not make its name ambiguous; a second file does.
TEST_F(HostNames, NamesThatLeadToOneFileAreOnePlugIn) {
  namespace fs = std::filesystem;
  fs::copy_file(kPlugins + "/KorvoFXWave.so", dir / "KorvoFXWave.so");
  fs::create_symlink("KorvoFXWave.so", dir / "WaveLink.so");
  fs::create_symlink(dir / "KorvoFXWave.so", dir / "korvofxwave.so");
  fs::create_hard_link(dir / "KorvoFXWave.so", dir / "WaveHard.so");
  const std::vector<std::string> env = {"KORVO_PLUGIN_DIR=" + dir.Path()};
  for (const char* name : {"Korvo FX Wave", "wave", "KORVOFXWAVE"}) {
    SCOPED_TRACE(name);
    const HostRun run = RunHost(dir, {"info", name}, env);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(LineWith(run.out, "File:"), "File:              " + (dir / "KorvoFXWave.so"));
  }
  fs::copy_file(kPlugins + "/KorvoFXWave.so", dir / "WaveCopy.so");
  const HostRun run = RunHost(dir, {"info", "Korvo FX Wave"}, env);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "korvo-host: plug-in Korvo FX Wave is ambiguous in " + dir.Path() +
                         " (KorvoFXWave.so, WaveCopy.so)\n");
}

// A name that finds a library name leading to no file says what it leads
// to, and stops there rather than taking a plug-in of a later folder.
TEST_F(HostNames, ANameThatFindsNoFileSaysWhatItFound) {
  ASSERT_EQ(::mkfifo((dir / "KorvoFXBulge.so").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "Fifo.so").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "Folder.so").c_str(), 0700), 0);
  std::filesystem::create_symlink("none.so", dir / "Broken.so");
  const struct {
    const char* name;
    std::string message;
  } cases[] = {
      {"Bulge", "plug-in Bulge: " + (dir / "KorvoFXBulge.so") + " is a FIFO, not a library"},
      {"korvofxbulge.so",
       "plug-in korvofxbulge.so: " + (dir / "KorvoFXBulge.so") + " is a FIFO, not a library"},
      {"Fifo", "plug-in Fifo: " + (dir / "Fifo.so") + " is a FIFO, not a library"},
      {"folder", "plug-in folder: " + (dir / "Folder.so") + " is a folder, not a library"},
      {"Broken", "plug-in Broken: " + (dir / "Broken.so") +
                     " is a symbolic link to a file that does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = RunHost(dir, {"info", c.name}, {"KORVO_PLUGIN_DIR=" + dir.Path()});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "korvo-host: " + c.message + "\n");
  }
  // Looking for a display name opens no FIFO (which would wait for a writer).
  const HostRun run = RunHost(dir, {"info", "Nothing Like It"}, {"KORVO_PLUGIN_DIR=" + dir.Path()});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err.rfind(
                "korvo-host: plug-in Nothing Like It not found (looked in " + dir.Path() + ", ", 0),
            0u)
      << run.err;
}

// The folders a name was looked for in are shown resolved (no "..", no
// link), each once.
TEST_F(HostNames, TheSearchPathIsShownResolved) {
  const std::string plugins = std::filesystem::canonical(kPlugins).string();
  const std::string cwd =
      std::filesystem::weakly_canonical(std::filesystem::current_path() / "build/plugins").string();
  const std::string rest = cwd == plugins ? "" : ", " + cwd;
  std::filesystem::create_directory(dir / "real");
  std::filesystem::create_symlink(dir / "real", dir / "link");
  const struct {
    std::string variable;
    std::string shown;
  } cases[] = {
      // The variable names the folder beside the program.
      {kPlugins + "/../plugins/", plugins},
      {dir / "none/../missing/", (dir / "missing") + ", " + plugins},
      {dir / "link", (dir / "real") + ", " + plugins},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    const HostRun run =
        RunHost(dir, {"info", "Nothing Like It"}, {"KORVO_PLUGIN_DIR=" + c.variable});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err,
              "korvo-host: plug-in Nothing Like It not found (looked in " + c.shown + rest + ")\n");
  }
}

// Brightness-Contrast's checkbox has no name, only the text "Reverse Range"
// beside its box: it answers to that text (in any case) as well as to #12,
// and info shows it by that text.
TEST_F(HostValues, AnUnnamedCheckboxAnswersToItsText) {
  HostRun run = RunHost(dir, {"info", "BC"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(
      LineWith(run.out, " 12  "),
      " 12  \"Reverse Range\"      checkbox  default off  (no name: called by its checkbox text)");
  run = RunHost(dir, {"info", "BC", "--json"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(
      LineWith(run.out, "\"index\": 12,"),
      "    {\"index\": 12, \"name\": \"\", \"kind\": \"checkbox\", \"default\": false, "
      "\"option_text\": \"Reverse Range\", \"flags\": 32, \"answers_to\": \"Reverse Range\"},");
  EXPECT_NE(LineWith(run.out, "\"index\": 0,").find("\"answers_to\": null"), std::string::npos)
      << run.out;
  EXPECT_NE(LineWith(run.out, "\"index\": 1,").find("\"answers_to\": \"Brightness\""),
            std::string::npos);

  auto render = [&](const std::string& output, const std::string& reverse) {
    std::vector<std::string> args = {
        "render",     "BC",      "--input",       dir / "in.png", "--output",
        dir / output, "--param", "Brightness=50", "--param",      "Choose Pixels by=Luma"};
    if (!reverse.empty()) args.insert(args.end(), {"--param", reverse});
    return RunHost(dir, args);
  };
  std::string error;
  HostImage off, byIndex;
  ASSERT_EQ(render("off.png", "").code, 0);
  ASSERT_EQ(render("index.png", "#12=on").code, 0);
  ASSERT_TRUE(ReadPng(dir / "off.png", &off, &error)) << error;
  ASSERT_TRUE(ReadPng(dir / "index.png", &byIndex, &error)) << error;
  EXPECT_FALSE(SameImage(off, byIndex));
  for (const char* reverse : {"Reverse Range=on", "reverse range=ON"}) {
    SCOPED_TRACE(reverse);
    run = render("text.png", reverse);
    ASSERT_EQ(run.code, 0) << run.err;
    HostImage byText;
    ASSERT_TRUE(ReadPng(dir / "text.png", &byText, &error)) << error;
    EXPECT_TRUE(SameImage(byIndex, byText));
  }
  // Named by its text in messages too.
  run = render("bad.png", "Reverse Range=maybe");
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err,
            "korvo-host: parameter \"Reverse Range\" (checkbox): \"maybe\" is not on/off or 1/0\n");
  run = RunHost(dir, {"render", "BC", "--input", dir / "in.png", "--output", dir / "bad.png",
                      "--param", "#12=on", "--param", "reverse range=off"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "korvo-host: parameter \"Reverse Range\" is given twice\n");
}

ParamRecord Record(int32_t index, ParamKind kind, const std::string& name,
                   const std::string& optionText = "") {
  ParamRecord r;
  r.index = index;
  r.kind = kind;
  r.name = name;
  r.optionText = optionText;
  return r;
}

// What a name finds: a declared name before a checkbox's text, either in any
// case when only one matches, #INDEX from 1; never the input layer (#0),
// which the host adds and --input fills.
TEST(ParamLookup, NamesTextsAndIndices) {
  std::vector<ParamRecord> params = {
      Record(0, ParamKind::kLayer, ""),
      Record(1, ParamKind::kSlider, "Amount"),
      Record(2, ParamKind::kCheckbox, "", "Reverse Range"),
      Record(3, ParamKind::kCheckbox, ""),
      Record(4, ParamKind::kPopup, "Mode"),
      Record(5, ParamKind::kPopup, "MODE"),
      Record(6, ParamKind::kCheckbox, "", "Invert"),
      Record(7, ParamKind::kSlider, "Invert"),
      Record(8, ParamKind::kCheckbox, "Named", "Its Text"),
      Record(9, ParamKind::kCheckbox, "", "Mix"),
      Record(10, ParamKind::kSlider, "MIX"),
  };
  const std::string unknown = " (korvo-host info lists them)";
  const struct {
    const char* name;
    int found;  // -1: none
    std::string error;
  } cases[] = {
      {"Amount", 1, ""},
      {"aMOUNT", 1, ""},
      {"#1", 1, ""},
      {"Reverse Range", 2, ""},
      {"reverse range", 2, ""},
      {"#2", 2, ""},
      {"#3", 3, ""},
      {"Mode", 4, ""},
      {"MODE", 5, ""},
      {"mode", -1,
       "parameter name \"mode\" matches \"Mode\" and \"MODE\" but for case: give it exactly or as "
       "#INDEX"},
      {"Invert", 7, ""},
      {"Named", 8, ""},
      {"Mix", 9, ""},
      {"MIX", 10, ""},
      {"mix", -1,
       "parameter name \"mix\" matches \"Mix\" and \"MIX\" but for case: give it exactly or as "
       "#INDEX"},
      {"Its Text", -1, "unknown parameter \"Its Text\"" + unknown},
      {"", -1, "unknown parameter \"\"" + unknown},
      {"#0", -1, "parameter #0 is the input layer: give its picture with --input"},
      {"#00", -1, "parameter #0 is the input layer: give its picture with --input"},
      {"#+0", -1, "parameter #0 is the input layer: give its picture with --input"},
      {"#11", -1, "there is no parameter #11 (this plug-in has #1 .. #10)"},
      {"#-1", -1, "there is no parameter #-1 (this plug-in has #1 .. #10)"},
      {"#", -1, "unknown parameter \"#\"" + unknown},
      {"#x", -1, "unknown parameter \"#x\"" + unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const ParamRecord* p = FindParam(params, c.name, &error);
    if (c.found < 0) {
      EXPECT_EQ(p, nullptr);
      EXPECT_EQ(error, c.error);
    } else {
      ASSERT_NE(p, nullptr) << error;
      EXPECT_EQ(p->index, c.found);
    }
  }
  std::vector<ParamRecord> inputOnly = {Record(0, ParamKind::kLayer, "")};
  std::string error;
  EXPECT_EQ(FindParam(inputOnly, "#1", &error), nullptr);
  EXPECT_EQ(error, "there is no parameter #1 (this plug-in has none of its own)");
  EXPECT_EQ(FindParam(inputOnly, "#0", &error), nullptr);
  EXPECT_EQ(error, "parameter #0 is the input layer: give its picture with --input");
  EXPECT_EQ(ParamTitle(params[3]), "#3");
  EXPECT_EQ(ParamTitle(params[2]), "\"Reverse Range\"");
}

// strtod reads a number beyond a double's reach as infinity (1e400) or as 0
// (1e-400, and anything nearer 0 than the smallest normal double): the one
// is outside every range, the other out of range, never "not a number".
TEST(ParamValues, NumbersBeyondADoubleAreOutOfRange) {
  ParamRecord slider = Slider(-1000, 1000);
  ParamRecord angle = slider;
  angle.kind = ParamKind::kAngle;
  ParamRecord point = slider;
  point.kind = ParamKind::kPoint;
  const std::string tooSmall =
      " is out of range: a number nearer 0 than 2.2e-308 is not read (give 0)";
  const struct {
    const ParamRecord* param;
    const char* text;
    std::string error;  // empty: taken as 0
  } cases[] = {
      {&slider, "1e-400", "1e-400" + tooSmall},
      {&slider, "-1e-400", "-1e-400" + tooSmall},
      {&slider, " 1e-310 ", "1e-310" + tooSmall},
      {&slider, "0e-400", ""},
      {&slider, "1e-300", ""},
      {&slider, "1e400", "1e400 is outside -1000 .. 1000"},
      {&slider, "-1e400", "-1e400 is outside -1000 .. 1000"},
      {&slider, "40000", "40000 is outside -1000 .. 1000"},
      {&angle, "1e-400", "1e-400" + tooSmall},
      {&angle, "1e400", "1e400 is outside -32767 .. 32767 degrees"},
      {&point, "1e-400,3", "1e-400" + tooSmall},
      {&point, "3, -1e-400", "-1e-400" + tooSmall},
      {&point, "1e400,3", "1e400,3 is outside -32767 .. 32767"},
      {&point, "3,-1e400", "3,-1e400 is outside -32767 .. 32767"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ParamValue v;
    std::string error;
    const bool ok = ParseParamValue(*c.param, c.text, 40, 30, &v, &error);
    if (c.error.empty()) {
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(v.fixed, 0);
    } else {
      EXPECT_FALSE(ok);
      const std::string kind = c.param->kind == ParamKind::kSlider  ? "slider"
                               : c.param->kind == ParamKind::kAngle ? "angle"
                                                                    : "point";
      EXPECT_EQ(error, "parameter \"Amount\" (" + kind + "): " + c.error);
    }
  }
}

// An empty file name, value or plug-in name is said to be empty, not taken
// for a missing option or a file that cannot be opened; #0 and numbers
// out of range say what they are.
TEST_F(HostValues, MessagesSayWhatIsWrong) {
  const std::string in = dir / "in.png", out = dir / "out.png";
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"render", "BC", "--input", "", "--output", out}, "--input: the file name is empty"},
      {{"render", "BC", "--input", in, "--output", ""}, "--output: the file name is empty"},
      {{"render", "BC", "--output", out}, "render needs --input IN.png"},
      {{"render", "BC", "--input", in}, "render needs --output OUT.png"},
      {{"render", "BC", "--input", in, "--output", out, "--layer", "7="},
       "--layer 7=: the file name is empty"},
      {{"sample", ""}, "sample: the file name is empty"},
      {{"info", ""}, "the plug-in name is empty"},
      {{"render", "", "--input", in, "--output", out}, "the plug-in name is empty"},
      {{"render", "BC", "--input", in, "--output", out, "--param", "#0=" + in},
       "parameter #0 is the input layer: give its picture with --input"},
      {{"render", "BC", "--input", in, "--output", out, "--param", "#15=1"},
       "there is no parameter #15 (this plug-in has #1 .. #14)"},
      {{"render", "BC", "--input", in, "--output", out, "--param", "Brightness=1e-400"},
       "parameter \"Brightness\" (slider): 1e-400 is out of range: a number nearer 0 than 2.2e-308 "
       "is not read "
       "(give 0)"},
      {{"render", "BC", "--input", in, "--output", out, "--param", "Brightness=1e400"},
       "parameter \"Brightness\" (slider): 1e400 is outside -100 .. 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const HostRun run = RunHost(dir, c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, std::string("korvo-host: ") + c.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace korvo::host
