// What the full-frame benchmarks share: the 1920 x 1080 frame, a busy opaque
// picture to fill it with, and the end of each timed iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo {

inline constexpr int16_t kFrameWidth = 1920;
inline constexpr int16_t kFrameHeight = 1080;
inline constexpr int64_t kFramePixels = int64_t{kFrameWidth} * kFrameHeight;
inline constexpr ShortRect kFrameRect{0, 0, kFrameHeight, kFrameWidth};

// Opaque pixels whose every channel varies from one pixel to the next.
inline void FillFrame(ImageBuffer& image) {
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      row[x] = Pixel(255, static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5),
                     static_cast<uint8_t>((x + y) * 3));
    }
  }
}

// Ends a timed iteration: what the render wrote counts as used.
inline void KeepOutput(const ImageBuffer& image) {
  benchmark::DoNotOptimize(image.Base());
  benchmark::ClobberMemory();
}

}  // namespace korvo
