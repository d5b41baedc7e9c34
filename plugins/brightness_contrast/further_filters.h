// The further colour filters this deliverable carries beside brightness/
// contrast: the masked blur, invert, gain, the two colour maps, levels, the
// hue/saturation/lightness adjust, the channel mix and the channel alpha of
// the colour library, reached by their filter kind. The effect itself calls
// none of them; they report memory failures through the framework's report
// like everything else the plug-in runs.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "filters/pixel_selector.h"

namespace korvo {

// Each kind's own values; a kind reads only the fields it names.
struct FurtherFilterValues {
  // Blur (2): the amount, and the output width its horizontal reach scales with.
  int32_t amount = 0;
  int32_t outputWidth = 0;
  // Invert (9): an InvertChannels mode.
  int32_t invertMode = 0;
  // Gamma (11): the three slider values and the mode.
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  int32_t gammaMode = 0;
  // Levels (14) and channel alpha (18).
  float inputLow = 0.0f;
  float inputHigh = 255.0f;
  float gamma = 1.0f;
  float outputLow = 0.0f;
  float outputHigh = 255.0f;
  // The colour maps (12, 13): two or three colours, midpoint, repeat.
  Pixel colours[3] = {Pixel(255, 0, 0, 0), Pixel(255, 128, 128, 128), Pixel(255, 255, 255, 255)};
  float midpoint = 128.0f;
  float repeatFactor = 1.0f;
  int32_t repeatMode = 0;
  // HSL adjust (15): degrees and percent.
  float hueShift = 0.0f;
  float saturationShift = 0.0f;
  float lightnessShift = 0.0f;
  // Channel mix (16): ChannelSource codes of red, green, blue and alpha.
  int32_t sources[4] = {0, 1, 2, 3};
  // Channel alpha (18): one ChannelSource code.
  int32_t channelCode = 3;
  // Levels, the colour maps and the blur: the "Channels" item.
  int32_t channels = 0;
};

// The filter kinds this deliverable carries.
inline constexpr uint16_t kFurtherFilterKinds[] = {2, 9, 11, 12, 13, 14, 15, 16, 18};

// Runs filter `kind` from source into destination over the selection.
// False, with the destination untouched, for a kind that is not one of them.
bool ApplyFurtherColourFilter(uint16_t kind, const ImageBuffer& source, ImageBuffer& destination,
                              const SelectionArgs& selection, float mix,
                              const FurtherFilterValues& values, bool fieldFlag) noexcept;

}  // namespace korvo
