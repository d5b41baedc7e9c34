/*
 * Implements ImageBuffer's storage and its whole-buffer pixel operations. Allocate gives the
 * buffer its own pixels, Wrap borrows caller pixels (optionally as a one-field view of interlaced
 * rows), Reallocate reuses the existing block when it is large enough, and Free releases it. A
 * buffer has pixels exactly while both map_ and handle_ (which points at map_) are set, which is
 * what HasPixels tests. width_ and height_ are cached from the map's rectangle, so RefreshSize
 * must follow any change to it. Pixel operations address rows through RowPixels with rows and
 * columns counted from the top-left pixel.
 */
#include "engine/image_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/host_services.h"
#include "platform/memory.h"

namespace korvo {

// The first coordinate of each corner is vertical; for example top 2, left 3, bottom 5, right 7
// gives (2,3), (2,7), (5,7), (5,3).
void RectToQuad(const ShortRect& r, FloatQuad q) noexcept {
  q[0] = {static_cast<float>(r.top), static_cast<float>(r.left)};
  q[1] = {static_cast<float>(r.top), static_cast<float>(r.right)};
  q[2] = {static_cast<float>(r.bottom), static_cast<float>(r.right)};
  q[3] = {static_cast<float>(r.bottom), static_cast<float>(r.left)};
}

ImageBuffer::~ImageBuffer() { Free(); }

bool ImageBuffer::Allocate(const ShortRect& rect) noexcept {
  const int32_t width = rect.Width();
  const int32_t height = rect.Height();
  // The width limit keeps row bytes under the 14-bit mask: 4 x 4095 = 16380 fits, while 4096 would
  // give 16384, which masks to 0.
  if (width < 1 || height < 1 || width > kMaxImageWidth) return false;
  auto* map = static_cast<PixelMap*>(AllocBytes(sizeof(PixelMap)));
  if (!map) return false;
  const int64_t rowBytes = 4 * static_cast<int64_t>(width);
  const int64_t bytes = rowBytes * height;
  auto* pixels = static_cast<uint8_t*>(AllocBytes(static_cast<size_t>(bytes)));
  if (!pixels) {
    FreeBytes(map);
    return false;
  }
  // Builds the map in raw bytes with depth 32 and reserved 0, keeping the rectangle in its own
  // coordinates rather than starting at zero.
  new (map) PixelMap{rect.left, rect.top, rect.right, rect.bottom, static_cast<int32_t>(rowBytes),
                     32,        0,        pixels};
  map_ = map;
  handle_ = &map_;
  byteSize_ = static_cast<int32_t>(bytes);
  owns_ = 1;
  RefreshSize();
  return true;
}

bool ImageBuffer::Wrap(int16_t width, int16_t height, int32_t rowBytes, void* base,
                       int32_t fieldMode) noexcept {
  // Freeing first means a refused Wrap leaves the buffer empty and releases any pixels it owned
  // before.
  Free();
  // With no base there is no map, so HasPixels is false and RefreshSize returns early, but Width
  // and Height still report the given size.
  if (!base) {
    width_ = width;
    height_ = height;
    return true;
  }
  if (width < 0 || height < 0 || width > kMaxImageWidth || rowBytes < 1 ||
      rowBytes > kRowBytesMask || rowBytes < 4 * static_cast<int32_t>(width)) {
    return false;
  }
  auto* map = static_cast<PixelMap*>(AllocBytes(sizeof(PixelMap)));
  if (!map) return false;
  new (map) PixelMap{0, 0, width, height, rowBytes, 32, 0, static_cast<uint8_t*>(base)};
  int64_t bytes = static_cast<int64_t>(rowBytes) * height;
  // Example: height 5, rowBytes 400, mode 2 moves base by 400 and gives bytes 1600; the field code
  // below then sets row bytes to 800 and bottom to 5 / 2 = 2, seeing rows 1 and 3.
  if (fieldMode == 2) {
    // The odd field starts one row down; a one-row image has no odd row.
    if (height < 2) {
      map->bottom = 0;
      bytes = 0;
    } else {
      map->base += rowBytes;
      bytes -= rowBytes;
      map->bottom = height - 1;
    }
  }
  if (fieldMode != 0) {
    // Doubled row bytes above the mask would alias rows: such a field view
    // is refused rather than read wrongly.
    if (2 * static_cast<int64_t>(rowBytes) > kRowBytesMask) {
      FreeBytes(map);
      return false;
    }
    map->rowBytes = 2 * rowBytes;
    // Mode 1 sees rows 0, 2, 4 ...: ceil(height / 2) of them would include a
    // last even row, but the view keeps the truncated half.
    map->bottom = height / 2;
  }
  map_ = map;
  handle_ = &map_;
  byteSize_ = static_cast<int32_t>(bytes);
  // Borrowed pixels are not released by Free; only the map is.
  owns_ = 0;
  RefreshSize();
  return true;
}

bool ImageBuffer::Reallocate(ShortRect rect) noexcept {
  // Same bounds with pixels already present leaves contents untouched.
  if (HasPixels() && Bounds() == rect) return true;
  const int32_t width = rect.Width();
  const int32_t height = rect.Height();
  if (width < 1 || height < 1 || width > kMaxImageWidth) {
    Free();
    return false;
  }
  // Reuses the block when the new area fits, for example a 100x50 buffer (20000 bytes) reshaped to
  // 50x100; the ownership flag stays as it was and row bytes return to the packed 4 x width.
  if (map_ && 4 * static_cast<int64_t>(width) * height <= byteSize_) {
    map_->left = rect.left;
    map_->top = rect.top;
    map_->right = rect.right;
    map_->bottom = rect.bottom;
    map_->rowBytes = 4 * width;
    RefreshSize();
    return true;
  }
  Free();
  return Allocate(rect);
}

void ImageBuffer::Free() noexcept {
  // Clearing handle_ first makes HasPixels false from here on; on a buffer without a map only the
  // cached sizes reset.
  handle_ = nullptr;
  width_ = 0;
  height_ = 0;
  if (map_) {
    if (owns_) {
      FreeBytes(map_->base);
      owns_ = 0;
    }
    FreeBytes(map_);
    map_ = nullptr;
    byteSize_ = 0;
  }
}

void ImageBuffer::RefreshSize() noexcept {
  if (!handle_ || !map_) return;
  width_ = static_cast<int16_t>(map_->right - map_->left);
  // For a field view this is the field's row count, because bottom was set to height / 2.
  height_ = static_cast<int16_t>(map_->bottom - map_->top);
}

ShortRect ImageBuffer::Bounds() const noexcept {
  // Without pixels the bounds come from the host rather than from the cached size.
  if (!HasPixels()) return Host().EmptyBufferBounds();
  return {static_cast<int16_t>(map_->top), static_cast<int16_t>(map_->left),
          static_cast<int16_t>(map_->bottom), static_cast<int16_t>(map_->right)};
}

RowIterator ImageBuffer::RowAt(int16_t row) const noexcept {
  // The masked row bytes are at most 16383, so narrowing to 16 bits keeps the value.
  return RowIterator(Base(), static_cast<int16_t>(RowBytes()), row);
}

void ImageBuffer::CopyPixels(const ImageBuffer& source) noexcept {
  // A shared base means the copy would change nothing; memmove still allows rows that partly
  // overlap.
  if (!HasPixels() || !source.HasPixels() || Base() == source.Base()) return;
  const int32_t rows = std::min<int32_t>(height_, source.height_);
  const int32_t columns = std::min<int32_t>(width_, source.width_);
  if (rows <= 0 || columns <= 0) return;
  for (int32_t r = 0; r < rows; ++r) {
    std::memmove(RowPixels(r), source.RowPixels(r), static_cast<size_t>(columns) * 4);
  }
}

void ImageBuffer::CopyAlpha(const ImageBuffer& source) noexcept {
  if (!HasPixels() || !source.HasPixels()) return;
  const int32_t rows = std::min<int32_t>(height_, source.height_);
  const int32_t columns = std::min<int32_t>(width_, source.width_);
  for (int32_t r = 0; r < rows; ++r) {
    Pixel* d = RowPixels(r);
    const Pixel* s = source.RowPixels(r);
    for (int32_t c = 0; c < columns; ++c) d[c].alpha = s[c].alpha;
  }
}

void ImageBuffer::ExtractField(ImageBuffer& destination, bool odd) const noexcept {
  if (!HasPixels() || !destination.HasPixels()) return;
  // Example: a source of height 5 yields 2 rows, rows 0 and 2 when even and rows 1 and 3 when odd.
  const int32_t rows = std::min<int32_t>(height_ / 2, destination.height_);
  const int32_t columns = std::min<int32_t>(width_, destination.width_);
  if (columns <= 0) return;
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(destination.RowPixels(r), RowPixels(2 * r + (odd ? 1 : 0)),
                static_cast<size_t>(columns) * 4);
  }
}

