/*
 * Holds a scene item's keyframes as ParamSnapshot records in a HandleArray and evaluates any
 * parameter at any frame. Key times are converted to and from frames through the current
 * document's duration, read on every call. Evaluate finds the keys' time range once, then has
 * InterpolateAt take each parameter from the nearest keys on either side that hold it (slot kind
 * not 0). AddKeyframe stores the evaluated values after Bracket's earlier key. Read rebuilds the
 * list from a record only after its version is accepted.
 */
#include "dve/keyframe_list.h"

#include <cmath>
#include <cstring>

#include "host_interface/document_context.h"
#include "host_interface/read_budget.h"
#include "host_interface/stream.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

// Lies beyond any index a list can reach, since kMaxKeyframes is INT16_MAX.
constexpr int32_t kNoLaterKey = 0x0FFFFFFF;

// A list read grows its array by half again at most, so the fullest list
// a record can count never holds more than one and a half times its keys:
// a read's fixed allowance holds it, with room for the rest of its track.
static_assert(int64_t{KeyframeList::kMaxKeyframes} * int64_t{sizeof(ParamSnapshot)} * 3 / 2 +
                  (int64_t{4} << 20) <=
              kReadBudgetBaseBytes);

// Read on each call, so frame and time conversions follow whichever document is current at that
// moment.
int32_t Duration() noexcept { return CurrentDocumentContext().duration; }

// The value a parameter has where no key holds it: the colour for a colour
// id, else the descriptor's default or initial value.
ParamValueSlot DescriptorSlot(int16_t id, bool initial) noexcept {
  ParamValueSlot slot;
  if (initial) {
    slot.LoadInitial(id);
  } else {
    slot.LoadDefault(id);
  }
  return slot;
}

uint8_t ChannelStep(uint8_t from, uint8_t to, double d) noexcept {
  // For example, from 100 to 200 with d 0.25 the step is 25, giving 125. From 200 to 100 the step
  // is -25, giving 175. The clamp keeps the sum within a byte.
  const int32_t step = TruncToInt32(d * (static_cast<int32_t>(to) - static_cast<int32_t>(from)));
  return ClampToByte(static_cast<int64_t>(from) + step);
}

}  // namespace

KeyframeList::KeyframeList() noexcept
    : keys_(static_cast<int32_t>(sizeof(ParamSnapshot)), kInitialCapacity) {}

KeyframeList::KeyframeList(Unreserved) noexcept
    : keys_(static_cast<int32_t>(sizeof(ParamSnapshot)), 0) {}

// If the version is rejected, the list stays empty and unreserved.
KeyframeList::KeyframeList(Stream& stream) noexcept : KeyframeList(Unreserved{}) { Read(stream); }

KeyframeList::~KeyframeList() = default;

void KeyframeList::SetCurrent(int32_t index) noexcept {
  const int32_t count = Count();
  // For example, with count 3: index 7 gives 3, index 0 gives 1.
  current_ = count == 0 ? 0 : (index < 1 ? 1 : (index > count ? count : index));
}

ParamSnapshot* KeyframeList::Keyframe(int32_t i) noexcept {
  return static_cast<ParamSnapshot*>(keys_.Address(i));
}

const ParamSnapshot* KeyframeList::Keyframe(int32_t i) const noexcept {
  return static_cast<const ParamSnapshot*>(keys_.Address(i));
}

void KeyframeList::TimeRange(float& first, float& last) const noexcept {
  // An empty list leaves first above last, which CoversFrame and InterpolateAt read as covering no
  // time at all.
  first = 1.0f;
  last = 0.0f;
  for (int32_t i = 1; i <= Count(); ++i) {
    const float t = Keyframe(i)->time;
    if (t < first) first = t;
    if (t > last) last = t;
  }
}

bool KeyframeList::CoversFrame(int32_t frame) const noexcept {
  float first, last;
  TimeRange(first, last);
  const float t = TimeOfFrame(frame, Duration());
  return first <= t && t <= last;
}

int32_t KeyframeList::KeyframeFrame(int32_t i) const noexcept {
  const ParamSnapshot* key = Keyframe(i);
  return key ? FrameOfTime(key->time, Duration()) : 0;
}

float KeyframeList::KeyframeTime(int32_t i) const noexcept {
  const ParamSnapshot* key = Keyframe(i);
  return key ? key->time : 0.0f;
}

