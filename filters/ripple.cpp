// The ripple: the warp field of rings round a centre (optionally stretched
// into ellipses and twirled), its grid rows built on the plain road or the
// fast one, and the render from the field. The fast road's AVX2 stages are
// in ripple_avx2.cpp, run where simd::gAvx2 holds; its SSE2 steps stay here.
#include "filters/ripple.h"

#include <algorithm>
#include <cmath>
#include <new>

#include <immintrin.h>

#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/pin_weights.h"
#include "engine/simd.h"
#include "engine/trig.h"
#include "filters/ripple_avx2.h"
#include "filters/ripple_kernels.h"
#include "filters/warp_field.h"
#include "filters/waveform.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

using ripple_kernels::kDegreesPerRadian;

float TableSin(double degrees) noexcept {
  return WaveTableLookup(static_cast<float>(degrees), SineWaveTable());
}
float TableCos(double degrees) noexcept {
  return WaveTableLookup(
      static_cast<float>(static_cast<double>(static_cast<float>(degrees)) + 90.0), SineWaveTable());
}

// An integer interval; empty when last < first.
struct Span {
  int64_t first = 0;
  int64_t last = -1;
  bool Empty() const noexcept { return last < first; }
};

Span Hull(Span a, Span b) noexcept {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.first, b.first), std::max(a.last, b.last)};
}

Span Intersect(Span a, Span b) noexcept {
  return {std::max(a.first, b.first), std::min(a.last, b.last)};
}

// The grid indices i whose row pair (centre - i above, centre + i + 1 below)
// has a member in 0..limit: the pixels of the warp field.
Span ReachingIndices(int64_t centre, int64_t limit) noexcept {
  const Span above = Intersect({centre - limit, centre}, {0, INT64_MAX});
  const Span below = Intersect({-centre - 1, limit - centre - 1}, {0, INT64_MAX});
  return Hull(above, below);
}

int64_t TruncToInt64(double x) noexcept { return SaturatingTrunc<int64_t>(x); }

// Farther than any pixel can be from a centre kept in 32 bits.
constexpr int64_t kFar = int64_t{1} << 40;

