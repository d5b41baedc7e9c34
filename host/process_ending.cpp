#include "host/process_ending.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/message_text.h"

// The sanitizers' leak check, which would run at exit after the host's own
// exit handler and so is run by it instead, and their hook for a process
// they end; absent from other builds.
extern "C" void __lsan_do_leak_check() __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace korvo::host {

namespace {

// The ending's lock: a flag, so that a signal's handler may take it. Its
// holder makes a few system calls and gives it back, or ends the process;
// a thread that waits for it sleeps a millisecond at a time.
std::atomic<bool> g_locked{false};
std::atomic<pthread_t> g_holder{};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<pthread_t>::is_always_lock_free);

void Lock() {
  while (g_locked.exchange(true, std::memory_order_acquire)) ::poll(nullptr, 0, 1);
  g_holder.store(::pthread_self(), std::memory_order_relaxed);
}

void Unlock() {
  g_holder.store(pthread_t{}, std::memory_order_relaxed);
  g_locked.store(false, std::memory_order_release);
}

bool HeldByThisThread() {
  return g_locked.load() &&
         ::pthread_equal(g_holder.load(std::memory_order_relaxed), ::pthread_self()) != 0;
}

// The pending temporary, and where it goes at the end (empty: nowhere),
// with the start of the line that says the rename failed. Read and written
// under the lock.
char g_tempPath[PATH_MAX];
bool g_tempPending = false;
char g_destination[PATH_MAX];
// "korvo-host: cannot write " and the destination as messages show it: at
// most 200 characters of up to six bytes written out, and the cut.
char g_cannotWrite[2048];
size_t g_cannotWriteLength = 0;

// The signals whose handler removes the temporary (those found at their
// default action), blocked while a thread holds the lock.
sigset_t g_handled;

class SignalsHeld {
 public:
  SignalsHeld() { ::pthread_sigmask(SIG_BLOCK, &g_handled, &previous_); }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Held for a step that changes the temporary. The signals go first, so that
// no handler waits on its own thread.
class TemporaryLocked {
 public:
  TemporaryLocked() { Lock(); }
  ~TemporaryLocked() { Unlock(); }
  TemporaryLocked(const TemporaryLocked&) = delete;
  TemporaryLocked& operator=(const TemporaryLocked&) = delete;

 private:
  SignalsHeld held_;
};

void RemoveTemporaryAndDie(int signal) {
  // Never given back: the process ends here, with this signal, or in the
  // last step, which a holder of the lock has begun.
  Lock();
  if (g_tempPending) ::unlink(g_tempPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The sanitizers end the process after this: the temporary goes first.
void RemoveTemporaryAsTheSanitizersEnd() {
  if (!HeldByThisThread()) Lock();
  if (g_tempPending) ::unlink(g_tempPath);
  g_tempPending = false;
}

// Every signal whose default action ends the process and that can be
// caught. One that is ignored would not end it, and one that already has a
// handler (a sanitizer's, for faults) keeps it.
void InstallTemporaryCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (__sanitizer_set_death_callback != nullptr)
    __sanitizer_set_death_callback(RemoveTemporaryAsTheSanitizersEnd);
  sigemptyset(&g_handled);
  auto install = [](int signal) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
        old.sa_handler != SIG_DFL)
      return;
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    // A second signal waits: the handler keeps the lock to the end.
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

// The plug-in call in progress and the last one that returned; whether the
// host has finished its own work, and with what code.
std::atomic<const char*> g_pluginCall{nullptr};
std::atomic<const char*> g_lastCall{nullptr};
std::atomic<bool> g_hostFinished{false};
std::atomic<int> g_hostCode{kExitOk};

// Whether an exit has begun the C library's ending.
std::atomic<bool> g_exitBegun{false};

void WriteError(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// Appends `text` to `line` (of `room` bytes, `*used` of them taken) as far
// as it fits.
void Append(char* line, size_t room, size_t* used, const char* text) {
  for (; *text != '\0' && *used < room; ++text) line[(*used)++] = *text;
}

// "korvo-host: cannot write DESTINATION: REASON", made without taking
// memory or a lock (the system's words as the C locale has them).
void SayTheRenameFailed(int error) {
  char line[sizeof g_cannotWrite + 128];
  size_t used = 0;
  std::memcpy(line, g_cannotWrite, g_cannotWriteLength);
  used = g_cannotWriteLength;
  Append(line, sizeof line, &used, ": ");
  if (const char* words = ::strerrordesc_np(error); words != nullptr) {
    Append(line, sizeof line, &used, words);
  } else {
    char digits[16];
    size_t n = 0;
    for (unsigned v = static_cast<unsigned>(error); n == 0 || v != 0; v /= 10)
      digits[n++] = static_cast<char>('0' + v % 10);
    Append(line, sizeof line, &used, "Unknown error ");
    while (n > 0 && used < sizeof line) line[used++] = digits[--n];
  }
  Append(line, sizeof line, &used, "\n");
  WriteError(line, used);
}

// Runs at exit and quick_exit, and for every exit after the first: every
// way the process ends, but _exit and a signal, comes here and ends under
// the lock, so the first to take it decides. Before the host has finished,
// an end is the plug-in's; once it has, this is the last step.
void EndOfProcess() {
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  for (;;) {
    const bool finished = g_hostFinished.load();
    std::string said;
    if (finished) {
      // What the streams hold goes out before the lock is taken: a stream's
      // lock may be held by a thread that waits for ours in a handler.
      std::fflush(nullptr);
      // A leak ends the process here, with the temporary removed.
      if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
    } else {
      const char* during = g_pluginCall.load();
      const char* after = g_lastCall.load();
      if (during == nullptr && after == nullptr) {
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return;
      }
      said = ErrorLine(std::string("plug-in ended the process ") +
                       (during != nullptr ? "during " : "after ") +
                       (during != nullptr ? during : after));
    }
    Lock();
    // The host may have finished while this exit got ready: it starts again.
    if (g_hostFinished.load() != finished) {
      Unlock();
      continue;
    }
    if (!finished) {
      if (g_tempPending) ::unlink(g_tempPath);
      WriteError(said.data(), said.size());
      ::_exit(kExitPluginError);
    }
    int code = g_hostCode.load();
    if (g_tempPending) {
      const bool commit = code == kExitOk && g_destination[0] != '\0';
      if (!commit || ::rename(g_tempPath, g_destination) != 0) {
        const int error = errno;
        ::unlink(g_tempPath);
        if (commit) {
          SayTheRenameFailed(error);
          code = kExitBadInput;
        }
      }
      g_tempPending = false;
    }
    ::_exit(code);
  }
}

}  // namespace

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
  for (int i = 0; i < 2; ++i) {
    std::atexit(EndOfProcess);
    std::at_quick_exit(EndOfProcess);
  }
}

void HostWorkFinished(int code) {
  g_hostCode.store(code);
  g_hostFinished.store(true);
}

void EndThroughTheHost(int status, void (*library)(int)) {
  if (!g_exitBegun.exchange(true) && library != nullptr) library(status);
  EndOfProcess();
  // Nothing for the host to decide (no plug-in has been called): the C
  // library's ending, as the first exit has it.
  if (library != nullptr) library(status);
  ::_exit(status);
}

int CreatePendingTemporary(const std::string& path, int* error) {
  if (path.size() >= sizeof g_tempPath) {
    *error = ENAMETOOLONG;
    return -1;
  }
  InstallTemporaryCleanup();
  int fd = -1;
  {
    TemporaryLocked locked;
    if (g_tempPending) {
      *error = EBUSY;
      return -1;
    }
    std::memcpy(g_tempPath, path.c_str(), path.size() + 1);
    fd = ::open(g_tempPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    *error = fd < 0 ? errno : 0;
    g_tempPending = fd >= 0;
  }
  return fd;
}

void RemovePendingTemporary() {
  TemporaryLocked locked;
  if (g_tempPending) ::unlink(g_tempPath);
  g_tempPending = false;
}

std::optional<Failure> RenamePendingTemporaryAtTheEnd(const std::string& destination) {
  std::string said = ErrorLine(CannotWrite(destination, std::string()).message);
  said.pop_back();  // the newline, which comes after the reason
  if (destination.size() >= sizeof g_destination || said.size() > sizeof g_cannotWrite)
    return CannotWrite(destination, ENAMETOOLONG);
  TemporaryLocked locked;
  std::memcpy(g_destination, destination.c_str(), destination.size() + 1);
  std::memcpy(g_cannotWrite, said.data(), said.size());
  g_cannotWriteLength = said.size();
  return std::nullopt;
}

}  // namespace korvo::host
