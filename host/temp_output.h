// The host's output file is written to a temporary file beside it and renamed
// into place at the end. While it is written, SIGINT or SIGTERM removes the
// temporary before the program ends, so no run leaves one behind.
#pragma once

#include <string>

namespace korvo::host {

// Makes the temporary file beside `path` (ordinary permissions) and marks it
// for removal on a signal. The descriptor, or -1 with `error` set. One
// temporary is pending at a time.
int CreatePendingTemporary(const std::string& path, std::string* temporaryPath, std::string* error);

// The temporary was renamed into place or removed: nothing is left for a
// signal to remove.
void ForgetPendingTemporary();

}  // namespace korvo::host
