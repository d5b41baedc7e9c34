// korvo-host's outputs and endings: what an output name may lead to, the
// temporary beside it, and plug-ins that end the process.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/bmp_io.h"
#include "host/temp_output.h"
#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

using testing::Gradient;
using testing::HostRun;
using testing::RunHost;
using testing::SameImage;
using testing::TempDir;

using testing::kEffect;
using testing::kFixtures;

const std::string kMisbehaving = kFixtures + "/KorvoTestMisbehaving.so";

// The names in `dir` that look like a temporary output.
std::vector<std::string> Temporaries(const TempDir& dir) {
  std::vector<std::string> found;
  for (const std::string& f : dir.Files())
    if (f.find(".tmp-") != std::string::npos) found.push_back(f);
  return found;
}

struct Node {
  mode_t type = 0;  // S_IFMT bits
  dev_t device = 0;
  std::string link;  // a symbolic link's target
};

Node Look(const std::string& path) {
  Node n;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return n;
  n.type = st.st_mode & S_IFMT;
  n.device = st.st_rdev;
  if (S_ISLNK(st.st_mode)) n.link = std::filesystem::read_symlink(path).string();
  return n;
}

class HostOutputs : public testing::FolderWithInput {
 protected:
  HostRun Render(const std::string& output, const std::string& plugin = kEffect,
                 const std::vector<std::string>& env = {}) {
    return RunHost(dir, {"render", plugin, "--input", dir / "in.png", "--output", output}, env);
  }
};

// An output that is a device, a FIFO, a socket or a folder, or a link to
// one, is refused and left as it was; nothing is written anywhere.
TEST_F(HostOutputs, NodesThatAreNotFilesAreRefusedAndStayAsTheyWere) {
  // A device node of our own (the numbers of /dev/null, which is never
  // written); where nodes cannot be made, /dev/null itself, only refused.
  std::string device = dir / "device.png";
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) device = "/dev/null";
  ASSERT_EQ(::mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "folder.png").c_str(), 0700), 0);
  {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir / "socket.png";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(s);
  }
  const struct {
    std::string path;
    const char* kind;
  } nodes[] = {{device, "character device"},
               {dir / "fifo.png", "FIFO"},
               {dir / "folder.png", "folder"},
               {dir / "socket.png", "socket"}};
  for (const auto& node : nodes) {
    const Node before = Look(node.path);
    ASSERT_NE(before.type, 0u) << node.path;
    const std::string link = dir / "link-to-" + std::string(node.kind) + ".bmp";
    std::filesystem::create_symlink(node.path, link);
    const std::string chain = dir / "chain-to-" + std::string(node.kind) + ".png";
    std::filesystem::create_symlink(std::filesystem::path(link).filename(), chain);  // relative
    for (const std::string& output : {node.path, link, chain}) {
      for (const bool sample : {false, true}) {
        SCOPED_TRACE(output + (sample ? " (sample)" : " (render)"));
        const HostRun run = sample ? RunHost(dir, {"sample", output}) : Render(output);
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_NE(run.err.find("cannot write " + output), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string(" is a ") + node.kind + ", not a file"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        const Node after = Look(node.path);
        EXPECT_EQ(after.type, before.type);
        EXPECT_EQ(after.device, before.device);
        EXPECT_EQ(Look(link).link, node.path);
        EXPECT_EQ(Look(chain).type, static_cast<mode_t>(S_IFLNK));
        EXPECT_TRUE(Temporaries(dir).empty());
      }
    }
  }
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.png", ec));
}

