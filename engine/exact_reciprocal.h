// Whole quotients by multiplying: a sum of `count` bytes (at most 255 times
// the count) divided by the count is trunc(sum * ReciprocalAtLeast(count))
// in single precision, for every count up to kMaxExactReciprocalCount. The
// reciprocal is the least float not below 1 / count, so the product is never
// below the true quotient and cannot fall under a whole one; for counts up
// to the bound it stays less than 1 / count above, short of the next whole
// quotient. (Checked for every such sum and count when this was written;
// the tests check the edges of the range.)
#pragma once

#include <cmath>
#include <cstdint>

namespace korvo {

constexpr int32_t kMaxExactReciprocalCount = 16384;

inline float ReciprocalAtLeast(int32_t count) noexcept {
  float r = 1.0f / static_cast<float>(count);
  if (static_cast<double>(r) * count < 1.0) r = std::nextafter(r, 2.0f);
  return r;
}

}  // namespace korvo
