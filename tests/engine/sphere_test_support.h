// Small images and parameter sets for the sphere renderer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "engine/sphere_renderer.h"
#include "tests/support/image_compare.h"

namespace korvo::testing {

inline std::unique_ptr<ImageBuffer> SphereImage(int32_t width, int32_t height,
                                                Pixel fill = Pixel(0, 0, 0, 0)) {
  auto image = std::make_unique<ImageBuffer>(
      ShortRect(0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)));
  EXPECT_TRUE(image->HasPixels());
  if (image->HasPixels()) image->Fill(fill);
  return image;
}

// Opaque pixels that tell where they were read from: red grows with the
// column, green with the row, blue mixes both.
inline void FillSpherePattern(ImageBuffer& image) {
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      row[x] = Pixel(255, static_cast<uint8_t>(x * 9 + 3), static_cast<uint8_t>(y * 11 + 5),
                     static_cast<uint8_t>((x * 37 + y * 59) & 0xff));
    }
  }
}

inline Pixel PixelAt(const ImageBuffer& image, int32_t y, int32_t x) {
  return image.RowPixels(y)[x];
}

inline int32_t CountWhere(const ImageBuffer& image, bool (*pred)(const Pixel&)) {
  int32_t n = 0;
  for (int32_t y = 0; y < image.Height(); ++y) {
    for (int32_t x = 0; x < image.Width(); ++x) n += pred(PixelAt(image, y, x)) ? 1 : 0;
  }
  return n;
}

// The Sphere plug-in's defaults, rendered in best quality with High
// antialias and no light but ambient.
inline SphereParams DefaultSphere() {
  SphereParams p;
  p.wrapKind = kSphereWraparound;
  p.size = 1.0f;
  p.wrap = 1.0f;
  p.perspective = 4.0f;
  p.antialias = 0;
  p.face = kSphereOutside;
  p.ambient = 100.0f;
  p.lightColour = Pixel(255, 255, 255, 255);
  p.smoothness = 17.0f / 3.0f;
  p.reservedFloat = 1.0f;
  p.opacity = 100.0f;
  p.quality = 2;
  return p;
}

// The crop that covers the whole source.
inline void CropWhole(SphereParams& p, const ImageBuffer& source) {
  p.cropLeft = 0.0f;
  p.cropTop = 0.0f;
  p.cropRight = source.Width();
  p.cropBottom = source.Height();
}

// The defaults with the crop that covers the whole source.
inline SphereParams DefaultSphere(const ImageBuffer& source) {
  SphereParams p = DefaultSphere();
  CropWhole(p, source);
  return p;
}

// Asserts that two rasterizers' vertex grids hold the same bits (positions
// compared as bytes, so -0 and NaN payloads count), adding the written
// vertices to *written and those lit both ways to *lit.
inline void ExpectSameVertexGrids(const SphereMeshRasterizer& a, const SphereMeshRasterizer& b,
                                  int caseIndex, int64_t* written, int64_t* lit = nullptr) {
  ASSERT_EQ(a.GridRows(), b.GridRows()) << "case " << caseIndex;
  ASSERT_EQ(a.GridColumns(), b.GridColumns()) << "case " << caseIndex;
  for (int32_t r = 0; r < a.GridRows(); ++r) {
    for (int32_t c = 0; c < a.GridColumns(); ++c) {
      const SphereVertex& x = a.Vertex(r, c);
      const SphereVertex& y = b.Vertex(r, c);
      ASSERT_EQ(std::memcmp(&x.row, &y.row, sizeof(float)), 0)
          << "case " << caseIndex << " " << r << "," << c;
      ASSERT_EQ(std::memcmp(&x.column, &y.column, sizeof(float)), 0)
          << "case " << caseIndex << " " << r << "," << c;
      ASSERT_EQ(x.diffuse, y.diffuse) << "case " << caseIndex << " " << r << "," << c;
      ASSERT_EQ(x.specular, y.specular) << "case " << caseIndex << " " << r << "," << c;
      ASSERT_EQ(x.valid, y.valid) << "case " << caseIndex << " " << r << "," << c;
      ASSERT_EQ(x.written, y.written) << "case " << caseIndex << " " << r << "," << c;
      *written += x.written;
      if (lit) *lit += x.diffuse != 0 && x.specular != 0;
    }
  }
}

}  // namespace korvo::testing
