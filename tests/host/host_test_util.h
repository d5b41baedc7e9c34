// Helpers of the host tests: a private temporary folder, running korvo-host,
// and small pictures.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/png_io.h"
#include "tests/host/picture_setup.h"

extern char** environ;

namespace korvo::host::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvo-host-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }
  // The names of the files in the folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
      names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

struct HostRun {
  int code = -1;
  std::string out;
  std::string err;
  long maxResidentKb = 0;  // the run's peak resident memory
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A korvo-host started and not yet waited for; its standard output and
// error go to files of the folder it was started for.
struct StartedHost {
  pid_t pid = -1;
  std::string outPath, errPath;
  std::chrono::steady_clock::time_point start;
};

// Starts korvo-host with `args`; extra environment entries are "NAME=VALUE".
// `inChild`, when given, runs in the new process before the host starts
// (to change its user, limits or standard output); it may only make system
// calls.
inline StartedHost StartHost(const TempDir& dir, const std::vector<std::string>& args,
                             const std::vector<std::string>& extraEnv = {},
                             void (*inChild)() = nullptr) {
  StartedHost host;
  host.outPath = dir / ".stdout";
  host.errPath = dir / ".stderr";
  host.start = std::chrono::steady_clock::now();
  std::vector<std::string> argStore = {KORVO_HOST_EXE};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& x : extraEnv) replaced = replaced || nameOf(x) == nameOf(entry);
    if (!replaced) envStore.push_back(entry);
  }
  envStore.insert(envStore.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (inChild != nullptr) {
    const int out = ::open(host.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const int err = ::open(host.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    host.pid = out >= 0 && err >= 0 ? ::fork() : -1;
    if (host.pid == 0) {
      ::dup2(out, 1);
      ::dup2(err, 2);
      inChild();
      ::execve(KORVO_HOST_EXE, argv.data(), envp.data());
      ::_exit(127);
    }
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, host.outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, host.errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&host.pid, KORVO_HOST_EXE, &actions, nullptr, argv.data(), envp.data()) != 0)
      host.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  return host;
}

// Waits for a host that was started; when `limit` is given, a host still
// running that long after its start is ended (SIGKILL) and `hung` set.
inline HostRun WaitForHost(const StartedHost& host,
                           std::chrono::milliseconds limit = std::chrono::milliseconds::max(),
                           bool* hung = nullptr) {
  HostRun run;
  if (hung != nullptr) *hung = false;
  if (host.pid < 0) return run;
  int status = 0;
  struct rusage usage {};
  for (;;) {
    const bool bounded = limit != std::chrono::milliseconds::max();
    const pid_t got = ::wait4(host.pid, &status, bounded ? WNOHANG : 0, &usage);
    if (got == host.pid) break;
    if (got < 0 && errno != EINTR) return run;
    if (bounded && got == 0) {
      if (std::chrono::steady_clock::now() - host.start > limit) {
        ::kill(host.pid, SIGKILL);
        if (hung != nullptr) *hung = true;
        limit = std::chrono::milliseconds::max();
        continue;
      }
      ::usleep(1000);
    }
  }
  run.maxResidentKb = usage.ru_maxrss;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = Slurp(host.outPath);
  run.err = Slurp(host.errPath);
  std::filesystem::remove(host.outPath);
  std::filesystem::remove(host.errPath);
  return run;
}

// Runs korvo-host with `args` to its end (see StartHost).
inline HostRun RunHost(const TempDir& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& extraEnv = {}, void (*inChild)() = nullptr) {
  return WaitForHost(StartHost(dir, args, extraEnv, inChild));
}

struct InterruptedRun {
  bool spawned = false;
  bool midWrite = false;  // the host was held in the middle of its write, and acted on
  int status = 0;         // the host's wait status, of the last run
  int runs = 0;           // how many runs it took
  std::string err;        // the host's stderr, of the last run
};

// Runs korvo-host with `args`, which writes the file `output` of `dir`, and
// calls `act` with its process id in the middle of that write, whatever the
// machine's speed: as soon as the temporary ("OUTPUT.tmp-...") appears, the
// host is stopped (SIGSTOP); when the temporary is still there, the host has
// not renamed it yet, and `act` runs before the host goes on (SIGCONT). A
// run whose write ended before the host was held is done again, its output
// removed (up to 50 runs, each given 60 seconds).
inline InterruptedRun ActWhileWriting(const TempDir& dir, const std::vector<std::string>& args,
                                      const std::string& output,
                                      const std::function<void(pid_t)>& act) {
  InterruptedRun run;
  const std::string prefix = output + ".tmp-";
  auto temporaryExists = [&] {
    for (const std::string& f : dir.Files())
      if (f.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  };
  std::vector<std::string> argStore = {KORVO_HOST_EXE};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto wait = [](pid_t pid, int* status, int options) {
    pid_t got;
    while ((got = ::waitpid(pid, status, options)) < 0 && errno == EINTR) {
    }
    return got;
  };
  while (!run.midWrite && run.runs < 50) {
    ++run.runs;
    std::error_code ec;
    std::filesystem::remove(dir / output, ec);
    // Outside `dir`, which holds only what the host leaves.
    std::FILE* err = std::tmpfile();
    if (err == nullptr) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ::fileno(err), 2);
    pid_t pid = 0;
    run.spawned = posix_spawn(&pid, KORVO_HOST_EXE, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    auto finish = [&] {
      wait(pid, &run.status, 0);
      run.err.clear();
      std::rewind(err);
      for (int c; (c = std::fgetc(err)) != EOF;) run.err += static_cast<char>(c);
      std::fclose(err);
    };
    if (!run.spawned) {
      std::fclose(err);
      return run;
    }
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!temporaryExists() && !ended) {
      ended = wait(pid, &run.status, WNOHANG) == pid;
      if (!ended && std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        finish();
        return run;
      }
    }
    if (ended) {
      std::fclose(err);
      continue;
    }
    ::kill(pid, SIGSTOP);
    // Stopped, or ended before the stop took.
    if (wait(pid, &run.status, WUNTRACED) == pid && !WIFSTOPPED(run.status)) {
      std::fclose(err);
      continue;
    }
    if (temporaryExists()) {
      act(pid);
      run.midWrite = true;
    }
    ::kill(pid, SIGCONT);
    finish();
  }
  return run;
}

// The same, sending the host `signal` in the middle of its write, so that
// it is the first thing the host meets when it goes on.
inline InterruptedRun InterruptWhileWriting(const TempDir& dir,
                                            const std::vector<std::string>& args,
                                            const std::string& output, int signal) {
  return ActWhileWriting(dir, args, output, [signal](pid_t pid) { ::kill(pid, signal); });
}

// A picture whose every pixel differs: red x, green y, blue x + y, alpha 255 - x.
inline HostImage Gradient(int32_t w, int32_t h) {
  HostImage img;
  img.Allocate(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      img.Row(y)[x] = PF_Pixel{static_cast<uint8_t>(255 - x), static_cast<uint8_t>(x),
                               static_cast<uint8_t>(y), static_cast<uint8_t>(x + y)};
  return img;
}

inline bool SameImage(const HostImage& a, const HostImage& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const PF_Pixel& p = a.pixels[i];
    const PF_Pixel& q = b.pixels[i];
    if (p.alpha != q.alpha || p.red != q.red || p.green != q.green || p.blue != q.blue)
      return false;
  }
  return true;
}

#ifdef KORVO_HOST_FIXTURES
// The fixture plug-ins of the host's tests.
inline const std::string kFixtures = KORVO_HOST_FIXTURES;
inline const std::string kEffect = kFixtures + "/KorvoTestEffect.so";
#endif

#ifdef KORVO_HOST_PRELOAD
// The environment entries that load the fixture library preload.cpp into
// korvo-host before the program itself, told `what` to do.
inline std::vector<std::string> Preloaded(const std::string& what) {
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + KORVO_HOST_PRELOAD,
                                  "KORVO_TEST_PRELOAD=" + what};
#ifdef KORVO_SANITIZED
  // The sanitizers' runtime would insist on coming first.
  const char* options = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
                ":verify_asan_link_order=0");
