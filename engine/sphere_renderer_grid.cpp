// The sphere renderer's vertex grid: SphereMeshRasterizer::BuildVertices,
// which RenderSphere calls once the rasterizer is built, lays out the row
// spans, fills the intersection table, and turns, maps and lights every
// grid point of the disc rows and of the ring round the outline; with it
// the texture map from latitude and longitude to a source position. The
// plain road, its runs, and the AVX2 kernels of sphere_renderer_avx2.cpp
// where simd::gAvx2 holds.
#include "engine/sphere_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include <immintrin.h>

#include "engine/area_sampler.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/lighting.h"
#include "engine/simd.h"
#include "engine/sphere_renderer_avx2.h"
#include "engine/sphere_renderer_kernels.h"
#include "engine/trig.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

using sphere_kernels::kPi;
using sphere_kernels::LightRunAvx2;
using sphere_kernels::Reach;
using sphere_kernels::RunLight;
using sphere_kernels::TableRowAvx2;
using sphere_kernels::TurnRunAvx2;
using sphere_kernels::VertexRunOut;

// Larger intersection tables (3 GiB) are refused as memory the call cannot
// have.
constexpr int64_t kMaxTableEntries = int64_t{1} << 28;

// Whether every entry of a built table lies within +-2^22 (the acos and
// atan tables do, by far), as the vertex kernels' table lookup
// (sphere_renderer_avx2.cpp) needs.
bool TableFitsInt32(const InverseTrigTable& t) noexcept {
  // An unbuilt table fails at once, so FastRows turns the vector road off until both tables exist.
  // The loop is inclusive, checking kEntries + 1 values, and both bounds are exclusive: an entry
  // of exactly -2^22 or 2^22 fails.
  if (!t.built) return false;
  for (int32_t i = 0; i <= InverseTrigTable::kEntries; ++i) {
    if (t.entry[i] <= -(1 << 22) || t.entry[i] >= (1 << 22)) return false;
  }
  return true;
}

}  // namespace

// A non-negative x is reduced by fmod directly. A negative x is reflected so that the result
// counts up from 0. For example, x = -1 and period = 4 give 4 - fmod(1, 4) = 3.
double SpherePosMod(double x, double period) noexcept {
  if (x >= 0.0) return std::fmod(x, period);
  return period - std::fmod(-x, period);
}

// ---------------------------------------------------------------------------
// Texture mapping

void SphereTextureMap::Map(double latitude, double longitude, float& row,
                           float& column) const noexcept {
  // Latitude and longitude are shifted by their offsets and scaled to source rows and columns. The
  // wrap kind then decides how the column is folded into the source; for tiling the row is folded
  // too.
  const double dv = latitude - latitudeOffset;
  const double du = longitude - longitudeOffset;
  const double rows = rowsPerRadian;
  const double columns = columnsPerRadian;
  const double width = sourceWidth;
  double r = dv * rows;
  double c = du * columns;
  // With cropping, the row offset is added here for every wrap kind. Tile then replaces r below,
  // rebuilding it from dv and adding cropTop instead.
  if (cropDiffers) r += cropOffsetV;
  switch (wrapKind) {
    case kSphereOneWayRepeat:
      if (!cropDiffers) {
        // Uncropped one-way repeat folds the already scaled column by the source width, in float.
        c = WrapToPeriod(static_cast<float>(du * columns), sourceWidth);
      } else {
        // Cropped, the longitude itself is folded by its period before scaling, so the crop offset
        // lands after the fold.
        c = SpherePosMod(du, longitudePeriod) * columns + cropOffsetU;
      }
      break;
    case kSphereBackAndForth:
      if (!cropDiffers) {
        // The column is folded over twice the width, and the second half runs back. With width
        // 100, a scaled 250 gives e = 50, kept as is. A scaled 150 gives e = 150, which becomes
        // 200 - 150 - 0.01 = 49.99. An e of exactly 100 becomes 99.99, just below the width.
        const double e = SpherePosMod(du * columns, 2.0 * width);
        c = e < width ? e : 2.0 * width - e - 0.01;
      } else {
        const double p = longitudePeriod;
        double e = SpherePosMod(du, 2.0 * p);
        // The same fold in radians: an e in [p, 2p) becomes 2p - e, and the scaling and crop
        // offset follow.
        if (e >= p) e = 2.0 * p - e;
        c = e * columns + cropOffsetU;
      }
      break;
    case kSphereTile:
      // Tile folds both axes by their periods, so the r computed above is discarded.
      c = SpherePosMod(du, longitudePeriod) * columns;
      r = SpherePosMod(dv, latitudePeriod) * rows;
      if (cropDiffers) {
        c += cropLeft;
        r += cropTop;
      }
      break;
    default:  // Wraparound, Front Only
      if (cropDiffers) c += cropOffsetU;
      break;
  }
  row = static_cast<float>(r);
  column = static_cast<float>(c);
}

