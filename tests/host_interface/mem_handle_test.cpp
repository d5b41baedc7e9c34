#include "host_interface/mem_handle.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "host_interface/read_budget.h"
#include "platform/memory.h"

namespace korvo {
namespace {

struct DisarmFailures {
  ~DisarmFailures() { ArmAllocationFailure(-1); }
};

TEST(MemHandle, ZeroSizeIsNoError) {
  MemHandle* h = NewHandle(0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(HandleError(), 0);
  EXPECT_EQ(GetHandleSize(h), 0);
  DisposeHandle(h);
}

TEST(MemHandle, NewBlockIsZeroFilledAndReachedThroughTheFirstWord) {
  MemHandle* h = NewHandle(64);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(HandleError(), 0);
  EXPECT_EQ(GetHandleSize(h), 64);
  EXPECT_EQ(h->AsHandle(), h);
  // Classic handle use: one indirection through the record reaches the bytes.
  auto* bytes = static_cast<uint8_t*>(*reinterpret_cast<void**>(h));
  ASSERT_EQ(bytes, h->data);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
  DisposeHandle(h);
}

TEST(MemHandle, GrowingKeepsTheContentsAndZeroFillsTheRest) {
  MemHandle* h = NewHandle(10);
  ASSERT_NE(h, nullptr);
  auto* bytes = static_cast<uint8_t*>(h->data);
  for (int i = 0; i < 10; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  bytes = static_cast<uint8_t*>(SetHandleSize(h, 20));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(HandleError(), 0);
  EXPECT_EQ(bytes, h->data);
  EXPECT_EQ(GetHandleSize(h), 20);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(bytes[i], i + 1) << i;
  for (int i = 10; i < 20; ++i) EXPECT_EQ(bytes[i], 0) << i;

  // Shrinking and growing again: the dropped bytes come back as zeros.
  bytes = static_cast<uint8_t*>(SetHandleSize(h, 4));
  ASSERT_NE(bytes, nullptr);
  bytes = static_cast<uint8_t*>(SetHandleSize(h, 8));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bytes[i], i + 1) << i;
  for (int i = 4; i < 8; ++i) EXPECT_EQ(bytes[i], 0) << i;
  DisposeHandle(h);
}

TEST(MemHandle, SizingAHandleWithoutABlockAllocatesOne) {
  MemHandle* h = NewHandle(0);
  ASSERT_NE(h, nullptr);
  auto* bytes = static_cast<uint8_t*>(SetHandleSize(h, 12));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(GetHandleSize(h), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[i], 0);
  DisposeHandle(h);
}

TEST(MemHandle, FailedBlockLeavesARecordWithoutDataAndMemFull) {
  DisarmFailures disarm;
  ArmAllocationFailure(1);  // the record succeeds, the block fails
  MemHandle* h = NewHandle(32);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->data, nullptr);
  EXPECT_EQ(HandleError(), kMemFullErr);
  EXPECT_EQ(GetHandleSize(h), 0);
  DisposeHandle(h);
}

TEST(MemHandle, FailedRecordAnswersNull) {
  DisarmFailures disarm;
  ArmAllocationFailure(0);
  EXPECT_EQ(NewHandle(8), nullptr);
  EXPECT_EQ(HandleError(), kMemFullErr);
}

TEST(MemHandle, FailedResizeKeepsTheOldBlock) {
  DisarmFailures disarm;
  MemHandle* h = NewHandle(4);
  ASSERT_NE(h, nullptr);
  static_cast<uint8_t*>(h->data)[3] = 7;
  ArmAllocationFailure(0);
  void* data = SetHandleSize(h, 1 << 20);
  ArmAllocationFailure(-1);
  EXPECT_EQ(HandleError(), kMemFullErr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data, h->data);
  EXPECT_EQ(GetHandleSize(h), 4);
  EXPECT_EQ(static_cast<uint8_t*>(data)[3], 7);
  // The next successful call clears the error.
  EXPECT_NE(SetHandleSize(h, 6), nullptr);
  EXPECT_EQ(HandleError(), 0);
  DisposeHandle(h);
}

TEST(MemHandle, NegativeSizesAreRefusedAsMemoryFull) {
  MemHandle* h = NewHandle(-5);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->data, nullptr);
  EXPECT_EQ(HandleError(), kMemFullErr);
  DisposeHandle(h);

