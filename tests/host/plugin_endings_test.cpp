// A plug-in's code after its last call: threads it leaves running (alone or
// many at once, logging, reading standard input, holding standard error,
// forking), static objects that end the process as it goes away, its own
// signal handlers, children it forks, signals that come as the host ends
// (one after another on one thread too), a leak found at the end; and a
// plug-in that ends the host's thread. The host survives them and never
// hangs, and its exit code says what became of the output: 0 only with the
// new picture in place, anything else only with the old file as it was and
// no temporary beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/png_io.h"
#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

using testing::HostRun;
using testing::RunHost;
using testing::SameImage;
using testing::Slurp;
using testing::StartedHost;
using testing::StartHost;
using testing::TempDir;
using testing::WaitForHost;

using testing::kFixtures;

#if defined(__SANITIZE_ADDRESS__)
#define KORVO_CHECKS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVO_CHECKS_LEAKS 1
#endif
#endif

const std::string kMisbehaving = kFixtures + "/KorvoTestMisbehaving.so";
constexpr char kOldPicture[] = "an old picture";

// Whether `folder`'s out.png holds the rendered picture of an input of
// `width` x `height`: the fixture leaves the output world as the host made
// it, transparent black.
bool NewPicture(const TempDir& folder, int32_t width = 40, int32_t height = 30) {
  HostImage out, blank;
  std::string error;
  return ReadPng(folder / "out.png", &out, &error) && blank.Allocate(width, height) &&
         SameImage(out, blank);
}

// Nothing but the input and the output in `folder`.
void ExpectNoTemporary(const TempDir& folder) {
  std::vector<std::string> files = folder.Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"in.png", "out.png"}));
}

// The message of a thread started at global set-down that ends the process:
// while the call has yet to return, or after.
void ExpectEndedAtSetDown(const std::string& err) {
  EXPECT_TRUE(err == "korvo-host: plug-in ended the process during global set-down\n" ||
              err == "korvo-host: plug-in ended the process after global set-down\n")
      << err;
}

// The exit code tells the truth about `folder`'s output: 0 with the new
// picture, 1 (a plug-in that ended the process early) with the old file;
// nothing else, and no temporary left.
void ExpectTheTruth(const TempDir& folder, const HostRun& run) {
  if (run.code == 0) {
    EXPECT_TRUE(NewPicture(folder));
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(Slurp(folder / "out.png"), kOldPicture);
    ExpectEndedAtSetDown(run.err);
  }
  ExpectNoTemporary(folder);
}

// For runs whose plug-in forks, under the sanitizers: no leak check as a
// process ends, which hangs in a child of a process with threads ("Running
// thread ... was not suspended"), and reports not symbolized, so that a
// child's comes while the host still writes. Nothing in other builds.
std::vector<std::string> ForAPlugInThatForks() {
#ifdef KORVO_SANITIZED
  const char* options = std::getenv("ASAN_OPTIONS");
  return {std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
          ":detect_leaks=0:symbolize=0"};
#else
  return {};
#endif
}

// The arguments that render `folder`'s in.png into its out.png, which holds
// kOldPicture before.
std::vector<std::string> RenderIn(const TempDir& folder) {
  std::ofstream(folder / "out.png") << kOldPicture;
  return {"render", kMisbehaving, "--input", folder / "in.png", "--output", folder / "out.png"};
}

class PlugInEndings : public testing::FolderWithInput {
 protected:
  // Renders in.png into out.png, which holds kOldPicture before.
  HostRun Render(const std::string& misbehaviour, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = RenderIn(dir);
    args.insert(args.end(), extra.begin(), extra.end());
    return RunHost(
        dir, args,
        {"KORVO_TEST_MISBEHAVE=" + misbehaviour, "KORVO_TEST_OUTPUT=" + dir / "out.png"});
  }
  // The same with more of the environment (`env`, "NAME=VALUE"), given up
  // as hung after kHung; `inChild` as StartHost has it.
  HostRun RenderWithin(const std::string& misbehaviour, const std::vector<std::string>& env,
                       const std::vector<std::string>& extra = {}, void (*inChild)() = nullptr);
  HostRun Info(const std::string& misbehaviour) {
    return RunHost(dir, {"info", kMisbehaving}, {"KORVO_TEST_MISBEHAVE=" + misbehaviour});
  }
};

