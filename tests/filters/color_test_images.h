// Small images for the colour library tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo::colortest {

inline std::unique_ptr<ImageBuffer> MakeImage(int width, int height, Pixel fill = Pixel()) {
  auto image = std::make_unique<ImageBuffer>();
  EXPECT_TRUE(image->Allocate(ShortRect(0, 0, static_cast<int16_t>(height),
                                        static_cast<int16_t>(width))));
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
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      if (!(a.RowPixels(y)[x] == b.RowPixels(y)[x])) return false;
    }
  }
  return true;
}

inline Pixel At(const ImageBuffer& image, int x, int y) { return image.RowPixels(y)[x]; }

}  // namespace korvo::colortest

namespace korvo {
inline void PrintTo(const Pixel& p, std::ostream* os) {
  *os << "(a" << int(p.alpha) << " r" << int(p.red) << " g" << int(p.green) << " b" << int(p.blue)
      << ")";
}
}  // namespace korvo
