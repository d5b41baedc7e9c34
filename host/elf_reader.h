// Reads one named section out of an ELF64 file without loading it: the host
// looks at a plug-in's resources before it runs any of its code. Every offset
// and length read from the file is checked against the file's size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::host {

enum class ElfResult {
  kOk,
  kNoSection,  // a sound ELF64 file without that section
  kBadFile,    // unreadable, not ELF64 little-endian, or damaged
};

struct ElfSection {
  std::vector<uint8_t> bytes;
  uint64_t fileOffset = 0;
  uint16_t machine = 0;  // the file's e_machine, set whenever its header was read
};

// The ELF machine this program is built for (EM_X86_64, ...).
uint16_t HostElfMachine();
// A machine's usual name ("x86-64", "AArch64"), or "ELF machine N".
std::string ElfMachineName(uint16_t machine);

// Sections larger than this are refused as damage.
inline constexpr uint64_t kMaxElfSectionBytes = 64ull << 20;

ElfResult ReadElfSection(const std::string& path, const std::string& name, ElfSection* section,
                         std::string* error);

}  // namespace korvo::host