// Folders for runs side by side, each with in.png (as the fixture's) and
// an out.png for the run to replace.
class Folders {
 public:
  explicit Folders(int count) : folders_(static_cast<size_t>(count)) {
    std::string error;
    for (TempDir& folder : folders_)
      EXPECT_TRUE(WritePngAtomically(folder / "in.png", testing::Gradient(40, 30), &error))
          << error;
  }
  TempDir& operator[](size_t i) { return folders_[i]; }
  size_t size() const { return folders_.size(); }

 private:
  std::vector<TempDir> folders_;
};

// How many rounds of runs side by side a test of races makes: a sanitized
// host takes about ten times as long to run, so its build makes a fifth as
// many, and the plain build carries the count.
constexpr int Rounds(int plain) {
#ifdef KORVO_SANITIZED
  return (plain + 4) / 5;
#else
  return plain;
#endif
}

// How long a host may take before it counts as hung: far beyond any run of
// a 40 x 30 picture, sanitized or not.
constexpr std::chrono::seconds kHung{30};

HostRun PlugInEndings::RenderWithin(const std::string& misbehaviour,
                                    const std::vector<std::string>& env,
                                    const std::vector<std::string>& extra, void (*inChild)()) {
  std::vector<std::string> args = RenderIn(dir);
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<std::string> all = {"KORVO_TEST_MISBEHAVE=" + misbehaviour,
                                  "KORVO_TEST_WATCH=" + dir.Path()};
  all.insert(all.end(), env.begin(), env.end());
  bool hung = false;
  const HostRun run = WaitForHost(StartHost(dir, args, all, inChild), kHung, &hung);
  EXPECT_FALSE(hung) << "the host hung";
  return run;
}

// The ends of a pipe, closed on exec and when it goes away.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe2(ends_, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int& end : ends_)
      if (end >= 0) ::close(end);
  }
  int Reading() const { return ends_[0]; }
  int Writing() const { return ends_[1]; }
  void CloseWriting() {
    ::close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

// For StartHost's `inChild`: the host's standard input is the pipe's
// reading end, its standard output the pipe's writing end.
int g_inputEnd = -1;
int g_outputEnd = -1;
void InputFromThePipe() { ::dup2(g_inputEnd, STDIN_FILENO); }
void OutputIntoThePipe() { ::dup2(g_outputEnd, STDOUT_FILENO); }
void StandardOutputClosed() { ::close(STDOUT_FILENO); }
void StandardErrorClosed() { ::close(STDERR_FILENO); }

// A thread left computing at global set-down, as a worker pool winding down
// would, runs the library's code after the host's last call: the library
// stays in place, and the run ends as the host decided.
TEST_F(PlugInEndings, AThreadLeftBusyAtSetDownDoesNotCrashTheHost) {
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const HostRun render = Render("leave a busy thread at global set-down");
    EXPECT_EQ(render.code, 0) << render.err;
    EXPECT_EQ(render.err, "");
    EXPECT_TRUE(NewPicture(dir));
    ExpectNoTemporary(dir);
    const HostRun info = Info("leave a busy thread at global set-down");
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(info.err, "");
    EXPECT_NE(info.out.find("Parameters (2):\n"), std::string::npos) << info.out;
  }
}

// A thread started at global set-down that ends the process a moment later,
// before the call has returned, while the host finishes or after: whichever
// comes first, the exit code and the output agree, and no run crashes.
TEST_F(PlugInEndings, AThreadThatEndsTheProcessAfterSetDownLeavesTheTruth) {
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const HostRun render = Render("exit from a thread started at global set-down");
    ExpectTheTruth(dir, render);
    const HostRun info = Info("exit from a thread started at global set-down");
    if (info.code == 0) {
      EXPECT_EQ(info.err, "");
      EXPECT_NE(info.out.find("Parameters (2):\n"), std::string::npos) << info.out;
    } else {
      EXPECT_EQ(info.code, 1);
      ExpectEndedAtSetDown(info.err);
    }
  }
}

// A thread that ends the process the moment the new picture takes the
// output's name, by exit(3) or by a signal (SIGTERM): the picture is in
// place, so the run has succeeded.
TEST_F(PlugInEndings, AThreadThatEndsTheProcessAsTheOutputIsReplacedLeavesTheTruth) {
  for (const char* misbehaviour : {"exit from a thread when the output is replaced",
                                   "signal from a thread when the output is replaced"}) {
    for (int i = 0; i < 30; ++i) {
      SCOPED_TRACE(std::string(misbehaviour) + ", run " + std::to_string(i));
      const HostRun run = Render(misbehaviour);
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(NewPicture(dir));
      ExpectNoTemporary(dir);
    }
  }
}

