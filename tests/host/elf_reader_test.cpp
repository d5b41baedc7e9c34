/*
 * Exercises the ELF section reader and the plug-in resource reader on the built test fixture. The
 * tests find the resource section and check that its offset matches the raw file. They refuse
 * every truncated copy and every copy whose header fields are patched to bad values, and they read
 * the names, flags and tables the fixture declares. Each damage case copies the whole file,
 * overwrites a few little-endian bytes with Patch and writes the result to a temporary directory.
 * It then expects kBadFile with an error text naming the problem.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "host/elf_reader.h"
#include "host/plugin_library.h"
#include "platform/resources.h"
#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

const std::string kEffect = std::string(KORVO_HOST_FIXTURES) + "/KorvoTestEffect.so";

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Little-endian store: value 0x1234 with width 2 writes 0x34 and then 0x12. at + width must lie
// inside bytes.
void Patch(std::string& bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(ElfReader, FindsTheResourceSectionOfAPlugIn) {
  ElfSection section;
  std::string error;
  ASSERT_EQ(ReadElfSection(kEffect, kResourceSectionName, &section, &error), ElfResult::kOk)
      << error;
  std::vector<ResourceEntry> entries;
  ASSERT_TRUE(ParseResourceContainer(section.bytes.data(), section.bytes.size(), &entries));
  EXPECT_EQ(entries.size(), 3u);  // PiPL, string table, version
  // The bytes are those at the section's place in the file.
  const std::string file = testing::Slurp(kEffect);
  // The reported fileOffset must land on the container's "KRSC" tag in the unread file.
  EXPECT_EQ(file.substr(section.fileOffset, 4), "KRSC");
  EXPECT_EQ(ReadElfSection(kEffect, ".no_such_section", &section, &error), ElfResult::kNoSection);
}

TEST(ElfReader, TruncatedFilesAreRefusedOrLackTheSection) {
  testing::TempDir dir;
  const std::string file = testing::Slurp(kEffect);
  ElfSection section;
  std::string error;
  // The intact read supplies the section's offset and size that the cuts below are placed around.
  ASSERT_EQ(ReadElfSection(kEffect, kResourceSectionName, &section, &error), ElfResult::kOk);
  // Cuts at the headers, inside and just after the resources, and before the
  // section headers at the end of the file.
  std::vector<size_t> cuts = {0,
                              3,
                              4,
                              63,
                              64,
                              65,
                              section.fileOffset,
                              section.fileOffset + 1,
                              section.fileOffset + section.bytes.size() - 1,
                              file.size() - 1,
                              file.size() - 64};
  // Adds 15 evenly spaced cuts; for a 16000-byte file they fall at 1000, 2000 and so on up to
  // 15000.
  for (size_t k = 1; k < 16; ++k) cuts.push_back(file.size() * k / 16);
  for (size_t n : cuts) {
    Write(dir / "cut.so", file.substr(0, n));
    // Any prefix must be refused as a bad file, never reported as kNoSection, and must always
    // carry a message.
    EXPECT_EQ(ReadElfSection(dir / "cut.so", kResourceSectionName, &section, &error),
              ElfResult::kBadFile)
        << n;
    EXPECT_FALSE(error.empty());
  }
}

TEST(ElfReader, DamagedHeadersAreRefused) {
  testing::TempDir dir;
  const std::string file = testing::Slurp(kEffect);
  const uint64_t shoff = [&] {
    uint64_t v = 0;
    // e_shoff is the 8 bytes at 0x28, assembled from the most significant byte (0x2f) down.
    for (int i = 7; i >= 0; --i) v = (v << 8) | uint8_t(file[0x28 + i]);
    return v;
  }();
  // e_shnum, the section header count, is 2 bytes at 0x3c.
  const uint16_t shnum = static_cast<uint16_t>(uint8_t(file[0x3c]) | (uint8_t(file[0x3d]) << 8));
  struct Case {
    const char* what;
    size_t at;
    uint64_t value;
    int width;
    const char* message;
  } cases[] = {
      {"magic", 1, 'X', 1, "not an ELF"},
      {"32-bit", 4, 1, 1, "64-bit"},
      {"big-endian", 5, 2, 1, "little-endian"},
      {"no section headers", 0x28, 0, 8, "no section headers"},
      {"section headers beyond the end", 0x28, file.size(), 8, "outside"},
      {"huge section header offset", 0x28, ~uint64_t{0} - 8, 8, "outside"},
      {"entry size", 0x3a, 40, 2, "header size"},
      {"too many sections", 0x3c, 0xfff0, 2, "outside"},
      {"name table index", 0x3e, shnum, 2, "index"},
  };
  // "entry size" sets the header size to 40 where 64 is expected. "name table index" sets it to
  // shnum, one past the last section.
  for (const Case& c : cases) {
    std::string bytes = file;
    Patch(bytes, c.at, c.value, c.width);
    Write(dir / "bad.so", bytes);
    ElfSection section;
    std::string error;
    EXPECT_EQ(ReadElfSection(dir / "bad.so", kResourceSectionName, &section, &error),
              ElfResult::kBadFile)
        << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
  // Every section header in turn pointing its bytes beyond the file: the
  // name table, or our section, is then refused; never read past the end.
  for (uint16_t i = 1; i < shnum; ++i) {
    std::string bytes = file;
    // Header i sits at shoff + 64 i and its offset field at 0x18. Pointing it 2 bytes before the
    // end makes any longer section run past the file. The loop skips index 0, the null header.
    Patch(bytes, shoff + i * 64 + 0x18, file.size() - 2, 8);  // offset
    Write(dir / "bad.so", bytes);
    ElfSection section;
    std::string error;
    const ElfResult r = ReadElfSection(dir / "bad.so", kResourceSectionName, &section, &error);
    // Refusal also passes; an accepted read must stay within the file.
    if (r == ElfResult::kOk) {
      EXPECT_LE(section.fileOffset + section.bytes.size(), file.size());
    }
  }
}

TEST(PluginResources, FixtureDeclaresItselfAndItsTables) {
  PluginResources r;
  std::string error;
  ASSERT_TRUE(ReadPluginResources(kEffect, &r, &error)) << error;
  EXPECT_EQ(r.pipl.name, "Korvo Test Effect");
  EXPECT_EQ(r.pipl.category, "Tests");
  EXPECT_EQ(r.pipl.globalOutFlags, 0x05u);
  EXPECT_EQ(r.pipl.entryPoint, "main");
  EXPECT_TRUE(r.hasStringTable);
  EXPECT_EQ(r.messageCount, 11);
  ASSERT_TRUE(r.hasVersion);
  EXPECT_EQ(r.version.fileVersion, (std::array<uint16_t, 4>{3, 0, 0, 0}));
  // This fixture is built without a PiPL, so the read must fail and say so.
  EXPECT_FALSE(
      ReadPluginResources(std::string(KORVO_HOST_FIXTURES) + "/KorvoTestNoPiPL.so", &r, &error));
  EXPECT_NE(error.find("no PiPL"), std::string::npos) << error;
}

}  // namespace
}  // namespace korvo::host
