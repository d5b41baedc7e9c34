// The wave's rows on the fast road: the entries that map a row's points,
// sample its cells and its nearest pixels. Where simd::gAvx2 holds
// (WaveRowsFast) they run the AVX2 kernels of wave_rows_avx2.cpp; the
// point-by-point forms stay for other CPUs and for sources too large.
#include "filters/wave_rows.h"

#include <cstddef>
#include <cstring>

#include "engine/area_sampler.h"
#include "engine/simd.h"
#include "filters/warp_field.h"
#include "filters/wave_rows_avx2.h"
#include "filters/wave_rows_kernels.h"

namespace korvo {

// RenderWave asks this before allocating corner rows; it answers true only on x86_64 with
// simd::gAvx2 set.
bool WaveRowsFast() noexcept {
#if defined(__x86_64__)
  return simd::gAvx2;
#else
  return false;
#endif
}

namespace wave_rows_kernels {

// SampleCell of cell x from the corner rows.
void CellFromCorners(Pixel& out, const ImageBuffer& source, const WaveCornerRow& up,
                     const WaveCornerRow& lo, int32_t x) noexcept {
  // Local two-point arrays let SampleCell run with x = 0; only the low bit of each inside flag
  // becomes inBounds.
  const SamplePoint upper[2] = {
      {up.v[x], up.h[x], static_cast<uint8_t>(up.inside[x] & 1)},
      {up.v[x + 1], up.h[x + 1], static_cast<uint8_t>(up.inside[x + 1] & 1)}};
  const SamplePoint lower[2] = {
      {lo.v[x], lo.h[x], static_cast<uint8_t>(lo.inside[x] & 1)},
      {lo.v[x + 1], lo.h[x + 1], static_cast<uint8_t>(lo.inside[x + 1] & 1)}};
  SampleCell(out, source, upper, lower, 0);
}

}  // namespace wave_rows_kernels

namespace {

using wave_rows_kernels::CellFromCorners;
using wave_rows_kernels::Keep;

}  // namespace

#if defined(__x86_64__)

void SampleWaveNearest(Pixel* out, const PointSampler& sampler, const WaveCornerRow& corners,
                       int32_t width) noexcept {
  // A source wider or taller than 32767 pixels, or one without pixels, takes the point-by-point
  // loop.
  if (sampler.source == nullptr || !sampler.source->HasPixels() || sampler.height > 32767 ||
      sampler.width > 32767) {
    for (int32_t x = 0; x < width; ++x) {
      // A zero inside flag marks a point mapped off the source.
      if (corners.inside[x] == 0) {
        out[x] = kPixelTransparent;
      } else {
        sampler.Nearest(corners.v[x], corners.h[x], out[x]);
      }
    }
    return;
  }
  wave_rows_kernels::NearestAvx2(out, sampler, corners, width);
}

// Calls the AVX2 kernel with no check of its own: callers must only reach it when WaveRowsFast
// holds, as RenderWave does through fast.
void MapWaveRowFast(const WaveMapping& map, int32_t r, int32_t first, int32_t last, float rowTerm,
                    SamplePoint* out, const WaveCornerRow& corners,
                    WaveRowValues* values) noexcept {
  wave_rows_kernels::MapRowAvx2(map, r, first, last, rowTerm, out, corners, values);
}

void SampleWaveCells(Pixel* out, const ImageBuffer& source, const WaveCornerRow& upperCorners,
                     const WaveCornerRow& lowerCorners, int32_t width) noexcept {
  wave_rows_kernels::SampleCellsAvx2(out, source, upperCorners, lowerCorners, width);
}

#else

// Maps point by point with map.Map, fills out only when it is non-null, and Keep stores each point
// into the corner row; values go unused here.
void MapWaveRowFast(const WaveMapping& map, int32_t r, int32_t first, int32_t last, float rowTerm,
                    SamplePoint* out, const WaveCornerRow& corners, WaveRowValues*) noexcept {
  for (int32_t x = first; x <= last; ++x) {
    const SamplePoint point = map.Map(r, x, rowTerm);
    if (out) out[x] = point;
    Keep(corners, x, point);
  }
}

void SampleWaveCells(Pixel* out, const ImageBuffer& source, const WaveCornerRow& upperCorners,
                     const WaveCornerRow& lowerCorners, int32_t width) noexcept {
  // Each cell reads corners x and x + 1, so corner rows need width + 1 entries.
  for (int32_t x = 0; x < width; ++x)
    CellFromCorners(out[x], source, upperCorners, lowerCorners, x);
}

void SampleWaveNearest(Pixel* out, const PointSampler& sampler, const WaveCornerRow& corners,
                       int32_t width) noexcept {
  for (int32_t x = 0; x < width; ++x) {
    if (corners.inside[x] == 0) {
      out[x] = kPixelTransparent;
    } else {
      sampler.Nearest(corners.v[x], corners.h[x], out[x]);
    }
  }
}

#endif

}  // namespace korvo
