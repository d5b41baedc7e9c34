/*
 * Checks a parameter snapshot's keyframe record and its slot records byte for byte, and the
 * helpers that turn slot values into output pixels, offsets and angles. A record is two version
 * bytes, a second byte, two flag bytes, a time, a slot byte count and eight-byte slot records. A
 * read snaps the time to whole frames of the current duration. On a bad version, a bad count or
 * short data the read fails, reports the error and leaves the snapshot as it was. Tests that need
 * a duration, output size, frame rate or default kind install a DocumentContext through
 * ScopedDocumentContext for their scope; with none, the output is 640 x 480 and the frame is 0.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/param_ids.h"
#include "host_interface/document_context.h"
#include "host_interface/param_descriptors.h"
#include "host_interface/param_snapshot.h"
#include "tests/dve_document/document_fixture.h"

namespace korvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Each id shows one way a slot is treated: a colour id stores its slot as a pixel, the two-value
// id's default differs from its initial value, and the plain id's default and initial value agree.
constexpr int16_t kColourId = param_id::kIdBorderColor;
constexpr int16_t kTwoValueId = param_id::kIdCubeDepth;  // default 0, initial 1
constexpr int16_t kPlainId = param_id::kIdBorderWidth;

// A snapshot whose every slot differs, so a record that drops or reorders
// a field shows.
ParamSnapshot Patterned() {
  // Each slot takes its value, kind and extra bytes from its id. Slot 12, a colour, holds alpha
  // 12, red 1, green 2 and blue 243, and its kind is 12 % 8 = 4. A read that shifts slots by one
  // therefore shows in every field.
  ParamSnapshot s;
  s.byte1 = 0x42;
  s.flags = 0x0F0A;
  s.time = 0.25f;
  for (int16_t id = 0; id < kParamIdCount; ++id) {
    ParamValueSlot& slot = s.slots[id];
    if (IsColorDescriptor(id)) {
      slot.SetPixel(Pixel(static_cast<uint8_t>(id), 1, 2, static_cast<uint8_t>(255 - id)));
    } else {
      slot.SetFloat(static_cast<float>(id) * 1.5f - 7.0f);
    }
    slot.kind = static_cast<int16_t>(id % 8);
    slot.extra[0] = static_cast<uint8_t>(id);
    slot.extra[1] = static_cast<uint8_t>(~id);
  }
  return s;
}

// A colour slot writes its pixel blue first, so Pixel(255, 1, 2, 3) becomes 03 02 01 FF, then the
// kind as two big-endian bytes, then both extra bytes. A float slot writes its four bytes
// big-endian, 1.0 as 3F 80 00 00, in the pixel's place.
TEST(ParamValueSlot, ColourAndFloatRecordsHaveTheirGoldenBytes) {
  ParamValueSlot colour;
  colour.SetPixel(Pixel(255, 1, 2, 3));
  colour.kind = 5;
  const Bytes colourBytes = test::WriteToBytes([&](Stream& s) { colour.Write(s, kColourId); });
  EXPECT_EQ(colourBytes, (Bytes{0x03, 0x02, 0x01, 0xFF, 0x00, 0x05, 0x00, 0x00}));

  ParamValueSlot number;
  number.SetFloat(1.0f);
  number.kind = 5;
  number.extra[0] = 7;
  number.extra[1] = 9;
  const Bytes floatBytes = test::WriteToBytes([&](Stream& s) { number.Write(s, kPlainId); });
  EXPECT_EQ(floatBytes, (Bytes{0x3F, 0x80, 0x00, 0x00, 0x00, 0x05, 7, 9}));

  MemoryReadStream in(colourBytes.data(), 8);
  ParamValueSlot back;
  back.Read(in, kColourId);
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(back, colour);
}

// Only seven of a slot's eight bytes are there, so the read fails with kEofErr and the slot keeps
// 3.0 rather than part of a record.
TEST(ParamValueSlot, AShortRecordLeavesTheSlotAsItWas) {
  const Bytes bytes = {0x3F, 0x80, 0x00, 0x00, 0x00, 0x05, 7};
  MemoryReadStream in(bytes.data(), 7);
  ParamValueSlot slot;
  slot.SetFloat(3.0f);
  const ParamValueSlot before = slot;
  slot.Read(in, kPlainId);
  EXPECT_EQ(in.status(), kEofErr);
  EXPECT_EQ(slot, before);
}

// With no context, the first toggle keys the slot with kInterpLinear and the second clears the
// kind to 0. Under a context whose default is kInterpHold, the next toggle uses that kind instead.
TEST(ParamValueSlot, ToggleKeyUsesTheCurrentDefaultKind) {
  ParamValueSlot slot;
  slot.ToggleKey();
  EXPECT_EQ(slot.kind, kInterpLinear);  // no effect: kind 5
  slot.ToggleKey();
  EXPECT_EQ(slot.kind, 0);
  DocumentContext c;
  c.defaultInterpolationKind = kInterpHold;
  test::ScopedDocumentContext scope(c);
  slot.ToggleKey();
  EXPECT_EQ(slot.kind, kInterpHold);
}

// Traced layout: version 00 01, byte1 0x42, flags 0F 0A, time 0.25 as 3E 80 00 00, then a slot
// byte count of 0x0490 = 1168 = 146 x 8. That gives 11 header bytes + 1168 = 1179.
TEST(ParamSnapshot, KeyframeRecordIs1179BytesWithTheSlotCountAtOffset9) {
  const ParamSnapshot s = Patterned();
  const Bytes bytes = test::WriteToBytes([&](Stream& out) { s.Write(out); });
  ASSERT_EQ(bytes.size(), 1179u);
  ASSERT_EQ(kKeyframeRecordBytes, 1179);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(bytes[2], 0x42);
  EXPECT_EQ(bytes[3], 0x0F);
  EXPECT_EQ(bytes[4], 0x0A);
  EXPECT_EQ(Bytes(bytes.begin() + 5, bytes.begin() + 9), (Bytes{0x3E, 0x80, 0x00, 0x00}));
  EXPECT_EQ(bytes[9], 0x04);
  EXPECT_EQ(bytes[10], 0x90);
  // Slot 12 (a colour) at 11 + 12 x 8: blue, green, red, alpha.
  EXPECT_EQ(Bytes(bytes.begin() + 107, bytes.begin() + 111), (Bytes{243, 2, 1, 12}));
}

// With a duration of 4, the time 0.25 already lies on a frame, so the snap keeps it and the whole
// snapshot compares equal.
TEST(ParamSnapshot, WriteThenReadGivesAnEqualSnapshot) {
  test::ScopedDocumentContext scope(test::WithDuration(4));  // 0.25 is frame 1
  const ParamSnapshot s = Patterned();
  const Bytes bytes = test::WriteToBytes([&](Stream& out) { s.Write(out); });
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  ParamSnapshot back;
  back.Read(in);
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.position(), 1179);
  EXPECT_TRUE(back == s);
}

TEST(ParamSnapshot, ReadingSnapsTheTimeToWholeFrames) {
  struct Case {
    float time;
    int32_t duration;
    float expected;
  };
  const Case cases[] = {
      {0.5f, 3, 2.0f / 3.0f},  // frame 1.5 rounds away from zero to 2
      {0.5f, 30, 0.5f},          {0.26f, 4, 0.25f},
      {-0.5f, 3, -2.0f / 3.0f},  // half away from zero on both sides
      {std::nanf(""), 30, 0.0f},
  };
  for (const Case& c : cases) {
    test::ScopedDocumentContext scope(test::WithDuration(c.duration));
    ParamSnapshot s;
    s.time = c.time;
    const Bytes bytes = test::WriteToBytes([&](Stream& out) { s.Write(out); });
    MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    ParamSnapshot back;
    back.Read(in);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(back.time, c.expected) << c.time << " of " << c.duration;
  }
}

// The keyframe record with its slot byte count replaced, followed by
// `extra` more bytes.
Bytes RecordWithSlotBytes(int16_t slotBytes, size_t slotsWritten) {
  const ParamSnapshot s = Patterned();
  Bytes bytes = test::WriteToBytes([&](Stream& out) { s.Write(out); });
  // The record is cut to 11 header bytes plus `slotsWritten` slot records, or padded past the 146
  // written with 0x11 bytes. For 150 slots that is 1211 bytes, the last 32 of them 0x11.
  bytes.resize(11 + 8 * slotsWritten, 0x11);
  // The count goes in as a big-endian signed short, so -8 is stored as FF F8.
  bytes[9] = static_cast<uint8_t>(static_cast<uint16_t>(slotBytes) >> 8);
  bytes[10] = static_cast<uint8_t>(slotBytes & 0xFF);
  return bytes;
}

// A count above 146 x 8 reads the 146 known slots and skips the rest. A smaller count reads only
// that many slots. A count that is negative or not a multiple of 8 fails with kRecordFormatErr.
TEST(ParamSnapshot, SlotCountsAreCheckedBeforeTheyAreTrusted) {
  struct Case {
    int16_t slotBytes;
    size_t slotsPresent;
    int16_t status;
    int32_t endsAt;  // stream position after the read (when good)
  };
  const Case cases[] = {
      {146 * 8, 146, 0, 1179},
      {150 * 8, 150, 0, 11 + 150 * 8},  // 146 read, 4 skipped
      {150 * 8, 149, kEofErr, 0},       // the skipped bytes must be there too
      {10 * 8, 10, 0, 91},              // fewer: the rest of the slots stay
      {12, 146, kRecordFormatErr, 0},   // not a multiple of 8
      {-8, 146, kRecordFormatErr, 0},   // negative
  };
  for (const Case& c : cases) {
    test::ScopedDocumentContext scope(test::WithDuration(30));
    const Bytes bytes = RecordWithSlotBytes(c.slotBytes, c.slotsPresent);
    MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    ParamSnapshot back;
    // Slot 100 lies past the 10 slots of the short count, whose record ends at 11 + 80 = 91. It
    // must keep 77 there and after every failed read.
    back.slots[100].SetFloat(77.0f);
    back.Read(in);
    EXPECT_EQ(in.status(), c.status) << c.slotBytes;
    if (c.status == 0) {
      EXPECT_EQ(in.position(), c.endsAt);
      EXPECT_EQ(back.slots[3], Patterned().slots[3]);
      EXPECT_EQ(back.slots[100].AsFloat(),
                c.slotsPresent >= 101 ? Patterned().slots[100].AsFloat() : 77.0f);
    } else {
      EXPECT_EQ(back.slots[100].AsFloat(), 77.0f);  // a failed record changes nothing
      // A failed read leaves the time at a fresh snapshot's value, which this expects to be 0.5,
      // not the record's 0.25.
      EXPECT_EQ(back.time, 0.5f);
    }
    if (c.status == kRecordFormatErr) {
      // A format failure reports error 5 once to the context the scope installed.
      EXPECT_EQ(scope.errors, std::vector<int16_t>{5});
    }
  }
}

// With the version byte set to 2, the read stops right after the two version bytes, reports error
// 5 and leaves a fresh snapshot unchanged.
TEST(ParamSnapshot, AnotherVersionIsRefusedReportedAndKeepsTheSnapshot) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  Bytes bytes = test::WriteToBytes([](Stream& out) { Patterned().Write(out); });
  bytes[1] = 2;
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  ParamSnapshot back;
  back.Read(in);
  EXPECT_EQ(in.status(), kRecordFormatErr);
  EXPECT_EQ(in.position(), 2);
  EXPECT_EQ(scope.errors, std::vector<int16_t>{5});
  EXPECT_TRUE(back == ParamSnapshot());
}

// A snapshot read from any cut-short record must still equal a fresh one, so no field read before
// the cut may survive the failure.
TEST(ParamSnapshot, EveryTruncationOfAKeyframeRecordIsRefused) {
  const Bytes bytes = test::WriteToBytes([](Stream& out) { Patterned().Write(out); });
  test::ExpectEveryTruncationRefused(bytes, [](Stream& in) {
    ParamSnapshot s;
    s.Read(in);
    EXPECT_TRUE(s == ParamSnapshot());
  });
}

// SetDefaults gives the two-value slot its initial value 1 and kind 0, and the colour slot its
// descriptor colour. Extra bytes, flags and time stay as they were.
TEST(ParamSnapshot, SetDefaultsAndSubstituteDefaults) {
  ParamSnapshot s = Patterned();
  s.SetDefaults();
  EXPECT_EQ(s.slots[kTwoValueId].AsFloat(), 1.0f);  // the initial value
  EXPECT_EQ(s.slots[kColourId].AsPixel().Word(),
            ParamDescriptorTable::Row(kColourId).colour.Word());
  EXPECT_EQ(s.slots[kTwoValueId].kind, 0);
  EXPECT_EQ(s.slots[7].extra[0], 7);  // carried bytes, flags and time stay
  EXPECT_EQ(s.flags, 0x0F0A);
  EXPECT_EQ(s.time, 0.25f);

  // SubstituteDefaults replaces a slot sitting at its default with the initial value and keys it
  // with kInterpLinear when the two differ. The other slots checked keep their values and have
  // their kind cleared to 0.
  ParamSnapshot t;
  t.slots[kTwoValueId].SetFloat(0.0f);  // its default: takes the initial value, keyed
  t.slots[kPlainId].SetFloat(0.0f);     // default = initial: stays, not keyed
  t.slots[kPlainId].kind = 6;
  t.slots[19].SetFloat(3.0f);
  t.slots[19].kind = 5;
  t.SubstituteDefaults();
  EXPECT_EQ(t.slots[kTwoValueId].AsFloat(), 1.0f);
  EXPECT_EQ(t.slots[kTwoValueId].kind, kInterpLinear);
  EXPECT_EQ(t.slots[kPlainId].kind, 0);
  EXPECT_EQ(t.slots[19].AsFloat(), 3.0f);
  EXPECT_EQ(t.slots[19].kind, 0);
}

TEST(ParamSnapshot, OutputRelativeValuesWithAndWithoutAContext) {
  ParamSnapshot s;
  s.slots[kPlainId].SetFloat(2.0f);  // border width
  s.slots[31].SetFloat(0.25f);
  s.slots[32].SetFloat(0.5f);
  s.slots[33].SetFloat(0.75f);
  s.slots[34].SetFloat(1.0f);
  // No context: the output is the 640 x 480 composition.
  EXPECT_EQ(s.ScaleByOutputWidth(kPlainId), 1280.0f);
  EXPECT_EQ(s.ScaleByOutputHeight(kPlainId), 960.0f);
  EXPECT_EQ(s.BorderWidthPixels(), 2.0f);
  ShortRect r;
  // Slots 31 to 34 are fractions of the output: left 0.25 x 640 = 160, top 0.5 x 480 = 240, right
  // 0.75 x 640 = 480, bottom 1.0 x 480 = 480.
  s.CropBlendRect(r);
  EXPECT_EQ(r.left, 160);
  EXPECT_EQ(r.top, 240);
  EXPECT_EQ(r.right, 480);
  EXPECT_EQ(r.bottom, 480);

  DocumentContext c;
  c.outputBounds = ShortRect(10, 20, 110, 220);  // 200 x 100
  c.compWidth = 400.0f;
  test::ScopedDocumentContext scope(c);
  // The width scales by output width over composition width: 2.0 x 200 / 400 = 1.0.
  EXPECT_EQ(s.BorderWidthPixels(), 1.0f);
  // The edges now start from the output's left of 20 and top of 10: 20 + 0.25 x 200 = 70, 10 + 0.5
  // x 100 = 60, 20 + 0.75 x 200 = 170, 10 + 1.0 x 100 = 110.
  s.CropBlendRect(r);
  EXPECT_EQ(r.left, 20 + 50);
  EXPECT_EQ(r.top, 10 + 50);
  EXPECT_EQ(r.right, 20 + 150);  // from the old left
  EXPECT_EQ(r.bottom, 10 + 100);
  s.slots[33].SetFloat(1e30f);  // saturates instead of wrapping
  s.CropBlendRect(r);
  EXPECT_EQ(r.right, INT16_MAX);
}

TEST(ParamSnapshot, ShadowOffsetAndFields) {
  ParamSnapshot s;
  s.slots[14].SetFloat(10.0f);  // distance
  s.slots[15].SetFloat(90.0f);  // angle
  FloatPoint points[2] = {{1.0f, 2.0f}, {3.0f, 4.0f}};
  // A distance of 10 at 90 degrees adds 10 to each point's v and leaves h alone. A count of 0
  // moves nothing.
  s.OffsetPointsByShadow(points, 0);
  EXPECT_EQ(points[0].v, 1.0f);
  s.OffsetPointsByShadow(points, 2);
  EXPECT_NEAR(points[0].h, 2.0f, 1e-5);
  EXPECT_NEAR(points[0].v, 11.0f, 1e-5);
  EXPECT_NEAR(points[1].v, 13.0f, 1e-5);
  DocumentContext c;
  c.rendersFields = true;
  c.compWidth = 320.0f;  // output 640 wide: twice the distance, halved by fields
  test::ScopedDocumentContext scope(c);
  FloatPoint p{0.0f, 0.0f};
  s.OffsetPointsByShadow(&p, 1);
  EXPECT_NEAR(p.v, 10.0f, 1e-5);
}

TEST(SnapshotHelpers, BlendsLerpAndFrameAngle) {
  // Lerp weights the first argument by the second and the last by the rest: 10 x 0.25 + 2 x 0.75 =
  // 4.
  EXPECT_EQ(Lerp(10.0f, 0.25f, 2.0f), 4.0f);
  // Id 0 has default 100.
  EXPECT_EQ(BlendTowardDefault(0.0f, 0.5f, 0), 50.0f);
  // A colour id blends toward its colour word taken as a number.
  const double word = ParamDescriptorTable::Row(kColourId).colour.Word();
  // A weight of 0 gives the default itself, here the colour word as a float.
  EXPECT_EQ(BlendTowardDefault(0.0f, 0.0f, kColourId), static_cast<float>(word));
  EXPECT_EQ(AngleAtCurrentFrame(1.0f), 0.0f);  // no context: frame 0
  DocumentContext c;
  c.frame = 15;
  c.compFrameRate = 30.0f;
  test::ScopedDocumentContext scope(c);
  // Frame 15 at 30 frames a second is half a second, in which a rate of 1.0 reaches 180.
  EXPECT_EQ(AngleAtCurrentFrame(1.0f), 180.0f);
  EXPECT_EQ(TimeOfFrame(1, 0), 0.0f);
}

// CurrentDocumentContext replaces a zero duration, a NaN width and a negative rate with 30, 640
// and 30.
TEST(DocumentContext, UnusableAnswersFallBackToAFreshComposition) {
  DocumentContext c;
  c.duration = 0;
  c.compWidth = std::nanf("");
  c.compFrameRate = -1.0f;
  test::ScopedDocumentContext scope(c);
  const DocumentContext got = CurrentDocumentContext();
  EXPECT_EQ(got.duration, 30);
  EXPECT_EQ(got.compWidth, 640.0f);
  EXPECT_EQ(got.compFrameRate, 30.0f);
}

// The build fails if ParamSnapshot gains a member that stops it being trivially copyable.
static_assert(std::is_trivially_copyable_v<ParamSnapshot>);

}  // namespace
}  // namespace korvo
