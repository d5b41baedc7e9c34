#include "host/pending_temporary.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/ending_lock.h"
#include "host/ending_signals.h"
#include "host/message_text.h"

namespace korvo::host {

namespace {

// The pending temporary, and where it goes at the end (empty: nowhere),
// with the start of the line that says the rename failed. Read and written
// under the ending's lock, in arrays, so that no step under it takes
// memory.
char g_tempPath[PATH_MAX];
bool g_tempPending = false;
char g_destination[PATH_MAX];
// At most 200 characters of a name shown, each written out in up to six
// bytes, and the cut.
char g_cannotWrite[2048];
size_t g_cannotWriteLength = 0;

}  // namespace

int CreatePendingTemporary(const std::string& path, int* error) {
  if (path.size() >= sizeof g_tempPath) {
    *error = ENAMETOOLONG;
    return -1;
  }
  InstallSignalEndings();
  EndingLock locked;
  if (g_tempPending) {
    *error = EBUSY;
    return -1;
  }
  std::memcpy(g_tempPath, path.c_str(), path.size() + 1);
  const int fd = ::open(g_tempPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  *error = fd < 0 ? errno : 0;
  g_tempPending = fd >= 0;
  return fd;
}

void RemovePendingTemporary() {
  EndingLock locked;
  DropPendingTemporary();
}

std::optional<Failure> RenamePendingTemporaryAtTheEnd(const std::string& destination) {
  std::string said = ErrorLine(CannotWrite(destination, std::string()).message);
  said.pop_back();  // the newline, which comes after the reason
  if (destination.size() >= sizeof g_destination || said.size() > sizeof g_cannotWrite)
    return CannotWrite(destination, ENAMETOOLONG);
  EndingLock locked;
  std::memcpy(g_destination, destination.c_str(), destination.size() + 1);
  std::memcpy(g_cannotWrite, said.data(), said.size());
  g_cannotWriteLength = said.size();
  return std::nullopt;
}

void DropPendingTemporary() {
  if (g_tempPending) ::unlink(g_tempPath);
  g_tempPending = false;
}

int CommitPendingTemporary() {
  if (!g_tempPending) return 0;
  if (g_destination[0] == '\0') {
    DropPendingTemporary();
    return 0;
  }
  if (::rename(g_tempPath, g_destination) == 0) {
    g_tempPending = false;
    return 0;
  }
  const int error = errno;
  DropPendingTemporary();
  return error;
}

std::string_view CannotWriteTheDestination() {
  return std::string_view(g_cannotWrite, g_cannotWriteLength);
}

}  // namespace korvo::host