// A symbolic link is followed: the picture replaces the file it leads to
// (or makes it), and the link stays a link.
TEST_F(HostOutputs, ALinkIsFollowedAndStaysALink) {
  std::filesystem::create_directory(dir / "real");
  std::ofstream(dir / "real/old.png") << "an old picture";
  std::filesystem::create_symlink("real/old.png", dir / "out.png");       // relative, to a file
  std::filesystem::create_symlink(dir / "out.png", dir / "again.png");    // a link to that link
  std::filesystem::create_symlink("real/new.bmp", dir / "dangling.bmp");  // to nothing yet
  const struct {
    std::string output, target, link;
    bool bmp;
  } cases[] = {
      {dir / "out.png", dir / "real/old.png", "real/old.png", false},
      {dir / "again.png", dir / "real/old.png", dir / "out.png", false},
      {dir / "dangling.bmp", dir / "real/new.bmp", "real/new.bmp", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::filesystem::remove(c.target);
    std::ofstream(c.target) << "an old picture";
    const HostRun run = Render(c.output);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(Look(c.output).link, c.link);
    EXPECT_EQ(Look(c.target).type, static_cast<mode_t>(S_IFREG));
    HostImage written;
    std::string error;
    ASSERT_TRUE(c.bmp ? ReadBmp(c.target, &written, &error) : ReadPng(c.target, &written, &error))
        << error;
    EXPECT_TRUE(SameImage(written, Gradient(40, 30)));
  }
  // The sample card too, through a link that leads nowhere yet.
  std::filesystem::remove(dir / "real/new.bmp");
  ASSERT_EQ(RunHost(dir, {"sample", dir / "dangling.bmp", "--width", "8", "--height", "4"}).code,
            0);
  EXPECT_EQ(Look(dir / "dangling.bmp").link, "real/new.bmp");
  EXPECT_EQ(Look(dir / "real/new.bmp").type, static_cast<mode_t>(S_IFREG));
  // Links that loop are refused.
  std::filesystem::create_symlink("loop-b.png", dir / "loop-a.png");
  std::filesystem::create_symlink("loop-a.png", dir / "loop-b.png");
  const HostRun loop = Render(dir / "loop-a.png");
  EXPECT_EQ(loop.code, 2);
  EXPECT_NE(loop.err.find("links loop"), std::string::npos) << loop.err;
  EXPECT_EQ(Look(dir / "loop-a.png").link, "loop-b.png");
  EXPECT_TRUE(Temporaries(dir).empty());
  auto real = std::filesystem::directory_iterator(dir / "real");
  EXPECT_EQ(std::distance(real, std::filesystem::directory_iterator()), 2);  // old.png, new.bmp
}

// The temporary sits beside the file a link leads to, not beside the link:
// with the file on another file system (/dev/shm where it is one), a
// temporary beside the link could not be renamed onto it.
TEST_F(HostOutputs, ALinkToAnotherFileSystemIsWrittenThere) {
  struct stat here {
  }, shm{};
  if (::stat(dir.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string other = "/dev/shm/korvo-host-test-XXXXXX";
  ASSERT_NE(::mkdtemp(other.data()), nullptr);
  std::filesystem::create_symlink(other + "/out.png", dir / "out.png");
  const HostRun run = Render(dir / "out.png");
  HostImage written;
  std::string error;
  const bool read = ReadPng(other + "/out.png", &written, &error);
  const auto left = std::distance(std::filesystem::directory_iterator(other),
                                  std::filesystem::directory_iterator());
  std::filesystem::remove_all(other);
  EXPECT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(read) << error;
  EXPECT_TRUE(SameImage(written, Gradient(40, 30)));
  EXPECT_EQ(left, 1);
  EXPECT_EQ(Look(dir / "out.png").link, other + "/out.png");
  EXPECT_TRUE(Temporaries(dir).empty());
}

// An output name as long as the folder allows is written: its temporary is
// named to fit too.
TEST_F(HostOutputs, TheLongestOutputNameGetsATemporaryThatFits) {
  const long nameMax = ::pathconf(dir.Path().c_str(), _PC_NAME_MAX);
  ASSERT_GE(nameMax, 20);
  for (const size_t length : {static_cast<size_t>(nameMax) - 1, static_cast<size_t>(nameMax)}) {
    for (const char* ending : {".png", ".bmp"}) {
      const std::string name = std::string(length - 4, 'a') + ending;
      SCOPED_TRACE(name.size());
      HostRun run = Render(dir / name);
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_TRUE(std::filesystem::is_regular_file(dir / name));
      std::filesystem::remove(dir / name);
      run = RunHost(dir, {"sample", dir / name, "--width", "8", "--height", "4"});
      ASSERT_EQ(run.code, 0) << run.err;
      EXPECT_TRUE(std::filesystem::is_regular_file(dir / name));
      std::filesystem::remove(dir / name);
    }
  }
  // A name that is too long for the folder still fails as the system says.
  const HostRun run = Render(dir / (std::string(static_cast<size_t>(nameMax) - 3, 'b') + ".png"));
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
  EXPECT_TRUE(Temporaries(dir).empty());
}

// A file the output replaces keeps its permissions (read, write and
// execute; not set-user-ID, set-group-ID or sticky), and its owner and group
// where the host may give them (as root here); a new file gets the usual
// permissions. Either route, either command.
TEST_F(HostOutputs, TheReplacedFileKeepsItsModeAndOwner) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const bool root = ::geteuid() == 0;
  const struct {
    const char* name;
    mode_t mode;  // 0: no file there before
  } cases[] = {{"group.png", 0640},   {"private.bmp", 0600}, {"read-only.png", 0444},
               {"others.bmp", 0604},  {"new.png", 0},        {"new.bmp", 0},
               {"set-id.png", 06755}, {"sticky.bmp", 01644}};
  for (const auto& c : cases) {
    for (const bool sample : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (sample ? " (sample)" : " (render)"));
      const std::string output = dir / c.name;
      std::filesystem::remove(output);
      if (c.mode != 0) {
        std::ofstream(output) << "an old picture";
        ASSERT_EQ(::chmod(output.c_str(), c.mode), 0);
        if (root) {
          ASSERT_EQ(::chown(output.c_str(), 4321, 4322), 0);
        }
      }
      const HostRun run = sample ? RunHost(dir, {"sample", output, "--width", "8", "--height", "4"})
                                 : Render(output);
      ASSERT_EQ(run.code, 0) << run.err;
      struct stat st {};
      ASSERT_EQ(::stat(output.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode != 0 ? c.mode & 0777 : 0666 & ~mask);
      if (root && c.mode != 0) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
      } else {
        EXPECT_EQ(st.st_uid, ::geteuid());
      }
    }
  }
  EXPECT_TRUE(Temporaries(dir).empty());
}

// The host reads the umask without changing it, not even for a moment (the
// mask is every thread's): a file a plug-in's thread makes while the host
// writes its output gets the user's mask, as the new output does. Where the
// system does not say the mask (no /proc), a new output stays the user's
// alone.
TEST_F(HostOutputs, TheUmaskIsReadWithoutChangingIt) {
  auto mode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t{0};
  };
  std::vector<std::string> env = testing::Preloaded("make a file as the umask changes");
  env.push_back("KORVO_TEST_MADE=" + dir / "made");
  HostRun run = RunHost(dir, {"sample", dir / "new.png", "--width", "8", "--height", "4"}, env,
                        [] { ::umask(027); });
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(mode(dir / "new.png"), 0640u);
  if (std::filesystem::exists(dir / "made")) {
    EXPECT_EQ(mode(dir / "made"), 0640u) << "a file made as the host read the umask";
  }
  // The sanitizers' runtime needs /proc.
#ifndef KORVO_SANITIZED
  struct System {
    static void WithoutProc() {
      ::umask(027);
      testing::WithoutProc();
    }
    // A /proc whose status has no "Umask:" line, as before Linux 4.7.
    static void OfAnOldKernel() {
      WithoutProc();
      static constexpr char kStatus[] = "Name:\tkorvo-host\nState:\tR (running)\n";
      const int fd = ::mkdir("/proc/self", 0755) == 0
                         ? ::open("/proc/self/status", O_WRONLY | O_CREAT | O_EXCL, 0644)
                         : -1;
      if (fd < 0 || ::write(fd, kStatus, sizeof kStatus - 1) != sizeof kStatus - 1) ::_exit(126);
      ::close(fd);
    }
  };
  for (void (*system)() : {&System::WithoutProc, &System::OfAnOldKernel}) {
    std::filesystem::remove(dir / "private.png");
    run =
        RunHost(dir, {"sample", dir / "private.png", "--width", "8", "--height", "4"}, {}, system);
    if (run.code == testing::kNoNamespace) GTEST_SKIP() << "no mount namespace here";
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(mode(dir / "private.png"), 0600u);
  }
#endif
}

