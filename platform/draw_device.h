// The little of a display that pictures need: logical palettes, device
// bitmaps and a drawing surface that stretches 32-bit pixels with a raster
// operation. The memory device is a real surface that tests can read back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace korvo {

// Raster operations (three-operand codes: the result for each combination
// of pattern, source and destination bits is bit (P << 2 | S << 1 | D) of
// the code's third byte).
inline constexpr uint32_t kRopSrcCopy = 0x00CC0020;
inline constexpr uint32_t kRopSrcPaint = 0x00EE0086;
inline constexpr uint32_t kRopSrcAnd = 0x008800C6;
inline constexpr uint32_t kRopSrcInvert = 0x00660046;
inline constexpr uint32_t kRopNotSrcCopy = 0x00330008;
inline constexpr uint32_t kRopDstInvert = 0x00550009;
inline constexpr uint32_t kRopPatCopy = 0x00F00021;
inline constexpr uint32_t kRopBlackness = 0x00000042;
inline constexpr uint32_t kRopWhiteness = 0x00FF0062;

// One byte of a raster operation's result.
constexpr uint8_t ApplyRop3(uint32_t rop, uint8_t pattern, uint8_t source,
                            uint8_t destination) noexcept {
  const uint32_t code = (rop >> 16) & 0xFF;
  uint32_t result = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (((code >> i) & 1) == 0) continue;
    const uint32_t p = (i & 4) ? pattern : static_cast<uint8_t>(~pattern);
    const uint32_t s = (i & 2) ? source : static_cast<uint8_t>(~source);
    const uint32_t d = (i & 1) ? destination : static_cast<uint8_t>(~destination);
    result |= p & s & d;
  }
  return static_cast<uint8_t>(result);
}

struct PaletteEntry {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  uint8_t flags = 0;
};

struct LogicalPalette {
  uint16_t count = 0;  // 1..256 entries in use
  std::array<PaletteEntry, 256> entries{};
};

// Rectangles of device or picture pixels, right and bottom exclusive.
struct DeviceRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Borrowed 32-bit pixels (blue, green, red, unused), rows top to bottom;
// rowBytes may be negative for pictures stored bottom-up.
struct DeviceImageView {
  const uint8_t* topRow = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  ptrdiff_t rowBytes = 0;

  const uint8_t* Row(int32_t y) const noexcept {
    return topRow + static_cast<ptrdiff_t>(y) * rowBytes;
  }
};

// A device-dependent bitmap of a 32-bit device: its own copy of the pixels.
class DeviceBitmap {
 public:
  // Null when the size is out of range or memory runs out.
  static std::unique_ptr<DeviceBitmap> Create(int32_t width, int32_t height) noexcept;
  ~DeviceBitmap();
  DeviceBitmap(const DeviceBitmap&) = delete;
  DeviceBitmap& operator=(const DeviceBitmap&) = delete;

  int32_t width() const noexcept { return width_; }
  int32_t height() const noexcept { return height_; }
  uint8_t* Row(int32_t y) noexcept {
    return pixels_ + static_cast<size_t>(y) * static_cast<size_t>(width_) * 4;
  }
  const uint8_t* Row(int32_t y) const noexcept {
    return pixels_ + static_cast<size_t>(y) * static_cast<size_t>(width_) * 4;
  }
  // 0x00RRGGBB of a pixel.
  uint32_t ColorAt(int32_t x, int32_t y) const noexcept;

 private:
  DeviceBitmap(uint8_t* pixels, int32_t width, int32_t height) noexcept
      : pixels_(pixels), width_(width), height_(height) {}
  uint8_t* pixels_;
  int32_t width_;
  int32_t height_;
};

class DrawDevice {
 public:
  virtual ~DrawDevice() = default;
  // Selects a palette (null: the default one) and answers the one it replaces.
  virtual const LogicalPalette* SelectPalette(const LogicalPalette* palette) noexcept = 0;
  // Maps the selected palette into the device; the number of entries mapped.
  virtual int32_t RealizePalette() noexcept = 0;
  // Stretches `source` (a rectangle of the image) onto `destination` with
  // the raster operation; nearest pixel, the part outside the device or the
  // image is left alone. False for an empty or inverted rectangle.
  virtual bool StretchImage(const DeviceRect& destination, const DeviceRect& source,
                            const DeviceImageView& image, uint32_t rop) noexcept = 0;
  // The raster operation with the current brush alone (no source).
  virtual bool FillRect(const DeviceRect& destination, uint32_t rop) noexcept = 0;
  // A device-dependent copy of the image; null on failure.
  virtual std::unique_ptr<DeviceBitmap> CreateBitmap(const DeviceImageView& image) noexcept = 0;
};

// A 32-bit surface in memory, white brush, cleared to black.
class MemoryDrawDevice final : public DrawDevice {
 public:
  // A failed allocation leaves a device without pixels (width 0) that draws
  // nothing.
  MemoryDrawDevice(int32_t width, int32_t height) noexcept;

  const LogicalPalette* SelectPalette(const LogicalPalette* palette) noexcept override;
  int32_t RealizePalette() noexcept override;
  bool StretchImage(const DeviceRect& destination, const DeviceRect& source,
                    const DeviceImageView& image, uint32_t rop) noexcept override;
  bool FillRect(const DeviceRect& destination, uint32_t rop) noexcept override;
  std::unique_ptr<DeviceBitmap> CreateBitmap(const DeviceImageView& image) noexcept override;

  int32_t width() const noexcept { return surface_ ? surface_->width() : 0; }
  int32_t height() const noexcept { return surface_ ? surface_->height() : 0; }
  uint32_t ColorAt(int32_t x, int32_t y) const noexcept { return surface_->ColorAt(x, y); }
  const LogicalPalette* selected_palette() const noexcept { return palette_; }
  int32_t realized_entries() const noexcept { return realized_; }
  void set_brush(uint8_t red, uint8_t green, uint8_t blue) noexcept { brush_ = {blue, green, red}; }

 private:
  std::unique_ptr<DeviceBitmap> surface_;
  const LogicalPalette* palette_ = nullptr;
  int32_t realized_ = 0;
  std::array<uint8_t, 3> brush_{0xFF, 0xFF, 0xFF};  // blue, green, red
};

}  // namespace korvo
