// The straightforward area samplers, kept as the reference that the
// engine's fast paths are compared against byte for byte. Same names and
// arguments as the engine's; the crop sampler's members are free functions
// taking the sampler.
#pragma once

#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/crop_sampler.h"
#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo::reference {

// The thin-box rule, stated here apart from the engine's code: the box as
// the filter can weigh it, on pixels whose far edges are columnEnd and
// rowEnd.
FixedBox WeighableBox(FixedBox box, int64_t columnEnd, int64_t rowEnd) noexcept;

void BilinearSample(float v, float h, const ImageBuffer& source, Pixel& out) noexcept;
void BoxAverage(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                int32_t h) noexcept;
void BoxAverageWrappedX(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                        int32_t h, int32_t count) noexcept;
void BoxAverageWrappedY(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                        int32_t h, int32_t count) noexcept;
void BoxAverageWrappedXY(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                         int32_t h, int32_t rowCount, int32_t columnCount) noexcept;
void BoxAverageClipped(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                       int32_t h) noexcept;
void BoxAverageFootprint(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept;
void SampleFootprint(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept;
void SampleFootprintWrapped(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept;
void BoxAverageFootprintWrapped(Pixel& out, const ImageBuffer& source,
                                const FloatQuad quad) noexcept;

void CropBoxAverage(const CropSampler& crop, Pixel& out, int32_t x, int32_t w, int32_t y,
                    int32_t h) noexcept;
void CropBoxAverageWrappedX(const CropSampler& crop, Pixel& out, int32_t x, int32_t w, int32_t y,
                            int32_t h) noexcept;
void CropBoxAverageWrappedXY(const CropSampler& crop, Pixel& out, int32_t x, int32_t w, int32_t y,
                             int32_t h) noexcept;
void CropBoxAverageFootprint(const CropSampler& crop, Pixel& out, const FloatQuad quad) noexcept;
void CropSampleFootprintWrapped(const CropSampler& crop, Pixel& out, const FloatQuad quad) noexcept;
void CropBoxAverageFootprintWrapped(const CropSampler& crop, Pixel& out,
                                    const FloatQuad quad) noexcept;

// The box blur as first written: a window sliding along each row, then
// along each column, one column at a time. `fields` halves the vertical reach.
void BoxBlur(const ImageBuffer& source, ImageBuffer& scratch, ImageBuffer& destination,
             int16_t radius, bool fields) noexcept;

}  // namespace korvo::reference
