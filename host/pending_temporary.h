// The temporary output the ending knows of (PendingOutput's), one at a
// time: the file the process's ending renames into place as its last step,
// or removes (process_ending.h). Every step here is taken under the
// ending's lock (ending_lock.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/failure.h"

namespace korvo::host {

// The host's steps.

// Makes the file `path` (new, 0600, closed on exec) and makes it the
// pending temporary, in one step no handler comes between. The first also
// installs the handlers of the signals that remove it (ending_signals.h).
// The descriptor, or -1 with the system's reason in `error` (EEXIST:
// something is there).
int CreatePendingTemporary(const std::string& path, int* error);
// Removes the pending temporary.
void RemovePendingTemporary();
// Leaves the pending temporary to be renamed onto `destination` as the last
// step; "cannot write DESTINATION" names it should that rename fail. A
// failure when `destination` is longer than a path may be.
std::optional<Failure> RenamePendingTemporaryAtTheEnd(const std::string& destination);

// The ending's steps, taken by the holder of the ending's lock, which is
// never given back: async-signal-safe, and taking no other lock.

// Removes the pending temporary, if there is one.
void DropPendingTemporary();
// Renames the pending temporary onto its destination, if there are both (a
// temporary without one is removed): 0, or the system's reason the rename
// failed, the temporary then removed.
int CommitPendingTemporary();
// The start of the line that says the rename failed, the destination as
// messages show it: "korvo-host: cannot write OUT.png", to which ": REASON"
// and the newline are added.
std::string_view CannotWriteTheDestination();

}  // namespace korvo::host
