/*
 * Exercises FaceSet and FaceSource through their records: the clamping of face count and current
 * face, slots addressed 0 to 5 with replacement deleting the old face, byte-exact round trips
 * through a HandleStream and a MemoryReadStream, and reads that fail on a bad version or a
 * truncated record while leaving the set as it was. It also builds face records of every version
 * by hand to check where each version keeps its file reference. Written() runs a writer into a
 * fresh handle and returns the bytes. The fixture's FakeServices stays alive for the whole of each
 * test, so the face code runs against stubbed host services.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dve/face_set.h"
#include "dve/face_source.h"
#include "dve/source_file_ref.h"
#include "host_interface/mem_handle.h"
#include "host_interface/pstring.h"
#include "host_interface/stream.h"
#include "tests/dve_periphery/byte_builder.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using testing::Bytes;

// Uses the same 64-byte growth step for every write, so bytes from two writes in one test can be
// compared directly.
std::vector<uint8_t> Written(const auto& write) { return testing::WrittenBytes(write, 64); }

// Six colour faces (a track id that shows no host layer), each its own colour.
void FillColourFaces(FaceSet& set) {
  // The second Pixel argument is what Colour().red returns after a read (10 * i), which lets the
  // round trip tell each slot's face apart.
  for (int16_t i = 0; i < kFaceSetSize; ++i) {
    FaceSource* face = new FaceSource(9, i);
    face->SetColour(Pixel(255, static_cast<uint8_t>(10 * i), 20, 30));
    // An ASSERT in a void helper returns only from the helper, so a failed replace stops the
    // filling but not the calling test.
    ASSERT_TRUE(set.ReplaceFace(face, i));
  }
}

// FileName fills a length-prefixed string: byte 0 is the count and the characters follow it.
std::string FileNameOf(FaceSource& face) {
  uint8_t name[kPStringBytes];
  face.FileRef()->FileName(name);
  return std::string(reinterpret_cast<char*>(name + 1), name[0]);
}

// Each test gets its own FakeServices, created before and destroyed after the sets and faces the
// test builds.
class FaceSets : public ::testing::Test {
 protected:
  testing::FakeServices services;
};

// Trace: a new set of six starts on face 1. With the current face at 6, a count of 4 pulls it down
// to 4, and a current face of 2 is left alone. A count of 40 is held at kFaceSetSize, and -3 is
// held at 0, which takes the current face down to 0 as well.
TEST_F(FaceSets, SetFaceCountBringsTheCurrentFaceDownToTheCount) {
  FaceSet set(6);
  EXPECT_EQ(set.CurrentFace(), 1);
  set.SetCurrentFace(6);
  set.SetFaceCount(4);
  EXPECT_EQ(set.FaceCount(), 4);
  EXPECT_EQ(set.CurrentFace(), 4);
  set.SetCurrentFace(2);
  set.SetFaceCount(4);
  EXPECT_EQ(set.CurrentFace(), 2);
  set.SetFaceCount(40);
  EXPECT_EQ(set.FaceCount(), kFaceSetSize);
  set.SetFaceCount(-3);
  EXPECT_EQ(set.FaceCount(), 0);
  EXPECT_EQ(set.CurrentFace(), 0);
}

// Slots outside 0 to 5 answer nullptr, and ReplaceFace refuses them by returning false.
TEST_F(FaceSets, FacesAreAddressedFromZeroToFive) {
  FaceSet set;
  EXPECT_EQ(set.Face(0), nullptr);
  EXPECT_EQ(set.Face(-1), nullptr);
  EXPECT_EQ(set.Face(6), nullptr);
  FaceSource* face = new FaceSource(9, 0);
  // The same face is then placed at slot 5, so a refused replace must not have taken ownership of
  // it.
  EXPECT_FALSE(set.ReplaceFace(face, 6));
  EXPECT_TRUE(set.ReplaceFace(face, 5));
  EXPECT_EQ(set.Face(5), face);
  EXPECT_TRUE(set.ReplaceFace(new FaceSource(9, 1), 5));  // the old one is deleted
  EXPECT_NE(set.Face(5), nullptr);
}

// The header is three big-endian words: record version 1, face count 6, current face 3.
TEST_F(FaceSets, RecordRoundTripsByteForByte) {
  FaceSet set(6);
  FillColourFaces(set);
  set.SetCurrentFace(3);
  const std::vector<uint8_t> bytes = Written([&](Stream& s) { set.Write(s); });
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6),
            (std::vector<uint8_t>{0, 1, 0, 6, 0, 3}));

  FaceSet back(0);
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  // A version set on the stream before the read must still be there afterwards, even though the
  // face records inside are read at their own versions.
  in.set_version(42);
  back.Read(in);
  EXPECT_EQ(in.status(), 0);
  EXPECT_EQ(in.position(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(in.version(), 42);  // put back after the read
  EXPECT_EQ(back.FaceCount(), 6);
  EXPECT_EQ(back.CurrentFace(), 3);
  for (int16_t i = 0; i < kFaceSetSize; ++i) {
    ASSERT_NE(back.Face(i), nullptr);
    EXPECT_EQ(back.Face(i)->Colour().red, 10 * i);
  }
  // Writing the set that was read back must give the original bytes exactly, not just equal
  // fields.
  EXPECT_EQ(Written([&](Stream& s) { back.Write(s); }), bytes);
}

// The header words are patched in place (bytes 2 and 3 hold the count, 4 and 5 the current face),
// while the six faces after them stay valid. The current face is held at the count, the count at
// six, and 65535 is taken as a large number rather than as -1.
TEST_F(FaceSets, CountAndCurrentFromAStreamAreClamped) {
  FaceSet source(6);
  FillColourFaces(source);
  const std::vector<uint8_t> good = Written([&](Stream& s) { source.Write(s); });
  struct Case {
    uint16_t count, current;
    int16_t expectedCount, expectedCurrent;
  };
  for (const Case& c :
       {Case{4, 6, 4, 4}, Case{4, 2, 4, 2}, Case{9, 7, 6, 6}, Case{65535, 65535, 6, 6}}) {
    std::vector<uint8_t> bytes = good;
    bytes[2] = static_cast<uint8_t>(c.count >> 8);
    bytes[3] = static_cast<uint8_t>(c.count);
    bytes[4] = static_cast<uint8_t>(c.current >> 8);
    bytes[5] = static_cast<uint8_t>(c.current);
    FaceSet set(6);
    MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    set.Read(in);
    EXPECT_EQ(in.status(), 0);
    EXPECT_EQ(set.FaceCount(), c.expectedCount) << c.count;
    EXPECT_EQ(set.CurrentFace(), c.expectedCurrent) << c.current;
  }
}

// The version word is 2, which the set rejects with kRecordFormatErr after reading only those two
// bytes; the current face keeps the 1 given by the constructor.
TEST_F(FaceSets, ABadVersionLeavesTheFacesAlone) {
  FaceSet set(6);
  FillColourFaces(set);
  FaceSource* first = set.Face(0);
  Bytes b;
  b.U16(2).U16(6).U16(1);
  MemoryReadStream in(b.data(), b.size());
  set.Read(in);
  EXPECT_EQ(in.status(), kRecordFormatErr);
  EXPECT_EQ(in.position(), 2);
  EXPECT_EQ(set.Face(0), first);
  EXPECT_EQ(set.CurrentFace(), 1);
}

// The cut steps by 1 through the first 80 bytes and near the end, and by 13 in between. Each
// prefix must leave the same face pointers, count, current face and written bytes, so nothing a
// failed read has taken in may reach the set.
TEST_F(FaceSets, ATruncatedRecordFailsTheReadAndLeavesTheSetAsItWas) {
  FaceSet source(6);
  FillColourFaces(source);
  source.SetCurrentFace(3);
  const std::vector<uint8_t> bytes = Written([&](Stream& s) { source.Write(s); });
  // Every cut inside the header and the first face, then a sparser walk
  // that ends inside the last face.
  for (size_t cut = 0; cut < bytes.size(); cut += (cut < 80 || cut + 13 >= bytes.size() ? 1 : 13)) {
    FaceSet set(6);
    FillColourFaces(set);
    set.SetFaceCount(4);
    set.SetCurrentFace(2);
    FaceSource* before[kFaceSetSize];
    for (int16_t i = 0; i < kFaceSetSize; ++i) before[i] = set.Face(i);
    const std::vector<uint8_t> old = Written([&](Stream& s) { set.Write(s); });
    MemoryReadStream in(bytes.data(), static_cast<int32_t>(cut));
    set.Read(in);
    EXPECT_NE(in.status(), 0) << cut;
    for (int16_t i = 0; i < kFaceSetSize; ++i) EXPECT_EQ(set.Face(i), before[i]) << cut;
    EXPECT_EQ(set.FaceCount(), 4) << cut;
    EXPECT_EQ(set.CurrentFace(), 2) << cut;
    EXPECT_EQ(Written([&](Stream& s) { set.Write(s); }), old) << cut;
  }
}

// WrittenBytes expects a status of 0, so this test drives the stream itself. A null slot makes
// Write fail with kParamErr, and the handle is still disposed.
TEST_F(FaceSets, WritingAnEmptyEntryFailsTheStreamInsteadOfSkippingAFace) {
  FaceSet set(6);
  FillColourFaces(set);
  set.ReplaceFace(nullptr, 2);
  MemHandle* handle = nullptr;
  int16_t status = 0;
  {
    HandleStream out(&handle, 64);
    set.Write(out);
    status = out.status();
  }
  EXPECT_EQ(status, kParamErr);
  DisposeHandle(handle);
}

// A picture face of an old record: the legacy file reference is all there is
// of the file (2 + 4 + 64 bytes).
TEST_F(FaceSets, AVersionTwoFaceRecordReadsItsFileAsTheLegacyPart) {
  // Header layout: version, two words, a byte, then the kind byte. The two 32-bit words follow
  // from version 2 on, and the 70-byte legacy reference comes after them.
  Bytes b;
  b.U16(2).U16(1).U16(0).U8(0).U8(3);  // old numbering: 3 is a picture
  b.U32(0).U32(0);
  b.U16(1).U32(2).PStringField("SUNSET.BMP", 64);
  const int32_t recordSize = b.size();
  // A trailing word that the face must leave unread; the position check proves the read stopped at
  // 86 bytes.
  b.U16(0xBEEF);
  MemoryReadStream in(b.data(), b.size());
  FaceSource face(in);
  EXPECT_EQ(in.status(), 0);
  EXPECT_EQ(in.position(), recordSize);
  EXPECT_EQ(recordSize, 16 + 2 + 4 + 64);
  EXPECT_EQ(face.Kind(), kSourcePicture);
  // The name drops the ".BMP" extension.
  EXPECT_EQ(FileNameOf(face), "SUNSET");
}

// Version 3 has no form word: a 32-bit length and the path, then the legacy part, whose name is
// what remains.
TEST_F(FaceSets, AVersionThreeFaceRecordWithBothFormsEndsWithTheLegacyName) {
  const std::string path = std::string(1, 21) + "C:\\Pictures\\beach.bmp";
  Bytes b;
  b.U16(3).U16(1).U16(0).U8(0).U8(3);
  b.U32(0).U32(0);
  b.U32(static_cast<uint32_t>(path.size())).Raw(path);
  b.U16(1).U32(2).PStringField("BEACH~1.BMP", 64);
  MemoryReadStream in(b.data(), b.size());
  FaceSource face(in);
  EXPECT_EQ(in.status(), 0);
  EXPECT_EQ(in.position(), b.size());
  EXPECT_EQ(FileNameOf(face), "BEACH~1");
}

// A picture face record of each version, its file reference in the form the
// version has: legacy only (1, 2), path then legacy (3), a form word from 4
// on (form 1 with the legacy part in 4, form 2 without it in 5 to 7).
TEST_F(FaceSets, FaceRecordsOfEveryVersionReadTheirFileReference) {
  // The path is length-prefixed, as the reference's handle holds it.
  const std::string text = "C:\\Pics\\shot.bmp";
  const std::string path = std::string(1, static_cast<char>(text.size())) + text;
  // The fields added at each version are written exactly as the versions lay them out. From 7 on,
  // the kind byte uses kSourcePicture instead of the old number 3.
  for (uint16_t v = 1; v <= kFaceRecordVersion; ++v) {
    SCOPED_TRACE(v);
    Bytes b;
    b.U16(v).U16(1).U16(0).U8(0);
    if (v >= 6) b.U8(0);
    if (v >= 7) b.U8(1).U16(0);
    b.U8(v >= 7 ? kSourcePicture : 3);
    if (v >= 2) b.U32(5).U32(2);
    if (v == 5) b.U8(2).U8(0xAA).U8(0xBB);
    if (v == 6) b.U8(1).U32(1).U32(2);
    if (v >= 7) b.U16(1).U16(0).U16(0);  // an empty filter list
    if (v >= 3) {
      if (v >= 4) b.U16(v == 4 ? 1 : 2);
      b.U32(static_cast<uint32_t>(path.size())).Raw(path);
    }
    // Only versions up to 4 carry the legacy part.
    if (v <= 4) b.U16(1).U32(2).PStringField("SHOT.BMP", 64);
    const int32_t recordSize = b.size();
    b.U16(0xBEEF);
    MemoryReadStream in(b.data(), b.size());
    FaceSource face(in);
    EXPECT_EQ(in.status(), 0);
    EXPECT_EQ(in.position(), recordSize);
    EXPECT_EQ(face.Kind(), kSourcePicture);
    // Up to version 4 the name comes from the uppercase legacy field. From 5 on it comes from the
    // path, without its folder and extension.
    EXPECT_EQ(FileNameOf(face), v <= 4 ? "SHOT" : "shot");
    if (v >= 2) {
      // The first 32-bit word after the kind byte is what MovieStart returns.
      EXPECT_EQ(face.MovieStart(), 5);
    }
  }
}

// A path with two dots: only the last extension is dropped, so the name is "take.final". Writing
// the face that was read back must reproduce the first write byte for byte.
TEST_F(FaceSets, AFileFaceRoundTripsThroughItsVersionSevenRecord) {
  FaceSource face(9, 0);
  face.SetKind(kSourceMovie);
  const std::string path = "/media/clips/take.final.mov";
  uint8_t p[kPStringBytes];
  CToPString(path.c_str(), p, kPStringMaxChars);
  face.FileRef()->SetPath(p);
  const std::vector<uint8_t> bytes = Written([&](Stream& s) { face.Write(s); });
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  FaceSource back(in);
  EXPECT_EQ(in.status(), 0);
  EXPECT_EQ(back.Kind(), kSourceMovie);
  EXPECT_EQ(FileNameOf(back), "take.final");
  EXPECT_EQ(Written([&](Stream& s) { back.Write(s); }), bytes);
}

}  // namespace
}  // namespace korvo
