/*
 * Tests SplitPath and SourceFileRef's reading and writing, where the stream version picks the
 * layout: the legacy part only in versions 1 and 2, path then legacy in 3, and a form word from 4
 * on (form 1 is path then legacy, form 2 the path alone). ReadAt sets the version, reads, and
 * checks that the version is put back. Further tests cover the name-length clamp, the path cap,
 * truncation and allocation failure, all of which must keep the stream aligned or set its status.
 * The file ends with Clear versus Dispose and with reader holders that were never opened.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dve/reader_holder.h"
#include "dve/source_file_ref.h"
#include "host_interface/mem_handle.h"
#include "host_interface/pstring.h"
#include "host_interface/stream.h"
#include "platform/memory.h"
#include "tests/dve_periphery/byte_builder.h"

namespace korvo {
namespace {

using testing::Bytes;

// Turns a length-prefixed string into std::string, using byte 0 as the count.
std::string Str(const uint8_t* p) {
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

std::string PathOf(const SourceFileRef& ref) {
  uint8_t p[kPStringBytes];
  ref.Path(p);
  return Str(p);
}

// FileName gives the name without its folder and extension, while Path gives the whole stored
// string.
std::string NameOf(const SourceFileRef& ref) {
  uint8_t p[kPStringBytes];
  ref.FileName(p);
  return Str(p);
}

// The legacy part: volume, directory id, the 64-byte name field.
Bytes Legacy(const std::string& name, int lengthByte = -1) {
  // Volume 7 and a 32-bit directory id come before the name field of kLegacyNameBytes. lengthByte
  // can stand in for the true length, to test the clamp.
  Bytes b;
  b.U16(7).U32(0x01020304).PStringField(name, kLegacyNameBytes, lengthByte);
  return b;
}

// A path as the handle holds it: a length-prefixed string.
std::string PPath(const std::string& s) { return std::string(1, static_cast<char>(s.size())) + s; }

struct ReadResult {
  int16_t status;
  int32_t position;
};

ReadResult ReadAt(SourceFileRef& ref, uint16_t version, const Bytes& bytes) {
  MemoryReadStream stream(bytes.data(), bytes.size());
  stream.set_version(version);
  ref.Read(stream);
  // Read may switch versions inside but must restore the caller's.
  EXPECT_EQ(stream.version(), version);
  return {stream.status(), stream.position()};
}

// Either separator ends the folder. A drive is a leading "X:", and the extension runs from the
// last dot of the name part. So "pic.final.bmp" keeps "pic.final" as its name, a dot inside a
// folder ("dir.d/") is no extension, and ".hidden" is all extension.
TEST(SplitPath, BothSeparatorsDriveFolderNameAndExtension) {
  struct Case {
    const char* path;
    const char* drive;
    const char* folder;
    const char* name;
    const char* extension;
  };
  const Case cases[] = {
      {"C:\\Movies\\clip.mov", "C:", "\\Movies\\", "clip", ".mov"},
      {"/home/ed/pic.final.bmp", "", "/home/ed/", "pic.final", ".bmp"},
      {"a\\b/dir.d/file", "", "a\\b/dir.d/", "file", ""},
      {"D:name.ext", "D:", "", "name", ".ext"},
      {"plain", "", "", "plain", ""},
      {"folder/", "", "folder/", "", ""},
      {".hidden", "", "", "", ".hidden"},
      {"", "", "", "", ""},
      {"C:", "C:", "", "", ""},
  };
  for (const Case& c : cases) {
    const PathParts p = SplitPath(c.path);
    EXPECT_EQ(p.drive, c.drive) << c.path;
    EXPECT_EQ(p.folder, c.folder) << c.path;
    EXPECT_EQ(p.name, c.name) << c.path;
    EXPECT_EQ(p.extension, c.extension) << c.path;
  }
}

// Position 70 is 2 + 4 + 64. The handle holds 9 bytes: one length byte and the 8 characters of
// "Clip One".
TEST(SourceFileRef, VersionsOneAndTwoReadTheLegacyPartOnly) {
  for (uint16_t v : {1, 2}) {
    SourceFileRef ref;
    Bytes b = Legacy("Clip One");
    b.U16(0xBEEF);  // the next record
    const ReadResult r = ReadAt(ref, v, b);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.position, 2 + 4 + 64) << v;
    EXPECT_EQ(PathOf(ref), "Clip One");
    EXPECT_EQ(GetHandleSize(ref.PathHandle()), 9);
  }
}

// The legacy name read last replaces the path read first.
TEST(SourceFileRef, VersionThreeWithBothFormsEndsWithTheLegacyName) {
  SourceFileRef ref;
  const std::string path = PPath("C:\\Media\\long name.mov");
  Bytes b;
  b.U32(static_cast<uint32_t>(path.size())).Raw(path).Append(Legacy("LONGNA~1.MOV"));
  const ReadResult r = ReadAt(ref, 3, b);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.position, b.size());
  EXPECT_EQ(PathOf(ref), "LONGNA~1.MOV");
  EXPECT_EQ(NameOf(ref), "LONGNA~1");
}

// In form 2 the read stops before the trailing 0xBEEF, and the name drops ".avi".
TEST(SourceFileRef, FormOneReadsPathThenLegacyFormTwoThePathOnly) {
  const std::string path = PPath("/media/take 2.avi");
  {
    SourceFileRef ref;
    Bytes b;
    b.U16(1).U32(static_cast<uint32_t>(path.size())).Raw(path).Append(Legacy("TAKE2.AVI"));
    const ReadResult r = ReadAt(ref, 4, b);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.position, b.size());
    EXPECT_EQ(PathOf(ref), "TAKE2.AVI");
  }
  {
    SourceFileRef ref;
    Bytes b;
    b.U16(2).U32(static_cast<uint32_t>(path.size())).Raw(path).U16(0xBEEF);
    const ReadResult r = ReadAt(ref, 5, b);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.position, b.size() - 2);
    EXPECT_EQ(PathOf(ref), "/media/take 2.avi");
    EXPECT_EQ(NameOf(ref), "take 2");
  }
}

// The writer produces form 2 (form word, 32-bit length, path), so a form-2 input comes back
// unchanged.
TEST(SourceFileRef, FormTwoRoundTripsByteForByteAtVersionSeven) {
  const std::string path = PPath("C:\\Clips\\intro.bmp");
  Bytes in;
  in.U16(2).U32(static_cast<uint32_t>(path.size())).Raw(path);
  SourceFileRef ref;
  ASSERT_EQ(ReadAt(ref, 7, in).status, 0);
  MemHandle* handle = nullptr;
  {
    HandleStream out(&handle, 16);
    ref.Write(out);
    EXPECT_EQ(out.status(), 0);
  }
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(GetHandleSize(handle), in.size());
  EXPECT_EQ(std::memcmp(handle->data, in.data(), in.b.size()), 0);
  DisposeHandle(handle);
}

// Six bytes: form word 2 and a zero length.
TEST(SourceFileRef, WriterUsesFormTwoEvenWithoutAPath) {
  SourceFileRef ref;
  MemHandle* handle = nullptr;
  {
    HandleStream out(&handle, 16);
    ref.Write(out);
  }
  ASSERT_EQ(GetHandleSize(handle), 6);
  const uint8_t expected[] = {0, 2, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(handle->data, expected, 6), 0);
  DisposeHandle(handle);
}

// A length byte of 200 in a 64-byte field is held at 63, so the handle holds 1 + 63 = 64 bytes.
TEST(SourceFileRef, LegacyNameLengthIsClampedTo63) {
  SourceFileRef ref;
  const ReadResult r = ReadAt(ref, 2, Legacy(std::string(63, 'n'), 200));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(PathOf(ref), std::string(63, 'n'));
  EXPECT_EQ(GetHandleSize(ref.PathHandle()), 64);
}

// Position 6 covers the form word and the length only: none of the path bytes are consumed once
// the length is over the cap.
TEST(SourceFileRef, PathLongerThanTheCapIsAFormatErrorAndNothingIsRead) {
  for (uint32_t n : {32768u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SourceFileRef ref;
    ref.SetPath(reinterpret_cast<const uint8_t*>("\x03old"));
    Bytes b;
    b.U16(2).U32(n).Raw("abc");
    const ReadResult r = ReadAt(ref, 7, b);
    EXPECT_EQ(r.status, kRecordFormatErr) << n;
    EXPECT_EQ(r.position, 6) << n;
    EXPECT_FALSE(ref.HasPath());  // reading starts by dropping the old path
  }
}

// A length equal to the cap is accepted, unlike the larger lengths above.
TEST(SourceFileRef, PathAtTheCapIsReadWhenItsBytesAreThere) {
  SourceFileRef ref;
  Bytes b;
  b.U16(2).U32(kMaxFilePathBytes);
  b.b.resize(b.b.size() + kMaxFilePathBytes, 'x');
  const ReadResult r = ReadAt(ref, 7, b);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(GetHandleSize(ref.PathHandle()), static_cast<int32_t>(kMaxFilePathBytes));
}

// Every prefix of a form-1 record, including the empty one, must end in kEofErr, never read past
// the cut, and keep no path.
TEST(SourceFileRef, TruncatedRecordsStopWithTheStatusSetAndKeepNoPath) {
  const std::string path = PPath("C:\\a.bmp");
  Bytes full;
  full.U16(1).U32(static_cast<uint32_t>(path.size())).Raw(path).Append(Legacy("A.BMP"));
  for (size_t cut = 0; cut < full.b.size(); ++cut) {
    Bytes part;
    part.b.assign(full.b.begin(), full.b.begin() + static_cast<std::ptrdiff_t>(cut));
    SourceFileRef ref;
    const ReadResult r = ReadAt(ref, 4, part);
    EXPECT_EQ(r.status, kEofErr) << cut;
    EXPECT_LE(r.position, static_cast<int32_t>(cut));
    EXPECT_FALSE(ref.HasPath()) << cut;
  }
}

// Form 3 is unknown even at version 7.
TEST(SourceFileRef, AnUnknownFormIsAFormatError) {
  SourceFileRef ref;
  Bytes b;
  b.U16(3).U32(0);
  EXPECT_EQ(ReadAt(ref, 7, b).status, kRecordFormatErr);
  EXPECT_FALSE(ref.HasPath());
}

// ArmAllocationFailure lets the given number of allocations succeed before failing, and -1 disarms
// it. In form 1 a path that cannot be stored is still consumed, so the legacy part still lines up
// and supplies the path.
TEST(SourceFileRef, APathWithoutRoomIsPassedOverAndTheRecordStillLinesUp) {
  const std::string path = PPath("C:\\Clips\\big.mov");
  for (int64_t successes : {0, 1}) {  // the handle's record, then its block
    SourceFileRef ref;
    Bytes b;
    b.U16(1).U32(static_cast<uint32_t>(path.size())).Raw(path).Append(Legacy("BIG.MOV"));
    MemoryReadStream stream(b.data(), b.size());
    stream.set_version(4);
    ArmAllocationFailure(successes);
    ref.Read(stream);
    ArmAllocationFailure(-1);
    EXPECT_EQ(stream.status(), 0) << successes;
    EXPECT_EQ(stream.position(), b.size()) << successes;
    EXPECT_EQ(PathOf(ref), "BIG.MOV") << successes;
  }
  {
    // In form 2 there is no legacy part to fall back on, so no path is kept, yet the read still
    // stops just before the trailing word.
    SourceFileRef ref;
    Bytes b;
    b.U16(2).U32(static_cast<uint32_t>(path.size())).Raw(path).U16(0xBEEF);
    MemoryReadStream stream(b.data(), b.size());
    stream.set_version(7);
    ArmAllocationFailure(1);
    ref.Read(stream);
    ArmAllocationFailure(-1);
    EXPECT_EQ(stream.status(), 0);
    EXPECT_EQ(stream.position(), b.size() - 2);
    EXPECT_FALSE(ref.HasPath());
  }
}

// The length byte claims 200 characters, but the 3-byte path has only 2 after it, so the path is
// "ab".
TEST(SourceFileRef, ALengthByteBeyondTheHandleCountsOnlyTheBytesThere) {
  SourceFileRef ref;
  Bytes b;
  b.U16(2).U32(3).U8(200).Raw("ab");
  ASSERT_EQ(ReadAt(ref, 7, b).status, 0);
  EXPECT_EQ(PathOf(ref), "ab");
  EXPECT_EQ(NameOf(ref), "ab");
}

// A zero length leaves no handle, and FileName answers the empty string.
TEST(SourceFileRef, EmptyPathGivesNoHandleAndAnEmptyName) {
  SourceFileRef ref;
  Bytes b;
  b.U16(2).U32(0);
  EXPECT_EQ(ReadAt(ref, 7, b).status, 0);
  EXPECT_FALSE(ref.HasPath());
  EXPECT_EQ(NameOf(ref), "");
}

// Clear only forgets the handle, while Dispose frees it; a second Dispose on an empty reference
// must do no harm.
TEST(SourceFileRef, ClearForgetsAndDisposeFrees) {
  SourceFileRef ref;
  ref.SetPath(reinterpret_cast<const uint8_t*>("\x05x.bmp"));
  MemHandle* kept = const_cast<MemHandle*>(ref.PathHandle());
  ref.Clear();
  EXPECT_FALSE(ref.HasPath());
  DisposeHandle(kept);  // Clear left it to us
  ref.SetPath(reinterpret_cast<const uint8_t*>("\x05y.bmp"));
  ref.Dispose();
  EXPECT_FALSE(ref.HasPath());
  ref.Dispose();
}

// Holders built from a reference that has a path but were never opened answer false, null or zero
// to every query.
TEST(ReaderHolders, EveryQueryOfAnEmptyHolderAnswersNothing) {
  SourceFileRef ref;
  ref.SetPath(reinterpret_cast<const uint8_t*>("\x0b/etc/passwd"));
  PictureReaderHolder picture(ref);
  EXPECT_FALSE(picture.IsOpen());
  EXPECT_EQ(picture.GetPicture(), nullptr);
  EXPECT_EQ(picture.LastError(), 0);
  MovieReaderHolder movie(ref);
  EXPECT_FALSE(movie.IsOpen());
  EXPECT_EQ(movie.FrameRate(), 0.0f);
  EXPECT_EQ(movie.FrameCount(), 0);
  EXPECT_EQ(movie.GetFrame(3), nullptr);
  EXPECT_EQ(movie.LastError(), 0);
}

}  // namespace
}  // namespace korvo
