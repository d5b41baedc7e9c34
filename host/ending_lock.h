// The lock of the process's ending (process_ending.h). The pending
// temporary (pending_temporary.h) is made, removed, handed over and renamed
// under it, and whoever takes it to end the process decides how it ends.
//
// Who takes it. The host's own steps that change the pending temporary,
// for a moment (an EndingLock object, on whatever thread the host runs
// them); the host's ending and the handlers of the signals that end the
// process, for good (TakeForGood: the process ends under it). Only in the
// process that installed the ending: a child the plug-in forks may inherit
// it held by a thread the child does not have, and takes nothing of the
// run (process_ending.h).
//
// Signals. Every signal is blocked in the thread that holds it, from before
// it is taken until after it is given back (for good, for the ending), so
// that no handler, the host's or a plug-in's (one that calls exit, say),
// ever runs on the thread that holds it and waits for it there. A handler
// on another thread waits for it, a millisecond at a time. Its holder makes
// only async-signal-safe system calls that take no other lock (open,
// unlink, rename, write, _exit), so it gives it back or ends the process
// soon.
//
// The one thing that may still come on the holding thread is the
// sanitizers' last hook, when a system call made under the lock is found
// at fault: it goes through (TakeForGoodUnlessHeldHere).
#pragma once

#include <signal.h>

namespace korvo::host {

class EndingLock {
 public:
  // Blocks every signal in this thread, then takes the lock; gives it back
  // and restores the thread's signal mask when it goes away.
  EndingLock();
  ~EndingLock();
  EndingLock(const EndingLock&) = delete;
  EndingLock& operator=(const EndingLock&) = delete;

  // Blocks every signal in this thread, then takes the lock, never to give
  // it back.
  static void TakeForGood();
  // The same, unless this thread holds it already.
  static void TakeForGoodUnlessHeldHere();

 private:
  sigset_t previous_;
};

}  // namespace korvo::host
