// What the quad rasterizer's baseline road (quad_rasterizer.cpp) and its
// AVX2 kernels (quad_rasterizer_avx2.cpp) both work on: the corners along a
// band's edges, the batch of columns whose boxes are formed together, and
// the write settings of a run of pixels. Private to the rasterizer.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/area_sampler.h"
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

// A footprint too thin for the box filter to weigh. The filter counts a
// box's rows and columns in 1/256-pixel steps: R and C steps between its
// edges with their low 8 bits cleared, which also give its area,
// R C / 65536. It sums each row's pixels exactly, shifts the row's sum
// times the row's weight right by 8 and divides the total by the area
// times 255. Each shift loses less than 1, so over the n rows the box
// weighs, a uniform value v comes out above 256 v / 255 - L with
// L = 65536 n / (255 R C). Where L >= 1 a box can come out a level low,
// and all of it where R or C is 0 (both edges in one step, as a plane
// nearly edge-on to the camera leaves them when the scan converter spreads
// one source row over hundreds of output rows): an opaque footprint would
// be drawn translucent or not at all.
//
// Such a box has an axis of fewer than 23 steps: with R, C >= 23, a box
// less than a pixel high weighs n <= 2 rows and L <= 2 x 65536 /
// (255 x 23 x 23) < 0.98; a taller one n < R / 256 + 2 rows and
// L < 256 / (255 C) + 131072 / (255 R C) < 0.14. The filter takes a pixel
// as uniform over its square, so any box that shares itself out between
// the footprint's pixels in the footprint's proportion has its average,
// and each such axis is redrawn so: inside one pixel, as that whole pixel;
// across a pixel's edge (an axis under a pixel crosses at most one),
// scaled about the edge until its larger part fills its pixel, the smaller
// part in proportion, to the nearest step. A redrawn axis counts at least
// 256 steps and a kept one at least 23, so L < 0.98 again, and the box
// stays on the pixels the footprint touches. Boxes with L < 1 are kept as
// they are.
//
// A footprint on the source can also come out with no extent at all: the
// scan converter interpolates the source linearly over the outline, and
// across an outline reaching millions of pixels a source of a few pixels
// moves less than the 16.16 grid (or the float corners) resolve from one
// output pixel to the next. It lies inside one pixel, and is redrawn as
// that pixel (R or C = 0 above). Only a footprint that has no extent to
// give samples as opaque black: where the source quad maps every point to
// one column (or row), or where the footprint lies off the source.
inline constexpr int32_t kThinAxisSteps = 23;

// The steps of 1/256 pixel between an axis's edges a and a + e (16.16,
// a >= 0, a + e below 2^31).
inline int32_t AxisSteps(int32_t a, int32_t e) noexcept { return ((a + e) >> 8) - (a >> 8); }

// Whether the box (positive extents, edges as AxisSteps takes them) has
// L >= 1 above.
inline bool BoxCanLoseALevel(const FixedBox& box) noexcept {
  const int64_t columns = AxisSteps(box.x, box.w);
  const int32_t firstStep = box.y >> 8;
  const int32_t endStep = (box.y + box.h) >> 8;
  const int64_t rows = endStep - firstStep;
  // The rows of positive weight: from the first step's to the last step's.
  const int64_t weighed = std::max(1, ((endStep - 1) >> 8) - (firstStep >> 8) + 1);
  return 255 * rows * columns < 65536 * weighed;
}

// The axis [a, a + e) (e under a pixel; e = 0 for an extent the 16.16 grid
// does not resolve) redrawn as above.
inline void RedrawThinAxis(int32_t& a, int32_t& e) noexcept {
  const int32_t first = a >> 16;
  const int32_t last = (a + std::max(e, 1) - 1) >> 16;
  if (first == last) {
    a = first * 65536;
    e = 65536;
    return;
  }
  const int32_t edge = last * 65536;
  const int32_t before = edge - a;
  const int32_t after = a + e - edge;
  // The smaller part in steps of the larger's pixel, to the nearest; in
  // double, as the AVX2 lanes work it out.
  if (before >= after) {
    const int32_t steps = static_cast<int32_t>(256.0 * after / before + 0.5);
    a = edge - 65536;
    e = 65536 + steps * 256;
  } else {
    const int32_t steps = static_cast<int32_t>(256.0 * before / after + 0.5);
    a = edge - steps * 256;
    e = steps * 256 + 65536;
  }
}

// Whether a footprint lies off the source on an axis of `limit` pixels:
// its four corners all at or before 0, or all at or past the limit, or one
// of them not a number.
inline bool OffTheSource(float a, float b, float c, float d, int32_t limit) noexcept {
  if (a != a || b != b || c != c || d != d) return true;
  const float l = static_cast<float>(limit);
  return std::max({a, b, c, d}) <= 0.0f || std::min({a, b, c, d}) >= l;
}

// The box as the filter can weigh it (see above).
inline void RedrawThinBox(FixedBox& box) noexcept {
  // Extents of kThinAxisSteps x 256 or more span at least that many steps:
  // such a box cannot lose a level, and most boxes are such.
  constexpr int32_t kLeast = kThinAxisSteps * 256;
  if (box.w >= kLeast && box.h >= kLeast) return;
  if (!BoxCanLoseALevel(box)) return;
  if (AxisSteps(box.x, box.w) < kThinAxisSteps) RedrawThinAxis(box.x, box.w);
  if (AxisSteps(box.y, box.h) < kThinAxisSteps) RedrawThinAxis(box.y, box.h);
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
