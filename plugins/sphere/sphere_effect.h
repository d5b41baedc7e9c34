// The Korvo FX Sphere effect: its parameter set and its render.
#pragma once

#include <cstdint>

#include "plugin_framework/plugin_effect.h"

namespace korvo {

inline constexpr const char kSphereDisplayName[] = "Korvo FX Sphere";

class SphereEffect : public StandardEffect<SphereEffect, kSphereDisplayName> {
 public:
  // Five items, matching the count that ParamsSetup passes to MakePopup; Render stores the chosen
  // one as the wrap kind.
  static constexpr const char kWrappingItems[] =
      "Wraparound|One Way Repeat|Back&Forth Repeat|Front Only|Tile";

  // Host parameter indices.
  enum : int16_t {
    kInput = 0,
    kCenter = 1,
    kWrapPercent = 2,
    kSize = 3,
    kPerspective = 4,
    // These host indices are not the engine ids: Tumble is index 5 here but engine id 6 in
    // Render's LerpToDefault call, so the two numberings must not be mixed.
    kTumble = 5,
    kSpin = 6,
    kRotate = 7,
    kWrapping = 8,
    kRenderFace = 9,
    kAntialias = 10,
    kCropTopLeft = 11,
    kCropBotRight = 12,
    kLightXY = 13,
    kLightZ = 14,
    kAmbientLight = 15,
    kLightColor = 16,
    kDiffuseLight = 17,
    kSpecularLight = 18,
    kSmoothness = 19,
    kSpecularMode = 20,
    kParamCount = 21,
  };

  void ParamsSetup() override;
  int32_t Render(ImageBuffer& input, ImageBuffer& output) override;
};

}  // namespace korvo
