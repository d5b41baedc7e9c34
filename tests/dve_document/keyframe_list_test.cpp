/*
 * Tests KeyframeList, a one-based list of ParamSnapshot keys with a current index, both as an
 * evaluator and as a stored record. Every test first binds a document duration with
 * ScopedDocumentContext, because key times are fractions of it: with duration 2, time 0.5 is frame
 * 1 and time 1.0 is frame 2. The evaluation tests cover each interpolation kind for numbers and
 * colours, ids keyed in one key only, frames outside the keys, Bracket's ties, Reset, AddKeyframe
 * and DeleteCurrent. The record tests write with WriteToBytes and read back through
 * MemoryReadStream, then spoil the bytes by version, count, truncation, single bytes and injected
 * allocation failures.
 */
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dve/face_source_env.h"
#include "dve/keyframe_list.h"
#include "engine/param_ids.h"
#include "host_interface/param_descriptors.h"
#include "platform/memory.h"
#include "tests/dve_document/document_fixture.h"

namespace korvo {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int16_t kNumberId = param_id::kIdDistance;  // default and initial 0
constexpr int16_t kColourId = param_id::kIdBorderColor;
constexpr int16_t kTwoValueId = param_id::kIdCubeDepth;

// Only the time is set; every slot keeps its default state, which the tests treat as not keyed at
// that key.
ParamSnapshot KeyAt(float time) {
  ParamSnapshot key;
  key.time = time;
  return key;
}

// Keys 0 and 100 (kind `kind`) at frames 0 and 2 of a duration of 2.
void TwoKeys(KeyframeList& list, int16_t kind, float a = 0.0f, float b = 100.0f) {
  ParamSnapshot first = KeyAt(0.0f);
  first.slots[kNumberId].SetFloat(a);
  first.slots[kNumberId].kind = kind;
  ParamSnapshot last = KeyAt(1.0f);
  last.slots[kNumberId].SetFloat(b);
  last.slots[kNumberId].kind = kind;
  ASSERT_TRUE(list.AppendKeyframe(first));
  ASSERT_TRUE(list.AppendKeyframe(last));
}

TEST(KeyframeList, InterpolationKindsAtTheMiddleFrame) {
  test::ScopedDocumentContext scope(test::WithDuration(2));
  struct Case {
    int16_t kind;
    float expected;
  };
  // Halfway from 0 to 100, linear gives 50, ease in 25 and ease out 75; hold and kinds 1 to 3 stay
  // at the earlier 0 for a number, and the result keeps the key's kind.
  const Case cases[] = {{5, 50.0f}, {6, 25.0f}, {7, 75.0f}, {4, 0.0f},
                        {1, 0.0f},  {2, 0.0f},  {3, 0.0f}};
  for (const Case& c : cases) {
    KeyframeList list;
    TwoKeys(list, c.kind);
    ParamValueSlot out;
    list.InterpolateParam(1, kNumberId, out);
    EXPECT_EQ(out.AsFloat(), c.expected) << "kind " << c.kind;
    EXPECT_EQ(out.kind, c.kind);
    // On a key the key's own slot comes back.
    list.InterpolateParam(2, kNumberId, out);
    EXPECT_EQ(out.AsFloat(), 100.0f);
  }
}

TEST(KeyframeList, ColoursInterpolateWithTruncationAndKeepTheEarlierAlpha) {
  test::ScopedDocumentContext scope(test::WithDuration(2));
  struct Case {
    int16_t kind;
    uint8_t red;
    uint8_t blue;
  };
  // Red 0 to 255 and blue 255 to 0 halfway: linear 127 and 128 (each step
  // truncated toward zero), ease in 63 and 192, ease out 191 and 64, hold 0
  // and 255; kinds 1..3 interpolate colours linearly.
  const Case cases[] = {{5, 127, 128}, {6, 63, 192},  {7, 191, 64},
                        {4, 0, 255},   {1, 127, 128}, {0, 127, 0}};
  for (const Case& c : cases) {
    KeyframeList list;
    ParamSnapshot first = KeyAt(0.0f);
    first.slots[kColourId].SetPixel(Pixel(200, 0, 10, 255));
    // The kind-0 case first takes kind 5 here and is overwritten below, so only that branch leaves
    // the earlier key not keyed.
    first.slots[kColourId].kind = c.kind == 0 ? int16_t{5} : c.kind;
    ParamSnapshot last = KeyAt(1.0f);
    last.slots[kColourId].SetPixel(Pixel(10, 255, 20, 0));
    last.slots[kColourId].kind = 5;
    if (c.kind == 0) {
      // The earlier key is the descriptor's colour (not keyed) instead.
      first.slots[kColourId].kind = 0;
      last.slots[kColourId].SetPixel(Pixel(10, 255, 0, 0));
    }
    list.AppendKeyframe(first);
    list.AppendKeyframe(last);
    ParamValueSlot out;
    // Frame 1 is the midpoint: linear red changes by 255 × 0.5 = 127.5, truncated to 127, and
    // blue's change of -127.5 truncates to -127, leaving 128.
    list.InterpolateParam(1, kColourId, out);
    const Pixel p = out.AsPixel();
    EXPECT_EQ(p.red, c.red) << "kind " << c.kind;
    if (c.kind != 0) {
      // Pixel takes alpha first, so 200 is the earlier key's alpha; the later key's 10 never
      // shows.
      EXPECT_EQ(p.alpha, 200);
      EXPECT_EQ(p.blue, c.blue) << "kind " << c.kind;
    } else {
      // With the earlier key not keyed, even alpha comes from the descriptor table row for the id.
      EXPECT_EQ(p.alpha, ParamDescriptorTable::Row(kColourId).colour.alpha);
    }
  }
}

TEST(KeyframeList, AnIdKeyedOnlyInTheLaterKeyStartsFromItsDefault) {
  test::ScopedDocumentContext scope(test::WithDuration(4));
  KeyframeList list;
  list.AppendKeyframe(KeyAt(0.0f));  // the id not keyed here
  ParamSnapshot later = KeyAt(1.0f);
  later.slots[kTwoValueId].SetFloat(0.8f);
  later.slots[kTwoValueId].kind = 5;
  list.AppendKeyframe(later);
  ParamValueSlot out;
  // Frame 1 of duration 4 is time 0.25, giving 0.8 × 0.25; the result carries kind 0 although the
  // later key's kind is 5.
  list.InterpolateParam(1, kTwoValueId, out);
  // From the default 0 (not the initial 1) at time 0, a quarter of the way.
  EXPECT_FLOAT_EQ(out.AsFloat(), 0.2f);
  EXPECT_EQ(out.kind, 0);
}

TEST(KeyframeList, OutsideTheKeysTheInitialValueNotKeyed) {
  test::ScopedDocumentContext scope(test::WithDuration(10));
  KeyframeList empty;
  // An empty list covers no frame, not even frame 0.
  EXPECT_FALSE(empty.CoversFrame(0));
  ParamValueSlot out;
  out.extra[0] = 9;
  // extra[0] is preset to 9 to show the fallback leaves it untouched while writing the value and
  // kind.
  empty.InterpolateParam(5, kTwoValueId, out);
  EXPECT_EQ(out.AsFloat(), 1.0f);
  EXPECT_EQ(out.kind, 0);
  EXPECT_EQ(out.extra[0], 9);

  KeyframeList single;
  ParamSnapshot key = KeyAt(0.5f);
  key.slots[kNumberId].SetFloat(42.0f);
  key.slots[kNumberId].kind = 5;
  single.AppendKeyframe(key);
  // Time 0.5 with duration 10 is frame 5, so the single key covers frame 5 and neither neighbour.
  EXPECT_TRUE(single.CoversFrame(5));
  EXPECT_FALSE(single.CoversFrame(4));
  single.InterpolateParam(5, kNumberId, out);
  EXPECT_EQ(out.AsFloat(), 42.0f);
  single.InterpolateParam(6, kNumberId, out);
  EXPECT_EQ(out.AsFloat(), 0.0f);  // past the only key: not covered
  EXPECT_EQ(out.kind, 0);
}

TEST(KeyframeList, TwoKeysAtOneTimeGiveNoDivisionByZero) {
  test::ScopedDocumentContext scope(test::WithDuration(10));
  KeyframeList list;
  ParamSnapshot a = KeyAt(0.5f);
  ParamSnapshot b = KeyAt(0.5f);
  b.slots[kNumberId].SetFloat(8.0f);
  b.slots[kNumberId].kind = 5;
  // Both keys sit at frame 5, and b, added second, has the later index.
  list.AppendKeyframe(a);
  list.AppendKeyframe(b);
  ParamValueSlot out;
  // The id is keyed in b only: t equals its time, so its slot is taken.
  list.InterpolateParam(5, kNumberId, out);
  EXPECT_EQ(out.AsFloat(), 8.0f);
  // An id keyed nowhere: earlier and later both at 0.5, u = 0.
  list.InterpolateParam(5, kTwoValueId, out);
  EXPECT_EQ(out.AsFloat(), 0.0f);
}

TEST(KeyframeList, BracketTiesGoToTheLaterIndex) {
  test::ScopedDocumentContext scope(test::WithDuration(10));
  KeyframeList list;
  for (float t : {0.2f, 0.2f, 0.8f, 0.8f, 0.5f}) list.AppendKeyframe(KeyAt(t));
  int32_t before = -1, after = -1;
  list.Bracket(4, before, after);  // frames 2, 2, 8, 8, 5
  // Between frames 2 and 5, before is the later of the two keys at frame 2, index 2, and after is
  // the key at frame 5.
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 5);
  list.Bracket(6, before, after);
  EXPECT_EQ(before, 5);
  // From frame 6 the two frame-8 keys lie after, and the later index, 4, wins again.
  EXPECT_EQ(after, 4);
  list.Bracket(5, before, after);  // on key 5
  EXPECT_EQ(before, 5);
  EXPECT_EQ(after, 5);
  list.Bracket(9, before, after);
  EXPECT_EQ(before, 4);
  // No key lies after frame 9, and after comes back as 0x0FFFFFFF.
  EXPECT_EQ(after, 0x0FFFFFFF);
  KeyframeList empty;
  empty.Bracket(3, before, after);
  // An empty list gives before 0 and the same after value.
  EXPECT_EQ(before, 0);
  EXPECT_EQ(after, 0x0FFFFFFF);
}

