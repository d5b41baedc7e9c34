// A plug-in's code after its last call: threads it leaves running (alone or
// many at once), static objects that end the process as it goes away,
// signals that come as the host ends, a leak found at the end. The host
// survives them and never hangs, and its exit code says what became of the
// output: 0 only with the new picture in place, anything else only with the
// old file as it was and no temporary beside it.
#include <gtest/gtest.h>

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

const std::string kMisbehaving = kFixtures + "/KorvoTestMisbehaving.so";
constexpr char kOldPicture[] = "an old picture";

// Whether `folder`'s out.png holds the rendered picture: the fixture leaves
// the output world as the host made it, transparent black.
bool NewPicture(const TempDir& folder) {
  HostImage out, blank;
  std::string error;
  return ReadPng(folder / "out.png", &out, &error) && blank.Allocate(40, 30) &&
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

// A plug-in thread that writes to a stream of its own without pause, and
// SIGTERM sent to that thread, or to the process (as kill and Ctrl-C send
// it), at a random moment of the run and of its ending: the host never
// hangs, and either the signal ends it with the old file as it was, or it
// ends with exit code 0 and the new picture; no temporary is left.
TEST_F(PlugInEndings, ASignalAtAnyMomentOfTheEndingNeverHangsTheHost) {
  constexpr int kSideBySide = 4;
  constexpr int kRounds = Rounds(25);
  Folders folders(kSideBySide);
  const std::vector<std::string> log = {"KORVO_TEST_LOG=/dev/null"};
  auto env = [&](const char* misbehaviour, long long delay) {
    std::vector<std::string> e = log;
    e.push_back(std::string("KORVO_TEST_MISBEHAVE=") + misbehaviour);
    e.push_back("KORVO_TEST_DELAY_US=" + std::to_string(delay));
    return e;
  };
  // The moments spread over a run from the render on, as long as runs side
  // by side take on this build, the slowest of a round without signals; a
  // signal that would come after the end never comes.
  TempDir marks;
  std::vector<StartedHost> timed;
  for (size_t i = 0; i < folders.size(); ++i) {
    std::vector<std::string> e = env("log from a thread, then signal it", 600000000);
    e.push_back("KORVO_TEST_MARK=" + marks / std::to_string(i));
    timed.push_back(StartHost(folders[i], RenderIn(folders[i]), e));
  }
  long long firstRender = std::numeric_limits<long long>::max();
  for (size_t i = 0; i < folders.size(); ++i) {
    const HostRun run = WaitForHost(timed[i]);
    ASSERT_EQ(run.code, 0) << run.err;
    firstRender = std::min(firstRender, std::atoll(Slurp(marks / std::to_string(i)).c_str()));
  }
  const long long span = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count() -
                         firstRender;
  ASSERT_GT(span, 0);
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  int signalled = 0;
  for (const char* misbehaviour :
       {"log from a thread, then signal it", "log from a thread, then signal the process"}) {
    for (int round = 0; round < kRounds; ++round) {
      std::vector<StartedHost> hosts;
      for (size_t i = 0; i < folders.size(); ++i)
        hosts.push_back(StartHost(
            folders[i], RenderIn(folders[i]),
            env(misbehaviour, std::uniform_int_distribution<long long>(0, span)(random))));
      bool anyHung = false;
      for (size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(std::string(misbehaviour) + ", round " + std::to_string(round));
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
          EXPECT_EQ(run.code, 128 + SIGTERM) << run.err;
          EXPECT_EQ(Slurp(folders[i] / "out.png"), kOldPicture);
        }
        ExpectNoTemporary(folders[i]);
      }
      ASSERT_FALSE(anyHung);
    }
  }
  // The signals were not all too late.
  EXPECT_GT(signalled, 0);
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

#if defined(__SANITIZE_ADDRESS__)
#define KORVO_CHECKS_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVO_CHECKS_LEAKS 1
#endif
#endif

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

}  // namespace
}  // namespace korvo::host