// A count of grid rows or columns as stored: never negative, never beyond
// what an int32 index reaches.
int32_t ClampCount(int64_t n) noexcept {
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------- RippleGrid

RippleGrid::RippleGrid(int64_t firstRow, int32_t rows, int64_t firstColumn,
                       int32_t columns) noexcept
    : firstRow_(firstRow), rows_(rows), firstColumn_(firstColumn), columns_(columns) {
  if (rows <= 0 || columns <= 0) {
    // Nothing of the ripple reaches the image: an empty grid.
    rows_ = 0;
    columns_ = 0;
    ok_ = true;
    return;
  }
  const size_t cells = static_cast<size_t>(columns);
  counts_ = AllocZeroedArray<int64_t>(static_cast<size_t>(rows));
  offsets_ = AllocArray<RippleCell>(cells);
  polar_ = AllocArray<RippleCell>(cells);
  ok_ = counts_ && offsets_ && polar_;
  if (!ok_) {
    FreeBytes(counts_);
    FreeBytes(offsets_);
    FreeBytes(polar_);
    counts_ = nullptr;
    offsets_ = nullptr;
    polar_ = nullptr;
  }
}

RippleGrid::~RippleGrid() {
  FreeBytes(counts_);
  FreeBytes(offsets_);
  FreeBytes(polar_);
}

// -------------------------------------------------------------- EllipseSpans

EllipseSpans::EllipseSpans(int64_t firstRow, int32_t rows, int64_t cy, int64_t cx, uint8_t field,
                           int32_t width, int32_t height, float D, float s, float angle) noexcept
    : cy_(cy),
      cx_(cx),
      firstRow_(firstRow),
      rows_(std::max(rows, 0)),
      width_(width),
      height_(height),
      D_(D),
      s_(s),
      angle_(angle),
      field_(field) {
  if (rows_ == 0) {
    ok_ = true;
    return;
  }
  spans_ = AllocArray<int32_t>(static_cast<size_t>(rows_) * 4);
  ok_ = spans_ != nullptr;
}

EllipseSpans::~EllipseSpans() { FreeBytes(spans_); }

void EllipseSpans::Solve() noexcept {
  if (!ok_) return;
  const double sn = TableSin(angle_);
  const double cs = TableCos(angle_);
  const double s2 = static_cast<double>(s_) * s_;
  const double a = s2 * sn * sn + cs * cs;
  for (int32_t k = 0; k < rows_; ++k) {
    int32_t* span = spans_ + static_cast<size_t>(k) * 4;
    span[0] = span[2] = 0;
    span[1] = span[3] = -1;
    const int64_t i = firstRow_ + k;
    double y = static_cast<double>(i) + 0.5;
    if (field_) y *= 2.0;
    // The quadratic in the column offset x of the ellipse's edge at height y.
    const double b = 2.0 * (s2 - 1.0) * y * cs * sn;
    const double c = y * y * (s2 * cs * cs + sn * sn) - s2 * D_ * D_;
    const double d = b * b - 4.0 * a * c;
    if (!(d >= 0.0)) continue;
    const double root = std::sqrt(d);
    // Cells start..end are the offsets x = start - 0.5 .. end - 0.5.
    // Offsets beyond kFar cannot reach an image from a 32-bit centre; the
    // bound keeps the sums below in range.
    const int64_t start = std::clamp(TruncToInt64((-b - root) / (2.0 * a)), -kFar, kFar);
    const int64_t end = std::clamp(TruncToInt64((-b + root) / (2.0 * a) + 0.999), -kFar, kFar);
    // The upper pixel of offset x is column cx + x + 0.5, the lower one (its
    // point reflection) column cx + 0.5 - x; only the image's columns count,
    // and only in rows of the image.
    const int64_t upperRow = cy_ - i;
    const int64_t lowerRow = cy_ + i + 1;
    if (upperRow >= 0 && upperRow <= height_) {
      const Span upper = Intersect({cx_ + start, cx_ + end}, {0, width_});
      if (!upper.Empty()) {
        span[0] = static_cast<int32_t>(upper.first);
        span[1] = static_cast<int32_t>(upper.last);
      }
    }
    if (lowerRow >= 0 && lowerRow <= height_) {
      const Span lower = Intersect({cx_ + 1 - end, cx_ + 1 - start}, {0, width_});
      if (!lower.Empty()) {
        span[2] = static_cast<int32_t>(lower.first);
        span[3] = static_cast<int32_t>(lower.last);
      }
    }
  }
}

// ------------------------------------------------------------- RippleContext

RippleContext::RippleContext(const PointSampler& sampler, float centreRow, float centreColumn,
                             const ImageBuffer& source, float Hr, float Ha, float k, float R,
                             float s, float stretchAngle, float phase, int32_t twirl,
                             const WaveTable& waveform) noexcept
    : sampler_(&sampler),
      source_(&source),
      waveform_(&waveform),
      Hr_(Hr),
      Ha_(Ha),
      k_(k),
      R_(R),
      s_(s),
      phase_(phase),
      twirl_(twirl >= kNoTwirl && twirl <= kHyperTwirl ? twirl : kNoTwirl),
      W_(sampler.width),
      H_(sampler.height),
      fieldMode_(sampler.fields) {
  // The grid rows read the atan table inline, which does not build it.
  AtanTable().BuildAtan();
  // The centre is the corner shared by pixels (cy, cx) and (cy + 1, cx + 1);
  // it may lie off the image above or to the left, never below or right of
  // the last pixel.
  cy_ = std::min<int64_t>(SaturatingRound<int32_t>(centreRow), H_ - 1);
  cx_ = std::min<int64_t>(SaturatingRound<int32_t>(centreColumn), W_ - 1);
  cyf_ = static_cast<float>(static_cast<double>(cy_) + 0.5);
  if (fieldMode_) cyf_ *= 2.0;
  cxf_ = static_cast<float>(static_cast<double>(cx_) + 0.5);
  // Rounded half away from zero into 32 bits (a non-finite angle gives 0 or
  // the nearest end), then reduced into 0..359 in 64 bits.
  const int64_t angle = SaturatingRound<int32_t>(stretchAngle);
  t_ = static_cast<int32_t>(angle >= 0 ? angle % 360 : (360 - ((-angle) % 360)) % 360);
  stretched_ = std::fabs(static_cast<double>(s_) - 1.0) > 0.01;
  symmetric_ = t_ % 90 == 0 || !stretched_;
  D_ = static_cast<float>(2.0 * static_cast<double>(R_));
  K1_ = static_cast<float>(180.0 / (W_ * 0.5));
  K2_ = static_cast<float>(3.0 / (W_ * 0.5));

  const Span reachRows = ReachingIndices(cy_, H_);
  int64_t firstRow = 0;
  int32_t rows = 0;
  int64_t firstColumn = 0;
  int32_t columns = 0;
  // A disc of no size (or of negative radius) reaches nothing; decided before
  // any size is worked out, since a huge negative D (or s x D) would
  // overflow that arithmetic.
  const bool empty = !(D_ > 0.0f);
  if (symmetric_ && !empty) {
    const double D = D_;
    const double sD = static_cast<double>(s_) * D;
    int64_t gridColumns =
        stretched_ && t_ != 90 && t_ != 270 && s_ >= 1.0f ? TruncToInt64(sD) : TruncToInt64(D);
    int64_t gridRows =
        stretched_ && t_ != 0 && t_ != 180 && s_ >= 1.0f ? TruncToInt64(sD) : TruncToInt64(D);
    if (fieldMode_) gridRows /= 2;
    gridRows = std::min<int64_t>(gridRows, std::max<int64_t>(cy_, H_ - 1 - cy_) + 1);
    gridColumns = std::min<int64_t>(gridColumns, std::max<int64_t>(cx_, W_ - 1 - cx_) + 1);
    // Cell j writes columns cx + 1 + j and cx - j.
    const Span reachColumns = ReachingIndices(cx_, W_);
    const Span r = Intersect(reachRows, {0, gridRows - 1});
    const Span c = Intersect(reachColumns, {0, gridColumns - 1});
    if (!r.Empty() && !c.Empty()) {
      firstRow = r.first;
      rows = ClampCount(r.last - r.first + 1);
      firstColumn = c.first;
      columns = ClampCount(c.last - c.first + 1);
    }
  } else if (!symmetric_) {
    // Rows beyond the ellipse's height have no cells.
    const double sSpan = std::max(1.0f, s_);
    const int64_t tallest = std::min(TruncToInt64(sSpan * D_ / (fieldMode_ ? 2.0 : 1.0)), kFar) + 2;
    const Span r =
        Intersect(reachRows, {0, std::min<int64_t>(std::max<int64_t>(H_ - cy_ - 1, cy_), tallest)});
    if (!empty && !r.Empty()) {
      firstRow = r.first;
      rows = ClampCount(r.last - r.first + 1);
      columns = 2 * (W_ + 1);
    }
    spans_ = new (std::nothrow) EllipseSpans(firstRow, rows, cy_, cx_, fieldMode_, W_, H_, D_,
                                             s_ > 1.0f ? s_ : 1.0f, static_cast<float>(t_));
  }

  grid_ = new (std::nothrow) RippleGrid(firstRow, rows, firstColumn, columns);
  field_ = new (std::nothrow) WarpField(sampler, source, fieldMode_);
  ok_ = grid_ && grid_->Ok() && field_ && field_->Ok() && (symmetric_ || (spans_ && spans_->Ok()));
  if (!ok_) return;
  if (spans_) spans_->Solve();
}

RippleContext::~RippleContext() {
  delete grid_;
  delete field_;
  delete spans_;
}

inline RippleCell RippleContext::FadeAndTwirl(float r, double radial, double angular,
                                              bool clampFade) const noexcept {
  RippleCell cell;
  if (r > R_) {
    double f = (static_cast<double>(D_) - r) / (static_cast<double>(D_) - R_);
    if (clampFade && f < 0.0) f = 0.0;
    radial *= f;
    angular *= f;
    for (int32_t level = 0; level < twirl_; ++level) angular *= f;
  }
  switch (twirl_) {
    case kTwirl: angular *= K1_; break;
    case kSuperTwirl: angular *= static_cast<double>(K1_) * (static_cast<double>(K2_) * r); break;
    case kHyperTwirl: {
      const double grow = static_cast<double>(K2_) * r;
      angular *= static_cast<double>(K1_) * (grow * grow);
      break;
    }
    default:
      // The wave's arc length at radius r as an angle.
      angular = r > 0.1f ? angular * kDegreesPerRadian / r : 0.0;
      break;
  }
  cell.first = static_cast<float>(radial);
  cell.second = static_cast<float>(angular);
  return cell;
}

void RippleContext::DisplaceRun(const RippleCell* polar, RippleCell* offsets, int32_t n,
                                bool circle, bool clampFade) const noexcept {
  constexpr int32_t kRun = 64;
  const WaveTable& sine = SineWaveTable();
  const double s2 = static_cast<double>(s_) * s_;
  float sinArg[kRun], cosArg[kRun], sn[kRun], cs[kRun], waveArg[kRun], w[kRun];
  double G[kRun];
  for (int32_t start = 0; start < n; start += kRun) {
    const int32_t count = std::min<int32_t>(kRun, n - start);
    const RippleCell* at = polar + start;
    RippleCell* out = offsets + start;
    if (circle) {
      for (int32_t k = 0; k < count; ++k) {
        waveArg[k] = static_cast<float>(static_cast<double>(k_) * at[k].first + phase_);
      }
    } else {
      // As TableSin and TableCos of a - t.
      for (int32_t k = 0; k < count; ++k) {
        const double d = static_cast<double>(at[k].second) - t_;
        sinArg[k] = static_cast<float>(d);
        cosArg[k] = static_cast<float>(static_cast<double>(static_cast<float>(d)) + 90.0);
      }
      WaveTableLookupRun(sinArg, sn, count, sine);
      WaveTableLookupRun(cosArg, cs, count, sine);
      for (int32_t k = 0; k < count; ++k) {
        const double s = sn[k];
        const double c = cs[k];
        G[k] = std::sqrt(s2 / (s2 * s * s + c * c));
        waveArg[k] = static_cast<float>(phase_ + static_cast<double>(k_) * at[k].first / G[k]);
      }
    }
    WaveTableLookupRun(waveArg, w, count, *waveform_);
    for (int32_t k = 0; k < count; ++k) {
      const float r = at[k].first;
      if (circle) {
        out[k] = FadeAndTwirl(r, static_cast<double>(Hr_) * w[k],
                              -(static_cast<double>(Ha_) * w[k]), clampFade);
      } else if (r >= D_) {
        out[k] = RippleCell{};  // beyond D no cell moves
      } else {
        out[k] = FadeAndTwirl(r, static_cast<double>(Hr_) * w[k] * G[k],
                              static_cast<double>(Ha_) * w[k], clampFade);
      }
    }
  }
}

void RippleContext::BuildSymmetricRow(int64_t i) noexcept {
  double u = static_cast<double>(i) + 0.5;
  if (fieldMode_) u *= 2.0;
  const double D = D_;
  double extent = D * D - u * u;
  if (stretched_ && (t_ == 90 || t_ == 270)) extent = D * D - static_cast<double>(s_) * s_ * u * u;
  // Rows past the disc (or, at 90 and 270 degrees, past D / s) have no cells.
  const int64_t reach = extent > 0.0 ? TruncToInt64(std::sqrt(extent)) : 0;
  const int64_t columnEnd = grid_->FirstColumn() + grid_->Columns();
  const int64_t count = std::min<int64_t>(reach, columnEnd);
  grid_->Count(i) = count;
  RippleCell* polar = grid_->PolarRow();
  RippleCell* offsets = grid_->OffsetRow();
  const float uf = static_cast<float>(u);
  const InverseTrigTable& atan = AtanTable();
  // The polar positions of the row first, then their displacements: each
  // loop's points are independent, so their long square root, quotient and
  // table chains overlap.
  const int64_t firstColumn = grid_->FirstColumn();
  for (int64_t j = firstColumn; j < count; ++j) {
    const float x = static_cast<float>(static_cast<double>(j) + 0.5);
    const float r = static_cast<float>(std::sqrt(static_cast<double>(x) * x + u * u));
    const float a = static_cast<float>(FastAtan2With(atan, uf, x) * kDegreesPerRadian);
    polar[j - firstColumn] = {r, a};
  }
  if (count > firstColumn) {
    DisplaceRun(polar, offsets, static_cast<int32_t>(count - firstColumn), !stretched_,
                !stretched_);
  }
}

// The half-plane grid row holds one block of W + 1 cells for the upper
// row's pixels and one for the lower row's, each indexed by pixel column. A
// lower pixel shares its cell with the upper pixel it reflects when that one
// is in the image too.
void RippleContext::BuildEllipseRow(int64_t i) noexcept {
  double u = static_cast<double>(i) + 0.5;
  if (fieldMode_) u *= 2.0;
  const float uf = static_cast<float>(u);
  RippleCell* polar = grid_->PolarRow();
  RippleCell* offsets = grid_->OffsetRow();
  const int32_t lowerBlock = W_ + 1;
  const InverseTrigTable& atan = AtanTable();
  auto place = [&](int64_t offsetTimesTwo, int32_t cell) {
    // x = offsetTimesTwo / 2: a half-integer offset from the centre.
    const float x = static_cast<float>(static_cast<double>(offsetTimesTwo) * 0.5);
    const float r = static_cast<float>(std::sqrt(static_cast<double>(x) * x + u * u));
    const float a = static_cast<float>(FastAtan2With(atan, uf, x) * kDegreesPerRadian);
    polar[cell] = {r, a};
  };
  // Polar positions of a run first, then their displacements (independent
  // points, so their long chains overlap).
  const int32_t upperFirst = spans_->UpperFirst(i);
  const int32_t upperLast = spans_->UpperLast(i);
  for (int32_t c = upperFirst; c <= upperLast; ++c) place(2 * (c - cx_) - 1, c);
  if (upperLast >= upperFirst) {
    DisplaceRun(polar + upperFirst, offsets + upperFirst, upperLast - upperFirst + 1, false, true);
  }
  const int32_t lowerFirst = spans_->LowerFirst(i);
  const int32_t lowerLast = spans_->LowerLast(i);
  auto twinned = [&](int32_t c) {
    const int64_t twin = 2 * cx_ + 1 - c;
    return twin >= upperFirst && twin <= upperLast;
  };
  for (int32_t c = lowerFirst; c <= lowerLast; ++c) {
    if (!twinned(c)) place(2 * (cx_ - c) + 1, lowerBlock + c);
  }
  // The twins copy their upper cells; the other cells, in at most two runs,
  // are displaced a run at a time.
  for (int32_t c = lowerFirst; c <= lowerLast;) {
    if (twinned(c)) {
      const int64_t twin = 2 * cx_ + 1 - c;
      polar[lowerBlock + c] = polar[twin];
      offsets[lowerBlock + c] = offsets[twin];
      ++c;
      continue;
    }
    int32_t end = c;
    while (end + 1 <= lowerLast && !twinned(end + 1)) ++end;
    DisplaceRun(polar + lowerBlock + c, offsets + lowerBlock + c, end - c + 1, false, true);
    c = end + 1;
  }
}

// ---------------------------------------------------------------- fast road

namespace {

using ripple_kernels::CellConstants;
using ripple_kernels::MirroredArgsAvx2;
using ripple_kernels::PolarAvx2;
using ripple_kernels::PositionsAvx2;
using ripple_kernels::PushAvx2;
using ripple_kernels::StretchAvx2;

// Positions (v[k], h[k]) for k < n into out[0], out[1], ... (step 1) or
// out[0], out[-1], ... (step -1), four at a time.
void StorePositions(WarpPosition* out, int32_t step, const float* v, const float* h,
                    int32_t n) noexcept {
  static_assert(sizeof(WarpPosition) == 2 * sizeof(float));
  int32_t k = 0;
  if (step > 0) {
    for (; k + 4 <= n; k += 4) {
      const __m128 rows = _mm_loadu_ps(v + k);
      const __m128 columns = _mm_loadu_ps(h + k);
      _mm_storeu_ps(&out[k].v, _mm_unpacklo_ps(rows, columns));
      _mm_storeu_ps(&out[k + 2].v, _mm_unpackhi_ps(rows, columns));
    }
    for (; k < n; ++k) out[k] = {v[k], h[k]};
  } else {
    for (; k + 4 <= n; k += 4) {
      const __m128 rows = _mm_loadu_ps(v + k);
      const __m128 columns = _mm_loadu_ps(h + k);
      const __m128 first = _mm_unpacklo_ps(rows, columns);   // k, k + 1
      const __m128 second = _mm_unpackhi_ps(rows, columns);  // k + 2, k + 3
      _mm_storeu_ps(&out[-k - 1].v, _mm_shuffle_ps(first, first, _MM_SHUFFLE(1, 0, 3, 2)));
      _mm_storeu_ps(&out[-k - 3].v, _mm_shuffle_ps(second, second, _MM_SHUFFLE(1, 0, 3, 2)));
    }
    for (; k < n; ++k) out[-k] = {v[k], h[k]};
  }
}

}  // namespace

// The cells at offsets run.x of the grid row at height u: their polar
// positions, push, the table sine and cosine of their turned angles (and,
// for the quadrant, of their mirrored angles) and the positions of the
// turned angle.
void RippleContext::EvaluateCells(RippleCellRun& run, int32_t n, double u,
                                  bool mirrored) const noexcept {
  const InverseTrigTable& atan = AtanTable();
  const WaveTable& sine = SineWaveTable();
  const bool circle = symmetric_ && !stretched_;
  const bool clampFade = !symmetric_ || !stretched_;
  const CellConstants c = {u,
                           static_cast<double>(t_),
                           static_cast<double>(s_) * s_,
                           phase_,
                           k_,
                           Hr_,
                           Ha_,
                           R_,
                           D_,
                           K1_,
                           K2_,
                           cyf_,
                           cxf_,
                           twirl_,
                           circle,
                           clampFade};
  // The vector stages read whole fours: the tail is padded with copies of
  // the last cell, whose results nobody reads.
  const bool avx2 = simd::gAvx2;
  const int32_t padded = avx2 ? (n + 3) & ~3 : n;
  for (int32_t k = n; k < padded; ++k) run.x[k] = run.x[n - 1];
  if (avx2) {
    PolarAvx2(run, padded, c, atan);
  } else {
    const float uf = static_cast<float>(u);
    for (int32_t k = 0; k < n; ++k) {
      const float x = run.x[k];
      const float r = static_cast<float>(std::sqrt(static_cast<double>(x) * x + u * u));
      const float a = static_cast<float>(FastAtan2With(atan, uf, x) * kDegreesPerRadian);
      run.r[k] = r;
      run.a[k] = a;
      if (circle) {
        run.waveArg[k] = static_cast<float>(static_cast<double>(k_) * r + phase_);
      } else {
        const double d = static_cast<double>(a) - t_;
        run.sinArg[k] = static_cast<float>(d);
        run.cosArg[k] = static_cast<float>(static_cast<double>(static_cast<float>(d)) + 90.0);
      }
    }
  }
  if (!circle) {
    WaveTableLookupRun(run.sinArg, run.sn, padded, sine);
    WaveTableLookupRun(run.cosArg, run.cs, padded, sine);
    if (avx2) {
      StretchAvx2(run, padded, c);
    } else {
      for (int32_t k = 0; k < n; ++k) {
        const double s = run.sn[k];
        const double co = run.cs[k];
        run.G[k] = std::sqrt(c.s2 / (c.s2 * s * s + co * co));
        run.waveArg[k] = static_cast<float>(phase_ + static_cast<double>(k_) * run.r[k] / run.G[k]);
      }
    }
  }
  WaveTableLookupRun(run.waveArg, run.w, padded, *waveform_);
  if (avx2) {
    PushAvx2(run, padded, c);
  } else {
    for (int32_t k = 0; k < n; ++k) {
      const float r = run.r[k];
      RippleCell push;
      if (circle) {
        push = FadeAndTwirl(r, static_cast<double>(Hr_) * run.w[k],
                            -(static_cast<double>(Ha_) * run.w[k]), clampFade);
      } else if (!(r >= D_)) {
        push = FadeAndTwirl(r, static_cast<double>(Hr_) * run.w[k] * run.G[k],
                            static_cast<double>(Ha_) * run.w[k], clampFade);
      }
      run.m[k] = static_cast<double>(r) + push.first;
      run.da[k] = push.second;
      const double turned = static_cast<double>(run.a[k]) + push.second;
      run.sinArg[k] = static_cast<float>(turned);
      run.cosArg[k] = static_cast<float>(static_cast<double>(static_cast<float>(turned)) + 90.0);
    }
  }
  WaveTableLookupRun(run.sinArg, run.sinTurned, padded, sine);
  WaveTableLookupRun(run.cosArg, run.cosTurned, padded, sine);
  if (mirrored) {
    if (avx2) {
      MirroredArgsAvx2(run, padded);
    } else {
      for (int32_t k = 0; k < n; ++k) {
        const double angle = 180.0 - static_cast<double>(run.a[k]) + run.da[k];
        run.sinMirroredArg[k] = static_cast<float>(angle);
        run.cosMirroredArg[k] =
            static_cast<float>(static_cast<double>(static_cast<float>(angle)) + 90.0);
      }
    }
    WaveTableLookupRun(run.sinMirroredArg, run.sinMirrored, padded, sine);
    WaveTableLookupRun(run.cosMirroredArg, run.cosMirrored, padded, sine);
  }
  if (avx2) {
    PositionsAvx2(run, padded, c, mirrored);
  } else {
    for (int32_t k = 0; k < n; ++k) {
      const double ms = run.m[k] * static_cast<double>(run.sinTurned[k]);
      const double mc = run.m[k] * static_cast<double>(run.cosTurned[k]);
      run.upperV[k] = static_cast<float>(cyf_ - ms);
      run.upperH[k] = static_cast<float>(cxf_ + mc);
      run.lowerV[k] = static_cast<float>(cyf_ + ms);
      run.lowerH[k] = static_cast<float>(cxf_ - mc);
      if (mirrored) {
        const double mbs = run.m[k] * static_cast<double>(run.sinMirrored[k]);
        const double mbc = run.m[k] * static_cast<double>(run.cosMirrored[k]);
        run.upperMirroredV[k] = static_cast<float>(cyf_ - mbs);
        run.upperMirroredH[k] = static_cast<float>(cxf_ + mbc);
        run.lowerMirroredV[k] = static_cast<float>(cyf_ + mbs);
        run.lowerMirroredH[k] = static_cast<float>(cxf_ - mbc);
      }
    }
  }
}

void RippleContext::EllipseRowFast(int64_t i) noexcept {
  double u = static_cast<double>(i) + 0.5;
  if (fieldMode_) u *= 2.0;
  const int32_t upperFirst = spans_->UpperFirst(i);
  const int32_t upperLast = spans_->UpperLast(i);
  const int32_t lowerFirst = spans_->LowerFirst(i);
  const int32_t lowerLast = spans_->LowerLast(i);
  WarpPosition* upper = nullptr;
  WarpPosition* lower = nullptr;
  // Every cell of both spans is written below (the lower span by the upper
  // pixels' reflections and the two runs outside them): the rows need no
  // zeroing.
  if (upperLast >= upperFirst) {
    upper = field_->MarkWrittenSpan(static_cast<int32_t>(cy_ - i), upperFirst, upperLast);
  }
  if (lowerLast >= lowerFirst) {
    lower = field_->MarkWrittenSpan(static_cast<int32_t>(cy_ + i + 1), lowerFirst, lowerLast);
  }
  RippleCellRun run;
  // The upper pixels; each writes its reflection too when that is in the
  // lower span (pixel 2 cx + 1 - c reflects pixel c).
  const int64_t mirror = 2 * cx_ + 1;
  for (int32_t start = upperFirst; start <= upperLast; start += kCellRun) {
    const int32_t n = std::min<int32_t>(kCellRun, upperLast - start + 1);
    // 2 (c - cx) - 1 counted in double: whole numbers far below 2^53, exact.
    const double twice = static_cast<double>(2 * (start - cx_) - 1);
    for (int32_t k = 0; k < n; ++k) run.x[k] = static_cast<float>((twice + 2.0 * k) * 0.5);
    // The field lines this run writes, fetched while its cells are worked
    // out (the field is too large to stay in the cache between renders).
    {
      const int64_t from = std::max<int64_t>(start, mirror - lowerLast);
      const int64_t to = std::min<int64_t>(start + n - 1, mirror - lowerFirst);
      for (int32_t k = 0; k < n; k += 8) __builtin_prefetch(upper + start + k, 1);
      if (lower && to >= from) {
        for (int64_t c = mirror - to; c <= mirror - from; c += 8) __builtin_prefetch(lower + c, 1);
      }
    }
    EvaluateCells(run, n, u, false);
    StorePositions(upper + start, 1, run.upperV, run.upperH, n);
    if (lower) {
      const int64_t from = std::max<int64_t>(start, mirror - lowerLast);
      const int64_t to = std::min<int64_t>(start + n - 1, mirror - lowerFirst);
      if (to >= from) {
        const int32_t k = static_cast<int32_t>(from - start);
        StorePositions(lower + (mirror - from), -1, run.lowerV + k, run.lowerH + k,
                       static_cast<int32_t>(to - from + 1));
      }
    }
  }
  if (!lower) return;
  // The lower pixels without an upper twin: before and after the twinned
  // columns mirror - upperLast .. mirror - upperFirst.
  Span twinned{mirror - upperLast, mirror - upperFirst};
  if (upperLast < upperFirst) twinned = {};
  const Span lowerSpan{lowerFirst, lowerLast};
  const Span rest[2] = {
      twinned.Empty() ? lowerSpan : Intersect(lowerSpan, {INT64_MIN, twinned.first - 1}),
      twinned.Empty() ? Span{} : Intersect(lowerSpan, {twinned.last + 1, INT64_MAX})};
  for (const Span& part : rest) {
    for (int64_t start = part.first; start <= part.last; start += kCellRun) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(kCellRun, part.last - start + 1));
      const double twice = static_cast<double>(2 * (cx_ - start) + 1);
      for (int32_t k = 0; k < n; ++k) run.x[k] = static_cast<float>((twice - 2.0 * k) * 0.5);
      EvaluateCells(run, n, u, false);
      StorePositions(lower + start, 1, run.lowerV, run.lowerH, n);
    }
  }
}

