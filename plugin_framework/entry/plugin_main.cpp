// The one entry point of every single-effect plug-in. It lives outside the
// framework library on purpose: a test program links that library too and
// must keep its own main.
#include "plugin_framework/plugin_effect.h"
#include "platform/plugin_entry.h"

PF_Err KorvoPluginMain(PF_Cmd command, PF_InData* in_data, PF_OutData* out_data,
                       PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return korvo::PlugIn::Entry(&korvo::RunCommand, command, in_data, out_data, params, output,
                              extra);
}
