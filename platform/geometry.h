// The 16-bit point and rectangle of pictures and images, and the host's
// 32-bit rectangle. They live at the floor, so that the platform's own
// bitmaps can answer their bounds; the image code takes them from here too.
#pragma once

#include <cstdint>

namespace korvo {

// A point, vertical first.
struct ShortPoint {
  int16_t v = 0;
  int16_t h = 0;

  constexpr ShortPoint() noexcept = default;
  constexpr ShortPoint(int16_t v_, int16_t h_) noexcept : v(v_), h(h_) {}
  // From a float point (v, h): each coordinate truncated toward zero and
  // saturated to 16 bits.
  static ShortPoint FromFloat(double v, double h) noexcept;

  friend constexpr bool operator==(const ShortPoint&, const ShortPoint&) noexcept = default;
};

// The host's rectangle: left, top, right, bottom.
struct HostRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Top, left, bottom, right; bottom and right exclusive. Sizes are 16-bit.
struct ShortRect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;

  constexpr ShortRect() noexcept = default;
  constexpr ShortRect(int16_t t, int16_t l, int16_t b, int16_t r) noexcept
      : top(t), left(l), bottom(b), right(r) {}

  void Assign(const ShortRect& o) noexcept { *this = o; }
  void Clear() noexcept { top = left = bottom = right = 0; }
  constexpr int16_t Width() const noexcept { return static_cast<int16_t>(right - left); }
  constexpr int16_t Height() const noexcept { return static_cast<int16_t>(bottom - top); }
  constexpr bool IsEmpty() const noexcept { return Width() <= 0 || Height() <= 0; }
  // Horizontal first.
  constexpr bool Contains(int16_t x, int16_t y) const noexcept {
    return left <= x && x < right && top <= y && y < bottom;
  }
  ShortRect CenterIn(const ShortRect& other) const noexcept;
  void Offset(const ShortPoint& p) noexcept;
  constexpr ShortPoint TopLeft() const noexcept { return {top, left}; }
  constexpr HostRect ToHostRect() const noexcept { return {left, top, right, bottom}; }

  friend constexpr bool operator==(const ShortRect&, const ShortRect&) noexcept = default;
};

}  // namespace korvo
