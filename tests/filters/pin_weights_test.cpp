/*
 * Tests the pin weight tables. FillPinFalloff fills an array of (w0, w1) pairs with a falloff
 * profile. BuildPinWeights(mode, rows, columns) allocates row and column tables, which the
 * accessors expose until FreePinWeights releases them. Because the tables live outside any test
 * object, the fixture frees them in TearDown and the mode loop frees them between builds. The
 * checks cover profile shapes, w1 being 1 - w0, tiny and unknown inputs, and allocation failure.
 */
#include "engine/pin_weights.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/memory.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

// Collects only w0 from the first n pairs; tests check w1 separately.
std::vector<float> IdentityWeights(const PinWeightPair* table, int32_t n) {
  std::vector<float> w0;
  for (int32_t j = 0; j < n; ++j) w0.push_back(table[j].w0);
  return w0;
}

class PinWeightsTest : public ::testing::Test {
 protected:
  // Freeing here also clears tables left behind when an ASSERT ends a test early.
  void TearDown() override { FreePinWeights(); }
  testing::FakeServices services_;
};

using W = std::vector<float>;

// The w0 profile is checked for every falloff code at size 8. Every pair must also satisfy w1 == 1
// - w0 exactly.
TEST_F(PinWeightsTest, ProfilesOfEightEntries) {
  struct Case {
    int32_t falloff;
    W w0;
  } cases[] = {
      {kPinFalloffNone, {0, 0, 0, 0, 0, 0, 0, 0}},
      {kPinFalloffBothEnds, {1, 0.5f, 0, 0, 0, 0, 0, 0.5f}},
      {kPinFalloffCentre, {0, 0, 0, 0.5f, 1, 0.5f, 0, 0}},
      {kPinFalloffStart, {1, 0.5f, 0, 0, 0, 0, 0, 0}},
      {kPinFalloffEnd, {0, 0, 0, 0, 0, 0, 0, 0.5f}},
  };
  for (const Case& c : cases) {
    PinWeightPair table[8];
    FillPinFalloff(c.falloff, 8, table);
    EXPECT_EQ(IdentityWeights(table, 8), c.w0) << "falloff " << c.falloff;
    for (const PinWeightPair& p : table) EXPECT_EQ(p.w1, 1.0f - p.w0);
  }
}

TEST_F(PinWeightsTest, OddSizesAndTheFarEnd) {
  // n = 11: q = 2, m = 9; the end ramp never reaches 1.
  PinWeightPair table[11];
  // At size 11 the start ramp is still 1, 0.5, and the far end has only its 0.5 entry.
  FillPinFalloff(kPinFalloffBothEnds, 11, table);
  EXPECT_EQ(IdentityWeights(table, 11), (W{1, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f}));
  // n = 12: q = 3, thirds stored as floats with w1 from the unrounded w0.
  PinWeightPair t12[12];
  FillPinFalloff(kPinFalloffStart, 12, t12);
  // 2/3 is the second step of a ramp with three steps. The comparison is exact float equality
  // against the cast of the double quotient.
  EXPECT_EQ(t12[1].w0, static_cast<float>(2.0 / 3.0));
  EXPECT_EQ(t12[1].w1, static_cast<float>(1.0 - 2.0 / 3.0));
}

// With 1 to 3 entries, every known falloff 0..4 leaves every entry unpinned: w0 is 0 and w1 is 1.
// Three pairs are enough storage because n never exceeds 3.
TEST_F(PinWeightsTest, TablesTooSmallForARampPinNothing) {
  for (int32_t falloff = 0; falloff <= 4; ++falloff) {
    for (int32_t n = 1; n <= 3; ++n) {
      PinWeightPair table[3];
      FillPinFalloff(falloff, n, table);
      for (int32_t j = 0; j < n; ++j) {
        EXPECT_EQ(table[j].w0, 0.0f);
        EXPECT_EQ(table[j].w1, 1.0f);
      }
    }
  }
}

