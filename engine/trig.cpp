// The inverse trigonometry tables, the atan2 on them and its run, and the
// 3x3 matrix. Where simd::gAvx2 holds, FastAtan2Run takes the AVX2 run of
// trig_avx2.cpp.
#include "engine/trig.h"

#include <cmath>

#include "engine/simd.h"
#include "engine/trig_avx2.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

// Zero-initialised at load: the built flags start clear.
InverseTrigTable g_acosTable;
InverseTrigTable g_asinTable;
InverseTrigTable g_atanTable;

// Arguments are formed in single precision, as the table's users expect,
// and kept inside the function's domain.
template <typename F>
void Fill(InverseTrigTable& t, F fn, float argStep, int32_t argOffset, float scale,
          float offset) noexcept {
  // A table already built is left as it is, so the Build calls may be repeated, as FastAtan2 does
  // on every call.
  if (t.built) return;
  for (int32_t i = 0; i < InverseTrigTable::kEntries; ++i) {
    // Index i stands for the argument (i - argOffset) × argStep: for acos and asin, i = 0 gives -1
    // and i = 200 gives 0; for atan, i = 400 gives 1; anything past ±1 is clamped.
    float x = static_cast<float>(i - argOffset) * argStep;
    if (x > 1.0f) x = 1.0f;
    if (x < -1.0f) x = -1.0f;
    // Entries hold the angle in 16.16 fixed point, truncated toward zero: acos(0) ≈ 1.5708 becomes
    // 102943.
    t.entry[i] = TruncToInt32(fn(static_cast<double>(x)) * 65536.0);
  }
  // The spare entry repeats the last one, so a read one past kLastIndex finds the same value.
  t.entry[InverseTrigTable::kEntries] = t.entry[InverseTrigTable::kLastIndex];
  t.step = argStep;
  t.scale = scale;
  t.offset = offset;
  t.built = 1;
}

}  // namespace

float Vector3::Length() const noexcept {
  const double dx = x, dy = y, dz = z;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

float Vector3::Dot(const Vector3& o) const noexcept {
  return static_cast<float>(static_cast<double>(x) * o.x + static_cast<double>(y) * o.y +
                            static_cast<double>(z) * o.z);
}

void InverseTrigTable::BuildAcos() noexcept {
  // The scale is the step's reciprocal (1 / 0.005 = 200), and offset × scale gives argOffset (1 ×
  // 200).
  Fill(
      *this, [](double x) { return std::acos(x); }, 0.005f, 200, 200.0f, 1.0f);
}

void InverseTrigTable::BuildAsin() noexcept {
  Fill(
      *this, [](double x) { return std::asin(x); }, 0.005f, 200, 200.0f, 1.0f);
}

void InverseTrigTable::BuildAtan() noexcept {
  Fill(
      *this, [](double x) { return std::atan(x); }, 0.0025f, 0, 400.0f, 0.0f);
}

InverseTrigTable& AcosTable() noexcept { return g_acosTable; }
InverseTrigTable& AsinTable() noexcept { return g_asinTable; }
InverseTrigTable& AtanTable() noexcept { return g_atanTable; }

float FastAtan2(float y, float x) noexcept {
  // Builds the shared atan table on first use; later calls find it built.
  g_atanTable.BuildAtan();
  return FastAtan2With(g_atanTable, y, x);
}

void FastAtan2Run(const InverseTrigTable& atan, const float* y, const float* x, float* angles,
                  int32_t n) noexcept {
#if defined(__x86_64__)
  // The AVX2 kernel takes the whole run; otherwise each point goes through the scalar
  // FastAtan2With, and an n of zero or less writes nothing.
  if (simd::gAvx2) {
    trig_kernels::FastAtan2RunAvx2(atan, y, x, angles, n);
    return;
  }
#endif
  for (int32_t k = 0; k < n; ++k) angles[k] = FastAtan2With(atan, y[k], x[k]);
}

void Matrix3::SetIdentity() noexcept {
  // Indices 0, 4 and 8 are the diagonal of the row-major 3×3.
  for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
}

void Matrix3::Translate(float tx, float ty) noexcept {
  Matrix3 e;
  e.m[6] = tx;
  e.m[7] = ty;
  // Points are row vectors multiplied on the left (see TransformPoint), so the translation in the
  // third row applies after the transforms already held.
  Multiply(*this, e);
}

void Matrix3::Scale(float sx, float sy) noexcept {
  Matrix3 e;
  e.m[0] = sx;
  e.m[4] = sy;
  Multiply(*this, e);
}

void Matrix3::Rotate(float angle) noexcept {
  const double a = angle;
  const float c = static_cast<float>(std::cos(a));
  const float s = static_cast<float>(std::sin(a));
  Matrix3 e;
  e.m[0] = c;
  // With this layout a point (1, 0) turned by π/2 lands on (0, -1).
  e.m[1] = -s;
  e.m[3] = s;
  e.m[4] = c;
  Multiply(*this, e);
}

void Matrix3::Multiply(const Matrix3& a, const Matrix3& b) noexcept {
  // The product goes to a temporary first, because a or b is often this matrix itself, as in
  // Translate.
  float product[9];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 3; ++k) sum += static_cast<double>(a.m[r * 3 + k]) * b.m[k * 3 + c];
      product[r * 3 + c] = static_cast<float>(sum);
    }
  }
  for (int i = 0; i < 9; ++i) m[i] = product[i];
}

