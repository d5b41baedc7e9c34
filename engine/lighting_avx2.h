// The light's AVX2 kernel, defined in lighting_avx2.cpp:
// SurfaceLight::IlluminateRun (lighting.cpp) lights its runs of four and
// more with it when simd::gAvx2 holds; it gives Illuminate's bytes.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cstdint>

#include "engine/lighting.h"
#include "engine/lighting_kernels.h"
#include "engine/pixel.h"

namespace korvo::lighting_kernels {

// Illuminate of `count` pixels (a multiple of four, at most kLightRun) at
// their points.
__attribute__((target("avx2"))) void IlluminateRunAvx2(const LightConstants& k,
                                                       const SurfacePoint* points, Pixel* pixels,
                                                       int32_t count) noexcept;

}  // namespace korvo::lighting_kernels
#endif
