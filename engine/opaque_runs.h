// The opaque-run shortcut: where a source's rows are opaque in one stretch
// (shapes drawn from a picture's alpha), a small box lying on those
// stretches averages to a known alpha without reading its pixels. The quad
// rasterizer's area road builds the runs once per source and asks
// OpaqueBoxAlpha before it sums a box; opaque_run_shortcut.h holds its
// batched tests.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"

namespace korvo {

// One run of wholly opaque columns per row of a source: [left, right) is
// the first stretch of the row whose alpha is 255 (empty when none is).
// Shapes drawn from a picture's alpha read mostly such stretches, whose
// average needs no pixel read.
class OpaqueRuns {
 public:
  OpaqueRuns() noexcept = default;
  ~OpaqueRuns();
  OpaqueRuns(const OpaqueRuns&) = delete;
  OpaqueRuns& operator=(const OpaqueRuns&) = delete;
  // False (and no runs) when the source has no pixels or memory is short.
  bool Build(const ImageBuffer& source) noexcept;
  bool Empty() const noexcept { return runs_ == nullptr; }
  // Whether columns [first, last] of row lie in the row's run.
  bool Covers(int64_t row, int64_t first, int64_t last) const noexcept {
    if (row < 0 || row >= rows_) return false;
    return first >= runs_[2 * row] && last < runs_[2 * row + 1];
  }

 private:
  int32_t* runs_ = nullptr;
  int64_t rows_ = 0;
};

// The alpha BoxAverage gives for the box when the box is small (the few
// pixels the small path reads) and every pixel it weighs lies in the runs
// built from this source; false otherwise, with alpha untouched.
bool OpaqueBoxAlpha(const OpaqueRuns& runs, const ImageBuffer& source, int32_t x, int32_t w,
                    int32_t y, int32_t h, uint8_t& alpha) noexcept;

}  // namespace korvo
