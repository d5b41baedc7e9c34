// The thin-footprint rule of thin_box.h: out of line, as few boxes need it.
#include "engine/thin_box.h"

#include <algorithm>
#include <cstdint>

namespace korvo {
namespace {

constexpr int64_t kPixel = 65536;

// The steps of 1/256 pixel between an axis's edges a and a + e.
inline int64_t AxisSteps(int64_t a, int64_t e) noexcept { return ((a + e) >> 8) - (a >> 8); }

// The axis [a, a + e) (e under a pixel) redrawn as thin_box.h says, on an
// axis whose sampled pixels end at `end`.
void RedrawThinAxis(int64_t& a, int64_t& e, int64_t end) noexcept {
  if (e == 0 && a == end * kPixel) a -= kPixel;  // along the far edge
  const int64_t first = a >> 16;
  const int64_t last = (a + std::max<int64_t>(e, 1) - 1) >> 16;
  if (first == last) {
    a = first * kPixel;
    e = kPixel;
    return;
  }
  const int64_t edge = last * kPixel;
  const int64_t before = edge - a;
  const int64_t after = a + e - edge;
  // The smaller part in steps of the larger's pixel, to the nearest.
  if (before >= after) {
    const int64_t steps = static_cast<int64_t>(
        256.0 * static_cast<double>(after) / static_cast<double>(before) + 0.5);
    a = edge - kPixel;
    e = kPixel + steps * 256;
  } else {
    const int64_t steps = static_cast<int64_t>(
        256.0 * static_cast<double>(before) / static_cast<double>(after) + 0.5);
    a = edge - steps * 256;
    e = steps * 256 + kPixel;
  }
}

inline bool FitsInt32(int64_t v) noexcept { return v >= INT32_MIN && v <= INT32_MAX; }

// Whether the box (extents not negative) has L >= 1 (thin_box.h).
bool BoxCanLoseALevel(const FixedBox& box) noexcept {
  const int64_t columns = AxisSteps(box.x, box.w);
  const int64_t firstStep = static_cast<int64_t>(box.y) >> 8;
  const int64_t endStep = (static_cast<int64_t>(box.y) + box.h) >> 8;
  const int64_t rows = endStep - firstStep;
  // n: the rows of positive weight, from the first step's to the last
  // step's.
  const int64_t n = std::max<int64_t>(1, ((endStep - 1) >> 8) - (firstStep >> 8) + 1);
  return 255 * rows * columns <= 65536 * n;  // L >= 1
}

}  // namespace

FixedBox thin_box_detail::Redrawn(FixedBox box, int32_t columnEnd, int32_t rowEnd) noexcept {
  if (box.w < 0 || box.h < 0 || !BoxCanLoseALevel(box)) return box;
  int64_t x = box.x, w = box.w, y = box.y, h = box.h;
  if (AxisSteps(x, w) < kThinAxisSteps) RedrawThinAxis(x, w, columnEnd);
  if (AxisSteps(y, h) < kThinAxisSteps) RedrawThinAxis(y, h, rowEnd);
  if (!FitsInt32(x) || !FitsInt32(x + w) || !FitsInt32(y) || !FitsInt32(y + h)) return box;
  return FixedBox{static_cast<int32_t>(x), static_cast<int32_t>(w), static_cast<int32_t>(y),
                  static_cast<int32_t>(h)};
}

float InsideArea(const FixedBox& box, const SampledPixels& pixels) noexcept {
  auto steps = [](int64_t a, int64_t e, int64_t from, int64_t to) -> int64_t {
    if (to <= from) return 0;
    const int64_t lo = from * kPixel, hi = to * kPixel;
    return (std::min(std::max(a + e, lo), hi) >> 8) - (std::min(std::max(a, lo), hi) >> 8);
  };
  const int64_t dx = steps(box.x, box.w, pixels.columnFrom, pixels.columnTo);
  const int64_t dy = steps(box.y, box.h, pixels.rowFrom, pixels.rowTo);
  if (dx <= 0 || dy <= 0) return 1.0f;
  // Exact in double (both below 2^28), rounded once, as the box area is.
  return static_cast<float>(static_cast<double>(dx) * static_cast<double>(dy) * 0x1p-16);
}

}  // namespace korvo
