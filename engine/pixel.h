// The value types every image routine passes around: the 32-bit pixel, the
// 16-bit rectangle and point (platform/geometry.h, which the platform's own
// bitmaps use too), the channel accumulator and two helpers for periodic
// values.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/geometry.h"

namespace korvo {

// Four bytes in the host's memory order: alpha, red, green, blue. Colour is
// not premultiplied. Fills and copies move a pixel as one 32-bit word, so the
// byte order is part of the type.
struct Pixel {
  uint8_t alpha;
  uint8_t red;
  uint8_t green;
  uint8_t blue;

  constexpr Pixel() noexcept : alpha(255), red(0), green(0), blue(0) {}
  constexpr Pixel(uint8_t a, uint8_t r, uint8_t g, uint8_t b) noexcept
      : alpha(a), red(r), green(g), blue(b) {}

  // The pixel as the 32-bit word it occupies in memory.
  uint32_t Word() const noexcept {
    uint32_t w;
    std::memcpy(&w, this, 4);
    return w;
  }
  static Pixel FromWord(uint32_t w) noexcept {
    Pixel p;
    std::memcpy(static_cast<void*>(&p), &w, 4);
    return p;
  }

  // Red, green and blue times a non-negative factor, truncated and limited
  // to 255; alpha unchanged.
  void ScaleRGB(float factor) noexcept;

  // The over operators. BlendOver is inline: every composite calls it per
  // pixel. OverWithOpacity is defined with the lighting code.
  inline void BlendOver(const Pixel& src) noexcept;
  void OverWithOpacity(const Pixel& src, int32_t opacity) noexcept;

  static constexpr Pixel Opaque(uint8_t r, uint8_t g, uint8_t b) noexcept { return {255, r, g, b}; }

  friend constexpr bool operator==(const Pixel& a, const Pixel& b) noexcept {
    return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
  }
};
static_assert(sizeof(Pixel) == 4);

inline void Pixel::BlendOver(const Pixel& s) noexcept {
  const int32_t as = s.alpha;
  if (as == 0) return;
  if (as == 255 || alpha == 0) {
    *this = s;
    return;
  }
  if (alpha == 255) {
    // Arithmetic shift of the signed difference, as the blend has always done.
    red = static_cast<uint8_t>(red + (((s.red - red) * as) >> 8));
    green = static_cast<uint8_t>(green + (((s.green - green) * as) >> 8));
    blue = static_cast<uint8_t>(blue + (((s.blue - blue) * as) >> 8));
    return;
  }
  const int32_t e = ((255 - as) * alpha) >> 8;
  const int32_t a = as + e;  // at least 1: as > 0 here
  red = static_cast<uint8_t>((s.red * as + e * red) / a);
  green = static_cast<uint8_t>((s.green * as + e * green) / a);
  blue = static_cast<uint8_t>((s.blue * as + e * blue) / a);
  alpha = static_cast<uint8_t>(a);
}

extern const Pixel kPixelTransparent;
extern const Pixel kPixelBlack;
extern const Pixel kPixelWhite;
extern const Pixel kPixelRed;
extern const Pixel kPixelGreen;
extern const Pixel kPixelBlue;
extern const Pixel kPixelGrey189;
extern const Pixel kPixelGrey33;
extern const Pixel kPixelGrey66;
extern const Pixel kPixelGrey82;
extern const Pixel kPixelGrey115;
extern const Pixel kPixelGrey165;
extern const Pixel kPixelRose;
extern const Pixel kPixelOrange;
extern const Pixel kPixelLightGrey;
extern const Pixel kPixelGrey222;
extern const Pixel kPixelSteelBlue;
extern const Pixel kPixelGrey7;
extern const Pixel kPixelSky;
extern const Pixel kPixelSlateBlue;
extern const Pixel kPixelWhite2;
extern const Pixel kPixelNavy;
extern const Pixel kPixelPaleBlue;
extern const Pixel kPixelDeepTeal;
extern const Pixel kPixelMidBlue;
extern const Pixel kPixelOceanBlue;
extern const Pixel kPixelInk;

// A float position, vertical first.
struct FloatPoint {
  float v = 0.0f;
  float h = 0.0f;
};

// A float quad: top-left, top-right, bottom-right, bottom-left.
using FloatQuad = FloatPoint[4];

// Per-channel sums: alpha, red, green, blue. Cleared explicitly before use.
struct PixelSum {
  int32_t alpha;
  int32_t red;
  int32_t green;
  int32_t blue;

  void Clear() noexcept { alpha = red = green = blue = 0; }
  void Assign(const PixelSum& o) noexcept { *this = o; }
  void Load(const Pixel& p) noexcept {
    alpha = p.alpha;
    red = p.red;
    green = p.green;
    blue = p.blue;
  }
  void Add(const Pixel& p) noexcept {
    alpha += p.alpha;
    red += p.red;
    green += p.green;
    blue += p.blue;
  }
  void Subtract(const Pixel& p) noexcept {
    alpha -= p.alpha;
    red -= p.red;
    green -= p.green;
    blue -= p.blue;
  }
  // Each sum divided by n as unsigned 32-bit values.
  PixelSum Divide(uint32_t n) const noexcept;
  // Each sum clamped to 0..255.
  void Store(Pixel& out) const noexcept;
};

// The remainder of a by b in [0, b) for b > 0.
int32_t PositiveMod(int32_t a, int32_t b) noexcept;

// x wrapped into one period; the negative branch subtracts 0.01 so that the
// result stays below the period once it is converted to fixed point.
float WrapToPeriod(float x, int32_t period) noexcept;

}  // namespace korvo
