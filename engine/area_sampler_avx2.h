// The area samplers' AVX2 kernels, defined in area_sampler_avx2.cpp (the
// bilinear run in bilinear_avx2.cpp): the baseline road in area_sampler.cpp
// calls them when simd::gAvx2 holds; they give its bytes, which the
// fast-against-plain tests hold them to.
#pragma once

#if defined(__x86_64__)
#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo::area_kernels {

// BilinearSample at each of `count` points (v[i], h[i]) into out[i], four
// points at a time where all their neighbours lie on the source (which has
// pixels).
__attribute__((target("avx2"))) void BilinearRunAvx2(const float* v, const float* h, int32_t count,
                                                     const ImageBuffer& source,
                                                     Pixel* out) noexcept;

// The small box of at most 4 x 4 pixels (rows and columns limited to
// [rowLo, rowHi] x [columnLo, columnHi]), colour divided by colourArea x
// 255 and alpha by alphaArea x 255; false when the box is not small.
__attribute__((target("avx2"))) bool SmallBoxAverageAvx2(Pixel& out, const ImageBuffer& source,
                                                         int32_t x, int32_t w, int32_t y, int32_t h,
                                                         bool minusOneIsZero, int64_t rowLo,
                                                         int64_t rowHi, int64_t columnLo,
                                                         int64_t columnHi, float colourArea,
                                                         float alphaArea) noexcept;

// The low, wide box (rows as few as the small box's, up to 256 columns),
// divided as Finish divides; false (nothing written) for the boxes it does
// not take.
__attribute__((target("avx2"))) bool LowBoxAverageAvx2(Pixel& out, const ImageBuffer& source,
                                                       int32_t x, int32_t w, int32_t y, int32_t h,
                                                       bool minusOneIsZero, float colourArea,
                                                       float alphaArea) noexcept;

// One small box limited to the whole source, which has room for the
// window (PlanFits): colour divides by the box area, or with `clipped` by
// the area it weighs on the source (InsideArea); false when the box is not
// small.
__attribute__((target("avx2"))) bool OneSmallBoxAvx2(Pixel& out, const ImageBuffer& source,
                                                     int32_t x, int32_t w, int32_t y, int32_t h,
                                                     bool minusOneIsZero, bool clipped) noexcept;

// BoxAverages, BoxAverageFootprints and SampleFootprints (or, `wrapped`,
// SampleFootprintsWrapped) of a run, for a source that has pixels.
__attribute__((target("avx2"))) void BoxAveragesAvx2(Pixel* out, const ImageBuffer& source,
                                                     const FixedBox* boxes, int32_t count) noexcept;
__attribute__((target("avx2"))) void BoxAverageFootprintsAvx2(Pixel* out, const ImageBuffer& source,
                                                              const FloatQuad* quads,
                                                              int32_t count) noexcept;
__attribute__((target("avx2"))) void SampleFootprintsAvx2(Pixel* out, const ImageBuffer& source,
                                                          const FloatQuad* quads, int32_t count,
                                                          bool wrapped) noexcept;

}  // namespace korvo::area_kernels
#endif