TEST(KeyframeList, ResetLeavesTwoKeysAtTheEnds) {
  test::ScopedDocumentContext scope(test::WithDuration(10));
  KeyframeList list;
  for (int i = 0; i < 5; ++i) list.AppendKeyframe(KeyAt(0.1f * static_cast<float>(i)));
  // Reset drops all five keys and builds two new ones.
  list.Reset();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.KeyframeTime(1), 0.0f);
  EXPECT_EQ(list.KeyframeTime(2), 1.0f);
  EXPECT_EQ(list.Current(), 1);
  // New keys hold the initial values, not keyed.
  EXPECT_EQ(list.Keyframe(1)->slots[kTwoValueId].AsFloat(), 1.0f);
  EXPECT_EQ(list.Keyframe(1)->slots[kTwoValueId].kind, 0);
  EXPECT_EQ(list.Keyframe(2)->flags, 3);
}

TEST(KeyframeList, AddKeyframeEvaluatesAndLandsAfterAKeyAtTheSameFrame) {
  test::ScopedDocumentContext scope(test::WithDuration(2));
  KeyframeList list;
  TwoKeys(list, 5);
  list.Keyframe(1)->flags = 0x11;
  // AddKeyframe returns the new count; the key evaluated at frame 1 is placed between the keys at
  // frames 0 and 2 and becomes current.
  EXPECT_EQ(list.AddKeyframe(1), 3);
  EXPECT_EQ(list.Current(), 2);
  EXPECT_EQ(list.Keyframe(2)->slots[kNumberId].AsFloat(), 50.0f);
  EXPECT_EQ(list.Keyframe(2)->slots[kNumberId].kind, 0);  // substituted: not keyed
  EXPECT_EQ(list.Keyframe(2)->flags, 0x11);               // from the key before it
  EXPECT_EQ(list.Keyframe(2)->time, 0.5f);
  // A second add at frame 1 finds a key already there and lands after it, at index 3.
  EXPECT_EQ(list.AddKeyframe(1), 4);
  EXPECT_EQ(list.Current(), 3);  // after the key already at frame 1
}

