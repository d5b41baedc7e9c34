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

#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/image_buffer.h"

namespace korvo {

inline constexpr int32_t kThinAxisSteps = 23;

// The pixels a sampler reads of its source: columns [columnFrom, columnTo)
// and rows [rowFrom, rowTo) (the whole source, or a crop of it). Their far
// edges are where an axis without extent takes the last pixel.
struct SampledPixels {
  int32_t columnFrom, columnTo, rowFrom, rowTo;

  // All of `source`, as the plain and wrapped samplers read it.
  static SampledPixels Whole(const ImageBuffer& source) noexcept {
    return SampledPixels{0, source.Width(), 0, source.Height()};
  }
};

// Whether the rule may redraw the box: only an axis of fewer than
// kThinAxisSteps steps is redrawn, and extents of kThinAxisSteps x 256 or
// more span at least that many steps. Nearly every box is kept after this
// one test of the extents, a single branch (the two compares joined
// without a jump), past which the callers' pixels are read only on the
// rare road. The roads that leave thin boxes to the samplers (the AVX2
// plans, the summed-area tables, the scan converter's and the wave's
// lanes) screen by it, or by the same compare on eight lanes.
inline bool MayBeThin(const FixedBox& box) noexcept {
  constexpr int32_t kLeast = kThinAxisSteps * 256;
  return (box.w < kLeast) | (box.h < kLeast);
}

namespace thin_box_detail {
// The rule for a box that may be thin, on pixels whose far edges are
// columnEnd and rowEnd. Out of line, as few boxes need it; everything goes
// in registers, so that the callers' edges stay there.
FixedBox Redrawn(FixedBox box, int32_t columnEnd, int32_t rowEnd) noexcept;
}  // namespace thin_box_detail

// The box as the filter can weigh it, on `pixels`: the rule's one entry,
// which every box sampler and the scan converter call before they weigh a
// box. Boxes with a negative extent, and boxes whose redrawn edges would
// leave the 16.16 range, are kept as they are: they weigh no pixel either
// way.
inline FixedBox WeighableBox(FixedBox box, const SampledPixels& pixels) noexcept {
  if (!MayBeThin(box)) return box;
  return thin_box_detail::Redrawn(box, pixels.columnTo, pixels.rowTo);
}

// The area that the filter weighs of the part of the box inside `pixels`,
// in pixels: the steps of each axis between its edges clamped to those
// limits (so exactly the pixels' weights that its sums carry), over 65536;
// 1 where nothing of it is inside. A clipped box's colour divides by this,
// so that colour and alpha are averaged over the same weights.
//
// What that costs a box partly off the source, a share s of whose steps
// lies inside: each row's shift loses at most 255 / 256, so the colour's
// quotient loses at most 255 L / (256 s) (a box wholly inside, L of it),
// and its truncation up to a level more. A uniform value v then comes out
// d levels dark, and d >= 2 only where 255 L / (256 s) > 1 + v / 255;
// there the alpha, at most 256 s, is small enough that
// d x alpha < 2 x 255 L / (1 + v / 255) < 510 x 255 / (255 + v) for every
// box the rule keeps (L < 1), up to the float divisors' rounding. So the
// pixel, composited by its alpha, is off by under 2 x 255 / (255 + v)
// levels (1.44 at v = 100); a box wholly inside, by at most one.
//
// Out of line: the clipped boxes are the few at a picture's edges, and the
// common road keeps its registers.
float InsideArea(const FixedBox& box, const SampledPixels& pixels) noexcept;

}  // namespace korvo
