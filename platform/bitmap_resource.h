// A 32-bit picture carried as a bitmap resource of this library: a packed
// DIB (a 40-byte header, an optional colour table, then the rows bottom-up,
// 4 bytes per pixel). The image code copies it row by row into an image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/geometry.h"
#include "platform/resources.h"

namespace korvo {

class BitmapResource {
 public:
  // Loads bitmap `resourceId` of this library and locks it. Only 32-bit,
  // uncompressed, bottom-up DIBs are taken (there is no conversion): a
  // missing resource, another depth (bitCount other than 0 or 32 asks for a
  // conversion we do not make) or a damaged DIB leaves the object empty.
  BitmapResource(int16_t resourceId, int16_t bitCount) noexcept;
  // The same over DIB bytes that outlive the object.
  explicit BitmapResource(ResourceView dib) noexcept;
  ~BitmapResource() { Free(); }
  BitmapResource(const BitmapResource&) = delete;
  BitmapResource& operator=(const BitmapResource&) = delete;

  // Locking sets the bounds to (0, 0, height, width).
  void Lock() noexcept;
  void Unlock() noexcept;
  // Drops the DIB; CopyRow answers false afterwards.
  void Free() noexcept;

  // Copies min(count, width) pixels of stored row `row` (clamped to
  // 0..height - 1; stored row 0 is the picture's bottom row) to destination,
  // byte for byte. False when destination is null or there is no locked DIB.
  bool CopyRow(int16_t row, void* destination, int16_t count) const noexcept;

  const ShortRect& Bounds() const noexcept { return bounds_; }
  bool HasDib() const noexcept { return dib_ != nullptr; }
  bool IsLocked() const noexcept { return header_ != nullptr; }

 private:
  void Attach(ResourceView dib) noexcept;

  const uint8_t* dib_ = nullptr;     // the packed DIB, or null
  const uint8_t* header_ = nullptr;  // the DIB while locked
  const uint8_t* pixels_ = nullptr;  // first byte of stored row 0
  int32_t width_ = 0;
  int32_t height_ = 0;
  ShortRect bounds_{};
};

}  // namespace korvo
