// The entry point of a plug-in library, the one symbol it exports. The host
// looks it up by the name `main`, but C++ keeps that name for a program's own
// entry (clang refuses one with six parameters), so the function has a name
// of its own and takes `main` as its symbol through an assembler label. Each
// plug-in library defines it once; a program that includes this header
// never calls it.
#pragma once

#include "platform/pf.h"

extern "C" __attribute__((visibility("default"))) PF_Err KorvoPluginMain(
    PF_Cmd command, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
    PF_LayerDef* output, void* extra) __asm__("main");
