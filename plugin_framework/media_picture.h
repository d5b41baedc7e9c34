// A picture for the image code: a packed DIB in a memory handle, locked,
// with its bounds, copied row by row into or out of 32-bit images.
#pragma once

#include <cstdint>

#include "engine/pixel.h"
#include "host_interface/mem_handle.h"

namespace korvo {

class Picture {
 public:
  // Reads the bitmap file at the length-prefixed path; when its bit count is
  // not the one asked for it becomes 32 bits per pixel. Locked.
  Picture(const uint8_t* fileName, int16_t bitCount) noexcept;
  // Bitmap resource `resourceId` of this library, made a DIB of `bitCount`
  // bits (0: its own 32) the way a device bitmap is (24 and 32 bits).
  Picture(int16_t resourceId, int16_t bitCount) noexcept;
  // A blank picture of the rectangle's size.
  Picture(const ShortRect& bounds, int16_t bitCount) noexcept;
  // A copy of another DIB's pixels when the bit counts agree, else its
  // 32-bit conversion.
  Picture(const MemHandle* dib, int16_t bitCount) noexcept;
  ~Picture() { Free(); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Locking sets the bounds to (0, 0, height, width).
  void Lock() noexcept;
  void Unlock() noexcept;
  void Free() noexcept;

  // Copy min(count, width) 4-byte pixels between stored row r (row clamped
  // to 0..height - 1; stored row 0 is the picture's bottom row) and a
  // buffer. False without a locked 32-bit DIB or a buffer.
  bool CopyRowOut(int16_t row, void* destination, int16_t count) const noexcept;
  bool CopyRowIn(int16_t row, const void* source, int16_t count) noexcept;

  const ShortRect& bounds() const noexcept { return bounds_; }
  const MemHandle* dib() const noexcept { return dib_; }
  const uint8_t* header() const noexcept { return header_; }
  bool HasDib() const noexcept { return dib_ != nullptr; }
  bool IsLocked() const noexcept { return header_ != nullptr; }

 private:
  void Take(MemHandle* dib, int16_t bitCount) noexcept;
  // Offset of the stored row, or 0 when rows cannot be copied.
  size_t RowOffset(int16_t row, int16_t count, size_t* bytes) const noexcept;

  MemHandle* dib_ = nullptr;
  uint8_t* header_ = nullptr;
  ShortRect bounds_{};
};

}  // namespace korvo
