// A device bitmap turned into a packed DIB in a memory handle: the 40-byte
// header, the colour table (none at the depths made here) and the rows
// bottom-up, each padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>

#include "host_interface/mem_handle.h"

namespace korvo {

class DeviceBitmap;
struct LogicalPalette;

inline constexpr int32_t kDibHeaderBytes = 40;

// The first 16 bytes of a 40-byte bitmap header, little-endian: the header
// size, `width`, `height`, one plane and `bitCount`.
void PutDibHeaderStart(uint8_t* header, int32_t width, int32_t height, int16_t bitCount) noexcept;

// The DIB of `bitmap` at `bitCount` bits per pixel (0: the bitmap's own,
// 32), with `compression` stored in the header. A null palette means the
// default one. The depths made are 24 and 32 bits, uncompressed; a null
// bitmap, another depth, a compression, or a size beyond 2 GB gives null.
// The caller owns the handle.
MemHandle* BitmapToDib(const DeviceBitmap* bitmap, int32_t compression, int16_t bitCount,
                       const LogicalPalette* palette, int16_t colourUsage) noexcept;

}  // namespace korvo
