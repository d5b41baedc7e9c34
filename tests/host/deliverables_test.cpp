// The resources of the ten deliverables as built, read from their files the
// way a host reads them. A deliverable not built yet is skipped.
#include <gtest/gtest.h>

#include <filesystem>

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

class DeliverableResources : public ::testing::TestWithParam<Deliverable> {};

TEST_P(DeliverableResources, DeclareTheEffect) {
  const Deliverable& d = GetParam();
  const std::string path = std::string(KORVO_PLUGIN_DIR) + "/" + d.file + ".so";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << d.file << " is not built";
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
                         [](const ::testing::TestParamInfo<Deliverable>& info) { return std::string(info.param.file); });

}  // namespace
}  // namespace korvo::host
