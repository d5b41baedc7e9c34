// What kind of node a path names, in the words the host's messages use.
#pragma once

#include <sys/types.h>

namespace korvo::host {

// "folder", "FIFO", "socket", "character device", "block device",
// "symbolic link" or "file", from a stat mode.
const char* NodeKindName(mode_t mode);

}  // namespace korvo::host
