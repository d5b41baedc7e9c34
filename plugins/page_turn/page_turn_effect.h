// The Korvo FX Page Turn effect: its parameter set and its render.
#pragma once

#include <cstdint>

#include "plugin_framework/plugin_effect.h"

namespace korvo {

inline constexpr const char kPageTurnDisplayName[] = "Korvo FX Page Turn";

class PageTurnEffect : public StandardEffect<PageTurnEffect, kPageTurnDisplayName> {
 public:
  // Host parameter indices.
  enum : int16_t {
    kInput = 0,
    kFlapTransparency = 1,
    kFlapRadius = 2,
    kOffset = 3,
    kDirection = 4,
    kLight = 5,
    kShadow = 6,
    kBackImage = 7,
    kParamCount = 8,
  };

  void ParamsSetup() override;
  int32_t Render(ImageBuffer& input, ImageBuffer& output) override;
};

}  // namespace korvo
