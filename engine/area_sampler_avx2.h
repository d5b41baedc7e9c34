// The area samplers' AVX2 kernels, defined in area_sampler_avx2.cpp: the
// baseline road in area_sampler.cpp calls them when simd::gAvx2 holds; they
// give its bytes, which the fast-against-plain tests hold them to.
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
                                                     const ImageBuffer& source, Pixel* out) noexcept;

}  // namespace korvo::area_kernels
#endif
