// What the bulge's map (bulge.cpp) and its AVX2 row map (bulge_avx2.cpp)
// share: the lens, fixed for a whole render, whose members they define.
// Private to the bulge.
#pragma once

#include <cstdint>

#include "engine/pin_weights.h"
#include "engine/point_sampler.h"

namespace korvo::bulge_kernels {

constexpr double kDegreesPerRadian = 57.2957763671875;
// A float, so that a float angle times it rounds to float as a float product.
static_assert(static_cast<double>(static_cast<float>(kDegreesPerRadian)) == kDegreesPerRadian);

// What maps one pixel, fixed for a whole render: the lens, the stretch and
// the pin tables.
struct BulgeLens {
  double centreRow;  // in frame rows
  float cx;
  float h;
  float R;
  float T;
  float stretchAngle;
  float s;
  double s2;
  double depth;  // the lens depth, held away from 0
  bool field;
  bool pin;
  const PinWeightPair* columnPairs;
  int32_t columnCount;
  const PinWeightPair* rowPairs;
  int32_t rowCount;
  const PointSampler* sampler;
  // No point farther from the centre than this lies inside the lens (the
  // largest radius the ellipse can take from the sine table, with room to
  // spare); infinite where that cannot be promised. The AVX2 row map skips
  // the work of such points.
  double reach;
  // A tighter bound where the stretch is moderate: no point with an
  // elliptical distance past 1.02^2 (SetEllipseBound) lies inside.
  bool ellipseBound;
  double axisCos;
  double axisSin;
  double alongScale;   // 1 / (s R)^2
  double acrossScale;  // 1 / R^2

  SamplePoint Map(int32_t row, int32_t column) const noexcept;
  // Map for columns first..last of one row into out[first..last]: the same
  // values, computed a stage at a time over a run of columns so that the
  // square roots and quotients of neighbouring points overlap.
  void MapRow(int32_t row, int32_t first, int32_t last, SamplePoint* out) const noexcept;
  // MapRow with AVX2: the same values, eight points at a time in float where
  // a float operation gives Map's value, four at a time in double elsewhere;
  // groups of points the lens cannot reach read themselves without the
  // rest. Only when simd::gAvx2, for columns within +-2^24.
  void MapRowAvx2(int32_t row, int32_t first, int32_t last, SamplePoint* out) const noexcept;
};

}  // namespace korvo::bulge_kernels
