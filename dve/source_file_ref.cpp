/*
 * Keeps a source file path as a length-prefixed string in a memory handle, and moves it to and
 * from a stream. SetPath and Read replace the path, each calling Dispose first; Path and FileName
 * copy it out; Write saves it; the destructor releases it. Read accepts older records: before
 * version 3 only a fixed-size legacy name, from version 3 a path followed by that name, and from
 * version 4 a form word deciding whether the legacy name follows. Write always writes the
 * path-only form.
 */
#include "dve/source_file_ref.h"

#include <algorithm>
#include <cstring>

#include "host_interface/document_context.h"
#include "host_interface/mem_handle.h"
#include "host_interface/pstring.h"
#include "host_interface/stream.h"

namespace korvo {

// For example, "C:\dir\pic.tga" gives drive "C:", folder "\dir\", name "pic" and extension ".tga";
// the parts view the caller's string, so that string must outlive them.
PathParts SplitPath(std::string_view path) noexcept {
  PathParts parts;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    parts.drive = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  std::string_view file = rest;
  const size_t separator = rest.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    parts.folder = rest.substr(0, separator + 1);
    file = rest.substr(separator + 1);
  }
  // Only the file part is searched, so a dot in a folder name is never taken as the extension; a
  // name with no dot has an empty extension.
  const size_t dot = file.find_last_of('.');
  if (dot == std::string_view::npos) {
    parts.name = file;
  } else {
    parts.name = file.substr(0, dot);
    parts.extension = file.substr(dot);
  }
  return parts;
}

SourceFileRef::~SourceFileRef() { Dispose(); }

void SourceFileRef::Dispose() noexcept { ReleaseHandle(path_); }

void SourceFileRef::SetPath(const uint8_t* pstring) noexcept {
  Dispose();
  // A null string leaves the reference empty.
  if (!pstring) return;
  const int32_t length = pstring[0];
  MemHandle* handle = NewHandle(length + 1);
  if (!handle || !handle->data) {
    DisposeHandle(handle);
    return;
  }
  std::memcpy(handle->data, pstring, static_cast<size_t>(length) + 1);
  path_ = handle;
}

void SourceFileRef::Path(uint8_t* pstring) const noexcept {
  // The buffer must hold up to 256 bytes, the length byte plus as many as 255 characters.
  pstring[0] = 0;
  const int32_t size = GetHandleSize(path_);
  if (size < 1 || !path_->data) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(path_->data);
  // The length byte may claim more than the block holds (a damaged record):
  // only the bytes that are there count.
  const int32_t length = std::min<int32_t>(bytes[0], size - 1);
  pstring[0] = static_cast<uint8_t>(length);
  std::memcpy(pstring + 1, bytes + 1, static_cast<size_t>(length));
}

void SourceFileRef::FileName(uint8_t* pstring) const noexcept {
  uint8_t path[kPStringBytes];
  Path(path);
  const PathParts parts =
      SplitPath(std::string_view(reinterpret_cast<const char*>(path + 1), path[0]));
  // The extension and the folder are dropped, and the name is cut to kPStringMaxChars.
  const size_t length = std::min<size_t>(parts.name.size(), kPStringMaxChars);
  pstring[0] = static_cast<uint8_t>(length);
  if (length > 0) std::memcpy(pstring + 1, parts.name.data(), length);
}

void SourceFileRef::Read(Stream& stream) noexcept {
  Dispose();
  const uint16_t version = stream.version();
  bool legacyPart = true;
  // Records before version 3 carry only the legacy name.
  if (version >= 3) {
    uint16_t form = kFileRefFormWithLegacy;
    if (version >= 4) {
      form = stream.ReadU16();
      if (!stream.ok()) return;
      if (form != kFileRefFormWithLegacy && form != kFileRefFormPathOnly) {
        FailRecord(stream);
        return;
      }
    }
    const uint32_t n = stream.ReadU32();
    if (!stream.ok()) return;
    // A declared length over kMaxFilePathBytes fails the record rather than allocating it.
    if (n > kMaxFilePathBytes) {
      FailRecord(stream);
      return;
    }
    if (n >= 1) {
      const int32_t count = static_cast<int32_t>(n);
      MemHandle* handle = NewHandle(count);
      if (!handle || !handle->data) {
        // No room for the path: its bytes are passed over so that the
        // record's remaining fields still line up.
        DisposeHandle(handle);
        stream.SkipBytes(count);
      } else {
        stream.ReadBytes(handle->data, count);
        if (stream.ok()) {
          path_ = handle;
        } else {
          DisposeHandle(handle);
        }
      }
      if (!stream.ok()) return;
    }
    // A version-3 record always carries the legacy part.
    legacyPart = form == kFileRefFormWithLegacy;
  }
  if (!legacyPart) return;

  // Volume and directory id of the old file system, not kept.
  (void)stream.ReadU16();
  (void)stream.ReadU32();
  uint8_t name[kLegacyNameBytes] = {};
  stream.ReadBytes(name, kLegacyNameBytes);
  if (!stream.ok()) {
    // A record cut short keeps no half of it.
    Dispose();
    return;
  }
  // The stored length is capped at kLegacyNameMaxChars.
  const uint8_t length = std::min(name[0], kLegacyNameMaxChars);
  // The legacy name wins over a path read before it.
  Dispose();
  MemHandle* handle = NewHandle(length + 1);
  if (!handle || !handle->data) {
    DisposeHandle(handle);
    return;
  }
  uint8_t* bytes = static_cast<uint8_t*>(handle->data);
  bytes[0] = length;
  std::memcpy(bytes + 1, name + 1, length);
  path_ = handle;
}

void SourceFileRef::Write(Stream& stream) noexcept {
  // A reference with no path writes a length of 0, which Read takes as no path.
  const int32_t n = path_ && path_->data ? GetHandleSize(path_) : 0;
  stream.WriteU16(kFileRefFormPathOnly);
  stream.WriteU32(static_cast<uint32_t>(n));
  if (n > 0) stream.WriteBytes(path_->data, n);
}

}  // namespace korvo