TEST(KeyframeList, AFailedAddChangesNothing) {
  test::ScopedDocumentContext scope(test::WithDuration(2));
  KeyframeList list;
  TwoKeys(list, 5);
  TwoKeys(list, 5);  // four keys fill the array's first block
  list.SetCurrent(2);
  // The keys sit at times 0, 1, 0, 1; with the allocation failing, AddKeyframe returns the
  // unchanged count and leaves current and key 3 as they were.
  ArmAllocationFailure(0);
  const int32_t count = list.AddKeyframe(1);
  ArmAllocationFailure(-1);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Current(), 2);
  EXPECT_EQ(list.KeyframeTime(3), 0.0f);
}

TEST(KeyframeList, DeleteCurrentMovesToTheNearestKey) {
  test::ScopedDocumentContext scope(test::WithDuration(10));
  KeyframeList list;
  for (float t : {0.0f, 0.3f, 0.5f, 0.7f}) list.AppendKeyframe(KeyAt(t));
  list.SetCurrent(3);  // 0.5: 0.3 and 0.7 tie, the lower index wins
  list.DeleteCurrent();
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Current(), 2);
  EXPECT_EQ(list.KeyframeTime(2), 0.3f);
  list.SetCurrent(1);
  list.DeleteCurrent();
  EXPECT_EQ(list.Current(), 1);  // 0.3, nearest to 0.0
  list.DeleteCurrent();
  list.DeleteCurrent();
  EXPECT_EQ(list.Count(), 0);
  // Emptying the list leaves current at 0.
  EXPECT_EQ(list.Current(), 0);
  list.DeleteCurrent();  // nothing left: nothing happens
  EXPECT_EQ(list.Count(), 0);

  // No key nearer than 1.0 to the deleted one: current is the new count.
  for (float t : {0.0f, 1.0f}) list.AppendKeyframe(KeyAt(t));
  list.SetCurrent(1);
  list.DeleteCurrent();
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Current(), 1);
}