// A static object whose destructor ends the process as the library goes
// away, with whatever code: the host's own verdict stands, and the output
// agrees with it.
TEST_F(PlugInEndings, UnloadingThatEndsTheProcessLeavesTheHostsCode) {
  const struct {
    const char* misbehaviour;
    std::vector<std::string> extra;
    int code;
    const char* message;
  } cases[] = {
      {"exit at unloading", {}, 0, ""},
      {"exit 3 at unloading", {}, 0, ""},
      {"exit at unloading",
       {"--param", "Amount=1000"},
       2,
       "korvo-host: parameter \"Amount\" (slider): 1000 is outside 0 .. 100\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.misbehaviour) + (c.extra.empty() ? "" : " " + c.extra[1]));
    const HostRun run = Render(c.misbehaviour, c.extra);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.err, c.message);
    if (c.code == 0)
      EXPECT_TRUE(NewPicture(dir));
    else
      EXPECT_EQ(Slurp(dir / "out.png"), kOldPicture);
    ExpectNoTemporary(dir);
  }
  for (const char* misbehaviour : {"exit at unloading", "exit 3 at unloading"}) {
    SCOPED_TRACE(std::string("info, ") + misbehaviour);
    const HostRun info = Info(misbehaviour);
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(info.err, "");
  }
}

// Plug-in threads that write to a stream of their own without pause, and
// SIGTERM sent to such a thread (then SIGINT on its heels), or to the
// process (as kill and Ctrl-C send it), at a random moment of the run and
// of its ending; and the same with threads that read standard input (a
// pipe that stays open) and fork children that end at once, by exit, by
// SIGTERM or by _exit. The host never hangs, and either a signal ends it
// with the old file as it was, or it ends with exit code 0 and the new
// picture; no temporary is left, and nothing is said.
TEST_F(PlugInEndings, ASignalAtAnyMomentOfTheEndingNeverHangsTheHost) {
  constexpr int kSideBySide = 4;
  constexpr int kRounds = Rounds(25);
  Folders folders(kSideBySide);
  const std::vector<std::string> log = {"KORVO_TEST_LOG=/dev/null"};
  auto env = [&](const char* misbehaviour, long long delay) {
    std::vector<std::string> e = ForAPlugInThatForks();
    e.insert(e.end(), log.begin(), log.end());
    e.push_back(std::string("KORVO_TEST_MISBEHAVE=") + misbehaviour);
    e.push_back("KORVO_TEST_DELAY_US=" + std::to_string(delay));
    return e;
  };
  // Each with a pipe for standard input that the test holds open.
  auto start = [&](size_t i, const std::vector<std::string>& e, std::vector<Pipe>* inputs) {
    g_inputEnd = (*inputs)[i].Reading();
    return StartHost(folders[i], RenderIn(folders[i]), e, InputFromThePipe);
  };
  // The moments spread over a run from the render on, as long as runs side
  // by side of the same plug-in take on this build, the slowest of a round
  // without signals; a signal that would come after the end never comes.
  TempDir marks;
  auto timeARound = [&](const char* misbehaviour, long long* span) {
    std::vector<StartedHost> timed;
    std::vector<Pipe> inputs(folders.size());
    for (size_t i = 0; i < folders.size(); ++i) {
      std::vector<std::string> e = env(misbehaviour, 600000000);
      e.push_back("KORVO_TEST_MARK=" + marks / std::to_string(i));
      timed.push_back(start(i, e, &inputs));
    }
    long long firstRender = std::numeric_limits<long long>::max();
    for (size_t i = 0; i < folders.size(); ++i) {
      bool hung = false;
      const HostRun run = WaitForHost(timed[i], kHung, &hung);
      ASSERT_FALSE(hung) << "the host hung";
      ASSERT_EQ(run.code, 0) << run.err;
      firstRender = std::min(firstRender, std::atoll(Slurp(marks / std::to_string(i)).c_str()));
    }
    *span = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count() -
            firstRender;
    ASSERT_GT(*span, 0);
  };
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const struct {
    const char* misbehaviour;
    std::vector<int> signals;  // those that may end the run
  } cases[] = {
      {"log from a thread, then signal it", {SIGTERM}},
      {"log from a thread, then signal the process", {SIGTERM}},
      {"log from a thread, then signal it twice", {SIGTERM, SIGINT}},
      {"fork, log and read standard input, then signal the process", {SIGTERM}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.misbehaviour);
    long long span = 0;
    timeARound(c.misbehaviour, &span);
    if (HasFatalFailure()) return;
    int signalled = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::vector<StartedHost> hosts;
      std::vector<Pipe> inputs(folders.size());
      for (size_t i = 0; i < folders.size(); ++i)
        hosts.push_back(
            start(i, env(c.misbehaviour, std::uniform_int_distribution<long long>(0, span)(random)),
                  &inputs));
      bool anyHung = false;
      for (size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(std::string(c.misbehaviour) + ", round " + std::to_string(round));
        bool hung = false;
        const HostRun run = WaitForHost(hosts[i], kHung, &hung);
        anyHung = anyHung || hung;
        if (hung) {
          ADD_FAILURE() << "the host hung";
          continue;
        }
        if (run.code == 0) {
          EXPECT_TRUE(NewPicture(folders[i]));
        } else {
          ++signalled;
          EXPECT_NE(std::find(c.signals.begin(), c.signals.end(), run.code - 128), c.signals.end())
              << "exit code " << run.code;
          EXPECT_EQ(Slurp(folders[i] / "out.png"), kOldPicture);
        }
        EXPECT_EQ(run.err, "");
        ExpectNoTemporary(folders[i]);
      }
      ASSERT_FALSE(anyHung);
    }
    // The signals were not all too late.
    EXPECT_GT(signalled, 0) << c.misbehaviour;
  }
}

