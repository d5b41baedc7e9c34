/*
 * Exercises the static parameter descriptor table through its row lookup and its helpers. Each
 * row, indexed by engine id from 0 below kParamIdCount, holds a kind, a range, a default, an
 * initial value and a colour; the tests pin edge rows, spot rows and whole-table rules.
 * RangeInPixels binds a ParamCall with a 640 x 480 composition, because the pixel range of a
 * positional row is its fractional range scaled by the composition's width or height, and for a
 * few rows by the current keyframe's flag bits. The last tests cover ParamValueSlot and
 * ParamSnapshot, which hold values per engine id.
 */
#include "host_interface/param_descriptors.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "host_interface/param_call.h"
#include "host_interface/param_snapshot.h"

namespace korvo {
namespace {

// Shorthand for the table lookup; an invalid id still answers a row, whose kind is
// kParamKindNumber as InvalidIdsReadNothing shows.
const ParamDescriptor& Row(int16_t id) { return ParamDescriptorTable::Row(id); }

TEST(DescriptorTable, EdgeRows) {
  EXPECT_EQ(Row(0).minimum, 0.0f);
  EXPECT_EQ(Row(0).maximum, 300.0f);
  EXPECT_EQ(Row(0).defaultValue, 100.0f);
  EXPECT_EQ(Row(0).initial, 100.0f);
  EXPECT_EQ(Row(0).kind, kParamKindNumber);

  // A slider shows the initial value; blending goes toward the default.
  EXPECT_EQ(Row(102).defaultValue, 0.0f);
  EXPECT_EQ(Row(102).initial, 100.0f);
  EXPECT_EQ(Row(115).defaultValue, 100.0f);
  EXPECT_EQ(Row(115).initial, 0.0f);

  float lo = -1, hi = -1;
  // Row 41 holds 0.5..10; GetParamRange reports it in the row's own units, with no composition
  // scaling.
  GetParamRange(lo, hi, 41);
  EXPECT_EQ(lo, 0.5f);
  EXPECT_EQ(hi, 10.0f);

  // Defaults below the valid minimum are part of the table.
  for (int16_t id : {139, 141}) {
    EXPECT_EQ(Row(id).minimum, 10.0f) << id;
    EXPECT_EQ(Row(id).maximum, 140.0f) << id;
    EXPECT_EQ(Row(id).defaultValue, 0.0f) << id;
    EXPECT_EQ(Row(id).initial, 0.0f) << id;
  }
}

TEST(DescriptorTable, TenTwoValueRowsWithTheLargerInitialButOne) {
  std::set<int> twoValue;
  // Collects every id whose default and initial differ; every other row uses one value for both.
  for (int16_t id = 0; id < kParamIdCount; ++id)
    if (Row(id).defaultValue != Row(id).initial) twoValue.insert(id);
  EXPECT_EQ(twoValue, (std::set<int>{18, 46, 66, 69, 70, 81, 86, 97, 102, 115}));
  for (int id : twoValue) {
    // Row 115 is the single exception, going the other way: default 100, initial 0.
    if (id == 115) continue;
    EXPECT_GT(Row(id).initial, Row(id).defaultValue) << id;
  }
  EXPECT_EQ(Row(66).initial, 0.15f);
  EXPECT_EQ(Row(86).initial, 0.039f);
  EXPECT_EQ(Row(70).initial, 0.03125f);
}

TEST(DescriptorTable, ColourRows) {
  const std::set<int> colourIds{12, 16, 55, 58, 114, 121, 122, 124, 145};
  // Colour rows carry no numeric range, so all four numbers are zero and their value lives in the
  // colour field; every other row keeps Pixel(255, 0, 0, 0).
  for (int16_t id = 0; id < kParamIdCount; ++id) {
    const ParamDescriptor& r = Row(id);
    if (colourIds.count(id)) {
      EXPECT_TRUE(IsColorDescriptor(id)) << id;
      EXPECT_EQ(r.minimum, 0.0f) << id;
      EXPECT_EQ(r.maximum, 0.0f) << id;
      EXPECT_EQ(r.defaultValue, 0.0f) << id;
      EXPECT_EQ(r.initial, 0.0f) << id;
    } else {
      EXPECT_FALSE(IsColorDescriptor(id)) << id;
      EXPECT_EQ(r.colour, Pixel(255, 0, 0, 0)) << id;  // opaque black
    }
  }
  EXPECT_EQ(Row(58).colour, Pixel(0, 60, 80, 160));
  EXPECT_EQ(Row(55).colour, Pixel(255, 255, 255, 255));
  EXPECT_EQ(Row(122).colour, Pixel(255, 255, 255, 255));
  EXPECT_EQ(Row(124).colour, Pixel(0, 0, 255, 255));
  // Pixel takes alpha first, then red, green and blue, so row 12 has alpha 0 and row 124 is opaque
  // blue.
  EXPECT_EQ(Row(12).colour, Pixel(0, 0, 0, 0));
}

TEST(DescriptorTable, RangesHoldTheirValues) {
  for (int16_t id = 0; id < kParamIdCount; ++id) {
    const ParamDescriptor& r = Row(id);
    // Kinds run from kParamKindNumber up to kParamKindColor; colour rows are skipped because their
    // range is all zero.
    ASSERT_LE(r.kind, kParamKindColor) << id;
    if (r.kind == kParamKindColor) continue;
    EXPECT_LT(r.minimum, r.maximum) << id;
    if (r.kind == kParamKindAngle) {
      EXPECT_EQ(r.minimum, -35999.0f) << id;
      EXPECT_EQ(r.maximum, 35999.0f) << id;
    }
    // Rows 139 and 141 are left out of the range checks because their default 0 lies below their
    // minimum 10.
    if (id == 139 || id == 141) continue;
    EXPECT_GE(r.defaultValue, r.minimum) << id;
    EXPECT_LE(r.defaultValue, r.maximum) << id;
    EXPECT_GE(r.initial, r.minimum) << id;
    EXPECT_LE(r.initial, r.maximum) << id;
  }
}

// Spot checks across the table against the published rows.
TEST(DescriptorTable, SpotRows) {
  struct Case {
    int16_t id;
    uint8_t kind;
    float minimum, maximum, defaultValue, initial;
  } cases[] = {
      {3, 2, -100, 100, 0.5f, 0.5f},
      {4, 3, -100, 100, 0.5f, 0.5f},
      {15, 1, -35999, 35999, 45, 45},
      {18, 4, 0, 1, 0, 1},
      {24, 5, 0, 1, 0, 0},
      {41, 4, 0.5f, 10, 2, 2},
      {51, 4, -10, 100, 0.5f, 0.5f},
      {66, 5, 0, 0.5f, 0, 0.15f},
      {73, 2, 0, 1, 0.25f, 0.25f},
      {87, 2, -0.25f, 0.25f, 0.0195f, 0.0195f},
      {96, 0, 100, 1000, 100, 100},
      {98, 3, -2, 2, 0, 0},
      {107, 2, 0, 1.25f, 0.25f, 0.25f},
      {110, 1, -35999, 35999, 90, 90},
      {113, 3, -10, 10, 0.5f, 0.5f},
      {120, 0, -255, 255, 0, 0},
      {128, 0, 1, 500, 100, 100},
      {144, 0, -100, 100, 0, 0},
  };
  for (const Case& c : cases) {
    const ParamDescriptor& r = Row(c.id);
    EXPECT_EQ(r.kind, c.kind) << c.id;
    EXPECT_EQ(r.minimum, c.minimum) << c.id;
    EXPECT_EQ(r.maximum, c.maximum) << c.id;
    EXPECT_EQ(r.defaultValue, c.defaultValue) << c.id;
    EXPECT_EQ(r.initial, c.initial) << c.id;
  }
}

TEST(DescriptorTable, InvalidIdsReadNothing) {
  // -1, 146 and 32767 are all outside the table; GetParamRange then leaves both outputs untouched
  // rather than writing a range.
  for (int16_t id : {int16_t(-1), int16_t(146), int16_t(32767)}) {
    float lo = 7, hi = 8;
    GetParamRange(lo, hi, id);
    EXPECT_EQ(lo, 7);
    EXPECT_EQ(hi, 8);
    EXPECT_FALSE(IsColorDescriptor(id));
    EXPECT_EQ(Row(id).kind, kParamKindNumber);
  }
}

// Binds a call for each test so the pixel conversions have a composition to scale by; flags starts
// null, so no keyframe is current.
class RangeInPixels : public ::testing::Test {
 protected:
  RangeInPixels() {
    ParamCall call;
    call.compWidth = 640.0f;
    call.compHeight = 480.0f;
    call.currentKeyframeFlags = flags;
    // The optional lets the scope be built after the call is filled in and keeps the binding alive
    // for the fixture's lifetime.
    scope_.emplace(call);
  }
  // Rebinds a copy of the current call that differs only in its keyframe flags pointer, so the
  // composition size stays 640 x 480.
  void SetKeyframeFlags(const uint16_t* f) {
    ParamCall call = CurrentParamCall();
    call.currentKeyframeFlags = f;
    SetParamCall(call);
  }
  const uint16_t* flags = nullptr;

