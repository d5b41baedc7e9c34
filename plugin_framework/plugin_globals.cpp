#include "plugin_framework/plugin_globals.h"

#include "host_interface/kfx_world.h"
#include "host_interface/param_call.h"
#include "engine/image_buffer.h"
#include "plugin_framework/plugin_errors.h"

namespace korvo::PlugIn {
namespace {

struct CallGlobals {
  PF_Cmd command = 0;
  PF_InData* inData = nullptr;
  PF_OutData* outData = nullptr;
  PF_ParamDef** params = nullptr;
  PF_LayerDef* output = nullptr;
  void* extra = nullptr;
  int32_t downsampledWidth = 0;
  int32_t downsampledHeight = 0;
  KFXWorld* outputWorld = nullptr;
};

CallGlobals g_call;

// size x num / den in extended precision. The product of two 32-bit integers
// is exact in a long double, so only the division rounds. A denominator of 0
// is a host that gave no fraction: full size.
long double Downsampled(int32_t size, const PF_RationalScale& scale) noexcept {
  if (scale.den == 0) return static_cast<long double>(size);
  return static_cast<long double>(size) * static_cast<long double>(scale.num) /
         static_cast<long double>(scale.den);
}

}  // namespace

void StoreHostArgs(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
                   PF_LayerDef* output, void* extra) noexcept {
  g_call.command = command;
  g_call.inData = inData;
  g_call.outData = outData;
  g_call.params = params;
  g_call.output = output;
  g_call.extra = extra;
  if (inData) {
    g_call.downsampledWidth = DownsampleSize(inData->width, inData->downsample_x);
    g_call.downsampledHeight = DownsampleSize(inData->height, inData->downsample_y);
  } else {
    g_call.downsampledWidth = 0;
    g_call.downsampledHeight = 0;
  }
  ClearErrorLatch();
  g_call.outputWorld = nullptr;

  ParamCall call;
  call.inData = inData;
  call.outData = outData;
  call.params = params;
  call.numParams = (params && inData && inData->num_params > 0) ? inData->num_params : 0;
  call.downsampledWidth = g_call.downsampledWidth;
  call.downsampledHeight = g_call.downsampledHeight;
  call.compWidth = static_cast<float>(g_call.downsampledWidth);
  call.compHeight = static_cast<float>(g_call.downsampledHeight);
  SetParamCall(call);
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
  if (!g_call.inData) return 0.0f;
  return static_cast<float>(Downsampled(g_call.inData->width, g_call.inData->downsample_x));
}

float DownsampledHeight() noexcept {
  if (!g_call.inData) return 0.0f;
  return static_cast<float>(Downsampled(g_call.inData->height, g_call.inData->downsample_y));
}

int16_t QualityLevel() noexcept {
  return (g_call.inData && g_call.inData->quality == PF_Quality_LO) ? 1 : 2;
}

int32_t QualityFactor() noexcept {
  return (g_call.inData && g_call.inData->quality == PF_Quality_HI) ? 2 : 1;
}

bool FieldRendering() noexcept { return false; }

ImageBuffer* GetOutputImage() noexcept {
  return g_call.outputWorld ? &g_call.outputWorld->Image() : nullptr;
}

void SetCurrentOutputWorld(KFXWorld* world) noexcept { g_call.outputWorld = world; }
KFXWorld* CurrentOutputWorld() noexcept { return g_call.outputWorld; }

}  // namespace korvo::PlugIn
