/*
 * Carries one host call of the DVE from `main` to its handlers. DveEntry binds the engine's
 * services for the call's scope, stores the host arguments in a file-level record that the Dve::
 * accessors read back, and runs the dispatch function inside a catch-all. The Run* handlers build
 * a host adapter and an effect context over the caller's command context, check the
 * command-context status, and pass failures to ReportContextStatus or to the effect context's
 * error reporting. Global data is an 8-byte handle that is allocated before global set-up and
 * freed at set-down.
 */
#include "dve/dve_entry.h"

#include "dve/build_trace.h"
#include "dve/dve_host_adapter.h"
#include "dve/effect_context.h"
#include "host_interface/kfx_world.h"
#include "host_interface/mem_handle.h"
#include "host_interface/param_call.h"

namespace korvo {
namespace {

// The latest call's arguments. Every Dve:: accessor reads from here, so each one answers whatever
// the most recent StoreDveHostArgs left.
HostCallArgs g_call;
// Null until SetDveBuildObserver installs one; while it is null, NoteDveBuild does nothing.
DveBuildObserver g_observer = nullptr;

constexpr DveEntryTraits kDveTraits{kDveDisplayName, kDveGlobalOutFlags};

}  // namespace

int32_t DoAboutFor(PF_InData* inData, PF_OutData* outData, const char* displayName) {
  // Without the host's print utility no text is written, yet the answer is still 0, as on every
  // path.
  if (!inData || !outData || !inData->utils || !inData->utils->ansi_sprintf) return 0;
  // With the DVE's name and version 3.0, this writes "Korvo FX DVE, v3.0\r".
  inData->utils->ansi_sprintf(outData->return_msg, "%s, v%d.%d\r", displayName, kDveMajorVersion,
                              kDveMinorVersion);
  return 0;
}

DveBuildObserver SetDveBuildObserver(DveBuildObserver observer) noexcept {
  // Hands back the old observer so that a caller can restore it later; passing null turns
  // notifications off.
  const DveBuildObserver previous = g_observer;
  g_observer = observer;
  return previous;
}

void NoteDveBuild(DveBuildEvent event) noexcept {
  if (g_observer) g_observer(event);
}

// ---------------------------------------------------------------------------
// The per-call globals

namespace Dve {

int32_t Downsample(int32_t size, const PF_RationalScale& scale) noexcept {
  return DownsampleSize(size, scale);
}

void StoreDveHostArgs(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
                      PF_LayerDef* output, void* extra) noexcept {
  // Overwrites the previous call's record as a whole, including the downsampled sizes that
  // MakeHostCallArgs works out.
  g_call = MakeHostCallArgs(command, inData, outData, params, output, extra);
  // The effect context replaces this with its own composition size.
  SetParamCall(ParamCallFor(g_call, 640.0f, 480.0f));
}

PF_Cmd Command() noexcept { return g_call.command; }
PF_InData* InData() noexcept { return g_call.inData; }
PF_OutData* OutData() noexcept { return g_call.outData; }
PF_ParamDef** Params() noexcept { return g_call.params; }
PF_LayerDef* Output() noexcept { return g_call.output; }
void* Extra() noexcept { return g_call.extra; }
int32_t DownsampledWidth() noexcept { return g_call.downsampledWidth; }
int32_t DownsampledHeight() noexcept { return g_call.downsampledHeight; }

}  // namespace Dve

// ---------------------------------------------------------------------------
// Handlers

int32_t DoDveAbout(PF_InData* inData, PF_OutData* outData, PF_ParamDef**, PF_LayerDef*) {
  return DoAboutFor(inData, outData, kDveDisplayName);
}

int32_t DoAboutWith(const DveEntryTraits& traits) {
  return DoAboutFor(Dve::InData(), Dve::OutData(), traits.displayName);
}

int32_t DoGlobalSetupWith(const DveEntryTraits& traits) {
  PF_OutData* out = Dve::OutData();
  if (!out) return 0;
  // Version and flags are written before the block is checked, so they reach the host even when
  // set-up fails; the flags are OR-ed in, keeping any already set.
  out->my_version = kDveVersion;
  out->out_flags |= traits.globalOutFlags;
  // AllocateGlobalData runs just before this in RunDveCommand and leaves global_data null when no
  // block could be made. That case surfaces here as error 3, though main still answers 0.
  if (!out->global_data) {
    EffectContext::ReportMemoryError();
    return kErrorMemory;
  }
  return 0;
}

int32_t DoDveGlobalSetup() { return DoGlobalSetupWith(kDveTraits); }

int32_t DoDveFrameSetup() { return 0; }

const DveEntryTraits& DveTraits() noexcept { return kDveTraits; }

void AllocateGlobalData() noexcept {
  PF_OutData* out = Dve::OutData();
  if (!out) return;
  // NewHandle may hand back a handle whose data pointer is null; that case is treated the same as
  // no handle.
  MemHandle* handle = NewHandle(kDveGlobalDataBytes);
  if (handle && !handle->data) {
    // No block: no global data at all, which global set-up reports.
    DisposeHandle(handle);
    handle = nullptr;
  }
  // The record's first word is the data pointer: a classic handle.
  out->global_data = reinterpret_cast<PF_Handle>(handle);
}

void FreeGlobalData() noexcept {
  PF_OutData* out = Dve::OutData();
  if (!out || !out->global_data) return;
  DisposeHandle(reinterpret_cast<MemHandle*>(out->global_data));
  // The field is cleared after disposal, so a second set-down finds null and returns early.
  out->global_data = nullptr;
}

void ReportContextStatus(const CommandContext& context) {
  // A zero status shows nothing. An unbound output whose world shows pixels gets the world's own
  // message with the status; every other non-zero status becomes message 9.
  if (context.Status() == 0) return;
  if (context.OutputUnbound() && HostWorldShowsPixels(context.Output())) {
    CommandContext::ReportUnboundWorld(context.Output(), context.Status());
  } else {
    EffectContext::ReportError(kErrorHost);
  }
}

void RunGlobalSetup(CommandContext& context, const DveEntryTraits& traits) {
  DveHostAdapter adapter(context, traits.displayName);
  EffectContext effect(adapter);
  // Here the status is looked at only once the effect context stands.
  if (context.Status() != 0) {
    ReportContextStatus(context);
    return;
  }
  // Global set-up proper runs only when building the effect context left no error; otherwise
  // MapError has already shown that error.
  if (effect.MapError() == 0) DoGlobalSetupWith(traits);
}

void RunParamsSetup(CommandContext& context, const DveEntryTraits& traits) {
  // Unlike global set-up, parameter set-up and render check the status before building anything,
  // so a failed command context never gets an adapter or an effect context.
  if (context.Status() != 0) {
    ReportContextStatus(context);
    return;
  }
  DveHostAdapter adapter(context, traits.displayName);
  EffectContext effect(adapter);
  if (effect.MapError() == 0) context.ParamsSetup();
}

void RunRender(CommandContext& context, const DveEntryTraits& traits) {
  if (context.Status() != 0) {
    ReportContextStatus(context);
    return;
  }
  DveHostAdapter adapter(context, traits.displayName);
  EffectContext effect(adapter);
  // MapError has already shown the construction failure, so the render is skipped.
  if (effect.MapError() != 0) return;
  context.Render();
  // A failure that only left its code in the word still reaches the host;
  // an abort was the host's own wish and is not reported.
  effect.ReportLeftoverError();
}

// ---------------------------------------------------------------------------
// The entry

PF_Err DveEntry(int32_t (*run)(const DveEntryTraits&), const DveEntryTraits& traits, PF_Cmd command,
                PF_InData* inData, PF_OutData* outData, PF_ParamDef** params, PF_LayerDef* output,
                void* extra) noexcept {
  // Without in-data or out-data there is nowhere to store or report anything, so the call is
  // answered with no error.
  if (!inData || !outData) return PF_Err_NONE;
  {
    // The services stay bound for exactly the store and the run; their destructor still runs when
    // the catch swallows an exception.
    ScopedDveServices services;
    try {
      Dve::StoreDveHostArgs(command, inData, outData, params, output, extra);
      if (run) run(traits);
    } catch (...) {
      // Nothing may cross into the host; whatever was reported stays in
      // out-data.
    }
  }
  // Cleared after the services scope has closed, so the parameter objects do not keep the call
  // that has just ended.
  ClearParamCall();
  return PF_Err_NONE;
}

PF_Err DveMain(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
               PF_LayerDef* output, void* extra) noexcept {
  // The DVE runs the generic dispatch with the library's own CommandContext and its traits.
  return DveEntry(&RunDveCommand<CommandContext>, kDveTraits, command, inData, outData, params,
                  output, extra);
}

}  // namespace korvo