// Returns whether the mapped point may be used. Under the pole rule it may also move the point,
// which is why row and column are passed by reference.
bool SphereTextureMap::Validate(float& row, float& column) const noexcept {
  const double h = sourceHeight;
  // In the plain case the point must lie within the source, edges included.
  if (!cropDiffers && !poleRule) {
    return row >= 0.0f && row <= h && column >= 0.0f && column <= sourceWidth;
  }
  if (!cropDiffers) {
    // The pole rule: the half-pixel bands at the top and bottom converge to
    // the middle column.
    if (row >= 0.5f && row <= h - 0.5) return true;
    // A NaN row or column is rejected here, since NaN compares unequal to itself.
    if (!(row == row) || !(column == column)) return false;
    double r = row;
    if (r < 0.0) r = 0.0;
    if (r > h) r = h;
    const double mid = middleColumn;
    double c = column;
    // The bottom band blends linearly toward the middle column. With h = 100 and r = 99.75, c =
    // (0.25 * mid + 0.25 * c) / 0.5, the average of the two. At r = h it is mid exactly, and at r
    // = h - 0.5 it is the column unchanged. With antialiasing, the row is also pulled to h - 1.
    if (r >= 0.5) {
      c = ((r - (h - 0.5)) * mid + (h - r) * c) / 0.5;
      if (antialiasLevel != 0) r = h - 1.0;
    } else {
      // The top band mirrors this: r = 0 gives the middle column, and r = 0.5 gives the column
      // unchanged.
      c = (r * c + (0.5 - r) * mid) / 0.5;
    }
    row = static_cast<float>(r);
    column = static_cast<float>(c);
    return true;
  }
  // Cropped without the pole rule, the point must lie inside the crop rectangle, edges included.
  if (!poleRule) {
    return row >= cropTop && row <= cropBottom && column >= cropLeft && column <= cropRight;
  }
  // Cropped with the pole rule, the point is accepted as it stands.
  return true;
}

// ---------------------------------------------------------------------------
// Vertex pass