  h = NewHandle(3);
  ASSERT_NE(h, nullptr);
  void* before = h->data;
  EXPECT_EQ(SetHandleSize(h, -1), before);
  EXPECT_EQ(HandleError(), kMemFullErr);
  EXPECT_EQ(GetHandleSize(h), 3);
  DisposeHandle(h);
}

TEST(MemHandle, NullHandlesAreIgnored) {
  DisposeHandle(nullptr);
  EXPECT_EQ(GetHandleSize(nullptr), 0);
  EXPECT_EQ(SetHandleSize(nullptr, 10), nullptr);
  MemHandle* none = nullptr;
  ReleaseHandle(none);
  EXPECT_EQ(none, nullptr);
}

TEST(MemHandle, ReleaseDisposesAndNullsTheVariable) {
  MemHandle* h = NewHandle(8);
  ASSERT_NE(h, nullptr);
  ReleaseHandle(h);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

// Inside a budgeted read every byte a handle gains is charged (a block that
// shrinks gives nothing back: the budget counts what was allocated); a
// nested read shares the outer budget, and nothing is charged outside one.
TEST(ReadBudget, HandlesChargeTheBytesTheyGainToTheCurrentRead) {
  MemHandle* outside = NewHandle(100);
  EXPECT_EQ(CurrentReadBudget(), nullptr);
  {
    ScopedReadBudget read(1000);
    EXPECT_EQ(CurrentReadBudget(), &read.Budget());
    EXPECT_EQ(read.Budget().MaxItems(), 4096 + 250);
    EXPECT_EQ(read.Budget().MaxBytes(), (int64_t{64} << 20) + 32000);
    MemHandle* h = NewHandle(64);
    EXPECT_EQ(read.Budget().Bytes(), 64);
    SetHandleSize(h, 100);
    EXPECT_EQ(read.Budget().Bytes(), 100);
    SetHandleSize(h, 10);
    SetHandleSize(outside, 150);
    EXPECT_EQ(read.Budget().Bytes(), 150);
    {
      ScopedReadBudget nested(0);
      EXPECT_EQ(CurrentReadBudget(), &read.Budget());
      ChargeReadItem(40);
    }
    EXPECT_EQ(read.Budget().Items(), 1);
    EXPECT_EQ(read.Budget().Bytes(), 190);
    EXPECT_FALSE(read.Budget().Spent());
    ChargeReadBytes(read.Budget().MaxBytes());
    EXPECT_TRUE(read.Budget().Spent());
    DisposeHandle(h);
  }
  EXPECT_EQ(CurrentReadBudget(), nullptr);
  ChargeReadItem(10);  // no read: nothing to charge, nothing happens
  EXPECT_EQ(ReadBudget(-5).MaxBytes(), int64_t{64} << 20);
  DisposeHandle(outside);
}

// A budget is spent once either count passes its limit, each on its own:
// items without bytes, bytes without items; reaching a limit is not yet
// past it.
TEST(ReadBudget, ItemsOrBytesEachSpendTheBudget) {
  struct Case {
    int64_t items;  // items charged, of no bytes each
    int64_t bytes;  // bytes charged beside them
    bool spent;
  };
  ReadBudget limits(400);
  ASSERT_EQ(limits.MaxItems(), 4096 + 100);
  const int64_t maxItems = limits.MaxItems();
  const int64_t maxBytes = limits.MaxBytes();
  for (const Case c : {Case{maxItems, maxBytes, false}, Case{maxItems + 1, 0, true},
                       Case{0, maxBytes + 1, true}, Case{maxItems + 1, maxBytes + 1, true}}) {
    SCOPED_TRACE(::testing::Message() << c.items << " items, " << c.bytes << " bytes");
    ReadBudget budget(400);
    for (int64_t i = 0; i < c.items; ++i) budget.ChargeItem(0);
    budget.ChargeBytes(c.bytes);
    EXPECT_EQ(budget.Items(), c.items);
    EXPECT_EQ(budget.Bytes(), c.bytes);
    EXPECT_EQ(budget.Spent(), c.spent);
  }
}

}  // namespace
}  // namespace korvo
