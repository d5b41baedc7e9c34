/*
 * Checks the streams documents are written to and read from. Fields go out big-endian one at a
 * time, every read checks its count against the bytes left, and any failure sticks, so later reads
 * and writes do nothing. MemoryReadStream reads a buffer or a handle and refuses writes.
 * HandleStream writes into a handle that grows by a step and is cut to the written length on Close
 * or at the end of its scope. ArmAllocationFailure is used to make a growth, a trim or the first
 * allocation fail.
 */
#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host_interface/mem_handle.h"
#include "host_interface/stream.h"
#include "platform/memory.h"
#include "tests/dve_document/document_fixture.h"

namespace korvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Every conversion reverses the value's bytes. The float 1.0, bits 3F800000, comes out as bits
// 0000803F. A pixel's four channels are reversed into `out`, whose address is returned.
TEST(ByteSwapper, EveryConversionReversesItsBytesAndIsItsOwnInverse) {
  const ByteSwapper swapper;
  EXPECT_TRUE(swapper.SwapsBytes());
  EXPECT_EQ(swapper.ConvertShort(0x1234), 0x3412);
  EXPECT_EQ(swapper.ConvertUShort(0xABCD), 0xCDAB);
  EXPECT_EQ(swapper.ConvertLong(0x01020304), 0x04030201);
  EXPECT_EQ(swapper.ConvertULong(0xF1F2F3F4u), 0xF4F3F2F1u);
  EXPECT_EQ(swapper.ConvertLong(swapper.ConvertLong(-5)), -5);
  EXPECT_EQ(std::bit_cast<uint32_t>(swapper.ConvertFloat(1.0f)), 0x0000803Fu);
  Pixel out;
  EXPECT_EQ(swapper.ConvertColor(&out, Pixel(255, 1, 2, 3)), &out);
  EXPECT_EQ(out.alpha, 3);
  EXPECT_EQ(out.red, 2);
  EXPECT_EQ(out.green, 1);
  EXPECT_EQ(out.blue, 255);
}

// There is no padding between fields: -2 is FF FE, 1.0 is 3F 80 00 00, the colour is 03 02 01 FF,
// and the name is its length byte then its characters, 21 bytes in all.
TEST(Stream, FieldsAreWrittenBigEndianFieldByField) {
  const Bytes bytes = test::WriteToBytes([](Stream& s) {
    s.WriteU8(0xAB);
    s.WriteI16(-2);
    s.WriteU16(0x0102);
    s.WriteI32(0x01020304);
    s.WriteF32(1.0f);
    s.WriteColor(Pixel(255, 1, 2, 3));
    const uint8_t name[] = {3, 'a', 'b', 'c'};
    s.WritePString(name);
  });
  const Bytes expected = {0xAB, 0xFF, 0xFE, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 0x3F, 0x80,
                          0x00, 0x00, 0x03, 0x02, 0x01, 0xFF, 3,    'a',  'b',  'c'};
  EXPECT_EQ(bytes, expected);
}

// Floats travel as raw bits, so a NaN's payload and the sign of -0.0 come back unchanged.
TEST(Stream, FieldsReadBackAndFloatsKeepEveryBit) {
  const uint32_t nanWithPayload = 0x7FA12345u;  // a signalling NaN
  const Bytes bytes = test::WriteToBytes([&](Stream& s) {
    s.WriteI16(-12345);
    s.WriteU32(0xDEADBEEFu);
    s.WriteF32(std::bit_cast<float>(nanWithPayload));
    s.WriteF32(-0.0f);
    s.WriteColor(Pixel(10, 20, 30, 40));
  });
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(in.ReadI16(), -12345);
  EXPECT_EQ(in.ReadU32(), 0xDEADBEEFu);
  EXPECT_EQ(std::bit_cast<uint32_t>(in.ReadF32()), nanWithPayload);
  EXPECT_EQ(std::bit_cast<uint32_t>(in.ReadF32()), 0x80000000u);
  const Pixel p = in.ReadColor();
  EXPECT_EQ(p.Word(), Pixel(10, 20, 30, 40).Word());
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(in.position(), in.size());
}

// A read needing more bytes than remain takes none of them and returns 0. The failed status then
// makes every later read return 0 without moving from position 2.
TEST(Stream, AShortReadFailsStickyAndLaterReadsDoNothing) {
  const Bytes bytes = {0x00, 0x07, 0x55};
  MemoryReadStream in(bytes.data(), 3);
  EXPECT_EQ(in.ReadU16(), 7);
  EXPECT_EQ(in.ReadU16(), 0);  // one byte left: refused whole, yields 0
  EXPECT_EQ(in.status(), kEofErr);
  EXPECT_EQ(in.position(), 2);
  // The byte that is there is not read any more: the status sticks.
  EXPECT_EQ(in.ReadU8(), 0);
  EXPECT_EQ(in.position(), 2);
  EXPECT_EQ(in.Read(nullptr, 0), kEofErr);
  EXPECT_EQ(in.status(), kEofErr);
}

