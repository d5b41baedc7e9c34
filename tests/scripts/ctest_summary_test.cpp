// What scripts/test.sh prints of a ctest log, and how it counts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace korvo {
namespace {

// A ctest log (run with --output-on-failure) of four tests: two passed, one
// skipped and one failed with its output.
constexpr const char kLog[] =
    "Test project /tmp/build\n"
    "    Start 1: Pixel.One\n"
    "    Start 2: Pixel.Two\n"
    "    Start 3: Host.Skips\n"
    "    Start 4: Host.Fails\n"
    "1/4 Test #1: Pixel.One ........................   Passed    0.01 sec\n"
    "2/4 Test #3: Host.Skips .......................***Skipped   0.01 sec\n"
    "[ RUN      ] Host.Skips\n"
    "[  SKIPPED ] Host.Skips (0 ms)\n"
    "3/4 Test #2: Pixel.Two ........................   Passed    0.02 sec\n"
    "4/4 Test #4: Host.Fails .......................***Failed    0.01 sec\n"
    "[ RUN      ] Host.Fails\n"
    "host_test.cpp:12: Failure\n"
    "Expected equality of these values\n"
    "[  FAILED  ] Host.Fails (0 ms)\n"
    "\n"
    "75% tests passed, 1 tests failed out of 4\n"
    "\n"
    "Total Test time (real) =   0.05 sec\n"
    "\n"
    "The following tests did not run:\n"
    "\t  3 - Host.Skips (Skipped)\n"
    "\n"
    "The following tests FAILED:\n"
    "\t  4 - Host.Fails (Failed)\n"
    "Errors while running CTest\n";

// What the script's two functions produced for one log: what summarize_ctest printed, and the
// counts line that count_ctest's variables gave.
struct Summary {
  std::string printed;
  std::string counts;
};

// Writes the log into a directory under the temp directory named by the process id, then sources
// scripts/ctest_summary.sh in bash with passed, skipped and failed set to zero. It runs
// summarize_ctest and then count_ctest on the log and echoes the three counts last, all into one
// file. That file is read back and the directory removed before the text is split into its two
// parts.
Summary Summarize(const std::string& log) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("korvo-ctest-summary-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string logPath = (dir / "ctest.log").string();
  const std::string outPath = (dir / "out.txt").string();
  std::ofstream(logPath) << log;
  // The script's path and the log's path follow the single-quoted body, so bash gets them as $0
  // and $1 and the body never has to quote them itself.
  const std::string command =
      std::string("bash -c 'source \"$0\"; passed=0 skipped=0 failed=0; ") +
      "summarize_ctest \"$1\"; count_ctest \"$1\"; echo \"counts $passed $skipped $failed\"' " +
      KORVO_SOURCE_DIR "/scripts/ctest_summary.sh " + logPath + " > " + outPath;
  // A non-zero exit fails the test, but the output is still read and split so the failure message
  // shows it.
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(outPath);
  std::stringstream all;
  all << in.rdbuf();
  std::filesystem::remove_all(dir);
  Summary s;
  s.printed = all.str();
  // The echoed counts line is the last one written, so rfind takes it and leaves any earlier text
  // in printed.
  const size_t at = s.printed.rfind("counts ");
  // With no counts line, counts stays empty and printed holds the whole output.
  if (at != std::string::npos) {
    s.counts = s.printed.substr(at);
    s.printed.erase(at);
  }
  return s;
}

// The Start lines, the passed tests' lines and the skipped test's own output are dropped. The
// failed test's line, its output and ctest's closing lists are kept.
TEST(CtestSummary, PrintsTheFailuresAndTheSummaryOnly) {
  const Summary s = Summarize(kLog);
  EXPECT_EQ(s.printed.find("Start"), std::string::npos) << s.printed;
  EXPECT_EQ(s.printed.find("Pixel.One"), std::string::npos) << s.printed;
  EXPECT_EQ(s.printed.find("[ RUN      ] Host.Skips"), std::string::npos) << s.printed;
  for (const char* line : {"4/4 Test #4: Host.Fails", "host_test.cpp:12: Failure",
                           "[  FAILED  ] Host.Fails", "75% tests passed, 1 tests failed out of 4",
                           "The following tests did not run:", "The following tests FAILED:"})
    EXPECT_NE(s.printed.find(line), std::string::npos) << line << "\n" << s.printed;
  // No blank line is left: the log's empty lines are dropped along with what is filtered out.
  EXPECT_EQ(s.printed.find("\n\n"), std::string::npos) << s.printed;
}

TEST(CtestSummary, CountsSkippedTestsAsSkipped) {
  // kLog's four tests count as 2 passed, 1 skipped and 1 failed, so the "***Skipped" line is not
  // taken for a failure.
  EXPECT_EQ(Summarize(kLog).counts, "counts 2 1 1\n");
  const std::string allPassed =
      "    Start 1: Pixel.One\n1/1 Test #1: Pixel.One ....   Passed    0.01 sec\n\n"
      "100% tests passed, 0 tests failed out of 1\n\nTotal Test time (real) =   0.01 sec\n";
  // With nothing failed, only the summary and the time line remain, and the blank line between
  // them is gone.
  const Summary s = Summarize(allPassed);
  EXPECT_EQ(s.counts, "counts 1 0 0\n");
  EXPECT_EQ(s.printed,
            "100% tests passed, 0 tests failed out of 1\nTotal Test time (real) =   0.01 sec\n");
}

TEST(CtestSummary, ALogWithoutASummaryIsShownWholeAndFails) {
  // A log with no "tests passed" line is printed as it stands and counted as one failure with no
  // passes.
  const Summary s = Summarize("No tests were found!!!\n");
  EXPECT_EQ(s.printed, "No tests were found!!!\n");
  EXPECT_EQ(s.counts, "counts 0 0 1\n");
}

}  // namespace
}  // namespace korvo
