// What the quad rasterizer's baseline road (quad_rasterizer.cpp) and its
// AVX2 kernels (quad_rasterizer_avx2.cpp) both work on: the corners along a
// band's edges, the batch of columns whose boxes are formed together, and
// the write settings of a run of pixels. Private to the rasterizer.
#pragma once

#include <cstdint>

#include "engine/pixel.h"

namespace korvo::quad_kernels {

// A position on the source: column u, row v.
struct Corner {
  float u = 0.0f;
  float v = 0.0f;
};

// An end of a band's side: destination x and the source (u, v) there.
struct SidePoint {
  double x;
  float u;
  float v;
};

// What a write needs from the rasterizer, read once for a run of pixels.
struct WriteSettings {
  int16_t writeMode;
  bool alphaOnly;
  bool colourFill;
  Pixel fillColour;
};

// A run of a band's columns with their four source corners (v and u of
// top-left, top-right, bottom-left, bottom-right), gathered so that their
// boxes are worked out together. The capacity is a multiple of eight, so
// lanes up to the next multiple of eight stay readable, and each corner
// array holds four more for AlongEdgeRunAvx2's last group.
struct ColumnBatch {
  static constexpr int32_t kCapacity = 64;
  static constexpr int32_t kSize = kCapacity + 4;
  int32_t count = 0;
  float ltv[kSize], ltu[kSize], rtv[kSize], rtu[kSize];
  float lbv[kSize], lbu[kSize], rbv[kSize], rbu[kSize];
  int32_t index[kCapacity];
  int32_t coverage[kCapacity];
};

}  // namespace korvo::quad_kernels
