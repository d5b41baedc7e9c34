// The keyframes of one scene item: parameter snapshots in a 1-based handle
// array, with a current key and three carried flag bytes, evaluated at any
// frame parameter by parameter.
#pragma once

#include <cstdint>

#include "dve/handle_array.h"
#include "host_interface/param_snapshot.h"

namespace korvo {

class Stream;

// The list record's version; versions 1 and 2 are read.
inline constexpr uint16_t kKeyframeListRecordVersion = 2;

class KeyframeList {
 public:
  static constexpr int32_t kInitialCapacity = 4;
  // The most keys a list record can count (16 bits): no list holds more.
  static constexpr int32_t kMaxKeyframes = INT16_MAX;

  // No keyframes, no current key, flags 1, 0, 1.
  KeyframeList() noexcept;
  // The same without room reserved for keys: a list that a record is about
  // to fill grows to what the record holds, so a record without keys
  // builds no key storage.
  struct Unreserved {};
  explicit KeyframeList(Unreserved) noexcept;
  // Reads the list record (see Read) into an unreserved list.
  explicit KeyframeList(Stream& stream) noexcept;
  ~KeyframeList();
  KeyframeList(const KeyframeList&) = delete;
  KeyframeList& operator=(const KeyframeList&) = delete;

  int32_t Count() const noexcept { return keys_.Count(); }
  // 1-based; 0 when there is none.
  int32_t Current() const noexcept { return current_; }
  // Clamped into 1..count (0 for an empty list).
  void SetCurrent(int32_t index) noexcept;
  // Key i (1..count), or null.
  ParamSnapshot* Keyframe(int32_t i) noexcept;
  const ParamSnapshot* Keyframe(int32_t i) const noexcept;
  // The current key's snapshot, or null when there is none.
  ParamSnapshot* CurrentKeyframe() noexcept { return Keyframe(current_); }
  // Flag bytes 0..2, carried through the record: the corner styles (each a
  // CornerStyle) of the soft mattes drawn for the list's track: a face's
  // soft border, a face's blended edges, and the track's crop matte.
  static constexpr int kFlagBorderCorners = 0;
  static constexpr int kFlagBlendCorners = 1;
  static constexpr int kFlagCropCorners = 2;
  static constexpr int kFlagCount = 3;
  // Flag i of a new list (1, 0, 1), i clamped into 0..2 as by Flag.
  static uint8_t NewListFlag(int i) noexcept { return kNewListFlags[ClampFlag(i)]; }
  uint8_t Flag(int i) const noexcept { return flags_[ClampFlag(i)]; }
  void SetFlag(int i, uint8_t value) noexcept { flags_[ClampFlag(i)] = value; }

  // Every parameter at `frame` into `out` (its time, the flags of the key at
  // or before the frame when there is one, all 146 slots).
  void Evaluate(int32_t frame, ParamSnapshot& out) const noexcept;
  // One parameter at `frame`. Outside the keys' time range: the descriptor's
  // colour or initial value, not keyed (the slot's carried bytes stay).
  void InterpolateParam(int32_t frame, int16_t id, ParamValueSlot& out) const noexcept;
  // A key at `frame` holding the evaluated values (after any key already at
  // that frame); it becomes current. Answers the new count (the old one
  // when the key could not be stored or the list is full).
  int32_t AddKeyframe(int32_t frame) noexcept;
  // Removes the current key; the key nearest in time to it becomes current.
  void DeleteCurrent() noexcept;
  // The earliest and latest key times (1.0 and 0.0 for an empty list).
  void TimeRange(float& first, float& last) const noexcept;
  bool CoversFrame(int32_t frame) const noexcept;
  // The keys just before and after `frame` (both the key at it when there
  // is one); 0 and 0x0FFFFFFF when there is none on that side.
  void Bracket(int32_t frame, int32_t& before, int32_t& after) const noexcept;
  // Key i's frame and time (0 for an index outside 1..count).
  int32_t KeyframeFrame(int32_t i) const noexcept;
  float KeyframeTime(int32_t i) const noexcept;
  // Two keys, at times 0.0 and 1.0, the first current.
  void Reset() noexcept;
  // Appends a copy of `key` (for readers and tests); false when it could
  // not be stored or the list is full.
  bool AppendKeyframe(const ParamSnapshot& key) noexcept;

  // The list record. Reading checks the version first (a wrong one fails
  // the stream with 5 and keeps the list), then empties the list and
  // appends the keys as they are read; the count is the number read, and a
  // key that cannot be read or stored ends the read with the stream failed.
  void Read(Stream& stream) noexcept;
  void Write(Stream& stream) const noexcept;

  // Same keys, current and flags.
  bool operator==(const KeyframeList& o) const noexcept;

 private:
  static constexpr uint8_t kNewListFlags[kFlagCount] = {1, 0, 1};
  static int ClampFlag(int i) noexcept {
    return i < 0 ? 0 : (i >= kFlagCount ? kFlagCount - 1 : i);
  }
  // InterpolateParam at time t with the keys' time range already known.
  void InterpolateAt(float t, float first, float last, int16_t id,
                     ParamValueSlot& out) const noexcept;
  void Clear() noexcept;

  HandleArray keys_;
  int32_t current_ = 0;
  uint8_t flags_[kFlagCount] = {kNewListFlags[0], kNewListFlags[1], kNewListFlags[2]};
};

}  // namespace korvo
