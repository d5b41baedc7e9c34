// What the wave's row entries (wave_rows.cpp) and their AVX2 kernels
// (wave_rows_avx2.cpp) both use: the corner rows' store and the cell
// sample from them. Private to the wave's rows.
#pragma once

#include <cstdint>

#include "engine/area_sampler.h"
#include "filters/wave_rows.h"

namespace korvo::wave_rows_kernels {

// Point x of a corner row (a row without arrays keeps nothing).
inline void Keep(const WaveCornerRow& corners, int32_t x, const SamplePoint& point) noexcept {
  if (corners.v == nullptr) return;
  corners.v[x] = point.v;
  corners.h[x] = point.h;
  corners.inside[x] = point.inBounds ? -1 : 0;
}

// SampleCell of cell x from the corner rows (in wave_rows.cpp, out of
// line: the kernels' loops call it for their last few cells).
void CellFromCorners(Pixel& out, const ImageBuffer& source, const WaveCornerRow& up,
                     const WaveCornerRow& lo, int32_t x) noexcept;

}  // namespace korvo::wave_rows_kernels
