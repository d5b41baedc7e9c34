/*
 * Maps a stat mode to its kind word; any type not tested, a regular file included, reads as
 * "file".
 */
#include "host/file_node.h"

#include <sys/stat.h>

namespace korvo::host {

const char* NodeKindName(mode_t mode) {
  if (S_ISDIR(mode)) return "folder";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISLNK(mode)) return "symbolic link";
  return "file";
}

}  // namespace korvo::host