void ImageBuffer::FillRectangle(ShortRect rect, uint32_t value) noexcept {
  if (!HasPixels()) return;
  const ShortRect b = Bounds();
  // The clip is done in bounds coordinates; the subtractions below turn it into row and column
  // indices.
  const int32_t top = std::max<int32_t>(rect.top, b.top);
  const int32_t left = std::max<int32_t>(rect.left, b.left);
  const int32_t bottom = std::min<int32_t>(rect.bottom, b.bottom);
  const int32_t right = std::min<int32_t>(rect.right, b.right);
  if (bottom <= top || right <= left) return;
  const Pixel p = Pixel::FromWord(value);
  for (int32_t r = top; r < bottom; ++r) {
    Pixel* row = RowPixels(r - b.top);
    std::fill(row + (left - b.left), row + (right - b.left), p);
  }
}

void ImageBuffer::SetAlpha(uint8_t value) noexcept {
  if (!HasPixels()) return;
  for (int32_t r = 0; r < height_; ++r) {
    Pixel* row = RowPixels(r);
    for (int32_t c = 0; c < width_; ++c) row[c].alpha = value;
  }
}

void ImageBuffer::MaskAlphaToRect(ShortRect rect, bool keep, bool invert) noexcept {
  if (!HasPixels()) return;
  for (int32_t r = 0; r < height_; ++r) {
    Pixel* row = RowPixels(r);
    for (int32_t c = 0; c < width_; ++c) {
      // The rectangle is tested against top-left-relative indices, not against the buffer's bounds
      // coordinates.
      const bool inside = rect.top <= r && r < rect.bottom && rect.left <= c && c < rect.right;
      // When keeping, alpha is zeroed only where inside equals invert, so other alphas survive;
      // otherwise every alpha becomes 255 or 0.
      if (keep) {
        if (inside == invert) row[c].alpha = 0;
      } else {
        row[c].alpha = (inside != invert) ? 255 : 0;
      }
    }
  }
}

