// Small images for the distortion tests: a gradient whose pixels tell where
// they were read from, a busy pattern, and comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo::testing {

// Each gradient pixel step adds this much to red (per column) and green (per
// row), so a bilinear read at (v, h) gives green / kStep = v and red / kStep
// = h to within 1 / kStep.
inline constexpr int32_t kGradientStep = 4;

inline std::unique_ptr<ImageBuffer> MakeImage(int32_t width, int32_t height) {
  auto image = std::make_unique<ImageBuffer>(
      ShortRect(0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)));
  EXPECT_TRUE(image->HasPixels());
  return image;
}

inline void FillGradient(ImageBuffer& image) {
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      row[x] = Pixel(255, static_cast<uint8_t>(x * kGradientStep), static_cast<uint8_t>(y * kGradientStep), 90);
    }
  }
}

// Opaque pixels that differ from all their neighbours.
inline void FillPattern(ImageBuffer& image) {
  uint32_t state = 12345;
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      state = state * 1103515245u + 12345u;
      const uint8_t r = static_cast<uint8_t>(state >> 16);
      const uint8_t g = static_cast<uint8_t>(state >> 24);
      row[x] = Pixel(255, r, g, static_cast<uint8_t>((x * 37 + y * 11) & 0xff));
    }
  }
}

inline Pixel At(const ImageBuffer& image, int32_t y, int32_t x) { return image.RowPixels(y)[x]; }

inline bool SamePixels(const ImageBuffer& a, const ImageBuffer& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y) {
    for (int32_t x = 0; x < a.Width(); ++x) {
      if (!(At(a, y, x) == At(b, y, x))) return false;
    }
  }
  return true;
}

// The largest difference of any channel of any pixel.
inline int32_t MaxChannelDifference(const ImageBuffer& a, const ImageBuffer& b) {
  int32_t worst = 0;
  for (int32_t y = 0; y < a.Height(); ++y) {
    for (int32_t x = 0; x < a.Width(); ++x) {
      const Pixel p = At(a, y, x);
      const Pixel q = At(b, y, x);
      const int32_t d[4] = {p.alpha - q.alpha, p.red - q.red, p.green - q.green, p.blue - q.blue};
      for (int32_t v : d) worst = std::max(worst, v < 0 ? -v : v);
    }
  }
  return worst;
}

// Where a gradient pixel was read from: (row, column).
struct ReadPosition {
  double v;
  double h;
};
inline ReadPosition Decode(const Pixel& p) {
  return {static_cast<double>(p.green) / kGradientStep, static_cast<double>(p.red) / kGradientStep};
}

}  // namespace korvo::testing