void SphereMeshRasterizer::ComputeRowSpans() noexcept {
  // Lays out, for each destination row from 0 to destHeight inclusive, the columns the disc
  // covers, the ramps around them, and (with area sampling) the quad spans. spans_ therefore needs
  // destHeight + 1 entries.
  const int64_t dw = destWidth_, dh = destHeight_;
  const int64_t cr = centreRow_, cc = centreColumn_;
  const double sr = silhouetteRadius_;
  // When fields_ is set, each row counts as two units of height, so the disc's vertical reach in
  // rows is halved.
  const double e = fields_ ? sr * 0.5 : sr;
  const double yScale = fields_ ? 2.0 : 1.0;

  // Every row is reset first, so rows outside the disc and its ring stay uncovered.
  for (int64_t r = 0; r <= dh; ++r) spans_[r] = SphereRowSpan{};
  firstRow_ = std::max<int64_t>(0, cr - Reach(e));
  const double bottom = e + static_cast<double>(cr);
  // A bottom edge above the frame gives lastRow_ = -1, and the early return then leaves every span
  // in its reset state.
  lastRow_ = bottom < 0.0 ? -1 : std::min<int64_t>(dh, Reach(bottom));
  if (firstRow_ > dh || lastRow_ < 0) return;

  for (int64_t r = firstRow_; r <= lastRow_; ++r) {
    SphereRowSpan& s = spans_[r];
    s.covered = s.inDisc = 1;
    // t is the disc's half-width on this row, from the circle equation. With radius 10 and an
    // offset of 6 it is sqrt(100 - 36) = 8. With fields the offset is doubled. The max with 0
    // keeps the root defined at the disc's top and bottom rows.
    const double o = std::fabs(static_cast<double>(r - cr)) * yScale;
    const double t = std::sqrt(std::max(0.0, sr * sr - o * o));
    s.firstColumn = cc - Reach(t);
    s.lastColumn = Reach(t + static_cast<double>(cc));
    // The left edge is clamped to 0 only when centredInPlace_ is set. Otherwise it may stay
    // negative, and the fill loops clamp it themselves. The right edge is always clamped to the
    // width.
    if (centredInPlace_) s.firstColumn = std::max<int64_t>(s.firstColumn, 0);
    s.lastColumn = std::min(s.lastColumn, dw);
    // A row whose span is empty after clamping is dropped from both the coverage and the disc.
    if (s.lastColumn < s.firstColumn) s.covered = s.inDisc = 0;
  }

  // The row just above the disc is covered as ring only. Its ramp spans the first disc row's
  // columns plus one on each side, with the right end clamped to the width.
  if (firstRow_ > 0) {
    const SphereRowSpan& f = spans_[firstRow_];
    SphereRowSpan& s = spans_[firstRow_ - 1];
    s.covered = 1;
    s.inDisc = 0;
    s.leftRampStart = f.firstColumn - 1;
    s.leftRampEnd = std::min(f.lastColumn + 1, dw);
  }
  // The row just below the disc is handled likewise. With area sampling it is marked rampBelow
  // rather than covered; FillEdgeRing still visits it, and the quad pass sees it only as a
  // non-disc next row.
  if (lastRow_ < dh) {
    const SphereRowSpan& l = spans_[lastRow_];
    SphereRowSpan& s = spans_[lastRow_ + 1];
    if (areaSampling_) {
      s.rampBelow = 1;
    } else {
      s.covered = 1;
    }
    s.inDisc = 0;
    s.leftRampStart = l.firstColumn - 1;
    s.leftRampEnd = std::min(l.lastColumn + 1, dw);
  }

  for (int64_t r = firstRow_; r <= lastRow_; ++r) {
    SphereRowSpan& s = spans_[r];
    // Each disc row's ramps reach toward its neighbour nearer the centre row. The left ramp runs
    // from that neighbour's first column - 1 to this row's first column - 1, and the right ramp is
    // its counterpart. The centre row itself, having no such neighbour, gets zero-width ramps.
    const int64_t n = r < cr ? r + 1 : r - 1;
    if (r == cr || n < 0 || n > dh) {
      s.leftRampStart = s.leftRampEnd = s.firstColumn - 1;
      s.rightRampStart = s.rightRampEnd = s.lastColumn + 1;
    } else {
      const SphereRowSpan& nb = spans_[n];
      s.leftRampStart = nb.firstColumn - 1;
      s.leftRampEnd = s.firstColumn - 1;
      s.rightRampStart = s.lastColumn + 1;
      s.rightRampEnd = std::min(nb.lastColumn + 1, dw);
    }
  }

  // With area sampling, each row r also gets a quad span shared with row r + 1. Its interior is
  // where both rows lie in the disc, and its ramps reach the wider of the two.
  if (!areaSampling_) return;
  const int64_t from = std::max<int64_t>(firstRow_ - 1, 0);
  const int64_t to = std::min<int64_t>(lastRow_, dh - 1);
  for (int64_t r = from; r <= to; ++r) {
    SphereRowSpan& s = spans_[r];
    const SphereRowSpan& n = spans_[r + 1];
    const bool thisDisc = s.inDisc != 0, nextDisc = n.inDisc != 0;
    // When both rows are disc rows with non-degenerate spans, the interior is their overlap. Spans
    // 3..17 and 5..15 give an interior of 5..15 and ramps from 2 to 18, with the 18 clamped to the
    // width.
    if (thisDisc && nextDisc && s.lastColumn != s.firstColumn && n.lastColumn != n.firstColumn) {
      s.covered = 1;
      s.quadInterior = 1;
      s.quadInteriorStart = std::max(s.firstColumn, n.firstColumn);
      s.quadInteriorEnd = std::min(s.lastColumn, n.lastColumn);
      s.quadLeftRampStart = std::min(s.firstColumn, n.firstColumn) - 1;
      s.quadRightRampEnd = std::min(std::max(s.lastColumn, n.lastColumn) + 1, dw);
    } else {
      s.quadInterior = 0;
      s.covered = 1;
      if (thisDisc && nextDisc) {
        s.quadLeftRampStart = std::min(s.firstColumn, n.firstColumn) - 1;
        s.quadRightRampEnd = std::max(s.lastColumn, n.lastColumn) + 1;
      } else if (thisDisc) {
        s.quadLeftRampStart = s.firstColumn - 1;
        s.quadRightRampEnd = s.lastColumn + 1;
      } else if (nextDisc) {
        s.quadLeftRampStart = n.firstColumn - 1;
        s.quadRightRampEnd = n.lastColumn + 1;
      } else {
        s.covered = 0;
        s.quadLeftRampStart = s.quadRightRampEnd = 0;
      }
      // Without an interior, the interior start is placed at the right ramp end.
      s.quadInteriorStart = s.quadRightRampEnd;
    }
    // The quad's left ramp start is clamped to 0 in every branch, including the uncovered one.
    s.quadLeftRampStart = std::max<int64_t>(s.quadLeftRampStart, 0);
  }
}

// Fills the hit table for offsets (i, j) with j <= i, one octant of the disc; the callers fold
// every other offset into it by swapping and sign. Returns false, with stopped_ set, when the host
// asks to abort.
bool SphereMeshRasterizer::FillTable(const HitTable& table) noexcept {
  const double R = radius_, D = eyeDistance_;
  const double D2 = D * D, R2 = R * R;
  const bool inside = face_ == kSphereInside;
  for (int64_t i = table.iMin; i <= table.iMax; ++i) {
    // One poll per table row, as every long loop polls per row.
    if (Host().CheckAbort()) {
      stopped_ = true;
      return false;
    }
    // Only j <= i is stored, because the callers always pass the larger offset as i.
    const int64_t jTo = std::min(i, table.jMax);
    if (i == 0) {
      // The centre: the offsets keep its arctangent defined.
      if (table.jMin == 0) {
        // z is the sphere radius, negated when the sphere is viewed from inside.
        table.At(0, 0) = TablePoint{0.001f, 0.001f, static_cast<float>(inside ? -R : R)};
      }
      continue;
    }
    const double di = static_cast<double>(i);
    const double d2i = D2 * di;
    if (FastPaths::enabled && simd::gAvx2 && jTo >= table.jMin) {
      // The row in chunks; the kernel writes each chunk's last group whole.
      constexpr int64_t kChunk = 256;
      // Each buffer has 4 floats of slack because the kernel writes the last group of a chunk
      // whole, past the chunk's last index.
      alignas(16) float xs[kChunk + 4], ys[kChunk + 4], zs[kChunk + 4];
      for (int64_t from = table.jMin; from <= jTo; from += kChunk) {
        // For example, jMin = 0 and jTo = 600 give chunks 0..255, 256..511 and 512..600.
        const int64_t to = std::min(jTo, from + kChunk - 1);
        TableRowAvx2(di, D, D2, R2, inside, from, to, xs, ys, zs);
        for (int64_t j = from; j <= to; ++j) {
          table.At(i, j) = TablePoint{xs[j - from], ys[j - from], zs[j - from]};
        }
      }
      continue;
    }
    for (int64_t j = table.jMin; j <= jTo; ++j) {
      const double dj = static_cast<double>(j);
      // The ray from the eye at (0, 0, D) through the plane point (j, i, 0) is met with the sphere
      // of radius R at the origin. Points (j t, i t, D(1 - t)) give q t² - 2 D² t + D² - R² = 0,
      // and hit is i t. The nearer root is taken outside and the farther inside. A negative
      // discriminant is clamped to 0, which gives the double root.
      const double q = di * di + dj * dj + D2;
      const double root = std::sqrt(std::max(0.0, d2i * d2i - (D2 - R2) * q * di * di));
      const double hit = (inside ? d2i + root : d2i - root) / q;
      table.At(i, j) = TablePoint{static_cast<float>(dj * hit / di), static_cast<float>(hit),
                                  static_cast<float>((1.0 - hit / di) * D)};
    }
  }
  return true;
}

