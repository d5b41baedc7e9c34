// Small images for the colour library tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "filters/pixel_selector.h"
#include "tests/support/image_compare.h"

namespace korvo::colortest {

inline std::unique_ptr<ImageBuffer> MakeImage(int width, int height, Pixel fill = Pixel()) {
  auto image = std::make_unique<ImageBuffer>();
  EXPECT_TRUE(
      image->Allocate(ShortRect(0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width))));
  image->Fill(fill);
  return image;
}

// An image whose pixel (x, y) is f(x, y).
inline std::unique_ptr<ImageBuffer> MakeImage(int width, int height,
                                              const std::function<Pixel(int, int)>& f) {
  auto image = MakeImage(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image->RowPixels(y)[x] = f(x, y);
  }
  return image;
}

// One row holding the given pixels.
inline std::unique_ptr<ImageBuffer> MakeRow(const std::vector<Pixel>& pixels) {
  auto image = MakeImage(static_cast<int>(pixels.size()), 1);
  for (size_t x = 0; x < pixels.size(); ++x) image->RowPixels(0)[x] = pixels[x];
  return image;
}

inline bool SamePixels(const ImageBuffer& a, const ImageBuffer& b) {
  return testing::SameImage(a, b);
}

inline Pixel At(const ImageBuffer& image, int x, int y) { return image.RowPixels(y)[x]; }

// A 16 x 16 image walking every byte value in each channel.
inline std::unique_ptr<ImageBuffer> Gradient() {
  return MakeImage(16, 16, [](int x, int y) {
    const int v = y * 16 + x;
    return Pixel(static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v),
                 static_cast<uint8_t>((v * 7) & 255), static_cast<uint8_t>((v * 13 + 5) & 255));
  });
}

// Selections: every pixel, or pixels by their red value.
inline SelectionArgs All() { return SelectionArgs{}; }
inline SelectionArgs ByRed(float start, float end, float blend = 0) {
  SelectionArgs a;
  a.mode = kMatteRed;
  a.start = start;
  a.end = end;
  a.blend = blend;
  return a;
}

}  // namespace korvo::colortest

namespace korvo {
inline void PrintTo(const Pixel& p, std::ostream* os) {
  *os << "(a" << int(p.alpha) << " r" << int(p.red) << " g" << int(p.green) << " b" << int(p.blue)
      << ")";
}
}  // namespace korvo
