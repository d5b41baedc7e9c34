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
    if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
        old.sa_handler != SIG_DFL)
      return;
    struct sigaction action {};
    action.sa_handler = RemoveTempAndDie;
    sigemptyset(&action.sa_mask);
    if (::sigaction(signal, &action, nullptr) == 0) sigaddset(&g_handled, signal);
  };
  for (const int signal : {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                           SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
                           SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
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
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  return folder + name.substr(0, keep) + suffix;
}

// Held while the pending temporary is made, renamed or removed, so that a
// plug-in's thread that ends the process meanwhile waits for the step to
// finish (and keeps the host from taking the next).
pthread_mutex_t g_tempLock = PTHREAD_MUTEX_INITIALIZER;

class TempLocked {
 public:
  TempLocked() { ::pthread_mutex_lock(&g_tempLock); }
  ~TempLocked() { ::pthread_mutex_unlock(&g_tempLock); }
  TempLocked(const TempLocked&) = delete;
  TempLocked& operator=(const TempLocked&) = delete;
};

// The plug-in call in progress and the last one that returned, for the exit
// handler; and whether the host has finished its own work.
std::atomic<const char*> g_pluginCall{nullptr};
std::atomic<const char*> g_lastCall{nullptr};
std::atomic<bool> g_hostFinished{false};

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

// Runs at exit. Once a plug-in is loaded, the host itself ends only after it
// has finished its work: an exit before that is the plug-in's, whether in
// the middle of a call or from a thread it left running.
void EndedBeforeTheHostFinished() {
  if (g_hostFinished.load()) return;
  const char* during = g_pluginCall.load();
  const char* after = g_lastCall.load();
  if (during == nullptr && after == nullptr) return;
  // Not unlocked again: the process ends here.
  ::pthread_mutex_lock(&g_tempLock);
  if (g_tempPending) ::unlink(g_tempPath);
  WriteError("korvo-host: plug-in ended the process ");
  WriteError(during ? "during " : "after ");
  WriteError(during ? during : after);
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
      *error = "cannot write " + path + ": " +
               (current == path ? "it" : "it leads to " + current + ", which") + " is a " +
               NodeKindName(st.st_mode) + ", not a file";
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

int PendingOutput::Create(const std::string& path, Failure* failure) {
  const std::string pattern = TemporaryPattern(path);
  if (pattern.empty()) {
    *failure = BadInput("cannot write " + path + ": the name is too long");
    return -1;
  }
  InstallTempCleanup();
  // Made before the temporary, so that nothing throws while it is pending
  // and not yet this object's to remove.
  path_ = path;
  temporary_ = pattern;
  struct stat replaced {};
  const bool replaces = ::stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  int fd = -1, error = 0;
  {
    SignalsHeld held;
    TempLocked locked;
    std::memcpy(g_tempPath, pattern.c_str(), pattern.size() + 1);
    fd = ::mkostemp(g_tempPath, O_CLOEXEC);
    error = errno;
    g_tempPending = fd >= 0 ? 1 : 0;
  }
  if (fd < 0) {
    *failure = BadInput("cannot write " + path + ": " + std::strerror(error));
    return -1;
  }
  std::copy(g_tempPath, g_tempPath + pattern.size(), temporary_.begin());
  pending_ = true;
  if (replaces) {
    // The picture replaces the file, not its settings. The owner goes first,
    // as a change of owner may clear mode bits; where the system refuses it
    // (another user's file), the new file is the host's own.
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
    }
    ::fchmod(fd, replaced.st_mode & 0777);
  } else {
    // mkstemp makes the file 0600; a new output should look like any other
    // file the user writes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  return fd;
}

std::optional<Failure> PendingOutput::Commit() {
  int error = 0;
  {
    SignalsHeld held;
    TempLocked locked;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
      error = errno;
      ::unlink(temporary_.c_str());
    }
    g_tempPending = 0;
  }
  pending_ = false;
  if (error != 0) return BadInput("cannot write " + path_ + ": " + std::strerror(error));
  return std::nullopt;
}

void PendingOutput::Discard() {
  SignalsHeld held;
  TempLocked locked;
  ::unlink(temporary_.c_str());
  g_tempPending = 0;
  pending_ = false;
}

PendingOutput::~PendingOutput() {
  if (pending_) Discard();
}

PluginCallScope::PluginCallScope(const char* what) : what_(what) {
  [[maybe_unused]] static const bool registered =
      std::atexit(EndedBeforeTheHostFinished) == 0 &&
      std::at_quick_exit(EndedBeforeTheHostFinished) == 0;
  previous_ = g_pluginCall.exchange(what);
}

PluginCallScope::~PluginCallScope() {
  g_lastCall.store(what_);
  g_pluginCall.store(previous_);
}

void HostWorkFinished() { g_hostFinished.store(true); }

}  // namespace korvo::host
