// Footprints too thin for the box filter to weigh, and how every box
// sampler redraws them before it sums (the area samplers, the crop sampler,
// their run and AVX2 roads, and the scan converter's boxes through them).
//
// The filter counts a box's rows and columns in 1/256-pixel steps: R and C
// steps between its edges with their low 8 bits cleared, which also give
// its area, R C / 65536. It sums each row's pixels exactly, shifts the
// row's sum times the row's weight right by 8 and divides the total by the
// area times 255. Each shift loses less than 1, so over the n rows the box
// weighs, a uniform value v comes out above 256 v / 255 - L with
// L = 65536 n / (255 R C). Where L >= 1 a box can come out a level low,
// and all of it where R or C is 0 (both edges in one step): a plane nearly
// edge-on to the camera, a cylinder seen along its axis or a distortion
// that squeezes the picture leaves such footprints, and an opaque one
// would be drawn translucent, or not at all.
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
// they are, and so is a box redrawn once (the rule gives it back as it is).
//
// An axis with no extent at all (a footprint the 16.16 grid does not
// resolve, or one lying along a pixel's edge) lies in the pixel it starts
// in; one lying along the far edge of the source, in the source's last
// pixel.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/image_buffer.h"

namespace korvo {

inline constexpr int32_t kThinAxisSteps = 23;

// The pixels a sampler reads of its source: columns [columnFrom, columnTo)
// and rows [rowFrom, rowTo) (the whole source, or a crop of it). Their far
// edges are where an axis without extent takes the last pixel.
//
// A clipped sampler averages colour over the part of a box inside them
// (InsideArea). L above, taken over the whole box, then bounds the colour's
// loss times the box's share inside: a kept box that is mostly off the
// source may come out a few levels dark, but by its alpha, composited, by
// under one.
struct SampledPixels {
  int64_t columnFrom, columnTo, rowFrom, rowTo;
};

// The box as the filter can weigh it, on pixels whose far edges are
// columnEnd and rowEnd. Boxes with a negative extent, and boxes whose
// redrawn edges would leave the 16.16 range, are kept as they are: they
// weigh no pixel either way. Out of line, as few boxes need it; the box
// goes by value, so that its callers' edges stay in registers.
FixedBox RedrawnThinBox(FixedBox box, int64_t columnEnd, int64_t rowEnd) noexcept;

// Whether RedrawThinBox may change the box: only an axis of fewer than
// kThinAxisSteps steps is redrawn, and extents of kThinAxisSteps x 256 or
// more span at least that many steps. Nearly every box is kept after this
// one compare.
inline bool MayBeThin(const FixedBox& box) noexcept {
  constexpr int32_t kLeast = kThinAxisSteps * 256;
  return box.w < kLeast || box.h < kLeast;
}

inline FixedBox WeighableBox(FixedBox box, const SampledPixels& pixels) noexcept {
  return MayBeThin(box) ? RedrawnThinBox(box, pixels.columnTo, pixels.rowTo) : box;
}

inline void RedrawThinBox(FixedBox& box, const SampledPixels& pixels) noexcept {
  box = WeighableBox(box, pixels);
}

// RedrawThinBox on a box given edge by edge.
inline void RedrawThin(int32_t& x, int32_t& w, int32_t& y, int32_t& h,
                       const SampledPixels& pixels) noexcept {
  const FixedBox box = WeighableBox(FixedBox{x, w, y, h}, pixels);
  x = box.x;
  w = box.w;
  y = box.y;
  h = box.h;
}

// On a whole source of `columns` x `rows` pixels.
inline void RedrawThinBox(FixedBox& box, int32_t columns, int32_t rows) noexcept {
  RedrawThinBox(box, SampledPixels{0, columns, 0, rows});
}

// RedrawThin on the whole of `source`, whose size is read only for a box
// that may be thin.
FixedBox RedrawnThinBox(FixedBox box, const ImageBuffer& source) noexcept;
inline void RedrawThin(int32_t& x, int32_t& w, int32_t& y, int32_t& h,
                       const ImageBuffer& source) noexcept {
  const FixedBox box{x, w, y, h};
  if (!MayBeThin(box)) return;
  const FixedBox redrawn = RedrawnThinBox(box, source);
  x = redrawn.x;
  w = redrawn.w;
  y = redrawn.y;
  h = redrawn.h;
}

// Whether the box (extents not negative) has L >= 1 above.
bool BoxCanLoseALevel(const FixedBox& box) noexcept;

// The area that the filter weighs of the part of the box inside `pixels`,
// in pixels: the steps of each axis between its edges clamped to those
// limits (so exactly the pixels' weights that its sums carry), over 65536;
// 1 where nothing of it is inside. A clipped box's colour divides by this,
// so that colour and alpha are averaged over the same weights.
// Out of line: the clipped boxes are the few at a picture's edges, and the
// common road keeps its registers.
float InsideArea(const FixedBox& box, const SampledPixels& pixels) noexcept;

}  // namespace korvo