 private:
  std::optional<ScopedParamCall> scope_;
};

TEST_F(RangeInPixels, ScaledByKind) {
  struct Case {
    int16_t id;
    int32_t minimum, maximum;
  } cases[] = {
      {3, -64000, 64000},  // horizontal: x width
      {4, -48000, 48000},  // vertical: x height
      {41, 320, 6400},     // width size
      {66, 0, 240},        // height size
      {0, 0, 300},         // number
      {5, -35999, 35999},  // angle
      {86, -160, 160},     // -0.25 x 640, truncated toward zero both ways
  };
  // The outputs start at 1 so a conversion that wrote nothing would show as a mismatch.
  for (const Case& c : cases) {
    int32_t lo = 1, hi = 1;
    GetParamRangeInPixels(lo, hi, c.id);
    EXPECT_EQ(lo, c.minimum) << c.id;
    EXPECT_EQ(hi, c.maximum) << c.id;
  }
}

TEST_F(RangeInPixels, TruncatesTowardZero) {
  // One pixel wider: 0.25 x 641 gives 160.25 and -160.25; truncation gives 160 and -160, where
  // rounding down would give -161.
  ParamCall call = CurrentParamCall();
  call.compWidth = 641.0f;
  SetParamCall(call);
  int32_t lo = 0, hi = 0;
  GetParamRangeInPixels(lo, hi, 86);  // -0.25..0.25 x 641 = -160.25..160.25
  EXPECT_EQ(lo, -160);
  EXPECT_EQ(hi, 160);
}

TEST_F(RangeInPixels, ColourRowLeavesTheOutputs) {
  int32_t lo = -7, hi = 9;
  // Row 58 is a colour row, so no pixel range is written and the sentinels -7 and 9 survive.
  GetParamRangeInPixels(lo, hi, 58);
  EXPECT_EQ(lo, -7);
  EXPECT_EQ(hi, 9);
}

TEST_F(RangeInPixels, BlendEdgesFollowTheHeightWithoutKeyframes) {
  for (int16_t id : {27, 29, 35, 37}) {
    int32_t lo = -1, hi = -1;
    GetParamRangeInPixels(lo, hi, id);  // rows of 0..1
    EXPECT_EQ(lo, 0) << id;
    EXPECT_EQ(hi, 480) << id;
  }
  // A current keyframe picks width or height by its flag bits.
  struct Case {
    uint16_t flags;
    int16_t id;
    int32_t maximum;
  } cases[] = {{0x00, 27, 640}, {0x08, 27, 480}, {0x20, 29, 640}, {0x08, 29, 480},
               {0x08, 35, 640}, {0x20, 35, 480}, {0x00, 37, 640}, {0x20, 37, 480}};
  // Each case points the call at one flags word; 0x08 gives 480 on row 27 but 640 on row 35, and a
  // current keyframe with no bits set gives row 27 the width, unlike the no-keyframe case.
  for (const Case& c : cases) {
    SetKeyframeFlags(&c.flags);
    int32_t lo = -1, hi = -1;
    GetParamRangeInPixels(lo, hi, c.id);
    EXPECT_EQ(hi, c.maximum) << c.id << " flags " << c.flags;
  }
  // Clears the keyframe pointer so the check below sees the call without a current keyframe again.
  SetKeyframeFlags(nullptr);
  // Other width-sized rows always follow the width.
  int32_t lo = -1, hi = -1;
  GetParamRangeInPixels(lo, hi, 31);
  EXPECT_EQ(hi, 640);
}

// LoadDefault resets kind and both extra words and loads the row's default, or for a colour row
// its colour.
TEST(ParamValueSlot, LoadDefaultReadsDefaultOrColour) {
  ParamValueSlot slot;
  slot.SetFloat(5.0f);
  slot.kind = 5;
  slot.extra[0] = slot.extra[1] = 9;
  slot.LoadDefault(102);
  EXPECT_EQ(slot.AsFloat(), 0.0f);  // the default, not the initial 100
  EXPECT_EQ(slot.kind, 0);
  EXPECT_EQ(slot.extra[0], 0);
  EXPECT_EQ(slot.extra[1], 0);

  slot.LoadDefault(58);
  EXPECT_EQ(slot.AsPixel(), Pixel(0, 60, 80, 160));
  uint8_t bits[4];
  slot.CopyBits(bits);
  // CopyBits copies the slot's raw four bytes, so Pixel(0, 60, 80, 160) comes out alpha 0 first
  // and blue 160 last.
  EXPECT_EQ(bits[0], 0);  // alpha first in memory
  EXPECT_EQ(bits[1], 60);
  EXPECT_EQ(bits[3], 160);

  slot.Clear();
  EXPECT_EQ(slot.AsFloat(), 0.0f);
  EXPECT_EQ(slot.kind, 0);
}

TEST(ParamSnapshot, NewSnapshotAndSlotAccess) {
  ParamSnapshot s;
  EXPECT_EQ(s.flags, 3);
  EXPECT_EQ(s.time, 0.5f);
  for (const ParamValueSlot& slot : s.slots) {
    EXPECT_EQ(slot.AsFloat(), 0.0f);
    EXPECT_EQ(slot.kind, 0);
  }
  // Id 145 is the last valid id; the value bits and the kind are written by separate setters.
  const float v = 0.75f;
  s.SetSlotBits(145, &v);
  s.SetSlotKind(145, 4);
  EXPECT_EQ(s.Slot(145).AsFloat(), 0.75f);
  EXPECT_EQ(s.Slot(145).kind, 4);
  // Ids outside the table write nothing.
  s.SetSlotBits(146, &v);
  s.SetSlotKind(-1, 4);
  // Slot(146) still answers a slot for the out-of-range id, and its kind is still 0.
  EXPECT_EQ(s.Slot(146).kind, 0);
}

}  // namespace
}  // namespace korvo
