/*
 * Implements the memory draw device over DeviceBitmap, a heap block of 32-bit pixels in blue,
 * green, red, unused order. StretchImage and FillRect first clip the destination to the surface.
 * Each then combines a pixel's three colour bytes with the brush through ApplyRop3 and zeroes the
 * fourth byte. CreateBitmap copies an image into a new bitmap the same way. The palette calls only
 * record the selection and a count, since the surface is true-colour.
 */
#include "platform/draw_device.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/memory.h"

namespace korvo {

namespace {

constexpr int32_t kMaxDeviceSide = 32767;
// Rectangle coordinates beyond this are refused, so that the stretch
// products below stay far inside 64 bits.
constexpr int64_t kMaxCoordinate = int64_t{1} << 24;

bool Usable(const DeviceRect& r) noexcept {
  // Both rectangles must be non-empty and within ±2^24. This also rules out a zero divisor for the
  // stretch ratios below.
  auto in = [](int32_t v) { return v >= -kMaxCoordinate && v <= kMaxCoordinate; };
  return in(r.left) && in(r.right) && in(r.top) && in(r.bottom) && r.right > r.left &&
         r.bottom > r.top;
}

}  // namespace

std::unique_ptr<DeviceBitmap> DeviceBitmap::Create(int32_t width, int32_t height) noexcept {
  if (width < 1 || height < 1 || width > kMaxDeviceSide || height > kMaxDeviceSide) return nullptr;
  auto* pixels = static_cast<uint8_t*>(
      AllocZeroed(static_cast<size_t>(width) * static_cast<size_t>(height) * 4));
  if (pixels == nullptr) return nullptr;
  auto* bitmap = new (std::nothrow) DeviceBitmap(pixels, width, height);
  // The pixel block is released here when the object cannot be made, since no destructor will run
  // for it.
  if (bitmap == nullptr) FreeBytes(pixels);
  return std::unique_ptr<DeviceBitmap>(bitmap);
}

DeviceBitmap::~DeviceBitmap() { FreeBytes(pixels_); }

uint32_t DeviceBitmap::ColorAt(int32_t x, int32_t y) const noexcept {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
  return (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

MemoryDrawDevice::MemoryDrawDevice(int32_t width, int32_t height) noexcept
    : surface_(DeviceBitmap::Create(width, height)) {}

const LogicalPalette* MemoryDrawDevice::SelectPalette(const LogicalPalette* palette) noexcept {
  const LogicalPalette* old = palette_;
  palette_ = palette;
  // A new selection stays unmapped until RealizePalette runs again.
  realized_ = 0;
  return old;
}

int32_t MemoryDrawDevice::RealizePalette() noexcept {
  // A true-colour surface maps every entry to itself.
  realized_ = palette_ ? palette_->count : 0;
  return realized_;
}

bool MemoryDrawDevice::StretchImage(const DeviceRect& destination, const DeviceRect& source,
                                    const DeviceImageView& image, uint32_t rop) noexcept {
  if (!surface_ || image.topRow == nullptr || image.width < 1 || image.height < 1) return false;
  if (!Usable(destination) || !Usable(source)) return false;
  const int64_t dw = int64_t{destination.right} - destination.left;
  const int64_t dh = int64_t{destination.bottom} - destination.top;
  const int64_t sw = int64_t{source.right} - source.left;
  const int64_t sh = int64_t{source.bottom} - source.top;
  const int32_t y0 = std::max<int32_t>(destination.top, 0);
  const int32_t y1 = std::min<int32_t>(destination.bottom, surface_->height());
  const int32_t x0 = std::max<int32_t>(destination.left, 0);
  const int32_t x1 = std::min<int32_t>(destination.right, surface_->width());
  for (int32_t y = y0; y < y1; ++y) {
    // Nearest pixel by truncation; here y ≥ destination.top, so the product is non-negative. A
    // 4-row destination over a 2-row source maps rows 0 and 1 to row 0, and rows 2 and 3 to row 1.
    const int64_t sy = source.top + ((int64_t{y} - destination.top) * sh) / dh;
    // A sample outside the image leaves the destination pixel as it was.
    if (sy < 0 || sy >= image.height) continue;
    const uint8_t* in = image.Row(static_cast<int32_t>(sy));
    uint8_t* out = surface_->Row(y);
    for (int32_t x = x0; x < x1; ++x) {
      const int64_t sx = source.left + ((int64_t{x} - destination.left) * sw) / dw;
      if (sx < 0 || sx >= image.width) continue;
      const uint8_t* s = in + sx * 4;
      uint8_t* d = out + static_cast<size_t>(x) * 4;
      // brush_ holds blue, green, red, the same order as the pixel bytes, so each channel meets
      // its own brush byte.
      for (int c = 0; c < 3; ++c) d[c] = ApplyRop3(rop, brush_[static_cast<size_t>(c)], s[c], d[c]);
      d[3] = 0;
    }
  }
  return true;
}

bool MemoryDrawDevice::FillRect(const DeviceRect& destination, uint32_t rop) noexcept {
  if (!surface_ || !Usable(destination)) return false;
  const int32_t y0 = std::max<int32_t>(destination.top, 0);
  const int32_t y1 = std::min<int32_t>(destination.bottom, surface_->height());
  const int32_t x0 = std::max<int32_t>(destination.left, 0);
  const int32_t x1 = std::min<int32_t>(destination.right, surface_->width());
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* out = surface_->Row(y);
    for (int32_t x = x0; x < x1; ++x) {
      uint8_t* d = out + static_cast<size_t>(x) * 4;
      // Without a source the operation sees a source equal to the destination.
      for (int c = 0; c < 3; ++c) d[c] = ApplyRop3(rop, brush_[static_cast<size_t>(c)], d[c], d[c]);
      d[3] = 0;
    }
  }
  return true;
}

std::unique_ptr<DeviceBitmap> MemoryDrawDevice::CreateBitmap(
    const DeviceImageView& image) noexcept {
  if (image.topRow == nullptr) return nullptr;
  // Create's size checks also reject an empty or oversized image.
  auto bitmap = DeviceBitmap::Create(image.width, image.height);
  if (!bitmap) return nullptr;
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* out = bitmap->Row(y);
    std::memcpy(out, image.Row(y), static_cast<size_t>(image.width) * 4);
    // The copy keeps the source's byte order but clears the unused byte, as drawing does.
    for (int32_t x = 0; x < image.width; ++x) out[static_cast<size_t>(x) * 4 + 3] = 0;
  }
  return bitmap;
}

}  // namespace korvo
