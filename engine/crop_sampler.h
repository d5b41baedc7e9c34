// The crop sampler: the area samplers restricted to a crop rectangle of one
// source image, for the cylinder and sphere renderers, which own it.
// Defined in crop_sampler.cpp on the area samplers' baseline road (their
// small box goes to the AVX2 kernel where simd::gAvx2 holds).
#pragma once

#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "engine/thin_box.h"

namespace korvo {

// Sampling restricted to a crop rectangle of one source image. Built by the
// cylinder and sphere renderers, which own it.
struct CropSampler {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;   // exclusive
  int32_t bottom = 0;  // exclusive
  const ImageBuffer* source = nullptr;
  int32_t cropWidth = 0;
  int32_t lastColumn = -1;
  float halfCropWidth = 0.0f;
  float centreColumn = 0.0f;
  int32_t sourceHeight = 0;
  int32_t lastRow = -1;
  float halfSourceHeight = 0.0f;
  float centreRow = 0.0f;
  int32_t sourceWidth = 0;

  CropSampler() noexcept = default;
  // The crop values are truncated toward zero.
  CropSampler(const ImageBuffer& source, float left, float top, float right,
              float bottom) noexcept {
    Init(source, left, top, right, bottom);
  }
  void Init(const ImageBuffer& source, float left, float top, float right, float bottom) noexcept;

  // Columns clamped to [left, last column].
  WidePixelSum RowSum(const Pixel* row, int32_t x, int32_t w) const noexcept;
  // A column at or right of the crop's right edge wraps into the crop.
  WidePixelSum RowSumWrapped(const Pixel* row, int32_t x, int32_t w) const noexcept;
  // Rows clamped to [top, bottom - 1]; colour averaged over the part of
  // the box inside the crop (and the source), alpha over the whole box.
  void BoxAverage(Pixel& out, int32_t x, int32_t w, int32_t y, int32_t h) const noexcept;
  void BoxAverageWrappedX(Pixel& out, int32_t x, int32_t w, int32_t y, int32_t h) const noexcept;
  // Also a row at or below the crop's bottom wraps by the source's height.
  void BoxAverageWrappedXY(Pixel& out, int32_t x, int32_t w, int32_t y, int32_t h) const noexcept;

  void BoxAverageFootprint(Pixel& out, const FloatQuad quad) const noexcept;
  void SampleFootprintWrapped(Pixel& out, const FloatQuad quad) const noexcept;
  void BoxAverageFootprintWrapped(Pixel& out, const FloatQuad quad) const noexcept;

 private:
  // The pixels of the source inside the crop.
  SampledPixels Sampled() const noexcept;
};

}  // namespace korvo
