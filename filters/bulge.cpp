// The bulge: the lens that maps each pixel (Map, and MapRow a run of
// columns at a time), and the render from the map. Where simd::gAvx2 holds,
// MapRow hands its rows to the AVX2 map of bulge_avx2.cpp.
#include "filters/bulge.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "engine/box_sum.h"
#include "engine/host_services.h"
#include "engine/pin_weights.h"
#include "engine/simd.h"
#include "engine/trig.h"
#include "filters/bulge_kernels.h"
#include "filters/warp_field.h"
#include "filters/waveform.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

using bulge_kernels::kDegreesPerRadian;

float TableSin(float degrees) noexcept { return WaveTableLookup(degrees, SineWaveTable()); }
float TableCos(float degrees) noexcept {
  return WaveTableLookup(static_cast<float>(static_cast<double>(degrees) + 90.0), SineWaveTable());
}

double SignedRootLength(float amount, int32_t width) noexcept {
  const double root = std::sqrt(std::fabs(8.0 * static_cast<double>(amount)));
  return (amount < 0.0f ? -root : root) * width;
}

void CopyColumns(const Pixel* from, Pixel* to, int32_t first, int32_t end) noexcept {
  if (end > first)
    std::memcpy(to + first, from + first, static_cast<size_t>(end - first) * sizeof(Pixel));
}

}  // namespace

PolarOffset ToPolar(float dy, float dx) noexcept {
  PolarOffset polar;
  polar.radius =
      static_cast<float>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  polar.angle = static_cast<float>(FastAtan2(dy, dx) * kDegreesPerRadian);
  return polar;
}

namespace {

using bulge_kernels::BulgeLens;

// The sine table holds the sine: it is then within 0.0002 of the true sine
// and cosine of the angle it is read at (the cosine read 90 degrees on, the
// sum rounded to float), up to 30180 degrees. With cos^2 + sin^2 thus at
// least 0.999, the ellipse's radius R s / sqrt(cos^2 + s^2 sin^2) stays
// below R max(s, 1) 1.01.
bool SineTableHoldsTheSine() noexcept {
  static const WaveTable reference = [] {
    WaveTable t{};
    BuildWaveTable(t, kWaveSine, 1);
    return t;
  }();
  const WaveTable& sine = SineWaveTable();
  return std::memcmp(sine.entries + 1, reference.entries + 1,
                     sizeof(int32_t) * (kWaveTableSize - 1)) == 0;
}

double LensReach(float R, float s, float stretchAngle) noexcept {
  constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  // Past 30000 degrees the axis's angle rounds too coarsely (or wraps) for
  // the cosine to stay near the sine's angle.
  if (!std::isfinite(R) || !std::isfinite(s) || !(std::fabs(stretchAngle) <= 30000.0f)) {
    return kUnbounded;
  }
  if (!SineTableHoldsTheSine()) return kUnbounded;
  return static_cast<double>(R) * std::max(static_cast<double>(s), 1.0) * 1.01;
}

// The ellipse bound: with table values within e = 0.0002 of the true sine
// and cosine, cos^2 + s^2 sin^2 from the table is at least the true one
// times 1 - (1 + q^2)(2e + e^2), q = max(s, 1 / s); for q <= 4 that keeps
// the lens's radius within 1.0034 of the true ellipse's in the direction the
// map reads. That direction is the point's own within 0.0001 radians (the
// atan table, the roundings of the angles), which moves the true radius by
// at most (q - 1 / q) / 2 x 0.0001. So a point whose elliptical distance
// (u / sR)^2 + (w / R)^2, u along the axis and w across it, passes 1.02^2
// lies outside the lens.
void SetEllipseBound(BulgeLens& lens) noexcept {
  lens.ellipseBound = false;
  const double R = lens.R;
  const double s = lens.s;
  if (!(lens.reach < std::numeric_limits<double>::infinity()) || !(R > 0.0) ||
      !(s >= 0.25 && s <= 4.0)) {
    return;
  }
  const double axis = static_cast<double>(lens.stretchAngle) * (M_PI / 180.0);
  lens.ellipseBound = true;
  lens.axisCos = std::cos(axis);
  lens.axisSin = std::sin(axis);
  lens.alongScale = 1.0 / ((s * R) * (s * R));
  lens.acrossScale = 1.0 / (R * R);
}

BulgeLens MakeBulgeLens(float cy, float cx, float h, float R, float p, float stretchAngle, float s,
                        float T, uint8_t field, int32_t pinMode,
                        const PointSampler& sampler) noexcept {
  BulgeLens lens;
  // A field's rows are every second frame row: the geometry is measured in
  // frame rows, the pin tables in the field's own rows.
  lens.centreRow = field ? static_cast<double>(cy) * 2.0 : static_cast<double>(cy);
  lens.cx = cx;
  lens.h = h;
  lens.R = R;
  lens.T = T;
  lens.stretchAngle = stretchAngle;
  lens.s = s;
  lens.s2 = static_cast<double>(s) * s;
  // The lens depth grows by |h| whichever way the bulge goes; held away
  // from 0 after that so that no radius divides by zero.
  double depth = h < 0.0f ? static_cast<double>(p) - h : static_cast<double>(p);
  if (std::fabs(depth) < 0.01) depth = 0.01;
  lens.depth = depth;
  lens.field = field != 0;
  lens.pin = pinMode != 0;
  lens.columnPairs = PinColumnWeights();
  lens.columnCount = PinColumnCount();
  lens.rowPairs = PinRowWeights();
  lens.rowCount = PinRowCount();
  lens.sampler = &sampler;
  lens.reach = LensReach(R, s, stretchAngle);
  SetEllipseBound(lens);
  return lens;
}

}  // namespace

