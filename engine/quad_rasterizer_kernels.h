// What the quad rasterizer's baseline road (quad_rasterizer.cpp) and its
// AVX2 kernels (quad_rasterizer_avx2.cpp) both work on: the corners along a
// band's edges, the batch of columns whose boxes are formed together, and
// the write settings of a run of pixels. Private to the rasterizer.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/pixel.h"
#include "engine/thin_box.h"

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

// A footprint the scan converter hands the box filter can be far thinner
// than a source pixel: a plane nearly edge-on to the camera spreads one
// source row over hundreds of output rows, and across an outline reaching
// millions of pixels a source of a few pixels moves less than the 16.16
// grid (or the float corners) resolve from one output pixel to the next.
// The box filter redraws such boxes itself (thin_box.h), but the opaque-run
// shortcut must see the box the filter weighs, so the scan converter
// redraws them here first (the filter then keeps them as they are).
//
// Only a footprint that has no extent to give samples as opaque black:
// where the source quad maps every point to one column (or row), or where
// the footprint lies off the source, all its corners before its first
// edge or past its last, which the clamp onto the source squeezes to
// nothing. One lying along the source's edge (every corner on it, as an
// edge-on plane's first or last row leaves it) lies on the source, and
// takes the pixels along that edge.

// Whether a footprint lies off the source on an axis of `limit` pixels:
// its four corners all at or before 0 and one of them before it, or all at
// or past the limit and one of them past it, or one of them not a number.
inline bool OffTheSource(float a, float b, float c, float d, int32_t limit) noexcept {
  if (a != a || b != b || c != c || d != d) return true;
  const float l = static_cast<float>(limit);
  const float least = std::min({a, b, c, d});
  const float most = std::max({a, b, c, d});
  return (most <= 0.0f && least < 0.0f) || (least >= l && most > l);
}

// A footprint's box (from its corners clamped onto the source): false
// when it has no extent to give and samples as opaque black, else the box
// redrawn as the filter weighs it. The corners u and v are as the
// rasterizer interpolated them, before the clamp.
inline bool FinishAreaBox(FixedBox& box, const float (&u)[4], const float (&v)[4], bool flatU,
                          bool flatV, int32_t width, int32_t height) noexcept {
  if (box.w == 0 && (flatU || OffTheSource(u[0], u[1], u[2], u[3], width))) return false;
  if (box.h == 0 && (flatV || OffTheSource(v[0], v[1], v[2], v[3], height))) return false;
  box = WeighableBox(box, SampledPixels{0, width, 0, height});
  return true;
}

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