// Several plug-in threads that call exit(0) at the same moment, while the
// host writes its output or as it finishes: however many, the exit code
// tells the truth about the output.
TEST_F(PlugInEndings, ManyThreadsThatEndTheProcessAtOnceLeaveTheTruth) {
  constexpr int kSideBySide = 4;
  constexpr int kRounds = Rounds(4);
  Folders folders(kSideBySide);
  for (const int threads : {4, 8}) {
    for (const char* misbehaviour : {"exit from threads while the output is written",
                                     "exit from threads started at global set-down"}) {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<StartedHost> hosts;
        for (size_t i = 0; i < folders.size(); ++i)
          hosts.push_back(StartHost(folders[i], RenderIn(folders[i]),
                                    {std::string("KORVO_TEST_MISBEHAVE=") + misbehaviour,
                                     "KORVO_TEST_THREADS=" + std::to_string(threads),
                                     "KORVO_TEST_WATCH=" + folders[i].Path()}));
        bool anyHung = false;
        for (size_t i = 0; i < folders.size(); ++i) {
          SCOPED_TRACE(std::string(misbehaviour) + ", " + std::to_string(threads) +
                       " threads, round " + std::to_string(round));
          bool hung = false;
          const HostRun run = WaitForHost(hosts[i], kHung, &hung);
          anyHung = anyHung || hung;
          if (hung)
            ADD_FAILURE() << "the host hung";
          else
            ExpectTheTruth(folders[i], run);
        }
        ASSERT_FALSE(anyHung);
      }
    }
  }
}

// Under the sanitizers, a leak found as the process ends fails the run: the
// old file stays as it was, with no temporary beside it, as for any other
// failure.
TEST_F(PlugInEndings, ALeakFoundAtTheEndKeepsTheOldFile) {
#ifndef KORVO_CHECKS_LEAKS
  GTEST_SKIP() << "no leak check in this build";
#else
  const char* options = std::getenv("ASAN_OPTIONS");
  if (options != nullptr && std::string(options).find("detect_leaks=0") != std::string::npos)
    GTEST_SKIP() << "leak checks are turned off";
  const HostRun run = Render("leak at render");
  EXPECT_NE(run.code, 0);
  EXPECT_NE(run.err.find("LeakSanitizer: detected memory leaks"), std::string::npos) << run.err;
  EXPECT_EQ(Slurp(dir / "out.png"), kOldPicture);
  ExpectNoTemporary(dir);
  // Without the leak, the same run succeeds.
  const HostRun clean = Render("");
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_TRUE(NewPicture(dir));
#endif
}