namespace bulge_kernels {

inline SamplePoint BulgeLens::Map(int32_t row, int32_t column) const noexcept {
  const double y = field ? static_cast<double>(row) * 2.0 : static_cast<double>(row);
  const PolarOffset polar = ToPolar(static_cast<float>(y - centreRow),
                                    static_cast<float>(static_cast<double>(column) - cx));
  const double r = polar.radius;
  const float a = polar.angle;

  double radius = R;
  double taper = T;
  if (s != 1.0f) {
    // The ellipse's radius in direction a: s x R along the axis, R across it.
    const float b = static_cast<float>(static_cast<double>(a) - stretchAngle);
    const double sinB = TableSin(b);
    const double cosB = TableCos(b);
    const double g = std::sqrt(s2 / (cosB * cosB + s2 * sinB * sinB));
    radius = static_cast<float>(radius * g);
    taper = static_cast<float>(taper * g);
  }

  SamplePoint point;
  if (r <= radius && radius > 0.0) {
    double m = ((depth * radius - h * (radius - r)) * r) / (depth * radius);
    if (r > radius - taper) {
      const double f = (radius - r) / taper;
      m = (1.0 - f) * r + f * m;
    }
    double v = centreRow + m * TableSin(a);
    if (field) v *= 0.5;
    point.v = static_cast<float>(v);
    point.h = static_cast<float>(static_cast<double>(cx) + m * TableCos(a));
    if (pin) {
      BlendPointWith(columnPairs, columnCount, column, row, column, point);
      BlendPointWith(rowPairs, rowCount, row, row, column, point);
    }
  } else {
    point.v = static_cast<float>(row);
    point.h = static_cast<float>(column);
  }
  sampler->MarkInBounds(point);
  return point;
}

void BulgeLens::MapRow(int32_t row, int32_t first, int32_t last, SamplePoint* out) const noexcept {
#if defined(__x86_64__)
  // Columns within +-2^24 are floats exactly, as the AVX2 road takes them
  // (a picture's columns always are).
  constexpr int32_t kExactColumns = 1 << 24;
  if (simd::gAvx2 && first > -kExactColumns && last < kExactColumns) {
    MapRowAvx2(row, first, last, out);
    return;
  }
#endif
  constexpr int32_t kRun = 64;
  const double y = field ? static_cast<double>(row) * 2.0 : static_cast<double>(row);
  const float dy = static_cast<float>(y - centreRow);
  const double dy2 = static_cast<double>(dy) * dy;
  double r[kRun];
  float a[kRun];
  double radius[kRun];
  double taper[kRun];
  InverseTrigTable& atan = AtanTable();
  atan.BuildAtan();
  const WaveTable& sine = SineWaveTable();
  for (int32_t start = first; start <= last; start += kRun) {
    const int32_t n = std::min<int32_t>(kRun, last - start + 1);
    // The polar position (ToPolar's arithmetic).
    float dx[kRun];
    float ratio[kRun];
    for (int32_t k = 0; k < n; ++k) {
      dx[k] = static_cast<float>(static_cast<double>(start + k) - cx);
      r[k] = static_cast<double>(dx[k]) * dx[k] + dy2;
      ratio[k] = FastAtan2Ratio(dy, dx[k]);
    }
    SqrtRun(r, n);
    for (int32_t k = 0; k < n; ++k) r[k] = static_cast<float>(r[k]);
    for (int32_t k = 0; k < n; ++k) {
      a[k] = static_cast<float>(FastAtan2FromRatio(atan, dy, dx[k], ratio[k]) * kDegreesPerRadian);
    }
    // The ellipse's radius in each direction (TableSin and TableCos of the
    // angle from the stretch axis, a run at a time).
    if (s != 1.0f) {
      float b[kRun];
      float bCos[kRun];
      float sinB[kRun];
      float cosB[kRun];
      for (int32_t k = 0; k < n; ++k) {
        b[k] = static_cast<float>(static_cast<double>(a[k]) - stretchAngle);
        bCos[k] = static_cast<float>(static_cast<double>(b[k]) + 90.0);
      }
      WaveTableLookupRun(b, sinB, n, sine);
      WaveTableLookupRun(bCos, cosB, n, sine);
      double g[kRun];
      for (int32_t k = 0; k < n; ++k) {
        const double sn = sinB[k];
        const double cs = cosB[k];
        g[k] = s2 / (cs * cs + s2 * sn * sn);
      }
      SqrtRun(g, n);
      for (int32_t k = 0; k < n; ++k) {
        radius[k] = static_cast<float>(static_cast<double>(R) * g[k]);
        taper[k] = static_cast<float>(static_cast<double>(T) * g[k]);
      }
    } else {
      for (int32_t k = 0; k < n; ++k) {
        radius[k] = R;
        taper[k] = T;
      }
    }
    // The magnification, inside the lens and in its taper, for every point
    // of the run: the quotients side by side. Outside the lens (or with a
    // radius of 0) the values are not finite or not wanted, and not read.
    double inner[kRun];
    double tapered[kRun];
    for (int32_t k = 0; k < n; ++k) {
      const double rk = r[k];
      const double rad = radius[k];
      const double m = ((depth * rad - h * (rad - rk)) * rk) / (depth * rad);
      const double f = (rad - rk) / taper[k];
      inner[k] = m;
      tapered[k] = (1.0 - f) * rk + f * m;
    }
    float pointV[kRun];
    float pointH[kRun];
    bool inside[kRun];
    for (int32_t k = 0; k < n; ++k) {
      inside[k] = r[k] <= radius[k] && radius[k] > 0.0;
      if (inside[k]) {
        const double m = r[k] > radius[k] - taper[k] ? tapered[k] : inner[k];
        double v = centreRow + m * TableSin(a[k]);
        if (field) v *= 0.5;
        pointV[k] = static_cast<float>(v);
        pointH[k] = static_cast<float>(static_cast<double>(cx) + m * TableCos(a[k]));
      } else {
        pointV[k] = static_cast<float>(row);
        pointH[k] = static_cast<float>(start + k);
      }
    }
    // The pin blends of the points inside the lens (BlendPointWith's
    // arithmetic): the columns of the run that have a pair, then the row's
    // one pair for the whole run.
    if (pin && columnPairs) {
      const int32_t from = std::max(start, 0) - start;
      const int32_t to = std::min(start + n, columnCount) - start;
      for (int32_t k = from; k < to; ++k) {
        const double w0 = columnPairs[start + k].w0;
        const double w1 = columnPairs[start + k].w1;
        const float v = static_cast<float>(w1 * pointV[k] + w0 * row);
        const float hh = static_cast<float>(w1 * pointH[k] + w0 * (start + k));
        pointV[k] = inside[k] ? v : pointV[k];
        pointH[k] = inside[k] ? hh : pointH[k];
      }
    }
    if (pin && rowPairs && row >= 0 && row < rowCount) {
      const double w0 = rowPairs[row].w0;
      const double w1 = rowPairs[row].w1;
      for (int32_t k = 0; k < n; ++k) {
        const float v = static_cast<float>(w1 * pointV[k] + w0 * row);
        const float hh = static_cast<float>(w1 * pointH[k] + w0 * (start + k));
        pointV[k] = inside[k] ? v : pointV[k];
        pointH[k] = inside[k] ? hh : pointH[k];
      }
    }
    for (int32_t k = 0; k < n; ++k) {
      SamplePoint& point = out[start + k];
      point.v = pointV[k];
      point.h = pointH[k];
      sampler->MarkInBounds(point);
    }
  }
}

}  // namespace bulge_kernels

