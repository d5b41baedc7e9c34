/*
 * Keeps the host arguments of the call in progress in file-scope state and answers the framework's
 * queries from that one record. StoreHostArgs has to run first in every call: it overwrites the
 * record, clears the error latch, forgets the previous call's output world and publishes the call
 * to the parameter objects with the downsampled size as floats. The output world is set
 * separately, through SetCurrentOutputWorld, and is read back by GetOutputImage.
 */
#include "plugin_framework/plugin_globals.h"

#include "host_interface/kfx_world.h"
#include "host_interface/param_call.h"
#include "engine/image_buffer.h"
#include "plugin_framework/plugin_errors.h"

namespace korvo::PlugIn {
namespace {

HostCallArgs g_call;
KFXWorld* g_outputWorld = nullptr;

// size x num / den in extended precision. The product of two 32-bit integers
// is exact in a long double, so only the division rounds. A denominator of 0
// is a host that gave no fraction: full size.
long double Downsampled(int32_t size, const PF_RationalScale& scale) noexcept {
  // Example: width 100 with num 1 and den 3 gives 33.33..., while den 0 gives 100 whatever num
  // holds.
  if (scale.den == 0) return static_cast<long double>(size);
  return static_cast<long double>(size) * static_cast<long double>(scale.num) /
         static_cast<long double>(scale.den);
}

}  // namespace

void StoreHostArgs(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
                   PF_LayerDef* output, void* extra) noexcept {
  g_call = MakeHostCallArgs(command, inData, outData, params, output, extra);
  // The latch is cleared with every new call, so an error latched in the previous call cannot pass
  // as this call's first error.
  ClearErrorLatch();
  // The previous call's world is not kept: GetOutputImage answers null until SetCurrentOutputWorld
  // names this call's world.
  g_outputWorld = nullptr;
  SetParamCall(ParamCallFor(g_call, static_cast<float>(g_call.downsampledWidth),
                            static_cast<float>(g_call.downsampledHeight)));
}

PF_Cmd Command() noexcept { return g_call.command; }
PF_InData* InData() noexcept { return g_call.inData; }
PF_OutData* OutData() noexcept { return g_call.outData; }
PF_ParamDef** Params() noexcept { return g_call.params; }
PF_LayerDef* Output() noexcept { return g_call.output; }
void* Extra() noexcept { return g_call.extra; }
PF_ProgPtr EffectRef() noexcept { return g_call.inData ? g_call.inData->effect_ref : nullptr; }

int32_t DownsampledLayerWidth() noexcept { return g_call.downsampledWidth; }
int32_t DownsampledLayerHeight() noexcept { return g_call.downsampledHeight; }

float DownsampledWidth() noexcept {
  // Without in-data there is no layer, so both float sizes are 0.
  if (!g_call.inData) return 0.0f;
  return static_cast<float>(Downsampled(g_call.inData->width, g_call.inData->downsample_x));
}

float DownsampledHeight() noexcept {
  if (!g_call.inData) return 0.0f;
  return static_cast<float>(Downsampled(g_call.inData->height, g_call.inData->downsample_y));
}

int16_t QualityLevel() noexcept {
  // Only PF_Quality_LO gives draft; every other quality, and a call with no in-data, gives 2.
  return (g_call.inData && g_call.inData->quality == PF_Quality_LO) ? 1 : 2;
}

int32_t QualityFactor() noexcept {
  // Only PF_Quality_HI doubles the sampling; every other quality, and a call with no in-data,
  // gives 1.
  return (g_call.inData && g_call.inData->quality == PF_Quality_HI) ? 2 : 1;
}

bool FieldRendering() noexcept { return false; }

// The pointer is into the world's own image, so it is only valid while that world lives.
ImageBuffer* GetOutputImage() noexcept { return g_outputWorld ? &g_outputWorld->Image() : nullptr; }

void SetCurrentOutputWorld(KFXWorld* world) noexcept { g_outputWorld = world; }
KFXWorld* CurrentOutputWorld() noexcept { return g_outputWorld; }

}  // namespace korvo::PlugIn
