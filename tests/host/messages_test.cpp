// korvo-host's messages: every error one line on stderr whatever it quotes
// (names with newlines, control characters), and a long value cut the same
// way whatever its length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/message_text.h"
#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

using testing::HostRun;
using testing::RunHost;

using testing::kEffect;
using testing::kFixtures;

const std::string kPlugins = KORVO_PLUGIN_DIR;

std::string Times(size_t n, const std::string& piece) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(MessageText, ControlCharactersAreWrittenOut) {
  const struct {
    std::string text, line;
  } cases[] = {
      {"no\nfile.png", "no\\nfile.png"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x01\x1f ", "\\x01\\x1f "},
      // The C1 controls as characters: U+0085 (next line), U+009B (the
      // escape introducer), as bash's $'...' writes them.
      {"a\u0085b\u009b[31m\u0080\u009f", "a\\u0085b\\u009b[31m\\u0080\\u009f"},
      // Bytes that are no part of a UTF-8 character, 0x85 and 0x9b among
      // them (controls in a terminal of 8-bit characters): a stray
      // continuation byte, Latin-1, a sequence cut short, an overlong one,
      // a surrogate, past U+10FFFF.
      {"a\x9b[31m\x85z", "a\\x9b[31m\\x85z"},
      {"caf\xe9.png", "caf\\xe9.png"},
      {"\xe2\x82 \xe2\x82", "\\xe2\\x82 \\xe2\\x82"},
      {"\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80", "\\xc0\\x80\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
      // Anything else stays: printable text, UTF-8 from U+00A0 on, a
      // backslash.
      {"caf\u00e9 \u20ac 100% \\n ~ \u00a0\U0001f600",
       "caf\u00e9 \u20ac 100% \\n ~ \u00a0\U0001f600"},
  };
  for (const auto& c : cases) EXPECT_EQ(OneLine(c.text), c.line) << c.line;
}

// Up to 200 characters a value is shown whole; beyond, its first and last
// 80 characters, whatever its length, cut between UTF-8 characters.
TEST(MessageText, ALongValueIsCutTheSameWayAtAnyLength) {
  const std::string e = "\u00e9", euro = "\u20ac";
  const struct {
    std::string value, shown;
  } cases[] = {
      {"", ""},
      {Times(200, "7"), Times(200, "7")},
      {Times(201, "7"), Times(80, "7") + "[... 41 characters left out ...]" + Times(80, "7")},
      {Times(5000, "7"), Times(80, "7") + "[... 4840 characters left out ...]" + Times(80, "7")},
      {Times(1 << 20, "7"),
       Times(80, "7") + "[... 1048416 characters left out ...]" + Times(80, "7")},
      {Times(200, e), Times(200, e)},
      {Times(201, e), Times(80, e) + "[... 41 characters left out ...]" + Times(80, e)},
      {Times(1, "a") + Times(100, euro) + Times(100, e),
       Times(1, "a") + Times(79, euro) + "[... 41 characters left out ...]" + Times(80, e)},
      // A byte that is no part of a character counts as one.
      {Times(300, "\x9b"),
       Times(80, "\x9b") + "[... 140 characters left out ...]" + Times(80, "\x9b")},
      {Times(100, "\xe2\x82") + Times(10, euro), Times(40, "\xe2\x82") +
                                                     "[... 50 characters left out ...]" +
                                                     Times(35, "\xe2\x82") + Times(10, euro)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.size());
    EXPECT_EQ(Shown(c.value), c.shown);
  }
}

// The reason a message gives for an error of the system's is the C
// library's own words in the C locale (the tests run in it), a number it
// does not know included; written where a signal's handler may write it.
TEST(MessageText, TheSystemsWordsAreTheCLibrarys) {
  for (const int error :
       {0, ENOENT, EACCES, ENAMETOOLONG, EXDEV, ENOSPC, 4095, -5, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(error);
    const std::string expected = std::strerror(error);
    SpareWords spare;
    EXPECT_EQ(SystemWords(error, &spare), expected);
    EXPECT_EQ(SystemWords(error), expected);
  }
}

using HostMessages = testing::FolderWithInput;

// The names and values of the command line and the environment are quoted
// with their control characters written out: one line each.
TEST_F(HostMessages, EveryErrorIsOneLine) {
  const std::string in = dir / "in.png", out = dir / "out.png";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;  // the whole of stderr, or its start when `start`
    bool start;
  } cases[] = {
      {{"render", kEffect, "--input", dir / "no\nfile.png", "--output", out},
       {},
       "korvo-host: cannot open " + dir / "no\\nfile.png" + ": No such file or directory\n",
       false},
      {{"info", "Chr\noma"}, {}, "korvo-host: plug-in Chr\\noma not found (looked in ", true},
      {{"render", "Wave", "--input", in, "--output", out, "--param", "Wave\nHeight=1"},
       {},
       "korvo-host: unknown parameter \"Wave\\nHeight\" (korvo-host info lists them)\n",
       false},
      {{"render", kEffect, "--input", in, "--output", out, "--time", "1\t\x1b\x7f"},
       {},
       "korvo-host: bad --time 1\\t\\x1b\\x7f\n",
       false},
      {{"sample", dir / "a\r.png", "--width", "8\n9"},
       {},
       "korvo-host: bad --width 8\\n9 (1 to 4095)\n",
       false},
      {{"wat\nnow"},
       {},
       "korvo-host: unknown command wat\\nnow (list, info, render or sample)\n",
       false},
      {{"info", kEffect},
       {"KORVO_SIMD=a\nb"},
       "korvo-host: warning: KORVO_SIMD=a\\nb names no road (avx2, sse2 or plain)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OneLine(c.message));
    const HostRun run = RunHost(dir, c.args, c.env);
    if (c.start) {
      EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    } else {
      EXPECT_EQ(run.err, c.message);
    }
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// A value of 5,000 characters and one of 100,000 are cut alike.
TEST_F(HostMessages, ALongValueIsCutInItsMessage) {
  for (const size_t length : {size_t{5000}, size_t{100000}}) {
    SCOPED_TRACE(length);
    const HostRun run = RunHost(dir, {"render", kEffect, "--input", dir / "in.png", "--output",
                                      dir / "out.png", "--time", std::string(length, '7')});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "korvo-host: bad --time " + Times(80, "7") + "[... " +
                           std::to_string(length - 160) + " characters left out ...]" +
                           Times(80, "7") + "\n");
  }
}

// --downsample takes NUM and DEN up to 4095, and says so.
TEST_F(HostMessages, TheDownsampleLimitIsSaid) {
  auto render = [&](const std::string& downsample) {
    return RunHost(dir, {"render", kEffect, "--input", dir / "in.png", "--output", dir / "out.png",
                         "--downsample", downsample});
  };
  for (const char* bad : {"32767/32767", "1/4096", "3/2", "0/1", "1"}) {
    SCOPED_TRACE(bad);
    const HostRun run = render(bad);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, std::string("korvo-host: bad --downsample ") + bad +
                           " (NUM/DEN with 1 <= NUM <= DEN <= 4095)\n");
  }
  const HostRun run = render("4095/4095");
  EXPECT_EQ(run.code, 0) << run.err;
}

// C1 controls, as characters or as bytes that are no part of one, are
// written out in every kind of message, like any other control character:
// nothing of them reaches the terminal.
TEST_F(HostMessages, C1ControlsAreWrittenOutInEveryMessage) {
  // U+009B and U+0085 as characters, then the bytes 0x9b and 0x85 alone.
  const std::string name =
      "a\u009bb\u0085c\x9b"
      "d\x85"
      "e";
  const std::string written = "a\\u009bb\\u0085c\\x9bd\\x85e";
  const std::string in = dir / "in.png", out = dir / "out.png";
  ASSERT_EQ(::mkdir((dir / (name + ".so")).c_str(), 0700), 0);
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
  } runs[] = {
      {{"render", kEffect, "--input", dir / (name + ".png"), "--output", out}, {}, 2},
      {{"render", kEffect, "--input", in, "--output", dir / ("none/" + name + ".png")}, {}, 2},
      {{"render", kEffect, "--input", in, "--output", out, "--param", name + "=1"}, {}, 2},
      {{"render", kEffect, "--input", in, "--output", out, "--param", "Mode=" + name}, {}, 2},
      {{"render", kEffect, "--input", in, "--output", out, "--time", name}, {}, 2},
      {{"info", name}, {"KORVO_PLUGIN_DIR=" + dir.Path()}, 2},
      {{"info", dir / (name + ".so")}, {}, 2},
      {{name}, {}, 2},
      {{"list"}, {"KORVO_PLUGIN_DIR=" + dir.Path()}, 0},
      {{"info", kEffect}, {"KORVO_SIMD=" + name}, 0},
  };
  for (const auto& r : runs) {
    std::string command;
    for (const std::string& a : r.args) command += " " + a;
    SCOPED_TRACE(OneLine(command));
    const HostRun run = RunHost(dir, r.args, r.env);
    EXPECT_EQ(run.code, r.code) << run.err;
    EXPECT_NE(run.err.find(written), std::string::npos) << OneLine(run.err);
    EXPECT_TRUE(std::all_of(run.err.begin(), run.err.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80;
    })) << OneLine(run.err);
  }
}

// Every message shows a long name the same way, cut to its first and last
// 80 characters: the folders a plug-in was looked for in, the folder and
// the files of an ambiguous name, and the libraries `list` leaves out.
TEST_F(HostMessages, EveryMessageCutsALongName) {
  // A folder past 200 characters, in pieces that each fit a name.
  std::string folder = dir.Path();
  for (int i = 0; i < 3; ++i) folder += "/" + std::string(90, 'd');
  std::filesystem::create_directories(folder);
  const std::string upper = std::string(240, 'W') + ".so", lower = std::string(240, 'w') + ".so";
  std::ofstream(folder + "/" + upper) << "one";
  std::ofstream(folder + "/" + lower) << "two";
  const std::string library = folder + "/" + std::string(240, 'f') + ".so";
  ASSERT_EQ(::mkdir(library.c_str(), 0700), 0);
  const std::string link = folder + "/" + std::string(240, 'l') + ".so";
  std::filesystem::create_symlink(upper, link);
  const std::vector<std::string> env = {"KORVO_PLUGIN_DIR=" + folder};

  // Two files answer to the name in any case.
  const std::string either = "wW" + std::string(238, 'w');
  HostRun run = RunHost(dir, {"info", either}, env);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "korvo-host: plug-in " + Shown(either) + " is ambiguous in " + Shown(folder) +
                         " (" + Shown(upper) + ", " + Shown(lower) + ")\n");
  // None does.
  run = RunHost(dir, {"info", "Nothing Like It"}, env);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(
      run.err.rfind(
          "korvo-host: plug-in Nothing Like It not found (looked in " + Shown(folder) + ", ", 0),
      0u)
      << run.err;
  // What list leaves out.
  run = RunHost(dir, {"list"}, env);
  EXPECT_EQ(run.code, 0);
  for (const std::string& line :
       {"korvo-host: not listed: " + Shown(library) + " is a folder, not a library\n",
        "korvo-host: not listed: " + Shown(link) + " is the same file as " +
            Shown(folder + "/" + upper) + "\n"})
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
  EXPECT_EQ(run.err.find(folder), std::string::npos) << run.err;
  // Each is cut: no line is longer than its three names shown.
  for (size_t start = 0, end; (end = run.err.find('\n', start)) != std::string::npos;
       start = end + 1)
    EXPECT_LT(end - start, 600u) << run.err.substr(start, end - start);
}

