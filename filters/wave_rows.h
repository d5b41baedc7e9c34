// The Wave's grid of mapped corners a row at a time: the plain per-point
// map (the reference), and the fast road the render takes when the CPU has
// AVX2 - the row's points mapped four at a time in double (a row's waveform
// values kept for the next row that reads the same ones), the area cells of
// two corner rows box-filtered straight from those rows (eight cells'
// boxes, weights and divisors formed at once, two cells' pixels summed per
// register), and the nearest points read eight at a time. Both roads give
// the same positions and the same pixels.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pin_weights.h"
#include "engine/point_sampler.h"
#include "filters/waveform.h"

namespace korvo {

// (row, column) moved by `along` in the direction (column cos, row sin) and
// by `across` in the direction (column sin, row -cos).
inline FloatPoint RotateOffset(double row, double column, double along, double across, double cos,
                               double sin) noexcept {
  return {static_cast<float>(row + sin * along - cos * across),
          static_cast<float>(column + cos * along + sin * across)};
}

// Everything that maps one grid point, fixed for the whole render.
struct WaveMapping {
  const float* projection;  // x * cos per column
  const WaveTable* table;
  const PointSampler* sampler;
  double k;  // degrees per pixel
  double phase;
  double along;
  double across;
  double cos;
  double sin;
  bool field;
  bool pin;
  // The pin tables of this render, fetched once.
  const PinWeightPair* columnPairs;
  int32_t columnCount;
  const PinWeightPair* rowPairs;
  int32_t rowCount;

  // Grid point (row r, column x) with the row's term R = r' * sin.
  SamplePoint Map(int32_t r, int32_t x, float rowTerm) const noexcept {
    const float angle =
        static_cast<float>(k * (static_cast<double>(projection[x]) + rowTerm) + phase);
    const double w = WaveTableLookup(angle, *table);
    return Place(r, x, w);
  }

  // The point of grid point (r, x) whose waveform value is w.
  SamplePoint Place(int32_t r, int32_t x, double w) const noexcept {
    const double frameRow = field ? 2.0 * r : static_cast<double>(r);
    const FloatPoint moved = RotateOffset(frameRow, x, w * along, w * across, cos, sin);
    SamplePoint point;
    point.v = field ? static_cast<float>(moved.v * 0.5) : moved.v;
    point.h = moved.h;
    if (pin) {
      BlendPointWith(columnPairs, columnCount, x, r, x, point);
      BlendPointWith(rowPairs, rowCount, r, r, x, point);
    }
    sampler->MarkInBounds(point);
    return point;
  }

  // Map for columns first..last of row r into out[first..last]: the same
  // values, a stage at a time over runs of columns (the angles, the table
  // reads, the moved points), so that each stage's independent points
  // overlap.
  void MapRow(int32_t r, int32_t first, int32_t last, float rowTerm,
              SamplePoint* out) const noexcept {
    constexpr int32_t kRun = 64;
    float angle[kRun];
    float w[kRun];
    for (int32_t start = first; start <= last; start += kRun) {
      const int32_t n = std::min<int32_t>(kRun, last - start + 1);
      for (int32_t i = 0; i < n; ++i) {
        angle[i] =
            static_cast<float>(k * (static_cast<double>(projection[start + i]) + rowTerm) + phase);
      }
      WaveTableLookupRun(angle, w, n, *table);
      for (int32_t i = 0; i < n; ++i) out[start + i] = Place(r, start + i, w[i]);
    }
  }
};

// One row of mapped corners laid out by coordinate for the fast road:
// v[x], h[x] and inside[x] (all bits set when point x is in bounds, else
// 0), with room for the widest row. A row without arrays (v null) is one
// that nothing reads.
struct WaveCornerRow {
  float* v = nullptr;
  float* h = nullptr;
  int32_t* inside = nullptr;
};

// The waveform values of the row mapped last, kept between rows: a row
// whose row term is the last one's (bit for bit) over the same columns
// reads the same angles, so the same values - every row of a wave that
// travels along the columns. w has room for the widest row.
struct WaveRowValues {
  float* w = nullptr;
  uint32_t term = 0;
  int32_t first = 0;
  int32_t last = -1;
  bool valid = false;
};

// Whether the fast road may run (the CPU has AVX2).
bool WaveRowsFast() noexcept;

// WaveMapping::MapRow into out[first..last] (unless out is null) and into
// corners at the same indices, four points at a time; with `values` (of
// this render, else null) a row reuses the last row's waveform values
// where it reads the same ones. Only when WaveRowsFast().
void MapWaveRowFast(const WaveMapping& map, int32_t r, int32_t first, int32_t last, float rowTerm,
                    SamplePoint* out, const WaveCornerRow& corners,
                    WaveRowValues* values = nullptr) noexcept;

// SampleCells(out, 0, width - 1, runs) of the cells whose upper and lower
// corners MapWaveRowFast wrote into the two corner rows (width + 1 of each):
// the same pixels (the cells whose box is small and inside the source are
// averaged here, every other one by SampleCell). Only when WaveRowsFast()
// and RunsMayRead(source, destination of out).
void SampleWaveCells(Pixel* out, const ImageBuffer& source, const WaveCornerRow& upperCorners,
                     const WaveCornerRow& lowerCorners, int32_t width) noexcept;

// For each of the `width` points of a corner row: transparent when it is out
// of bounds, else sampler.Nearest at it - the point modes' nearest loop,
// eight points at a time. Only when WaveRowsFast() and RunsMayRead(the
// sampler's source, destination of out).
void SampleWaveNearest(Pixel* out, const PointSampler& sampler, const WaveCornerRow& corners,
                       int32_t width) noexcept;

}  // namespace korvo