// The table is prefilled with 7 so that any write shows. Codes 5 and -1 must leave every w0 at 7.
TEST_F(PinWeightsTest, UnknownFalloffWritesNothing) {
  PinWeightPair table[8];
  for (PinWeightPair& p : table) p = {7.0f, 7.0f};
  FillPinFalloff(5, 8, table);
  FillPinFalloff(-1, 8, table);
  for (const PinWeightPair& p : table) EXPECT_EQ(p.w0, 7.0f);
}

// The expected tables show how each mode maps to profiles. 1 and 2 apply both ends and centre on
// both axes. 4 and 5 apply the start ramp to columns or rows, 6 and 7 the end ramp, and 9 and 10
// both ends. 0, 3, 8 and 11 pin nothing.
TEST_F(PinWeightsTest, PinModesChooseColumnAndRowProfiles) {
  // width 7 and height 7: eight entries each way.
  struct Case {
    int32_t mode;
    W columns;
    W rows;
  } cases[] = {
      {0, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {1, {1, 0.5f, 0, 0, 0, 0, 0, 0.5f}, {1, 0.5f, 0, 0, 0, 0, 0, 0.5f}},
      {2, {0, 0, 0, 0.5f, 1, 0.5f, 0, 0}, {0, 0, 0, 0.5f, 1, 0.5f, 0, 0}},
      {3, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {4, {1, 0.5f, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {5, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 0.5f, 0, 0, 0, 0, 0, 0}},
      {6, {0, 0, 0, 0, 0, 0, 0, 0.5f}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {7, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0.5f}},
      {8, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {9, {1, 0.5f, 0, 0, 0, 0, 0, 0.5f}, {0, 0, 0, 0, 0, 0, 0, 0}},
      {10, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 0.5f, 0, 0, 0, 0, 0, 0.5f}},
      {11, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Both counts are 8, matching the eight-entry expectations.
    ASSERT_TRUE(BuildPinWeights(c.mode, 8, 8));
    ASSERT_EQ(PinRowCount(), 8);
    ASSERT_EQ(PinColumnCount(), 8);
    EXPECT_EQ(IdentityWeights(PinColumnWeights(), 8), c.columns) << "mode " << c.mode;
    EXPECT_EQ(IdentityWeights(PinRowWeights(), 8), c.rows) << "mode " << c.mode;
    // Freed inside the loop so each mode builds fresh tables.
    FreePinWeights();
  }
  // Modes that pin nothing still allocate without reporting an error.
  EXPECT_EQ(services_.memoryErrors, 0);
}

// Rows and columns are sized independently. With mode 1, column entry 8 is the last one, so it
// carries the end value 0.5, and row entry 0 carries the start value 1.
TEST_F(PinWeightsTest, RowsAndColumnsHaveTheirOwnCounts) {
  ASSERT_TRUE(BuildPinWeights(1, 5, 9));
  EXPECT_EQ(PinRowCount(), 5);
  EXPECT_EQ(PinColumnCount(), 9);
  EXPECT_EQ(PinColumnWeights()[8].w0, 0.5f);
  EXPECT_EQ(PinRowWeights()[0].w0, 1.0f);
  FreePinWeights();
  // After freeing, both pointers are null and the row count returns to 0.
  EXPECT_EQ(PinRowWeights(), nullptr);
  EXPECT_EQ(PinColumnWeights(), nullptr);
  EXPECT_EQ(PinRowCount(), 0);
}

// Failing either the first or the second allocation makes the build return false. No table is left
// behind, and each failure adds one memory error, which gives the count of 2.
TEST_F(PinWeightsTest, AllocationFailureReportsAndLeavesNoTables) {
  for (int64_t k : {0, 1}) {
    ArmAllocationFailure(k);
    EXPECT_FALSE(BuildPinWeights(1, 8, 8));
    ArmAllocationFailure(-1);
    EXPECT_EQ(PinRowWeights(), nullptr);
    EXPECT_EQ(PinColumnWeights(), nullptr);
  }
  EXPECT_EQ(services_.memoryErrors, 2);
  // A row count of 0 also fails and is reported as a memory error, bringing the total to 3.
  EXPECT_FALSE(BuildPinWeights(1, 0, 8));
  EXPECT_EQ(services_.memoryErrors, 3);
}

}  // namespace
}  // namespace korvo
