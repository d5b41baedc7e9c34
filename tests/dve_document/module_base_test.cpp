/*
 * Tests the module record's byte layout: a two-byte version, a flag byte, a big-endian signed
 * setting count, then that many setting bytes. ModuleRecord builds such records by hand. The tests
 * write a module and read it back, feed counts below, at and above the eight stored settings as
 * well as a negative one, and check that a wrong version or any truncated record is refused with
 * the module left zeroed.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "dve/module_base.h"
#include "host_interface/pstring.h"
#include "tests/dve_document/document_fixture.h"

namespace korvo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ModuleRecord(uint8_t flag, int16_t count, size_t settingBytes) {
  // The count goes out as unsigned 16 bits, high byte first, so -1 becomes 0xFF 0xFF.
  Bytes b = {0x00, 0x01, flag, static_cast<uint8_t>(static_cast<uint16_t>(count) >> 8),
             static_cast<uint8_t>(count & 0xFF)};
  // Setting bytes run 0xA0, 0xA1, … so a check can tell which of them were kept.
  for (size_t i = 0; i < settingBytes; ++i) b.push_back(static_cast<uint8_t>(0xA0 + i));
  return b;
}

TEST(ModuleBase, RecordIsThirteenGoldenBytes) {
  ModuleBase module(nullptr, nullptr);
  module.SetFlag(7);
  for (int i = 0; i < kModuleSettingBytes; ++i) module.Settings()[i] = static_cast<uint8_t>(i + 1);
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { module.Write(s); });
  EXPECT_EQ(bytes, (Bytes{0x00, 0x01, 7, 0x00, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}));
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  ModuleBase back(&in, nullptr);
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(back.Flag(), 7);
  EXPECT_EQ(std::memcmp(back.Settings(), module.Settings(), kModuleSettingBytes), 0);
  uint8_t name[256];
  back.Name(name);
  std::string text;
  PStringToCString(name, text);
  EXPECT_EQ(text, "None");
}

TEST(ModuleBase, TheSettingCountTable) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  // Count 3: three bytes, five zeroed; count 12: eight kept, four passed
  // over so the next record starts right after them; -1: error 1, nothing
  // more read, the module as it was.
  struct Case {
    int16_t count;
    int16_t status;
    int32_t endsAt;
    Bytes settings;
  };
  const Case cases[] = {
      {3, 0, 8, {0xA0, 0xA1, 0xA2, 0, 0, 0, 0, 0}},
      {0, 0, 5, {0, 0, 0, 0, 0, 0, 0, 0}},
      {12, 0, 17, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}},
      {-1, kRecordFormatErr, 5, {9, 9, 9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    scope.errors.clear();
    // A negative count gets no setting bytes. The record is the 5-byte header plus the count's
    // bytes, so count 12 ends at 5 + 12 = 17.
    Bytes bytes = ModuleRecord(4, c.count, c.count > 0 ? static_cast<size_t>(c.count) : 0);
    bytes.push_back(0xEE);  // the next record's first byte
    MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    ModuleBase module(nullptr, nullptr);
    // Filling with 9 shows whether a refused read left the settings untouched.
    std::memset(module.Settings(), 9, kModuleSettingBytes);
    module.Read(in);
    EXPECT_EQ(in.status(), c.status) << c.count;
    EXPECT_EQ(in.position(), c.endsAt) << c.count;
    EXPECT_EQ(Bytes(module.Settings(), module.Settings() + 8), c.settings) << c.count;
    if (c.status == 0) {
      EXPECT_EQ(module.Flag(), 4);
      EXPECT_EQ(in.ReadU8(), 0xEE);
    } else {
      EXPECT_EQ(module.Flag(), 0);
      EXPECT_EQ(scope.errors, std::vector<int16_t>{1});
    }
  }
}

TEST(ModuleBase, VersionAndTruncationAreRefused) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  Bytes bytes = ModuleRecord(4, 8, 8);
  // Setting the version to 2 must stop the read with error 5 before any setting is stored.
  bytes[1] = 2;
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  ModuleBase module(&in, nullptr);
  EXPECT_EQ(in.status(), kRecordFormatErr);
  EXPECT_EQ(scope.errors, std::vector<int16_t>{5});
  EXPECT_EQ(module.Settings()[0], 0);

  // Each prefix of a 12-setting record must fail and leave the flag and the first setting at 0.
  test::ExpectEveryTruncationRefused(ModuleRecord(4, 12, 12), [](Stream& s) {
    ModuleBase m(&s, nullptr);
    EXPECT_EQ(m.Flag(), 0);
    EXPECT_EQ(m.Settings()[0], 0);
  });
}

}  // namespace
}  // namespace korvo
