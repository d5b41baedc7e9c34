// How korvo-host's process ends, whoever ends it: the host, a plug-in (in
// the middle of a call, from a thread it left running, from a static
// object's destructor) or a signal. A run's exit code rests on it: 0 only
// with the new picture in place and whole, any other code only with the old
// file as it was and no temporary beside it.
//
// The last step. The output is renamed into place in the host's exit
// handler, which then ends the process at once (_exit) with the host's
// code. Nothing runs after it: the exit handlers and static objects'
// destructors registered before InstallHostEnding (the host's own) never
// run, nor do ELF destructors (.fini_array, __attribute__((destructor))),
// the plug-ins' and the host's alike, which the C library runs after every
// exit handler. Those registered after it (a plug-in's own exit handlers
// and static objects' destructors) run before it, on the exit that runs the
// exit handlers.
//
// Exits. The program's own exit and quick_exit (main.cpp) take every call
// that the host and the plug-ins make. The first runs the C library's
// ending (the exit handlers, the host's last of all); every later one, from
// any thread, goes straight to the host's exit handler, so that however many
// threads end the process at once, none ends it behind the host's back. The
// C library's own calls to exit from inside it (err, error) do not pass
// through there; the host's exit handler is registered twice, so that one
// such exit alongside the first still comes to it.
//
// Whose ending. Before the host has finished its work (HostWorkFinished), an
// exit is the plug-in's, whether in a call (PluginCallScope) or after its
// calls have returned: the temporary is removed, "plug-in ended the process
// during CALL" (or "after CALL", the last call that returned) is said, and
// the process ends with 1. An exit before the first plug-in call (the first
// is the loading of its library) is no plug-in's: the C library ends the
// process with the code it was given. Once the host has finished, an exit
// is the last step: the process ends with the host's code, whatever code
// the exit was given.
//
// Signals. When the first temporary is made, every signal whose default
// action ends the process and that can be caught gets a handler that
// removes the temporary and ends the process with that same signal; a
// signal then ignored, or already handled (a sanitizer's handler of
// faults), is left as it is, and SIGKILL and SIGSTOP cannot be caught. A
// signal that comes once the last step has begun waits for it: the run ends
// as the host decided. _exit, _Exit and the signals left alone end the
// process at once, and a temporary being written stays.
//
// Sanitizers. Their leak check runs before the last step: a leak ends the
// process with the sanitizers' exit code, the temporary removed.
//
// The handlers share one lock, which any step that changes the temporary
// takes too. It is held only across async-signal-safe system calls that
// take no other lock, with the handled signals blocked in the thread that
// holds it; the streams are flushed and messages made before it is taken.
// The ending takes it and never gives it back.
#pragma once

#include <optional>
#include <string>

#include "host/failure.h"

namespace korvo::host {

// Marks a call into the plug-in (`what`, a literal such as "render") for its
// lifetime, and once it has returned it is the last call, for the message of
// an exit the plug-in makes before the host has finished.
class PluginCallScope {
 public:
  explicit PluginCallScope(const char* what);
  ~PluginCallScope();
  PluginCallScope(const PluginCallScope&) = delete;
  PluginCallScope& operator=(const PluginCallScope&) = delete;

 private:
  const char* what_;
  const char* previous_;
};

// Registers the host's exit handler. Called before any plug-in is loaded, so
// that a plug-in's own exit handlers and static objects' destructors come
// before it.
void InstallHostEnding();

// The host's own work is done, with exit code `code`: from here on an exit
// is the last step, which renames the pending temporary into place when
// `code` is 0 (should that fail, the process ends with 2 and says why),
// removes it otherwise, and ends the process with that code.
void HostWorkFinished(int code);

// Where the program's exit and quick_exit go, with the code they were given
// and the C library's own function of that name (`library`): the first call
// goes to `library`, every later one to the host's exit handler.
[[noreturn]] void EndThroughTheHost(int status, void (*library)(int));

// The temporary output the ending knows of, one at a time
// (PendingOutput's).

// Makes the file `path` (new, 0600, closed on exec) and makes it the
// pending temporary, in one step no handler comes between. The descriptor,
// or -1 with the system's reason in `error` (EEXIST: something is there).
int CreatePendingTemporary(const std::string& path, int* error);
// Removes the pending temporary.
void RemovePendingTemporary();
// Leaves the pending temporary to be renamed onto `destination` as the last
// step; "cannot write DESTINATION" names it should that rename fail. A
// failure when `destination` is longer than a path may be.
std::optional<Failure> RenamePendingTemporaryAtTheEnd(const std::string& destination);

}  // namespace korvo::host