TEST(KeyframeList, EvaluateFillsTimeFlagsAndEverySlot) {
  test::ScopedDocumentContext scope(test::WithDuration(2));
  KeyframeList list;
  TwoKeys(list, 6);
  ParamSnapshot out;
  // Frame 1 of duration 2 gives time 0.5, and ease-in kind 6 gives 25 between 0 and 100.
  list.Evaluate(1, out);
  EXPECT_EQ(out.time, 0.5f);
  EXPECT_EQ(out.slots[kNumberId].AsFloat(), 25.0f);
  EXPECT_EQ(out.slots[kTwoValueId].AsFloat(), 0.0f);  // default, inside the range
  EXPECT_EQ(out.flags, 3);
}

// A list of three distinct keys, flags 1, 0, 1, current 2.
void ThreeKeys(KeyframeList& list) {
  for (int i = 0; i < 3; ++i) {
    ParamSnapshot key = KeyAt(0.5f * static_cast<float>(i));
    // byte1, the colour and the number differ per key, so any key read wrongly breaks list
    // equality.
    key.byte1 = static_cast<uint8_t>(i + 1);
    key.slots[kColourId].SetPixel(Pixel(static_cast<uint8_t>(i), 1, 2, 3));
    key.slots[kNumberId].SetFloat(static_cast<float>(i) * 10.0f);
    key.slots[kNumberId].kind = 5;
    list.AppendKeyframe(key);
  }
  list.SetCurrent(2);
}

