/*
 * Tests the resource formats that the platform layer builds and reads: PiPL property lists for the
 * ten effect libraries, 16-entry string blocks and the message table, the resource container and
 * its lookup, the version resource, and the resources this test program carries. Most tests build
 * bytes with a Build function and parse them back. They then check that every truncated prefix and
 * a set of damaged length fields are refused. Prefix copies each cut into its own vector of
 * exactly that size, so a parser that reads past the cut leaves the vector's storage.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pf.h"
#include "platform/resources.h"

namespace korvo {
namespace {

// The ten libraries as a host sees them.
struct LibraryPiPL {
  // Used as both the display name and the match name.
  const char* name;
  const char* category;
  // Global out flags, expected back unchanged after decoding.
  uint32_t flags;
  // Expected byte length of the built PiPL.
  size_t size;
};
const LibraryPiPL kLibraries[] = {
    {"Korvo FX DVE", "Perspective", 0x8001, 286},
    {"Korvo FX Cube", "Perspective", 0x41, 286},
    {"Korvo FX Sphere", "Perspective", 0x05, 286},
    {"Korvo FX Brightness-Contrast", "Korvo FX Color", 0x05, 322},
    {"Korvo FX Cylinder", "Perspective", 0x05, 294},
    {"Korvo FX Ripple", "Distort", 0x05, 282},
    {"Korvo FX Bulge", "Distort", 0x05, 282},
    {"Korvo FX Wave", "Distort", 0x05, 282},
    {"Korvo FX Chroma", "Keying", 0x41, 282},
    {"Korvo FX Page Turn", "Perspective", 0x05, 294},
};

// Only name, category, match name and global out flags are set here. The kind, entry point,
// versions and other flags that the tests check come from PiPLInfo's defaults or from BuildPiPL.
PiPLInfo InfoFor(const LibraryPiPL& lib) {
  PiPLInfo info;
  info.name = lib.name;
  info.category = lib.category;
  info.matchName = lib.name;
  info.globalOutFlags = lib.flags;
  return info;
}

// Exactly `bytes`, on the heap, so that a read past the end is caught.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t n) {
  return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(PiPL, AllTenLibrariesHaveTheirSizesAndParseAsTwelveProperties) {
  const char* keys[] = {"kind", "name", "catg", "wx86", "ePVR", "eSVR",
                        "eVER", "eINF", "eGLO", "eMNA", "aeFL", "aeRD"};
  for (const LibraryPiPL& lib : kLibraries) {
    SCOPED_TRACE(lib.name);
    const std::vector<uint8_t> bytes = BuildPiPL(InfoFor(lib));
    // For the DVE, a 10-byte header, 12 property headers of 16 bytes and 84 data bytes give 286.
    // Ripple's category "Distort" pads to 8 bytes instead of 12, giving 282.
    EXPECT_EQ(bytes.size(), lib.size);
    PiPL pipl;
    ASSERT_TRUE(ParsePiPL(bytes.data(), bytes.size(), &pipl));
    EXPECT_EQ(pipl.resourceVersion, 1);
    EXPECT_EQ(pipl.listVersion, 0u);
    ASSERT_EQ(pipl.properties.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
      // Keys and the 8BIM vendor compare as text here, while in the bytes each code is stored
      // reversed, as DveBytesExactly shows.
      EXPECT_EQ(FourCCText(pipl.properties[i].key), keys[i]);
      EXPECT_EQ(pipl.properties[i].vendor, FourCC("8BIM"));
      EXPECT_EQ(pipl.properties[i].id, 0u);
    }
    // A name's data is its length byte and characters, padded to 4.
    const size_t nameLength = (std::string(lib.name).size() + 1 + 3) / 4 * 4;
    EXPECT_EQ(pipl.properties[1].data.size, nameLength);
    EXPECT_EQ(pipl.properties[9].data.size, nameLength);
    // eINF declares 2 bytes; the next property starts 4 bytes after them.
    const PiPLProperty& inf = pipl.properties[7];
    EXPECT_EQ(inf.data.size, 2u);
    EXPECT_EQ(pipl.properties[8].offset, inf.offset + 16 + 4);

    PiPLInfo decoded;
    std::string why;
    // On failure DecodePiPL fills why with the reason, which is printed with the assertion.
    ASSERT_TRUE(DecodePiPL(pipl, &decoded, &why)) << why;
    EXPECT_EQ(decoded.kind, FourCC("eFKT"));
    EXPECT_EQ(decoded.name, lib.name);
    EXPECT_EQ(decoded.matchName, lib.name);
    EXPECT_EQ(decoded.category, lib.category);
    EXPECT_EQ(decoded.entryPoint, "main");
    EXPECT_EQ(decoded.interfaceVersion, 2);
    EXPECT_EQ(decoded.interfaceSubversion, 11);
    EXPECT_EQ(decoded.effectVersion, 0x00180600u);
    EXPECT_EQ(decoded.effectVersion, PF_Version(3, 0, 0, PF_Stage_RELEASE, 0));
    EXPECT_EQ(decoded.infoFlags, 0);
    EXPECT_EQ(decoded.globalOutFlags, lib.flags);
    EXPECT_EQ(decoded.aeFlags, 0);
    EXPECT_EQ(decoded.aeReserved, 0);
  }
}

TEST(PiPL, NameDataLengthsOfDveAndBrightnessContrast) {
  PiPL dve, bc;
  const auto a = BuildPiPL(InfoFor(kLibraries[0]));
  const auto b = BuildPiPL(InfoFor(kLibraries[3]));
  ASSERT_TRUE(ParsePiPL(a.data(), a.size(), &dve));
  ASSERT_TRUE(ParsePiPL(b.data(), b.size(), &bc));
  // "Korvo FX DVE" is 12 characters, 13 with its length byte, padded to 16; "Korvo FX
  // Brightness-Contrast" is 28, 29 with it, padded to 32.
  EXPECT_EQ(dve.properties[1].data.size, 16u);
  EXPECT_EQ(bc.properties[1].data.size, 32u);
}

// The DVE's PiPL, byte for byte, assembled by hand.
TEST(PiPL, DveBytesExactly) {
  // The resource header: 16-bit version 1, 32-bit list version 0 and a 32-bit property count of
  // 12, little-endian.
  std::vector<uint8_t> want = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00};
  auto prop = [&](const char* key, std::vector<uint8_t> data, uint32_t declared) {
    // Each property header holds the vendor and the key, each as a reversed four-character code,
    // then a 32-bit id of 0 and the 32-bit declared length; only the low byte of the length is
    // set, since every length here is below 256.
    const uint8_t header[] = {'M',
                              'I',
                              'B',
                              '8',
                              uint8_t(key[3]),
                              uint8_t(key[2]),
                              uint8_t(key[1]),
                              uint8_t(key[0]),
                              0,
                              0,
                              0,
                              0,
                              uint8_t(declared),
                              0,
                              0,
                              0};
    want.insert(want.end(), std::begin(header), std::end(header));
    want.insert(want.end(), data.begin(), data.end());
  };
  prop("kind", {'T', 'K', 'F', 'e'}, 4);
  prop("name", {12, 'K', 'o', 'r', 'v', 'o', ' ', 'F', 'X', ' ', 'D', 'V', 'E', 0, 0, 0}, 16);
  prop("catg", {11, 'P', 'e', 'r', 's', 'p', 'e', 'c', 't', 'i', 'v', 'e'}, 12);
  // The entry point "main" is zero-terminated and padded to 8 bytes.
  prop("wx86", {'m', 'a', 'i', 'n', 0, 0, 0, 0}, 8);
  prop("ePVR", {2, 0, 0, 0}, 4);
  prop("eSVR", {11, 0, 0, 0}, 4);
  // The packed effect version 0x00180600, little-endian.
  prop("eVER", {0x00, 0x06, 0x18, 0x00}, 4);
  // eINF declares 2 bytes but carries 4, padded to the 4-byte boundary.
  prop("eINF", {0, 0, 0, 0}, 2);
  prop("eGLO", {0x01, 0x80, 0, 0}, 4);
  prop("eMNA", {12, 'K', 'o', 'r', 'v', 'o', ' ', 'F', 'X', ' ', 'D', 'V', 'E', 0, 0, 0}, 16);
  prop("aeFL", {0, 0, 0, 0}, 4);
  prop("aeRD", {0, 0, 0, 0}, 4);
  ASSERT_EQ(want.size(), 286u);
  EXPECT_EQ(BuildPiPL(InfoFor(kLibraries[0])), want);
}

TEST(PiPL, EveryTruncationIsRefused) {
  // Brightness-Contrast, at 322 the longest of the ten, is cut at every length from 0 to 321.
  const auto bytes = BuildPiPL(InfoFor(kLibraries[3]));
  for (size_t n = 0; n < bytes.size(); ++n) {
    const auto cut = Prefix(bytes, n);
    PiPL pipl;
    EXPECT_FALSE(ParsePiPL(cut.data(), cut.size(), &pipl)) << n;
  }
}

TEST(PiPL, DamagedLengthsAreRefused) {
  const auto bytes = BuildPiPL(InfoFor(kLibraries[0]));
  struct Case {
    size_t at;
    uint32_t value;
  } cases[] = {
      {6, 0xffffffff},        // property count
      {6, 13},                // one property more than there is
      {10 + 12, 0xffffffff},  // first property's length
      {10 + 12, 0xfffffffd},  // a length whose padding would wrap
      {30 + 12, 300},         // name longer than the resource
  };
  for (const Case& c : cases) {
    auto damaged = bytes;
    // Writes a 4-byte value little-endian at the offset. Offset 6 is the property count. Offset 22
    // is the first property's declared length (10 header bytes plus 12 into its own header).
    // Offset 42 is the name's length, in the property that starts at 30. 0xfffffffd plus 3 bytes
    // of padding wraps to 0.
    for (int i = 0; i < 4; ++i) damaged[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    PiPL pipl;
    EXPECT_FALSE(ParsePiPL(damaged.data(), damaged.size(), &pipl)) << c.at << " " << c.value;
  }
}

TEST(PiPL, DecodeRefusesWhatIsNotAnEffect) {
  const auto good = BuildPiPL(InfoFor(kLibraries[0]));  // the DVE
  struct Case {
    size_t at;
    uint8_t value;
    const char* why;
  } cases[] = {
      {0, 2, "resource version"},  {10 + 16, 'X', "kind"},  // kind eFKT -> eFKX
      {10, 'X', "vendor"},                                  // first property's vendor
      {30 + 16, 200, "name"},                               // length byte beyond the name's data
      {90 + 16 + 4, 'x', "entry"},                          // wx86 loses its terminator
  };
  for (const Case& c : cases) {
    auto bytes = good;
    // The entry case fills all 8 bytes of wx86's data, at 90 plus its 16-byte header, so "main"
    // loses its terminator. Every other case changes a single byte.
    if (std::string(c.why) == "entry") {
      for (size_t i = 90 + 16; i < 90 + 24; ++i) bytes[i] = 'x';
    } else {
      bytes[c.at] = c.value;
    }
    PiPL pipl;
    // Each change keeps the byte layout intact, so parsing succeeds and only DecodePiPL refuses
    // it, with a reason.
    ASSERT_TRUE(ParsePiPL(bytes.data(), bytes.size(), &pipl)) << c.why;
    PiPLInfo info;
    std::string why;
    EXPECT_FALSE(DecodePiPL(pipl, &info, &why)) << c.why;
    EXPECT_FALSE(why.empty());
  }
}

TEST(StringTable, BlockFormatAndRoundTrip) {
  std::array<std::string, 16> texts;
  texts[0] = "ab";
  texts[3] = "Memory Allocation Failure!";
  // Each of the 16 entries is a 16-bit little-endian character count followed by that many UTF-16
  // units; an empty entry is just a count of 0.
  const auto block = BuildStringBlock(texts);
  // Two characters, fifteen other counts, 26 characters.
  ASSERT_EQ(block.size(), 2u + 4u + 14u * 2u + 2u + 26u * 2u);
  // "ab" is count 2, then 'a' and 'b' as 16-bit units; the last two bytes are entry 1's count of
  // 0.
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 8),
            (std::vector<uint8_t>{2, 0, 'a', 0, 'b', 0, 0, 0}));
  std::array<std::u16string, 16> back;
  ASSERT_TRUE(ParseStringBlock(block.data(), block.size(), &back));
  EXPECT_EQ(back[0], u"ab");
  EXPECT_EQ(back[3], u"Memory Allocation Failure!");
  EXPECT_TRUE(back[1].empty());
  EXPECT_TRUE(back[15].empty());
  for (size_t n = 0; n < block.size(); ++n) {
    const auto cut = Prefix(block, n);
    EXPECT_FALSE(ParseStringBlock(cut.data(), cut.size(), &back)) << n;
  }
}

TEST(StringTable, MessageTableIsBlock2626) {
  // A block holds 16 ids. 42000 / 16 is exactly 2625, so ids 42000..42015 map to block 2626 (the
  // quotient plus one), and 42016 starts block 2627.
  EXPECT_EQ(StringBlockId(42000), 2626u);
  EXPECT_EQ(StringBlockId(42015), 2626u);
  EXPECT_EQ(StringBlockId(42016), 2627u);
  EXPECT_STREQ(kMessageTexts[0], "----- All errors start here -----");
  EXPECT_STREQ(kMessageTexts[15],
               "Sorry, Korvo Effects only supports editing one effect at a time.");
}

// This test program carries the message table, as the single-effect plug-ins do.
TEST(StringTable, LoadOwnStringReadsThisProgramsTable) {
  struct Case {
    uint32_t id;
    bool found;
    const char* text;
  } cases[] = {
      {42000, true, "----- All errors start here -----"},
      {42001, true, "Can't Open Settings File!"},
      {42003, true, "Memory Allocation Failure!"},
      {42005, true, "Settings not compatible with this version of plug-in."},
      {42009, true, "Host Error. Read from bad handle."},
      {42012, true, "Only numbers from %d to %d are accepted!"},
      {42015, true, "Sorry, Korvo Effects only supports editing one effect at a time."},
      {42006, false, ""},  // an empty entry
      {42013, false, ""},
      {42016, false, ""},  // no such block
      {0, false, ""},
      {0xffffffff, false, ""},
  };
  for (const Case& c : cases) {
    // Every case that is not found expects empty text, so LoadOwnString must clear the stale value
    // even when it fails.
    std::string text = "stale";
    EXPECT_EQ(LoadOwnString(c.id, text), c.found) << c.id;
    EXPECT_EQ(text, c.text) << c.id;
  }
}

TEST(ResourceContainer, RoundTripAndLookup) {
  // The last two entries share type and id and differ only by language, so a lookup must match all
  // three.
  std::vector<Resource> in = {
      {kResourceTypePiPL, 16000, 1033, {1, 2, 3}},
      {kResourceTypeStringTable, 2626, 1033, {}},
      {kResourceTypeStringTable, 2626, 1031, {9, 9, 9, 9, 9}},
  };
  const auto bytes = BuildResourceContainer(in);
  // An 8-byte header, then a 16-byte header per entry plus its data padded to 4: 3 bytes take 4,
  // none take 0, and 5 take 8.
  EXPECT_EQ(bytes.size(), 8u + (16 + 4) + 16 + (16 + 8));
  std::vector<ResourceEntry> entries;
  ASSERT_TRUE(ParseResourceContainer(bytes.data(), bytes.size(), &entries));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].type, kResourceTypePiPL);
  EXPECT_EQ(entries[0].bytes.size, 3u);
  EXPECT_EQ(entries[0].bytes.data[2], 3);
  EXPECT_EQ(entries[2].language, 1031);

  ResourceView v;
  ASSERT_TRUE(FindResourceIn(bytes.data(), bytes.size(), kResourceTypeStringTable, 2626, 1031, &v));
  EXPECT_EQ(v.size, 5u);
  ASSERT_TRUE(FindResourceIn(bytes.data(), bytes.size(), kResourceTypeStringTable, 2626, 1033, &v));
  EXPECT_EQ(v.size, 0u);
  EXPECT_FALSE(FindResourceIn(bytes.data(), bytes.size(), kResourceTypePiPL, 16001, 1033, &v));
  // A null container of size 0 finds nothing.
  EXPECT_FALSE(FindResourceIn(nullptr, 0, kResourceTypePiPL, 16000, 1033, &v));
}

TEST(ResourceContainer, EveryTruncationAndDamagedLengthIsRefused) {
  const auto bytes = BuildResourceContainer(
      {{kResourceTypePiPL, 16000, 1033, {1, 2, 3, 4, 5}}, {kResourceTypeVersion, 1, 1033, {7, 7}}});
  for (size_t n = 0; n < bytes.size(); ++n) {
    const auto cut = Prefix(bytes, n);
    std::vector<ResourceEntry> entries;
    EXPECT_FALSE(ParseResourceContainer(cut.data(), cut.size(), &entries)) << n;
    // A failed parse leaves the entry list empty.
    EXPECT_TRUE(entries.empty());
    // Even the entry before the cut is not answered from a damaged container.
    ResourceView v;
    EXPECT_FALSE(FindResourceIn(cut.data(), cut.size(), kResourceTypePiPL, 16000, 1033, &v)) << n;
  }
  struct Case {
    size_t at;
    uint32_t value;
  } cases[] = {
      {6, 3},  // one entry more than there is (count is 16-bit)
      {8 + 12, 0xffffffff},
      {8 + 12, 0xfffffffe},
      {8 + 12, 29},  // one byte beyond the container
      {0, 0},        // magic
  };
  for (const Case& c : cases) {
    auto damaged = bytes;
    // Offset 6 holds the 16-bit entry count, so only 2 bytes are written there. Offset 20 is the
    // first entry's 32-bit data length; its data starts at 24, so 29 ends one byte past the
    // 52-byte container. 0xfffffffe wraps when padded, and offset 0 is the magic.
    const int width = c.at == 6 ? 2 : 4;
    for (int i = 0; i < width; ++i) damaged[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
    std::vector<ResourceEntry> entries;
    EXPECT_FALSE(ParseResourceContainer(damaged.data(), damaged.size(), &entries)) << c.at;
  }
}

TEST(VersionResource, RoundTripAndTruncation) {
  // StandardVersionInfo sets the version numbers, file type, operating system, language and code
  // page checked below, and the strings from the two names given.
  const VersionInfo info = StandardVersionInfo("Korvo FX Chroma", "KorvoFXChroma");
  const auto bytes = BuildVersionResource(info);
  // The resource starts with the four characters KVER.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "KVER");
  VersionInfo back;
  ASSERT_TRUE(ParseVersionResource(bytes.data(), bytes.size(), &back));
  EXPECT_EQ(back.fileVersion, (std::array<uint16_t, 4>{3, 0, 0, 0}));
  EXPECT_EQ(back.productVersion, (std::array<uint16_t, 4>{3, 0, 0, 0}));
  EXPECT_EQ(back.fileType, 2u);
  EXPECT_EQ(back.operatingSystem, 0x00040004u);
  EXPECT_EQ(back.language, 0x0409);
  EXPECT_EQ(back.codePage, 0x04B0);
  EXPECT_EQ(back.strings, info.strings);
  for (size_t n = 0; n < bytes.size(); ++n) {
    const auto cut = Prefix(bytes, n);
    EXPECT_FALSE(ParseVersionResource(cut.data(), cut.size(), &back)) << n;
  }
}

TEST(OwnResources, ThisProgramCarriesItsPiPLAndVersion) {
  ResourceView v;
  // This test program's own PiPL, looked up under the US English language id, decodes to its own
  // name, category and flags.
  ASSERT_TRUE(FindOwnResource(kResourceTypePiPL, kPiPLResourceId, kLanguageUSEnglish, &v));
  PiPL pipl;
  PiPLInfo info;
  std::string why;
  ASSERT_TRUE(ParsePiPL(v.data, v.size, &pipl));
  ASSERT_TRUE(DecodePiPL(pipl, &info, &why)) << why;
  EXPECT_EQ(info.name, "Korvo FX Resource Test");
  EXPECT_EQ(info.category, "Tests");
  EXPECT_EQ(info.globalOutFlags, 0x05u);

  ASSERT_TRUE(FindOwnResource(kResourceTypeVersion, kVersionResourceId, kLanguageUSEnglish, &v));
  VersionInfo version;
  ASSERT_TRUE(ParseVersionResource(v.data, v.size, &version));
  EXPECT_EQ(version.fileVersion[0], 3);
  // The same PiPL id under language 1031 is not found, because the lookup matches on language as
  // well.
  EXPECT_FALSE(FindOwnResource(kResourceTypePiPL, kPiPLResourceId, 1031, &v));
}

}  // namespace
}  // namespace korvo
