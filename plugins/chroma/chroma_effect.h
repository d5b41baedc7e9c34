// The Korvo FX Chroma effect: its parameter set and its render.
#pragma once

#include <cstdint>

#include "plugin_framework/plugin_effect.h"

namespace korvo {

inline constexpr const char kChromaDisplayName[] = "Korvo FX Chroma";

class ChromaEffect : public PlugInEffect {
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

  int32_t About(char* text) override;
  uint32_t Version() override;
  int32_t OutFlags() override;
  int16_t NumParams() override;
  void ParamsSetup() override;
  int32_t Render(ImageBuffer& input, ImageBuffer& output) override;
};

}  // namespace korvo
