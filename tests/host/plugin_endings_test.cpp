// A plug-in's code after its last call: threads it leaves running, static
// objects that end the process as it goes away. The host survives them, and
// its exit code says what became of the output: 0 only with the new picture
// in place, anything else only with the old file as it was and no temporary
// beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

using testing::kFixtures;

const std::string kMisbehaving = kFixtures + "/KorvoTestMisbehaving.so";
constexpr char kOldPicture[] = "an old picture";

class PlugInEndings : public testing::FolderWithInput {
 protected:
  // Renders in.png into out.png, which holds kOldPicture before.
  HostRun Render(const std::string& misbehaviour, const std::vector<std::string>& extra = {}) {
    std::ofstream(dir / "out.png") << kOldPicture;
    std::vector<std::string> args = {"render",       kMisbehaving, "--input",
                                     dir / "in.png", "--output",   dir / "out.png"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunHost(
        dir, args,
        {"KORVO_TEST_MISBEHAVE=" + misbehaviour, "KORVO_TEST_OUTPUT=" + dir / "out.png"});
  }
  HostRun Info(const std::string& misbehaviour) {
    return RunHost(dir, {"info", kMisbehaving}, {"KORVO_TEST_MISBEHAVE=" + misbehaviour});
  }

  // Whether out.png holds the rendered picture: the fixture leaves the
  // output world as the host made it, transparent black.
  bool NewPicture() {
    HostImage out, blank;
    std::string error;
    return ReadPng(dir / "out.png", &out, &error) && blank.Allocate(40, 30) &&
           SameImage(out, blank);
  }
  // Nothing but the input and the output in the folder.
  void ExpectNoTemporary() {
    std::vector<std::string> files = dir.Files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"in.png", "out.png"}));
  }
  // The exit code tells the truth about the output: 0 with the new picture,
  // 1 (a plug-in that ended the process early) with the old file; nothing
  // else.
  void ExpectTheTruth(const HostRun& run) {
    if (run.code == 0) {
      EXPECT_TRUE(NewPicture());
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_EQ(run.code, 1);
      EXPECT_EQ(Slurp(dir / "out.png"), kOldPicture);
      ExpectEndedAtSetDown(run.err);
    }
    ExpectNoTemporary();
  }
  // The message of a thread started at global set-down that ends the
  // process: while the call has yet to return, or after.
  static void ExpectEndedAtSetDown(const std::string& err) {
    EXPECT_TRUE(err == "korvo-host: plug-in ended the process during global set-down\n" ||
                err == "korvo-host: plug-in ended the process after global set-down\n")
        << err;
  }
};

// A thread left computing at global set-down, as a worker pool winding down
// would, runs the library's code after the host's last call: the library
// stays in place, and the run ends as the host decided.
TEST_F(PlugInEndings, AThreadLeftBusyAtSetDownDoesNotCrashTheHost) {
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const HostRun render = Render("leave a busy thread at global set-down");
    EXPECT_EQ(render.code, 0) << render.err;
    EXPECT_EQ(render.err, "");
    EXPECT_TRUE(NewPicture());
    ExpectNoTemporary();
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
    ExpectTheTruth(render);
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
      EXPECT_TRUE(NewPicture());
      ExpectNoTemporary();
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
      EXPECT_TRUE(NewPicture());
    else
      EXPECT_EQ(Slurp(dir / "out.png"), kOldPicture);
    ExpectNoTemporary();
  }
  for (const char* misbehaviour : {"exit at unloading", "exit 3 at unloading"}) {
    SCOPED_TRACE(std::string("info, ") + misbehaviour);
    const HostRun info = Info(misbehaviour);
    EXPECT_EQ(info.code, 0) << info.err;
    EXPECT_EQ(info.err, "");
  }
}

}  // namespace
}  // namespace korvo::host