// Standard output that cannot be written (a full disk, a pipe whose reader
// has gone with SIGPIPE ignored) fails the run in one line, with the exit
// code of an output that cannot be written; with SIGPIPE at its default,
// the signal ends the host.
TEST_F(HostMessages, StandardOutputThatCannotBeWrittenFailsTheRun) {
  struct Output {
    static void Full() {
      const int fd = ::open("/dev/full", O_WRONLY);
      if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    }
    static void ClosedPipe() {
      int ends[2];
      if (::pipe(ends) != 0) ::_exit(126);
      ::close(ends[0]);
      ::dup2(ends[1], 1);
    }
    static void ClosedPipeIgnoringItsSignal() {
      ::signal(SIGPIPE, SIG_IGN);
      ClosedPipe();
    }
    static void Closed() { ::close(1); }
  };
  const std::vector<std::string> commands[] = {
      {"info", kEffect}, {"info", kEffect, "--json"}, {"list"}, {"help"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args.size() > 2 ? args[0] + " " + args[2] : args[0]);
    const std::vector<std::string> env = {"KORVO_PLUGIN_DIR=" + kPlugins};
    HostRun run = RunHost(dir, args, env, &Output::Full);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "korvo-host: cannot write standard output: No space left on device\n");
    run = RunHost(dir, args, env, &Output::ClosedPipeIgnoringItsSignal);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "korvo-host: cannot write standard output: Broken pipe\n");
    run = RunHost(dir, args, env, &Output::ClosedPipe);
    EXPECT_EQ(run.code, 128 + SIGPIPE) << run.err;
    run = RunHost(dir, args, env, &Output::Closed);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, "korvo-host: cannot write standard output: Bad file descriptor\n");
  }
}

