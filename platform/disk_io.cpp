/*
 * Wraps POSIX descriptors for the media library. Every open goes through OpenRegular, which
 * accepts only regular files and hands back a blocking descriptor. TransferAll repeats read or
 * write until the count is done. The other descriptor helpers answer -1 or false for a negative
 * descriptor or a failed call.
 */
#include "platform/disk_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace korvo {

namespace {

// Opened non-blocking so that a pipe cannot hang the open; regular files
// ignore the flag, and it is cleared before any transfer.
int OpenRegular(const char* path, int flags, mode_t mode) noexcept {
  if (path == nullptr || path[0] == '\0') return kNoFile;
  int fd = -1;
  do {
    // The open is retried only when a signal interrupts it. O_CLOEXEC keeps the descriptor out of
    // programs this process starts.
    fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kNoFile;
  struct stat st {};
  // The type is tested on the open descriptor, so it applies to the file actually opened; a
  // rejected descriptor is closed before answering.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNoFile;
  }
  const int fl = ::fcntl(fd, F_GETFL);
  // Transfers must block, so the flag that was added for the open is removed again.
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

}  // namespace

int OpenFileForReading(const char* path) noexcept { return OpenRegular(path, O_RDONLY, 0); }

int CreateFileForWriting(const char* path) noexcept {
  return OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
}

int64_t FileSizeOf(int file) noexcept {
  struct stat st {};
  if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t FilePosition(int file) noexcept {
  if (file < 0) return -1;
  // lseek's own -1 on failure passes straight through.
  return static_cast<int64_t>(::lseek(file, 0, SEEK_CUR));
}

bool SeekFileBy(int file, int64_t distance) noexcept {
  if (file < 0) return false;
  return ::lseek(file, static_cast<off_t>(distance), SEEK_CUR) >= 0;
}

namespace {

// Reads or writes (`io` is ::read or ::write) until `count` bytes are done,
// the file ends or an error other than an interruption: the bytes done, or
// -1 on an error.
template <typename Byte, typename Io>
int64_t TransferAll(int file, Byte* p, size_t count, Io io) noexcept {
  if (file < 0 || (p == nullptr && count > 0)) return -1;
  size_t done = 0;
  while (done < count) {
    const ssize_t n = io(file, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Zero means end of file on a read, so the loop stops and answers a short count: 60 when 100
    // bytes were asked and the file held 60.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

int64_t ReadFileBytes(int file, void* buffer, size_t count) noexcept {
  return TransferAll(file, static_cast<uint8_t*>(buffer), count, ::read);
}

int64_t WriteFileBytes(int file, const void* buffer, size_t count) noexcept {
  return TransferAll(file, static_cast<const uint8_t*>(buffer), count, ::write);
}

bool SyncFile(int file) noexcept { return file >= 0 && ::fsync(file) == 0; }

bool CloseFile(int file) noexcept { return file >= 0 && ::close(file) == 0; }

bool PathExists(const char* path) noexcept {
  if (path == nullptr || path[0] == '\0') return false;
  struct stat st {};
  return ::stat(path, &st) == 0;
}

bool RenameFile(const char* from, const char* to) noexcept {
  return from != nullptr && to != nullptr && std::rename(from, to) == 0;
}

bool RemoveFile(const char* path) noexcept { return path != nullptr && ::unlink(path) == 0; }

bool MediaDirectory(std::string* folder) {
  const char* dir = std::getenv("KORVO_MEDIA_DIR");
  if (dir == nullptr || dir[0] == '\0') return false;
  *folder = dir;
  return true;
}

}  // namespace korvo
