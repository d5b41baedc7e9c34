// Helpers of the host tests: a private temporary folder, running korvo-host,
// and small pictures.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/png_io.h"

extern char** environ;

namespace korvo::host::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvo-host-test-XXXXXX").string();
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
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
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

// Runs korvo-host with `args`; extra environment entries are "NAME=VALUE".
inline HostRun RunHost(const TempDir& dir, const std::vector<std::string>& args,
                       const std::vector<std::string>& extraEnv = {}) {
  HostRun run;
  const std::string outPath = dir / ".stdout", errPath = dir / ".stderr";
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, KORVO_HOST_EXE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.maxResidentKb = usage.ru_maxrss;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = Slurp(outPath);
  run.err = Slurp(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return run;
}

struct InterruptedRun {
  bool spawned = false;
  bool seen = false;  // the temporary file appeared before the host ended
  int status = 0;     // the host's wait status
};

// Starts korvo-host with `args` (stderr to /dev/null), watches `dir` for up
// to 60 seconds for a file whose name begins with `temporaryPrefix`, then
// sends `signal` (unless the host had ended first) and waits for the host.
inline InterruptedRun InterruptWhileWriting(const TempDir& dir, const std::vector<std::string>& args,
                                            const std::string& temporaryPrefix, int signal) {
  InterruptedRun run;
  std::vector<std::string> argStore = {KORVO_HOST_EXE};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  run.spawned = posix_spawn(&pid, KORVO_HOST_EXE, &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!run.spawned) return run;
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!run.seen && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& f : dir.Files()) run.seen = run.seen || f.find(temporaryPrefix) == 0;
    if (!run.seen && ::waitpid(pid, &run.status, WNOHANG) == pid) {
      ended = true;
      break;
    }
  }
  if (!ended) {
    ::kill(pid, signal);
    while (::waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
  }
  return run;
}

// A picture whose every pixel differs: red x, green y, blue x + y, alpha 255 - x.
inline HostImage Gradient(int32_t w, int32_t h) {
  HostImage img;
  img.Allocate(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      img.Row(y)[x] = PF_Pixel{static_cast<uint8_t>(255 - x), static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                               static_cast<uint8_t>(x + y)};
  return img;
}

inline bool SameImage(const HostImage& a, const HostImage& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const PF_Pixel& p = a.pixels[i];
    const PF_Pixel& q = b.pixels[i];
    if (p.alpha != q.alpha || p.red != q.red || p.green != q.green || p.blue != q.blue) return false;
  }
  return true;
}

// A PNG that declares `width` x `height` RGBA pixels (interlaced or not) but
// carries only the rows `data` compresses to.
inline std::string DeclaredPng(uint32_t width, uint32_t height, bool interlaced, const std::string& data) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& body) {
    const std::string typed = type + body;
    const auto crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    return be32(static_cast<uint32_t>(body.size())) + typed + be32(crc);
  };
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           static_cast<uLong>(data.size()));
  packed.resize(size);
  const std::string header = be32(width) + be32(height) + std::string{8, 6, 0, 0, static_cast<char>(interlaced)};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) + chunk("IEND", "");
}

}  // namespace korvo::host::testing
