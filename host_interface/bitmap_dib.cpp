/*
 * Turns a device bitmap into a packed DIB held in a memory handle. A 40-byte little-endian header
 * is built first. The handle is then grown to hold the header, any colour table and the image. The
 * rows are copied bottom-up at 24 or 32 bits. The given palette is selected into a one-pixel
 * memory device while this runs and put back afterwards, and any failure gives null.
 */
#include "host_interface/bitmap_dib.h"

#include <cstring>

#include "platform/draw_device.h"

namespace korvo {
namespace {

void PutU32(uint8_t* p, uint32_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void PutU16(uint8_t* p, uint16_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t GetU32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The device bitmaps are 32-bit: one plane of 32 bits per pixel.
constexpr int16_t kDevicePlanes = 1;
constexpr int16_t kDeviceBitsPerPixel = 32;

// The system's answer to a header query: the header with its image size
// filled in, as far as the depth is one it converts to.
bool FillImageSize(uint8_t* header, int32_t width, int32_t height, int16_t bitCount,
                   int32_t compression) noexcept {
  if (compression != 0 || (bitCount != 24 && bitCount != 32)) return false;
  // Rows are padded to 4 bytes: 24 bits at width 3 gives (72 + 31) / 32 * 4 = 12 bytes, and 64-bit
  // arithmetic keeps wide rows from overflowing.
  const int64_t rowBytes = (static_cast<int64_t>(bitCount) * width + 31) / 32 * 4;
  const int64_t size = rowBytes * height;
  // Refuses an image that, with its header, would pass INT32_MAX, the most an int32_t handle size
  // can hold.
  if (size > INT32_MAX - kDibHeaderBytes) return false;
  PutU32(header + 20, static_cast<uint32_t>(size));
  return true;
}

// Fetches the rows bottom-up at the header's depth (24 or 32 bits).
void FetchPixels(const DeviceBitmap& bitmap, int16_t bitCount, uint8_t* out) noexcept {
  const int32_t w = bitmap.width();
  const int32_t h = bitmap.height();
  const size_t rowBytes = static_cast<size_t>((static_cast<int64_t>(bitCount) * w + 31) / 32 * 4);
  for (int32_t stored = 0; stored < h; ++stored) {
    // Stored row 0 is the bitmap's bottom row, since a DIB is bottom-up.
    const uint8_t* src = bitmap.Row(h - 1 - stored);
    uint8_t* dst = out + static_cast<size_t>(stored) * rowBytes;
    // Zeroing the row first leaves its padding bytes at zero.
    std::memset(dst, 0, rowBytes);
    if (bitCount == 32) {
      std::memcpy(dst, src, static_cast<size_t>(w) * 4);
    } else {
      for (int32_t x = 0; x < w; ++x) {
        // At 24 bits each 4-byte source pixel gives up its fourth byte.
        std::memcpy(dst + static_cast<size_t>(x) * 3, src + static_cast<size_t>(x) * 4, 3);
      }
    }
  }
}

}  // namespace

void PutDibHeaderStart(uint8_t* header, int32_t width, int32_t height, int16_t bitCount) noexcept {
  PutU32(header, kDibHeaderBytes);
  PutU32(header + 4, static_cast<uint32_t>(width));
  PutU32(header + 8, static_cast<uint32_t>(height));
  PutU16(header + 12, 1);
  PutU16(header + 14, static_cast<uint16_t>(bitCount));
}

MemHandle* BitmapToDib(const DeviceBitmap* bitmap, int32_t compression, int16_t bitCount,
                       const LogicalPalette* palette, int16_t /*colourUsage*/) noexcept {
  if (!bitmap) return nullptr;
  const int32_t width = bitmap->width();
  const int32_t height = bitmap->height();
  // 0 asks for the device's own depth: 1 plane of 32 bits makes 32.
  if (bitCount == 0) bitCount = static_cast<int16_t>(kDevicePlanes * kDeviceBitsPerPixel);
  if (bitCount < 1 || bitCount > 32) return nullptr;

  uint8_t header[kDibHeaderBytes] = {};
  PutDibHeaderStart(header, width, height, bitCount);
  PutU32(header + 16, static_cast<uint32_t>(compression));

  // A memory device of the screen's kind holds the palette while the bits
  // are fetched.
  MemoryDrawDevice device(1, 1);
  const LogicalPalette* previous = device.SelectPalette(palette);
  device.RealizePalette();

  // Depths up to 8 reserve a table of 2^bitCount four-byte entries; 24 and 32 bits reserve none.
  const int32_t tableEntries = bitCount <= 8 ? (1 << bitCount) : 0;
  MemHandle* dib = NewHandle(kDibHeaderBytes + 4 * tableEntries);
  MemHandle* result = nullptr;
  if (dib && dib->data) {
    auto* bytes = static_cast<uint8_t*>(dib->data);
    std::memcpy(bytes, header, sizeof header);
    if (FillImageSize(bytes, width, height, bitCount, compression)) {
      int64_t imageSize = GetU32(bytes + 20);
      if (imageSize == 0) {
        imageSize = (static_cast<int64_t>(bitCount) * width + 31) / 32 * 4 * height;
        if (compression != 0) imageSize = imageSize * 3 / 2;
      }
      // Offset 32 is the header's colour count, still zero from the zeroed header, so 24 and 32
      // bits add no table room.
      int64_t colours = GetU32(bytes + 32);
      if (colours == 0 && bitCount <= 8) colours = int64_t{1} << bitCount;
      const int64_t total = kDibHeaderBytes + 4 * colours + imageSize;
      if (total <= INT32_MAX && SetHandleSize(dib, static_cast<int32_t>(total)) != nullptr &&
          HandleError() == 0) {
        // The pointer is read again from the handle after the resize rather than reused.
        bytes = static_cast<uint8_t*>(dib->data);
        FetchPixels(*bitmap, bitCount, bytes + kDibHeaderBytes + 4 * colours);
        if (GetU32(bytes + 32) == 0 && bitCount <= 8) PutU32(bytes + 32, 1u << bitCount);
        result = dib;
        // Clearing dib hands the handle to result, so the DisposeHandle below gets a handle only
        // when a step failed.
        dib = nullptr;
      }
    }
  }
  DisposeHandle(dib);
  // Puts back the palette the memory device held before.
  device.SelectPalette(previous);
  return result;
}

}  // namespace korvo
