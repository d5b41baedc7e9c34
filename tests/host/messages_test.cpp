// korvo-host's messages: every error one line on stderr whatever it quotes
// (names with newlines, control characters), and a long value cut the same
// way whatever its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "host/message_text.h"
#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

using testing::HostRun;
using testing::RunHost;

using testing::kEffect;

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
      // Anything else stays: printable text, UTF-8, a backslash.
      {"caf\u00e9 \u20ac 100% \\n ~", "caf\u00e9 \u20ac 100% \\n ~"},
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.size());
    EXPECT_EQ(Shown(c.value), c.shown);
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
      {{"sample", dir / "a\r.png", "--width", "8\n"},
       {},
       "korvo-host: bad --width 8\\n (1 to 4095)\n",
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

}  // namespace
}  // namespace korvo::host
