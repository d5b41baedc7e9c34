// The picture or movie file a face shows: its path, kept in a memory handle
// as a length-prefixed string. The reference only names the file; nothing in
// this system opens a path that came from a document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvo {

struct MemHandle;
class Stream;

// The longest path a record may announce; more is a format error.
inline constexpr uint32_t kMaxFilePathBytes = 32767;
// The legacy name field: a length byte and at most 63 characters in 64 bytes.
inline constexpr int32_t kLegacyNameBytes = 64;
inline constexpr uint8_t kLegacyNameMaxChars = 63;
// The forms of a file reference record from face record version 4 on.
inline constexpr uint16_t kFileRefFormWithLegacy = 1;
inline constexpr uint16_t kFileRefFormPathOnly = 2;

// A path cut into its four parts, each a view into the path's characters.
// Both "\" and "/" separate folders; a drive is a letter and ":" at the
// start; the extension runs from the last "." of the last component.
struct PathParts {
  std::string_view drive;
  std::string_view folder;     // up to and including the last separator
  std::string_view name;       // the last component without its extension
  std::string_view extension;  // with its "."
};
PathParts SplitPath(std::string_view path) noexcept;

class SourceFileRef {
 public:
  SourceFileRef() noexcept = default;
  ~SourceFileRef();
  SourceFileRef(const SourceFileRef&) = delete;
  SourceFileRef& operator=(const SourceFileRef&) = delete;

  // Forgets the handle without freeing it.
  void Clear() noexcept { path_ = nullptr; }
  // Frees the handle, if any.
  void Dispose() noexcept;
  bool HasPath() const noexcept { return path_ != nullptr; }
  const MemHandle* PathHandle() const noexcept { return path_; }
  // Keeps a copy of the length-prefixed path (a path that cannot be copied
  // leaves the reference without one).
  void SetPath(const uint8_t* pstring) noexcept;
  // The stored path as a length-prefixed string (empty without one); the
  // length byte never claims more characters than the handle holds.
  void Path(uint8_t* pstring) const noexcept;
  // The file's name without folder and extension (at most 255 characters);
  // empty without a path.
  void FileName(uint8_t* pstring) const noexcept;

  // The record, laid out by the enclosing face record's version (the
  // stream's version being read): legacy part only up to 2; a 32-bit path
  // then the legacy part in 3; from 4 a form word, the path, and the legacy
  // part for form 1. The legacy name wins over the path. A path longer than
  // kMaxFilePathBytes or an unknown form is a format error (status 5, error
  // 5 reported); the path's bytes are consumed or the read stops with the
  // status set.
  void Read(Stream& stream) noexcept;
  // Always form 2: the word 2, the handle's size, its bytes.
  void Write(Stream& stream) noexcept;

 private:
  MemHandle* path_ = nullptr;
};

}  // namespace korvo
