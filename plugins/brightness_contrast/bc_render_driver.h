// The render driver of the Brightness-Contrast effect: the brightness/
// contrast table over the pixels the selection chooses, faded by "Mix with
// Original", with the channels the "Channels" choice did not name put back.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "filters/pixel_selector.h"

namespace korvo {

// brightness and contrast -100..100; mix 0..100; channels the 0-based
// "Channels" item (0 RGB .. 7 Difference, 8 Alpha). An allocation failure is
// reported through the host services and leaves the output as it was.
void RenderBrightnessContrast(const ImageBuffer& input, ImageBuffer& output,
                              const SelectionArgs& selection, float mix, float brightness,
                              float contrast, int32_t channels, bool fieldFlag) noexcept;

}  // namespace korvo
