// Exact comparisons of test pixels and images: every channel must match.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "platform/pf.h"

namespace korvo::testing {

inline bool SamePixel(const PF_Pixel& a, const PF_Pixel& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// The same size and the same pixels.
inline bool SameImage(const ImageBuffer& a, const ImageBuffer& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y) {
    const Pixel* rowA = a.RowPixels(y);
    const Pixel* rowB = b.RowPixels(y);
    for (int32_t x = 0; x < a.Width(); ++x) {
      if (!(rowA[x] == rowB[x])) return false;
    }
  }
  return true;
}

}  // namespace korvo::testing