void RippleContext::SymmetricRowFast(int64_t i) noexcept {
  double u = static_cast<double>(i) + 0.5;
  if (fieldMode_) u *= 2.0;
  const double D = D_;
  double extent = D * D - u * u;
  if (stretched_ && (t_ == 90 || t_ == 270)) extent = D * D - static_cast<double>(s_) * s_ * u * u;
  const int64_t reach = extent > 0.0 ? TruncToInt64(std::sqrt(extent)) : 0;
  const int64_t count = std::min<int64_t>(reach, grid_->FirstColumn() + grid_->Columns());
  grid_->Count(i) = count;
  if (count <= 0) return;
  const int64_t upperRow = cy_ - i;
  const int64_t lowerRow = cy_ + i + 1;
  const bool upperInside = upperRow >= 0 && upperRow <= H_;
  const bool lowerInside = lowerRow >= 0 && lowerRow <= H_;
  if (!upperInside && !lowerInside) return;
  // Right of the centre: columns cx + 1 + j; left: columns cx - j. Only the
  // cells that write a pixel are evaluated.
  const Span right = Intersect({cx_ + 1, cx_ + count}, {0, W_});
  const Span left = Intersect({cx_ - count + 1, cx_}, {0, W_});
  if (right.Empty() && left.Empty()) return;
  const Span marked = Hull(left, right);
  Span cells;
  if (!right.Empty()) cells = Hull(cells, {right.first - cx_ - 1, right.last - cx_ - 1});
  if (!left.Empty()) cells = Hull(cells, {cx_ - left.last, cx_ - left.first});
  const Span wanted = cells;
  // Only cells of the grid's columns are evaluated, as on the plain road.
  cells = Intersect(cells, {grid_->FirstColumn(), count - 1});
  // When every wanted cell is evaluated, every column of the marked span
  // (left and right meet at the centre) is written below: the rows need no
  // zeroing. Else the columns left out keep the zero position.
  const bool whole = cells.first == wanted.first && cells.last == wanted.last;
  auto mark = [&](int64_t row) {
    const int32_t r = static_cast<int32_t>(row);
    const int32_t from = static_cast<int32_t>(marked.first);
    const int32_t to = static_cast<int32_t>(marked.last);
    if (whole) return field_->MarkWrittenSpan(r, from, to);
    field_->MarkSpan(r, from, to);
    return field_->Row(r);
  };
  WarpPosition* upper = upperInside ? mark(upperRow) : nullptr;
  WarpPosition* lower = lowerInside ? mark(lowerRow) : nullptr;
  // Cell j writes the right column cx + 1 + j (turned angle above, mirrored
  // below) and the left column cx - j (mirrored above, turned below); no
  // two of its writes meet.
  const Span rightCells{right.first - cx_ - 1, right.last - cx_ - 1};
  const Span leftCells{cx_ - left.last, cx_ - left.first};
  RippleCellRun run;
  for (int64_t start = cells.first; start <= cells.last; start += kCellRun) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kCellRun, cells.last - start + 1));
    const double column = static_cast<double>(start);
    for (int32_t k = 0; k < n; ++k) run.x[k] = static_cast<float>(column + k + 0.5);
    const Span here{start, start + n - 1};
    // The field lines this run writes, fetched while its cells are worked out.
    for (WarpPosition* row : {upper, lower}) {
      if (!row) continue;
      const Span toRight = Intersect(here, rightCells);
      for (int64_t j = toRight.first; j <= toRight.last; j += 8)
        __builtin_prefetch(row + cx_ + 1 + j, 1);
      const Span toLeft = Intersect(here, leftCells);
      for (int64_t j = toLeft.first; j <= toLeft.last; j += 8) __builtin_prefetch(row + cx_ - j, 1);
    }
    EvaluateCells(run, n, u, true);
    const Span toRight = Intersect(here, rightCells);
    if (!toRight.Empty()) {
      const int32_t k = static_cast<int32_t>(toRight.first - start);
      const int32_t count = static_cast<int32_t>(toRight.last - toRight.first + 1);
      const int64_t column = cx_ + 1 + toRight.first;
      if (upper) StorePositions(upper + column, 1, run.upperV + k, run.upperH + k, count);
      if (lower) {
        StorePositions(lower + column, 1, run.lowerMirroredV + k, run.lowerMirroredH + k, count);
      }
    }
    const Span toLeft = Intersect(here, leftCells);
    if (!toLeft.Empty()) {
      const int32_t k = static_cast<int32_t>(toLeft.first - start);
      const int32_t count = static_cast<int32_t>(toLeft.last - toLeft.first + 1);
      const int64_t column = cx_ - toLeft.first;
      if (upper) {
        StorePositions(upper + column, -1, run.upperMirroredV + k, run.upperMirroredH + k, count);
      }
      if (lower) StorePositions(lower + column, -1, run.lowerV + k, run.lowerH + k, count);
    }
  }
}

