// The quad rasterizer's AVX2 kernels, defined in quad_rasterizer_avx2.cpp.
// The batched area road and the row writer in quad_rasterizer.cpp call
// them in place of their plain loops when simd::gAvx2 holds; each gives
// the plain loop's bytes.
#pragma once

#if defined(__x86_64__)
#include <cstdint>

#include "engine/opaque_run_shortcut.h"
#include "engine/pixel.h"
#include "engine/quad_rasterizer.h"
#include "engine/quad_rasterizer_kernels.h"

namespace korvo::quad_kernels {

// AlongEdgeRun: AlongEdge at X = base, base + 1, ... for `count` positions
// (rounded up to a multiple of four) into u[j] and v[j].
__attribute__((target("avx2"))) void AlongEdgeRunAvx2(const SidePoint& from, const SidePoint& to,
                                                      double width, double base, int32_t count,
                                                      float* u, float* v) noexcept;

// WriteOne<true> for the pixels of a run (index[j], samples[j],
// coverage[j] for j < count) eight at a time from its start, for as long
// as the eight indices are neighbours; answers how many it wrote.
__attribute__((target("avx2"))) int32_t WriteRunAvx2(const WriteSettings& w, Pixel* row,
                                                     const Pixel* matteRow, const int32_t* index,
                                                     const Pixel* samples, const int32_t* coverage,
                                                     int32_t count) noexcept;

// SpanJob::AreaBox for every column of the batch (drawn by q), with the
// footprints and the opaque shape tests of each group of eight when asked
// for (not null).
__attribute__((target("avx2"))) void AreaBoxesAvx2(const ColumnBatch& b, const QuadRasterizer& q,
                                                   FixedBox* boxes,
                                                   SpanJob::AreaFootprint* footprints,
                                                   OpaqueGroup* groups) noexcept;

}  // namespace korvo::quad_kernels
#endif
