// The values of all engine parameters at one time: an 8-byte header and one
// 8-byte slot per engine id. Snapshots are values: they are copied as bytes
// into and out of the keyframe arrays, so they stay trivially copyable.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/pixel.h"
#include "host_interface/param_descriptors.h"

namespace korvo {

class Stream;

// The keyframe record's version; only it is read.
inline constexpr uint16_t kKeyframeRecordVersion = 1;
// Bytes of a slot record, and of a keyframe record with every slot.
inline constexpr int32_t kSlotRecordBytes = 8;
inline constexpr int32_t kKeyframeRecordBytes = 11 + kSlotRecordBytes * kParamIdCount;

// Time of a frame: frame / duration (a fraction of the duration).
float TimeOfFrame(int32_t frame, int32_t duration) noexcept;
// A time's frame: time x duration rounded half away from zero (saturated;
// NaN gives 0).
int32_t FrameOfTime(float time, int32_t duration) noexcept;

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
  // The same with the descriptor's initial value in place of the default.
  void LoadInitial(int16_t id) noexcept;
  // Kind and carried bytes 0; the descriptor's colour for a colour id, else
  // `value`.
  void Load(int16_t id, float value) noexcept;
  // A keyed slot becomes not keyed; a slot that is not keyed gets the
  // current effect's default interpolation kind.
  void ToggleKey() noexcept;
  // The 8-byte slot record; the id decides whether the value is a colour
  // (stored blue, green, red, alpha) or a float (its word, bit for bit). A
  // failed read leaves the slot as it was.
  void Read(Stream& stream, int16_t id) noexcept;
  void Write(Stream& stream, int16_t id) const noexcept;

  bool operator==(const ParamValueSlot&) const = default;
  float AsFloat() const noexcept;
  Pixel AsPixel() const noexcept;
  void CopyBits(void* out4) const noexcept { std::memcpy(out4, value, 4); }
  void SetBits(const void* in4) noexcept { std::memcpy(value, in4, 4); }
  void SetKind(int16_t k) noexcept { kind = k; }
  void SetFloat(float v) noexcept { std::memcpy(value, &v, 4); }
  void SetPixel(const Pixel& p) noexcept { std::memcpy(value, &p, 4); }
};
static_assert(sizeof(ParamValueSlot) == 8);
static_assert(std::is_trivially_copyable_v<ParamValueSlot>);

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

  // Every slot not keyed, holding the descriptor's colour (colour ids) or
  // initial value; the header bytes, flags and time stay.
  void SetDefaults() noexcept;
  // Every slot not keyed; then a number whose value is the descriptor's
  // default while its initial value differs takes the initial value and
  // becomes keyed (so a new key starts where a new control does).
  void SubstituteDefaults() noexcept;

  // The keyframe record. Reading snaps the time to whole frames of the
  // current duration; any failure (version, byte count, short data) fails
  // the stream and leaves the snapshot as it was.
  void Read(Stream& stream) noexcept;
  void Write(Stream& stream) const noexcept;

  // The id's value times the width or height of the current output image.
  float ScaleByOutputWidth(int16_t id) const noexcept;
  float ScaleByOutputHeight(int16_t id) const noexcept;
  // The border width (kIdBorderWidth) in output pixels.
  float BorderWidthPixels() const noexcept;
  // The output bounds narrowed by the track crop fractions
  // (kIdTrackCropLeft, Top, Right, Bottom), saturated into 16 bits.
  void CropBlendRect(ShortRect& out) const noexcept;
  // Adds the shadow offset (kIdShadowDistance, kIdShadowAngle in degrees)
  // to n points; nothing for n < 1.
  void OffsetPointsByShadow(FloatPoint* points, int32_t n) const noexcept;

  bool operator==(const ParamSnapshot& o) const noexcept {
    return std::memcmp(this, &o, sizeof *this) == 0;
  }

  // The slot of an id; an id outside 0..145 answers a scratch slot that no
  // id reads.
  ParamValueSlot& Slot(int16_t id) noexcept;
  const ParamValueSlot& Slot(int16_t id) const noexcept;

  uint8_t byte0 = 0;  // not written by the record
  uint8_t byte1 = 0;
  uint16_t flags = 3;  // bit 1: lock the pivot to the layer centre
  float time = 0.5f;   // a fraction of the duration
  ParamValueSlot slots[kParamIdCount];

 private:
  static ParamValueSlot scratch_;
};
static_assert(sizeof(ParamSnapshot) == 8 + 8 * kParamIdCount);
static_assert(std::is_trivially_copyable_v<ParamSnapshot>);

// v x b + (1 - b) x d, with d the id's descriptor default (for a colour id,
// its colour's 32-bit word taken as a number).
float BlendTowardDefault(float v, float b, int16_t id) noexcept;
// a x b + (1 - b) x c.
float Lerp(float a, float b, float c) noexcept;
// The angle in degrees that `rate` turns per second reach at the current
// frame.
float AngleAtCurrentFrame(float rate) noexcept;

}  // namespace korvo