#endif
  return env;
}
#endif

// For StartHost's `inChild`: the host starts in a mount namespace of its
// own, with an empty file system over /dev, or over /proc, as a system
// without them would have; the child ends with 125 where the system does
// not allow it.
inline void HideUnder(const char* path) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("none", path, "tmpfs", 0, nullptr) != 0)
    ::_exit(125);
}
inline void WithoutDev() { HideUnder("/dev"); }
inline void WithoutProc() { HideUnder("/proc"); }
constexpr int kNoNamespace = 125;

// A test with a private folder that holds in.png, a 40 x 30 gradient.
class FolderWithInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.Path().empty());
    std::string error;
    ASSERT_TRUE(WritePngAtomically(dir / "in.png", Gradient(40, 30), &error)) << error;
  }
  TempDir dir;
};

// One PNG chunk: its length, type, body and CRC.
inline std::string PngChunk(const std::string& type, const std::string& body) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const std::string typed = type + body;
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
  return be32(static_cast<uint32_t>(body.size())) + typed + be32(crc);
}

inline std::string Deflated(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()));
  packed.resize(size);
  return packed;
}

// A PNG file: the signature, the header of a `width` x `height` picture
// (8-bit RGBA unless told), the `chunks` as they are, and the end.
inline std::string PngFile(uint32_t width, uint32_t height, bool interlaced,
                           const std::string& chunks, uint8_t depth = 8, uint8_t colourType = 6) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const std::string header = be32(width) + be32(height) +
                             std::string{static_cast<char>(depth), static_cast<char>(colourType), 0,
                                         0, static_cast<char>(interlaced)};
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + chunks +
         PngChunk("IEND", "");
}

// The bytes the image data of an interlaced picture inflates to: each of
// the seven passes is a smaller picture whose rows start with a filter byte.
inline uint64_t InterlacedBytes(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
  const uint32_t x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
  const uint32_t dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    const uint64_t columns = width > x0[pass] ? (width - x0[pass] + dx[pass] - 1) / dx[pass] : 0;
    const uint64_t rows = height > y0[pass] ? (height - y0[pass] + dy[pass] - 1) / dy[pass] : 0;
    if (columns > 0) total += rows * (1 + (columns * bitsPerPixel + 7) / 8);
  }
  return total;
}

// A PNG that declares `width` x `height` RGBA pixels (interlaced or not) but
// carries only the rows `data` compresses to.
inline std::string DeclaredPng(uint32_t width, uint32_t height, bool interlaced,
                               const std::string& data) {
  return PngFile(width, height, interlaced, PngChunk("IDAT", Deflated(data)));
}

}  // namespace korvo::host::testing
