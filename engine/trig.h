// Table-driven inverse trigonometry for the per-pixel renderers, the atan2
// built on it, and the small 3x3 matrix of the page curl. The AVX2 forms of
// the lookup and the atan2, for the AVX2 kernels, are in trig_avx2.h.
#pragma once

#include <cmath>
#include <cstdint>

#include <emmintrin.h>

#include "platform/numeric.h"

namespace korvo {

// Three floats; the lighting models and the transforms pass points and
// normals as these.
struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  float Length() const noexcept;
  float Dot(const Vector3& o) const noexcept;
};

// A 2-D point (x, y) as the 3x3 matrix hands it back.
struct Vector2 {
  float x = 0.0f;
  float y = 0.0f;
};

// acos, asin or atan over a fixed argument range in 401 steps, 16.16 fixed
// point, with linear interpolation between neighbours. The fields are public
// because hot loops repeat the lookup inline on them.
struct InverseTrigTable {
  static constexpr int32_t kEntries = 401;
  static constexpr int32_t kLastIndex = kEntries - 1;

  // One entry more than the range needs, equal to the last: a lookup at the
  // very top of the range reads its (zero-weighted) right neighbour here.
  int32_t entry[kEntries + 1];
  float step;
  float scale;
  float offset;
  uint8_t built;

  // Fill the table on first use; later calls do nothing.
  void BuildAcos() noexcept;  // x in [-1, 1]
  void BuildAsin() noexcept;  // x in [-1, 1]
  void BuildAtan() noexcept;  // x in [0, 1]

  // The interpolated value in radians. Arguments outside the table's range
  // (a cosine of 1 + epsilon is routine) read the nearest end; NaN reads the
  // lower end.
  float Lookup(float x) const noexcept;
};

// The three tables of the deliverable; zeroed at load, built on first use.
InverseTrigTable& AcosTable() noexcept;
InverseTrigTable& AsinTable() noexcept;
InverseTrigTable& AtanTable() noexcept;

// The atan2's quarter and half turn, in single precision as it rounds to them.
inline constexpr float kAtanHalfPi = 1.5707964f;
inline constexpr float kAtanPi = 3.1415927f;

// atan2 from the atan table (built here when it is not yet), in [-pi, pi].
// A y or x of -0.0 counts as non-negative.
float FastAtan2(float y, float x) noexcept;
// The same with the atan table the caller fetched and built once (per row
// or per render), inline for the per-point maps.
inline float FastAtan2With(const InverseTrigTable& atan, float y, float x) noexcept;
// FastAtan2With in two steps, for maps that form the quotients of a run of
// points side by side first: the quotient of the smaller magnitude over the
// larger (not read where both are 0), then the angle from it.
inline float FastAtan2Ratio(float y, float x) noexcept;
inline float FastAtan2FromRatio(const InverseTrigTable& atan, float y, float x,
                                float ratio) noexcept;

inline float InverseTrigTable::Lookup(float x) const noexcept {
  constexpr int32_t kTop = kLastIndex << 16;
  int32_t h = TruncToInt32((static_cast<double>(x) + offset) * scale * 65536.0);
  if (h < 0) h = 0;
  if (h > kTop) h = kTop;
  const int32_t i = h >> 16;
  const int32_t f = (h >> 8) & 0xff;
  const int64_t mixed =
      (static_cast<int64_t>(entry[i]) * (256 - f) + static_cast<int64_t>(entry[i + 1]) * f) >> 8;
  return static_cast<float>(static_cast<double>(mixed) / 65536.0);
}

inline float FastAtan2Ratio(float y, float x) noexcept {
  const float ay = std::fabs(y);
  const float ax = std::fabs(x);
  const bool steep = ay > ax;
  const float num = steep ? ax : ay;
  const float den = steep ? ay : ax;
  return static_cast<float>(static_cast<double>(num) / den);
}

inline float FastAtan2FromRatio(const InverseTrigTable& atan, float y, float x,
                                float ratio) noexcept {
  const bool yNegative = y < 0.0f;  // -0.0 is not negative
  const bool xNegative = x < 0.0f;
  const float ay = std::fabs(y);
  const float ax = std::fabs(x);
  float a;
  if (ay > ax) {
    a = static_cast<float>(static_cast<double>(kAtanHalfPi) - atan.Lookup(ratio));
  } else if (ax > 0.0f) {
    a = atan.Lookup(ratio);
  } else {
    a = 0.0f;
  }
  if (xNegative) a = static_cast<float>(static_cast<double>(kAtanPi) - a);
  if (yNegative) a = -a;
  return a;
}

inline float FastAtan2With(const InverseTrigTable& atan, float y, float x) noexcept {
  return FastAtan2FromRatio(atan, y, x, FastAtan2Ratio(y, x));
}

// FastAtan2With of (y[k], x[k]) into angles[k] for k < n, the same values;
// eight at a time where the CPU has AVX2.
void FastAtan2Run(const InverseTrigTable& atan, const float* y, const float* x, float* angles,
                  int32_t n) noexcept;

// values[k] = std::sqrt(values[k]) for k < n, two at a time: the square
// root is exact either way, but std::sqrt's errno keeps the compiler from
// pairing it by itself.
inline void SqrtRun(double* values, int32_t n) noexcept {
  int32_t k = 0;
  for (; k + 2 <= n; k += 2) _mm_storeu_pd(values + k, _mm_sqrt_pd(_mm_loadu_pd(values + k)));
  for (; k < n; ++k) values[k] = std::sqrt(values[k]);
}

// A 3x3 matrix stored row by row; points are row vectors (x, y, 1) x M, so a
// translation sits in the third row.
class Matrix3 {
 public:
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  void SetIdentity() noexcept;
  // Each post-multiplies an elementary matrix: M = M x E.
  void Translate(float tx, float ty) noexcept;
  void Scale(float sx, float sy) noexcept;
  void Rotate(float angle) noexcept;  // radians
  // this = a x b; this may be a or b.
  void Multiply(const Matrix3& a, const Matrix3& b) noexcept;
  // out = (in.x, in.y, in.z) x M, first two components; in.z is the
  // homogeneous weight (callers pass 1).
  void TransformPoint(Vector2& out, const Vector3& in) const noexcept;
  // Gauss-Jordan with partial pivoting. False for a (near) singular matrix,
  // which is then left exactly as it was.
  bool Invert() noexcept;
};

}  // namespace korvo
