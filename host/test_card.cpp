/*
 * Paints an opaque test card pixel by pixel. The height is cut into four bands: a hue sweep that
 * darkens downward, eight colour bars, a grey ramp and a checkerboard. Over these go a white grid,
 * a white ring, a hue wheel at the centre and a black cross, each later layer overwriting what
 * came before.
 */
#include "host/test_card.h"

#include <cmath>
#include <cstdlib>

namespace korvo::host {

namespace {

PF_Pixel Opaque(int r, int g, int b) {
  return PF_Pixel{255, static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
}

// Hue 0..1 at full saturation, value v 0..1.
PF_Pixel Hue(double h, double v) {
  // The hue circle is cut into six sectors: h = 0.25 gives s = 1.5, sector 1 and f = 0.5, so red
  // falls to half while green is full. h = 1.0 wraps to sector 0, which is red.
  const double s = h * 6.0;
  const int sector = static_cast<int>(s) % 6;
  const double f = s - std::floor(s);
  const double up = f, down = 1.0 - f;
  double r = 0, g = 0, b = 0;
  switch (sector) {
    case 0:
      r = 1;
      g = up;
      break;
    case 1:
      r = down;
      g = 1;
      break;
    case 2:
      g = 1;
      b = up;
      break;
    case 3:
      g = down;
      b = 1;
      break;
    case 4:
      r = up;
      b = 1;
      break;
    default:
      r = 1;
      b = down;
      break;
  }
  return Opaque(static_cast<int>(r * v * 255.0 + 0.5), static_cast<int>(g * v * 255.0 + 0.5),
                static_cast<int>(b * v * 255.0 + 0.5));
}

}  // namespace

HostImage MakeTestCard(int32_t width, int32_t height) {
  HostImage card;
  if (!card.Allocate(width, height)) return card;
  const PF_Pixel bars[8] = {Opaque(235, 235, 235), Opaque(235, 235, 16), Opaque(16, 235, 235),
                            Opaque(16, 235, 16),   Opaque(235, 16, 235), Opaque(235, 16, 16),
                            Opaque(16, 16, 235),   Opaque(16, 16, 16)};
  // Height 600 gives limits 200, 400 and 500, so the checkerboard takes the last sixth.
  const int32_t band1 = height / 3, band2 = height * 2 / 3, band3 = height * 5 / 6;
  const double cx = width / 2.0, cy = height / 2.0;
  const double radius = std::min(width, height) * 0.3;
  // The cell is at least 1 and the grid step at least 2, so a tiny card never divides or takes a
  // remainder by zero.
  const int32_t cell = std::max(1, std::min(width, height) / 24);
  const int32_t grid = std::max(2, std::min(width, height) / 12);
  for (int32_t y = 0; y < height; ++y) {
    PF_Pixel* row = card.Row(y);
    for (int32_t x = 0; x < width; ++x) {
      PF_Pixel p;
      if (y < band1) {
        p = Hue(static_cast<double>(x) / width,
                0.35 + 0.65 * (1.0 - static_cast<double>(y) / std::max(1, band1)));
      } else if (y < band2) {
        // x < width keeps the index in 0..7, and 64-bit arithmetic keeps x * 8 from overflowing.
        p = bars[static_cast<int64_t>(x) * 8 / width];
      } else if (y < band3) {
        // Runs from 0 at the first column to 255 at the last; max(1, …) keeps a one-pixel-wide
        // card from dividing by zero.
        const int v = static_cast<int>(static_cast<int64_t>(x) * 255 / std::max(1, width - 1));
        p = Opaque(v, v, v);
      } else {
        const bool dark = ((x / cell) + (y / cell)) % 2 == 0;
        p = dark ? Opaque(24, 24, 40) : Opaque(220, 220, 200);
      }
      if (x % grid == 0 || y % grid == 0) p = Opaque(255, 255, 255);
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (std::fabs(d - radius) < 1.5) p = Opaque(255, 255, 255);
      // The wheel fills a quarter of the ring's radius; atan2 gives -π..π, which maps to hue 0..1.
      if (d < radius * 0.25)
        p = Hue(std::atan2(y + 0.5 - cy, x + 0.5 - cx) / (2 * M_PI) + 0.5, 1.0);
      // A cross one pixel thick through the centre column and row reaches 0.4 of the radius and is
      // drawn last, so it covers the wheel.
      if ((std::abs(x - static_cast<int32_t>(cx)) < 1 && d < radius * 0.4) ||
          (std::abs(y - static_cast<int32_t>(cy)) < 1 && d < radius * 0.4))
        p = Opaque(0, 0, 0);
      row[x] = p;
    }
  }
  return card;
}

}  // namespace korvo::host
