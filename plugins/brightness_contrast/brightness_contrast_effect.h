// The Korvo FX Brightness-Contrast effect: its parameter set and its render.
#pragma once

#include <cstdint>

#include "plugin_framework/plugin_effect.h"

namespace korvo {

inline constexpr const char kBrightnessContrastDisplayName[] = "Korvo FX Brightness-Contrast";

class BrightnessContrastEffect
    : public StandardEffect<BrightnessContrastEffect, kBrightnessContrastDisplayName> {
 public:
  static constexpr const char kChannelsItems[] =
      "RGB|Red|Green|Blue|Red and Green|Red and Blue|Green and Blue|Difference|Alpha";
  // "Green ", "Alpha " and "Hue " end in a blank.
  static constexpr const char kChoosePixelsItems[] =
      "All|Luma|Red|Green |Blue|Alpha |Saturation|Hue |Lightness|"
      "RGB Diff|Point|Rectangle|Edge|Angle";

  // Host parameter indices.
  enum : int16_t {
    kInput = 0,
    kBrightness = 1,
    kContrast = 2,
    kChannels = 3,
    kMix = 4,
    kChoosePixelsBy = 5,
    kCenter = 6,
    kColor = 7,
    kRangeStart = 8,
    kRangeEnd = 9,
    kAngleStart = 10,
    kAngleEnd = 11,
    kReverseRange = 12,
    kBlend = 13,
    kStretch = 14,
    kParamCount = 15,
  };

  void ParamsSetup() override;
  int32_t Render(ImageBuffer& input, ImageBuffer& output) override;
};

}  // namespace korvo
