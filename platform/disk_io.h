// Plain file access for the media library: descriptors over the operating
// system's files, with the few rules that keep a stored or typed path from
// doing harm (regular files only, no writing through a symbolic link, new
// files with ordinary permissions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvo {

inline constexpr int kNoFile = -1;

// Opens an existing regular file for reading; kNoFile otherwise (a missing
// file, a folder, a device or a pipe, which could block).
int OpenFileForReading(const char* path) noexcept;
// Creates or truncates a regular file for writing. The last path part must
// not be a symbolic link; new files get 0666 less the process's umask.
int CreateFileForWriting(const char* path) noexcept;
// The file's size in bytes; -1 when the system cannot tell.
int64_t FileSizeOf(int file) noexcept;
// The current position; -1 on failure.
int64_t FilePosition(int file) noexcept;
// Moves the position by `distance` from where it is; false on failure
// (a position before the start included).
bool SeekFileBy(int file, int64_t distance) noexcept;
// Reads or writes up to `count` bytes, retrying after interruptions and
// partial transfers; the number moved, or -1 on an error.
int64_t ReadFileBytes(int file, void* buffer, size_t count) noexcept;
int64_t WriteFileBytes(int file, const void* buffer, size_t count) noexcept;
// Flushes the data to the disk; false on failure.
bool SyncFile(int file) noexcept;
bool CloseFile(int file) noexcept;
// True when something exists at the path (nothing is opened).
bool PathExists(const char* path) noexcept;
// Renames `from` to `to`, replacing what is there (a link included, never
// the file it points to).
bool RenameFile(const char* from, const char* to) noexcept;
bool RemoveFile(const char* path) noexcept;

// The one folder where a file reference that no longer resolves is looked
// for: $KORVO_MEDIA_DIR when it is set and not empty. False when there is
// none (and then there is no fallback at all).
bool MediaDirectory(std::string* folder);

}  // namespace korvo
