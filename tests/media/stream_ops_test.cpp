/*
 * Tests the big-endian stream operators that write values, handles and file references into a
 * growing handle and read them back from memory. The tests read the written handle only after the
 * HandleStream's scope closes. MemoryReadStream keeps a status that turns to kRecordFormatErr or
 * kEofErr on bad input. A handle travels as a 4-byte length followed by its bytes, and a null
 * handle as a length of 0. FileRef records differ by the reader's version, so readers call
 * set_version before reading one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_interface/pstring.h"
#include "host_interface/stream.h"
#include "plugin_framework/media_file.h"
#include "tests/media/media_test_util.h"

namespace korvo {
namespace {

using testing::HandleOwner;

// Byte 0 of the PString is the path length and the characters follow, so the string is built from
// p + 1 with that length.
std::string PathOf(const FileRef& ref) {
  PString p;
  ref.GetPath(p);
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

void Append(std::vector<uint8_t>& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
}

// The older record: volume, folder id, 64 bytes with a length-prefixed name.
void AppendLegacy(std::vector<uint8_t>& b, uint8_t length, const std::string& chars) {
  // A 16-bit volume of 1, then a 32-bit folder id of 2, both big-endian.
  const auto head = Bytes({0, 1, 0, 0, 0, 2});
  b.insert(b.end(), head.begin(), head.end());
  // Name bytes past the length are filled with 'z', so a reader that ignored the length byte would
  // return the wrong text; the length byte may claim more than the 63 characters the field holds.
  std::vector<uint8_t> name(64, 'z');
  name[0] = length;
  std::memcpy(name.data() + 1, chars.data(), std::min<size_t>(chars.size(), 63));
  b.insert(b.end(), name.begin(), name.end());
}

TEST(MediaStream, ValuesAndHandlesAreBigEndian) {
  MemHandle* written = nullptr;
  HandleOwner payload(NewHandle(3));
  std::memcpy(payload.h->data, "abc", 3);
  {
    HandleStream out(&written);
    // -2 as 16 bits is FF FE. The handle goes out as length 3 followed by "abc", and the null
    // handle as a length of 0 with no bytes.
    out << int16_t{-2} << int32_t{0x01020304} << static_cast<const MemHandle*>(payload.h)
        << static_cast<const MemHandle*>(nullptr);
    EXPECT_TRUE(out.ok());
  }
  HandleOwner owner(written);
  const auto expected = Bytes({0xFF, 0xFE, 1, 2, 3, 4, 0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0});
  ASSERT_EQ(GetHandleSize(written), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::memcmp(written->data, expected.data(), expected.size()), 0);

  MemoryReadStream in(written);
  int16_t s = 0;
  int32_t l = 0;
  MemHandle* h = nullptr;
  MemHandle* none = NewHandle(5);  // disposed by the read
  in >> s >> l >> h >> none;
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(s, -2);
  EXPECT_EQ(l, 0x01020304);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetHandleSize(h), 3);
  // Reading a length of 0 leaves the target null.
  EXPECT_EQ(none, nullptr);
  DisposeHandle(h);
}

TEST(MediaStream, HandleLengthsAboveTheCapAreAFormatError) {
  // Both lengths exceed kMaxStreamHandleBytes, so the read fails with a format error even though
  // 16 bytes follow.
  for (int32_t length : {kMaxStreamHandleBytes + 1, 0x7FFFFFFF}) {
    std::vector<uint8_t> b =
        Bytes({(length >> 24) & 0xFF, (length >> 16) & 0xFF, (length >> 8) & 0xFF, length & 0xFF});
    b.resize(b.size() + 16, 1);
    MemoryReadStream in(b.data(), static_cast<int32_t>(b.size()));
    MemHandle* h = nullptr;
    in >> h;
    EXPECT_EQ(in.status(), kRecordFormatErr);
    EXPECT_EQ(h, nullptr);
  }
  // Announced but missing bytes: a failed read, no handle.
  const auto b = Bytes({0, 0, 0, 9, 1, 2});
  MemoryReadStream in(b.data(), static_cast<int32_t>(b.size()));
  MemHandle* h = nullptr;
  in >> h;
  EXPECT_EQ(in.status(), kEofErr);
  EXPECT_EQ(h, nullptr);
  // Negative lengths give no handle and no error.
  const auto neg = Bytes({0xFF, 0xFF, 0xFF, 0xF0});
  MemoryReadStream in2(neg.data(), static_cast<int32_t>(neg.size()));
  in2 >> h;
  EXPECT_TRUE(in2.ok());
  EXPECT_EQ(h, nullptr);
}

TEST(MediaStream, LargeHandlesGrowWithTheBytesThatArrive) {
  // 200 000 bytes read back whole (the handle grows past its first chunk).
  MemHandle* written = nullptr;
  HandleOwner payload(NewHandle(200000));
  // The low byte of i * 31 repeats only every 256 bytes, so a chunk stored at the wrong place
  // shows up in the comparison.
  for (int i = 0; i < 200000; ++i) payload.bytes()[i] = static_cast<uint8_t>(i * 31);
  {
    HandleStream out(&written);
    out << static_cast<const MemHandle*>(payload.h);
  }
  HandleOwner owner(written);
  MemoryReadStream in(written);
  MemHandle* h = nullptr;
  in >> h;
  ASSERT_TRUE(in.ok());
  HandleOwner back(h);
  h = nullptr;
  ASSERT_EQ(GetHandleSize(back.h), 200000);
  EXPECT_EQ(std::memcmp(back.bytes(), payload.bytes(), 200000), 0);
  // 10 MiB announced, 100 000 bytes there: a failed read and no handle.
  std::vector<uint8_t> shortStream = Bytes({0, 0xA0, 0, 0});
  shortStream.resize(4 + 100000, 7);
  MemoryReadStream cut(shortStream.data(), static_cast<int32_t>(shortStream.size()));
  // The read must end with kEofErr and leave h null rather than return the 100 000 bytes that did
  // arrive.
  cut >> h;
  EXPECT_EQ(cut.status(), kEofErr);
  EXPECT_EQ(h, nullptr);
}

TEST(MediaStream, FileRefIsWrittenAsKindTwoAndReadsBackAtVersionFour) {
  FileRef ref;
  ASSERT_TRUE(ref.SetPath("/media/a.bmp"));
  MemHandle* written = nullptr;
  {
    HandleStream out(&written);
    out << ref;
  }
  HandleOwner owner(written);
  // Kind 2 as 16 bits, then a 32-bit count of 13, covering the length byte 12 and the 12 path
  // characters.
  std::vector<uint8_t> expected = Bytes({0, 2, 0, 0, 0, 13, 12});
  Append(expected, "/media/a.bmp");
  ASSERT_EQ(GetHandleSize(written), static_cast<int32_t>(expected.size()));
  EXPECT_EQ(std::memcmp(written->data, expected.data(), expected.size()), 0);
  MemoryReadStream in(written);
  // Version 4 makes the reader expect the kind field that the writer put first.
  in.set_version(4);
  FileRef back;
  in >> back;
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(PathOf(back), "/media/a.bmp");
  // Position equal to size shows the whole record was consumed.
  EXPECT_EQ(in.position(), in.size());
}

TEST(MediaStream, FileRefRecordsOfEveryVersion) {
  struct Case {
    const char* name;
    uint16_t version;
    std::vector<uint8_t> bytes;
    std::string path;
  };
  std::vector<Case> cases;
  {
    std::vector<uint8_t> b;
    AppendLegacy(b, 5, "old.b");
    cases.push_back({"v2 legacy only", 2, b, "old.b"});
  }
  {
    // Version 3 records have no kind: a count of 4, length 3 and "new", then a legacy record whose
    // name replaces that path.
    std::vector<uint8_t> b = Bytes({0, 0, 0, 4, 3});
    Append(b, "new");
    AppendLegacy(b, 5, "old.b");
    cases.push_back({"v3 path then legacy: legacy wins", 3, b, "old.b"});
  }
  {
    // Kind 1 carries the path part and then a legacy record, and the legacy name is the one kept.
    std::vector<uint8_t> b = Bytes({0, 1, 0, 0, 0, 4, 3});
    Append(b, "new");
    AppendLegacy(b, 3, "leg");
    cases.push_back({"v4 kind 1", 4, b, "leg"});
  }
  {
    // Kind 2 carries only the path part.
    std::vector<uint8_t> b = Bytes({0, 2, 0, 0, 0, 4, 3});
    Append(b, "new");
    cases.push_back({"v4 kind 2", 4, b, "new"});
  }
  {
    std::vector<uint8_t> b;
    // A length byte of 255 is cut to the 63 characters the name field can hold.
    AppendLegacy(b, 255, std::string(63, 'n'));
    cases.push_back({"legacy length clamped to 63", 2, b, std::string(63, 'n')});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReadStream in(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    in.set_version(c.version);
    FileRef ref;
    // Each read starts from an existing path, so the test shows that the path is replaced rather
    // than kept.
    ASSERT_TRUE(ref.SetPath("previous"));
    in >> ref;
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(PathOf(ref), c.path);
    EXPECT_EQ(in.position(), in.size());
  }
}

TEST(MediaStream, TruncatedFileRefLeavesAnErrorAndNoStalePath) {
  std::vector<uint8_t> b;
  AppendLegacy(b, 5, "old.b");
  // Every prefix shorter than the 70-byte legacy record (6 header bytes plus 64 name bytes) must
  // end with kEofErr and clear the path that was set before.
  for (size_t cut = 0; cut < b.size(); ++cut) {
    MemoryReadStream in(b.data(), static_cast<int32_t>(cut));
    in.set_version(2);
    FileRef ref;
    ref.SetPath("previous");
    in >> ref;
    EXPECT_EQ(in.status(), kEofErr) << cut;
    EXPECT_FALSE(ref.HasPath()) << cut;
  }
}

}  // namespace
}  // namespace korvo
