// The box sum's AVX2 kernels, defined in box_sum_avx2.cpp: the area
// samplers' AVX2 runs (area_sampler.cpp) read their large plain boxes
// straight from a summed-area table (box_sum_kernels.h) with them when
// simd::gAvx2 holds; they give the plain sum's quotients to the bit.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "engine/pixel.h"

namespace korvo::box_sum_kernels {

// The quotients of a large plain box from `table` straight from its 16.16
// edges: the channel sums SumBoxSpans gives for the box's pixels inside the
// source (to the bit), a first row of -1 read as row 0 with minusOneIsZero,
// divided as Finish divides them, alpha by alphaDivisor, colour by
// colourDivisor (each the area x 255, positive). Only for a box whose part
// inside the source spans at least two pixels both ways, at most a table
// band (4096 pixels) each way; false (out untouched) for any other.
__attribute__((target("avx2"))) bool TableBoxAverageAvx2(const SummedAreaTable& table,
                                                         const FixedBox& box, bool minusOneIsZero,
                                                         double alphaDivisor, double colourDivisor,
                                                         Pixel& out) noexcept;

// Starts reading, ahead of TableBoxAverageAvx2, the table's corners of the
// boxes of four 16.16 lanes each of x, w, y, h whose bit is set in `which`
// (corners clamped to the table: nothing outside it is touched).
__attribute__((target("avx2"))) void PrefetchTableCornersAvx2(const SummedAreaTable& table,
                                                              __m128i x, __m128i w, __m128i y,
                                                              __m128i h, int32_t which) noexcept;

}  // namespace korvo::box_sum_kernels
#endif
