// The ten deliverables as built, read from their files the way a host
// reads them: their resources and their exports. The list is fixed: a
// deliverable that is not built fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/elf_reader.h"
#include "host/plugin_library.h"
#include "platform/pf.h"

namespace korvo::host {
namespace {

struct Deliverable {
  const char* file;
  const char* name;
  const char* category;
  uint32_t flags;
  uint32_t piplSize;
  bool singleEffect;  // carries the message table and the version record
};

const Deliverable kDeliverables[] = {
    {"KorvoFXDVE", "Korvo FX DVE", "Perspective", 0x8001, 286, false},
    {"KorvoFXCube", "Korvo FX Cube", "Perspective", 0x41, 286, false},
    {"KorvoFXSphere", "Korvo FX Sphere", "Perspective", 0x05, 286, true},
    {"KorvoFX_BC", "Korvo FX Brightness-Contrast", "Korvo FX Color", 0x05, 322, true},
    {"KorvoFXCylinder", "Korvo FX Cylinder", "Perspective", 0x05, 294, true},
    {"KorvoFXRipple", "Korvo FX Ripple", "Distort", 0x05, 282, true},
    {"KorvoFXBulge", "Korvo FX Bulge", "Distort", 0x05, 282, true},
    {"KorvoFXWave", "Korvo FX Wave", "Distort", 0x05, 282, true},
    {"KorvoFXChroma", "Korvo FX Chroma", "Keying", 0x41, 282, true},
    {"KorvoFXPageTurn", "Korvo FX Page Turn", "Perspective", 0x05, 294, true},
};

void PrintTo(const Deliverable& d, std::ostream* os) { *os << d.file; }

// The functions and objects a library defines in its dynamic symbol table
// with global or weak binding: what it exports. Empty names are left out.
std::vector<std::string> ExportedSymbols(const std::string& path) {
  ElfSection symbols, names;
  std::string error;
  EXPECT_EQ(ReadElfSection(path, ".dynsym", &symbols, &error), ElfResult::kOk)
      << path << ": " << error;
  EXPECT_EQ(ReadElfSection(path, ".dynstr", &names, &error), ElfResult::kOk)
      << path << ": " << error;
  std::vector<std::string> exported;
  constexpr size_t kSymbolSize = 24;  // Elf64_Sym
  for (size_t at = 0; at + kSymbolSize <= symbols.bytes.size(); at += kSymbolSize) {
    const uint8_t* e = symbols.bytes.data() + at;
    const uint32_t name = e[0] | (e[1] << 8) | (e[2] << 16) | (uint32_t{e[3]} << 24);
    const uint8_t type = e[4] & 0xf;
    const uint8_t binding = e[4] >> 4;
    const uint16_t section = static_cast<uint16_t>(e[6] | (e[7] << 8));
    const bool definesCodeOrData = type == 1 /* object */ || type == 2 /* function */ ||
                                   type == 5 /* common */ || type == 6 /* TLS */ ||
                                   type == 10 /* indirect function */;
    const bool visible =
        binding == 1 /* global */ || binding == 2 /* weak */ || binding == 10 /* unique */;
    if (section == 0 /* undefined */ || !definesCodeOrData || !visible ||
        name >= names.bytes.size())
      continue;
    const char* text = reinterpret_cast<const char*>(names.bytes.data()) + name;
    exported.emplace_back(text, strnlen(text, names.bytes.size() - name));
  }
  std::sort(exported.begin(), exported.end());
  return exported;
}

// The reader sees what a library exports: the host's fixture without a
// `main` exports its stand-in function.
TEST(ExportedSymbols, FindTheFunctionsALibraryExports) {
  const auto exported = ExportedSymbols(std::string(KORVO_HOST_FIXTURES) + "/KorvoTestNoMain.so");
  EXPECT_NE(std::find(exported.begin(), exported.end(), "korvo_not_main"), exported.end());
  EXPECT_EQ(std::find(exported.begin(), exported.end(), "main"), exported.end());
}

class DeliverableResources : public ::testing::TestWithParam<Deliverable> {
 protected:
  std::string Path() const { return std::string(KORVO_PLUGIN_DIR) + "/" + GetParam().file + ".so"; }
};

// Everything but `main` stays inside the library.
TEST_P(DeliverableResources, ExportsOnlyMain) {
  if (!std::filesystem::exists(Path())) GTEST_FAIL() << GetParam().file << " is not built";
  EXPECT_EQ(ExportedSymbols(Path()), std::vector<std::string>{"main"});
}

TEST_P(DeliverableResources, DeclareTheEffect) {
  const Deliverable& d = GetParam();
  const std::string path = Path();
  if (!std::filesystem::exists(path)) GTEST_FAIL() << d.file << " is not built";
  PluginResources r;
  std::string error;
  ASSERT_TRUE(ReadPluginResources(path, &r, &error)) << error;
  EXPECT_EQ(r.pipl.name, d.name);
  EXPECT_EQ(r.pipl.matchName, d.name);
  EXPECT_EQ(r.pipl.category, d.category);
  EXPECT_EQ(r.pipl.globalOutFlags, d.flags);
  EXPECT_EQ(r.piplSize, d.piplSize);
  EXPECT_EQ(r.pipl.kind, FourCC("eFKT"));
  EXPECT_EQ(r.pipl.entryPoint, "main");
  EXPECT_EQ(r.pipl.effectVersion, PF_Version(3, 0, 0, PF_Stage_RELEASE, 0));
  EXPECT_EQ(r.pipl.interfaceVersion, 2);
  EXPECT_EQ(r.pipl.interfaceSubversion, 11);
  EXPECT_EQ(r.hasStringTable, d.singleEffect);
  EXPECT_EQ(r.messageCount, d.singleEffect ? 11 : 0);
  EXPECT_EQ(r.hasVersion, d.singleEffect);
  if (r.hasVersion) {
    EXPECT_EQ(r.version.fileVersion, (std::array<uint16_t, 4>{3, 0, 0, 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(TenLibraries, DeliverableResources, ::testing::ValuesIn(kDeliverables),
                         [](const ::testing::TestParamInfo<Deliverable>& info) {
                           return std::string(info.param.file);
                         });

}  // namespace
}  // namespace korvo::host
