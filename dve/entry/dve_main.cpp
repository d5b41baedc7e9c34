// The one entry point of the DVE plug-in. It lives outside the korvo_dve
// library on purpose: a test program links that library too and must keep
// its own main.
#include "dve/dve_entry.h"
#include "platform/plugin_entry.h"

PF_Err KorvoPluginMain(PF_Cmd command, PF_InData* in_data, PF_OutData* out_data,
                       PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return korvo::DveMain(command, in_data, out_data, params, output, extra);
}
