// The point sampler's plain road: nearest and bilinear samples, the
// bilinear run, and the pin blends of points. Where simd::gAvx2 holds, the
// run and the single blend take the AVX2 kernels of point_sampler_avx2.cpp.
#include "engine/point_sampler.h"

#include <algorithm>
#include <cmath>

#include "engine/pin_weights.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

const Pixel kClear{0, 0, 0, 0};

// The pixel at (row, column) when the source really has it, else transparent.
inline Pixel Read(const ImageBuffer* source, int32_t row, int32_t column) noexcept {
  if (row < 0 || column < 0 || row >= source->Height() || column >= source->Width()) return kClear;
  return source->RowPixels(row)[column];
}

}  // namespace

void PointSampler::BilinearAtEdge(int32_t r0, int32_t c0, float w00, float w01, float w10,
                                  float w11, Pixel& out) const noexcept {
  // Neighbours past the last row or column (r0 + 1 = height, c0 + 1 = width)
  // count as transparent.
  const bool right = c0 + 1 < width;
  const bool below = r0 + 1 < height;
  const Pixel p00 = Read(source, r0, c0);
  const Pixel p01 = right ? Read(source, r0, c0 + 1) : kClear;
  const Pixel p10 = below ? Read(source, r0 + 1, c0) : kClear;
  const Pixel p11 = right && below ? Read(source, r0 + 1, c0 + 1) : kClear;
  auto mix = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return TruncToByte(static_cast<double>(w00) * a + static_cast<double>(w01) * b +
                       static_cast<double>(w10) * c + static_cast<double>(w11) * d);
  };
  out.alpha = mix(p00.alpha, p01.alpha, p10.alpha, p11.alpha);
  out.red = mix(p00.red, p01.red, p10.red, p11.red);
  out.green = mix(p00.green, p01.green, p10.green, p11.green);
  out.blue = mix(p00.blue, p01.blue, p10.blue, p11.blue);
}

void PointSampler::BilinearRun(const SamplePoint* points, int32_t count,
                               Pixel* out) const noexcept {
#if defined(__x86_64__)
  if (simd::gAvx2 && source != nullptr && source->HasPixels()) {
    BilinearRunAvx2(points, count, out);
    return;
  }
#endif
  for (int32_t i = 0; i < count; ++i) {
    if (points[i].inBounds) {
      Bilinear(points[i].v, points[i].h, out[i]);
    } else {
      out[i] = kClear;
    }
  }
}

void BlendPointByColumnWeight(int32_t row, int32_t column, FloatPoint& point) noexcept {
  BlendPointWith(PinColumnWeights(), PinColumnCount(), column, row, column, point);
}

void BlendPointByRowWeight(int32_t row, int32_t column, FloatPoint& point) noexcept {
  BlendPointWith(PinRowWeights(), PinRowCount(), row, row, column, point);
}

void BlendPointByColumnWeight(int32_t row, int32_t column, SamplePoint& point) noexcept {
  BlendPointWith(PinColumnWeights(), PinColumnCount(), column, row, column, point);
}

void BlendPointByRowWeight(int32_t row, int32_t column, SamplePoint& point) noexcept {
  BlendPointWith(PinRowWeights(), PinRowCount(), row, row, column, point);
}

}  // namespace korvo
