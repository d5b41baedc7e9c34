// The engine's parameter descriptors: for each of the 146 engine parameter
// ids its kind, range, neutral value (default), the value a new host control
// shows (initial) and, for colours, the colour. Static data, identical in
// every library, complete before the first host call.
#pragma once

#include <cstdint>

#include "engine/pixel.h"

namespace korvo {

inline constexpr int16_t kParamIdCount = 146;

// How a value is measured, and how GetParamRangeInPixels scales its range.
enum ParamKind : uint8_t {
  kParamKindNumber = 0,      // unscaled
  kParamKindAngle = 1,       // degrees, unscaled
  kParamKindHorizontal = 2,  // a fraction of the width
  kParamKindVertical = 3,    // a fraction of the height
  kParamKindWidth = 4,       // a size, fraction of the width
  kParamKindHeight = 5,      // a size, fraction of the height
  kParamKindColor = 6,       // a colour: no range
};

struct ParamDescriptor {
  float defaultValue;  // the engine's neutral value
  float initial;       // what a new host control shows; where snapshots start
  Pixel colour;        // kind 6 only; opaque black elsewhere
  float minimum;
  float maximum;
  uint8_t kind;  // ParamKind

  // A plain row: default = initial = value, opaque black.
  static constexpr ParamDescriptor Plain(float minimum, float maximum, float value, uint8_t kind) {
    return {value, value, Pixel(255, 0, 0, 0), minimum, maximum, kind};
  }
  // A row whose host value differs from the engine's neutral value.
  static constexpr ParamDescriptor TwoValue(float minimum, float maximum, float defaultValue,
                                            uint8_t kind, float initial) {
    return {defaultValue, initial, Pixel(255, 0, 0, 0), minimum, maximum, kind};
  }
  // A colour row: range and values 0.
  static constexpr ParamDescriptor Colour(Pixel colour, uint8_t kind) {
    return {0.0f, 0.0f, colour, 0.0f, 0.0f, kind};
  }
};

// The table itself, indexed by engine id.
class ParamDescriptorTable {
 public:
  // The row of an id. An id outside 0..145 is a caller error; it answers a
  // neutral row (all zero, kind 0) rather than reading outside the table.
  static const ParamDescriptor& Row(int16_t id) noexcept;
  static bool ValidId(int16_t id) noexcept { return id >= 0 && id < kParamIdCount; }
};

// The row's minimum and maximum as they stand (nothing written for an
// invalid id).
void GetParamRange(float& minimum, float& maximum, int16_t id) noexcept;

// The range in pixels of the composition of the current call (see
// param_call.h), each end truncated toward zero. kIdBlendLeft and
// kIdBlendRight scale by the composition height unless a current keyframe
// exists whose flags lack bit 0x08 (then by the width); kIdTrackSoftLeft and
// kIdTrackSoftRight likewise with bit 0x20. Other ids
// go by kind: 0, 1 unscaled; 2, 4 x width; 3, 5 x height; a colour (or any
// other kind) writes neither output.
void GetParamRangeInPixels(int32_t& minimum, int32_t& maximum, int16_t id) noexcept;

bool IsColorDescriptor(int16_t id) noexcept;

}  // namespace korvo