// Diffuse is diffuseI_ times the cosine between the normal p / R and the light vector l = light -
// p. Specular looks up the cosine between l reflected about the normal and the eye vector: 2
// (n·l)(n·v) / (|l| |v|) - l·v / (|l| |v|). Both stay 0 when lighting is off, when both
// intensities are 0, or when the light lies at or behind the tangent plane (pl <= 0).
void SphereMeshRasterizer::LightVertex(SphereVertex& v, float x, float y, float z) const noexcept {
  int32_t diffuse = 0, specular = 0;
  if (lightingNeeded_ && (diffuseI_ != 0 || specularI_ != 0)) {
    const double px = x, py = y, pz = z;
    const double lx = light_.x - px, ly = light_.y - py, lz = light_.z - pz;
    const double pl = px * lx + py * ly + pz * lz;
    const double lengthL = std::sqrt(lx * lx + ly * ly + lz * lz);
    const double R = radius_;
    if (pl > 0.0 && lengthL > 0.0) {
      if (diffuseI_ != 0) diffuse = TruncToInt32(diffuseI_ * pl / (lengthL * R));
      if (specularI_ != 0 && powerTable_) {
        const double vx = eye_.x - px, vy = eye_.y - py, vz = eye_.z - pz;
        const double lengthV = std::sqrt(vx * vx + vy * vy + vz * vz);
        if (lengthV > 0.0) {
          const double pv = px * vx + py * vy + pz * vz;
          const double lv = lx * vx + ly * vy + lz * vz;
          double cosine = 2.0 * pl * pv / (lengthL * R * lengthV * R) - lv / (lengthL * lengthV);
          // Kept on the table: no cosine reads past its last entry.
          if (!(cosine > 0.0)) cosine = 0.0;
          if (cosine > 1.0) cosine = 1.0;
          specular = TruncToInt32(
              static_cast<double>(SpecularTableLookup(powerTable_, static_cast<float>(cosine))) *
              specularI_);
        }
      }
    }
  }
  v.diffuse = diffuse;
  v.specular = specular;
}

void SphereMeshRasterizer::MapVertex(SphereVertex& v, const Vector3& turned, double longitude,
                                     double cosLatitude) const noexcept {
  // Latitude is acos of the turned z over acosDivisor_. The clamp to [-1, 1] keeps the table
  // lookup in range.
  if (!(cosLatitude > -1.0)) cosLatitude = -1.0;  // NaN too; kept on the table
  if (cosLatitude > 1.0) cosLatitude = 1.0;
  const double latitude = AcosTable().Lookup(static_cast<float>(cosLatitude));
  float row, column;
  texture_.Map(latitude, longitude, row, column);
  // written needs every mapped and turned value to be finite, and valid needs written plus
  // Validate, which may also move the point. Row and column are stored even when the vertex is
  // invalid.
  v.written = (std::isfinite(row) && std::isfinite(column) && std::isfinite(turned.x) &&
               std::isfinite(turned.y) && std::isfinite(turned.z))
                  ? 1
                  : 0;
  v.valid = v.written && texture_.Validate(row, column) ? 1 : 0;
  v.row = row;
  v.column = column;
}

// The point is lit unturned but mapped after rotation, and its longitude is pi minus atan2(y, x).
// The atan table is built on its first use.
void SphereMeshRasterizer::SetVertex(int64_t r, int64_t c, float x, float y, float z) noexcept {
  if (!InWindow(r, c)) return;  // never: the window holds the outline's reach
  SphereVertex& v = At(r, c);
  LightVertex(v, x, y, z);
  Vector3 turned;
  rotation_.Rotate(turned, x, y, z);
  InverseTrigTable& atan = AtanTable();
  if (!atan.built) atan.BuildAtan();
  MapVertex(v, turned, kPi - FastAtan2With(atan, turned.y, turned.x),
            static_cast<double>(turned.z) / acosDivisor_);
}

