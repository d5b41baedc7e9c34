// The image buffer's front ends to the scan converter: textured quads,
// solid polygons, the stretch copy and the bitmap import.
#include <algorithm>

#include "engine/box_sum.h"
#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "engine/lighting.h"
#include "engine/quad_rasterizer.h"
#include "platform/bitmap_resource.h"

namespace korvo {

namespace {

// The whole of an image as a source quad: positions count from the image's
// first pixel, whatever its bounds' origin.
void WholeSourceQuad(const ShortRect& bounds, FloatQuad quad) noexcept {
  RectToQuad(ShortRect(0, 0, bounds.Height(), bounds.Width()), quad);
}

}  // namespace

void ImageBuffer::DrawQuad(const ImageBuffer& source, const FloatQuad sourceQuad,
                           const FloatQuad destQuad, int16_t opacity, int16_t writeMode,
                           int16_t alphaOnly, bool colourFlag, Pixel colour, int16_t matteFlag,
                           LightContext* light) noexcept {
  DrawMappedPolygon(source, sourceQuad, destQuad, 4, opacity, writeMode, alphaOnly, colourFlag,
                    colour, matteFlag, light);
}

void ImageBuffer::DrawMappedPolygon(const ImageBuffer& source, const FloatPoint* sourcePoints,
                                    const FloatPoint* destPoints, int32_t count, int16_t opacity,
                                    int16_t writeMode, int16_t alphaOnly, bool colourFlag,
                                    Pixel colour, int16_t matteFlag, LightContext* light) noexcept {
  if (!sourcePoints || !destPoints || count < 3) return;
  switch (Host().CurrentRenderMode()) {
    case kRenderWireframe: DrawOutline(destPoints, count, kPixelWhite.Word()); return;
    case kRenderDraft:
    case kRenderBest: {
      // A quad drawn much smaller than its source has large footprints (on
      // this thread; the worker pool's threads sum them by rows).
      const SummedAreaScope tables(source);
      QuadRasterizer rasterizer;
      rasterizer.Rasterize(source, *this, sourcePoints, destPoints, opacity, writeMode, alphaOnly,
                           colourFlag, colour, matteFlag, light, count);
      return;
    }
    default: return;
  }
}

void ImageBuffer::DrawPolygon(const FloatPoint* points, int32_t count, uint32_t colour,
                              int16_t opacity, bool matteFlag, bool blendFlag) noexcept {
  if (!points || count <= 0) return;
  if (Host().CurrentRenderMode() == kRenderWireframe) {
    // The outline of the first four points; a shorter polygon closes on the
    // points it has.
    const int32_t n = std::min<int32_t>(count, 4);
    for (int32_t i = 0; i < n; ++i) {
      const FloatPoint& a = points[i];
      const FloatPoint& b = points[(i + 1) % n];
      DrawLine(ShortPoint::FromFloat(a.v, a.h), ShortPoint::FromFloat(b.v, b.h),
               kPixelWhite.Word());
    }
    return;
  }
  PolygonFiller filler;
  filler.Fill(*this, points, count, Pixel::FromWord(colour), opacity, matteFlag, blendFlag);
}

void ImageBuffer::ScaleFrom(const ImageBuffer& source) noexcept {
  if (!HasPixels() || !source.HasPixels()) return;
  FloatQuad sourceQuad;
  FloatQuad destQuad;
  WholeSourceQuad(source.Bounds(), sourceQuad);
  RectToQuad(Bounds(), destQuad);
  QuadRasterizer rasterizer;
  rasterizer.Rasterize(source, *this, sourceQuad, destQuad, 255, kWriteCopy, 0, false, kPixelBlack,
                       0, nullptr);
}

void ImageBuffer::CopyFromBitmap(BitmapResource& bitmap) noexcept {
  if (!HasPixels()) return;
  const ShortRect bitmapBounds = bitmap.Bounds();
  if (bitmapBounds.IsEmpty()) return;  // nothing locked, nothing to copy
  const int32_t height = bitmapBounds.Height();
  const int16_t width = bitmapBounds.Width();
  // Stored bottom-up: the last stored row is the picture's top row.
  auto copyRows = [&](ImageBuffer& into) {
    for (int32_t n = height - 1, row = 0; n >= 0; --n, ++row) {
      bitmap.CopyRow(static_cast<int16_t>(n), into.RowPixels(row), width);
    }
  };
  if (bitmapBounds == Bounds()) {
    copyRows(*this);
    return;
  }
  ImageBuffer temporary;
  if (!temporary.Reallocate(bitmapBounds)) {
    Host().ReportMemoryError();
    return;
  }
  copyRows(temporary);
  FloatQuad sourceQuad;
  FloatQuad destQuad;
  WholeSourceQuad(bitmapBounds, sourceQuad);
  RectToQuad(Bounds(), destQuad);
  DrawQuad(temporary, sourceQuad, destQuad, 255, kWriteOpaque, 0, false, kPixelBlack, 0, nullptr);
}

}  // namespace korvo
