// What the parameter objects and layer worlds need to know about the host
// call in progress: the host's records, the parameter array, the downsampled
// layer size and the composition size. The plug-in's entry point sets it at
// the start of every call (one call at a time); tests set it directly.
#pragma once

#include <cstdint>

#include "platform/pf.h"

namespace korvo {

struct ParamCall {
  PF_InData* inData = nullptr;
  PF_OutData* outData = nullptr;
  // The host's parameter array (entry 0 is the input layer) and its length:
  // entries at numParams and beyond are never read.
  PF_ParamDef** params = nullptr;
  int32_t numParams = 0;
  // The layer size times the host's downsample fractions, truncated.
  int32_t downsampledWidth = 0;
  int32_t downsampledHeight = 0;
  // The composition size the DVE's parameters are measured against.
  float compWidth = 0.0f;
  float compHeight = 0.0f;
  // The flags of the current keyframe's snapshot, or null when the current
  // track has no keyframe (the only case on the host path).
  const uint16_t* currentKeyframeFlags = nullptr;

  // params[index], or null when there is none (index outside the array, no
  // array, or a null entry).
  PF_ParamDef* Param(int32_t index) const noexcept {
    if (!params || index < 0 || index >= numParams) return nullptr;
    return params[index];
  }
  // The host's effect reference (null without in-data).
  PF_ProgPtr EffectRef() const noexcept { return inData ? inData->effect_ref : nullptr; }
};

// The layer size at the host's downsample fraction: the exact floor of
// size x numerator / denominator in 64 bits, saturated to 32 bits; a
// denominator of 0 means full size.
int32_t DownsampleSize(int32_t size, const PF_RationalScale& scale) noexcept;

// The arguments of one call of a plug-in's `main`, with the layer size at the
// host's downsample fractions (0 without in-data).
struct HostCallArgs {
  PF_Cmd command = 0;
  PF_InData* inData = nullptr;
  PF_OutData* outData = nullptr;
  PF_ParamDef** params = nullptr;
  PF_LayerDef* output = nullptr;
  void* extra = nullptr;
  int32_t downsampledWidth = 0;
  int32_t downsampledHeight = 0;
};

HostCallArgs MakeHostCallArgs(PF_Cmd command, PF_InData* inData, PF_OutData* outData,
                              PF_ParamDef** params, PF_LayerDef* output, void* extra) noexcept;

// The parameter call of `args` (no parameters without in-data), its values
// measured against a composition of compWidth x compHeight.
ParamCall ParamCallFor(const HostCallArgs& args, float compWidth, float compHeight) noexcept;

// The call in progress; an empty record when none is set.
const ParamCall& CurrentParamCall() noexcept;
void SetParamCall(const ParamCall& call) noexcept;
void ClearParamCall() noexcept;

// Sets a call for a scope and restores the previous one afterwards.
class ScopedParamCall {
 public:
  explicit ScopedParamCall(const ParamCall& call) noexcept : previous_(CurrentParamCall()) {
    SetParamCall(call);
  }
  ~ScopedParamCall() { SetParamCall(previous_); }
  ScopedParamCall(const ScopedParamCall&) = delete;
  ScopedParamCall& operator=(const ScopedParamCall&) = delete;

 private:
  ParamCall previous_;
};

}  // namespace korvo