// A signal that comes while the host changes the temporary, on the thread
// that holds the ending's lock: a plug-in's own handler that ends the
// process (SIGUSR1's, calling exit) runs once the host has made it, and
// says so; a second signal that comes while the first one's handler runs,
// on its thread (SIGINT, numbered below SIGTERM, would come first once the
// handler's mask is lifted), waits for no one: the first ends the process.
// The old file stays as it was either way, and nothing waits on itself.
TEST_F(PlugInEndings, ASignalOnTheThreadThatHoldsTheEndingNeverWaitsForIt) {
  const struct {
    const char* preloaded;
    const char* misbehaviour;
    int code;
    const char* message;
  } cases[] = {
      {"SIGUSR1 as the temporary is made", "exit from a SIGUSR1 handler", 1,
       "korvo-host: plug-in ended the process after global set-down\n"},
      {"SIGTERM as the temporary is made, SIGINT as it is removed", "", 128 + SIGTERM, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preloaded);
    const HostRun run = RenderWithin(c.misbehaviour, testing::Preloaded(c.preloaded));
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(Slurp(dir / "out.png"), kOldPicture);
    ExpectNoTemporary(dir);
  }
}

// A plug-in's thread that holds one of the C library's streams to the end:
// standard input, waiting in fgets on a pipe that stays open, or standard
// error, held. Neither the host's messages nor its ending wait for it, and
// what the plug-in printed to standard output still goes out.
TEST_F(PlugInEndings, AStreamAPlugInsThreadHoldsDoesNotHoldUpTheRun) {
  const std::string printed = "printed at render\n";
  const struct {
    const char* misbehaviour;
    std::vector<std::string> extra;
    int code;
    std::string message;
  } cases[] = {
      {"read standard input from a thread", {}, 0, ""},
      {"hold standard error from a thread", {}, 0, ""},
      {"read standard input from a thread",
       {"--param", "Amount=1000"},
       2,
       "korvo-host: parameter \"Amount\" (slider): 1000 is outside 0 .. 100\n"},
      {"hold standard error from a thread",
       {"--param", "Amount=1000"},
       2,
       "korvo-host: parameter \"Amount\" (slider): 1000 is outside 0 .. 100\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.misbehaviour) + (c.extra.empty() ? "" : ", " + c.extra[1]));
    Pipe input;
    g_inputEnd = input.Reading();
    const HostRun run =
        RenderWithin(c.misbehaviour, {"KORVO_TEST_PRINT=" + printed}, c.extra, InputFromThePipe);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.err, c.message);
    if (c.code == 0) {
      EXPECT_EQ(run.out, printed);
      EXPECT_TRUE(NewPicture(dir));
    } else {
      EXPECT_EQ(Slurp(dir / "out.png"), kOldPicture);
    }
    ExpectNoTemporary(dir);
  }
}

