// The render target of one single-effect deliverable: its effect's sources
// are linked in, and its RunCommand is driven through the framework's entry
// exactly as the plug-in's `main` does.
#include "fuzz/fuzz_entries.h"
#include "plugin_framework/plugin_effect.h"

namespace {

PF_Err Entry(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef* params[],
             PF_LayerDef* output, void* extra) {
  return korvo::PlugIn::Entry(&korvo::RunCommand, command, inData, outData, params, output, extra);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korvo::fuzz::RenderWithEntry(&Entry, data, size);
}