// The temporary's name is cut short at the start of a character, never
// inside one: the name of a long output in UTF-8 gives a temporary whose
// name is UTF-8 too, as long as the folder allows.
TEST_F(HostOutputs, ALongNameIsCutBetweenCharacters) {
  const long nameMax = ::pathconf(dir.Path().c_str(), _PC_NAME_MAX);
  ASSERT_GE(nameMax, 64);
  const std::string suffix = ".tmp-";
  const size_t room =
      static_cast<size_t>(nameMax) - (suffix.size() + 6);  // the name's part kept at most
  for (const std::string character : {"\u00e9", "\u20ac", "\U0001f600"}) {
    for (size_t inside = 0; inside < character.size(); ++inside) {
      // Ten characters, then the one that the cut at `room` falls `inside`.
      const size_t start = room - inside;
      std::string name(start - 10 * character.size(), 'a');
      for (int i = 0; i < 11; ++i) name += character;
      name += ".png";
      ASSERT_LE(name.size(), static_cast<size_t>(nameMax));
      SCOPED_TRACE(std::to_string(character.size()) + "-byte characters, cut " +
                   std::to_string(inside) + " bytes into one");
      PendingOutput output;
      Failure failure;
      const int fd = output.Create(dir / name, &failure);
      ASSERT_GE(fd, 0) << failure.message;
      ::close(fd);
      const std::string made = std::filesystem::path(output.TemporaryPath()).filename().string();
      EXPECT_EQ(made.substr(0, made.size() - 6), name.substr(0, start) + suffix);
      EXPECT_TRUE(std::filesystem::exists(output.TemporaryPath()));
    }
  }
  EXPECT_TRUE(Temporaries(dir).empty());  // each removed when it went away uncommitted
}