// Only the `n` bytes asked for are zeroed, never the rest of the 0xAA buffer. This holds for 4 of
// 3 bytes, for 2 with 1 left, for 1 with none left, and after an earlier failure.
TEST(Stream, AFailedReadZeroesWhatItWasAskedToFillAndNothingMore) {
  const Bytes bytes = {0x01, 0x02, 0x03};
  struct Case {
    int32_t skip;
    int32_t n;
    bool failFirst;  // the stream has already failed before the read
  };
  const Case cases[] = {{0, 4, false}, {2, 2, false}, {3, 1, false}, {0, 3, true}};
  for (const Case& c : cases) {
    MemoryReadStream in(bytes.data(), 3);
    ASSERT_EQ(in.Skip(c.skip), 0);
    if (c.failFirst) in.SetStatus(kEofErr);
    uint8_t out[8];
    std::memset(out, 0xAA, sizeof out);
    in.ReadBytes(out, c.n);
    EXPECT_EQ(in.status(), kEofErr) << c.skip << " + " << c.n;
    for (int32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(out[i], i < c.n ? 0x00 : 0xAA) << c.skip << " + " << c.n << ", byte " << i;
    }
  }
}

// A length of 200 with two characters behind it fails the read and leaves a zero length byte
// instead of copying past the data.
TEST(Stream, ThePStringReaderStopsAtTheEndOfTheData) {
  const Bytes bytes = {200, 'x', 'y'};  // announces 200 characters
  MemoryReadStream in(bytes.data(), 3);
  uint8_t name[256];
  std::memset(name, 0xCC, sizeof name);
  in.ReadPString(name);
  EXPECT_EQ(in.status(), kEofErr);
  EXPECT_EQ(name[0], 0);
}

// Read and Skip must agree in each case. Counts near INT_MAX after a skip must still come back
// kEofErr, so position + count cannot be allowed to wrap. A negative count gives kParamErr.
TEST(MemoryReadStream, BoundsHoldWithoutOverflowForEveryCount) {
  const Bytes bytes(16, 0x11);
  struct Case {
    int32_t skipFirst;
    int32_t n;
    int16_t result;
  };
  const Case cases[] = {
      {0, 16, 0},
      {0, 17, kEofErr},
      {15, 1, 0},
      {15, 2, kEofErr},
      {16, 0, 0},
      {16, 1, kEofErr},
      {1, INT_MAX, kEofErr},
      {0, -1, kParamErr},
      {8, INT_MAX - 4, kEofErr},
  };
  for (const Case& c : cases) {
    MemoryReadStream in(bytes.data(), 16);
    ASSERT_EQ(in.Skip(c.skipFirst), 0);
    std::vector<uint8_t> out(c.n > 0 && c.n <= 16 ? c.n : 1);
    EXPECT_EQ(in.Read(out.data(), c.n), c.result) << c.skipFirst << " + " << c.n;
    MemoryReadStream skipper(bytes.data(), 16);
    ASSERT_EQ(skipper.Skip(c.skipFirst), 0);
    EXPECT_EQ(skipper.Skip(c.n), c.result) << c.skipFirst << " + " << c.n;
  }
}

// The stream's size comes from the handle, 4 here. A write gives kIoErr, and that status sticks.
TEST(MemoryReadStream, ReadsAHandleAndRefusesToWrite) {
  MemHandle* h = NewHandle(4);
  std::memcpy(h->data, "\x00\x08\x01\x02", 4);
  MemoryReadStream in(h);
  EXPECT_EQ(in.size(), 4);
  EXPECT_EQ(in.ReadU16(), 8);
  EXPECT_EQ(in.Write("x", 1), kIoErr);
  EXPECT_EQ(in.status(), kIoErr);
  DisposeHandle(h);
}