void RippleContext::RenderRowPairs() noexcept {
  if (!ok_ || aborted_) return;
  const int64_t last = grid_->FirstRow() + grid_->Rows();
  for (int64_t i = grid_->FirstRow(); i < last; ++i) {
    if (Host().CheckAbort()) {
      aborted_ = true;
      return;
    }
    if (FastPaths::enabled) {
      if (symmetric_) {
        SymmetricRowFast(i);
      } else {
        EllipseRowFast(i);
      }
      if (pinAsBuilt_) {
        for (const int64_t row : {cy_ - i, cy_ + i + 1}) {
          if (row >= 0 && row <= H_) field_->PinRow(static_cast<int32_t>(row));
        }
      }
    } else if (symmetric_) {
      BuildSymmetricRow(i);
      RenderSymmetricRow(i);
    } else {
      BuildEllipseRow(i);
      RenderEllipseRow(i);
    }
  }
}

void RippleContext::RenderSymmetricRow(int64_t i) noexcept {
  const int64_t count = grid_->Count(i);
  if (count <= 0) return;
  const int64_t upperRow = cy_ - i;
  const int64_t lowerRow = cy_ + i + 1;
  const bool upperInside = upperRow >= 0 && upperRow <= H_;
  const bool lowerInside = lowerRow >= 0 && lowerRow <= H_;
  if (!upperInside && !lowerInside) return;
  // Right of the centre: columns cx + 1 + j; left: columns cx - j.
  const Span right = Intersect({cx_ + 1, cx_ + count}, {0, W_});
  const Span left = Intersect({cx_ - count + 1, cx_}, {0, W_});
  if (right.Empty() && left.Empty()) return;
  const Span marked = Hull(left, right);
  if (upperInside)
    field_->MarkSpan(static_cast<int32_t>(upperRow), static_cast<int32_t>(marked.first),
                     static_cast<int32_t>(marked.last));
  if (lowerInside)
    field_->MarkSpan(static_cast<int32_t>(lowerRow), static_cast<int32_t>(marked.first),
                     static_cast<int32_t>(marked.last));
  WarpPosition* upper = upperInside ? field_->Row(static_cast<int32_t>(upperRow)) : nullptr;
  WarpPosition* lower = lowerInside ? field_->Row(static_cast<int32_t>(lowerRow)) : nullptr;

  // The cells that write at least one pixel.
  Span cells;
  if (!right.Empty()) cells = Hull(cells, {right.first - cx_ - 1, right.last - cx_ - 1});
  if (!left.Empty()) cells = Hull(cells, {cx_ - left.last, cx_ - left.first});
  const RippleCell* polar = grid_->PolarRow();
  const RippleCell* offsets = grid_->OffsetRow();
  // TableSin and TableCos of each cell's turned and mirrored angles, read a
  // run of cells at a time.
  const WaveTable& sine = SineWaveTable();
  constexpr int32_t kRun = 64;
  double m[kRun];
  float args[4][kRun];
  float trig[4][kRun];  // sin turned, cos turned, sin mirrored, cos mirrored
  auto sinArg = [](double degrees) { return static_cast<float>(degrees); };
  auto cosArg = [](double degrees) {
    return static_cast<float>(static_cast<double>(static_cast<float>(degrees)) + 90.0);
  };
  for (int64_t start = cells.first; start <= cells.last; start += kRun) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kRun, cells.last - start + 1));
    for (int32_t k = 0; k < n; ++k) {
      const int32_t c = static_cast<int32_t>(start + k - grid_->FirstColumn());
      const double r = polar[c].first;
      const double a = polar[c].second;
      m[k] = r + offsets[c].first;
      const double da = offsets[c].second;
      const double turned = a + da;
      const double mirrored = 180.0 - a + da;
      args[0][k] = sinArg(turned);
      args[1][k] = cosArg(turned);
      args[2][k] = sinArg(mirrored);
      args[3][k] = cosArg(mirrored);
    }
    for (int32_t t = 0; t < 4; ++t) WaveTableLookupRun(args[t], trig[t], n, sine);
    for (int32_t k = 0; k < n; ++k) {
      const int64_t j = start + k;
      const int64_t rightColumn = cx_ + 1 + j;
      const int64_t leftColumn = cx_ - j;
      const bool hasRight = rightColumn >= right.first && rightColumn <= right.last;
      const bool hasLeft = leftColumn >= left.first && leftColumn <= left.last;
      const double sinA = trig[0][k];
      const double cosA = trig[1][k];
      const double sinB = trig[2][k];
      const double cosB = trig[3][k];
      if (upper && hasRight)
        upper[rightColumn] = {static_cast<float>(cyf_ - m[k] * sinA),
                              static_cast<float>(cxf_ + m[k] * cosA)};
      if (lower && hasLeft)
        lower[leftColumn] = {static_cast<float>(cyf_ + m[k] * sinA),
                             static_cast<float>(cxf_ - m[k] * cosA)};
      if (upper && hasLeft)
        upper[leftColumn] = {static_cast<float>(cyf_ - m[k] * sinB),
                             static_cast<float>(cxf_ + m[k] * cosB)};
      if (lower && hasRight)
        lower[rightColumn] = {static_cast<float>(cyf_ + m[k] * sinB),
                              static_cast<float>(cxf_ - m[k] * cosB)};
    }
  }
}

