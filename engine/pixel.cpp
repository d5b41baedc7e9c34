/*
 * Defines the shared colour constants, per-channel RGB scaling, the averaging and byte clamping of
 * channel sums, and two helpers that fold values into a period.
 */
#include "engine/pixel.h"

#include <cmath>

#include "platform/numeric.h"

namespace korvo {

// Components are given as alpha, red, green, blue, so every opaque colour starts with 255.
const Pixel kPixelTransparent{0, 0, 0, 0};
const Pixel kPixelBlack{255, 0, 0, 0};
const Pixel kPixelWhite{255, 255, 255, 255};
const Pixel kPixelRed{255, 255, 0, 0};
const Pixel kPixelGreen{255, 0, 255, 0};
const Pixel kPixelBlue{255, 0, 0, 255};
const Pixel kPixelGrey189{255, 189, 189, 189};
const Pixel kPixelGrey33{255, 33, 33, 33};
const Pixel kPixelGrey66{255, 66, 66, 66};
const Pixel kPixelGrey82{255, 82, 82, 82};
const Pixel kPixelGrey115{255, 115, 115, 115};
const Pixel kPixelGrey165{255, 165, 165, 165};
const Pixel kPixelRose{255, 214, 49, 66};
const Pixel kPixelOrange{255, 255, 98, 0};
const Pixel kPixelLightGrey{255, 189, 189, 189};
const Pixel kPixelGrey222{255, 222, 222, 222};
const Pixel kPixelSteelBlue{255, 57, 115, 148};
const Pixel kPixelGrey7{255, 7, 7, 7};
const Pixel kPixelSky{255, 132, 222, 255};
const Pixel kPixelSlateBlue{255, 115, 156, 181};
// Both constants live in the same file, so this copy is initialized after kPixelWhite and takes
// its finished value.
const Pixel kPixelWhite2 = kPixelWhite;
const Pixel kPixelNavy{255, 16, 49, 66};
const Pixel kPixelPaleBlue{255, 181, 206, 222};
const Pixel kPixelDeepTeal{255, 33, 82, 107};
const Pixel kPixelMidBlue{255, 82, 132, 165};
const Pixel kPixelOceanBlue{255, 41, 99, 132};
const Pixel kPixelInk{255, 16, 33, 41};

void Pixel::ScaleRGB(float factor) noexcept {
  const double f = factor;
  auto scale = [f](uint8_t c) {
    const int32_t v = TruncToInt32(static_cast<double>(c) * f);
    // Truncates, then clamps: a channel of 200 scaled by 1.5 gives 300, stored as 255.
    return static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v));
  };
  red = scale(red);
  green = scale(green);
  blue = scale(blue);
}

PixelSum PixelSum::Divide(uint32_t n) const noexcept {
  PixelSum r;
  if (n == 0) {  // no pixels counted: nothing to average
    r.Clear();
    return r;
  }
  // Each channel sum is divided as an unsigned value and truncated: an alpha sum of 1000 over 3
  // pixels gives 333.
  r.alpha = static_cast<int32_t>(static_cast<uint32_t>(alpha) / n);
  r.red = static_cast<int32_t>(static_cast<uint32_t>(red) / n);
  r.green = static_cast<int32_t>(static_cast<uint32_t>(green) / n);
  r.blue = static_cast<int32_t>(static_cast<uint32_t>(blue) / n);
  return r;
}

void PixelSum::Store(Pixel& out) const noexcept {
  out.alpha = ClampToByte(alpha);
  out.red = ClampToByte(red);
  out.green = ClampToByte(green);
  out.blue = ClampToByte(blue);
}

int32_t PositiveMod(int32_t a, int32_t b) noexcept {
  if (b <= 0) return 0;
  // 64-bit so that negating INT32_MIN is defined.
  const int64_t r = static_cast<int64_t>(a) % b;
  // For a = -7 and b = 3, -7 % 3 is -1, and adding b gives 2.
  return static_cast<int32_t>(r < 0 ? r + b : r);
}

float WrapToPeriod(float x, int32_t period) noexcept {
  const double p = period;
  if (x >= 0) return static_cast<float>(std::fmod(static_cast<double>(x), p));
  // For x = -1 and period 10 this gives 10 - 1 - 0.01 = 8.99.
  return static_cast<float>(p - std::fmod(-static_cast<double>(x), p) - 0.01);
}

}  // namespace korvo
