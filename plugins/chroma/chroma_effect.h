// The Korvo FX Chroma effect: its parameter set and its render.
#pragma once

#include <cstdint>

#include "plugin_framework/plugin_effect.h"

namespace korvo {

inline constexpr const char kChromaDisplayName[] = "Korvo FX Chroma";

class ChromaEffect
    : public StandardEffect<ChromaEffect, kChromaDisplayName, PF_OutFlag_USE_OUTPUT_EXTENT> {
 public:
  // Host parameter indices.
  enum : int16_t {
    kInput = 0,
    kDensity = 1,
    kLightness = 2,
    kBlack = 3,
    kColor = 4,
    kRed = 5,
    kGreen = 6,
    kBlue = 7,
    kInvert = 8,
    kParamCount = 9,
  };

  void ParamsSetup() override;
  int32_t Render(ImageBuffer& input, ImageBuffer& output) override;
};

}  // namespace korvo