void RippleContext::RenderEllipseRow(int64_t i) noexcept {
  const RippleCell* polar = grid_->PolarRow();
  const RippleCell* offsets = grid_->OffsetRow();
  const int32_t lowerBlock = W_ + 1;
  // Upper pixels: row cyf - m sin, column cxf + m cos; lower pixels, the
  // reflections: row cyf + m sin, column cxf - m cos.
  const WaveTable& sine = SineWaveTable();
  auto write = [&](int64_t row, int32_t first, int32_t last, int32_t block, double sign) {
    if (last < first) return;
    field_->MarkSpan(static_cast<int32_t>(row), first, last);
    WarpPosition* out = field_->Row(static_cast<int32_t>(row));
    // TableSin and TableCos of the turned angles a run at a time.
    constexpr int32_t kRun = 64;
    double m[kRun];
    float sinArg[kRun], cosArg[kRun], sinTurned[kRun], cosTurned[kRun];
    for (int32_t start = first; start <= last; start += kRun) {
      const int32_t n = std::min<int32_t>(kRun, last - start + 1);
      for (int32_t k = 0; k < n; ++k) {
        const RippleCell& at = polar[block + start + k];
        const RippleCell& push = offsets[block + start + k];
        m[k] = static_cast<double>(at.first) + push.first;
        const double turned = static_cast<double>(at.second) + push.second;
        sinArg[k] = static_cast<float>(turned);
        cosArg[k] = static_cast<float>(static_cast<double>(static_cast<float>(turned)) + 90.0);
      }
      WaveTableLookupRun(sinArg, sinTurned, n, sine);
      WaveTableLookupRun(cosArg, cosTurned, n, sine);
      for (int32_t k = 0; k < n; ++k) {
        out[start + k] = {
            static_cast<float>(cyf_ - sign * m[k] * static_cast<double>(sinTurned[k])),
            static_cast<float>(cxf_ + sign * m[k] * static_cast<double>(cosTurned[k]))};
      }
    }
  };
  write(cy_ - i, spans_->UpperFirst(i), spans_->UpperLast(i), 0, 1.0);
  write(cy_ + i + 1, spans_->LowerFirst(i), spans_->LowerLast(i), lowerBlock, -1.0);
}

