/*
 * Reads and writes the base module record: a version, a flag byte, a 16-bit setting count and the
 * setting bytes. Read gathers the flag and settings into locals and commits them only once the
 * stream is still good, so a failed read leaves the module as it was.
 */
#include "dve/module_base.h"

#include <cstring>

#include "host_interface/document_context.h"
#include "host_interface/pstring.h"
#include "host_interface/stream.h"

namespace korvo {

ModuleBase::ModuleBase(Stream* stream, SceneItem* owner) noexcept : owner_(owner) {
  // A virtual call in a constructor reaches this class's Read anyway; the qualified name makes
  // plain that only the base record is read here.
  if (stream) ModuleBase::Read(*stream);
}

ModuleBase::~ModuleBase() = default;

void ModuleBase::Name(uint8_t* out) noexcept { CToPString("None", out, kPStringMaxChars); }

void ModuleBase::Apply() noexcept {}

void ModuleBase::Read(Stream& stream) noexcept {
  const uint16_t version = stream.ReadU16();
  if (!AcceptRecordVersion(stream, version, kModuleRecordVersion, kModuleRecordVersion)) return;
  StreamVersionGuard guard(stream, version);
  const uint8_t flag = stream.ReadU8();
  const int16_t count = stream.ReadI16();
  if (!stream.ok()) return;
  if (count < 0) {
    FailRecord(stream, 1);
    return;
  }
  uint8_t settings[kModuleSettingBytes] = {};
  // For example, count 3 reads 3 bytes and leaves the other 5 zero, while count 12 reads 8 and
  // skips 4.
  const int32_t kept = count < kModuleSettingBytes ? count : kModuleSettingBytes;
  stream.ReadBytes(settings, kept);
  // Settings beyond the eight this base knows belong to a newer writer.
  if (count > kModuleSettingBytes) stream.SkipBytes(count - kModuleSettingBytes);
  if (!stream.ok()) return;
  flag_ = flag;
  std::memcpy(settings_, settings, sizeof settings_);
}

void ModuleBase::Write(Stream& stream) noexcept {
  stream.WriteU16(kModuleRecordVersion);
  stream.WriteU8(flag_);
  // Always eight setting bytes, so every written record is kModuleRecordBytes long.
  stream.WriteI16(kModuleSettingBytes);
  stream.WriteBytes(settings_, kModuleSettingBytes);
}

}  // namespace korvo