// Growth takes the larger of the size needed and capacity + 10. 12 bytes needs 12 but gets 20, and
// 24 gets 30. Leaving the scope cuts the handle from 30 to the 27 written.
TEST(HandleStream, GrowsByItsStepAndEndsAtTheWrittenLength) {
  MemHandle* h = nullptr;
  {
    HandleStream out(&h, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(out.capacity(), 10);
    const Bytes data(12, 0x5A);
    out.WriteBytes(data.data(), 8);
    EXPECT_EQ(out.capacity(), 10);
    out.WriteBytes(data.data(), 4);  // 12 > 10: the larger of 12 and 10 + 10
    EXPECT_EQ(out.capacity(), 20);
    out.WriteBytes(data.data(), 12);  // 24 > 20: the larger of 24 and 30
    EXPECT_EQ(out.capacity(), 30);
    out.SkipBytes(3);
    EXPECT_EQ(out.position(), 27);
    EXPECT_EQ(out.Read(nullptr, 1), kIoErr);
  }
  EXPECT_EQ(GetHandleSize(h), 27);
  DisposeHandle(h);
}

// After the failed growth the capacity stays 4 and the first four bytes stay in the handle. The
// later write is dropped even though memory is back.
TEST(HandleStream, AFailedGrowthSticksAndNothingMoreIsWritten) {
  MemHandle* h = nullptr;
  {
    HandleStream out(&h, 4);
    out.WriteU32(0x01020304u);
    ArmAllocationFailure(0);
    out.WriteU8(9);  // needs growth, which fails
    ArmAllocationFailure(-1);
    EXPECT_EQ(out.status(), kMemFullErr);
    EXPECT_EQ(out.capacity(), 4);
    out.WriteU8(10);  // memory is back, but the stream has failed
    EXPECT_EQ(out.position(), 4);
    EXPECT_EQ(out.status(), kMemFullErr);
  }
  ASSERT_EQ(GetHandleSize(h), 4);
  EXPECT_EQ(static_cast<uint8_t*>(h->data)[0], 1);
  DisposeHandle(h);
}

// Close cuts the 100-byte handle to the 4 written and ends the stream, so later writes and a
// second Close give kIoErr. If the cut fails, Close returns kMemFullErr and the handle keeps 100
// bytes.
TEST(HandleStream, CloseTrimsAndATrimRefusedFailsTheStream) {
  MemHandle* h = nullptr;
  {
    HandleStream out(&h, 100);
    out.WriteU32(7);
    EXPECT_EQ(out.Close(), 0);
    EXPECT_EQ(GetHandleSize(h), 4);
    out.WriteU8(1);  // after the close nothing is written
    EXPECT_EQ(out.status(), kIoErr);
    EXPECT_EQ(out.Close(), kIoErr);
  }
  EXPECT_EQ(GetHandleSize(h), 4);
  DisposeHandle(h);
  h = nullptr;
  {
    HandleStream out(&h, 100);
    out.WriteU32(7);
    ArmAllocationFailure(0);  // the trim
    const int16_t status = out.Close();
    ArmAllocationFailure(-1);
    EXPECT_EQ(status, kMemFullErr);  // the handle is not the written length
    EXPECT_EQ(GetHandleSize(h), 100);
  }
  DisposeHandle(h);
}

// Without a handle the stream starts failed with kMemFullErr, and a later write leaves its
// position at 0.
TEST(HandleStream, ACellThatCannotGetAHandleFailsTheStream) {
  MemHandle* h = nullptr;
  ArmAllocationFailure(0);
  {
    HandleStream out(&h, 1000);
    ArmAllocationFailure(-1);
    EXPECT_EQ(out.status(), kMemFullErr);
    out.WriteU16(8);
    EXPECT_EQ(out.position(), 0);
  }
  DisposeHandle(h);
}

// Each guard puts back the version it found when it leaves scope, so nested guards unwind to 7 and
// then to 3.
TEST(StreamVersionGuard, RestoresTheVersionOnEveryPath) {
  const Bytes none;
  MemoryReadStream in(none.data(), 0);
  in.set_version(3);
  {
    StreamVersionGuard outer(in, 7);
    EXPECT_EQ(in.version(), 7);
    {
      StreamVersionGuard inner(in, 1);
      EXPECT_EQ(in.version(), 1);
    }
    EXPECT_EQ(in.version(), 7);
  }
  EXPECT_EQ(in.version(), 3);
}

// FF 9C is -100 as a signed short. The second read finds one byte, so the value becomes 0 and the
// status kEofErr.
TEST(ReadSwappedShort, ConvertsAndStoresTheReadsStatus) {
  const Bytes bytes = {0xFF, 0x9C, 0x01};
  MemoryReadStream in(bytes.data(), 3);
  int16_t v = 1;
  ReadSwappedShort(in, v);
  EXPECT_EQ(v, -100);
  ReadSwappedShort(in, v);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(in.status(), kEofErr);
}

}  // namespace
}  // namespace korvo
