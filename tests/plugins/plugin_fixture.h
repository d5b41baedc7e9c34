// Loads a built single-effect plug-in and runs its `main` against the
// recording fake host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/fake_host.h"

namespace korvo::testing {

struct PluginInfo {
  const char* deliverable;
  const char* displayName;
  int16_t numParams;
  uint32_t globalOutFlags;
};

inline constexpr PluginInfo kPlugins[] = {
    {"KorvoFXSphere", "Korvo FX Sphere", 21, 0x05},
    {"KorvoFXCylinder", "Korvo FX Cylinder", 22, 0x05},
    {"KorvoFXPageTurn", "Korvo FX Page Turn", 8, 0x05},
    {"KorvoFXRipple", "Korvo FX Ripple", 17, 0x05},
    {"KorvoFXBulge", "Korvo FX Bulge", 10, 0x05},
    {"KorvoFXWave", "Korvo FX Wave", 13, 0x05},
    {"KorvoFX_BC", "Korvo FX Brightness-Contrast", 15, 0x05},
    {"KorvoFXChroma", "Korvo FX Chroma", 9, 0x41},
};

// The module, loaded for the test; fails the test when it cannot be loaded.
inline std::unique_ptr<PluginModule> LoadPlugin(const std::string& deliverable) {
  auto module = std::make_unique<PluginModule>(DefaultPluginDir(), deliverable);
  EXPECT_TRUE(module->Loaded()) << module->Error();
  return module;
}

}  // namespace korvo::testing
