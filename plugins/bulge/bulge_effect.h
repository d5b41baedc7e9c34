// The Korvo FX Bulge effect: its parameter set and its render.
#pragma once

#include <cstdint>

#include "plugin_framework/plugin_effect.h"

namespace korvo {

inline constexpr const char kBulgeDisplayName[] = "Korvo FX Bulge";

class BulgeEffect : public StandardEffect<BulgeEffect, kBulgeDisplayName> {
 public:
  // Host parameter indices.
  enum : int16_t {
    kInput = 0,
    kCenter = 1,
    kHeight = 2,
    kPerspective = 3,
    kRadius = 4,
    kTaper = 5,
    kStretch = 6,
    kStretchAngle = 7,
    kPinMode = 8,
    kAntialias = 9,
    kParamCount = 10,
  };

  void ParamsSetup() override;
  int32_t Render(ImageBuffer& input, ImageBuffer& output) override;
};

}  // namespace korvo
