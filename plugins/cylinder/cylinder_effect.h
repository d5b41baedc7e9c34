// The Korvo FX Cylinder effect: its parameter set and its render.
#pragma once

#include <cstdint>

#include "plugin_framework/plugin_effect.h"

namespace korvo {

inline constexpr const char kCylinderDisplayName[] = "Korvo FX Cylinder";

// The enum below is the index map the render uses with GetParam, so renumbering an entry changes
// which host slot each control is read from.
class CylinderEffect : public StandardEffect<CylinderEffect, kCylinderDisplayName> {
 public:
  // Pipe-separated popup items; the cylinder's Render passes the chosen item number on unchanged
  // as the wrapping mode.
  static constexpr const char kWrappingItems[] = "Around|One Way|Back and Forth|Front";

  // Host parameter indices.
  enum : int16_t {
    kInput = 0,
    kCenter = 1,
    kWrapPercent = 2,
    kPerspective = 3,
    kRadialScale = 4,
    kAxialScale = 5,
    kAxialDisplacement = 6,
    kTumble = 7,
    kSpin = 8,
    kWrapping = 9,
    kRenderFace = 10,
    kAntialias = 11,
    kCropTopLeft = 12,
    kCropBotRight = 13,
    kLightXY = 14,
    kLightZ = 15,
    kAmbientLight = 16,
    kLightColor = 17,
    kDiffuseLight = 18,
    kSpecularLight = 19,
    kSmoothness = 20,
    kSpecularMode = 21,
    kParamCount = 22,
  };

  void ParamsSetup() override;
  int32_t Render(ImageBuffer& input, ImageBuffer& output) override;
};

}  // namespace korvo
