// Device-independent bitmaps: the packed DIB (an info header, an optional
// colour table or bit-field masks, then the rows, each padded to 4 bytes)
// held in one memory handle, and the bitmap files that carry them.
//
// What current tools write is read: 1, 4, 8, 16, 24 and 32 bits per pixel;
// the 12-byte core header (turned into the 40-byte form, its 3-byte colour
// entries widened to 4), the 40-byte header and the larger ones up to V5
// (a V5 header is kept in its 108-byte V4 form, as its colour profile is not
// read); bit-field masks for 16 and 32 bits; rows bottom-up or, for a
// negative height, top-down; with or without the 14-byte file header.
// Run-length compressed files are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/pixel.h"
#include "host_interface/mem_handle.h"
#include "platform/draw_device.h"

namespace korvo {

class DiskFile;

inline constexpr size_t kBitmapFileHeaderSize = 14;
inline constexpr uint32_t kCoreHeaderSize = 12;
inline constexpr uint32_t kInfoHeaderSize = 40;
inline constexpr uint32_t kV4HeaderSize = 108;
inline constexpr uint32_t kV5HeaderSize = 124;
inline constexpr uint16_t kBitmapFileType = 19778;  // "BM" read little-endian

inline constexpr uint32_t kBiRgb = 0;
inline constexpr uint32_t kBiBitFields = 3;
inline constexpr uint32_t kBiAlphaBitFields = 6;

inline constexpr int32_t kMaxDibWidth = 4095;
inline constexpr int32_t kMaxDibHeight = 32767;

// The checked layout of a packed DIB.
struct DibFormat {
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;    // number of rows, always positive
  bool topDown = false;  // the header's height was negative
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t colorCount = 0;  // colour-table entries
  // Red, green, blue and alpha bit fields of a 16- or 32-bit pixel (the
  // implied ones without bit fields; alpha 0: the picture is opaque).
  uint32_t masks[4] = {0, 0, 0, 0};
  uint32_t maskBytes = 0;  // masks stored after a 40-byte header
  size_t tableOffset = 0;  // the colour table, from the start of the DIB
  size_t pixelOffset = 0;
  size_t rowBytes = 0;
  size_t imageBytes = 0;
  size_t totalBytes = 0;  // pixelOffset + imageBytes

  // Offset of the picture's row y (0 = top) from the start of the DIB.
  size_t TopRowOffset(int32_t y) const noexcept {
    const size_t stored = topDown ? static_cast<size_t>(y) : static_cast<size_t>(height - 1 - y);
    return pixelOffset + stored * rowBytes;
  }
  // Offset of stored row r (0 = the first row in the pixel array of a
  // bottom-up DIB, that is the picture's bottom row).
  size_t StoredRowOffset(int32_t r) const noexcept { return TopRowOffset(height - 1 - r); }
  bool HasAlpha() const noexcept { return masks[3] != 0; }
};

// Checks an info header (40 bytes or more, already in memory) and works out
// the packed layout behind it. Every field is checked: header size, width
// 1..4095, height 1..32767 rows either way, one plane, the bit count, the
// compression and masks that go with it, the colour count, the image size.
// False on anything out of range. Sizes are formed in 64 bits.
bool DescribeDibHeader(const uint8_t* header, size_t headerBytes, DibFormat* format) noexcept;
// The same for a whole packed DIB of `size` bytes: false when its layout
// does not fit those bytes.
bool DescribeDib(const uint8_t* dib, size_t size, DibFormat* format) noexcept;
bool DescribeDib(const MemHandle* dib, DibFormat* format) noexcept;

// Decodes the picture's row y (0 = top) into blue, green, red, alpha bytes:
// colour-table pixels through the table (an index past it gives black),
// bit fields widened to 8 bits by repeating their bits, alpha from the alpha
// mask or 255 without one. `out` holds format.width pixels.
void DecodeDibRow(const uint8_t* dib, const DibFormat& format, int32_t y, uint8_t* out) noexcept;

// Reads a bitmap file (the file header is optional: without "BM" at the
// start the info header is read from there). Every header is checked before
// anything is allocated, and the file must hold the bytes it announces.
// Null on any failure, with nothing left allocated; `why` (when given) then
// names the problem: kDibOutOfMemory itself when memory ran out.
inline constexpr char kDibOutOfMemory[] = "out of memory";
MemHandle* ReadDIBFile(DiskFile& file, const char** why = nullptr) noexcept;
MemHandle* ReadDIBFile(const char* path, const char** why = nullptr) noexcept;
// The same over bytes in memory.
MemHandle* ReadDIBBytes(const uint8_t* data, size_t size, const char** why = nullptr) noexcept;

// The 14-byte file header that goes before a packed DIB of this layout.
void MakeBitmapFileHeader(const DibFormat& format, uint8_t* out) noexcept;

// Writes the 14-byte file header and the packed DIB; true when all of it
// was written. By name, a file that could not be written whole is removed,
// and a damaged DIB creates no file.
bool WriteDIBFile(DiskFile& file, const MemHandle* dib) noexcept;
bool WriteDIBFile(const char* path, const MemHandle* dib) noexcept;

// A zero-filled DIB with a 40-byte header: width 1..4095, height 1..32767,
// bit count 1, 4, 8, 16, 24 or 32; up to 8 bits the colour table holds the
// default 16 colours repeated. Null when out of range or out of memory.
MemHandle* CreateDib(int16_t bitCount, int32_t width, int32_t height) noexcept;

// A zero-filled 32-bit bottom-up DIB with a V4 header whose bit fields
// keep an alpha channel: blue, green, red, alpha bytes per pixel. Null when
// out of range or out of memory.
MemHandle* CreateAlphaDib(int32_t width, int32_t height) noexcept;
// That DIB's V4 header (kV4HeaderSize bytes; its pixels follow it) and
// layout, for a writer that sends the rows to a file itself. False when out
// of range.
bool DescribeAlphaDib(int32_t width, int32_t height, uint8_t* header, DibFormat* format) noexcept;

// Fills in the image size and the colour count where the header leaves
// them 0 (the colour count only up to 8 bits). False for a damaged DIB.
bool DibInfo(MemHandle* dib) noexcept;

// A new 32-bit, bottom-up DIB of the same size; the fourth byte of every
// pixel is 0. Null for a damaged DIB or when memory runs out.
MemHandle* ConvertDibTo32(const MemHandle* dib) noexcept;

// The palette of the DIB's colour table (the colours used, or 2 to the bit
// count); none above 8 bits or for a damaged DIB.
std::unique_ptr<LogicalPalette> CreateDibPalette(const MemHandle* dib) noexcept;

// A device-dependent bitmap of the DIB with the palette selected and
// realised on the device; null on failure.
std::unique_ptr<DeviceBitmap> BitmapFromDib(DrawDevice& device, const MemHandle* dib,
                                            const LogicalPalette* palette) noexcept;

// Stretches the source rectangle of the DIB (picture coordinates, top row 0)
// onto the destination rectangle of the device with the raster operation;
// without a DIB the destination gets the raster operation alone. The
// palette, when given, is selected and realised for the drawing and the old
// one put back. False when nothing could be drawn.
bool PaintDib(DrawDevice& device, const ShortRect& destination, const ShortRect& source,
              const MemHandle* dib, const LogicalPalette* palette, uint32_t rop) noexcept;

}  // namespace korvo