void SphereMeshRasterizer::SetVertexRun(int64_t r, const int64_t* columns, const float* x,
                                        const float* y, const float* z, int32_t n) noexcept {
  // SetVertex's arithmetic a stage at a time over the run, so that the
  // rotations and the latitude quotients of neighbouring points are
  // computed side by side (the same operations in the same order).
  float tx[kVertexRun], ty[kVertexRun], tz[kVertexRun];
  double cosLatitude[kVertexRun];
  const float* m = rotation_.m;
  // The matrix is read as a 4x4 array with stride 4, so tx takes m[0], m[4] and m[8]. n must not
  // exceed kVertexRun.
  for (int32_t k = 0; k < n; ++k) {
    const double X = x[k], Y = y[k], Z = z[k];
    tx[k] = static_cast<float>(X * m[0] + Y * m[4] + Z * m[8]);
    ty[k] = static_cast<float>(X * m[1] + Y * m[5] + Z * m[9]);
    tz[k] = static_cast<float>(X * m[2] + Y * m[6] + Z * m[10]);
  }
  const double divisor = acosDivisor_;
  for (int32_t k = 0; k < n; ++k) cosLatitude[k] = static_cast<double>(tz[k]) / divisor;
  float ratio[kVertexRun];
  // The atan2 quotients are taken for the whole run before the table is looked up, and
  // FastAtan2FromRatio reuses them below.
  for (int32_t k = 0; k < n; ++k) ratio[k] = FastAtan2Ratio(ty[k], tx[k]);
  InverseTrigTable& atan = AtanTable();
  if (!atan.built) atan.BuildAtan();
  for (int32_t k = 0; k < n; ++k) {
    if (!InWindow(r, columns[k])) continue;  // never: the window holds the outline's reach
    SphereVertex& v = At(r, columns[k]);
    LightVertex(v, x[k], y[k], z[k]);
    Vector3 turned;
    turned.x = tx[k];
    turned.y = ty[k];
    turned.z = tz[k];
    MapVertex(v, turned, kPi - FastAtan2FromRatio(atan, ty[k], tx[k], ratio[k]), cosLatitude[k]);
  }
}

// n must not exceed kVertexRun, and offsets index into line. The light arrays start zeroed, so an
// unlit run stores 0 for both terms.
void SphereMeshRasterizer::StoreVertexRun(SphereVertex* line, const int32_t* offsets,
                                          const float* x, const float* y, const float* z,
                                          int32_t n) noexcept {
  static_assert(kVertexRun <= VertexRunOut::kCapacity);
  VertexRunOut out;
  TurnRunAvx2(rotation_.m, acosDivisor_, AtanTable(), AcosTable(), texture_, x, y, z, n, out);
  const bool lit = lightingNeeded_ && (diffuseI_ != 0 || specularI_ != 0);
  int32_t diffuse[VertexRunOut::kCapacity] = {}, specular[VertexRunOut::kCapacity] = {};
  if (lit) {
    const RunLight light{light_.x, light_.y, light_.z,  eye_.x,     eye_.y,
                         eye_.z,   radius_,  diffuseI_, specularI_, powerTable_};
    LightRunAvx2(light, x, y, z, n, diffuse, specular);
  }
  if (texture_.wrapKind == kSphereWraparound || texture_.wrapKind == kSphereFrontOnly) {
    // The kernel mapped every point: each vertex's position and light
    // terms go out as one 16-byte store, its two flags as one more; the
    // points the pole rule moves are then done again one by one.
    static_assert(offsetof(SphereVertex, row) == 0 && offsetof(SphereVertex, column) == 4 &&
                  offsetof(SphereVertex, diffuse) == 8 && offsetof(SphereVertex, specular) == 12 &&
                  offsetof(SphereVertex, valid) == 16 && offsetof(SphereVertex, written) == 17);
    // Four vertices are transposed at a time from separate arrays into 16-byte records. The 32-bit
    // unpacks interleave rows with columns and diffuse with specular, and the 64-bit unpacks join
    // each pair into one record. Only the lanes below n are stored.
    for (int32_t k = 0; k < n; k += 4) {
      const __m128 rows = _mm_loadu_ps(out.row + k), columns = _mm_loadu_ps(out.column + k);
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diffuse + k));
      const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(specular + k));
      const __m128i rc01 = _mm_castps_si128(_mm_unpacklo_ps(rows, columns));
      const __m128i rc23 = _mm_castps_si128(_mm_unpackhi_ps(rows, columns));
      const __m128i ds01 = _mm_unpacklo_epi32(d, sp), ds23 = _mm_unpackhi_epi32(d, sp);
      const __m128i v[4] = {_mm_unpacklo_epi64(rc01, ds01), _mm_unpackhi_epi64(rc01, ds01),
                            _mm_unpacklo_epi64(rc23, ds23), _mm_unpackhi_epi64(rc23, ds23)};
      const int32_t lanes = std::min<int32_t>(4, n - k);
      for (int32_t j = 0; j < lanes; ++j) {
        SphereVertex* target = &line[offsets[k + j]];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), v[j]);
        const uint8_t flags = out.flags[k + j];
        target->valid = (flags & VertexRunOut::kValid) ? 1 : 0;
        target->written = flags & VertexRunOut::kWritten;
      }
    }
    // Only points flagged kValidateScalar are checked again. Validate may move them, so their row
    // and column are written back.
    for (int32_t k = 0; k < n; ++k) {
      if (!(out.flags[k] & VertexRunOut::kValidateScalar)) continue;
      SphereVertex& v = line[offsets[k]];
      float row = out.row[k], column = out.column[k];
      v.valid = texture_.Validate(row, column) ? 1 : 0;
      v.row = row;
      v.column = column;
    }
    return;
  }
  // For the other wrap kinds the kernel gives only latitude and longitude. Each point is therefore
  // mapped and validated here.
  for (int32_t k = 0; k < n; ++k) {
    SphereVertex& v = line[offsets[k]];
    v.diffuse = diffuse[k];
    v.specular = specular[k];
    const uint8_t flags = out.flags[k];
    // Every point is mapped here (kMapScalar).
    float row, column;
    texture_.Map(out.latitude[k], out.longitude[k], row, column);
    // written needs both the kernel's kWritten flag and a finite mapped row and column.
    v.written =
        ((flags & VertexRunOut::kWritten) && std::isfinite(row) && std::isfinite(column)) ? 1 : 0;
    v.valid = v.written && texture_.Validate(row, column) ? 1 : 0;
    v.row = row;
    v.column = column;
  }
}

