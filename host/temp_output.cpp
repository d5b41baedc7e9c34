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
#include <cstdio>
#include <cstring>
#include <string>

#include "host/file_node.h"
#include "host/message_text.h"

// The sanitizers' leak check, which runs at exit after the host's own exit
// handler and so is run by it instead; absent from other builds.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace korvo::host {

namespace {

// The temporary file being written, removed when a signal ends the program
// before it is renamed into place.
char g_tempPath[PATH_MAX];
volatile std::sig_atomic_t g_tempPending = 0;

// The signals whose handler removes the temporary (those found at their
// default action), blocked while the pending temporary changes.
sigset_t g_handled;

// Held while the pending temporary is made, renamed or removed, and by
// whatever ends the process from then on (a signal's handler, an exit), so
// that each waits for the step in progress to finish and the first to end
// the process decides how. Every thread that takes it holds the handled
// signals first, so a handler never waits on its own thread.
pthread_mutex_t g_tempLock = PTHREAD_MUTEX_INITIALIZER;

void RemoveTempAndDie(int signal) {
  // Not unlocked again: the process ends here, or at the step it waited for.
  ::pthread_mutex_lock(&g_tempLock);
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
    // A second signal waits: the handler holds the lock until the end.
    sigfillset(&action.sa_mask);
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

class TempLocked {
 public:
  TempLocked() { ::pthread_mutex_lock(&g_tempLock); }
  ~TempLocked() { ::pthread_mutex_unlock(&g_tempLock); }
  TempLocked(const TempLocked&) = delete;
  TempLocked& operator=(const TempLocked&) = delete;
};

// The plug-in call in progress and the last one that returned, for the exit
// handler; whether the host has finished its own work, and with what code.
std::atomic<const char*> g_pluginCall{nullptr};
std::atomic<const char*> g_lastCall{nullptr};
std::atomic<bool> g_hostFinished{false};
std::atomic<int> g_hostCode{kExitOk};

// Where the pending temporary goes when the process ends (empty when it is
// not to be committed then). Read only by the exit handler, under the lock.
std::string g_destination;

void WriteError(const std::string& line) {
  const char* text = line.c_str();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// Runs at exit and quick_exit: every way the process ends, but _exit and a
// signal, comes here and ends under the lock, so the first to take it
// decides. Before the host has finished, an end is the plug-in's, whether
// in the middle of a call or from a thread it left running: the temporary
// goes and the run fails. Once the host has finished, this is the last
// step: the plug-in's own ending, registered after this, has run; the
// output is renamed into place or removed, and the process ends with the
// host's code, whatever code the exit in progress was given (a plug-in's
// static destructor or thread may call exit again meanwhile).
void EndOfProcess() {
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  ::pthread_mutex_lock(&g_tempLock);
  if (!g_hostFinished.load()) {
    const char* during = g_pluginCall.load();
    const char* after = g_lastCall.load();
    if (during == nullptr && after == nullptr) {
      ::pthread_mutex_unlock(&g_tempLock);
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      return;
    }
    if (g_tempPending) ::unlink(g_tempPath);
    WriteError(ErrorLine(std::string("plug-in ended the process ") +
                         (during ? "during " : "after ") + (during ? during : after)));
    ::_exit(kExitPluginError);
  }
  int code = g_hostCode.load();
  if (g_tempPending) {
    const bool commit = code == kExitOk && !g_destination.empty();
    if (!commit || ::rename(g_tempPath, g_destination.c_str()) != 0) {
      const int error = errno;
      ::unlink(g_tempPath);
      if (commit) {
        WriteError(ErrorLine("cannot write " + Shown(g_destination) + ": " + std::strerror(error)));
        code = kExitBadInput;
      }
    }
    g_tempPending = 0;
  }
  std::fflush(nullptr);
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  ::_exit(code);
}

}  // namespace

bool ResolveOutputPath(const std::string& path, std::string* file, std::string* error) {
  const std::string cannot = "cannot write " + Shown(path) + ": ";
  std::string current = path;
  // As many links as the system follows in one path.
  constexpr int kMaxLinks = 40;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      // Nothing there: a new file (a missing folder fails when the
      // temporary is made).
      if (errno == ENOENT) break;
      *error = cannot + std::strerror(errno);
      return false;
    }
    if (S_ISREG(st.st_mode)) break;
    if (!S_ISLNK(st.st_mode)) {
      *error = cannot + (current == path ? "it" : "it leads to " + Shown(current) + ", which") +
               " is a " + NodeKindName(st.st_mode) + ", not a file";
      return false;
    }
    if (links == kMaxLinks) {
      *error = cannot + "its symbolic links loop";
      return false;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) {
      *error = cannot + "unreadable symbolic link " + Shown(current);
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
    *failure = BadInput("cannot write " + Shown(path) + ": the name is too long");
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
    *failure = BadInput("cannot write " + Shown(path) + ": " + std::strerror(error));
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
  if (error != 0) return BadInput("cannot write " + Shown(path_) + ": " + std::strerror(error));
  return std::nullopt;
}

void PendingOutput::CommitWhenTheHostEnds() {
  if (!pending_) return;
  SignalsHeld held;
  TempLocked locked;
  g_destination = path_;
  pending_ = false;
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
  previous_ = g_pluginCall.exchange(what);
}

PluginCallScope::~PluginCallScope() {
  g_lastCall.store(what_);
  g_pluginCall.store(previous_);
}

void InstallHostEnding() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Twice: a plug-in's thread may call exit while the host's own exit runs.
  // Each handler runs once, in whichever exit takes it from the list, and
  // neither exit can end the process before taking one of the two; the
  // second waits on the lock while the first ends the process.
  for (int i = 0; i < 2; ++i) {
    std::atexit(EndOfProcess);
    std::at_quick_exit(EndOfProcess);
  }
}

void HostWorkFinished(int code) {
  g_hostCode.store(code);
  g_hostFinished.store(true);
}

}  // namespace korvo::host
