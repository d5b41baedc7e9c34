/*
 * Holds one fixed row of kind, range, neutral value, host initial value and colour for each engine
 * parameter id, and answers ranges from it. Row, GetParamRange and IsColorDescriptor read the
 * table directly after ValidId guards the id. GetParamRangeInPixels also reads the composition
 * size and keyframe flags of the current parameter call, so its answer depends on the call last
 * set with SetParamCall.
 */
#include "host_interface/param_descriptors.h"

#include "engine/param_ids.h"
#include "host_interface/param_call.h"
#include "platform/numeric.h"

namespace korvo {

using namespace param_id;

namespace {

// Short builders keep each table row on one line: P gives default and initial the same value, T a
// separate initial, and C a colour with range 0..0.
constexpr ParamDescriptor P(float minimum, float maximum, float value, uint8_t kind) {
  return ParamDescriptor::Plain(minimum, maximum, value, kind);
}
// Example: row 18 is T(0, 1, 0, 4, 1), so the engine treats 0 as neutral while a new host control
// starts at 1, with range 0..1 of kind 4.
constexpr ParamDescriptor T(float minimum, float maximum, float defaultValue, uint8_t kind,
                            float initial) {
  return ParamDescriptor::TwoValue(minimum, maximum, defaultValue, kind, initial);
}
// A colour row's range is 0..0, so GetParamRange answers 0 and 0 for it while
// GetParamRangeInPixels writes nothing; Pixel takes alpha, red, green, blue, so Pixel(255, 255,
// 255, 255) is opaque white.
constexpr ParamDescriptor C(Pixel colour) {
  return ParamDescriptor::Colour(colour, kParamKindColor);
}

// Indexed by engine id. Pixel(alpha, red, green, blue).
constexpr ParamDescriptor kTable[kParamIdCount] = {
    P(0.0f, 300.0f, 100.0f, 0),         // 0
    P(0.0f, 300.0f, 100.0f, 0),         // 1
    P(0.0f, 100.0f, 100.0f, 0),         // 2
    P(-100.0f, 100.0f, 0.5f, 2),        // 3
    P(-100.0f, 100.0f, 0.5f, 3),        // 4
    P(-35999.0f, 35999.0f, 0.0f, 1),    // 5
    P(-35999.0f, 35999.0f, 0.0f, 1),    // 6
    P(-35999.0f, 35999.0f, 0.0f, 1),    // 7
    P(-100.0f, 100.0f, 0.5f, 2),        // 8
    P(-100.0f, 100.0f, 0.5f, 3),        // 9
    P(0.0f, 150.0f, 0.0f, 0),           // 10
    P(0.0f, 100.0f, 100.0f, 0),         // 11
    C(Pixel(0, 0, 0, 0)),               // 12
    P(0.0f, 100.0f, 60.0f, 0),          // 13
    P(0.0f, 150.0f, 0.0f, 0),           // 14
    P(-35999.0f, 35999.0f, 45.0f, 1),   // 15
    C(Pixel(0, 0, 0, 0)),               // 16
    P(0.0f, 20.0f, 0.0f, 4),            // 17
    T(0.0f, 1.0f, 0.0f, 4, 1.0f),       // 18
    P(0.0f, 20.0f, 0.0f, 4),            // 19
    P(0.0f, 20.0f, 0.0f, 0),            // 20
    P(0.0f, 100.0f, 25.0f, 0),          // 21
    P(0.0f, 100.0f, 10.0f, 0),          // 22
    P(0.0f, 1.0f, 0.0f, 4),             // 23
    P(0.0f, 1.0f, 0.0f, 5),             // 24
    P(0.0f, 1.0f, 1.0f, 4),             // 25
    P(0.0f, 1.0f, 1.0f, 5),             // 26
    P(0.0f, 1.0f, 0.0f, 4),             // 27
    P(0.0f, 1.0f, 0.0f, 5),             // 28
    P(0.0f, 1.0f, 0.0f, 4),             // 29
    P(0.0f, 1.0f, 0.0f, 5),             // 30
    P(0.0f, 1.0f, 0.0f, 4),             // 31
    P(0.0f, 1.0f, 0.0f, 5),             // 32
    P(0.0f, 1.0f, 1.0f, 4),             // 33
    P(0.0f, 1.0f, 1.0f, 5),             // 34
    P(0.0f, 1.0f, 0.0f, 4),             // 35
    P(0.0f, 1.0f, 0.0f, 5),             // 36
    P(0.0f, 1.0f, 0.0f, 4),             // 37
    P(0.0f, 1.0f, 0.0f, 5),             // 38
    P(-100.0f, 100.0f, 0.5f, 2),        // 39
    P(-100.0f, 100.0f, 0.5f, 3),        // 40
    P(0.5f, 10.0f, 2.0f, 4),            // 41
    P(0.0f, 100.0f, 30.0f, 0),          // 42
    P(0.0f, 100.0f, 50.0f, 0),          // 43
    P(0.0f, 100.0f, 100.0f, 0),         // 44
    P(0.0f, 100.0f, 50.0f, 0),          // 45
    T(0.0f, 100.0f, 0.0f, 0, 50.0f),    // 46
    P(-35999.0f, 35999.0f, 45.0f, 1),   // 47
    P(0.0f, 2.0f, 0.0f, 4),             // 48
    P(-100.0f, 100.0f, 0.5f, 2),        // 49
    P(-100.0f, 100.0f, 0.5f, 3),        // 50
    P(-10.0f, 100.0f, 0.5f, 4),         // 51
    P(0.0f, 200.0f, 100.0f, 0),         // 52
    P(0.0f, 400.0f, 0.0f, 0),           // 53
    P(0.0f, 400.0f, 0.0f, 0),           // 54
    C(Pixel(255, 255, 255, 255)),       // 55
    P(0.0f, 150.0f, 16.0f, 0),          // 56
    P(0.0f, 100.0f, 0.0f, 0),           // 57
    C(Pixel(0, 60, 80, 160)),           // 58
    P(0.0f, 100.0f, 0.0f, 0),           // 59
    P(0.0f, 200.0f, 100.0f, 0),         // 60
    P(0.0f, 200.0f, 100.0f, 0),         // 61
    P(0.0f, 200.0f, 100.0f, 0),         // 62
    P(0.0f, 200.0f, 100.0f, 0),         // 63
    P(0.0f, 200.0f, 100.0f, 0),         // 64
    P(0.0f, 100.0f, 40.0f, 0),          // 65
    T(0.0f, 0.5f, 0.0f, 5, 0.15f),      // 66
    P(0.0f, 100.0f, 20.0f, 0),          // 67
    P(-35999.0f, 35999.0f, 45.0f, 1),   // 68
    T(0.0f, 100.0f, 0.0f, 0, 15.0f),    // 69
    T(0.0f, 0.25f, 0.0f, 2, 0.03125f),  // 70
    P(0.0f, 0.25f, 0.0f, 2),            // 71
    P(0.0f, 0.5f, 0.0625f, 2),          // 72
    P(0.0f, 1.0f, 0.25f, 2),            // 73
    P(-150.0f, 150.0f, 10.0f, 0),       // 74
    P(-100.0f, 100.0f, 0.0f, 0),        // 75
    P(-35999.0f, 35999.0f, 0.0f, 1),    // 76
    P(-35999.0f, 35999.0f, 0.0f, 1),    // 77
    P(0.0f, 1.0f, 0.5f, 2),             // 78
    P(0.0f, 1.0f, 0.5f, 3),             // 79
    P(0.0f, 0.5f, 0.0f, 2),             // 80
    T(0.0f, 0.5f, 0.0f, 2, 0.03125f),   // 81
    P(0.0f, 0.25f, 0.0625f, 2),         // 82
    P(-35999.0f, 35999.0f, 0.0f, 1),    // 83
    P(-150.0f, 150.0f, 10.0f, 0),       // 84
    P(-35999.0f, 35999.0f, 0.0f, 1),    // 85
    T(-0.25f, 0.25f, 0.0f, 2, 0.039f),  // 86
    P(-0.25f, 0.25f, 0.0195f, 2),       // 87
    P(0.0f, 2.0f, 0.25f, 2),            // 88
    P(-35999.0f, 35999.0f, 0.0f, 1),    // 89
    P(-100.0f, 100.0f, 0.0f, 0),        // 90
    P(0.0f, 100.0f, 0.0f, 0),           // 91
    P(-100.0f, 100.0f, 0.5f, 2),        // 92
    P(-100.0f, 100.0f, 0.5f, 3),        // 93
    P(1.0f, 100.0f, 80.0f, 0),          // 94
    P(0.0f, 300.0f, 100.0f, 0),         // 95
    P(100.0f, 1000.0f, 100.0f, 0),      // 96
    T(0.0f, 100.0f, 0.0f, 0, 100.0f),   // 97
    P(-2.0f, 2.0f, 0.0f, 3),            // 98
    P(0.0f, 600.0f, 100.0f, 0),         // 99
    P(1.0f, 100.0f, 80.0f, 0),          // 100
    P(0.0f, 300.0f, 100.0f, 0),         // 101
    T(0.0f, 100.0f, 0.0f, 0, 100.0f),   // 102
    P(0.0f, 400.0f, 0.0f, 0),           // 103
    P(0.0f, 400.0f, 400.0f, 0),         // 104
    P(0.0f, 400.0f, 0.0f, 0),           // 105
    P(0.0f, 1.25f, 0.0f, 2),            // 106
    P(0.0f, 1.25f, 0.25f, 2),           // 107
    P(0.0f, 0.5f, 0.0f, 2),             // 108
    P(-35999.0f, 35999.0f, 0.0f, 1),    // 109
    P(-35999.0f, 35999.0f, 90.0f, 1),   // 110
    P(0.0f, 360.0f, 0.0f, 0),           // 111
    P(-10.0f, 10.0f, 0.5f, 2),          // 112
    P(-10.0f, 10.0f, 0.5f, 3),          // 113
    C(Pixel(0, 0, 0, 0)),               // 114
    T(0.0f, 100.0f, 100.0f, 0, 0.0f),   // 115
    P(-100.0f, 100.0f, 0.0f, 0),        // 116
    P(-100.0f, 100.0f, 0.0f, 0),        // 117
    P(-255.0f, 255.0f, 0.0f, 0),        // 118
    P(-255.0f, 255.0f, 0.0f, 0),        // 119
    P(-255.0f, 255.0f, 0.0f, 0),        // 120
    C(Pixel(0, 0, 0, 0)),               // 121
    C(Pixel(255, 255, 255, 255)),       // 122
    P(1.0f, 40.0f, 10.0f, 0),           // 123
    C(Pixel(0, 0, 255, 255)),           // 124
    P(0.0f, 255.0f, 128.0f, 0),         // 125
    P(0.0f, 255.0f, 0.0f, 0),           // 126
    P(0.0f, 255.0f, 255.0f, 0),         // 127
    P(1.0f, 500.0f, 100.0f, 0),         // 128
    P(0.0f, 255.0f, 0.0f, 0),           // 129
    P(0.0f, 255.0f, 255.0f, 0),         // 130
    P(-35999.0f, 35999.0f, 0.0f, 1),    // 131
    P(-100.0f, 100.0f, 0.0f, 0),        // 132
    P(-100.0f, 100.0f, 0.0f, 0),        // 133
    P(0.0f, 255.0f, 0.0f, 0),           // 134
    P(0.0f, 255.0f, 255.0f, 0),         // 135
    P(0.0f, 500.0f, 100.0f, 0),         // 136
    P(0.0f, 255.0f, 0.0f, 0),           // 137
    P(0.0f, 255.0f, 255.0f, 0),         // 138
    P(10.0f, 140.0f, 0.0f, 0),          // 139
    P(0.0f, 100.0f, 0.0f, 0),           // 140
    P(10.0f, 140.0f, 0.0f, 0),          // 141
    P(0.0f, 100.0f, 0.0f, 0),           // 142
    P(-100.0f, 100.0f, 0.0f, 0),        // 143
    P(-100.0f, 100.0f, 0.0f, 0),        // 144
    C(Pixel(0, 0, 0, 0)),               // 145
};

// Answered by Row for an id outside the table: every number zero, kind number, and a colour with
// all four channels zero rather than the opaque black of plain rows.
constexpr ParamDescriptor kNeutralRow = {0.0f, 0.0f, Pixel(0, 0, 0, 0),
                                         0.0f, 0.0f, kParamKindNumber};

}  // namespace

const ParamDescriptor& ParamDescriptorTable::Row(int16_t id) noexcept {
  // Row never reads outside kTable; a caller that must tell a bad id from a zero row checks
  // ValidId itself.
  return ValidId(id) ? kTable[id] : kNeutralRow;
}

void GetParamRange(float& minimum, float& maximum, int16_t id) noexcept {
  // An invalid id leaves both outputs as the caller set them, so callers should initialise them
  // first.
  if (!ParamDescriptorTable::ValidId(id)) return;
  minimum = kTable[id].minimum;
  maximum = kTable[id].maximum;
}

// A zero composition size, as in an empty ParamCall, makes every scaled range 0..0, while kinds 0
// and 1 still give their table values truncated, such as -35999..35999 for an angle row.
void GetParamRangeInPixels(int32_t& minimum, int32_t& maximum, int16_t id) noexcept {
  if (!ParamDescriptorTable::ValidId(id)) return;
  const ParamDescriptor& row = kTable[id];
  const ParamCall& call = CurrentParamCall();
  // scale is left unset only on the default branch, which returns before it is used.
  double scale;
  // Example: with flags 0x20 for kIdBlendLeft, bit 0x08 is clear, so the range is scaled by the
  // composition width; with no current keyframe, as on the host path, all four ids use the height.
  if (id == kIdBlendLeft || id == kIdBlendRight || id == kIdTrackSoftLeft ||
      id == kIdTrackSoftRight) {
    // These edges follow the height unless the current keyframe says width.
    const uint16_t bit = (id == kIdBlendLeft || id == kIdBlendRight) ? 0x08 : 0x20;
    const bool byHeight = !call.currentKeyframeFlags || (*call.currentKeyframeFlags & bit) != 0;
    scale = byHeight ? call.compHeight : call.compWidth;
  } else {
    // Example: row 3 is kind 2 with range -100..100, so a 1920-wide composition gives
    // -192000..192000; row 72 with maximum 0.5 and width 1921 gives 960.5, truncated to 960.
    switch (row.kind) {
      case kParamKindNumber:
      case kParamKindAngle: scale = 1.0; break;
      case kParamKindHorizontal:
      case kParamKindWidth: scale = call.compWidth; break;
      case kParamKindVertical:
      case kParamKindHeight: scale = call.compHeight; break;
      default: return;  // a colour has no range
    }
  }
  // The product is formed in double before TruncToInt32 cuts it toward zero, so -0.5 pixels
  // becomes 0 rather than -1.
  minimum = TruncToInt32(static_cast<double>(row.minimum) * scale);
  maximum = TruncToInt32(static_cast<double>(row.maximum) * scale);
}

// True only for a valid id whose row has kind 6, so an id outside the table is never a colour; its
// neutral row has kind number.
bool IsColorDescriptor(int16_t id) noexcept {
  return ParamDescriptorTable::ValidId(id) && kTable[id].kind == kParamKindColor;
}

}  // namespace korvo