// Fills one disc row on the vector road and, when mirrorRow >= 0, also the row mirrored about the
// centre row. Both use the same table entries, with y negated, and points go out in runs of
// kVertexRun.
void SphereMeshRasterizer::FillDiscRowFast(const HitTable& table, int64_t row,
                                           int64_t mirrorRow) noexcept {
  // Rows and columns outside the window are never reached (the window
  // holds the outline's reach); the plain road skips them one by one.
  if (row < windowTop_ || row >= windowTop_ + windowRows_) return;
  const SphereRowSpan& s = spans_[row];
  const int64_t cc = centreColumn_;
  // With fields, dy is counted in doubled units, matching the yScale used to bound the table.
  const int64_t dy = (static_cast<int64_t>(centreRow_) - row) * (fields_ ? 2 : 1);
  const int64_t ady = dy < 0 ? -dy : dy;
  // Unlike the plain road, the column range is also clipped to the window.
  const int64_t from = std::max<int64_t>({s.firstColumn, 0, windowLeft_});
  const int64_t to =
      std::min<int64_t>({s.lastColumn, destWidth_, windowLeft_ + windowColumns_ - 1});
  SphereVertex* line = &grid_[(row - windowTop_) * windowColumns_];
  SphereVertex* mirrorLine =
      mirrorRow >= 0 ? &grid_[(mirrorRow - windowTop_) * windowColumns_] : nullptr;
  const int64_t tableColumns = table.Columns();
  int32_t offsets[kVertexRun];
  // Zeroed: the four-at-a-time kernel reads a run's last group whole.
  alignas(16) float xs[kVertexRun] = {}, ys[kVertexRun] = {}, zs[kVertexRun] = {};
  alignas(16) float mirrorYs[kVertexRun] = {};
  int32_t n = 0;
  for (int64_t c = from; c <= to; ++c) {
    const int64_t dx = cc - c;
    const int64_t adx = dx < 0 ? -dx : dx;
    const bool wide = adx >= ady;
    // The offset is folded into the octant: i is the larger of |dx| and |dy|, and j the smaller.
    // For dx = -3 and dy = 7, wide is false, so i = 7 and j = 3. That gives x = -p.x, y = p.y, and
    // a mirror y of -p.y.
    const int64_t i = wide ? adx : ady, j = wide ? ady : adx;
    if (!table.Holds(i, j)) continue;  // beyond the outline's reach: left unwritten
    // The table is indexed row-major from (iMin, jMin), with Columns() entries per row.
    const TablePoint& p = table.points[(i - table.iMin) * tableColumns + (j - table.jMin)];
    const float a = wide ? p.y : p.x;
    const float b = wide ? p.x : p.y;
    xs[n] = dx < 0 ? -a : a;
    ys[n] = dy < 0 ? -b : b;
    mirrorYs[n] = dy > 0 ? -b : b;  // the mirror row's dy is -dy
    zs[n] = p.z;
    // Offsets are relative to the window's left column, indexing into line.
    offsets[n] = static_cast<int32_t>(c - windowLeft_);
    if (++n == kVertexRun) {
      StoreVertexRun(line, offsets, xs, ys, zs, n);
      if (mirrorLine) StoreVertexRun(mirrorLine, offsets, xs, mirrorYs, zs, n);
      n = 0;
    }
  }
  if (n > 0) {
    StoreVertexRun(line, offsets, xs, ys, zs, n);
    if (mirrorLine) StoreVertexRun(mirrorLine, offsets, xs, mirrorYs, zs, n);
  }
}

