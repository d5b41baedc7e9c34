// Resources carried inside each library: the PiPL that tells a host what the
// library is, the message string table and the version record.
//
// They live in one dedicated section of the library (kResourceSectionName),
// as one container:
//
//   offset  size  field (all little-endian)
//   0       4     magic "KRSC"
//   4       2     container format version (1)
//   6       2     entry count
//   8       ...   entries, one after another:
//                   0   4  type (a four-character code such as "PIPL", or a
//                          small number: 2 bitmap, 6 string table, 16 version)
//                   4   4  id
//                   8   2  language (1033: US English)
//                   10  2  reserved, 0
//                   12  4  data length in bytes
//                   16  n  data, then zero bytes up to the next multiple of 4
//
// Readers check every length against the bytes they were given; a container
// that does not fit is refused as a whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo {

inline constexpr const char kResourceSectionName[] = "korvo_rsrc";

// A four-character code as a 32-bit number, first character in the high byte.
constexpr uint32_t FourCC(const char (&s)[5]) noexcept {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}
// The four characters of a code, for messages.
std::string FourCCText(uint32_t code);

inline constexpr uint32_t kResourceTypePiPL = FourCC("PIPL");
// A bitmap is a packed 32-bit DIB stored bottom-up whose pixels are in the
// image's byte order (alpha, red, green, blue), not a file's blue, green,
// red, alpha: korvo-rc turns them at build time.
inline constexpr uint32_t kResourceTypeBitmap = 2;
inline constexpr uint32_t kResourceTypeStringTable = 6;
inline constexpr uint32_t kResourceTypeVersion = 16;

inline constexpr uint32_t kPiPLResourceId = 16000;
inline constexpr uint32_t kVersionResourceId = 1;
inline constexpr uint16_t kLanguageUSEnglish = 1033;

// Message n of the framework is string 42000 + n.
inline constexpr uint32_t kMessageStringBase = 42000;
inline constexpr uint32_t kMessageStringCount = 16;
// The sixteen texts of strings 42000..42015; ids without a message are "".
extern const std::array<const char*, kMessageStringCount> kMessageTexts;

// ---------------------------------------------------------------------------
// The container.

struct ResourceView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct Resource {
  uint32_t type = 0;
  uint32_t id = 0;
  uint16_t language = kLanguageUSEnglish;
  std::vector<uint8_t> data;
};

struct ResourceEntry {
  uint32_t type = 0;
  uint32_t id = 0;
  uint16_t language = 0;
  ResourceView bytes;
};

std::vector<uint8_t> BuildResourceContainer(const std::vector<Resource>& resources);

// Every entry of a container; false (and no entries) when any length does
// not fit the bytes given or the header is not ours.
bool ParseResourceContainer(const uint8_t* data, size_t size, std::vector<ResourceEntry>* entries);

// The first entry of that type, id and language; false when there is none
// or the container is damaged. Allocates nothing.
bool FindResourceIn(const uint8_t* data, size_t size, uint32_t type, uint32_t id, uint16_t language,
                    ResourceView* view) noexcept;

// The same in the resources of the library (or program) this code is linked
// into; false when it carries none.
bool FindOwnResource(uint32_t type, uint32_t id, uint16_t language, ResourceView* view) noexcept;
// The whole resource section of this library, or an empty view.
ResourceView OwnResourceSection() noexcept;

// String `id` of this library's string table (block id / 16 + 1, US English),
// converted to 8-bit characters (code units above 255 become '?'), at most
// 255 of them. False when the library has no string table, the block is
// damaged, or the string is empty.
bool LoadOwnString(uint32_t id, std::string& out);

// ---------------------------------------------------------------------------
// The PiPL: an effect's declaration to the host.

inline constexpr uint32_t kPiPLVendor = FourCC("8BIM");
inline constexpr uint32_t kPiPLKindEffect = FourCC("eFKT");
inline constexpr uint32_t kEffectVersion30 = 0x00180600;  // 3.0, release, build 0

struct PiPLInfo {
  uint32_t kind = kPiPLKindEffect;
  std::string name;
  std::string category;
  std::string entryPoint = "main";
  int32_t interfaceVersion = 2;
  int32_t interfaceSubversion = 11;
  uint32_t effectVersion = kEffectVersion30;
  int16_t infoFlags = 0;
  uint32_t globalOutFlags = 0;
  std::string matchName;
  int32_t aeFlags = 0;
  int32_t aeReserved = 0;
};

struct PiPLProperty {
  uint32_t vendor = 0;
  uint32_t key = 0;
  uint32_t id = 0;
  uint32_t offset = 0;  // of the property header within the resource
  ResourceView data;    // the declared data length
};

struct PiPL {
  uint16_t resourceVersion = 0;
  uint32_t listVersion = 0;
  std::vector<PiPLProperty> properties;
};

// The twelve properties in their fixed order. Names longer than 255
// characters are cut (a length byte holds the count).
std::vector<uint8_t> BuildPiPL(const PiPLInfo& info);

// Splits a PiPL into its properties; false when a count or length does not
// fit (every property's padding must be present too).
bool ParsePiPL(const uint8_t* data, size_t size, PiPL* out);

// Reads the values of a parsed PiPL and checks that it declares an effect:
// resource version 1, vendor 8BIM throughout, kind eFKT, a name and an entry
// point. `why` names the first problem.
bool DecodePiPL(const PiPL& pipl, PiPLInfo* info, std::string* why);

// ---------------------------------------------------------------------------
// String tables: one block holds 16 strings, each a 16-bit count of UTF-16
// code units followed by the units; an empty string has count 0.

inline constexpr uint32_t StringBlockId(uint32_t stringId) noexcept { return stringId / 16 + 1; }

// Texts are 8-bit characters (each becomes one code unit).
std::vector<uint8_t> BuildStringBlock(const std::array<std::string, 16>& texts);
bool ParseStringBlock(const uint8_t* data, size_t size, std::array<std::u16string, 16>* texts);

// ---------------------------------------------------------------------------
// The version record (a simple form of our own):
//
//   offset  size  field (little-endian)
//   0       4     magic "KVER"
//   4       2     record version (1)
//   6       8     file version: major, minor, fix, build (16 bits each)
//   14      8     product version, the same way
//   22      4     file type (2: dynamic library)
//   26      4     operating system (0x00040004: 32-bit Windows NT)
//   30      2     language (0x0409)
//   32      2     code page (0x04B0: Unicode)
//   34      2     string count
//   36      ...   strings: 16-bit key length, key bytes, 16-bit value
//                 length, value bytes (8-bit text, no terminator)

struct VersionInfo {
  std::array<uint16_t, 4> fileVersion{3, 0, 0, 0};
  std::array<uint16_t, 4> productVersion{3, 0, 0, 0};
  uint32_t fileType = 2;
  uint32_t operatingSystem = 0x00040004;
  uint16_t language = 0x0409;
  uint16_t codePage = 0x04B0;
  std::vector<std::pair<std::string, std::string>> strings;
};

// The version record of a plug-in with our company, product and comment.
VersionInfo StandardVersionInfo(const std::string& displayName, const std::string& internalName);
std::vector<uint8_t> BuildVersionResource(const VersionInfo& info);
bool ParseVersionResource(const uint8_t* data, size_t size, VersionInfo* out);

}  // namespace korvo
