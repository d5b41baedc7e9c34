/*
 * Exercises HandleArray, a one-based array of fixed-size elements, through its public calls:
 * inserts and deletes at kLastIndex and out-of-range positions, bounds-checked reads and writes,
 * overlapping range moves and growth that fails. Fill appends and Contents reads indices 1 to
 * Count back, so each case states its expectation as a plain vector.
 */
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "dve/handle_array.h"
#include "platform/memory.h"

namespace korvo {
namespace {

// Every index from 1 to Count must read back; a failed GetCopy fails the test yet still pushes the
// untouched 0.
std::vector<int32_t> Contents(const HandleArray& a) {
  std::vector<int32_t> out;
  for (int32_t i = 1; i <= a.Count(); ++i) {
    int32_t v = 0;
    EXPECT_TRUE(a.GetCopy(i, &v));
    out.push_back(v);
  }
  return out;
}

void Fill(HandleArray& a, std::initializer_list<int32_t> values) {
  // Each value goes after the current last one, so the array holds the list in its given order;
  // ASSERT_TRUE returns only from this helper.
  for (int32_t v : values) ASSERT_TRUE(a.Insert(1, kLastIndex, &v));
}

TEST(HandleArray, InsertPositions) {
  struct Case {
    int32_t n;
    int32_t position;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {1, 10, {1, 2, 3, 9}},                        // past the end appends
      {1, 4, {1, 2, 3, 9}},  {1, 0, {9, 1, 2, 3}},  // 0 and below insert first
      {1, -5, {9, 1, 2, 3}}, {2, 2, {1, 9, 9, 2, 3}}, {0, 2, {1, 2, 3}},  // nothing for n <= 0
      {-1, 2, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    HandleArray a(4, 2);
    Fill(a, {1, 2, 3});
    const int32_t nine = 9;
    // Insert reports success even for n <= 0, which leaves the contents unchanged.
    EXPECT_TRUE(a.Insert(c.n, c.position, &nine));
    EXPECT_EQ(Contents(a), c.expected) << c.n << " at " << c.position;
  }
  HandleArray zeroed(4, 1);
  Fill(zeroed, {5});
  zeroed.Insert(2, 1, nullptr);  // without an element the new ones are zero
  EXPECT_EQ(Contents(zeroed), (std::vector<int32_t>{0, 0, 5}));
}

TEST(HandleArray, DeleteWithTheSentinels) {
  struct Case {
    int32_t n;
    int32_t position;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {kLastIndex, 1, {}},         // everything from 1
      {kLastIndex, 3, {1, 2}},     // everything from 3: no overflow
      {1, kLastIndex, {1, 2, 3}},  // the last element
      {2, 2, {1, 4}},
      {10, 3, {1, 2}},       // cut at the end
      {0, 2, {1, 2, 3, 4}},  // n <= 0 deletes nothing
      {-3, 2, {1, 2, 3, 4}},
      {1, 0, {1, 2, 3, 4}},  // positions outside 1..count
      {1, 5, {1, 2, 3, 4}},
      {INT_MAX - 1, 2, {1}},
  };
  for (const Case& c : cases) {
    HandleArray a(4, 4);
    Fill(a, {1, 2, 3, 4});
    a.Delete(c.n, c.position);
    EXPECT_EQ(Contents(a), c.expected) << c.n << " at " << c.position;
  }
}

TEST(HandleArray, GetCopyAddressAndCopyInAreBoundsChecked) {
  HandleArray a(4, 4);
  Fill(a, {1, 2, 3});
  int32_t out = 77;
  EXPECT_FALSE(a.GetCopy(0, &out));
  EXPECT_FALSE(a.GetCopy(4, &out));
  EXPECT_EQ(out, 77);
  EXPECT_TRUE(a.GetCopy(kLastIndex, &out));
  EXPECT_EQ(out, 3);
  EXPECT_EQ(a.Address(0), nullptr);
  EXPECT_EQ(a.Address(4), nullptr);
  // Adjacent elements sit 4 bytes apart, matching the 4 passed first to the constructor and the
  // int32_t elements.
  EXPECT_EQ(static_cast<char*>(a.Address(2)) - static_cast<char*>(a.Address(1)), 4);
  const int32_t v = 8;
  EXPECT_FALSE(a.CopyIn(4, &v));
  EXPECT_TRUE(a.CopyIn(2, &v));
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{1, 8, 3}));
}

TEST(HandleArray, MoveRangeWithOverlap) {
  HandleArray a(4, 5);
  Fill(a, {1, 2, 3, 4, 5});
  // The arguments act as first, last and destination: elements 1..3 land on 2..4 as {1,2,3}, so
  // the overlap keeps the originals, where a front-to-back copy would give {1,1,1,1,5}.
  EXPECT_TRUE(a.MoveRange(1, 3, 2));
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{1, 1, 2, 3, 5}));
  // Elements 3..5, {2,3,5}, move down onto 1..3; positions 4 and 5 keep 3 and 5.
  EXPECT_TRUE(a.MoveRange(3, 5, 1));
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{2, 3, 5, 3, 5}));
  EXPECT_FALSE(a.MoveRange(2, 5, 3));  // would run past the end
  EXPECT_FALSE(a.MoveRange(0, 1, 1));
  EXPECT_FALSE(a.MoveRange(3, 2, 1));
}

TEST(HandleArray, AFailedGrowthLeavesCountAndContents) {
  HandleArray a(4, 2);
  Fill(a, {1, 2});
  const int32_t nine = 9;
  // With zero allocations allowed to succeed, the growth for one more element fails.
  ArmAllocationFailure(0);
  EXPECT_FALSE(a.Insert(1, 1, &nine));
  ArmAllocationFailure(-1);
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{1, 2}));
  // A size beyond any handle is refused before anything is asked of memory.
  HandleArray big(1 << 20, 0);
  // 4096 elements of 1 << 20 bytes each come to 2^32 bytes.
  EXPECT_FALSE(big.Insert(4096, 1, nullptr));
  EXPECT_EQ(big.Count(), 0);
  EXPECT_TRUE(a.Insert(1, 1, &nine));
  EXPECT_EQ(Contents(a), (std::vector<int32_t>{9, 1, 2}));
}

}  // namespace
}  // namespace korvo