// The vector road needs fast paths, AVX2, and both inverse trig tables built with every entry
// inside +-2^22. An unbuilt table turns it off.
bool SphereMeshRasterizer::FastRows() const noexcept {
  return FastPaths::enabled && simd::gAvx2 && TableFitsInt32(AtanTable()) &&
         TableFitsInt32(AcosTable());
}

// With fastRows_ set, the row goes the vector road alone, with no mirror. Otherwise each point is
// set one at a time, or in runs of kVertexRun when gRowRuns is set. Here columns are not clipped
// to the window; SetVertex checks each one.
void SphereMeshRasterizer::FillDiscRow(const HitTable& table, int64_t row) noexcept {
  if (fastRows_) {
    FillDiscRowFast(table, row);
    return;
  }
  const SphereRowSpan& s = spans_[row];
  const int64_t cc = centreColumn_;
  const int64_t dy = (static_cast<int64_t>(centreRow_) - row) * (fields_ ? 2 : 1);
  const int64_t ady = dy < 0 ? -dy : dy;
  const int64_t from = std::max<int64_t>(s.firstColumn, 0);
  const int64_t to = std::min<int64_t>(s.lastColumn, destWidth_);
  const bool runs = gRowRuns;
  int64_t columns[kVertexRun];
  float xs[kVertexRun], ys[kVertexRun], zs[kVertexRun];
  int32_t n = 0;
  for (int64_t c = from; c <= to; ++c) {
    const int64_t dx = cc - c;
    const int64_t adx = dx < 0 ? -dx : dx;
    // The octant folding is the same as on the fast road, with i the larger offset. When |dx| is
    // the larger, the table's y becomes x.
    const int64_t i = std::max(adx, ady), j = std::min(adx, ady);
    if (!table.Holds(i, j)) continue;  // beyond the outline's reach: left unwritten
    const TablePoint& p = table.At(i, j);
    float x, y;
    if (adx >= ady) {
      x = dx < 0 ? -p.y : p.y;
      y = dy < 0 ? -p.x : p.x;
    } else {
      x = dx < 0 ? -p.x : p.x;
      y = dy < 0 ? -p.y : p.y;
    }
    if (!runs) {
      SetVertex(row, c, x, y, p.z);
      continue;
    }
    columns[n] = c;
    xs[n] = x;
    ys[n] = y;
    zs[n] = p.z;
    if (++n == kVertexRun) {
      SetVertexRun(row, columns, xs, ys, zs, n);
      n = 0;
    }
  }
  if (n > 0) SetVertexRun(row, columns, xs, ys, zs, n);
}

// Turns a pixel offset into a point of length radius in the direction (P, O, R²/D). The offset is
// stretched by rho / silhouetteRadius before normalising, and z stays positive. For example, dx =
// dy = 0 gives P = O = 0 and Q = R / k, hence (0, 0, R).
Vector3 SphereMeshRasterizer::LimbPoint(double dx, double dy, double silhouetteRadius,
                                        double radius, double eyeDistance) noexcept {
  const double rho = std::sqrt(dx * dx + dy * dy);
  const double P = dx * rho / silhouetteRadius;
  const double O = dy * rho / silhouetteRadius;
  const double k = radius * radius / eyeDistance;
  const double Q = radius / std::sqrt(P * P + O * O + k * k);
  return Vector3{static_cast<float>(P * Q), static_cast<float>(O * Q), static_cast<float>(k * Q)};
}

// For each covered or rampBelow row from firstRow_ - 1 to lastRow_ + 1, the left ramp columns,
// from one before leftRampStart, get limb points rather than table points. Their mirror images
// about the centre column get limb points too. On a disc row the left range ends at leftRampEnd;
// on the rows above and below it runs up to the centre column.
void SphereMeshRasterizer::FillEdgeRing() noexcept {
  const int64_t dw = destWidth_, dh = destHeight_;
  const int64_t cc = centreColumn_, cr = centreRow_;
  const int64_t from = std::max<int64_t>(firstRow_ - 1, 0);
  const int64_t to = std::min<int64_t>(lastRow_ + 1, dh);
  for (int64_t r = from; r <= to; ++r) {
    const SphereRowSpan& s = spans_[r];
    if (!s.covered && !s.rampBelow) continue;
    const bool discRow = r >= firstRow_ && r <= lastRow_;
    // The left ramp, and its mirror image about the centre column (the
    // right ramp), each clamped to the row.
    const int64_t leftFrom = s.leftRampStart - 1;
    const int64_t leftTo = discRow ? std::min(s.leftRampEnd, dw) : std::min(cc, dw);
    const double dy = static_cast<double>(cr - r) * (fields_ ? 2.0 : 1.0);
    auto put = [&](int64_t c) {
      const Vector3 p =
          LimbPoint(static_cast<double>(cc - c), dy, silhouetteRadius_, radius_, eyeDistance_);
      SetVertex(r, c, p.x, p.y, p.z);
    };
    for (int64_t c = std::max<int64_t>(leftFrom, 0); c <= leftTo; ++c) put(c);
    // The mirror is taken about cc. With cc = 50, left columns 38..42 mirror to 58..62.
    const int64_t mirrorFrom = std::max<int64_t>(2 * cc - leftTo, 0);
    const int64_t mirrorTo = std::min<int64_t>(2 * cc - leftFrom, dw);
    for (int64_t c = mirrorFrom; c <= mirrorTo; ++c) {
      // The centre column is skipped: on the off-disc rows both ranges reach it, and it was
      // already set in the left loop.
      if (c != cc) put(c);
    }
  }
}

