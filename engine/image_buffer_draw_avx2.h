// The box blur's AVX2 kernel, defined in image_buffer_draw_avx2.cpp:
// ImageBuffer::BoxBlur (image_buffer_draw.cpp) tries it first when
// simd::gAvx2 holds; it gives the plain blur's bytes.
#pragma once

#if defined(__SSE2__)
#include <cstdint>

#include "engine/image_buffer.h"

namespace korvo::draw_kernels {

// The blur of `source` into `destination` (horizontal reach reachH,
// vertical reachV), with `ring` as the scratch image; false, having
// written nothing, when a window's count is too large for the exact
// reciprocal or memory is short.
__attribute__((target("avx2"))) bool BoxBlurAvx2(const ImageBuffer& source, ImageBuffer& ring,
                                                 ImageBuffer& destination, int32_t reachH,
                                                 int32_t reachV) noexcept;

}  // namespace korvo::draw_kernels
#endif
