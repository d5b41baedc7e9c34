/*
 * Finds one named section in a little-endian ELF64 file, reading only what it needs with pread at
 * offsets checked against the file's size. ReadElfSection validates the file header and takes the
 * real counts from section 0 when extended numbering is used. It then loads the section name table
 * and scans each section header for an exact name match, copying that section's bytes. Any failure
 * comes back as kBadFile with a message in *error; a sound file without the name gives kNoSection.
 */
#include "host/elf_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <elf.h>

#include <cerrno>
#include <cstring>

#include "host/message_text.h"

namespace korvo::host {

namespace {

// These are the ELF64 file header and section header sizes, SHT_NOBITS and SHN_XINDEX;
// kMaxSections caps the section count at 1048576, so a damaged count cannot drive a long scan.
constexpr size_t kElfHeaderSize = 64;
constexpr size_t kSectionHeaderSize = 64;
constexpr uint32_t kSectionNoBits = 8;
constexpr uint16_t kExtendedIndex = 0xffff;
constexpr uint64_t kMaxSections = 1u << 20;

// Decodes `bytes` bytes little-endian, reading from the highest address down: {0x34, 0x12} with
// bytes 2 gives 0x1234.
uint64_t Le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct SectionHeader {
  uint32_t name = 0;
  uint32_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint32_t link = 0;
};

class File {
 public:
  explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Exactly `n` bytes at `offset`, which the caller has checked against the size.
  bool Read(uint64_t offset, void* out, size_t n) const {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
      const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      // A return of 0 means the file ended before n bytes, so it fails instead of looping.
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
      offset += static_cast<uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

// Whether [offset, offset + length) lies inside a file of `size` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
  // Written as a subtraction so offset + length cannot overflow: offset 10, length UINT64_MAX,
  // size 100 gives false rather than wrapping round.
  return offset <= size && length <= size - offset;
}

}  // namespace

uint16_t HostElfMachine() {
#if defined(__x86_64__)
  return EM_X86_64;
#elif defined(__aarch64__)
  return EM_AARCH64;
#elif defined(__riscv)
  return EM_RISCV;
#elif defined(__powerpc64__)
  return EM_PPC64;
#elif defined(__s390x__)
  return EM_S390;
#elif defined(__loongarch__)
  return 258;  // EM_LOONGARCH
#else
  return EM_NONE;
#endif
}

std::string ElfMachineName(uint16_t machine) {
  switch (machine) {
    case EM_X86_64: return "x86-64";
    case EM_AARCH64: return "AArch64";
    case EM_RISCV: return "RISC-V";
    case EM_PPC64: return "PowerPC 64";
    case EM_S390: return "IBM S/390";
    case EM_SPARCV9: return "SPARC V9";
    case EM_MIPS: return "MIPS";
    case EM_IA_64: return "IA-64";
    case 258: return "LoongArch";
    default: return "ELF machine " + std::to_string(machine);
  }
}

ElfResult ReadElfSection(const std::string& path, const std::string& name, ElfSection* section,
                         std::string* error) {
  auto bad = [&](const std::string& why) {
    *error = why;
    return ElfResult::kBadFile;
  };
  File file(path);
  if (!file.IsOpen()) return bad("cannot open: " + SystemWords(errno));
  struct stat st {};
  if (::fstat(file.Fd(), &st) != 0 || !S_ISREG(st.st_mode)) return bad("not a regular file");
  const auto fileSize = static_cast<uint64_t>(st.st_size);

  uint8_t eh[kElfHeaderSize];
  if (fileSize < kElfHeaderSize || !file.Read(0, eh, sizeof eh) ||
      std::memcmp(eh,
                  "\x7f"
                  "ELF",
                  4) != 0)
    return bad("not an ELF file");
  // e_ident[EI_CLASS] 2 is ELFCLASS64 and e_ident[EI_DATA] 1 is little-endian, the only layout Le
  // and the fixed offsets below decode.
  if (eh[4] != 2) return bad("not a 64-bit ELF file");
  if (eh[5] != 1) return bad("not a little-endian ELF file");
  section->machine = static_cast<uint16_t>(Le(eh + 0x12, 2));
  const uint64_t shoff = Le(eh + 0x28, 8);
  const auto shentsize = static_cast<uint16_t>(Le(eh + 0x3a, 2));
  uint64_t shnum = Le(eh + 0x3c, 2);
  uint64_t shstrndx = Le(eh + 0x3e, 2);
  if (shoff == 0) return bad("the ELF file has no section headers");
  if (shentsize != kSectionHeaderSize) return bad("unexpected ELF section header size");
  // Only the first header is checked here; the whole table is checked once the real count is
  // known.
  if (!Inside(shoff, kSectionHeaderSize, fileSize))
    return bad("ELF section headers lie outside the file");

  auto readHeader = [&](uint64_t index, SectionHeader* h) {
    uint8_t b[kSectionHeaderSize];
    // Callers pass index 0 or an index below the checked shnum, so the offset stays inside the
    // file.
    if (!file.Read(shoff + index * kSectionHeaderSize, b, sizeof b)) return false;
    h->name = static_cast<uint32_t>(Le(b, 4));
    h->type = static_cast<uint32_t>(Le(b + 4, 4));
    h->offset = Le(b + 0x18, 8);
    h->size = Le(b + 0x20, 8);
    h->link = static_cast<uint32_t>(Le(b + 0x28, 4));
    return true;
  };
  // Extended numbering keeps the real counts in section 0.
  if (shnum == 0 || shstrndx == kExtendedIndex) {
    SectionHeader zero;
    if (!readHeader(0, &zero)) return bad("cannot read the ELF section headers");
    // When e_shnum is 0, section 0's sh_size holds the count; when e_shstrndx is SHN_XINDEX, its
    // sh_link holds the name table's index.
    if (shnum == 0) shnum = zero.size;
    if (shstrndx == kExtendedIndex) shstrndx = zero.link;
  }
  // fileSize - shoff cannot underflow, since Inside passed above. Example: fileSize 1000 and shoff
  // 872 leave room for 2 headers, so a count of 3 is refused.
  if (shnum == 0 || shnum > kMaxSections || shnum > (fileSize - shoff) / kSectionHeaderSize)
    return bad("ELF section headers lie outside the file");
  if (shstrndx >= shnum) return bad("ELF section name table index out of range");

  auto readSection = [&](const SectionHeader& h, std::vector<uint8_t>* out, std::string* why) {
    // NOBITS sections hold no bytes in the file, so their offset and size say nothing about its
    // contents.
    if (h.type == kSectionNoBits) {
      *why = "has no bytes in the file";
      return false;
    }
    if (!Inside(h.offset, h.size, fileSize)) {
      *why = "lies outside the file";
      return false;
    }
    if (h.size > kMaxElfSectionBytes) {
      *why = "is too large";
      return false;
    }
    out->resize(static_cast<size_t>(h.size));
    if (h.size > 0 && !file.Read(h.offset, out->data(), out->size())) {
      *why = "cannot be read";
      return false;
    }
    return true;
  };

  SectionHeader strHeader;
  std::vector<uint8_t> names;
  std::string why;
  if (!readHeader(shstrndx, &strHeader) || !readSection(strHeader, &names, &why))
    return bad("the ELF section name table " + why);

  for (uint64_t i = 0; i < shnum; ++i) {
    SectionHeader h;
    if (!readHeader(i, &h)) return bad("cannot read the ELF section headers");
    // h.name is an offset into the name table; a name with no NUL before the table ends is skipped
    // too.
    if (h.name >= names.size()) continue;  // a nameless or damaged entry is not ours
    const auto* start = names.data() + h.name;
    const void* end = std::memchr(start, 0, names.size() - h.name);
    if (end == nullptr) continue;
    const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - start);
    if (length != name.size() || std::memcmp(start, name.data(), length) != 0) continue;
    // The first header whose name matches is taken, and any later duplicate is never looked at.
    if (!readSection(h, &section->bytes, &why)) return bad("section " + name + " " + why);
    section->fileOffset = h.offset;
    return ElfResult::kOk;
  }
  *error = "no section " + name;
  return ElfResult::kNoSection;
}

}  // namespace korvo::host