// ------------------------------------------------------------------- render

namespace {

void RenderRippleWith(bool negateStretchAngle, const ImageBuffer& source, ImageBuffer& destination,
                      float waveHeight, float angularWaveHeight, float waveWidth, float radius,
                      float stretch, float stretchAngle, float phase, uint32_t waveform,
                      int32_t pinMode, int32_t twirl, float centreX, float centreY, float chaos,
                      int32_t antialias, uint8_t field, float chaosBlend, int32_t quality,
                      int32_t intensity) noexcept {
  const DistortionArea area = PrepareDistortionArea(source, destination);
  if (area.Empty()) return;
  const int32_t W = area.sourceWidth;
  const int32_t H = area.sourceHeight;

  if (negateStretchAngle) stretchAngle = -stretchAngle;
  ApplyRippleIntensity(intensity, waveHeight, angularWaveHeight, waveWidth);
  AtanTable().BuildAtan();
  float s = stretch;
  if (s < 0.1f) s = 0.1f;
  const int32_t mode = DistortionSamplingMode(quality, antialias);

  const int32_t halfWidth = W / 2;
  const float Hr = static_cast<float>(static_cast<double>(waveHeight) * halfWidth);
  const float Ha = static_cast<float>(static_cast<double>(angularWaveHeight) * halfWidth);
  const float k = static_cast<float>(180.0 / std::max(1.0, static_cast<double>(waveWidth) * W));
  const float R = static_cast<float>(static_cast<double>(radius) * W);
  const float centreRow = static_cast<float>(static_cast<double>(H) * centreY);
  const float centreColumn = static_cast<float>(static_cast<double>(W) * centreX);

  PrepareDistortionWaveTables(waveform, chaos, chaosBlend);
  if (!BuildPinWeights(pinMode, H + 1, W + 1)) return;

  const PointSampler sampler = DistortionSampler(source, area, field, mode);
  {
    RippleContext context(sampler, centreRow, centreColumn, source, Hr, Ha, k, R, s, stretchAngle,
                          phase, twirl, DistortionWaveTable());
    if (!context.Ok()) {
      Host().ReportMemoryError();
    } else {
      if (pinMode != 0) context.PinRowsAsBuilt();
      context.RenderRowPairs();
    }
    if (context.Ok() && !context.Aborted()) {
      WarpField& warp = context.Field();
      if (pinMode != 0) warp.BlendWithIdentity();
      warp.Render(destination, mode);
    }
  }
  FreePinWeights();
}

}  // namespace