void KeyframeList::Bracket(int32_t frame, int32_t& before, int32_t& after) const noexcept {
  before = 0;
  after = kNoLaterKey;
  int32_t bestEarlier = 0;
  // Only keys within frames 0..Duration() are picked. On equal frames, the later index wins
  // because the comparisons are >= and <=. For example, with keys at frames 0, 10 and 20, frame 15
  // gives before 2 and after 3.
  int32_t bestLater = Duration();
  for (int32_t i = 1; i <= Count(); ++i) {
    const int32_t f = KeyframeFrame(i);
    if (f == frame) {
      before = after = i;
      return;
    }
    if (f < frame && f >= bestEarlier) {
      before = i;
      bestEarlier = f;
    } else if (f > frame && f <= bestLater) {
      after = i;
      bestLater = f;
    }
  }
}

void KeyframeList::InterpolateParam(int32_t frame, int16_t id, ParamValueSlot& out) const noexcept {
  float first, last;
  TimeRange(first, last);
  InterpolateAt(TimeOfFrame(frame, Duration()), first, last, id, out);
}

void KeyframeList::InterpolateAt(float t, float first, float last, int16_t id,
                                 ParamValueSlot& out) const noexcept {
  // Only the four value bytes and the kind are written, so out's extra bytes keep whatever the
  // caller had.
  if (first > last || first > t || t > last) {
    const ParamValueSlot initial = DescriptorSlot(id, true);
    std::memcpy(out.value, initial.value, 4);
    out.kind = 0;
    return;
  }
  // The keys around t; where no key holds the id, its descriptor default at
  // the ends of the keys' range.
  ParamValueSlot earlier = DescriptorSlot(id, false);
  ParamValueSlot later = earlier;
  float earlierTime = first;
  float laterTime = last;
  for (int32_t i = 1; i <= Count(); ++i) {
    const ParamSnapshot& key = *Keyframe(i);
    const ParamValueSlot& slot = key.Slot(id);
    if (slot.kind == 0) continue;
    if (key.time == t) {
      out = slot;
      return;
    }
    if (key.time < t && key.time >= earlierTime) {
      earlier = slot;
      earlierTime = key.time;
    } else if (key.time > t && key.time <= laterTime) {
      later = slot;
      laterTime = key.time;
    }
  }
  // Keys at one time (t then lies on them) give no span: u = 0.
  const double span = static_cast<double>(laterTime) - earlierTime;
  // For example, earlier time 0.2, later time 0.6 and t 0.3 give u 0.25. With a = 10 and b = 50,
  // linear gives 20, ease-in gives 12.5, and ease-out gives 10 + 40 * 0.4375 = 27.5.
  double u = span != 0.0 ? (static_cast<double>(t) - earlierTime) / span : 0.0;
  // A NaN or infinite u falls back to 0, which gives the earlier value.
  if (!std::isfinite(u)) u = 0.0;
  // The earlier key's kind decides the curve and is carried into out along with its extra bytes.
  out.kind = earlier.kind;
  out.extra[0] = earlier.extra[0];
  out.extra[1] = earlier.extra[1];
  if (IsColorDescriptor(id)) {
    double d;
    // For colours, any unlisted kind steps linearly, whereas numbers hold at the earlier value for
    // unlisted kinds. Alpha is always taken from the earlier key.
    switch (earlier.kind) {
      case kInterpHold: d = 0.0; break;
      case kInterpEaseIn: d = u * u; break;
      case kInterpEaseOut: d = 1.0 - (u - 1.0) * (u - 1.0); break;
      default: d = u; break;
    }
    const Pixel a = earlier.AsPixel();
    const Pixel b = later.AsPixel();
    out.SetPixel(Pixel(a.alpha, ChannelStep(a.red, b.red, d), ChannelStep(a.green, b.green, d),
                       ChannelStep(a.blue, b.blue, d)));
    return;
  }
  const double a = earlier.AsFloat();
  const double b = later.AsFloat();
  double v;
  switch (earlier.kind) {
    case kInterpNotKeyed:
    case kInterpLinear: v = a + (b - a) * u; break;
    case kInterpEaseIn: v = a + (b - a) * u * u; break;
    case kInterpEaseOut: v = a + (b - a) * (1.0 - (u - 1.0) * (u - 1.0)); break;
    default: v = a; break;  // hold, and the kinds that hold for numbers
  }
  out.SetFloat(static_cast<float>(v));
}

void KeyframeList::Evaluate(int32_t frame, ParamSnapshot& out) const noexcept {
  const float t = TimeOfFrame(frame, Duration());
  out.time = t;
  int32_t before, after;
  Bracket(frame, before, after);
  // With no key at or before the frame, before is 0, Keyframe(0) is null, and out.flags keeps what
  // the caller had.
  if (const ParamSnapshot* key = Keyframe(before)) out.flags = key->flags;
  // The time and range once for all 146 parameters.
  float first, last;
  TimeRange(first, last);
  for (int16_t id = 0; id < kParamIdCount; ++id) InterpolateAt(t, first, last, id, out.slots[id]);
}