// --downsample reads NUM and DEN as every whole number of the command line
// is read: spaces around each are left out and a sign may lead; anything
// else is refused. A factor that leaves the layer no row or column is
// refused too.
TEST_F(HostMessages, TheDownsampleFactorHasOneReading) {
  auto render = [&](const std::string& downsample) {
    return RunHost(dir, {"render", kEffect, "--input", dir / "in.png", "--output", dir / "out.png",
                         "--downsample", downsample});
  };
  for (const char* half : {"1/2", " 1/ 2", "+1/+2", "1/2 ", " 1 / 2 ", "\t1/2\n", "01/002"}) {
    SCOPED_TRACE(OneLine(half));
    const HostRun run = render(half);
    ASSERT_EQ(run.code, 0) << run.err;
    HostImage out;
    std::string error;
    ASSERT_TRUE(ReadPng(dir / "out.png", &out, &error)) << error;
    EXPECT_EQ(out.width, 20);
    EXPECT_EQ(out.height, 15);
  }
  for (const char* bad : {"1/2x", "1//2", "/2", "1/", "1 2/3", "+ 1/2", "1/-2", "0x1/2", "1.0/2"}) {
    SCOPED_TRACE(bad);
    const HostRun run = render(bad);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.err, std::string("korvo-host: bad --downsample ") + bad +
                           " (NUM/DEN with 1 <= NUM <= DEN <= 4095)\n");
  }
  // 30 rows at 1/31 are none.
  const HostRun run = render("1/31");
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "korvo-host: the downsampled layer would be empty (1 x 0)\n");
}

}  // namespace
}  // namespace korvo::host
