// What the cylinder's grid solver (CylinderRenderer::SolvePairsFast in
// cylinder_renderer_grid.cpp) hands its AVX2 pair kernels
// (cylinder_renderer_avx2.cpp) and reads back: a row's constants and a run
// of column pairs' points. Private to the cylinder renderer.
#pragma once

#include <cstdint>

#include "engine/trig.h"

namespace korvo::cylinder_kernels {

// The half turn in single precision, as FinishPoint turns an angle by it.
constexpr float kPi = 3.1415927f;

// What the pair solver reads of a grid row, as doubles (floats where the
// plain road compares floats).
struct PairConstants {
  double d, e, y, cosT, sinT, inverseR;
  double mm;      // m m
  double linear;  // 2 D cos(tumble) m
  bool inside;
  bool turn;  // u from an angle turned into (-pi, pi]; else wrapped after
  double spin;
  double uScale;  // around scale x crop fraction
  double wrapFactor, centreRound;
  double displacement, axialScale, centreAlong;
  // 1 / axial scale and 1 / wrap factor where the scale is a power of two:
  // a quotient by a power of two is the product by its exact reciprocal
  // (both the one rounding of the same value), and a product is cheaper.
  // 0 where the quotient is needed.
  double inverseAxialScale, inverseWrapFactor;
  float cropTop, cropBottom, cropLeft, cropRight;
  const InverseTrigTable* asin;
};

// A run of pairs' points (a multiple of four, at most kPairRun): entry k
// is the pair of offset index i + k. `hit` holds a bit per pair with a hit,
// `slow` one per group of four whose hits include an angle that needs the
// library's remainder (left to the scalar pair).
constexpr int32_t kPairRun = 64;

struct PairRun {
  alignas(32) double t[kPairRun];
  alignas(32) double yp[kPairRun];
  alignas(32) double z[kPairRun];
  alignas(32) double ratio[kPairRun];  // then the angle phi
  alignas(16) float v[kPairRun];
  alignas(16) float x[kPairRun];
  alignas(16) float y[kPairRun];
  alignas(16) float zF[kPairRun];
  alignas(16) float a[kPairRun];
  alignas(16) float uLeft[kPairRun];
  alignas(16) float uRight[kPairRun];
  alignas(16) int32_t stateLeft[kPairRun];
  alignas(16) int32_t stateRight[kPairRun];
  uint64_t hit;
  uint32_t slow;
};

}  // namespace korvo::cylinder_kernels
