// A scriptable effect on the framework, linked into the test program, and the
// entry point that runs it the way a plug-in's `main` does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "engine/image_buffer.h"
#include "plugin_framework/plugin_effect.h"
#include "tests/support/fake_host.h"

namespace korvo::testing {

inline constexpr const char kTestDisplayName[] = "Korvo FX Test";

struct TestEffectScript {
  int16_t numParams = 4;
  // ParamsSetup leaves this entry empty (as when an object cannot be made).
  int32_t nullEntry = -1;
  // Replaces the render; null keeps the framework's base render.
  std::function<int32_t(PlugInEffect&, ImageBuffer& input, ImageBuffer& output)> render;
  // Thrown from About to check that nothing crosses the entry point.
  bool throwFromAbout = false;

  // What happened.
  int32_t constructed = 0;
  int32_t destroyed = 0;
  int32_t aboutCalls = 0;
  int32_t paramsSetupCalls = 0;
  int32_t renderCalls = 0;
  int32_t width = -1;
  int32_t height = -1;
};

TestEffectScript& Script();

class TestEffect : public PlugInEffect {
 public:
  TestEffect();
  ~TestEffect() override;
  int32_t About(char* text) override;
  uint32_t Version() override { return kPlugInVersion; }
  int32_t OutFlags() override { return PF_OutFlag_NON_PARAM_VARY; }
  int16_t NumParams() override { return Script().numParams; }
  void ParamsSetup() override;
  int32_t Render(ImageBuffer& input, ImageBuffer& output) override;
};

// The test program's stand-in for a plug-in's `main`.
PF_Err TestMain(PF_Cmd command, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra);

class FrameworkTest : public ::testing::Test {
 protected:
  FrameworkTest() { Script() = TestEffectScript{}; }
  ~FrameworkTest() override { Script() = TestEffectScript{}; }
  PF_Err Run(PF_Cmd command) { return host.Call(&TestMain, command); }
  std::string Message() const {
    return BoundedText(host.out.return_msg, sizeof host.out.return_msg);
  }

  FakeHost host{8, 6};
};

}  // namespace korvo::testing