TEST(KeyframeList, RecordWritesAndReadsBack) {
  test::ScopedDocumentContext scope(test::WithDuration(2));
  KeyframeList list;
  ThreeKeys(list);
  // The middle flag becomes 7 so the three flag bytes of the header can be told apart.
  list.SetFlag(1, 7);
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { list.Write(s); });
  // A 9-byte header then 1179 bytes per key: 9 + 3 × 1179 = 3546.
  ASSERT_EQ(bytes.size(), 9u + 3 * 1179u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 9),
            (Bytes{0x00, 0x02, 0x00, 0x03, 0x00, 0x02, 1, 7, 1}));
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  KeyframeList back(in);
  EXPECT_TRUE(in.ok());
  EXPECT_TRUE(back == list);
}

// A list holds at most the keys its record can count: a full list refuses
// one more (appended or added), and writes every key it holds.
TEST(KeyframeList, AFullListRefusesAKeyAndWritesEveryKeyItHolds) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  KeyframeList list;
  // Every key at time 0 (a read puts times on frames), told apart by a slot.
  for (int32_t i = 0; i < INT16_MAX; ++i) {
    ParamSnapshot key = KeyAt(0.0f);
    key.slots[kNumberId].SetFloat(static_cast<float>(i));
    ASSERT_TRUE(list.AppendKeyframe(key)) << i;
  }
  list.SetCurrent(INT16_MAX);
  EXPECT_FALSE(list.AppendKeyframe(KeyAt(1.0f)));
  // AddKeyframe returns the count unchanged, and current stays on the last key.
  EXPECT_EQ(list.AddKeyframe(3), INT16_MAX);
  EXPECT_EQ(list.Count(), INT16_MAX);
  EXPECT_EQ(list.Current(), INT16_MAX);
  int16_t status = -1;
  // A growth step of 1 << 20 bytes keeps the roughly 38 MB record from being regrown in small
  // steps.
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { list.Write(s); }, &status, 1 << 20);
  EXPECT_EQ(status, 0);
  // 9 + 32767 × 1179 = 38,632,302 bytes, and status 0 shows every key was written.
  ASSERT_EQ(bytes.size(), 9u + INT16_MAX * 1179u);
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  KeyframeList back(in);
  EXPECT_TRUE(in.ok());
  EXPECT_TRUE(back == list);
}

// A new list's corner flags (border, blended edges, track crop) are round,
// square, round; the face sources read the same when no track is current.
TEST(KeyframeList, ANewListsFlagsAreOneZeroOneAndSoAreThoseWithoutATrack) {
  const KeyframeList list;
  const KeyframeList unreserved{KeyframeList::Unreserved{}};
  const uint8_t expected[KeyframeList::kFlagCount] = {1, 0, 1};
  for (int i = 0; i < KeyframeList::kFlagCount; ++i) {
    EXPECT_EQ(list.Flag(i), expected[i]) << i;
    EXPECT_EQ(unreserved.Flag(i), expected[i]) << i;
    EXPECT_EQ(face_env::TrackKeyFlag(i), expected[i]) << i;
  }
}

