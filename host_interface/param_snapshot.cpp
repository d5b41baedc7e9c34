/*
 * Keeps every engine parameter's value at one keyframe and moves it to and from the keyframe
 * record. A ParamSnapshot is a header and one ParamValueSlot per id; the id decides, through the
 * descriptor table, whether a slot's four bytes are a float or a Pixel. Read and Write run the
 * header and then the slots in id order through a Stream. The geometry helpers read the current
 * DocumentContext and convert fractional or composition-relative slot values into output pixels.
 * Per-slot reads and the whole-record read change nothing until the stream is known to be ok.
 */
#include "host_interface/param_snapshot.h"

#include <cmath>

#include "engine/param_ids.h"
#include "host_interface/document_context.h"
#include "host_interface/stream.h"
#include "platform/numeric.h"

namespace korvo {

using namespace param_id;

namespace {

constexpr double kDegreesToRadians = 0.017453292;

// A sum of 16-bit coordinates, saturated back into 16 bits.
int16_t Coord16(int64_t v) noexcept {
  // Saturates instead of wrapping, so a crop beyond the 16-bit range becomes INT16_MIN or
  // INT16_MAX rather than a value of the opposite sign.
  return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

}  // namespace

float TimeOfFrame(int32_t frame, int32_t duration) noexcept {
  // A zero duration would divide by zero; every frame then maps to time 0.
  if (duration == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(frame) / static_cast<double>(duration));
}

int32_t FrameOfTime(float time, int32_t duration) noexcept {
  return SaturatingRound<int32_t>(static_cast<double>(time) * static_cast<double>(duration));
}

// Zeroes the value bytes, so the value reads as 0.0f (or an all-zero Pixel) and the slot is not
// keyed.
void ParamValueSlot::Clear() noexcept {
  std::memset(value, 0, sizeof value);
  kind = 0;
  extra[0] = extra[1] = 0;
}

void ParamValueSlot::LoadDefault(int16_t id) noexcept {
  Load(id, ParamDescriptorTable::Row(id).defaultValue);
}

void ParamValueSlot::LoadInitial(int16_t id) noexcept {
  Load(id, ParamDescriptorTable::Row(id).initial);
}

void ParamValueSlot::Load(int16_t id, float value) noexcept {
  kind = 0;
  extra[0] = extra[1] = 0;
  // Colour ids ignore the float and always take the descriptor's colour, so LoadDefault and
  // LoadInitial give the same result for them.
  if (IsColorDescriptor(id)) {
    SetPixel(ParamDescriptorTable::Row(id).colour);
  } else {
    SetFloat(value);
  }
}

void ParamValueSlot::ToggleKey() noexcept {
  // The toggle keeps no memory of the previous kind: toggling twice resets it to the context's
  // default kind.
  kind = kind != 0 ? int16_t{0} : CurrentDocumentContext().defaultInterpolationKind;
}

void ParamValueSlot::Read(Stream& stream, int16_t id) noexcept {
  // Built in a local slot and copied only when the stream stayed ok, so a short record leaves this
  // slot unchanged.
  ParamValueSlot read;
  if (IsColorDescriptor(id)) {
    read.SetPixel(stream.ReadColor());
  } else {
    const uint32_t word = stream.ReadU32();
    read.SetBits(&word);
  }
  read.kind = stream.ReadI16();
  read.extra[0] = stream.ReadU8();
  read.extra[1] = stream.ReadU8();
  if (stream.ok()) *this = read;
}

void ParamValueSlot::Write(Stream& stream, int16_t id) const noexcept {
  if (IsColorDescriptor(id)) {
    stream.WriteColor(AsPixel());
  } else {
    uint32_t word;
    // The float's bits go out as a 32-bit word, so the stream's converter swaps them exactly like
    // an integer.
    CopyBits(&word);
    stream.WriteU32(word);
  }
  stream.WriteI16(kind);
  stream.WriteU8(extra[0]);
  stream.WriteU8(extra[1]);
}

float ParamValueSlot::AsFloat() const noexcept {
  float v;
  // memcpy reinterprets the bytes without breaking aliasing rules; the slot stores raw bytes and
  // never a float member.
  std::memcpy(&v, value, 4);
  return v;
}

Pixel ParamValueSlot::AsPixel() const noexcept {
  Pixel p;
  std::memcpy(static_cast<void*>(&p), value, 4);
  return p;
}

ParamValueSlot ParamSnapshot::scratch_;

ParamValueSlot& ParamSnapshot::Slot(int16_t id) noexcept {
  if (ParamDescriptorTable::ValidId(id)) return slots[id];
  // Cleared on every call, so a write through an invalid id never survives to the next lookup.
  scratch_.Clear();
  return scratch_;
}

const ParamValueSlot& ParamSnapshot::Slot(int16_t id) const noexcept {
  // Static and never written, so a const lookup of a bad id always reads zeros.
  static const ParamValueSlot kEmpty;
  return ParamDescriptorTable::ValidId(id) ? slots[id] : kEmpty;
}

void ParamSnapshot::SetSlotBits(int16_t id, const void* in4) noexcept {
  if (ParamDescriptorTable::ValidId(id)) slots[id].SetBits(in4);
}

void ParamSnapshot::SetSlotKind(int16_t id, int16_t kind) noexcept {
  if (ParamDescriptorTable::ValidId(id)) slots[id].SetKind(kind);
}

void ParamSnapshot::SetSlotFloat(int16_t id, float v) noexcept {
  if (ParamDescriptorTable::ValidId(id)) slots[id].SetFloat(v);
}

void ParamSnapshot::SetSlotPixel(int16_t id, const Pixel& p) noexcept {
  if (ParamDescriptorTable::ValidId(id)) slots[id].SetPixel(p);
}

}  // namespace korvo

namespace korvo {

void ParamSnapshot::SetDefaults() noexcept {
  // Only the slots change; byte0, byte1, flags and time keep their values.
  for (int16_t id = 0; id < kParamIdCount; ++id) {
    ParamValueSlot& slot = slots[id];
    slot.kind = 0;
    const ParamDescriptor& row = ParamDescriptorTable::Row(id);
    if (IsColorDescriptor(id)) {
      slot.SetPixel(row.colour);
    } else {
      slot.SetFloat(row.initial);
    }
  }
}

void ParamSnapshot::SubstituteDefaults() noexcept {
  for (int16_t id = 0; id < kParamIdCount; ++id) {
    ParamValueSlot& slot = slots[id];
    // Kind is cleared first, so the ToggleKey below always sets the context's default kind rather
    // than clearing a key.
    slot.kind = 0;
    if (IsColorDescriptor(id)) continue;
    const ParamDescriptor& row = ParamDescriptorTable::Row(id);
    // Example: a control with default 0 and initial 1 whose slot still holds 0 becomes 1 and
    // keyed; a slot holding 0.5 stays as it is and unkeyed.
    if (slot.AsFloat() == row.defaultValue && row.defaultValue != row.initial) {
      slot.SetFloat(row.initial);
      slot.ToggleKey();
    }
  }
}

void ParamSnapshot::Read(Stream& stream) noexcept {
  const uint16_t version = stream.ReadU16();
  if (!AcceptRecordVersion(stream, version, kKeyframeRecordVersion, kKeyframeRecordVersion)) return;
  StreamVersionGuard guard(stream, version);
  // Read into a copy so that a record that fails half way changes nothing.
  ParamSnapshot read = *this;
  // The copy starts from *this, so byte0, which the record does not carry, keeps its current
  // value.
  read.byte1 = stream.ReadU8();
  read.flags = static_cast<uint16_t>(stream.ReadI16());
  const float time = stream.ReadF32();
  const int16_t slotBytes = stream.ReadI16();
  if (!stream.ok()) return;
  // Each slot record is eight bytes; a negative count or a partial slot makes the whole record
  // fail.
  if (slotBytes < 0 || slotBytes % kSlotRecordBytes != 0) {
    FailRecord(stream);
    return;
  }
  const int32_t announced = slotBytes / kSlotRecordBytes;
  // When fewer slots are announced than ids exist, the remaining slots keep their values from the
  // copy.
  const int32_t present = announced < kParamIdCount ? announced : kParamIdCount;
  for (int16_t id = 0; id < present && stream.ok(); ++id) read.slots[id].Read(stream, id);
  // Slots a newer writer added are passed over.
  if (announced > kParamIdCount) stream.SkipBytes((announced - kParamIdCount) * kSlotRecordBytes);
  if (!stream.ok()) return;
  const int32_t duration = CurrentDocumentContext().duration;
  // Snaps to a whole frame: with duration 100, a stored 0.337 becomes frame 34 and so time 0.34.
  read.time = TimeOfFrame(FrameOfTime(time, duration), duration);
  *this = read;
}

void ParamSnapshot::Write(Stream& stream) const noexcept {
  // Eleven header bytes (version 2, byte1 1, flags 2, time 4, slot byte count 2) and then every
  // slot; byte0 is not written.
  stream.WriteU16(kKeyframeRecordVersion);
  stream.WriteU8(byte1);
  stream.WriteI16(static_cast<int16_t>(flags));
  stream.WriteF32(time);
  stream.WriteI16(static_cast<int16_t>(kSlotRecordBytes * kParamIdCount));
  for (int16_t id = 0; id < kParamIdCount && stream.ok(); ++id) slots[id].Write(stream, id);
}

float ParamSnapshot::ScaleByOutputWidth(int16_t id) const noexcept {
  const ShortRect bounds = CurrentDocumentContext().outputBounds;
  return static_cast<float>(static_cast<double>(Slot(id).AsFloat()) * bounds.Width());
}

float ParamSnapshot::ScaleByOutputHeight(int16_t id) const noexcept {
  const ShortRect bounds = CurrentDocumentContext().outputBounds;
  return static_cast<float>(static_cast<double>(Slot(id).AsFloat()) * bounds.Height());
}

float ParamSnapshot::BorderWidthPixels() const noexcept {
  const DocumentContext context = CurrentDocumentContext();
  // Scales a composition-space width to output pixels: 4 at composition width 640 with output
  // width 320 gives 2.
  return static_cast<float>(static_cast<double>(slots[kIdBorderWidth].AsFloat()) *
                            context.outputBounds.Width() / context.compWidth);
}

void ParamSnapshot::CropBlendRect(ShortRect& out) const noexcept {
  const ShortRect bounds = CurrentDocumentContext().outputBounds;
  const double width = bounds.Width();
  const double height = bounds.Height();
  const int64_t left = bounds.left;
  const int64_t top = bounds.top;
  // Every edge is measured from the top-left of the output bounds: with left 10 and width 200,
  // crop left 0.25 gives 60 and crop right 0.75 gives 160.
  out.left = Coord16(left + TruncToInt32(width * slots[kIdTrackCropLeft].AsFloat()));
  out.top = Coord16(top + TruncToInt32(height * slots[kIdTrackCropTop].AsFloat()));
  out.right = Coord16(left + TruncToInt32(width * slots[kIdTrackCropRight].AsFloat()));
  out.bottom = Coord16(top + TruncToInt32(height * slots[kIdTrackCropBottom].AsFloat()));
}

void ParamSnapshot::OffsetPointsByShadow(FloatPoint* points, int32_t n) const noexcept {
  if (n < 1 || !points) return;
  const DocumentContext context = CurrentDocumentContext();
  const double angle = static_cast<double>(slots[kIdShadowAngle].AsFloat()) * kDegreesToRadians;
  const double distance = static_cast<double>(slots[kIdShadowDistance].AsFloat()) *
                          context.outputBounds.Width() / context.compWidth;
  const double dh = std::cos(angle) * distance;
  // A field-rendered output has half as many lines per field, so the vertical offset is halved; at
  // angle 90° the whole distance goes into v.
  const double dv = std::sin(angle) * distance / (context.rendersFields ? 2.0 : 1.0);
  for (int32_t i = 0; i < n; ++i) {
    points[i].h = static_cast<float>(points[i].h + dh);
    points[i].v = static_cast<float>(points[i].v + dv);
  }
}

float BlendTowardDefault(float v, float b, int16_t id) noexcept {
  const ParamDescriptor& row = ParamDescriptorTable::Row(id);
  // For a colour id the colour's 32-bit word is used as a plain number, not as separate channels.
  const double d = IsColorDescriptor(id) ? static_cast<double>(row.colour.Word())
                                         : static_cast<double>(row.defaultValue);
  // b = 1 gives v, and b = 0 gives the default.
  return static_cast<float>(static_cast<double>(v) * b + (1.0 - b) * d);
}

float Lerp(float a, float b, float c) noexcept {
  // b weights a: a = 10, b = 0.25, c = 2 gives 2.5 + 1.5 = 4.
  return static_cast<float>(static_cast<double>(a) * b + (1.0 - b) * static_cast<double>(c));
}

float AngleAtCurrentFrame(float rate) noexcept {
  const DocumentContext context = CurrentDocumentContext();
  // Frame divided by frame rate gives seconds: frame 30 at 30 fps with rate 0.5 gives 180 degrees.
  return static_cast<float>(static_cast<double>(context.frame) * rate * 360.0 /
                            context.compFrameRate);
}

}  // namespace korvo
