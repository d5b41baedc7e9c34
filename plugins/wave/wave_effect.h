// The Korvo FX Wave effect: its parameter set and its render.
#pragma once

#include <cstdint>

#include "plugin_framework/plugin_effect.h"

namespace korvo {

inline constexpr const char kWaveDisplayName[] = "Korvo FX Wave";

class WaveEffect : public StandardEffect<WaveEffect, kWaveDisplayName> {
 public:
  // Host parameter indices.
  enum : int16_t {
    kInput = 0,
    kWaveHeight = 1,
    kAngularWaveHeight = 2,
    kWaveWidth = 3,
    kWaveForm = 4,
    kFrequency = 5,
    kIntensity = 6,
    kWaveAngle = 7,
    kPinMode = 8,
    kAntialias = 9,
    kChaosBlend = 10,
    kChaos = 11,
    kPhase = 12,
    kParamCount = 13,
  };

  void ParamsSetup() override;
  int32_t Render(ImageBuffer& input, ImageBuffer& output) override;
};

}  // namespace korvo
