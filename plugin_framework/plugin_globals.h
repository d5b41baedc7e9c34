// The host arguments of the call in progress and the services answered from
// them. `main` stores them at the start of every call; they stay valid until
// the call returns and the next call overwrites them. One call at a time: the
// host calls a plug-in from one thread.
#pragma once

#include <cstdint>

#include "platform/pf.h"

namespace korvo {

class ImageBuffer;
class KFXWorld;

namespace PlugIn {

// Stores the six arguments of `main`, computes the downsampled layer size,
// clears the error latch, forgets the current output world and publishes the
// call to the parameter objects (dve/param_call.h).
void StoreHostArgs(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
                   PF_LayerDef* output, void* extra) noexcept;

PF_Cmd Command() noexcept;
PF_InData* InData() noexcept;
PF_OutData* OutData() noexcept;
PF_ParamDef** Params() noexcept;
PF_LayerDef* Output() noexcept;
void* Extra() noexcept;
// The host's effect reference (null without in-data).
PF_ProgPtr EffectRef() noexcept;

// The in-data layer size times the host's downsample fractions, truncated
// toward zero. A fraction with denominator 0 counts as full size.
int32_t DownsampledLayerWidth() noexcept;
int32_t DownsampledLayerHeight() noexcept;
// The same products as floats, not truncated.
float DownsampledWidth() noexcept;
float DownsampledHeight() noexcept;

// 1 (draft) when the host's quality is 0, else 2 (best).
int16_t QualityLevel() noexcept;
// The renderers' sampling factor: 2 when the host asks for high quality, else 1.
int32_t QualityFactor() noexcept;
// The small plug-ins never render fields.
bool FieldRendering() noexcept;

// The image of the output world during an effect's render; null otherwise.
ImageBuffer* GetOutputImage() noexcept;
void SetCurrentOutputWorld(KFXWorld* world) noexcept;
KFXWorld* CurrentOutputWorld() noexcept;

}  // namespace PlugIn
}  // namespace korvo
