// The system's one image type: 32-bit pixels that the buffer either owns or
// borrows from the host for one call.
#pragma once

#include <cstdint>

#include "engine/pixel.h"

namespace korvo {

class LightContext;
class BitmapResource;

// Widest image any reader can address: row bytes are masked with 0x3fff.
inline constexpr int32_t kMaxImageWidth = 4095;
inline constexpr int32_t kRowBytesMask = 0x3fff;

// The description of the pixels; allocated separately from the buffer.
struct PixelMap {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t rowBytes = 0;
  int32_t depth = 32;
  int32_t reserved = 0;
  uint8_t* base = nullptr;
};

// A row pointer that steps by the row bytes.
class RowIterator {
 public:
  RowIterator(uint8_t* base, int16_t rowBytes, int32_t row) noexcept
      : row_(base + static_cast<intptr_t>(row) * rowBytes), rowBytes_(rowBytes) {}
  Pixel* Pixels() const noexcept { return reinterpret_cast<Pixel*>(row_); }
  uint8_t* Bytes() const noexcept { return row_; }
  Pixel& operator[](int32_t column) const noexcept { return Pixels()[column]; }
  void NextRow() noexcept { row_ += rowBytes_; }
  int16_t RowBytes() const noexcept { return rowBytes_; }

 private:
  uint8_t* row_;
  int16_t rowBytes_;
};

// A float quad from a rectangle: (top, left), (top, right), (bottom, right),
// (bottom, left).
void RectToQuad(const ShortRect& rect, FloatQuad quad) noexcept;

class ImageBuffer {
 public:
  ImageBuffer() noexcept = default;
  explicit ImageBuffer(const ShortRect& rect) noexcept { Allocate(rect); }
  virtual ~ImageBuffer();
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;

  // Storage. All answer false and leave the buffer empty on failure; empty
  // rectangles and rectangles wider than kMaxImageWidth are refused.
  bool Allocate(const ShortRect& rect) noexcept;
  // Borrows pixels. Field mode 1 sees rows 0, 2, 4 ..., mode 2 rows 1, 3, 5 ...
  // A null base gives a buffer without pixels that remembers the size.
  // Refuses widths above kMaxImageWidth and row bytes outside 1..16383.
  bool Wrap(int16_t width, int16_t height, int32_t rowBytes, void* base,
            int32_t fieldMode) noexcept;
  bool Reallocate(ShortRect rect) noexcept;
  void Free() noexcept;
  void RefreshSize() noexcept;
  bool HasPixels() const noexcept { return handle_ != nullptr && map_ != nullptr; }
  ShortRect Bounds() const noexcept;

  int16_t Width() const noexcept { return width_; }
  int16_t Height() const noexcept { return height_; }
  int32_t ByteSize() const noexcept { return byteSize_; }
  bool OwnsPixels() const noexcept { return owns_ != 0; }
  const PixelMap* Map() const noexcept { return map_; }
  // Base address of the first pixel, or null without pixels.
  uint8_t* Base() const noexcept { return map_ ? map_->base : nullptr; }
  // Row bytes as every reader takes them (masked to 14 bits).
  int32_t RowBytes() const noexcept { return map_ ? (map_->rowBytes & kRowBytesMask) : 0; }

  RowIterator RowAt(int16_t row) const noexcept;
  // Requires pixels, like every row-based access.
  Pixel* RowPixels(int32_t row) const noexcept {
    return reinterpret_cast<Pixel*>(map_->base +
                                    static_cast<intptr_t>(row) * (map_->rowBytes & kRowBytesMask));
  }
  Pixel GetPixel(int16_t row, int16_t column) const noexcept { return RowPixels(row)[column]; }

  // Copies and fills (rows and columns counted from the top-left pixel).
  void CopyPixels(const ImageBuffer& source) noexcept;
  void CopyAlpha(const ImageBuffer& source) noexcept;
  void ExtractField(ImageBuffer& destination, bool odd) const noexcept;
  void FillRectangle(ShortRect rect, uint32_t value) noexcept;
  void Fill(const Pixel& value) noexcept { FillRectangle(Bounds(), value.Word()); }
  void SetAlpha(uint8_t value) noexcept;
  void MaskAlphaToRect(ShortRect rect, bool keep, bool invert) noexcept;
  void Mirror(int16_t mode) noexcept;
  // The overlapping top-left area of two buffers, copied row by row.
  void CopyOverlap(const ImageBuffer& source) noexcept;
  void CopyFromBitmap(BitmapResource& bitmap) noexcept;

  // Drawing.
  void DrawLine(ShortPoint from, ShortPoint to, uint32_t value) noexcept;
  void DrawQuadOutline(const FloatQuad quad, uint32_t value) noexcept;
  // The closed outline through `count` points.
  void DrawOutline(const FloatPoint* points, int32_t count, uint32_t value) noexcept;
  void DrawQuad(const ImageBuffer& source, const FloatQuad sourceQuad, const FloatQuad destQuad,
                int16_t opacity, int16_t writeMode, int16_t alphaOnly, bool colourFlag,
                Pixel colour, int16_t matteFlag, LightContext* light) noexcept;
  // DrawQuad over a convex outline of `count` points (a quad cut by the
  // camera's near plane: 3 to 5), each with its source position.
  void DrawMappedPolygon(const ImageBuffer& source, const FloatPoint* sourcePoints,
                         const FloatPoint* destPoints, int32_t count, int16_t opacity,
                         int16_t writeMode, int16_t alphaOnly, bool colourFlag, Pixel colour,
                         int16_t matteFlag, LightContext* light) noexcept;
  void DrawPolygon(const FloatPoint* points, int32_t count, uint32_t colour, int16_t opacity,
                   bool matteFlag, bool blendFlag) noexcept;
  void ScaleFrom(const ImageBuffer& source) noexcept;

  // Composites: this buffer is the source.
  void CompositeCentered(ImageBuffer& destination, Pixel colour, int16_t matteFlag) const noexcept;
  void CompositeLit(ImageBuffer& destination, ShortRect sourceRect, ShortRect destRect,
                    int16_t opacity, int16_t alphaMode, int16_t matteFlag,
                    LightContext* light) const noexcept;
  void CopyAlphaToRect(ImageBuffer& destination, ShortRect sourceRect, ShortRect destRect,
                       int16_t opacity, bool invert) const noexcept;
  // This buffer is the scratch image.
  void BoxBlur(const ImageBuffer& source, ImageBuffer& destination, int16_t radius) noexcept;

 private:
  PixelMap** handle_ = nullptr;  // &map_ while there is a pixel map
  PixelMap* map_ = nullptr;
  int32_t byteSize_ = 0;
  int16_t width_ = 0;
  int16_t height_ = 0;
  uint8_t owns_ = 0;
};

}  // namespace korvo
