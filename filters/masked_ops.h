// The masked colour operations that fill the tables of a ColorProcessor and
// let its row loops do the work: gain, levels, brightness/contrast, the two
// colour maps, the channel mix and the channel alpha. Each changes the
// destination from the source only where the selection chooses, with soft
// edges, a fade toward the source ("Mix with Original", 0 to 100) and, for
// most of them, a choice of the channels that change. None returns a value:
// a failure is reported through the host services and leaves the
// destination as it was.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "filters/pixel_selector.h"

namespace korvo {

// Gain per colour channel from slider values (mode 0 on the values, mode 1
// on the inverted values, mode 2 as plain offsets).
void ApplyGamma(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                float mix, float red, float green, float blue, int32_t mode,
                bool fieldFlag) noexcept;

void ApplyLevels(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                 float mix, float inLow, float inHigh, float gamma, float outLow, float outHigh,
                 int32_t channels, bool fieldFlag) noexcept;

void ApplyBrightnessContrast(const ImageBuffer& source, ImageBuffer& destination,
                             const SelectionArgs& matte, float mix, float brightness,
                             float contrast, int32_t channels, bool fieldFlag) noexcept;

// Repeat modes of the colour maps: 0 mirror, 1 wrap, other: no folding.
void ApplyTwoColourMap(const ImageBuffer& source, ImageBuffer& destination,
                       const SelectionArgs& matte, float mix, Pixel colourA, Pixel colourB,
                       float factor, int32_t repeatMode, int32_t channels, bool fieldFlag) noexcept;

void ApplyThreeColourMap(const ImageBuffer& source, ImageBuffer& destination,
                         const SelectionArgs& matte, float mix, Pixel first, Pixel second,
                         Pixel third, float midpoint, float factor, int32_t repeatMode,
                         int32_t channels, bool fieldFlag) noexcept;

// Each selected pixel recomposed from four ChannelSource codes.
void ApplyChannelMix(const ImageBuffer& source, ImageBuffer& destination,
                     const SelectionArgs& matte, float mix, int32_t redSource, int32_t greenSource,
                     int32_t blueSource, int32_t alphaSource, bool fieldFlag) noexcept;

// Alpha from a levels curve of one ChannelSource of the pixel.
void ApplyChannelAlpha(const ImageBuffer& source, ImageBuffer& destination,
                       const SelectionArgs& matte, float mix, float inLow, float inHigh,
                       float gamma, float outLow, float outHigh, int32_t code,
                       bool fieldFlag) noexcept;

}  // namespace korvo