TEST(KeyframeList, AVersionOneListHasFlagsOneAndKeysAtOffsetEight) {
  test::ScopedDocumentContext scope(test::WithDuration(2));
  KeyframeList list;
  ThreeKeys(list);
  const Bytes v2 = test::WriteToBytes([&](Stream& s) { list.Write(s); });
  // A version-1 header of eight bytes: version 1, count 3, current 1 and two more bytes, followed
  // by the three keys cut from the version-2 record after its 9-byte header.
  Bytes v1 = {0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0xAB, 0xCD};
  v1.insert(v1.end(), v2.begin() + 9, v2.end());
  MemoryReadStream in(v1.data(), static_cast<int32_t>(v1.size()));
  KeyframeList back;
  // Flag 1 is cleared first so the read must set it; no flag bytes are in this header, yet all
  // three flags read as 1.
  back.SetFlag(1, 0);
  back.Read(in);
  ASSERT_TRUE(in.ok());
  // The read consumes exactly the eight header bytes and the three keys.
  EXPECT_EQ(in.position(), static_cast<int32_t>(v1.size()));
  EXPECT_EQ(back.Flag(0), 1);
  EXPECT_EQ(back.Flag(1), 1);
  EXPECT_EQ(back.Flag(2), 1);
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.Current(), 1);
  EXPECT_TRUE(*back.Keyframe(3) == *list.Keyframe(3));
}

TEST(KeyframeList, CorruptedCountsAndVersionsAreRefused) {
  test::ScopedDocumentContext scope(test::WithDuration(2));
  KeyframeList list;
  ThreeKeys(list);
  const Bytes good = test::WriteToBytes([&](Stream& s) { list.Write(s); });
  struct Case {
    size_t offset;
    uint8_t hi, lo;
    int16_t status;
    int32_t count;
    int32_t current;
  };
  const Case cases[] = {
      {0, 0x00, 0x03, kRecordFormatErr, 3, 2},  // version 3: the list keeps what it had
      {2, 0xFF, 0xFF, kRecordFormatErr, 0, 0},  // count -1
      {2, 0x00, 0x05, kEofErr, 3, 2},           // five announced, three there
      {4, 0x00, 0x09, 0, 3, 3},                 // current clamped into 1..count
      {4, 0xFF, 0xF0, 0, 3, 1},
  };
  for (const Case& c : cases) {
    Bytes bytes = good;
    bytes[c.offset] = c.hi;
    bytes[c.offset + 1] = c.lo;
    MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    KeyframeList back;
    // back starts with three keys and current 2, showing what a refused read keeps: version 3
    // keeps everything, a count of -1 empties the list, and a count of 5 with three keys present
    // keeps three under kEofErr.
    ThreeKeys(back);
    back.Read(in);
    EXPECT_EQ(in.status(), c.status) << c.offset;
    EXPECT_EQ(back.Count(), c.count) << c.offset;
    // A current of 9 clamps to 3 and 0xFFF0, -16 as a signed 16-bit value, clamps to 1, both with
    // status 0.
    EXPECT_EQ(back.Current(), c.current) << c.offset;
    for (int32_t i = 1; i <= back.Count(); ++i) EXPECT_NE(back.Keyframe(i), nullptr);
  }
}

TEST(KeyframeList, EveryTruncationIsRefusedWithWholeKeysOnly) {
  test::ScopedDocumentContext scope(test::WithDuration(2));
  KeyframeList list;
  ThreeKeys(list);
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { list.Write(s); });
  test::ExpectEveryTruncationRefused(bytes, [&](Stream& in) {
    // Every cut falls inside the record, so the third key is never complete; each key that
    // survives equals its original.
    KeyframeList back(in);
    const int32_t whole = back.Count();
    EXPECT_LE(whole, 2);
    for (int32_t i = 1; i <= whole; ++i) EXPECT_TRUE(*back.Keyframe(i) == *list.Keyframe(i));
  });
}

