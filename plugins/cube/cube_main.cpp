// The one entry point of the Cube plug-in: the DVE's entry road with the
// Cube's command context.
#include "dve/cube_context.h"
#include "platform/plugin_entry.h"

PF_Err KorvoPluginMain(PF_Cmd command, PF_InData* in_data, PF_OutData* out_data,
                       PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return korvo::CubeMain(command, in_data, out_data, params, output, extra);
}
