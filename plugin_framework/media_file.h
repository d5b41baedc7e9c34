// Files and file references of the media library: a sequential file over a
// descriptor with the classic status codes, a file reference holding a
// length-prefixed path, the search for a reference that no longer resolves,
// and the stream operators that persist them.
#pragma once

#include <cstdint>

#include "host_interface/mem_handle.h"
#include "host_interface/stream.h"

namespace korvo {

inline constexpr int16_t kFileNotOpenErr = -23;
inline constexpr int16_t kFileIoErr = -36;
inline constexpr int16_t kFileSeekErr = -39;

// A handle read from a stream may announce at most this many bytes; a larger
// length is a damaged record, not an allocation of that size.
inline constexpr int32_t kMaxStreamHandleBytes = 16 * 1024 * 1024;

class DiskFile {
 public:
  static constexpr int32_t kRead = 0;
  static constexpr int32_t kWrite = 1;

  // Mode 0 reads; any other mode writes.
  explicit DiskFile(int32_t mode = kRead) noexcept : mode_(mode) {}
  ~DiskFile() { Close(); }
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;

  // Opens the length-prefixed path: an existing regular file for reading in
  // mode 0, otherwise a file created anew for writing (never through a
  // symbolic link). Closes what was open first. Answers whether it is open.
  bool Open(const uint8_t* path) noexcept;
  // The same with a zero-terminated path (no 255-character limit).
  bool OpenPath(const char* path) noexcept;
  // Takes over an open descriptor (a temporary file, say); the file closes it.
  void Adopt(int descriptor) noexcept;

  bool IsOpen() const noexcept { return file_ >= 0; }
  int32_t mode() const noexcept { return mode_; }
  void set_mode(int32_t mode) noexcept { mode_ = mode; }

  // 0 when closed or when the system cannot tell.
  int32_t Size() const noexcept;
  // Bytes from the position to the end; -1 when unknown.
  int64_t Remaining() const noexcept;
  // Relative to the current position: 0, -39 on failure, -23 when closed.
  int16_t Seek(int32_t distance) noexcept;
  // 0 when all count bytes moved, -36 otherwise, -23 when closed.
  int16_t Read(void* buffer, int32_t count) noexcept;
  int16_t Write(const void* buffer, int32_t count) noexcept;
  // A new handle with the whole file (from its start); null on failure.
  MemHandle* ReadAll() noexcept;
  // Writes the handle's bytes: 0, -36 or -23.
  int16_t WriteHandle(const MemHandle* handle) noexcept;
  // Flushes the written data to the disk: 0, -36 or -23.
  int16_t Sync() noexcept;
  // The descriptor becomes invalid; false when closing reported an error.
  bool Close() noexcept;

 private:
  int file_ = -1;
  int32_t mode_;
};

// A file's path as a length-prefixed string in a memory handle (length byte
// included), or no path. Paths read from a stream are used only as far as
// both their length byte and their handle reach.
class FileRef {
 public:
  FileRef() noexcept = default;
  explicit FileRef(const uint8_t* path) noexcept { SetPath(path); }
  // Copies hold their own handle (no path when memory runs out).
  FileRef(const FileRef& other) noexcept;
  FileRef& operator=(const FileRef& other) noexcept;
  ~FileRef() { Clear(); }

  // Copies the path into a new handle; false (and no path) when memory runs out.
  bool SetPath(const uint8_t* path) noexcept;
  bool SetPath(const char* path) noexcept;
  // Disposes the path.
  void Clear() noexcept;
  bool HasPath() const noexcept { return handle_ != nullptr; }
  // The stored path; empty without one.
  void GetPath(uint8_t* path) const noexcept;
  // The file name without its extension, and the extension with its dot
  // (the last dot of the name); empty without a path.
  void FileName(uint8_t* name) const noexcept;
  void Extension(uint8_t* extension) const noexcept;
  // Whether something exists at the stored path.
  bool Exists() const noexcept;

  const MemHandle* handle() const noexcept { return handle_; }
  // Takes the handle (disposing the old one).
  void Adopt(MemHandle* handle) noexcept;

 private:
  MemHandle* handle_ = nullptr;
};

// Opens the referenced file. When that fails and the file reads, the name
// with its extension (every folder part of the stored path dropped) is
// looked for in the media folder of the platform, and when it opens there
// the reference takes that path. No media folder: no fallback. Answers
// whether the file is open.
bool LocateFile(FileRef& ref, DiskFile& file) noexcept;

// Stream operators, big-endian through the stream's converter; every
// result goes into the stream's status.
Stream& operator<<(Stream& stream, int16_t value) noexcept;
Stream& operator<<(Stream& stream, int32_t value) noexcept;
Stream& operator>>(Stream& stream, int16_t& value) noexcept;
Stream& operator>>(Stream& stream, int32_t& value) noexcept;
// A handle: 32-bit length, then the bytes (length 0 without a handle).
Stream& operator<<(Stream& stream, const MemHandle* handle) noexcept;
// Disposes the handle the variable holds, then reads one: a length of 0 or
// less gives none; a length above kMaxStreamHandleBytes sets status 5 and
// reads nothing more; a failed read leaves none.
Stream& operator>>(Stream& stream, MemHandle*& handle) noexcept;
// Written as the 16-bit kind 2 and the path handle. Read by the stream's
// version: above 3 a 16-bit kind (else kind 1), above 2 the path handle,
// and for kind 1 the older record (16-bit volume, 32-bit folder id, 64 bytes
// holding a length-prefixed name of at most 63 characters), whose name
// becomes the path.
Stream& operator<<(Stream& stream, const FileRef& ref) noexcept;
Stream& operator>>(Stream& stream, FileRef& ref) noexcept;

}  // namespace korvo
