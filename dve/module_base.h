// The named, persistent base of the pluggable modules of a scene item: the
// filter nodes and the shapes. The base keeps a flag byte and eight opaque
// setting bytes and reads and writes them as the module record.
#pragma once

#include <cstdint>

namespace korvo {

class SceneItem;
class Stream;

// The module record's version; only it is read.
inline constexpr uint16_t kModuleRecordVersion = 1;
inline constexpr int kModuleSettingBytes = 8;
// Bytes of a module record as written.
inline constexpr int32_t kModuleRecordBytes = 2 + 1 + 2 + kModuleSettingBytes;

class ModuleBase {
 public:
  // Stores the owner with flag 0; reads the module record from `stream` when
  // one is given, else the settings are zero.
  ModuleBase(Stream* stream, SceneItem* owner) noexcept;
  virtual ~ModuleBase();
  ModuleBase(const ModuleBase&) = delete;
  ModuleBase& operator=(const ModuleBase&) = delete;

  // The module's name as a length-prefixed string (256 bytes): "None".
  virtual void Name(uint8_t* out) noexcept;
  // Does nothing in the base.
  virtual void Apply() noexcept;
  // The module record. A version other than 1 fails the stream with 5 and
  // reports error 5; a negative setting count fails it and reports error 1;
  // on any failure the module keeps what it had.
  virtual void Read(Stream& stream) noexcept;
  virtual void Write(Stream& stream) noexcept;

  SceneItem* Owner() const noexcept { return owner_; }
  void SetOwner(SceneItem* owner) noexcept { owner_ = owner; }
  uint8_t Flag() const noexcept { return flag_; }
  void SetFlag(uint8_t flag) noexcept { flag_ = flag; }
  uint8_t* Settings() noexcept { return settings_; }
  const uint8_t* Settings() const noexcept { return settings_; }

 protected:
  SceneItem* owner_ = nullptr;  // not owned
  uint8_t flag_ = 0;
  uint8_t settings_[kModuleSettingBytes] = {};
};

}  // namespace korvo