void RenderRipple(const ImageBuffer& source, ImageBuffer& destination, float waveHeight,
                  float angularWaveHeight, float waveWidth, float radius, float stretch,
                  float stretchAngle, float phase, uint32_t waveform, int32_t pinMode,
                  int32_t twirl, float centreX, float centreY, float chaos, int32_t antialias,
                  uint8_t field, float chaosBlend, int32_t quality, int32_t intensity) noexcept {
  RenderRippleWith(true, source, destination, waveHeight, angularWaveHeight, waveWidth, radius,
                   stretch, stretchAngle, phase, waveform, pinMode, twirl, centreX, centreY, chaos,
                   antialias, field, chaosBlend, quality, intensity);
}

void RenderPlugInRipple(const ImageBuffer& source, ImageBuffer& destination, float waveHeight,
                        float angularWaveHeight, float waveWidth, float radius, float stretch,
                        float stretchAngle, float phase, uint32_t waveform, int32_t pinMode,
                        int32_t twirl, float centreX, float centreY, float chaos, int32_t antialias,
                        uint8_t field, float chaosBlend, int32_t quality,
                        int32_t intensity) noexcept {
  RenderRippleWith(false, source, destination, waveHeight, angularWaveHeight, waveWidth, radius,
                   stretch, stretchAngle, phase, waveform, pinMode, twirl, centreX, centreY, chaos,
                   antialias, field, chaosBlend, quality, intensity);
}

float RippleStretchFactor(float slider) noexcept {
  const double t = 0.1 * static_cast<double>(slider);
  return static_cast<float>(t >= 0.0 ? 1.0 + t : 1.0 / (1.0 - t));
}

}  // namespace korvo
