// The warp field's AVX2 pin blend, defined in warp_field_avx2.cpp:
// WarpField::PinCells (warp_field.cpp) takes it when simd::gAvx2 holds; it
// gives PinCell's values.
#pragma once

#include <cstdint>

#include "engine/pin_weights.h"
#include "filters/warp_field.h"

namespace korvo::warp_field_kernels {

// PinCell for the cells first..last of row i, which all have column pairs;
// answers the first cell it left.
__attribute__((target("avx2"))) int32_t PinCellsAvx2(WarpPosition* row, int32_t i, int32_t first,
                                                     int32_t last, bool halve,
                                                     const PinWeightPair* columns, double w0r,
                                                     double w1r) noexcept;

}  // namespace korvo::warp_field_kernels