// An output is replaced as `mv` replaces a file: what counts is whether the
// user may write the folder, not the file. A read-only file, or another
// user's, in a folder the user may write is replaced (the new file is the
// user's own); a folder the user may not write, or a sticky one that holds
// another user's file, refuses it, and the old file stays as it was. Run as
// an ordinary user (nobody, when the tests run as root, which may write
// anything).
TEST_F(HostOutputs, AnOutputIsReplacedAsMvWouldReplaceIt) {
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kOther = 4321;
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? kNobody : ::geteuid();
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const struct {
    const char* folder;
    mode_t folderMode;
    bool othersFile;  // the old file is another user's (needs root to set up)
    mode_t fileMode;
    const char* refusal;  // empty: replaced
  } cases[] = {
      {"read-only", 0777, false, 0444, ""},
      {"others", 0777, true, 0644, ""},
      {"sticky", 01777, true, 0666, "Operation not permitted"},
      {"closed", 0555, false, 0666, "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    if (c.othersFile && !root) continue;
    const std::string folder = dir / c.folder, output = folder + "/out.png";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::ofstream(output) << "an old picture";
    ASSERT_EQ(::chmod(output.c_str(), c.fileMode), 0);
    if (root) {
      ASSERT_EQ(::chown(output.c_str(), c.othersFile ? kOther : user, c.othersFile ? kOther : user),
                0);
      // The user's own folder where it may be written, else root's.
      ASSERT_EQ(::chown(folder.c_str(), c.folderMode == 0777 ? user : 0, 0), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const HostRun run = RunHost(dir, {"sample", output, "--width", "8", "--height", "4"}, {}, [] {
      if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(126);
    });
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    if (c.refusal[0] == '\0') {
      EXPECT_EQ(run.code, 0) << run.err;
      EXPECT_EQ(run.err, "");
      HostImage written;
      std::string error;
      EXPECT_TRUE(ReadPng(output, &written, &error)) << error;
      EXPECT_EQ(st.st_uid, user);
      EXPECT_EQ(st.st_mode & 07777, c.fileMode);
    } else {
      EXPECT_EQ(run.code, 2);
      EXPECT_EQ(run.err, "korvo-host: cannot write " + output + ": " + c.refusal + "\n");
      EXPECT_EQ(testing::Slurp(output), "an old picture");
      EXPECT_EQ(st.st_uid, c.othersFile ? kOther : user);
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"out.png"});
    ::chmod(folder.c_str(), 0777);
  }
}

// Where another user's file cannot keep its owner, it keeps its group when
// that is a group of the user's own, else it takes the user's: the run is
// as nobody with group 100 among its groups (the tests run as root, which
// may give any owner).
TEST_F(HostOutputs, TheGroupIsKeptWhereTheOwnerCannotBe) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to set up";
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kMember = 100, kNotMember = 4322;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
  struct AsNobody {
    static void Become() {
      const gid_t groups[] = {kMember};
      if (::setgroups(1, groups) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(126);
    }
  };
  const struct {
    const char* name;
    gid_t group, kept;
  } cases[] = {{"member.png", kMember, kMember},
               {"member.bmp", kMember, kMember},
               {"other.png", kNotMember, kNobody}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = dir / c.name;
    std::ofstream(output) << "an old picture";
    ASSERT_EQ(::chown(output.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(output.c_str(), 0664), 0);
    const HostRun run =
        RunHost(dir, {"sample", output, "--width", "8", "--height", "4"}, {}, &AsNobody::Become);
    ASSERT_EQ(run.code, 0) << run.err;
    struct stat st {};
    ASSERT_EQ(::stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, c.kept);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
  }
  EXPECT_TRUE(Temporaries(dir).empty());
}

// A file-size limit (ulimit -f) that the output passes is said alike for
// every format, as the system says it, with exit code 2 when the limit's
// signal is ignored; the signal itself ends the host as any other would.
// Either way the old file stays as it was and no temporary is left.
TEST_F(HostOutputs, AFileSizeLimitIsSaidAlikeForEveryFormat) {
  struct Limit {
    static void Set() {
      const struct rlimit limit = {4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    static void SetIgnoringItsSignal() {
      ::signal(SIGXFSZ, SIG_IGN);
      Set();
    }
  };
  for (const char* name : {"out.png", "out.bmp"}) {
    for (const bool ignored : {true, false}) {
      SCOPED_TRACE(std::string(name) + (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ"));
      const std::string output = dir / name;
      std::ofstream(output) << "an old picture";
      const HostRun run = RunHost(dir, {"sample", output}, {},
                                  ignored ? &Limit::SetIgnoringItsSignal : &Limit::Set);
      if (ignored) {
        EXPECT_EQ(run.code, 2);
        EXPECT_EQ(run.err, "korvo-host: cannot write " + output + ": File too large\n");
      } else {
        EXPECT_EQ(run.code, 128 + SIGXFSZ) << run.err;
      }
      EXPECT_EQ(testing::Slurp(output), "an old picture");
      EXPECT_TRUE(Temporaries(dir).empty());
    }
  }
}

// The picture is renamed into place last of all; should that fail (the
// output has become a folder meanwhile), the run fails with exit code 2 and
// one line, the folder stays as it was and no temporary is left.
TEST_F(HostOutputs, ARenameThatFailsAtTheEndFailsTheRun) {
  for (const std::string name : {"out.png", "out.bmp"}) {
    SCOPED_TRACE(name);
    const testing::InterruptedRun run = testing::ActWhileWriting(
        dir, {"sample", dir / name, "--width", "2000", "--height", "2000"}, name, [&](pid_t) {
          std::filesystem::create_directory(dir / name);
          std::ofstream(dir / (name + "/kept")) << "kept";
        });
    ASSERT_TRUE(run.midWrite) << "the host finished its write before it was held, " << run.runs
                              << " times";
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 2) << run.status;
    EXPECT_EQ(run.err, "korvo-host: cannot write " + dir / name + ": Is a directory\n");
    EXPECT_EQ(testing::Slurp(dir / (name + "/kept")), "kept");
    EXPECT_TRUE(Temporaries(dir).empty());
    std::filesystem::remove_all(dir / name);
  }
}

// A plug-in that calls exit in the middle of a call fails the run with
// exit code 1 and one line, and leaves nothing behind.
TEST_F(HostOutputs, APlugInThatEndsTheProcessFailsTheRun) {
  const struct {
    const char* misbehaviour;
    const char* command;
    const char* call;
  } cases[] = {
      {"exit at loading", "info", "loading"},
      {"exit at about", "info", "about"},
      {"exit at global set-up", "info", "global set-up"},
      {"exit at parameter set-up", "render", "parameter set-up"},
      {"exit at render", "render", "render"},
      {"exit from a thread at render", "render", "render"},
      {"exit at global set-down", "render", "global set-down"},
      {"exit at global set-down", "info", "global set-down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.misbehaviour) + ", " + c.command);
    const std::vector<std::string> env = {std::string("KORVO_TEST_MISBEHAVE=") + c.misbehaviour};
    const HostRun run = std::string(c.command) == "info"
                            ? RunHost(dir, {"info", kMisbehaving}, env)
                            : Render(dir / "out.png", kMisbehaving, env);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err,
              std::string("korvo-host: plug-in ended the process during ") + c.call + "\n");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"in.png"});
  }
  // Behaving, the same plug-in renders.
  EXPECT_EQ(Render(dir / "out.png", kMisbehaving).code, 0);
}

// A thread the plug-in left running that ends the process while the host
// writes the output fails the run as well: exit code 1, one line naming the
// last call that returned, and neither the output nor its temporary left.
TEST_F(HostOutputs, APlugInThreadThatEndsTheProcessAfterItsCallFailsTheRun) {
  std::string error;
  // Large enough that the write outlasts the thread's look at the folder.
  ASSERT_TRUE(WritePngAtomically(dir / "big.png", Gradient(1500, 1500), &error)) << error;
  const std::vector<std::string> env = {
      "KORVO_TEST_MISBEHAVE=exit from a thread left running at render",
      "KORVO_TEST_WATCH=" + dir.Path()};
  for (const char* output : {"out.png", "out.bmp"}) {
    SCOPED_TRACE(output);
    int ended = 0, finished = 0;
    // A run whose write ended before the thread looked is done again.
    while (ended == 0 && finished < 20) {
      const HostRun run = RunHost(
          dir, {"render", kMisbehaving, "--input", dir / "big.png", "--output", dir / output}, env);
      if (run.code == 0) {
        ++finished;
        std::filesystem::remove(dir / output);
        continue;
      }
      ++ended;
      EXPECT_EQ(run.code, 1);
      EXPECT_EQ(run.err, "korvo-host: plug-in ended the process after global set-down\n");
      EXPECT_FALSE(std::filesystem::exists(dir / output));
      EXPECT_TRUE(Temporaries(dir).empty());
    }
    EXPECT_EQ(ended, 1) << "the host finished its write before the thread looked, " << finished
                        << " times";
  }
}

// A plug-in that declares no parameters of its own is told that the one it
// is said to have declared is the host's input layer.
TEST_F(HostOutputs, TheCountOfParametersNamesTheInputLayer) {
  for (const char* command : {"info", "render"}) {
    SCOPED_TRACE(command);
    const std::vector<std::string> env = {"KORVO_TEST_MISBEHAVE=no parameters"};
    const HostRun run = std::string(command) == "info" ? RunHost(dir, {"info", kMisbehaving}, env)
                                                       : Render(dir / "out.png", kMisbehaving, env);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err,
              "korvo-host: the plug-in reports 0 parameters but declared 1 (the input layer the "
              "host adds and 0 of "
              "its own)\n");
  }
}

}  // namespace
}  // namespace korvo::host
