// How many jobs scripts/test.sh and scripts/demo.sh build and test with:
// KORVO_JOBS, checked before anything runs. The scripts run from a copy of
// scripts/ with cmake, ninja, ctest, dpkg-query and nproc replaced by stubs
// that log their arguments (nproc answers 5), so nothing is built or
// installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace korvo {
namespace {

namespace fs = std::filesystem;

// If the file cannot be opened, for example a stub log that no call created, the result is an
// empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Each stub is an sh script that first appends its own name and its arguments, as one line, to the
// file in KORVO_STUB_LOG, and then runs body. Setting owner_all replaces the file's permissions,
// which makes it executable.
void WriteStub(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$KORVO_STUB_LOG\"\n"
                      << body;
  fs::permissions(path, fs::perms::owner_all);
}

// status is the script's exit code, or -1 when it did not exit normally.
struct ScriptRun {
  int status = -1;
  std::string output;            // stdout and stderr
  std::vector<std::string> log;  // one line per stub call
};

struct Script {
  const char* name;
  // For example, test.sh builds and runs ctest once for Release and once for sanitizers, so ninja,
  // ctest, ninja, ctest.
  std::vector<const char*> jobUsers;  // the stubs given a job count, in order
};

// Lets gtest name a parameter by its script rather than by its bytes.
void PrintTo(const Script& script, std::ostream* os) { *os << script.name; }

class JobCount : public ::testing::TestWithParam<Script> {
 protected:
  // Lays out root_ per process: tree/scripts holds copies of the .sh files, bin holds the stubs
  // and is put first on PATH, and b is the build directory. Everything left by an earlier run with
  // the same pid is removed first.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvo-job-count-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tree" / "scripts");
    for (const auto& entry : fs::directory_iterator(fs::path(KORVO_SOURCE_DIR) / "scripts"))
      if (entry.path().extension() == ".sh")
        fs::copy_file(entry.path(), root_ / "tree" / "scripts" / entry.path().filename());
    fs::create_directories(root_ / "bin");
    WriteStub(root_ / "bin" / "cmake", "");
    WriteStub(root_ / "bin" / "ninja", "");
    WriteStub(root_ / "bin" / "dpkg-query", "echo 'install ok installed'\n");
    WriteStub(root_ / "bin" / "nproc", "echo 5\n");
    // The ctest stub prints a passing summary, so the scripts' summary step sees one test passed
    // and succeeds.
    WriteStub(root_ / "bin" / "ctest",
              "printf '100%% tests passed, 0 tests failed out of 1\\n\\nTotal Test time (real) =   "
              "0.01 sec\\n'\n");
    // demo.sh renders with the host it built.
    fs::create_directories(root_ / "b" / "host");
    WriteStub(root_ / "b" / "host" / "korvo-host", "");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs scripts/NAME with KORVO_JOBS set to `jobs`, or unset.
  ScriptRun RunScript(const std::string& name, const std::optional<std::string>& jobs) {
    const fs::path log = root_ / "stubs.log";
    const fs::path out = root_ / "out.txt";
    // Removing the log means each run's log holds only its own calls. A run that calls no stub
    // leaves log empty.
    fs::remove(log);
    // env -u drops any KORVO_JOBS from the test's own environment, so the unset case is really
    // unset. The case's value, if any, is added afterwards.
    std::string command = "cd '" + root_.string() + "' && env -u KORVO_JOBS PATH='" +
                          (root_ / "bin").string() + "':\"$PATH\" KORVO_STUB_LOG='" + log.string() +
                          "' KORVO_BUILD_DIR='" + (root_ / "b").string() + "'";
    if (jobs) command += " KORVO_JOBS='" + *jobs + "'";
    command += " bash tree/scripts/" + name + " > '" + out.string() + "' 2>&1";
    ScriptRun run;
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, and this turns it into the script's exit code.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.output = ReadAll(out);
    std::istringstream lines(ReadAll(log));
    for (std::string line; std::getline(lines, line);) run.log.push_back(line);
    return run;
  }

  fs::path root_;
};

// Every job count the stubs were given ("-jN"), in order.
std::vector<std::string> JobOptions(const ScriptRun& run) {
  // Pairs each word that starts with -j with the logged call's first word, the stub's name: for
  // example "ninja -j5".
  std::vector<std::string> found;
  for (const std::string& line : run.log) {
    std::istringstream words(line);
    for (std::string word; words >> word;)
      if (word.rfind("-j", 0) == 0) found.push_back(line.substr(0, line.find(' ')) + " " + word);
  }
  return found;
}

TEST_P(JobCount, TheBuildAndCtestTakeKorvoJobsOrTheProcessorCount) {
  const Script& script = GetParam();
  const struct {
    std::optional<std::string> given;
    const char* used;
  } cases[] = {{std::nullopt, "5"}, {"", "5"}, {"1", "1"}, {"2147483647", "2147483647"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(script.name) +
                 " KORVO_JOBS=" + (c.given ? "'" + *c.given + "'" : "(unset)"));
    const ScriptRun run = RunScript(script.name, c.given);
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> expected;
    for (const char* user : script.jobUsers) expected.push_back(std::string(user) + " -j" + c.used);
    EXPECT_EQ(JobOptions(run), expected) << run.output;
  }
}

// The value is shown as korvo-host's messages show one: control characters
// written out, a long one cut.
TEST_P(JobCount, ABadCountIsOneLineAndNothingRuns) {
  const Script& script = GetParam();
  // Five thousand characters is past the cut: 80 are shown at each end and 4840 are left out.
  const std::string sevens(5000, '7');
  const struct {
    std::string given, shown;
  } cases[] = {
      {"0", "0"},
      {"-3", "-3"},
      {"abc", "abc"},
      {"3x", "3x"},
      {" 3", " 3"},
      {"2.5", "2.5"},
      {"08", "08"},
      {"2147483648", "2147483648"},
      {"99999999999999999999", "99999999999999999999"},
      {"3\n", "3\\n"},
      {"\t1\r", "\\t1\\r"},
      {"a\x1b"
       "b\x7f",
       "a\\x1bb\\x7f"},
      {sevens, sevens.substr(0, 80) + "[... 4840 characters left out ...]" + sevens.substr(0, 80)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(script.name) + " KORVO_JOBS='" + c.shown + "'");
    const ScriptRun run = RunScript(script.name, c.given);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(
        run.output,
        std::string("KORVO_JOBS must be a positive whole number (at most 2147483647), not \"") +
            c.shown + "\"\n");
    // No stub was called at all, so the count is checked before any build or test step.
    EXPECT_TRUE(run.log.empty()) << run.log.front();
  }
}

// test.sh builds and tests twice, while demo.sh only builds. The names are fixed strings because
// gtest names allow no dots.
INSTANTIATE_TEST_SUITE_P(Scripts, JobCount,
                         ::testing::Values(Script{"test.sh",
                                                  {"ninja", "ctest", "ninja",
                                                   "ctest"}},  // Release, sanitizers
                                           Script{"demo.sh", {"ninja"}}),
                         [](const ::testing::TestParamInfo<Script>& info) {
                           return std::string(info.param.name) == "test.sh" ? "Test" : "Demo";
                         });

}  // namespace
}  // namespace korvo
