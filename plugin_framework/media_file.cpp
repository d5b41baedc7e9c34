/*
 * Wraps platform file descriptors and the length-prefixed paths that documents store. DiskFile
 * opens, reads and writes one descriptor in its set mode. FileRef owns a handle holding such a
 * path and splits it into a name and an extension. LocateFile opens the stored path; failing that,
 * when reading, it tries the same name in the media folder and points the reference at the path
 * that opened. The stream operators save a FileRef as a kind number and its path handle, and read
 * older layouts according to the stream's version.
 */
#include "plugin_framework/media_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "host_interface/pstring.h"
#include "platform/disk_io.h"

namespace korvo {

namespace {

// A length-prefixed path as a C string; false for an empty path or one with
// a zero byte inside (which would name another file).
bool PathToC(const uint8_t* path, char (&out)[kPStringBytes]) noexcept {
  if (path == nullptr || path[0] == 0) return false;
  if (std::memchr(path + 1, 0, path[0]) != nullptr) return false;
  PStringToC(path, out, static_cast<int16_t>(sizeof out));
  return true;
}

// The usable length of the path in a handle: its length byte, as far as the
// handle holds the characters.
size_t StoredPathLength(const MemHandle* handle) noexcept {
  if (handle == nullptr || handle->data == nullptr) return 0;
  const int32_t size = GetHandleSize(handle);
  if (size < 1) return 0;
  const auto* bytes = static_cast<const uint8_t*>(handle->data);
  // Example: a length byte of 20 in an 11-byte handle gives 10, so readers never pass the handle's
  // end.
  return std::min<size_t>(bytes[0], static_cast<size_t>(size) - 1);
}

bool IsSeparator(uint8_t c) noexcept { return c == '\\' || c == '/' || c == ':'; }

// The last part of a length-prefixed path (after any folder or drive).
void SplitName(const uint8_t* path, size_t length, size_t* nameStart, size_t* dot) noexcept {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    // start ends one past the last separator: for a\b.txt (length 7) the separator at index 1
    // gives start 2.
    if (IsSeparator(path[1 + i])) start = i + 1;
  }
  *nameStart = start;
  *dot = length;
  // path[i] is character i - 1, so dot becomes the 0-based index of the last dot after start: 3
  // for a\b.txt. Without a dot it stays at length; a leading dot gives dot == start.
  for (size_t i = length; i > start; --i) {
    if (path[i] == '.') {
      *dot = i - 1;
      break;
    }
  }
}

void SetPString(uint8_t* out, const uint8_t* chars, size_t n) noexcept {
  n = std::min<size_t>(n, kPStringMaxChars);
  out[0] = static_cast<uint8_t>(n);
  if (n > 0) std::memcpy(out + 1, chars, n);
}

MemHandle* CopyHandle(const MemHandle* source) noexcept {
  const size_t length = StoredPathLength(source);
  // Only the path part is copied, so the copy is length + 1 bytes whatever the source handle's
  // size.
  if (source == nullptr) return nullptr;
  MemHandle* copy = NewHandle(static_cast<int32_t>(length + 1));
  if (copy == nullptr || copy->data == nullptr) {
    DisposeHandle(copy);
    return nullptr;
  }
  auto* bytes = static_cast<uint8_t*>(copy->data);
  bytes[0] = static_cast<uint8_t>(length);
  std::memcpy(bytes + 1, static_cast<const uint8_t*>(source->data) + 1, length);
  return copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// DiskFile

bool DiskFile::Open(const uint8_t* path) noexcept {
  char name[kPStringBytes];
  if (!PathToC(path, name)) {
    // An unusable path still closes any open file, as OpenPath would.
    Close();
    return false;
  }
  return OpenPath(name);
}

bool DiskFile::OpenPath(const char* path) noexcept {
  Close();
  file_ = mode_ == kRead ? OpenFileForReading(path) : CreateFileForWriting(path);
  return IsOpen();
}

void DiskFile::Adopt(int descriptor) noexcept {
  Close();
  file_ = descriptor;
}

int32_t DiskFile::Size() const noexcept {
  const int64_t size = FileSizeOf(file_);
  // An unknown size, or one past int32_t, reads as 0.
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(size);
}

int64_t DiskFile::Remaining() const noexcept {
  const int64_t size = FileSizeOf(file_);
  const int64_t position = FilePosition(file_);
  if (size < 0 || position < 0) return -1;
  // -1 when the size or position is unknown; otherwise never below 0, even with the position past
  // the end.
  return std::max<int64_t>(size - position, 0);
}

int16_t DiskFile::Seek(int32_t distance) noexcept {
  if (!IsOpen()) return kFileNotOpenErr;
  return SeekFileBy(file_, distance) ? 0 : kFileSeekErr;
}

int16_t DiskFile::Read(void* buffer, int32_t count) noexcept {
  if (!IsOpen()) return kFileNotOpenErr;
  if (count < 0 || (buffer == nullptr && count > 0)) return kFileIoErr;
  // A short read fails: 0 only when exactly count bytes arrived.
  return ReadFileBytes(file_, buffer, static_cast<size_t>(count)) == count ? 0 : kFileIoErr;
}

int16_t DiskFile::Write(const void* buffer, int32_t count) noexcept {
  if (!IsOpen()) return kFileNotOpenErr;
  if (count < 0 || (buffer == nullptr && count > 0)) return kFileIoErr;
  return WriteFileBytes(file_, buffer, static_cast<size_t>(count)) == count ? 0 : kFileIoErr;
}

MemHandle* DiskFile::ReadAll() noexcept {
  if (!IsOpen()) return nullptr;
  const int64_t size = FileSizeOf(file_);
  const int64_t position = FilePosition(file_);
  if (size < 0 || position < 0 || size > std::numeric_limits<int32_t>::max()) return nullptr;
  // The seek is relative, so moving back by the position returns to the start; on success the
  // position ends at the end.
  if (!SeekFileBy(file_, -position)) return nullptr;
  MemHandle* handle = NewHandle(static_cast<int32_t>(size));
  // An empty file may get a handle without data, and a 0-byte Read then succeeds.
  if (handle == nullptr || (size > 0 && handle->data == nullptr) ||
      Read(handle->data, static_cast<int32_t>(size)) != 0) {
    DisposeHandle(handle);
    return nullptr;
  }
  return handle;
}

int16_t DiskFile::WriteHandle(const MemHandle* handle) noexcept {
  if (!IsOpen()) return kFileNotOpenErr;
  const int32_t size = GetHandleSize(handle);
  if (size <= 0) return 0;
  return Write(handle->data, size);
}

int16_t DiskFile::Sync() noexcept {
  if (!IsOpen()) return kFileNotOpenErr;
  return SyncFile(file_) ? 0 : kFileIoErr;
}

bool DiskFile::Close() noexcept {
  if (!IsOpen()) return true;
  const bool ok = CloseFile(file_);
  // The descriptor is dropped even when closing fails, so a later Close does not close it again.
  file_ = -1;
  return ok;
}

// ---------------------------------------------------------------------------
// FileRef

FileRef::FileRef(const FileRef& other) noexcept : handle_(CopyHandle(other.handle_)) {}

FileRef& FileRef::operator=(const FileRef& other) noexcept {
  // Adopt releases the old handle only after the copy exists.
  if (this != &other) Adopt(CopyHandle(other.handle_));
  return *this;
}

bool FileRef::SetPath(const uint8_t* path) noexcept {
  // Cleared first, so any failure leaves the reference empty.
  Clear();
  if (path == nullptr) return false;
  MemHandle* handle = NewHandle(path[0] + 1);
  if (handle == nullptr || handle->data == nullptr) {
    DisposeHandle(handle);
    return false;
  }
  CopyPString(path, static_cast<uint8_t*>(handle->data));
  handle_ = handle;
  return true;
}

bool FileRef::SetPath(const char* path) noexcept {
  // A path too long is refused, not cut short.
  if (path == nullptr || std::strlen(path) > kPStringMaxChars) {
    Clear();
    return false;
  }
  PString p;
  CToPString(path, p, kPStringMaxChars);
  return SetPath(p);
}

void FileRef::Clear() noexcept { ReleaseHandle(handle_); }

void FileRef::Adopt(MemHandle* handle) noexcept {
  // Releasing the handle already held would free the one being adopted.
  if (handle == handle_) return;
  Clear();
  handle_ = handle;
}

void FileRef::GetPath(uint8_t* path) const noexcept {
  const size_t length = StoredPathLength(handle_);
  SetPString(path, length ? static_cast<const uint8_t*>(handle_->data) + 1 : nullptr, length);
}

void FileRef::FileName(uint8_t* name) const noexcept {
  PString path;
  GetPath(path);
  size_t start = 0, dot = 0;
  SplitName(path, path[0], &start, &dot);
  // For a\b.txt: the 1 character from index 2, "b".
  SetPString(name, path + 1 + start, dot - start);
}

void FileRef::Extension(uint8_t* extension) const noexcept {
  PString path;
  GetPath(path);
  size_t start = 0, dot = 0;
  SplitName(path, path[0], &start, &dot);
  // The extension keeps its dot: a\b.txt gives ".txt"; with no dot it is empty.
  SetPString(extension, path + 1 + dot, path[0] - dot);
}

bool FileRef::Exists() const noexcept {
  PString path;
  GetPath(path);
  char name[kPStringBytes];
  return PathToC(path, name) && PathExists(name);
}

bool LocateFile(FileRef& ref, DiskFile& file) noexcept {
  PString path;
  ref.GetPath(path);
  if (file.Open(path)) return true;
  // Only reading falls back to the media folder, and only with a path to take a name from.
  if (file.mode() != DiskFile::kRead || path[0] == 0) return false;
  // std::string may throw when memory runs out; the catch keeps that inside this noexcept
  // function.
  try {
    std::string folder;
    if (!MediaDirectory(&folder)) return false;
    // Only the name and extension are kept: nothing stored in a document can
    // lead out of the media folder.
    size_t start = 0, dot = 0;
    SplitName(path, path[0], &start, &dot);
    // From start to the end of the path: the name with its extension.
    const std::string name(reinterpret_cast<const char*>(path + 1 + start), path[0] - start);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
      return false;
    if (folder.back() != '/') folder += '/';
    const std::string candidate = folder + name;
    if (candidate.size() > kPStringMaxChars || !file.OpenPath(candidate.c_str())) return false;
    // The reference now names the path that opened, so later lookups find it directly; if storing
    // it fails, the file is closed so the two agree.
    if (!ref.SetPath(candidate.c_str())) {
      file.Close();
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Stream operators

Stream& operator<<(Stream& stream, int16_t value) noexcept {
  stream.WriteI16(value);
  return stream;
}

Stream& operator<<(Stream& stream, int32_t value) noexcept {
  stream.WriteI32(value);
  return stream;
}

Stream& operator>>(Stream& stream, int16_t& value) noexcept {
  value = stream.ReadI16();
  return stream;
}

Stream& operator>>(Stream& stream, int32_t& value) noexcept {
  value = stream.ReadI32();
  return stream;
}

Stream& operator<<(Stream& stream, const MemHandle* handle) noexcept {
  const int32_t size = GetHandleSize(handle);
  // The size goes first; a size of 0 or less is written with no bytes after it.
  stream.WriteI32(size);
  if (size > 0) stream.WriteBytes(handle->data, size);
  return stream;
}

Stream& operator>>(Stream& stream, MemHandle*& handle) noexcept {
  // Whatever handle was held is released before anything is read.
  ReleaseHandle(handle);
  const int32_t length = stream.ReadI32();
  if (!stream.ok() || length <= 0) return stream;
  if (length > kMaxStreamHandleBytes) {
    stream.SetStatus(kRecordFormatErr);
    return stream;
  }
  // The handle grows with the bytes that actually arrive, so a length that
  // the stream cannot back costs no more than the bytes it holds.
  constexpr int32_t kFirstChunk = 64 * 1024;
  // Example: length 200000 grows the handle 65536, 131072, then 200000, reading 65536, 65536 and
  // 68928 bytes.
  MemHandle* read = NewHandle(std::min(length, kFirstChunk));
  int32_t have = 0;
  while (read != nullptr && read->data != nullptr && have < length) {
    const int32_t size = GetHandleSize(read);
    if (have == size) {
      const int32_t grown = static_cast<int32_t>(std::min<int64_t>(length, int64_t{size} * 2));
      if (SetHandleSize(read, grown) == nullptr || HandleError() != 0) break;
    }
    const int32_t n = std::min(length, GetHandleSize(read)) - have;
    stream.ReadBytes(static_cast<uint8_t*>(read->data) + have, n);
    if (!stream.ok()) {
      DisposeHandle(read);
      return stream;
    }
    have += n;
  }
  // Allocation failure at any step ends in kMemFullErr.
  if (read == nullptr || read->data == nullptr || have < length) {
    DisposeHandle(read);
    stream.SetStatus(kMemFullErr);
    return stream;
  }
  handle = read;
  return stream;
}

Stream& operator<<(Stream& stream, const FileRef& ref) noexcept {
  // Always written as kind 2, then the path handle.
  stream << int16_t{2} << ref.handle();
  return stream;
}

Stream& operator>>(Stream& stream, FileRef& ref) noexcept {
  ref.Clear();
  // Version 4 on stores the kind and version 3 on the path handle; older streams, and kind 1,
  // carry the old record after them.
  const uint16_t version = stream.version();
  int16_t kind = 1;
  if (version > 3) stream >> kind;
  if (version > 2) {
    MemHandle* path = nullptr;
    stream >> path;
    ref.Adopt(path);
  }
  if (kind == 1 && stream.ok()) {
    int16_t volume = 0;
    int32_t folder = 0;
    uint8_t legacy[64] = {};
    // The volume and folder number are read only to move past them.
    stream >> volume >> folder;
    stream.ReadBytes(legacy, static_cast<int32_t>(sizeof legacy));
    if (stream.ok()) {
      // The old name field holds 63 characters at most.
      legacy[0] = std::min<uint8_t>(legacy[0], 63);
      // The legacy name replaces any path read before it.
      if (!ref.SetPath(legacy)) stream.SetStatus(kMemFullErr);
    }
  }
  return stream;
}

}  // namespace korvo