int32_t KeyframeList::AddKeyframe(int32_t frame) noexcept {
  ParamSnapshot key;
  Evaluate(frame, key);
  key.SubstituteDefaults();
  int32_t before, after;
  Bracket(frame, before, after);
  // For example, with keys at frames 0, 10 and 20, adding frame 15 inserts at position 3. With no
  // earlier key, before is 0 and the key goes first.
  const int32_t position = before + 1;
  if (Count() >= kMaxKeyframes || !keys_.Insert(1, position, &key)) return Count();
  current_ = position;
  return Count();
}

bool KeyframeList::AppendKeyframe(const ParamSnapshot& key) noexcept {
  if (Count() >= kMaxKeyframes) return false;
  return keys_.Insert(1, kLastIndex, &key);
}

void KeyframeList::DeleteCurrent() noexcept {
  if (Count() <= 0 || !Keyframe(current_)) return;
  // The time is taken before the delete, while the index still names the removed key.
  const double x = Keyframe(current_)->time;
  keys_.Delete(1, current_);
  double nearest = 1.0;
  int32_t chosen = 0;
  for (int32_t i = 1; i <= Count(); ++i) {
    // Strict < keeps the first of equal distances. For example, with times 0.0, 0.5 and 1.0,
    // deleting 0.5 makes index 1 current. If no key lies within 1.0, the last key becomes current
    // (0 when the list is empty).
    const double distance = std::fabs(Keyframe(i)->time - x);
    if (distance < nearest) {
      nearest = distance;
      chosen = i;
    }
  }
  current_ = chosen != 0 ? chosen : Count();
}

void KeyframeList::Clear() noexcept {
  // The sentinel count removes every key and shrinks the handle to zero bytes.
  keys_.Delete(kLastIndex, 1);
  current_ = 0;
}

void KeyframeList::Reset() noexcept {
  // Evaluating an empty list yields initial values for both keys. With a non-zero duration, the
  // frame-0 key is inserted first and stays current.
  Clear();
  AddKeyframe(Duration());
  AddKeyframe(0);
}

void KeyframeList::Read(Stream& stream) noexcept {
  const uint16_t version = stream.ReadU16();
  // The version is checked before Clear, so a rejected record keeps the old keys.
  if (!AcceptRecordVersion(stream, version, 1, kKeyframeListRecordVersion)) return;
  StreamVersionGuard guard(stream, version);
  Clear();
  const int16_t count = stream.ReadI16();
  const int16_t current = stream.ReadI16();
  if (version >= 2) {
    for (uint8_t& flag : flags_) flag = stream.ReadU8();
  } else {
    // The oldest lists had one word here and no flags.
    stream.ReadU16();
    // These lists get all three flags as 1, not the 1, 0, 1 of a new list.
    flags_[0] = flags_[1] = flags_[2] = 1;
  }
  // A header that failed still leaves the list emptied, since Clear already ran.
  if (!stream.ok()) return;
  if (count < 0) {
    FailRecord(stream);
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    ParamSnapshot key;
    key.Read(stream);
    if (!stream.ok()) break;
    // False means the list is full or memory ran out; the keys appended so far stay.
    if (!AppendKeyframe(key)) {
      stream.SetStatus(kMemFullErr);
      break;
    }
  }
  // The stored current is clamped to the keys actually read.
  SetCurrent(current);
}

void KeyframeList::Write(Stream& stream) const noexcept {
  // The list never holds more keys than the record's 16-bit count says, so
  // every key is written and the list reads back as it stands.
  const int32_t count = Count();
  stream.WriteU16(kKeyframeListRecordVersion);
  stream.WriteI16(static_cast<int16_t>(count));
  stream.WriteI16(static_cast<int16_t>(current_));
  for (uint8_t flag : flags_) stream.WriteU8(flag);
  // Writing stops at the first key the stream fails on.
  for (int32_t i = 1; i <= count && stream.ok(); ++i) Keyframe(i)->Write(stream);
}

bool KeyframeList::operator==(const KeyframeList& o) const noexcept {
  if (Count() != o.Count() || current_ != o.current_) return false;
  if (std::memcmp(flags_, o.flags_, sizeof flags_) != 0) return false;
  for (int32_t i = 1; i <= Count(); ++i) {
    if (!(*Keyframe(i) == *o.Keyframe(i))) return false;
  }
  return true;
}

}  // namespace korvo
