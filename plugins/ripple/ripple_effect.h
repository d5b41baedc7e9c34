// The Korvo FX Ripple effect: its parameter set and its render.
#pragma once

#include <cstdint>

#include "plugin_framework/plugin_effect.h"

namespace korvo {

inline constexpr const char kRippleDisplayName[] = "Korvo FX Ripple";

class RippleEffect : public StandardEffect<RippleEffect, kRippleDisplayName> {
 public:
  // The count below has to match the four pipe-separated names here; Render passes the chosen item
  // straight to the filter.
  static constexpr const char kTwirlItems[] = "No Twirl|Twirl|Super Twirl|Hyper Twirl";
  static constexpr int16_t kTwirlItemCount = 4;

  // Host parameter indices.
  enum : int16_t {
    kInput = 0,
    kRadius = 1,
    kCenter = 2,
    kWaveHeight = 3,
    kAngularWaveHeight = 4,
    kWaveWidth = 5,
    kWaveForm = 6,
    kFrequency = 7,
    kIntensity = 8,
    kStretch = 9,
    kStretchAngle = 10,
    kTwirl = 11,
    kPinMode = 12,
    kAntialias = 13,
    kChaosBlend = 14,
    kChaos = 15,
    kPhase = 16,
    // One past the last index, so 17 is the number of slots the table holds.
    kParamCount = 17,
  };

  void ParamsSetup() override;
  int32_t Render(ImageBuffer& input, ImageBuffer& output) override;
};

}  // namespace korvo