TEST(KeyframeList, AKeyThatCannotBeStoredEndsTheRead) {
  test::ScopedDocumentContext scope(test::WithDuration(2));
  KeyframeList list;
  ThreeKeys(list);
  ThreeKeys(list);  // six keys: more than the array's first block holds
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { list.Write(s); });
  // Fail each allocation the read makes in turn.
  int failures = 0;
  // Allowing 0 to 7 allocations to succeed fails each of the read's allocations in turn; once the
  // allowance passes what the read needs, nothing is injected and the read must be whole.
  for (int64_t successes = 0; successes < 8; ++successes) {
    MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    KeyframeList back;
    const int64_t injectedBefore = InjectedAllocationFailures();
    ArmAllocationFailure(successes);
    back.Read(in);
    ArmAllocationFailure(-1);
    if (InjectedAllocationFailures() == injectedBefore) {
      EXPECT_TRUE(in.ok());
      EXPECT_TRUE(back == list);
      continue;
    }
    if (in.ok()) continue;  // a failed shrink of the emptied list is harmless
    ++failures;
    // A failure that reaches the status is kMemFullErr, and every key read before it stays whole
    // and equal to its original.
    EXPECT_EQ(in.status(), kMemFullErr);
    EXPECT_LT(back.Count(), 6);
    for (int32_t i = 1; i <= back.Count(); ++i) EXPECT_TRUE(*back.Keyframe(i) == *list.Keyframe(i));
  }
  // At least one allowance must actually have stopped a read.
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

TEST(KeyframeList, EveryCorruptedByteIsReadSafely) {
  test::ScopedDocumentContext scope(test::WithDuration(2));
  KeyframeList list;
  ThreeKeys(list);
  const Bytes good = test::WriteToBytes([&](Stream& s) { list.Write(s); });
  // Every byte of the 3546-byte record is set in turn to 0x00, 0x80 and 0xFF, skipping a value it
  // already holds.
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t value : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}}) {
      Bytes bytes = good;
      if (bytes[at] == value) continue;
      bytes[at] = value;
      MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
      KeyframeList back(in);
      // Whatever the status, the list holds no more keys than the record, current is 0 when empty
      // and within 1..Count otherwise, no key is null, and the stream never passes its end.
      ASSERT_LE(back.Count(), 3) << at;
      ASSERT_TRUE(back.Count() == 0 ? back.Current() == 0
                                    : back.Current() >= 1 && back.Current() <= back.Count())
          << at;
      for (int32_t i = 1; i <= back.Count(); ++i) ASSERT_NE(back.Keyframe(i), nullptr);
      ASSERT_LE(in.position(), in.size());
    }
  }
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

TEST(KeyframeList, InfiniteAndNaNKeyTimesGiveDefinedValues) {
  test::ScopedDocumentContext scope(test::WithDuration(10));
  const float inf = std::numeric_limits<float>::infinity();
  KeyframeList list;
  // With duration 10; t < 0 is false for NaN, so the NaN key gets red 200 and number 10 like the
  // +inf key.
  for (float t : {-inf, inf, std::numeric_limits<float>::quiet_NaN()}) {
    ParamSnapshot key = KeyAt(t);
    key.slots[kColourId].SetPixel(Pixel(255, t < 0 ? 0 : 200, 0, 0));
    key.slots[kColourId].kind = 5;
    key.slots[kNumberId].SetFloat(t < 0 ? 0.0f : 10.0f);
    key.slots[kNumberId].kind = 5;
    list.AppendKeyframe(key);
  }
  ParamValueSlot out;
  list.InterpolateParam(5, kColourId, out);  // u = inf / inf: taken as 0
  EXPECT_EQ(out.AsPixel().red, 0);
  list.InterpolateParam(5, kNumberId, out);
  // The number likewise stays at the -inf key's 0 with u taken as 0.
  EXPECT_EQ(out.AsFloat(), 0.0f);
  int32_t before, after;
  list.Bracket(5, before, after);  // the infinite frames saturate, NaN is frame 0
  // Before is key 3, the NaN key, and no key counts as after frame 5.
  EXPECT_EQ(before, 3);
  EXPECT_EQ(after, 0x0FFFFFFF);
}

}  // namespace
}  // namespace korvo
