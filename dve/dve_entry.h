// The body of the DVE's `main` (and the Cube's, with its own context): the
// per-call host arguments, the command handlers and the dispatch.
//
// Every global set-up, parameter set-up and render call builds a command
// context, a host adapter over it and an effect context over that, runs the
// handler and destroys them in reverse order; sequence set-up, the two
// parameter-UI commands and the event build only the command context. No
// other command builds anything. `main` answers 0 on every path; failures
// reach the host as the return message with the display-error flag.
//
// `main` itself lives in a small target of its own (dve/entry), so that a
// test program linking this library keeps its own main.
#pragma once

#include <cstdint>

#include "dve/command_context.h"
#include "platform/pf.h"

namespace korvo {

// The version word the DVE and the Cube report (3.0, release, build 0).
inline constexpr uint32_t kDveVersion = 0x00180600;
inline constexpr int32_t kDveMajorVersion = 3;
inline constexpr int32_t kDveMinorVersion = 0;
inline constexpr uint32_t kDveGlobalOutFlags = 0x8001;
inline constexpr int32_t kDveGlobalDataBytes = 8;
inline constexpr const char kDveDisplayName[] = "Korvo FX DVE";

namespace Dve {

// Stores the six arguments and the downsampled layer size of the call, and
// publishes the call to the parameter objects.
void StoreDveHostArgs(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
                      PF_LayerDef* output, void* extra) noexcept;
PF_Cmd Command() noexcept;
PF_InData* InData() noexcept;
PF_OutData* OutData() noexcept;
PF_ParamDef** Params() noexcept;
PF_LayerDef* Output() noexcept;
void* Extra() noexcept;
// The in-data layer size times the host's downsample fraction: the exact
// floor of size x numerator / denominator (64-bit, saturated to 32 bits);
// a denominator of 0 means full size.
int32_t DownsampledWidth() noexcept;
int32_t DownsampledHeight() noexcept;
int32_t Downsample(int32_t size, const PF_RationalScale& scale) noexcept;

}  // namespace Dve

struct DveEntryTraits;

// The about text "<name>, v3.0\r" through the host's print utility. 0.
int32_t DoDveAbout(PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
                   PF_LayerDef* output);
// my_version and the out flags; reports the memory error (and answers 3)
// when global set-up could not make the global block.
int32_t DoDveGlobalSetup();
int32_t DoDveFrameSetup();
// The about text of the named effect into out-data's return message.
int32_t DoAboutFor(PF_InData* inData, PF_OutData* outData, const char* displayName);
// The about and global set-up handlers for the given name and out flags.
int32_t DoAboutWith(const DveEntryTraits& traits);
int32_t DoGlobalSetupWith(const DveEntryTraits& traits);

// What differs between the DVE and the Cube on the one entry road besides
// the context class.
struct DveEntryTraits {
  const char* displayName;
  uint32_t globalOutFlags;
};

// The DVE's traits.
const DveEntryTraits& DveTraits() noexcept;

// The handlers with the three objects built (commands 1, 4 and 11): each
// builds the adapter and the effect context over the given command context
// in the order the command needs and destroys them before returning.
void RunGlobalSetup(CommandContext& context, const DveEntryTraits& traits);
void RunParamsSetup(CommandContext& context, const DveEntryTraits& traits);
void RunRender(CommandContext& context, const DveEntryTraits& traits);
// Shows a non-zero command-context status to the host: the world's own
// message for a world too wide to address, else message 9.
void ReportContextStatus(const CommandContext& context);
// Allocates the 8-byte global block into out-data's global_data (command 1)
// and frees it again (command 3).
void AllocateGlobalData() noexcept;
void FreeGlobalData() noexcept;

// Runs the stored command with command contexts of class `Context` built on
// this function's stack.
template <class Context>
int32_t RunDveCommand(const DveEntryTraits& traits) {
  const PF_Cmd command = Dve::Command();
  switch (command) {
    case PF_Cmd_ABOUT: DoAboutWith(traits); break;
    case PF_Cmd_GLOBAL_SETUP: {
      AllocateGlobalData();
      Context context(command, Dve::InData(), Dve::OutData(), Dve::Params(), Dve::Output(),
                      Dve::Extra());
      RunGlobalSetup(context, traits);
      break;
    }
    case PF_Cmd_GLOBAL_SETDOWN: FreeGlobalData(); break;
    case PF_Cmd_PARAMS_SETUP: {
      Context context(command, Dve::InData(), Dve::OutData(), Dve::Params(), Dve::Output(),
                      Dve::Extra());
      RunParamsSetup(context, traits);
      break;
    }
    case PF_Cmd_SEQUENCE_SETUP:
    case PF_Cmd_USER_CHANGED_PARAM:
    case PF_Cmd_UPDATE_PARAMS_UI: {
      Context context(command, Dve::InData(), Dve::OutData(), Dve::Params(), Dve::Output(),
                      Dve::Extra());
      break;
    }
    case PF_Cmd_FRAME_SETUP: DoDveFrameSetup(); break;
    case PF_Cmd_RENDER: {
      Context context(command, Dve::InData(), Dve::OutData(), Dve::Params(), Dve::Output(),
                      Dve::Extra());
      RunRender(context, traits);
      break;
    }
    case PF_Cmd_EVENT: {
      Context context(command, Dve::InData(), Dve::OutData(), Dve::Params(), Dve::Output(),
                      Dve::Extra());
      if (context.Status() == 0) context.HandleEvent();
      break;
    }
    default:
      // 2, 6 to 9, 12, 16, 17 and anything above 17: nothing is built.
      break;
  }
  return 0;
}

// The body of `main`: binds the engine's services to the effect context for
// the call, stores the arguments, runs `run` and answers 0; no exception
// leaves it. A call without in-data or out-data does nothing.
PF_Err DveEntry(int32_t (*run)(const DveEntryTraits&), const DveEntryTraits& traits, PF_Cmd command,
                PF_InData* inData, PF_OutData* outData, PF_ParamDef** params, PF_LayerDef* output,
                void* extra) noexcept;

// The DVE's `main` body.
PF_Err DveMain(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
               PF_LayerDef* output, void* extra) noexcept;

}  // namespace korvo
