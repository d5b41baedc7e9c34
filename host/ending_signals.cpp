#include "host/ending_signals.h"

#include <signal.h>
#include <unistd.h>

#include "host/ending_lock.h"
#include "host/pending_temporary.h"
#include "host/process_ending.h"

// The sanitizers' hook for a process they end; absent from other builds.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace korvo::host {

namespace {

// Ends the process with `signal`'s default action, at once: the signal is
// raised again and unblocked alone, so that no other signal pending on this
// thread comes first and runs its handler here.
[[noreturn]] void DieBy(int signal) {
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  // Not reached: the default action of every signal handled here ends the
  // process.
  ::_exit(128 + signal);
}

// Every signal is blocked while it runs (sa_mask), and it never returns.
void RemoveTheTemporaryAndDie(int signal) {
  if (InTheHostsProcess()) {
    // Never given back: the process ends here, or in the last step, which
    // a holder of the lock has begun.
    EndingLock::TakeForGood();
    DropPendingTemporary();
  }
  DieBy(signal);
}

// The sanitizers end the process after this: the temporary goes first.
void RemoveTheTemporaryAsTheSanitizersEnd() {
  if (!InTheHostsProcess()) return;
  EndingLock::TakeForGoodUnlessHeldHere();
  DropPendingTemporary();
}

}  // namespace

void InstallSignalEndings() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (__sanitizer_set_death_callback != nullptr)
    __sanitizer_set_death_callback(RemoveTheTemporaryAsTheSanitizersEnd);
  auto install = [](int signal) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 ||
        old.sa_handler != SIG_DFL)
      return;
    struct sigaction action {};
    action.sa_handler = RemoveTheTemporaryAndDie;
    sigfillset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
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

}  // namespace korvo::host
