// The values of all engine parameters at one time: an 8-byte header and one
// 8-byte slot per engine id. Only the part the host parameter exports need;
// keyframe evaluation builds on it.
#pragma once

#include <cstdint>
#include <cstring>

#include "host_interface/param_descriptors.h"
#include "engine/pixel.h"

namespace korvo {

// Interpolation kinds of a slot.
enum : int16_t {
  kInterpNotKeyed = 0,
  kInterpHold = 4,
  kInterpLinear = 5,
  kInterpEaseIn = 6,
  kInterpEaseOut = 7,
};

// One value: 4 value bytes (a float, or a Pixel for a colour id), the
// interpolation kind and two carried bytes.
struct ParamValueSlot {
  uint8_t value[4] = {0, 0, 0, 0};
  int16_t kind = 0;
  uint8_t extra[2] = {0, 0};

  void Clear() noexcept;
  // Kind and carried bytes 0; the value is the descriptor's colour for a
  // colour id, else its default.
  void LoadDefault(int16_t id) noexcept;
  float AsFloat() const noexcept;
  Pixel AsPixel() const noexcept;
  void CopyBits(void* out4) const noexcept { std::memcpy(out4, value, 4); }
  void SetBits(const void* in4) noexcept { std::memcpy(value, in4, 4); }
  void SetKind(int16_t k) noexcept { kind = k; }
  void SetFloat(float v) noexcept { std::memcpy(value, &v, 4); }
  void SetPixel(const Pixel& p) noexcept { std::memcpy(value, &p, 4); }
};
static_assert(sizeof(ParamValueSlot) == 8);

inline constexpr uint16_t kSnapshotLockPivot = 0x02;

class ParamSnapshot {
 public:
  // A new snapshot: flags 3, time 0.5, every slot zero.
  ParamSnapshot() noexcept = default;

  // Nothing happens for an id outside 0..145.
  void SetSlotBits(int16_t id, const void* in4) noexcept;
  void SetSlotKind(int16_t id, int16_t kind) noexcept;
  void SetSlotFloat(int16_t id, float v) noexcept;
  void SetSlotPixel(int16_t id, const Pixel& p) noexcept;

  // The slot of an id; an id outside 0..145 answers a scratch slot that no
  // id reads.
  ParamValueSlot& Slot(int16_t id) noexcept;
  const ParamValueSlot& Slot(int16_t id) const noexcept;

  uint8_t byte0 = 0;   // not written by the record
  uint8_t byte1 = 0;
  uint16_t flags = 3;  // bit 1: lock the pivot to the layer centre
  float time = 0.5f;   // a fraction of the duration
  ParamValueSlot slots[kParamIdCount];

 private:
  static ParamValueSlot scratch_;
};
static_assert(sizeof(ParamSnapshot) == 8 + 8 * kParamIdCount);

}  // namespace korvo