SamplePoint MapBulgePoint(int32_t row, int32_t column, float cy, float cx, float h, float R,
                          float p, float stretchAngle, float s, float T, uint8_t field,
                          int32_t pinMode, const PointSampler& sampler) noexcept {
  return MakeBulgeLens(cy, cx, h, R, p, stretchAngle, s, T, field, pinMode, sampler)
      .Map(row, column);
}

void MapBulgeRow(int32_t row, int32_t first, int32_t last, float cy, float cx, float h, float R,
                 float p, float stretchAngle, float s, float T, uint8_t field, int32_t pinMode,
                 const PointSampler& sampler, SamplePoint* out) noexcept {
  MakeBulgeLens(cy, cx, h, R, p, stretchAngle, s, T, field, pinMode, sampler)
      .MapRow(row, first, last, out);
}

void RenderBulge(const ImageBuffer& source, ImageBuffer& destination, float height,
                 float perspective, float radius, float stretchAngle, float stretch, float taper,
                 int32_t pinMode, float centreX, float centreY, int32_t antialias, uint8_t field,
                 int32_t quality) noexcept {
  // Only the area both images share is rendered; the rest of the destination
  // becomes transparent.
  const DistortionArea common = PrepareDistortionArea(source, destination);
  if (common.Empty()) return;
  const int32_t W = common.sourceWidth;
  const int32_t H = common.sourceHeight;
  const int32_t commonWidth = common.width;
  const int32_t commonHeight = common.height;

  float s = stretch;
  if (s < 0.1f) s = 0.1f;
  const float sOuter = std::max(s, 1.0f);
  AtanTable().BuildAtan();
  BuildWaveTable(SineWaveTable(), kWaveSine, 0);

  const float R = static_cast<float>(static_cast<double>(radius) * W);
  const float T = static_cast<float>(static_cast<double>(R) * 0.01 * taper);
  const float h = static_cast<float>(SignedRootLength(height, W));
  double depth = SignedRootLength(perspective, W);
  if (h > 0.0f) depth += h;
  const float p = static_cast<float>(depth);
  const float cy = static_cast<float>(static_cast<double>(H) * centreY);
  const float cx = static_cast<float>(static_cast<double>(W) * centreX);
  const bool area = quality == 2 && antialias == 0;

  const PointSampler sampler = DistortionSampler(source, common, field, kPointSampleBilinear);

  // Corner caches for area sampling: the upper and the lower corners of the
  // current row, one per column boundary.
  SamplePoint* upper = AllocArray<SamplePoint>(static_cast<size_t>(W) + 1);
  SamplePoint* lower = AllocArray<SamplePoint>(static_cast<size_t>(W) + 1);
  if (!upper || !lower) {
    Host().ReportMemoryError();
    FreeBytes(upper);
    FreeBytes(lower);
    return;
  }
  if (!BuildPinWeights(pinMode, H + 1, W + 1)) {
    FreeBytes(upper);
    FreeBytes(lower);
    return;
  }

  ClearOutsideArea(destination, common);
  const BulgeLens lens =
      MakeBulgeLens(cy, cx, h, R, p, stretchAngle, s, T, field, pinMode, sampler);

  const double reach = static_cast<double>(sOuter) * R;
  // Footprints can be as large as the lens makes them.
  const SummedAreaScope tables(source);
  const bool runs = RunsMayRead(source, destination);
  // The columns whose lower corners sit in `lower` from the previous row.
  int32_t cachedFirst = 0;
  int32_t cachedLast = -1;
  for (int32_t y = 0; y < commonHeight; ++y) {
    if (Host().CheckAbortWithImage(destination)) break;
    const Pixel* in = source.RowPixels(y);
    Pixel* out = destination.RowPixels(y);

    double centreRow = cy;
    double rowMiddle = y + 0.5;
    if (field) {
      centreRow *= 2.0;
      rowMiddle *= 2.0;
    }
    const double dy = std::fabs(rowMiddle - centreRow);
    if (!(dy < reach)) {
      CopyColumns(in, out, 0, commonWidth);
      cachedLast = -1;
      continue;
    }
    const int32_t n = TruncToInt32(std::sqrt(reach * reach - dy * dy));
    int32_t x0 = TruncToInt32(static_cast<double>(cx) - static_cast<double>(n) * sOuter + 0.5);
    int32_t x1 = TruncToInt32(static_cast<double>(cx) + static_cast<double>(n) * sOuter + 0.5);
    x0 = std::max(x0, 0);
    x1 = std::min(x1, commonWidth - 1);
    if (x0 > x1) {
      CopyColumns(in, out, 0, commonWidth);
      cachedLast = -1;
      continue;
    }
    CopyColumns(in, out, 0, x0);
    CopyColumns(in, out, x1 + 1, commonWidth);

    if (!area) {
      lens.MapRow(y, x0, x1, lower);
      if (runs) {
        sampler.BilinearRun(lower + x0, x1 - x0 + 1, out + x0);
        continue;
      }
      for (int32_t x = x0; x <= x1; ++x) {
        const SamplePoint& q = lower[x];
        if (q.inBounds) {
          sampler.Bilinear(q.v, q.h, out[x]);
        } else {
          out[x] = kPixelTransparent;
        }
      }
      continue;
    }

    // The previous row's lower corners are this row's upper corners when
    // they cover the same columns.
    if (cachedFirst <= x0 && cachedLast >= x1 + 1) {
      std::swap(upper, lower);
    } else {
      // Where the spans overlap, the previous row's lower corners are these
      // corners already; the columns left and right of the overlap are mapped.
      const int32_t keepFirst = std::max(x0, cachedFirst);
      const int32_t keepLast = std::min(x1 + 1, cachedLast);
      if (keepFirst <= keepLast) {
        for (int32_t x = keepFirst; x <= keepLast; ++x) upper[x] = lower[x];
        lens.MapRow(y, x0, keepFirst - 1, upper);
        lens.MapRow(y, keepLast + 1, x1 + 1, upper);
      } else {
        lens.MapRow(y, x0, x1 + 1, upper);
      }
    }
    lens.MapRow(y + 1, x0, x1 + 1, lower);
    cachedFirst = x0;
    cachedLast = x1 + 1;
    SampleCells(out, source, upper, lower, x0, x1, runs);
  }

  FreeBytes(upper);
  FreeBytes(lower);
  FreePinWeights();
}

float BulgeStretchFactor(float slider) noexcept {
  const double t = slider;
  return static_cast<float>(t >= 0.0 ? 1.0 + 0.1 * t : 1.0 / (1.0 - 0.1 * t));
}

}  // namespace korvo
