/*
 * Tests a file wrapper opened by length-prefixed paths, a path reference that keeps such a string
 * in a handle, and a lookup that can fall back to the folder named by KORVO_MEDIA_DIR. Each test
 * makes its files in a ScratchDir that is removed with its contents at the end. Text and P convert
 * between std::string and length-prefixed strings, and MediaDirSetting changes the environment
 * only for one test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host_interface/pstring.h"
#include "plugin_framework/media_file.h"
#include "tests/media/media_test_util.h"

namespace korvo {
namespace {

using testing::HandleOwner;
using testing::ScratchDir;

// The first byte is the length and the text follows it, so the bytes {3,'a','b','c'} give "abc".
std::string Text(const uint8_t* p) {
  return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

struct P {
  PString s;
  // 255 is the most a single length byte can count.
  explicit P(const std::string& text) { CToPString(text.c_str(), s, 255); }
};

// Sets KORVO_MEDIA_DIR for one test and puts the old value back.
class MediaDirSetting {
 public:
  explicit MediaDirSetting(const char* value) {
    // The old value is recorded only when the variable exists, so "set but empty" is told apart
    // from "unset" and restored as it was.
    if (const char* old = std::getenv("KORVO_MEDIA_DIR")) old_ = old, had_ = true;
    if (value)
      ::setenv("KORVO_MEDIA_DIR", value, 1);
    else
      ::unsetenv("KORVO_MEDIA_DIR");
  }
  // Restores whichever of the two states the constructor found, unsetting the variable if it was
  // absent before.
  ~MediaDirSetting() {
    if (had_)
      ::setenv("KORVO_MEDIA_DIR", old_.c_str(), 1);
    else
      ::unsetenv("KORVO_MEDIA_DIR");
  }

 private:
  std::string old_;
  bool had_ = false;
};

// The file holds 20 bytes of 7, despite its name. After Close, each call reports not-open, and
// Size and ReadAll give 0 and null.
TEST(DiskFileTest, ReadPastTheEndIsAnIoErrorAndClosedFilesAnswerNotOpen) {
  ScratchDir dir;
  testing::WriteBytes(dir.File("ten"), std::vector<uint8_t>(20, 7));
  DiskFile file(DiskFile::kRead);
  P path(dir.File("ten"));
  ASSERT_TRUE(file.Open(path.s));
  EXPECT_EQ(file.Size(), 20);
  // Seek takes an absolute offset, so 16 leaves only 4 of the 20 bytes, and a 10-byte Read fails
  // outright instead of returning a short count.
  EXPECT_EQ(file.Seek(16), 0);
  uint8_t buffer[10];
  EXPECT_EQ(file.Read(buffer, 10), kFileIoErr);  // 4 bytes before the end
  EXPECT_EQ(file.Seek(-100), kFileSeekErr);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.Read(buffer, 1), kFileNotOpenErr);
  EXPECT_EQ(file.Write(buffer, 1), kFileNotOpenErr);
  EXPECT_EQ(file.Seek(1), kFileNotOpenErr);
  EXPECT_EQ(file.Size(), 0);
  EXPECT_EQ(file.ReadAll(), nullptr);
}

TEST(DiskFileTest, WritesAndReadsBackAWholeHandle) {
  ScratchDir dir;
  HandleOwner data(NewHandle(300));
  // Each byte is i*7 truncated to 8 bits, so i = 40 gives 280 and stores 24. This makes any
  // shifted or reordered byte show up in the memcmp.
  for (int i = 0; i < 300; ++i) data.bytes()[i] = static_cast<uint8_t>(i * 7);
  P path(dir.File("out.dat"));
  {
    // The block ends before the file is reopened, so the writer's destructor has run by the time
    // it is read.
    DiskFile out(DiskFile::kWrite);
    ASSERT_TRUE(out.Open(path.s));
    EXPECT_EQ(out.WriteHandle(data.h), 0);
  }
  DiskFile in(DiskFile::kRead);
  ASSERT_TRUE(in.Open(path.s));
  uint8_t skip[5];
  // Moving the position by 5 first shows that ReadAll does not depend on the current position.
  ASSERT_EQ(in.Read(skip, 5), 0);
  HandleOwner back(in.ReadAll());  // from the start, wherever the position is
  ASSERT_NE(back.h, nullptr);
  ASSERT_EQ(GetHandleSize(back.h), 300);
  EXPECT_EQ(std::memcmp(back.bytes(), data.bytes(), 300), 0);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("out.dat").c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and put back at once. With umask 022,
  // the expected mode is 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(DiskFileTest, NeverWritesThroughASymbolicLink) {
  ScratchDir dir;
  testing::WriteBytes(dir.File("target"), {1, 2, 3});
  // The link points at a real 3-byte file. Writing through it must fail and leave those 3 bytes,
  // while reading through it may succeed.
  ASSERT_EQ(::symlink(dir.File("target").c_str(), dir.File("link").c_str()), 0);
  DiskFile out(DiskFile::kWrite);
  EXPECT_FALSE(out.OpenPath(dir.File("link").c_str()));
  EXPECT_EQ(testing::ReadBytes(dir.File("target")).size(), 3u);
  // Reading follows the link.
  DiskFile in(DiskFile::kRead);
  EXPECT_TRUE(in.OpenPath(dir.File("link").c_str()));
}

TEST(DiskFileTest, RefusesFoldersPipesAndEmptyOrNulPaths) {
  ScratchDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears, so refusing it is what
  // keeps this test from stalling.
  ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0600), 0);
  DiskFile in(DiskFile::kRead);
  EXPECT_FALSE(in.OpenPath(dir.path().c_str()));
  EXPECT_FALSE(in.OpenPath(dir.File("pipe").c_str()));  // and does not hang
  EXPECT_FALSE(in.OpenPath(""));
  EXPECT_FALSE(in.Open(nullptr));
  testing::WriteBytes(dir.File("a"), {1});
  // The length byte will count the NUL and "junk" too, so only a reader that stops at the NUL
  // would see the real file "a". The open is expected to refuse this path.
  std::string withNul = dir.File("a");
  withNul.push_back('\0');
  withNul += "junk";
  PString p;
  p[0] = static_cast<uint8_t>(withNul.size());
  std::memcpy(p + 1, withNul.data(), withNul.size());
  EXPECT_FALSE(in.Open(p));
  DiskFile out(DiskFile::kWrite);
  EXPECT_FALSE(out.OpenPath(dir.File("pipe").c_str()));
}

TEST(FileRefTest, NameExtensionCopyAndExists) {
  struct Case {
    const char* path;
    const char* name;
    const char* ext;
  };
  // The name is what follows the last '\\', '/' or ':', and the extension starts at its last dot.
  // So "card.final.bmp" splits into "card.final" and ".bmp", while the dot in "dir.d/" does not
  // count.
  for (const Case& c :
       {Case{"C:\\clips\\a.bmp", "a", ".bmp"}, Case{"/tmp/x/card.final.bmp", "card.final", ".bmp"},
        Case{"noext", "noext", ""}, Case{"dir.d/file", "file", ""}, Case{"D:a.b", "a", ".b"},
        Case{"", "", ""}}) {
    FileRef ref(P(c.path).s);
    PString name, ext;
    ref.FileName(name);
    ref.Extension(ext);
    EXPECT_EQ(Text(name), c.name) << c.path;
    EXPECT_EQ(Text(ext), c.ext) << c.path;
  }
  FileRef none;
  PString name;
  none.FileName(name);
  EXPECT_EQ(name[0], 0);
  EXPECT_FALSE(none.Exists());

  ScratchDir dir;
  testing::WriteBytes(dir.File("here.bmp"), {1});
  FileRef ref(P(dir.File("here.bmp")).s);
  FileRef copy(ref);
  FileRef assigned;
  assigned = copy;
  // Copying and assigning each make a new handle while keeping the same path text.
  ASSERT_NE(copy.handle(), ref.handle());
  ASSERT_NE(assigned.handle(), copy.handle());
  PString a, b;
  ref.GetPath(a);
  assigned.GetPath(b);
  EXPECT_EQ(Text(a), Text(b));
  EXPECT_TRUE(assigned.Exists());
  EXPECT_FALSE(FileRef(P(dir.File("gone.bmp")).s).Exists());
}

TEST(FileRefTest, StoredLengthByteBeyondTheHandleIsCut) {
  // The handle has 4 bytes but claims a length of 200. Reading and copying both stop at the 3
  // bytes that actually follow the length byte.
  MemHandle* h = NewHandle(4);
  auto* bytes = static_cast<uint8_t*>(h->data);
  bytes[0] = 200;
  std::memcpy(bytes + 1, "abc", 3);
  FileRef ref;
  ref.Adopt(h);
  PString path;
  ref.GetPath(path);
  EXPECT_EQ(Text(path), "abc");
  FileRef copy(ref);
  copy.GetPath(path);
  EXPECT_EQ(Text(path), "abc");
}

TEST(LocateFileTest, OpensTheStoredPath) {
  ScratchDir dir;
  testing::WriteBytes(dir.File("a.bmp"), {1, 2});
  // With the variable unset, only the stored path itself can be opened.
  MediaDirSetting media(nullptr);
  FileRef ref(P(dir.File("a.bmp")).s);
  DiskFile file(DiskFile::kRead);
  EXPECT_TRUE(LocateFile(ref, file));
  EXPECT_EQ(file.Size(), 2);
}

TEST(LocateFileTest, FallsBackToTheMediaFolderByNameOnly) {
  ScratchDir media, elsewhere;
  testing::WriteBytes(media.File("a.bmp"), {1, 2, 3});
  testing::WriteBytes(elsewhere.File("secret"), {9});
  MediaDirSetting setting(media.path().c_str());
  struct Case {
    std::string stored;
    bool found;
  };
  const Case cases[] = {
      {"C:\\clips\\a.bmp", true},
      {"clips/a.bmp", true},
      {"../../a.bmp", true},                           // only the name is used
      {"..\\..\\" + elsewhere.File("secret"), false},  // never reaches outside
      {"../" + std::string(".."), false},
      {"C:\\clips\\missing.bmp", false},
  };
  // A hit rewrites the reference to the path inside the media folder. A miss leaves the stored
  // text as it was and the file closed.
  for (const Case& c : cases) {
    FileRef ref(P(c.stored).s);
    DiskFile file(DiskFile::kRead);
    EXPECT_EQ(LocateFile(ref, file), c.found) << c.stored;
    PString path;
    ref.GetPath(path);
    if (c.found) {
      EXPECT_EQ(Text(path), media.File("a.bmp"));
      EXPECT_EQ(file.Size(), 3);
    } else {
      EXPECT_EQ(Text(path), c.stored);
      EXPECT_FALSE(file.IsOpen());
    }
  }
  // A file that writes never falls back.
  FileRef ref(P("clips/a.bmp").s);
  DiskFile out(DiskFile::kWrite);
  EXPECT_FALSE(LocateFile(ref, out));
}

TEST(LocateFileTest, NoMediaFolderNoFallback) {
  ScratchDir media;
  testing::WriteBytes(media.File("a.bmp"), {1});
  // Unset and empty both turn the fallback off.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    MediaDirSetting setting(value);
    FileRef ref(P("clips/a.bmp").s);
    DiskFile file(DiskFile::kRead);
    EXPECT_FALSE(LocateFile(ref, file));
  }
}

}  // namespace
}  // namespace korvo
