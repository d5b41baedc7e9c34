// Point samplers: one float source position per destination pixel, read
// nearest or bilinear, transparent outside the image; and the pin blends
// that pull a mapped position back toward the pixel's own position.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo {

// Sampling modes of a PointSampler.
enum PointSampleMode : int32_t {
  kPointSampleBilinear = 1,
  kPointSampleNearest = 2,
};

// A mapped position (v, h) with its in-bounds flag.
struct SamplePoint {
  float v = 0.0f;
  float h = 0.0f;
  uint8_t inBounds = 0;
};

// Filled by its users. Reads never leave the source image, whatever width
// and height say.
struct PointSampler {
  const ImageBuffer* source = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t fields = 0;
  int32_t mode = kPointSampleBilinear;
  Pixel outside{0, 0, 0, 0};

  // Row trunc(v + 0.5), column trunc(h + 0.5), toward zero: positions down to
  // -1.5 (exclusive) still read row or column 0.
  void Nearest(float v, float h, Pixel& out) const noexcept;
  // Transparent for v or h outside [0, height) x [0, width); the neighbours
  // past the last row or column count as transparent.
  void Bilinear(float v, float h, Pixel& out) const noexcept;
  // Bilinear for kPointSampleBilinear, nearest for any other mode.
  void Sample(float v, float h, Pixel& out) const noexcept;
  // inBounds = 0 <= v <= height and 0 <= h <= width (both ends included).
  void MarkInBounds(SamplePoint& point) const noexcept;
};

// Pin blends: with (w0, w1) the pair of the given column (row) in the pin
// table, (v, h) becomes (w1 v + w0 row, w1 h + w0 column). A point whose
// column (row) has no entry, or with no table built, is left as it is.
void BlendPointByColumnWeight(int32_t row, int32_t column, FloatPoint& point) noexcept;
void BlendPointByRowWeight(int32_t row, int32_t column, FloatPoint& point) noexcept;
void BlendPointByColumnWeight(int32_t row, int32_t column, SamplePoint& point) noexcept;
void BlendPointByRowWeight(int32_t row, int32_t column, SamplePoint& point) noexcept;

}  // namespace korvo
