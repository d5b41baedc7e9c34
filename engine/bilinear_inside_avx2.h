// The AVX2 kernel behind the inline BilinearSample of area_sampler.h, which
// calls it for the common case when simd::gAvx2 holds; defined in
// bilinear_avx2.cpp. Declared on its own so that the area samplers'
// public header carries no AVX2 target of its own.
#pragma once

#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo {

// The common case with AVX2: 0 <= v < height - 1, 0 <= h < width - 1, and
// the source has pixels. Only when simd::gAvx2.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void BilinearSampleInsideAvx2(float v, float h,
                                                              const ImageBuffer& source,
                                                              Pixel& out) noexcept;
#else
void BilinearSampleInsideAvx2(float v, float h, const ImageBuffer& source, Pixel& out) noexcept;
#endif

}  // namespace korvo
