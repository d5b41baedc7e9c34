#include "host/process_ending.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "host/descriptor_stream.h"
#include "host/ending_lock.h"
#include "host/message_text.h"
#include "host/pending_temporary.h"

// The sanitizers' leak check, which would run at exit after the host's own
// exit handler and so is run by it instead; absent from other builds.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace korvo::host {

// What is said when the plug-in ends the process, made as the call begins,
// so that the ending takes no memory.
struct CallLines {
  const char* call;
  std::string during, after, threadEnded;
  const CallLines* next;
};

namespace {

// The process that installed the ending; 0 before.
std::atomic<pid_t> g_hostsProcess{0};

// The lines of every call made so far, one for each name, never freed.
std::atomic<const CallLines*> g_everyCallsLines{nullptr};

// The plug-in call in progress and the last one that returned; the call in
// which the plug-in ended the host's thread; whether the host has finished
// its own work, and with what code.
std::atomic<const CallLines*> g_pluginCall{nullptr};
std::atomic<const CallLines*> g_lastCall{nullptr};
std::atomic<const CallLines*> g_threadEnded{nullptr};
std::atomic<bool> g_hostFinished{false};
std::atomic<int> g_hostCode{kExitOk};

// Whether an exit has begun the C library's ending.
std::atomic<bool> g_exitBegun{false};

const CallLines* LinesFor(const char* what) {
  for (const CallLines* lines = g_everyCallsLines.load(); lines != nullptr; lines = lines->next)
    if (std::strcmp(lines->call, what) == 0) return lines;
  const std::string call = what;
  const CallLines* made = new CallLines{what, ErrorLine("plug-in ended the process during " + call),
                                        ErrorLine("plug-in ended the process after " + call),
                                        ErrorLine("plug-in ended the host's thread during " + call),
                                        g_everyCallsLines.load()};
  g_everyCallsLines.store(made);
  return made;
}

using EndFunction = void (*)(int);

// The C library's exit and quick_exit, once looked up.
std::atomic<EndFunction> g_libraryEnds[2] = {};

// The C library's own `which`, looked up when first needed: an exit may
// come before any static object of the program is made.
EndFunction TheCLibrarys(LibraryEnd which) {
  std::atomic<EndFunction>& found = g_libraryEnds[which == LibraryEnd::kExit ? 0 : 1];
  EndFunction end = found.load();
  if (end == nullptr) {
    end = reinterpret_cast<EndFunction>(
        ::dlsym(RTLD_NEXT, which == LibraryEnd::kExit ? "exit" : "quick_exit"));
    found.store(end);
  }
  return end;
}

// Ends the process through the C library's own `which`.
[[noreturn]] void TheCLibrarysEnd(LibraryEnd which, int status) {
  if (const EndFunction end = TheCLibrarys(which); end != nullptr) end(status);
  ::_exit(status);
}

// Writes `pieces` to standard error as one line, in one write where the
// system takes it whole. No memory is taken, no lock.
void Say(std::initializer_list<std::string_view> pieces) {
  char line[4096];
  size_t used = 0;
  for (const std::string_view piece : pieces) {
    const size_t n = std::min(piece.size(), sizeof line - used);
    std::memcpy(line + used, piece.data(), n);
    used += n;
  }
  WriteWhole(STDERR_FILENO, line, used);
}

// What the C library's standard output and error streams hold goes out, as
// its exit would send it; a stream another thread holds (a plug-in's
// thread waiting to read, or logging) is left to that thread.
void FlushTheStandardStreams() {
  for (std::FILE* stream : {stdout, stderr}) {
    if (::ftrylockfile(stream) != 0) continue;
    ::fflush_unlocked(stream);
    ::funlockfile(stream);
  }
}

// How the process ends, from what the run has come to.
struct Ending {
  enum Whose { kNoOnesYet, kThePlugIns, kTheHosts } whose;
  int code;                 // the host's
  const std::string* said;  // the plug-in's doing, as said
};

Ending DecideTheEnding() {
  // Once the host has finished, nothing a plug-in does changes how the run
  // ends.
  if (g_hostFinished.load()) return {Ending::kTheHosts, g_hostCode.load(), nullptr};
  // Before that, the plug-in ended it: by ending the host's thread, or the
  // process during a call or after its calls have returned.
  if (const CallLines* call = g_threadEnded.load())
    return {Ending::kThePlugIns, kExitPluginError, &call->threadEnded};
  if (const CallLines* call = g_pluginCall.load())
    return {Ending::kThePlugIns, kExitPluginError, &call->during};
  if (const CallLines* call = g_lastCall.load())
    return {Ending::kThePlugIns, kExitPluginError, &call->after};
  // No plug-in has been called: the run has nothing to end.
  return {Ending::kNoOnesYet, 0, nullptr};
}

// Runs at exit and quick_exit, for every exit after the first, and as the
// host's thread ends: every way the host's process ends, but _exit and a
// signal, comes here. It returns only when the run has nothing to end (or
// in a process not the host's), for the C library to end the process.
void EndOfProcess() {
  if (!InTheHostsProcess()) return;
  const Ending ending = DecideTheEnding();
  if (ending.whose == Ending::kNoOnesYet) return;
  FlushTheStandardStreams();
  // A leak ends the process here, with the temporary removed.
  if (ending.whose == Ending::kTheHosts && __lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  // Never given back: the first to take it ends the process as it decided.
  EndingLock::TakeForGood();
  if (ending.whose == Ending::kThePlugIns) {
    DropPendingTemporary();
    Say({*ending.said});
    ::_exit(kExitPluginError);
  }
  if (ending.code != kExitOk) {
    DropPendingTemporary();
    ::_exit(ending.code);
  }
  if (const int error = CommitPendingTemporary(); error != 0) {
    SpareWords spare;
    Say({CannotWriteTheDestination(), ": ", SystemWords(error, &spare), "\n"});
    ::_exit(kExitBadInput);
  }
  ::_exit(kExitOk);
}

// The host's thread has ended without returning from main.
void TheHostsThreadEnds(void*) { EndOfProcess(); }

}  // namespace

PluginCallScope::PluginCallScope(const char* what) : lines_(LinesFor(what)) {
  previous_ = g_pluginCall.exchange(lines_);
}

PluginCallScope::~PluginCallScope() {
  g_lastCall.store(lines_);
  g_pluginCall.store(previous_);
}

void PluginCallScope::EndsTheHostsThread() { g_threadEnded.store(lines_); }

bool PluginEndedTheHostsThread() { return g_threadEnded.load() != nullptr; }

void InstallHostEnding() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Looked up now, so that no later exit (one a plug-in makes in a signal's
  // handler, say) has to.
  TheCLibrarys(LibraryEnd::kExit);
  TheCLibrarys(LibraryEnd::kQuickExit);
  g_hostsProcess.store(::getpid());
  for (int i = 0; i < 2; ++i) {
    std::atexit(EndOfProcess);
    std::at_quick_exit(EndOfProcess);
  }
  // The thread's end: a value of this thread's own for the key, so that its
  // destructor runs should the thread end (and only then).
  static pthread_key_t hostsThread;
  static char mark;
  if (::pthread_key_create(&hostsThread, TheHostsThreadEnds) == 0)
    ::pthread_setspecific(hostsThread, &mark);
}

bool InTheHostsProcess() {
  const pid_t host = g_hostsProcess.load();
  return host != 0 && host == ::getpid();
}

std::optional<Failure> OccupyClosedStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest descriptor free, that is `fd`.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) < 0)
      return Failure{kExitHostFailure, "cannot open /dev/null: " + SystemWords(errno)};
  }
  return std::nullopt;
}

void HostWorkFinished(int code) {
  g_hostCode.store(code);
  g_hostFinished.store(true);
}

void EndThroughTheHost(int status, LibraryEnd which) {
  // The first: the C library's ending, the host's exit handler last.
  if (!g_exitBegun.exchange(true)) TheCLibrarysEnd(which, status);
  EndOfProcess();
  // Nothing for the host to decide (no plug-in has been called, or this is
  // not the host's process): the C library's ending, as the first exit has
  // it.
  TheCLibrarysEnd(which, status);
}

}  // namespace korvo::host
