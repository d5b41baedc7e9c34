// Small fixtures shared by the engine-core tests: tiny images filled by rule.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "engine/quad_rasterizer.h"
#include "tests/support/image_compare.h"

namespace korvo::testing {

// A rasterizer set up to area-sample `source`, as Rasterize sets it up.
inline QuadRasterizer SamplerOf(const ImageBuffer& source) {
  QuadRasterizer q;
  q.source = &source;
  q.sourceBase = source.Base();
  q.sourceRowBytes = static_cast<int16_t>(source.RowBytes());
  q.sourceWidth = source.Width();
  q.sourceHeight = source.Height();
  return q;
}

// Footprint extents (in pixels) from none at all to a whole pixel, around
// the box filter's 1/256-pixel step and the 23 steps under which it may
// redraw a box.
inline constexpr double kThinExtents[] = {
    0.0,        1.5 / 65536, 7.0 / 65536, 100.0 / 65536, 1.0 / 256, 1.5 / 256, 5.0 / 256,
    11.0 / 256, 22.0 / 256,  23.0 / 256,  0.1,           0.37,      1.0};

// Where a footprint of `extent` starts on an axis of `limit` pixels (at
// least 3): on and just past a pixel's edge, just short of the next, across
// a pixel's and a step's edge, and ending a hair short of the axis's far
// edge. Callers add the starts against the far edge that suit them.
inline std::vector<double> ThinStarts(double limit, double extent) {
  return {1.0 / 65536,
          1.0,
          1.0 + 100.0 / 65536,
          1.0 + 255.0 / 256,
          2.0 - extent / 2,
          1.0 + 77.5 / 256,
          limit - extent - 1.0 / 65536};
}

inline ShortRect Rect(int h, int w) {
  return ShortRect(0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w));
}

// Every pixel from a rule of (row, column).
inline void FillBy(ImageBuffer& image, const std::function<Pixel(int, int)>& rule) {
  for (int r = 0; r < image.Height(); ++r)
    for (int c = 0; c < image.Width(); ++c) image.RowPixels(r)[c] = rule(r, c);
}

inline int CountEqual(const ImageBuffer& image, Pixel value) {
  int n = 0;
  for (int r = 0; r < image.Height(); ++r)
    for (int c = 0; c < image.Width(); ++c) n += image.GetPixel(r, c) == value ? 1 : 0;
  return n;
}

// "a,r,g,b": pixels compared as text read well when a test fails.
inline std::string Str(const Pixel& p) {
  return std::to_string(p.alpha) + "," + std::to_string(p.red) + "," + std::to_string(p.green) +
         "," + std::to_string(p.blue);
}

inline Pixel Grey(uint8_t v, uint8_t a = 255) { return Pixel(a, v, v, v); }

// A colour no renderer makes of the sources below: a destination filled
// with it shows which pixels a render left alone.
inline constexpr Pixel kMarker{255, 1, 2, 3};

// A source whose every pixel tells where it came from.
inline void FillSourcePattern(ImageBuffer& image) {
  FillBy(image, [](int r, int c) {
    return Pixel(255, static_cast<uint8_t>(c * 13 + 7), static_cast<uint8_t>(r * 17 + 3),
                 static_cast<uint8_t>((r * 5 + c * 3) & 0xff));
  });
}

}  // namespace korvo::testing
