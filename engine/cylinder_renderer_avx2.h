// The cylinder's AVX2 pair kernels, defined in cylinder_renderer_avx2.cpp:
// CylinderRenderer::SolvePairsFast (cylinder_renderer_grid.cpp) calls them
// when simd::gAvx2 holds and finishes the points from their run; the pairs
// give the scalar solver's bits, which the fast-against-plain tests hold
// them to.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cstdint>

#include "engine/cylinder_renderer_kernels.h"

namespace korvo::cylinder_kernels {

// The hits of `count` column pairs (a multiple of four, at most kPairRun)
// with offsets' reciprocals invJs and their squares invJ2s, into the run.
__attribute__((target("avx2"))) void SolvePairsAvx2(const PairConstants& k, const double* invJs,
                                                    const double* invJ2s, int32_t count,
                                                    PairRun& run) noexcept;

// SolvePairsAvx2 for a row whose quadratic is the cached one, for the
// pairs in `hits`.
__attribute__((target("avx2"))) void FinishCachedPairsAvx2(const PairConstants& k,
                                                           const double* invJs,
                                                           const double* doubles,
                                                           const float* floats, int32_t count,
                                                           uint64_t hits, PairRun& run) noexcept;

}  // namespace korvo::cylinder_kernels
#endif
