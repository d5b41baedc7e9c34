// Saturating, NaN-safe conversions from floating point to integers.
//
// Every float that becomes an integer anywhere in the system goes through one
// of these: a NaN becomes 0, an infinity or an out-of-range value becomes the
// nearest representable integer, so no conversion is ever undefined.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace korvo {

// Truncates toward zero and saturates into Int's range; NaN gives 0.
template <typename Int>
constexpr Int SaturatingTrunc(double x) noexcept {
  static_assert(std::is_integral_v<Int>);
  if (!(x == x)) return 0;  // NaN
  constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
  if (x <= lo) return std::numeric_limits<Int>::min();
  if (x >= hi) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);  // in range: the language truncates toward zero
}

// Floor, saturated into Int's range; NaN gives 0.
template <typename Int>
inline Int SaturatingFloor(double x) noexcept {
  if (!(x == x)) return 0;
  return SaturatingTrunc<Int>(std::floor(x));
}

// Round half away from zero, saturated; NaN gives 0.
template <typename Int>
inline Int SaturatingRound(double x) noexcept {
  if (!(x == x)) return 0;
  return SaturatingTrunc<Int>(std::round(x));
}

inline int32_t TruncToInt32(double x) noexcept { return SaturatingTrunc<int32_t>(x); }
inline int16_t TruncToInt16(double x) noexcept { return SaturatingTrunc<int16_t>(x); }
inline int32_t FloorToInt32(double x) noexcept { return SaturatingFloor<int32_t>(x); }

// 16.16 fixed point: x * 65536 truncated toward zero, saturated.
inline int32_t ToFixed16(double x) noexcept { return SaturatingTrunc<int32_t>(x * 65536.0); }
inline double FromFixed16(int32_t x) noexcept { return static_cast<double>(x) / 65536.0; }
// 16.16 fixed point in 64 bits, for coordinates beyond ToFixed16's 32768:
// x is first saturated to +-2^31, so that sums and differences of such values,
// and their products with a pixel count, stay far inside 64 bits.
inline int64_t ToFixed16Wide(double x) noexcept {
  constexpr double kLimit = 2147483648.0;
  const double clamped = x < -kLimit ? -kLimit : (x > kLimit ? kLimit : x);  // NaN stays NaN
  return SaturatingTrunc<int64_t>(clamped * 65536.0);
}

// A byte from an integer, clamped to 0..255.
constexpr uint8_t ClampToByte(int64_t v) noexcept {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// A byte from a float: truncated toward zero, clamped to 0..255, NaN gives 0.
inline uint8_t TruncToByte(double x) noexcept { return ClampToByte(SaturatingTrunc<int32_t>(x)); }

// Table entries computed as floats are stored as value + 0.5, truncated and clamped.
inline uint8_t RoundToByte(double x) noexcept { return TruncToByte(x + 0.5); }

inline bool IsFinite(double x) noexcept { return std::isfinite(x); }

// A double as a float: a finite value beyond the float range becomes the
// largest float of its sign; infinities and NaN stay what they are.
inline float SaturatingToFloat(double x) noexcept {
  constexpr double hi = static_cast<double>(std::numeric_limits<float>::max());
  if (x > hi && x <= std::numeric_limits<double>::max()) return std::numeric_limits<float>::max();
  if (x < -hi && x >= -std::numeric_limits<double>::max())
    return -std::numeric_limits<float>::max();
  return static_cast<float>(x);
}

}  // namespace korvo
