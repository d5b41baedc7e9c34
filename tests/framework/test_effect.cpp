/*
 * Defines the effect that the framework tests drive through TestMain. Each constructor, handler
 * and destructor counts its calls and copies what it sees into the shared script, so a test can
 * check afterwards what the framework did. The script can also change behaviour: it can make About
 * throw, leave a parameter slot empty, or replace Render with a callback.
 */
#include "tests/framework/test_effect.h"

#include <new>
#include <stdexcept>

#include "plugin_framework/param_makers.h"

namespace korvo::testing {

// Every test reaches this one function-local object, and it is never reset by itself, so each case
// assigns a fresh TestEffectScript before it runs.
TestEffectScript& Script() {
  static TestEffectScript script;
  return script;
}

TestEffect::TestEffect() {
  ++Script().constructed;
  Script().width = Width();
  Script().height = Height();
}

TestEffect::~TestEffect() { ++Script().destroyed; }

// Bumps the counter before throwing, so a test can see that About ran even when it throws.
int32_t TestEffect::About(char* text) {
  ++Script().aboutCalls;
  if (Script().throwFromAbout) throw std::runtime_error("about failed");
  return WriteAboutText(text, kTestDisplayName);
}

void TestEffect::ParamsSetup() {
  ++Script().paramsSetupCalls;
  static const char* const kNames[] = {"", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"};
  // Skipping nullEntry leaves that table slot empty, which is how the tests make a missing
  // parameter object.
  for (int16_t i = 0; i < NumParams(); ++i) {
    if (i == Script().nullEntry) continue;
    if (i == 0) {
      SetParam(i, MakeInputLayer(i));
    } else {
      // The name index is taken modulo 10, so index 10 gets the empty name again.
      SetParam(i, MakeSlider(i, kNames[i % 10], 2));  // descriptor 2: 0..100, 100
    }
  }
}

int32_t TestEffect::Render(ImageBuffer& input, ImageBuffer& output) {
  ++Script().renderCalls;
  if (Script().render) return Script().render(*this, input, output);
  return PlugInEffect::Render(input, output);
}

PF_Err TestMain(PF_Cmd command, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra) {
  return PlugIn::Entry(&RunEffectCommand<TestEffect>, command, in, out, params, output, extra);
}

}  // namespace korvo::testing
