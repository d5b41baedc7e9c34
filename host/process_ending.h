// How korvo-host's process ends, whoever ends it: the host, a plug-in (in
// the middle of a call, from a thread it left running, from a static
// object's destructor, from a signal handler of its own, by ending the
// host's thread) or a signal. A run's exit code rests on it: 0 only with the
// new picture in place and whole, any other code only with the old file as
// it was and no temporary beside it.
//
// The last step. The output is renamed into place in the host's exit
// handler, which then ends the process at once (_exit) with the host's
// code. Nothing runs after it: the exit handlers and static objects'
// destructors registered before InstallHostEnding (the host's own) never
// run, nor do ELF destructors (.fini_array, __attribute__((destructor))),
// the plug-ins' and the host's alike, which the C library runs after every
// exit handler. Those registered after it (a plug-in's own exit handlers
// and static objects' destructors) run before it, on the exit that runs the
// exit handlers. What the C library's standard output and standard error
// streams hold goes out first, as the C library's exit would send it,
// unless another thread holds the stream then (a plug-in's thread that
// logs, say): the ending waits for no lock a plug-in's thread may hold. The
// host's own output and messages are written straight to their
// descriptors and hold nothing back; a plug-in's other streams are its own
// to flush.
//
// Exits. The program's own exit and quick_exit (main.cpp) take every call
// that the host and the plug-ins make. The first runs the C library's
// ending (the exit handlers, the host's last of all); every later one, from
// any thread, goes straight to the host's exit handler, so that however many
// threads end the process at once, none ends it behind the host's back. The
// C library's own calls to exit from inside it (err, error) do not pass
// through there; the host's exit handler is registered twice, so that one
// such exit alongside the first still comes to it. The C library's exit
// and quick_exit are looked up when first needed, so that an exit before
// main (a preloaded library's constructor) is the C library's own: what
// was printed goes out, and the process ends with the code given.
//
// Whose ending. Before the host has finished its work (HostWorkFinished), an
// exit is the plug-in's, whether in a call (PluginCallScope) or after its
// calls have returned: the temporary is removed, "plug-in ended the process
// during CALL" (or "after CALL", the last call that returned) is said, and
// the process ends with 1. An exit before the first plug-in call (the first
// is the loading of its library) is no plug-in's: the C library ends the
// process with the code it was given. Once the host has finished, an exit
// is the last step: the process ends with the host's code, whatever code
// the exit was given. Each exit decides from what it finds as it comes to
// the host's exit handler; the first to take the ending's lock
// (ending_lock.h) ends the process as it decided.
//
// The host's thread. A plug-in that ends the thread it was called on
// (pthread_exit, or a cancellation that acts in the call) unwinds the
// host's frames as well; CallThePlugin marks it and lets the unwinding go
// on, the host calls nothing more of the plug-in, and the process ends as
// that thread ends, however many threads the plug-in left: the temporary
// removed, "plug-in ended the host's thread during CALL" said, exit code
// 1.
//
// Signals. When the first temporary is made, every signal whose default
// action ends the process and that can be caught gets a handler that
// removes the temporary and ends the process with that same signal; a
// signal then ignored, or already handled (a sanitizer's handler of
// faults, a plug-in's), is left as it is, and SIGKILL and SIGSTOP cannot
// be caught. A signal that comes once the last step has begun waits for
// it: the run ends as the host decided. A second signal never waits for
// the first's handler on its own thread: a handler never returns, and ends
// the process with its own signal. _exit, _Exit and the signals left alone
// end the process at once, and a temporary being written stays.
//
// Forked children. The process that installed the ending (InstallHostEnding)
// is the host's; any other, a child a plug-in forks, is not. There, exit
// and quick_exit are the C library's own (the exit handlers run, streams
// are flushed, the process ends with the code given), the host's exit
// handler does nothing, and a signal handled above ends the child with the
// signal's default action: none of them renames or removes anything of the
// run or says anything, and none waits for the ending's lock, which the
// child may have inherited held.
//
// Descriptors. Before any file is made (OccupyClosedStandardDescriptors),
// descriptors 0, 1 and 2 are made sure to be open, so that no file the host
// makes (the temporary) takes the place of standard input, output or error
// and gets what a plug-in writes there. One found closed is opened on
// /dev/null the other way round (0 for writing, 1 and 2 for reading), so
// that it stays as useless as a closed one: writing to a closed standard
// output still fails with "Bad file descriptor".
//
// Sanitizers. Their leak check runs before the last step: a leak ends the
// process with the sanitizers' exit code, the temporary removed.
#pragma once

#include <cxxabi.h>

#include <optional>

#include "host/failure.h"

namespace korvo::host {

// The prepared lines of a call's ending, one for each name of a call.
struct CallLines;

// Marks a call into the plug-in (`what`, a literal such as "render") for its
// lifetime, and once it has returned it is the last call, for the message of
// an exit the plug-in makes before the host has finished.
class PluginCallScope {
 public:
  explicit PluginCallScope(const char* what);
  ~PluginCallScope();
  PluginCallScope(const PluginCallScope&) = delete;
  PluginCallScope& operator=(const PluginCallScope&) = delete;

  // The plug-in is ending the host's thread in this call.
  void EndsTheHostsThread();

 private:
  const CallLines* lines_;
  const CallLines* previous_;
};

// Calls the plug-in through `call` as `what` (PluginCallScope). When the
// plug-in ends the host's thread in it, the unwinding goes on, marked.
template <typename Call>
decltype(auto) CallThePlugin(const char* what, Call&& call) {
  PluginCallScope scope(what);
  try {
    return call();
  } catch (const abi::__forced_unwind&) {
    scope.EndsTheHostsThread();
    throw;
  }
}

// Whether a plug-in has ended the host's thread: the host calls nothing
// more of it.
bool PluginEndedTheHostsThread();

// Makes this process the host's and registers the host's exit handler.
// Called before any plug-in is loaded, so that a plug-in's own exit handlers
// and static objects' destructors come before it.
void InstallHostEnding();

// Whether this is the process that installed the ending (not a child a
// plug-in forked). Async-signal-safe.
bool InTheHostsProcess();

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, as the
// header says; a failure, the host's own ("cannot open /dev/null: ..."),
// when it cannot.
std::optional<Failure> OccupyClosedStandardDescriptors();

// The host's own work is done, with exit code `code`: from here on an exit
// is the last step, which renames the pending temporary into place when
// `code` is 0 (should that fail, the process ends with 2 and says why),
// removes it otherwise, and ends the process with that code.
void HostWorkFinished(int code);

// The C library's ways to end a process that the program takes.
enum class LibraryEnd { kExit, kQuickExit };

// Where the program's exit and quick_exit go, with the code they were given:
// in the host's process, the first call goes to the C library's own function
// (`which`), every later one to the host's exit handler; in any other, every
// call goes to the C library's own.
[[noreturn]] void EndThroughTheHost(int status, LibraryEnd which);

}  // namespace korvo::host
