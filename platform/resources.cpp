/*
 * Builds and parses little-endian binary records: a resource container of typed, numbered,
 * language-tagged entries, a PiPL property list, string-table blocks and a version record.
 * Builders append through Writer. Parsers read through Reader, whose every read is bounds-checked,
 * so damaged input gives false instead of a read past the end. At run time FindOwnResource takes
 * the library's own container from between its korvo_rsrc section symbols, and LoadOwnString
 * decodes one of a block's sixteen strings from it. The PiPL, string-block and version parsers
 * fill a local and move it out only on success.
 */
#include "platform/resources.h"

#include <algorithm>
#include <cstring>
#include <new>

// The linker marks the ends of our resource section. Weak, so that a library
// or program without resources links and simply finds none; hidden, so that
// each plug-in sees its own section and exports nothing more than `main`.
extern "C" {
extern const uint8_t __start_korvo_rsrc[] __attribute__((weak, visibility("hidden")));
extern const uint8_t __stop_korvo_rsrc[] __attribute__((weak, visibility("hidden")));
}

namespace korvo {

// Indexed by message number. Entry 0 is a marker line rather than an error, and the empty strings
// fill numbers that have no message. The range message has two %d conversions, so whoever formats
// it must pass two ints.
const std::array<const char*, kMessageStringCount> kMessageTexts = {
    "----- All errors start here -----",
    "Can't Open Settings File!",
    "Picture File Not Found!",
    "Memory Allocation Failure!",
    "Keyframe already exists at this point.",
    "Settings not compatible with this version of plug-in.",
    "",
    "",
    "",
    "Host Error. Read from bad handle.",
    "Bad or Missing Picture File!",
    "Bad or Missing Movie File!",
    "Only numbers from %d to %d are accepted!",
    "",
    "",
    "Sorry, Korvo Effects only supports editing one effect at a time.",
};

namespace {

// Every container starts with this tag and version; WalkContainer rejects any other version.
constexpr char kContainerMagic[4] = {'K', 'R', 'S', 'C'};
constexpr uint16_t kContainerVersion = 1;

constexpr char kVersionMagic[4] = {'K', 'V', 'E', 'R'};
constexpr uint16_t kVersionRecordVersion = 1;

// The PiPL header is a 2-byte resource version and two 4-byte words, 10 bytes in all; each
// property header is four 4-byte words, 16 bytes.
constexpr size_t kPiPLHeaderSize = 10;
constexpr size_t kPropertyHeaderSize = 16;

// Rounds up to a multiple of 4: 5 gives 8, while 8 and 0 stay as they are.
constexpr size_t PadTo4(size_t n) noexcept { return (n + 3) & ~static_cast<size_t>(3); }

// Little-endian writing.
class Writer {
 public:
  // Only a reference is held, so the vector must outlive the Writer; every write appends.
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  // Low byte first: U16(0x1234) appends 34 12, and U32 writes its low half before its high half.
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void Bytes(const uint8_t* p, size_t n) {
    if (n == 0) return;
    const size_t at = out_.size();
    out_.resize(at + n);
    std::memcpy(out_.data() + at, p, n);
  }
  void Tag(const char (&tag)[4]) { Bytes(reinterpret_cast<const uint8_t*>(tag), 4); }
  void PadTo4() {
    while (out_.size() % 4 != 0) out_.push_back(0);
  }
  size_t Size() const { return out_.size(); }
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  std::vector<uint8_t>& out_;
};

// Little-endian reading that never passes the end: every read checks the
// remaining bytes first and a failed read latches.
class Reader {
 public:
  // A null data pointer counts as empty input, so every later read fails.
  Reader(const uint8_t* data, size_t size) noexcept : data_(data), size_(data ? size : 0) {}
  bool U8(uint8_t* v) noexcept {
    if (!Need(1)) return false;
    *v = data_[pos_++];
    return true;
  }
  bool U16(uint16_t* v) noexcept {
    if (!Need(2)) return false;
    *v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t* v) noexcept {
    if (!Need(4)) return false;
    *v = static_cast<uint32_t>(data_[pos_]) | (static_cast<uint32_t>(data_[pos_ + 1]) << 8) |
         (static_cast<uint32_t>(data_[pos_ + 2]) << 16) |
         (static_cast<uint32_t>(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return true;
  }
  // A view of the next n bytes.
  bool View(size_t n, ResourceView* v) noexcept {
    if (!Need(n)) return false;
    v->data = data_ + pos_;
    v->size = n;
    pos_ += n;
    return true;
  }
  // The next four bytes, which must be `tag`.
  bool Tag(const char (&tag)[4]) noexcept {
    if (!Need(4)) return false;
    for (int i = 0; i < 4; ++i)
      if (data_[pos_ + i] != static_cast<uint8_t>(tag[i])) return false;
    pos_ += 4;
    return true;
  }
  bool Skip(size_t n) noexcept {
    if (!Need(n)) return false;
    pos_ += n;
    return true;
  }
  size_t Position() const noexcept { return pos_; }
  size_t Remaining() const noexcept { return size_ - pos_; }

 private:
  // Comparing against size_ - pos_ instead of pos_ + n means a huge n cannot wrap around; pos_
  // never passes size_, so the subtraction cannot underflow.
  bool Need(size_t n) noexcept { return n <= size_ - pos_; }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// There is no bounds check here; callers must first prove that four bytes exist, as ReadInt32 does
// with its size test.
uint32_t ReadU32At(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Walks the entries of a container; `visit` answers true to stop early.
template <typename Visit>
bool WalkContainer(const uint8_t* data, size_t size, Visit&& visit) noexcept {
  // Layout: tag, u16 version and u16 count, then for each entry a u32 type, u32 id, u16 language,
  // u16 reserved and u32 length, followed by the data and zeros up to a multiple of 4.
  Reader r(data, size);
  uint16_t version = 0, count = 0;
  if (!r.Tag(kContainerMagic) || !r.U16(&version) || !r.U16(&count)) return false;
  if (version != kContainerVersion) return false;
  for (uint32_t i = 0; i < count; ++i) {
    ResourceEntry e;
    uint16_t reserved = 0;
    uint32_t length = 0;
    if (!r.U32(&e.type) || !r.U32(&e.id) || !r.U16(&e.language) || !r.U16(&reserved) ||
        !r.U32(&length))
      return false;
    if (!r.View(length, &e.bytes)) return false;
    // Padding follows the entry's own length, so 5 data bytes skip 3. With an 8-byte header and
    // 16-byte entry headers, every entry starts 4-aligned from the start of the container.
    if (!r.Skip(PadTo4(length) - length)) return false;
    // A visitor answering true ends the walk as a success, so entries after it are never checked.
    if (visit(e)) return true;
  }
  return true;
}

void WriteCode(Writer& w, uint32_t code) { w.U32(code); }

// A length-prefixed string property value: length byte, characters, zeros up
// to a multiple of 4. The declared length includes the padding.
std::vector<uint8_t> PascalData(const std::string& s) {
  // Strings longer than 255 are cut so the length fits its byte; "abc" takes 4 bytes and "abcd"
  // takes 8.
  const size_t n = std::min<size_t>(s.size(), 255);
  std::vector<uint8_t> d(PadTo4(n + 1), 0);
  d[0] = static_cast<uint8_t>(n);
  for (size_t i = 0; i < n; ++i) d[i + 1] = static_cast<uint8_t>(s[i]);
  return d;
}

std::vector<uint8_t> CStringData(const std::string& s) {
  // There is always at least one zero after the text: 3 characters take 4 bytes, and 4 take 8.
  std::vector<uint8_t> d(PadTo4(s.size() + 1), 0);
  for (size_t i = 0; i < s.size(); ++i) d[i] = static_cast<uint8_t>(s[i]);
  return d;
}

std::vector<uint8_t> Int32Data(uint32_t v) {
  std::vector<uint8_t> d;
  Writer w(d);
  w.U32(v);
  return d;
}

bool ReadPascal(const ResourceView& v, std::string* out) {
  // The length byte must fit inside the view; padding after the characters is ignored.
  if (v.size < 1 || static_cast<size_t>(v.data[0]) + 1 > v.size) return false;
  out->assign(reinterpret_cast<const char*>(v.data + 1), v.data[0]);
  return true;
}

bool ReadCString(const ResourceView& v, std::string* out) {
  // Stops at the first zero, so padding after the terminator is ignored.
  const uint8_t* end = std::find(v.data, v.data + v.size, uint8_t{0});
  if (end == v.data + v.size) return false;  // no terminator inside the data
  out->assign(reinterpret_cast<const char*>(v.data), static_cast<size_t>(end - v.data));
  return true;
}

bool ReadInt32(const ResourceView& v, uint32_t* out) {
  // Exactly four bytes are required, so a property declared longer or shorter is malformed.
  if (v.size != 4) return false;
  *out = ReadU32At(v.data);
  return true;
}

}  // namespace

// Bytes are taken from the most significant down, and any byte outside 0x20 to 0x7E becomes '?',
// so the text is always four printable characters.
std::string FourCCText(uint32_t code) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((code >> shift) & 0xff);
    s.push_back(c >= 0x20 && c < 0x7f ? c : '?');
  }
  return s;
}

// ---------------------------------------------------------------------------
// Container.

std::vector<uint8_t> BuildResourceContainer(const std::vector<Resource>& resources) {
  std::vector<uint8_t> out;
  Writer w(out);
  w.Tag(kContainerMagic);
  w.U16(kContainerVersion);
  // The count field is 16 bits, so at most 65535 entries are written, and the loop stops at the
  // same number so that the count matches the entries.
  w.U16(static_cast<uint16_t>(std::min<size_t>(resources.size(), 0xffff)));
  size_t written = 0;
  for (const Resource& r : resources) {
    if (written++ == 0xffff) break;
    w.U32(r.type);
    w.U32(r.id);
    w.U16(r.language);
    w.U16(0);
    w.U32(static_cast<uint32_t>(r.data.size()));
    w.Bytes(r.data.data(), r.data.size());
    w.PadTo4();
  }
  return out;
}

bool ParseResourceContainer(const uint8_t* data, size_t size, std::vector<ResourceEntry>* entries) {
  // entries is cleared first, so a damaged container leaves the caller an empty list rather than
  // partial entries.
  entries->clear();
  std::vector<ResourceEntry> found;
  const bool ok = WalkContainer(data, size, [&](const ResourceEntry& e) {
    found.push_back(e);
    return false;
  });
  if (ok) entries->swap(found);
  return ok;
}

bool FindResourceIn(const uint8_t* data, size_t size, uint32_t type, uint32_t id, uint16_t language,
                    ResourceView* view) noexcept {
  bool hit = false;
  ResourceView result;
  // The whole container is walked even after a hit, so that a damaged
  // container answers nothing rather than whatever came before the damage.
  const bool ok = WalkContainer(data, size, [&](const ResourceEntry& e) {
    // Only the first matching entry is kept; later duplicates are ignored.
    if (!hit && e.type == type && e.id == id && e.language == language) {
      hit = true;
      result = e.bytes;
    }
    return false;
  });
  if (!ok || !hit) return false;
  if (view) *view = result;
  return true;
}

// Both symbols are weak and null when no such section was linked; a stop that is not past start
// also gives an empty view.
ResourceView OwnResourceSection() noexcept {
  const uint8_t* start = __start_korvo_rsrc;
  const uint8_t* stop = __stop_korvo_rsrc;
  if (start == nullptr || stop == nullptr || stop <= start) return {};
  return {start, static_cast<size_t>(stop - start)};
}

bool FindOwnResource(uint32_t type, uint32_t id, uint16_t language, ResourceView* view) noexcept {
  const ResourceView section = OwnResourceSection();
  if (section.data == nullptr) return false;
  return FindResourceIn(section.data, section.size, type, id, language, view);
}

bool LoadOwnString(uint32_t id, std::string& out) {
  try {
    out.clear();
    ResourceView block;
    // Strings are stored sixteen to a block: StringBlockId picks the block and id % 16 picks the
    // slot, so id 35 is slot 3 of its block.
    if (!FindOwnResource(kResourceTypeStringTable, StringBlockId(id), kLanguageUSEnglish, &block))
      return false;
    std::array<std::u16string, 16> texts;
    if (!ParseStringBlock(block.data, block.size, &texts)) return false;
    const std::u16string& text = texts[id % 16];
    // At most 255 UTF-16 units are copied; each unit below 256 becomes one char, and any other
    // unit becomes '?'.
    const size_t n = std::min<size_t>(text.size(), 255);
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const char16_t c = text[i];
      out.push_back(c < 256 ? static_cast<char>(c) : '?');
    }
    // An empty slot answers false, the same as a missing block.
    return !out.empty();
  } catch (...) {  // out of memory: no string
    out.clear();
    return false;
  }
}

// ---------------------------------------------------------------------------
// PiPL.

std::vector<uint8_t> BuildPiPL(const PiPLInfo& info) {
  struct Prop {
    uint32_t key;
    std::vector<uint8_t> data;
    uint32_t declared;  // data length as written in the header
  };
  std::vector<Prop> props;
  auto add = [&](const char(&key)[5], std::vector<uint8_t> data) {
    const auto n = static_cast<uint32_t>(data.size());
    props.push_back({FourCC(key), std::move(data), n});
  };
  add("kind", Int32Data(info.kind));
  add("name", PascalData(info.name));
  add("catg", PascalData(info.category));
  add("wx86", CStringData(info.entryPoint));
  add("ePVR", Int32Data(static_cast<uint32_t>(info.interfaceVersion)));
  add("eSVR", Int32Data(static_cast<uint32_t>(info.interfaceSubversion)));
  add("eVER", Int32Data(info.effectVersion));
  {
    // The info flags are two bytes; their declared length leaves out the
    // padding that follows them.
    std::vector<uint8_t> d{static_cast<uint8_t>(info.infoFlags),
                           static_cast<uint8_t>(static_cast<uint16_t>(info.infoFlags) >> 8)};
    props.push_back({FourCC("eINF"), std::move(d), 2});
  }
  add("eGLO", Int32Data(info.globalOutFlags));
  add("eMNA", PascalData(info.matchName));
  add("aeFL", Int32Data(static_cast<uint32_t>(info.aeFlags)));
  add("aeRD", Int32Data(static_cast<uint32_t>(info.aeReserved)));

  std::vector<uint8_t> out;
  Writer w(out);
  // The 10-byte header: u16 resource version, u32 list version and u32 property count.
  w.U16(1);  // resource version
  w.U32(0);  // property list version
  w.U32(static_cast<uint32_t>(props.size()));
  for (const Prop& p : props) {
    WriteCode(w, kPiPLVendor);
    WriteCode(w, p.key);
    w.U32(0);  // property id
    // For eINF this is 2, while the loop below adds two padding bytes after it; for the other
    // properties the data size already includes their padding.
    w.U32(p.declared);
    w.Bytes(p.data.data(), p.data.size());
    // Each property is padded to a multiple of 4 bytes, counted from the
    // first property (the 10-byte header leaves the list itself unaligned).
    while ((w.Size() - kPiPLHeaderSize) % 4 != 0) w.U8(0);
  }
  return out;
}

bool ParsePiPL(const uint8_t* data, size_t size, PiPL* out) {
  Reader r(data, size);
  PiPL p;
  uint32_t count = 0;
  if (!r.U16(&p.resourceVersion) || !r.U32(&p.listVersion) || !r.U32(&count)) return false;
  // Each property takes at least its header; a count beyond that is damage.
  if (count > r.Remaining() / kPropertyHeaderSize) return false;
  // With 40 bytes after the header, a count above 2 is rejected before any property is read.
  for (uint32_t i = 0; i < count; ++i) {
    PiPLProperty prop;
    // offset is where the property header starts, counted from the start of the PiPL data.
    prop.offset = static_cast<uint32_t>(r.Position());
    uint32_t length = 0;
    if (!r.U32(&prop.vendor) || !r.U32(&prop.key) || !r.U32(&prop.id) || !r.U32(&length))
      return false;
    if (!r.View(length, &prop.data)) return false;
    // Padding is measured from the end of the 10-byte header, as BuildPiPL writes it: a first
    // property of 16 + 2 bytes ends at 18 and skips 2.
    const size_t used = r.Position() - kPiPLHeaderSize;
    if (!r.Skip(PadTo4(used) - used)) return false;
    p.properties.push_back(prop);
  }
  *out = std::move(p);
  return true;
}

bool DecodePiPL(const PiPL& pipl, PiPLInfo* info, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (pipl.resourceVersion != 1)
    return fail("PiPL resource version " + std::to_string(pipl.resourceVersion) + ", expected 1");
  PiPLInfo v;
  // kind and entryPoint start empty, and the have flags record whether their properties were
  // decoded; a repeated property overwrites the earlier value.
  v.kind = 0;
  v.entryPoint.clear();
  bool haveKind = false, haveName = false, haveEntry = false;
  for (const PiPLProperty& p : pipl.properties) {
    const std::string key = FourCCText(p.key);
    // The vendor is checked before the key, so even a key this decoder skips must carry
    // kPiPLVendor.
    if (p.vendor != kPiPLVendor)
      return fail("PiPL property " + key + " has vendor " + FourCCText(p.vendor));
    bool ok = true;
    uint32_t word = 0;
    switch (p.key) {
      case FourCC("kind"):
        ok = ReadInt32(p.data, &v.kind);
        haveKind = ok;
        break;
      case FourCC("name"):
        ok = ReadPascal(p.data, &v.name);
        haveName = ok;
        break;
      case FourCC("catg"): ok = ReadPascal(p.data, &v.category); break;
      case FourCC("wx86"):
        ok = ReadCString(p.data, &v.entryPoint);
        haveEntry = ok;
        break;
      case FourCC("ePVR"):
        ok = ReadInt32(p.data, &word);
        v.interfaceVersion = static_cast<int32_t>(word);
        break;
      case FourCC("eSVR"):
        ok = ReadInt32(p.data, &word);
        v.interfaceSubversion = static_cast<int32_t>(word);
        break;
      case FourCC("eVER"): ok = ReadInt32(p.data, &v.effectVersion); break;
      case FourCC("eINF"):
        // eINF must be exactly 2 bytes, low byte first: 34 12 gives 0x1234.
        ok = p.data.size == 2;
        if (ok) v.infoFlags = static_cast<int16_t>(p.data.data[0] | (p.data.data[1] << 8));
        break;
      case FourCC("eGLO"): ok = ReadInt32(p.data, &v.globalOutFlags); break;
      case FourCC("eMNA"): ok = ReadPascal(p.data, &v.matchName); break;
      case FourCC("aeFL"):
        ok = ReadInt32(p.data, &word);
        v.aeFlags = static_cast<int32_t>(word);
        break;
      case FourCC("aeRD"):
        ok = ReadInt32(p.data, &word);
        v.aeReserved = static_cast<int32_t>(word);
        break;
      default: break;  // properties a host does not know are skipped
    }
    if (!ok) return fail("PiPL property " + key + " has malformed data");
  }
  // Required properties are checked after the loop, so their order in the list does not matter.
  if (!haveKind) return fail("PiPL has no kind");
  if (v.kind != kPiPLKindEffect)
    return fail("PiPL kind is " + FourCCText(v.kind) + ", not an effect (eFKT)");
  if (!haveName || v.name.empty()) return fail("PiPL has no name");
  if (!haveEntry || v.entryPoint.empty()) return fail("PiPL has no entry point (wx86)");
  *info = std::move(v);
  return true;
}

// ---------------------------------------------------------------------------
// String tables.

std::vector<uint8_t> BuildStringBlock(const std::array<std::string, 16>& texts) {
  std::vector<uint8_t> out;
  Writer w(out);
  for (const std::string& t : texts) {
    // Each string is a u16 unit count, then one u16 per byte, zero-extended. Bytes 0x80 to 0xFF
    // therefore become units below 256, which LoadOwnString turns back into the same bytes.
    const size_t n = std::min<size_t>(t.size(), 0xffff);
    w.U16(static_cast<uint16_t>(n));
    for (size_t i = 0; i < n; ++i) w.U16(static_cast<uint8_t>(t[i]));
  }
  return out;
}

bool ParseStringBlock(const uint8_t* data, size_t size, std::array<std::u16string, 16>* texts) {
  Reader r(data, size);
  std::array<std::u16string, 16> result;
  for (std::u16string& t : result) {
    uint16_t count = 0;
    if (!r.U16(&count)) return false;
    // The remaining bytes are checked first, so the unit reads below cannot fail and their results
    // go untested.
    if (static_cast<size_t>(count) * 2 > r.Remaining()) return false;
    t.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t unit = 0;
      r.U16(&unit);
      t[i] = static_cast<char16_t>(unit);
    }
  }
  *texts = std::move(result);
  return true;
}

// ---------------------------------------------------------------------------
// Version record.

VersionInfo StandardVersionInfo(const std::string& displayName, const std::string& internalName) {
  // Only the string pairs are set; the numeric fields keep whatever VersionInfo
  // default-constructs.
  VersionInfo v;
  v.strings = {
      {"CompanyName", "Korvo Software"},
      {"FileDescription", displayName + " video effect"},
      {"FileVersion", "3.0.0.0"},
      {"InternalName", internalName},
      {"LegalCopyright", "Copyright Korvo Software"},
      {"LegalTrademarks", "Korvo FX is a trademark of Korvo Software"},
      {"OriginalFilename", internalName + ".so"},
      {"ProductName", "Korvo FX"},
      {"ProductVersion", "3.0.0.0"},
      {"Comments", "A Korvo FX effect for hosts of the After Effects plug-in interface"},
  };
  return v;
}

std::vector<uint8_t> BuildVersionResource(const VersionInfo& info) {
  std::vector<uint8_t> out;
  Writer w(out);
  // Layout: tag, u16 record version, the file and product version words, u32 file type and OS, and
  // u16 language and code page. A u16 pair count follows, then each key and value as a u16 length
  // and bytes without a terminator.
  w.Tag(kVersionMagic);
  w.U16(kVersionRecordVersion);
  for (uint16_t x : info.fileVersion) w.U16(x);
  for (uint16_t x : info.productVersion) w.U16(x);
  w.U32(info.fileType);
  w.U32(info.operatingSystem);
  w.U16(info.language);
  w.U16(info.codePage);
  // Counts and string lengths are cut to 65535 to fit their u16 fields.
  const size_t count = std::min<size_t>(info.strings.size(), 0xffff);
  w.U16(static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    for (const std::string* s : {&info.strings[i].first, &info.strings[i].second}) {
      const size_t n = std::min<size_t>(s->size(), 0xffff);
      w.U16(static_cast<uint16_t>(n));
      w.Bytes(reinterpret_cast<const uint8_t*>(s->data()), n);
    }
  }
  return out;
}

bool ParseVersionResource(const uint8_t* data, size_t size, VersionInfo* out) {
  Reader r(data, size);
  VersionInfo v;
  uint16_t version = 0, count = 0;
  // Only record version 1 is accepted.
  if (!r.Tag(kVersionMagic) || !r.U16(&version) || version != kVersionRecordVersion) return false;
  for (uint16_t& x : v.fileVersion)
    if (!r.U16(&x)) return false;
  for (uint16_t& x : v.productVersion)
    if (!r.U16(&x)) return false;
  if (!r.U32(&v.fileType) || !r.U32(&v.operatingSystem) || !r.U16(&v.language) ||
      !r.U16(&v.codePage) || !r.U16(&count))
    return false;
  for (uint16_t i = 0; i < count; ++i) {
    std::string parts[2];
    for (std::string& s : parts) {
      uint16_t n = 0;
      ResourceView view;
      if (!r.U16(&n) || !r.View(n, &view)) return false;
      // Strings are copied out, so the result does not point into data.
      s.assign(reinterpret_cast<const char*>(view.data), view.size);
    }
    v.strings.emplace_back(std::move(parts[0]), std::move(parts[1]));
  }
  *out = std::move(v);
  return true;
}

}  // namespace korvo