void ImageBuffer::Mirror(int16_t mode) noexcept {
  if (!HasPixels()) return;
  // Mode 1 flips left to right, 2 top to bottom, 3 both.
  if (mode == 1 || mode == 3) {
    for (int32_t r = 0; r < height_; ++r) {
      Pixel* row = RowPixels(r);
      std::reverse(row, row + width_);
    }
  }
  if (mode == 2 || mode == 3) {
    // Only the visible pixels of a row move: a field view's row bytes span
    // the other field's row too.
    const size_t span = static_cast<size_t>(width_) * 4;
    // The byte count is at least 1, so a zero width still requests memory.
    auto* temp = static_cast<uint8_t*>(AllocBytes(std::max<size_t>(span, 1)));
    if (!temp) {
      Host().ReportMemoryError();
      return;
    }
    // Swaps stop at half the height; the middle row of an odd height stays.
    for (int32_t i = 0; i < height_ / 2; ++i) {
      uint8_t* a = reinterpret_cast<uint8_t*>(RowPixels(i));
      uint8_t* b = reinterpret_cast<uint8_t*>(RowPixels(height_ - 1 - i));
      std::memcpy(temp, a, span);
      std::memcpy(a, b, span);
      std::memcpy(b, temp, span);
    }
    FreeBytes(temp);
  }
}

// Unlike CopyPixels, a source with the same base is not skipped.
void ImageBuffer::CopyOverlap(const ImageBuffer& source) noexcept {
  if (!HasPixels() || !source.HasPixels()) return;
  const int32_t rows = std::min<int32_t>(height_, source.height_);
  const int32_t columns = std::min<int32_t>(width_, source.width_);
  if (rows <= 0 || columns <= 0) return;
  for (int32_t r = 0; r < rows; ++r) {
    std::memmove(RowPixels(r), source.RowPixels(r), static_cast<size_t>(columns) * 4);
  }
}

}  // namespace korvo