// A child the plug-in forks is not the host: its exit, or the signal that
// ends it, renames nothing, removes nothing and says nothing, wherever it
// was forked: in the render, in an exit handler as the host ends, or from a
// thread while the output is written. The input is large enough that the
// host is still writing when such a child ends.
TEST_F(PlugInEndings, AChildThePlugInForksTouchesNothingOfTheRun) {
  constexpr int32_t kWidth = 1000, kHeight = 1000;
  std::string error;
  ASSERT_TRUE(WritePngAtomically(dir / "in.png", testing::Gradient(kWidth, kHeight), &error))
      << error;
  const struct {
    const char* misbehaviour;
    const char* child;
  } cases[] = {
      {"fork at render", "exit"},
      {"fork in an exit handler", "exit"},
      {"fork from a thread while the output is written", "exit"},
      {"fork from a thread while the output is written", "SIGTERM"},
      // The C library or the sanitizers end the child, and say why.
      {"fork from a thread while the output is written", "fault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.misbehaviour) + ", the child ends by " + c.child);
    std::vector<std::string> env = ForAPlugInThatForks();
    env.push_back(std::string("KORVO_TEST_CHILD=") + c.child);
    const HostRun run = RenderWithin(c.misbehaviour, env);
    EXPECT_EQ(run.code, 0) << run.err;
    if (std::string(c.child) != "fault") {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.err.find("korvo-host:"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(NewPicture(dir, kWidth, kHeight));
    ExpectNoTemporary(dir);
  }
}

// A child forked as the host renames the output into place, while the
// ending holds its lock with every signal blocked: the child's exit is the
// C library's, the child ends, and whoever reads the run's standard output
// (as `$(korvo-host ...)` does) sees its end.
TEST_F(PlugInEndings, AChildForkedWhileTheEndingHoldsItsLockEnds) {
  Pipe output;
  g_outputEnd = output.Writing();
  std::vector<std::string> env = testing::Preloaded("fork as the output is renamed");
  env.push_back("KORVO_TEST_CHILD_PID=" + dir / ".child");
  const StartedHost host = StartHost(dir, RenderIn(dir), env, OutputIntoThePipe);
  output.CloseWriting();
  // Read to the end, which comes once every process that holds the pipe
  // has ended.
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + kHung;
  for (char chunk[256]; !ended && std::chrono::steady_clock::now() < deadline;) {
    pollfd ready{output.Reading(), POLLIN, 0};
    if (::poll(&ready, 1, 100) > 0) ended = ::read(output.Reading(), chunk, sizeof chunk) <= 0;
  }
  EXPECT_TRUE(ended) << "the run's standard output never ends";
  bool hung = false;
  const HostRun run = WaitForHost(host, kHung, &hung);
  EXPECT_FALSE(hung);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(NewPicture(dir));
  // A child that never ended is not left behind.
  const pid_t child = static_cast<pid_t>(std::atoi(Slurp(dir / ".child").c_str()));
  EXPECT_GT(child, 0);
  if (child > 0) ::kill(child, SIGKILL);
  std::filesystem::remove(dir / ".child");
  ExpectNoTemporary(dir);
}

// Standard output or error closed when the host starts (2>&-): no file the
// host makes takes its place, so a plug-in's thread that logs there while
// the output is written writes nothing into the picture.
TEST_F(PlugInEndings, AClosedStandardStreamNeverTakesThePicture) {
  const struct {
    const char* log;
    void (*closing)();
  } cases[] = {
      {"stderr", StandardErrorClosed},
      {"stdout", StandardOutputClosed},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(std::string(c.log) + " closed, run " + std::to_string(i));
      const HostRun run = RenderWithin("log from a thread",
                                       {std::string("KORVO_TEST_LOG=") + c.log}, {}, c.closing);
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_TRUE(NewPicture(dir));
      // Not even after the picture's end, where a reader would not look.
      EXPECT_EQ(Slurp(dir / "out.png").find("line "), std::string::npos);
      ExpectNoTemporary(dir);
    }
  }
}

// Without /dev/null to open, a closed standard stream cannot be made safe:
// the run fails at once, the host's own failure, and touches nothing.
TEST_F(PlugInEndings, AClosedStandardStreamWithoutDevNullFailsTheRun) {
  const HostRun run = RunHost(dir, RenderIn(dir), {}, [] {
    testing::WithoutDev();
    ::close(STDIN_FILENO);
  });
  if (run.code == testing::kNoNamespace) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(run.code, 3) << run.err;
  EXPECT_EQ(run.err, "korvo-host: cannot open /dev/null: No such file or directory\n");
  EXPECT_EQ(Slurp(dir / "out.png"), kOldPicture);
  ExpectNoTemporary(dir);
}

// A plug-in that ends the thread the host called it on (pthread_exit),
// however many threads of its own it leaves: the run fails as the
// plug-in's, said in one line, with the old file as it was.
TEST_F(PlugInEndings, APlugInThatEndsTheHostsThreadFailsTheRun) {
  const struct {
    const char* misbehaviour;
    const char* call;
  } cases[] = {
      {"end the host's thread at render", "render"},
      {"end the host's thread at global set-up", "global set-up"},
      {"end the host's thread at global set-down", "global set-down"},
      {"end the host's thread at render, a thread left running", "render"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.misbehaviour);
    const HostRun run = RenderWithin(c.misbehaviour, {});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err,
              std::string("korvo-host: plug-in ended the host's thread during ") + c.call + "\n");
    EXPECT_EQ(Slurp(dir / "out.png"), kOldPicture);
    ExpectNoTemporary(dir);
  }
}

// A library loaded before the program that prints a line and ends the
// process before main: the C library's own exit, with what was printed and
// the code given.
TEST_F(PlugInEndings, AnExitBeforeMainIsTheCLibrarys) {
  const HostRun run = RunHost(dir, {"list"}, testing::Preloaded("print, then exit 5"));
  EXPECT_EQ(run.code, 5) << run.err;
  EXPECT_EQ(run.out, "printed by a library before main\n");
}

}  // namespace
}  // namespace korvo::host
