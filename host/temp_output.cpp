#include "host/temp_output.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host/file_node.h"

namespace korvo::host {

namespace {

// The temporary file being written, removed when a signal ends the program
// before it is renamed into place.
char g_tempPath[PATH_MAX];
volatile std::sig_atomic_t g_tempPending = 0;

// The signals whose handler removes the temporary (those found at their
// default action), blocked while the pending temporary changes.
sigset_t g_handled;

void RemoveTempAndDie(int signal) {
  if (g_tempPending) ::unlink(g_tempPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Every signal whose default action ends the process and that can be
// caught. A signal that is ignored would not end the program, and one that
// already has a handler (a sanitizer's, for faults) keeps it.
void InstallTempCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  sigemptyset(&g_handled);
  auto install = [](int signal) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
      return;
    struct sigaction action {};
    action.sa_handler = RemoveTempAndDie;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal, &action, nullptr) == 0) sigaddset(&g_handled, signal);
  };
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
                           SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
                           SIGSTKFLT,
#endif
#ifdef SIGPWR
                           SIGPWR,
#endif
                           SIGPOLL})
    install(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install(signal);
}

// Blocks the handled signals while the pending temporary changes.
class SignalsHeld {
 public:
  SignalsHeld() { ::pthread_sigmask(SIG_BLOCK, &g_handled, &previous_); }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// The mkstemp pattern of the temporary beside `path`: "NAME.tmp-XXXXXX",
// NAME cut short where the whole would pass the folder's limit on a name or
// the system's on a path, so that an output name that fits has a temporary
// that fits. Empty when not even the random part fits.
std::string TemporaryPattern(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  long nameMax = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  constexpr size_t kPathRoom = sizeof g_tempPath - 1;
  if (folder.size() >= kPathRoom) return {};
  const size_t room = std::min(static_cast<size_t>(nameMax), kPathRoom - folder.size());
  const std::string suffix = room >= 11 ? ".tmp-XXXXXX" : "XXXXXX";
  if (room < suffix.size()) return {};
  size_t keep = std::min(name.size(), room - suffix.size());
  // Never half a UTF-8 character.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return folder + name.substr(0, keep) + suffix;
}

// The plug-in call in progress, for the exit handler.
std::atomic<const char*> g_pluginCall{nullptr};

void WriteError(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// Runs at exit: a plug-in call still in progress means the plug-in ended
// the process.
void EndedDuringPluginCall() {
  const char* what = g_pluginCall.load();
  if (what == nullptr) return;
  if (g_tempPending) ::unlink(g_tempPath);
  WriteError("korvo-host: plug-in ended the process during ");
  WriteError(what);
  WriteError("\n");
  ::_exit(1);
}

}  // namespace

bool ResolveOutputPath(const std::string& path, std::string* file, std::string* error) {
  std::string current = path;
  // As many links as the system follows in one path.
  constexpr int kMaxLinks = 40;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      // Nothing there: a new file (a missing folder fails when the
      // temporary is made).
      if (errno == ENOENT) break;
      *error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISREG(st.st_mode)) break;
    if (!S_ISLNK(st.st_mode)) {
      *error = "cannot write " + path + ": " + (current == path ? "it" : "it leads to " + current + ", which") +
               " is a " + NodeKindName(st.st_mode) + ", not a file";
      return false;
    }
    if (links == kMaxLinks) {
      *error = "cannot write " + path + ": its symbolic links loop";
      return false;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) {
      *error = "cannot write " + path + ": unreadable symbolic link " + current;
      return false;
    }
    if (target[0] == '/') {
      current.assign(target, static_cast<size_t>(n));
    } else {
      const size_t slash = current.rfind('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) +
                std::string(target, static_cast<size_t>(n));
    }
  }
  *file = current;
  return true;
}

int CreatePendingTemporary(const std::string& path, std::string* temporaryPath, std::string* error) {
  const std::string temp = TemporaryPattern(path);
  if (temp.empty()) {
    *error = "cannot write " + path + ": the name is too long";
    return -1;
  }
  InstallTempCleanup();
  int fd = -1;
  {
    SignalsHeld held;
    std::memcpy(g_tempPath, temp.c_str(), temp.size() + 1);
    fd = ::mkostemp(g_tempPath, O_CLOEXEC);
    g_tempPending = fd >= 0 ? 1 : 0;
  }
  if (fd < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return -1;
  }
  *temporaryPath = g_tempPath;
  // mkstemp makes the file 0600; the output should look like any other file
  // the user writes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return fd;
}

void ForgetPendingTemporary() {
  SignalsHeld held;
  g_tempPending = 0;
}

PluginCallScope::PluginCallScope(const char* what) {
  [[maybe_unused]] static const bool registered =
      std::atexit(EndedDuringPluginCall) == 0 && std::at_quick_exit(EndedDuringPluginCall) == 0;
  previous_ = g_pluginCall.exchange(what);
}

PluginCallScope::~PluginCallScope() { g_pluginCall.store(previous_); }

}  // namespace korvo::host