void Matrix3::TransformPoint(Vector2& out, const Vector3& in) const noexcept {
  const double x = in.x, y = in.y, z = in.z;
  // The third column is never read: there is no projective divide, and z = 1 brings in the
  // translation row.
  out.x = static_cast<float>(x * m[0] + y * m[3] + z * m[6]);
  out.y = static_cast<float>(x * m[1] + y * m[4] + z * m[7]);
}

bool Matrix3::Invert() noexcept {
  // Reduce a copy, so that a failure at any column leaves the matrix as it was.
  float work[3][3];
  float inverse[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) work[r][c] = m[r * 3 + c];

  bool used[3] = {false, false, false};
  int pivotRow[3] = {0, 0, 0};
  for (int col = 0; col < 3; ++col) {
    int p = -1;
    // best starts below any magnitude, so the first unused row with a non-NaN entry is taken; NaN
    // compares false and is passed over.
    float best = -1.0f;
    for (int r = 0; r < 3; ++r) {
      if (used[r]) continue;
      const float mag = std::fabs(work[r][col]);
      if (mag >= best) {  // on equal magnitudes the later row wins
        best = mag;
        p = r;
      }
    }
    if (p < 0) return false;  // every magnitude NaN
    const float pivot = work[p][col];
    // The threshold is absolute, not relative to the matrix's scale.
    if (!(pivot <= -1e-10f || pivot >= 1e-10f)) return false;  // NaN fails too
    used[p] = true;
    pivotRow[col] = p;
    // No rows are swapped; pivotRow records which row holds each column's pivot.
    for (int c = 0; c < 3; ++c) {
      work[p][c] = static_cast<float>(static_cast<double>(work[p][c]) / pivot);
      inverse[p][c] = static_cast<float>(static_cast<double>(inverse[p][c]) / pivot);
    }
    // The pivot and the eliminated entries are set exactly, clearing rounding left by the division
    // and subtraction.
    work[p][col] = 1.0f;
    for (int r = 0; r < 3; ++r) {
      if (r == p) continue;
      const double factor = work[r][col];
      for (int c = 0; c < 3; ++c) {
        work[r][c] = static_cast<float>(work[r][c] - factor * work[p][c]);
        inverse[r][c] = static_cast<float>(inverse[r][c] - factor * inverse[p][c]);
      }
      work[r][col] = 0.0f;
    }
  }
  // Row k of the inverse is the accumulated row that pivoted column k.
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) m[k * 3 + c] = inverse[pivotRow[k]][c];
  return true;
}

}  // namespace korvo
