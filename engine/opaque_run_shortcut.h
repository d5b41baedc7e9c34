// The opaque-run shortcut of the quad rasterizer's area road: a box of the
// right shape lying wholly on the source's opaque runs averages to alpha
// 255, so its pixel is known without the box sum. The batched road
// (SpanRuns in quad_rasterizer.cpp) tests its boxes with these; the AVX2
// road tests eight at a time with OpaqueShapeLanes
// (opaque_run_shortcut_avx2.h) as it forms the boxes.
#pragma once

#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/opaque_runs.h"

namespace korvo::quad_kernels {

// OpaqueBoxAlpha's commonest answer without the call: a box inside the
// source (width x height, which has pixels and built the runs), reaching
// at most four pixels each way, wholly on the opaque runs of its rows and
// of an area of at least 1029 / 65536 pixel averages to alpha 255, as
// OpaqueBoxAlpha finds. OpaqueShape tests all but the runs and gives the
// pixels the box reaches; RunsCover tests the runs.
struct PixelRect {
  int64_t firstColumn, lastColumn, firstRow, lastRow;
};

inline bool OpaqueShape(int64_t width, int64_t height, const FixedBox& box,
                        PixelRect& pixels) noexcept {
  const int64_t ax = static_cast<int64_t>(box.x) >> 8;
  const int64_t ex = (static_cast<int64_t>(box.x) + box.w) >> 8;
  const int64_t ay = static_cast<int64_t>(box.y) >> 8;
  const int64_t ey = (static_cast<int64_t>(box.y) + box.h) >> 8;
  if (ax < 0 || ay < 0 || ex <= ax || ey <= ay || ex > 256 * width || ey > 256 * height ||
      (ex >> 8) - (ax >> 8) > 3 || (ey >> 8) - (ay >> 8) > 3 || (ex - ax) * (ey - ay) < 1029) {
    return false;
  }
  pixels = {ax >> 8, (ex - 1) >> 8, ay >> 8, (ey - 1) >> 8};
  return true;
}

// The shape tests of a group of eight boxes: bit k set when box k has the
// shape, `all` spanning the pixels of those that have it (last row -1
// when none has).
struct OpaqueGroup {
  uint32_t shaped;
  PixelRect all;
};

inline bool RunsCover(const OpaqueRuns& runs, const PixelRect& pixels) noexcept {
  for (int64_t r = pixels.firstRow; r <= pixels.lastRow; ++r) {
    if (!runs.Covers(r, pixels.firstColumn, pixels.lastColumn)) return false;
  }
  return true;
}

}  // namespace korvo::quad_kernels