// Returns false only when the rasterizer is invalid, memory runs out, or the table fill aborts. An
// abort during the row loop sets stopped_ but still returns true, and it skips the ring.
bool SphereMeshRasterizer::BuildVertices() noexcept {
  if (!valid_) return false;
  ComputeRowSpans();
  const int64_t dh = destHeight_, dw = destWidth_;
  if (firstRow_ > dh || lastRow_ < 0) return true;  // the sphere misses the frame

  // The offsets (dx, dy) from the centre that pixels of the disc rows can
  // have inside the frame, and within the outline's reach, decide which
  // entries the table needs: a sphere far off the frame needs few.
  const int64_t cc = centreColumn_, cr = centreRow_;
  const int64_t yScale = fields_ ? 2 : 1;
  // dxNear is the smallest |dx| a frame column can have, 0 when the centre lies within the frame;
  // dxFar is the largest. For cc = -10 and dw = 100, dxNear = 10 and dxFar = max(10, 110) = 110.
  const int64_t dxNear = cc < 0 ? -cc : (cc > dw ? cc - dw : 0);
  const int64_t dxFar = std::max(cc < 0 ? -cc : cc, std::abs(dw - cc));
  const int64_t dyNear =
      (cr < firstRow_ ? firstRow_ - cr : (cr > lastRow_ ? cr - lastRow_ : 0)) * yScale;
  const int64_t dyFar = std::max(std::abs(cr - firstRow_), std::abs(cr - lastRow_)) * yScale;
  HitTable table;
  // i takes the larger offset, so its range runs from the larger near value to the larger far
  // value, capped one past the outline's reach. j takes the smaller offset and is bounded by iMax.
  table.iMin = std::max(dxNear, dyNear);
  table.iMax = std::min(std::max(dxFar, dyFar), Reach(silhouetteRadius_) + 1);
  table.jMin = std::min(dxNear, dyNear);
  table.jMax = std::min(std::min(dxFar, dyFar), table.iMax);
  if (table.iMax >= table.iMin && table.jMax >= table.jMin) {
    const int64_t rows = table.iMax - table.iMin + 1;
    const int64_t columns = table.Columns();
    // Each factor is checked before the product, so rows * columns stays at most 2^56 and cannot
    // overflow. An oversized table is not allocated and takes the same memory-error return as a
    // failed allocation.
    if (rows <= kMaxTableEntries && columns <= kMaxTableEntries &&
        rows * columns <= kMaxTableEntries) {
      const int64_t entries = rows * columns;
      table.points = AllocArray<TablePoint>(static_cast<size_t>(entries));
    }
    if (!table.points) {
      Host().ReportMemoryError();
      return false;
    }
    if (!FillTable(table)) {
      // On an abort the table is freed before returning.
      FreeBytes(table.points);
      return false;
    }
  }

  // Row pairs about the centre row, from the middle outward; every row the
  // outline crosses is visited, also when the centre lies off the frame.
  const int64_t kFrom = std::max<int64_t>(0, std::max(firstRow_ - cr, cr - lastRow_));
  const int64_t kTo = std::max(cr - firstRow_, lastRow_ - cr);
  // Decided once, after the table is filled and before any row is drawn.
  fastRows_ = FastRows();
  for (int64_t k = kFrom; k <= kTo; ++k) {
    if (Host().CheckAbort()) {
      stopped_ = true;
      break;
    }
    const int64_t pair[2] = {cr - k, cr + k};
    // The fast road takes the two rows together: they read the same table
    // entries (their points differ in the sign of y alone).
    auto drawable = [&](int64_t r) {
      return r >= firstRow_ && r <= lastRow_ && spans_[r].inDisc && r >= windowTop_ &&
             r < windowTop_ + windowRows_;
    };
    // The rows are paired only when both are drawable disc rows inside the window with identical
    // spans. At k = 0 both entries are the centre row.
    if (k > 0 && fastRows_ && drawable(pair[0]) && drawable(pair[1]) &&
        spans_[pair[0]].firstColumn == spans_[pair[1]].firstColumn &&
        spans_[pair[0]].lastColumn == spans_[pair[1]].lastColumn) {
      FillDiscRowFast(table, pair[0], pair[1]);
      continue;
    }
    // At k = 0 the centre row is visited once; otherwise both rows of the pair are visited.
    for (int32_t m = 0; m < (k == 0 ? 1 : 2); ++m) {
      const int64_t r = pair[m];
      if (r < firstRow_ || r > lastRow_) continue;
      if (spans_[r].inDisc) FillDiscRow(table, r);
    }
  }
  // The table is freed both when the loop finishes and when it is aborted.
  FreeBytes(table.points);
  // The ring is drawn only when no abort stopped the row loop.
  if (!stopped_) FillEdgeRing();
  return true;
}

}  // namespace korvo
