// The ripple's AVX2 stages, defined in ripple_avx2.cpp:
// RippleContext::EvaluateCells (ripple.cpp) runs them between its table
// reads when simd::gAvx2 holds, on runs padded to a multiple of four. Each
// gives the plain stage's bits.
#pragma once

#include <cstdint>

#include "engine/trig.h"
#include "filters/ripple_kernels.h"

namespace korvo::ripple_kernels {

// The radius and angle of each cell, with the next stage's arguments.
__attribute__((target("avx2"))) void PolarAvx2(RippleCellRun& run, int32_t n,
                                               const CellConstants& c,
                                               const InverseTrigTable& atan) noexcept;

// The stretch's factor and waveform argument of each cell.
__attribute__((target("avx2"))) void StretchAvx2(RippleCellRun& run, int32_t n,
                                                 const CellConstants& c) noexcept;

// The push of each cell and the arguments of its turned angle.
__attribute__((target("avx2"))) void PushAvx2(RippleCellRun& run, int32_t n,
                                              const CellConstants& c) noexcept;

// The arguments of the mirrored angle.
__attribute__((target("avx2"))) void MirroredArgsAvx2(RippleCellRun& run, int32_t n) noexcept;

// The positions of the turned angle (and of the mirrored one).
__attribute__((target("avx2"))) void PositionsAvx2(RippleCellRun& run, int32_t n,
                                                   const CellConstants& c, bool mirrored) noexcept;

}  // namespace korvo::ripple_kernels
