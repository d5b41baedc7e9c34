// The quad rasterizer: the span jobs (draft, plain and batched area roads)
// and the front ends that draw a quad (QuadRasterizer) or fill a polygon
// (PolygonFiller), which the image buffer's textured quads and polygons
// (image_buffer_quad.cpp) call. The band and column walks they share are
// in quad_rasterizer_walks.h. Rendering takes the batched road, with the
// AVX2 kernels of quad_rasterizer_avx2.cpp where simd::gAvx2 holds and the
// opaque-run shortcut of opaque_run_shortcut.h; the plain road stays as
// the reference.
#include "engine/quad_rasterizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "engine/area_sampler.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/lighting.h"
#include "engine/opaque_run_shortcut.h"
#include "engine/quad_rasterizer_avx2.h"
#include "engine/quad_rasterizer_kernels.h"
#include "engine/quad_rasterizer_walks.h"
#include "engine/simd.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {

bool OutlineIsDrawable(const FloatPoint* points, int32_t count) noexcept {
  if (!points || count <= 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    const double v = points[i].v;
    const double h = points[i].h;
    if (!(std::fabs(v) < kMaxOutlineCoordinate) || !(std::fabs(h) < kMaxOutlineCoordinate)) {
      return false;  // NaN fails the comparison too
    }
  }
  return true;
}

namespace {

using quad_kernels::ColumnBatch;
using quad_kernels::Corner;
using quad_kernels::OpaqueGroup;
using quad_kernels::OpaqueShape;
using quad_kernels::PixelRect;
using quad_kernels::RunsCover;
using quad_kernels::SidePoint;
using quad_kernels::WriteSettings;
#if defined(__x86_64__)
using quad_kernels::AlongEdgeRunAvx2;
using quad_kernels::AreaBoxesAvx2;
using quad_kernels::WriteRunAvx2;
#endif

// Coverage opacity x area as a byte.
inline int32_t Coverage(int32_t opacity, double area) noexcept {
  return ClampToByte(TruncToInt32(opacity * area));
}

// A source coordinate clamped into [0, limit]; NaN reads as 0.
inline float ClampCoordinate(float x, int32_t limit) noexcept {
  if (!(x > 0.0f)) return 0.0f;
  const float l = static_cast<float>(limit);
  return x > l ? l : x;
}

// The matte image when the flag asks for it and it covers the destination.
const ImageBuffer* UsableMatte(bool wanted, const ImageBuffer& destination) noexcept {
  if (!wanted) return nullptr;
  const ImageBuffer* matte = Host().MatteImage();
  if (!matte || !matte->HasPixels()) return nullptr;
  if (matte->Width() < destination.Width() || matte->Height() < destination.Height())
    return nullptr;
  return matte;
}

// floor(2^32 / a) + 1 for a = 1..255 (a = 0 unused): for n < 2^17,
// (n * m) >> 32 is n / a exactly. The error n (m - 2^32 / a) / 2^32 stays
// below 2^-15, less than the 1 / a that n / a lies below the next integer.
struct Reciprocals {
  uint64_t m[256];
  constexpr Reciprocals() : m{} {
    for (uint64_t a = 1; a < 256; ++a) m[a] = (uint64_t{1} << 32) / a + 1;
  }
};
inline constexpr Reciprocals kReciprocals{};

inline uint8_t DivideSmall(int32_t n, int32_t a) noexcept {
  return static_cast<uint8_t>((static_cast<uint64_t>(n) * kReciprocals.m[a]) >> 32);
}

// Pixel::BlendOver with its three divisions (numerators below 2 x 255^2,
// divisors 1..255) done by multiplication.
inline void BlendOverInline(Pixel& d, const Pixel& s) noexcept {
  const int32_t as = s.alpha;
  if (as == 0) return;
  if (as == 255 || d.alpha == 0) {
    d = s;
    return;
  }
  if (d.alpha == 255) {
    d.red = static_cast<uint8_t>(d.red + (((s.red - d.red) * as) >> 8));
    d.green = static_cast<uint8_t>(d.green + (((s.green - d.green) * as) >> 8));
    d.blue = static_cast<uint8_t>(d.blue + (((s.blue - d.blue) * as) >> 8));
    return;
  }
  const int32_t e = ((255 - as) * d.alpha) >> 8;
  const int32_t a = as + e;  // 1..255
  d.red = DivideSmall(s.red * as + e * d.red, a);
  d.green = DivideSmall(s.green * as + e * d.green, a);
  d.blue = DivideSmall(s.blue * as + e * d.blue, a);
  d.alpha = static_cast<uint8_t>(a);
}

}  // namespace

void BlendOverFast(Pixel& d, const Pixel& s) noexcept { BlendOverInline(d, s); }

namespace {

// One pixel of a row written with coverage k (0..255); Fast blends with
// BlendOverFast.
template <bool Fast = false>
inline void WriteOne(const WriteSettings& w, Pixel* row, const Pixel* matteRow, int32_t index,
                     Pixel s, int32_t k) noexcept {
  if (k <= 0) return;
  Pixel& d = row[index];
  if (w.writeMode == kWriteCopy) {
    d = s;
    return;
  }
  if (w.writeMode == kWriteInvertedAlpha) {
    s.alpha = static_cast<uint8_t>(255 - s.alpha);
  } else if (w.writeMode == kWriteOpaque) {
    s.alpha = 255;
  }
  if (matteRow) {
    k = (k * matteRow[index].alpha) >> 8;
    if (k == 0) return;  // a closed matte writes nothing
  }
  if (w.alphaOnly) {
    d.alpha = k == 255 ? s.alpha : static_cast<uint8_t>((k * s.alpha) >> 8);
    return;
  }
  if (s.alpha == 0) return;
  if (w.colourFill) {
    s.red = w.fillColour.red;
    s.green = w.fillColour.green;
    s.blue = w.fillColour.blue;
  }
  if (k != 255) {
    s.alpha = static_cast<uint8_t>((k * s.alpha) >> 8);
    if (s.alpha == 0) return;
  }
  if constexpr (Fast) {
    BlendOverInline(d, s);
  } else {
    d.BlendOver(s);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Span jobs

void SpanJob::Run() {
  if (xA0 == xB0 && xA1 == xB1) return;
  if (rasterizer->draft) {
    DraftSpan();
  } else {
    BestSpan();
  }
}

Pixel SpanJob::NearestSample(int64_t u, int64_t v) const noexcept {
  const QuadRasterizer& q = *rasterizer;
  const int64_t row = std::clamp<int64_t>(v >> 16, 0, q.sourceHeight - 1);
  const int64_t column = std::clamp<int64_t>(u >> 16, 0, q.sourceWidth - 1);
  Pixel p = reinterpret_cast<const Pixel*>(q.sourceBase + row * q.sourceRowBytes)[column];
  if (q.lighting) {
    q.light->ShadePoint(p, static_cast<float>(static_cast<double>(v) / 65536.0),
                        static_cast<float>(static_cast<double>(u) / 65536.0));
  }
  return p;
}

bool SpanJob::AreaBox(float vTopLeft, float uTopLeft, float vTopRight, float uTopRight,
                      float vBottomLeft, float uBottomLeft, float vBottomRight, float uBottomRight,
                      AreaFootprint& out) const noexcept {
  const QuadRasterizer& q = *rasterizer;
  // Both coordinates are kept inside the source, so the box never reads
  // outside it.
  const float u0 = ClampCoordinate(uTopLeft, q.sourceWidth);
  const float u1 = ClampCoordinate(uTopRight, q.sourceWidth);
  const float u2 = ClampCoordinate(uBottomLeft, q.sourceWidth);
  const float u3 = ClampCoordinate(uBottomRight, q.sourceWidth);
  const float v0 = ClampCoordinate(vTopLeft, q.sourceHeight);
  const float v1 = ClampCoordinate(vTopRight, q.sourceHeight);
  const float v2 = ClampCoordinate(vBottomLeft, q.sourceHeight);
  const float v3 = ClampCoordinate(vBottomRight, q.sourceHeight);
  const float umin = std::min({u0, u1, u2, u3});
  const float umax = std::max({u0, u1, u2, u3});
  const float vmin = std::min({v0, v1, v2, v3});
  const float vmax = std::max({v0, v1, v2, v3});
  const double du = static_cast<double>(umax) - umin;
  const double dv = static_cast<double>(vmax) - vmin;
  out.box.w = ToFixed16(du);
  out.box.h = ToFixed16(dv);
  out.box.x = ToFixed16(umin);
  out.box.y = ToFixed16(vmin);
  const float u[4] = {uTopLeft, uTopRight, uBottomLeft, uBottomRight};
  const float v[4] = {vTopLeft, vTopRight, vBottomLeft, vBottomRight};
  if (!quad_kernels::FinishAreaBox(out.box, u, v, q.sourceFlatU, q.sourceFlatV, q.sourceWidth,
                                   q.sourceHeight)) {
    return false;
  }
  out.vmin = vmin;
  out.dv = static_cast<float>(dv);
  out.umin = umin;
  out.du = static_cast<float>(du);
  return true;
}

Pixel SpanJob::AreaSample(float vTopLeft, float uTopLeft, float vTopRight, float uTopRight,
                          float vBottomLeft, float uBottomLeft, float vBottomRight,
                          float uBottomRight) const noexcept {
  const QuadRasterizer& q = *rasterizer;
  AreaFootprint f;
  if (!AreaBox(vTopLeft, uTopLeft, vTopRight, uTopRight, vBottomLeft, uBottomLeft, vBottomRight,
               uBottomRight, f)) {
    return Pixel(255, 0, 0, 0);
  }
  Pixel p;
  BoxAverage(p, *q.source, f.box.x, f.box.w, f.box.y, f.box.h);
  if (q.lighting) q.light->ShadeFootprint(p, f.vmin, f.dv, f.umin, f.du);
  return p;
}

void SpanJob::WritePixel(int32_t index, Pixel s, int32_t k) noexcept {
  const QuadRasterizer& q = *rasterizer;
  const WriteSettings w{q.writeMode, q.alphaOnly != 0, q.colourFill != 0, q.fillColour};
  WriteOne(w, destinationRow, matteRow, index, s, k);
}

void SpanJob::DraftSpan() noexcept {
  const QuadRasterizer& q = *rasterizer;
  // 64-bit 16.16: a span may start or end far beyond 32768 pixels, and a
  // saturated start would work the steps out over a shortened span.
  const int64_t xa = ToFixed16Wide(xA0);
  const int64_t xb = ToFixed16Wide(xB0);
  const bool aFirst = xa <= xb;
  const int64_t xs = aFirst ? xa : xb;
  const int64_t xe = aFirst ? xb : xa;
  const int64_t us = ToFixed16Wide(aFirst ? uA0 : uB0);
  const int64_t ue = ToFixed16Wide(aFirst ? uB0 : uA0);
  const int64_t vs = ToFixed16Wide(aFirst ? vA0 : vB0);
  const int64_t ve = ToFixed16Wide(aFirst ? vB0 : vA0);
  const int64_t n = (xe - xs) >> 16;
  if (n == 0) return;  // narrower than a pixel
  const int64_t du = (ue - us) / n;
  const int64_t dv = (ve - vs) / n;
  const int64_t left = q.destinationLeft;
  const int64_t end = std::min<int64_t>(xe >> 16, q.destinationRight);
  int64_t c = xs >> 16;
  if (end <= left || c >= q.destinationRight) return;  // wholly outside
  int64_t u = us;
  int64_t v = vs;
  if (c < left) {
    u += du * (left - c);
    v += dv * (left - c);
    c = left;
  }
  const int32_t coverage = ClampToByte(q.opacity);
  if (FastPaths::enabled && q.sourceApart) {
    // A run's samples are all read before any is written (the source is
    // apart from the destination), then written together.
    constexpr int32_t kRun = 64;
    Pixel samples[kRun];
    int32_t index[kRun];
    int32_t coverages[kRun];
    std::fill_n(coverages, kRun, coverage);
    while (c < end) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(end - c, kRun));
      for (int32_t j = 0; j < n; ++j) {
        samples[j] = NearestSample(u, v);
        index[j] = static_cast<int32_t>(c - left) + j;
        u += du;
        v += dv;
      }
      q.WriteRow(destinationRow, matteRow, index, samples, coverages, n);
      c += n;
    }
    return;
  }
  for (; c < end; ++c) {
    WritePixel(static_cast<int32_t>(c - left), NearestSample(u, v), coverage);
    u += du;
    v += dv;
  }
}

// The corners along the bottom edge of the band drawn last, kept for the
// next band drawn on the same thread, whose top edge it usually is: the
// corners are a function of the edge's two ends and width and of the
// position alone, so a band whose top edge has the same ends and width
// (bit for bit) copies them instead of working them out again.
struct EdgeRowCache {
  struct Key {
    double fromX;
    float fromU, fromV;
    double toX;
    float toU, toV;
    double width;
  };
  struct Row {
    Key key{};
    int32_t lo = 0, hi = 0;  // destination columns [lo, hi) hold corners
    float* u = nullptr;
    float* v = nullptr;
  };
  Row rows[2];  // [0] the last band's bottom edge, [1] the current band's
  float* storage = nullptr;

  static Key MakeKey(const SidePoint& from, const SidePoint& to, double width) noexcept {
    Key k;
    std::memset(&k, 0, sizeof k);
    k.fromX = from.x;
    k.fromU = from.u;
    k.fromV = from.v;
    k.toX = to.x;
    k.toU = to.u;
    k.toV = to.v;
    k.width = width;
    return k;
  }
  static bool Same(const Key& a, const Key& b) noexcept {
    return std::memcmp(&a, &b, sizeof(Key)) == 0;
  }
  // False when memory is short (the bands then work every corner out).
  bool Allocate(int32_t width) noexcept {
    storage = AllocArray<float>(4 * static_cast<size_t>(width));
    if (!storage) return false;
    for (int32_t r = 0; r < 2; ++r) {
      rows[r].u = storage + (2 * r) * static_cast<size_t>(width);
      rows[r].v = storage + (2 * r + 1) * static_cast<size_t>(width);
    }
    return true;
  }
  ~EdgeRowCache() { FreeBytes(storage); }
  // A new band: the last band's bottom edge becomes the edge to look up.
  void NextBand() noexcept {
    std::swap(rows[0], rows[1]);
    rows[1].lo = rows[1].hi = 0;
  }
  // Copies the corners at destination columns [column, column + n) of an
  // edge with this key into u and v; false when they are not all kept.
  bool Find(const Key& key, int32_t column, int32_t n, float* u, float* v) const noexcept {
    const Row& r = rows[0];
    if (r.hi <= r.lo || column < r.lo || column + n > r.hi || !Same(r.key, key)) return false;
    std::copy_n(r.u + column, n, u);
    std::copy_n(r.v + column, n, v);
    return true;
  }
  // Keeps the current band's bottom corners at [column, column + n).
  void Keep(const Key& key, int32_t column, int32_t n, const float* u, const float* v) noexcept {
    Row& r = rows[1];
    if (r.hi <= r.lo || r.hi != column || !Same(r.key, key)) {
      r.key = key;
      r.lo = column;
    }
    r.hi = column + n;
    std::copy_n(u, n, r.u + column);
    std::copy_n(v, n, r.v + column);
  }
};

namespace {

// SpanJob::BestSpan's fast road for a source apart from the destination:
// the columns' corners, boxes and writes a run at a time.
class SpanRuns {
 public:
  explicit SpanRuns(const SpanJob& job) noexcept
      : job_(job),
        q_(*job.rasterizer),
        settings_{q_.writeMode, q_.alphaOnly != 0, q_.colourFill != 0, q_.fillColour},
        destLeft_(q_.destinationLeft) {}

  void Draw(const Side& left, const Side& right) noexcept {
    if (q_.edgeRows) q_.edgeRows->NextBand();
    WalkColumns<true, SpanRuns&, true>(left, right, job_.h, destLeft_, q_.destinationRight, *this);
    if (batch_.count > 0) Flush();
  }

  // One column from the walk.
  void operator()(const Column& col) noexcept {
    const int32_t j = batch_.count;
    batch_.ltv[j] = col.leftTop.v;
    batch_.ltu[j] = col.leftTop.u;
    batch_.rtv[j] = col.rightTop.v;
    batch_.rtu[j] = col.rightTop.u;
    batch_.lbv[j] = col.leftBottom.v;
    batch_.lbu[j] = col.leftBottom.u;
    batch_.rbv[j] = col.rightBottom.v;
    batch_.rbu[j] = col.rightBottom.u;
    batch_.index[j] = col.column - destLeft_;
    batch_.coverage[j] = Coverage(q_.opacity, col.area);
    if (++batch_.count == ColumnBatch::kCapacity) Flush();
  }

  // `count` whole columns from x = first on, each covered by the band's
  // height: every right corner lies on the band's top or bottom edge and is
  // the next column's left corner.
  void Interior(const EdgeLines& lines, double first, int32_t count, Corner& top,
                Corner& bottom) noexcept {
    const int32_t coverage = Coverage(q_.opacity, job_.h);
    EdgeRowCache* const rows = q_.edgeRows;
    EdgeRowCache::Key topKey{}, bottomKey{};
    if (rows) {
      topKey = EdgeRowCache::MakeKey(*lines.topFrom, *lines.topTo, lines.topWidth);
      bottomKey = EdgeRowCache::MakeKey(*lines.bottomFrom, *lines.bottomTo, lines.bottomWidth);
    }
    for (int32_t done = 0; done < count;) {
      int32_t limit = ColumnBatch::kCapacity;
      if (q_.opaqueRuns) {
        // The first column's left corners need not lie on the edges: it goes
        // the long way, and so does a run the shortcut turns down.
        if (done > 0) {
          const int32_t n = std::min(count - done, ColumnBatch::kCapacity);
          if (OpaqueInterior(lines, first + static_cast<double>(done), n, coverage, top, bottom)) {
            done += n;
            continue;
          }
          limit = n;
        } else {
          limit = 1;
        }
      }
      const int32_t j = batch_.count;
      const int32_t n = std::min({count - done, ColumnBatch::kCapacity - j, limit});
      const double X = first + static_cast<double>(done) + 1.0;
      // A whole number inside the destination.
      const int32_t column = static_cast<int32_t>(first) + done - destLeft_;
      const bool topKept = rows && rows->Find(topKey, column, n, batch_.rtu + j, batch_.rtv + j);
#if defined(__x86_64__)
      if (simd::gAvx2) {
        if (!topKept) {
          AlongEdgeRunAvx2(*lines.topFrom, *lines.topTo, lines.topWidth, X, n, batch_.rtu + j,
                           batch_.rtv + j);
        }
        AlongEdgeRunAvx2(*lines.bottomFrom, *lines.bottomTo, lines.bottomWidth, X, n,
                         batch_.rbu + j, batch_.rbv + j);
      } else
#endif
      {
        if (!topKept) {
          AlongEdgeRun(*lines.topFrom, *lines.topTo, lines.topWidth, X, n, batch_.rtu + j,
                       batch_.rtv + j);
        }
        AlongEdgeRun(*lines.bottomFrom, *lines.bottomTo, lines.bottomWidth, X, n, batch_.rbu + j,
                     batch_.rbv + j);
      }
      if (rows) rows->Keep(bottomKey, column, n, batch_.rbu + j, batch_.rbv + j);
      batch_.ltu[j] = top.u;
      batch_.ltv[j] = top.v;
      batch_.lbu[j] = bottom.u;
      batch_.lbv[j] = bottom.v;
      std::copy_n(batch_.rtu + j, n - 1, batch_.ltu + j + 1);
      std::copy_n(batch_.rtv + j, n - 1, batch_.ltv + j + 1);
      std::copy_n(batch_.rbu + j, n - 1, batch_.lbu + j + 1);
      std::copy_n(batch_.rbv + j, n - 1, batch_.lbv + j + 1);
      for (int32_t k = 0; k < n; ++k) {
        batch_.index[j + k] = column + k;
        batch_.coverage[j + k] = coverage;
      }
      top = {batch_.rtu[j + n - 1], batch_.rtv[j + n - 1]};
      bottom = {batch_.rbu[j + n - 1], batch_.rbv[j + n - 1]};
      done += n;
      batch_.count += n;
      if (batch_.count == ColumnBatch::kCapacity) Flush();
    }
  }

 private:
  using AreaFootprint = SpanJob::AreaFootprint;

  // The inside of an opaque shape without a box: `n` whole columns from
  // x = first on, whose left corners top and bottom lie on the band's top
  // and bottom edges. Along an edge each corner coordinate is a monotone
  // function of x (every step of AlongEdge's general case rounds
  // monotonically), so the corners of the run lie between those at its two
  // ends; and there it is within 2^-10 pixel of a straight line (the float
  // rounding of values below 2^15, after double steps far finer). When
  // the ends show that every box of the run lies inside the source, spans
  // between 34/256 and 2.99 pixels each way (from the steps along the
  // edges and the distance between them, with 2^-8 to spare for each
  // rounding), and the pixels the run reaches are on the opaque runs, each
  // box has the shape OpaqueShape tests and lies on the runs: it averages
  // to alpha 255. The run is then written so, top and bottom left at its
  // last right corners; false (nothing written) otherwise.
  bool OpaqueInterior(const EdgeLines& lines, double first, int32_t n, int32_t coverage,
                      Corner& top, Corner& bottom) noexcept {
    const double Xa = first;
    const double Xb = first + static_cast<double>(n);
    // AlongEdge's general case (0 < d < width) all along both edges.
    auto general = [&](const SidePoint& from, double width) {
      return width > 0.0 && Xa - from.x > 0.0 && Xb - from.x < width;
    };
    if (!general(*lines.topFrom, lines.topWidth) ||
        !general(*lines.bottomFrom, lines.bottomWidth)) {
      return false;
    }
    const Corner topEnd = AlongEdge(*lines.topFrom, *lines.topTo, lines.topWidth, Xb);
    const Corner bottomEnd = AlongEdge(*lines.bottomFrom, *lines.bottomTo, lines.bottomWidth, Xb);
    constexpr double kRounding = 1.0 / 256.0;
    constexpr double kMargin = 1.0 / 128.0;
    // One axis: the corners at the ends (a: left, b: right; t: top, s:
    // bottom) inside [margin, limit - margin], each box's extent bounded,
    // and the pixel range of all corners in first..last.
    auto axis = [&](double ta, double tb, double sa, double sb, double limit, int64_t& firstPixel,
                    int64_t& lastPixel) {
      const double lo = std::min({ta, tb, sa, sb});
      const double hi = std::max({ta, tb, sa, sb});
      if (!(lo >= kMargin && hi <= limit - kMargin)) return false;
      const double stepTop = std::fabs(tb - ta) / n;
      const double stepBottom = std::fabs(sb - sa) / n;
      const double apart = std::max(std::fabs(ta - sa), std::fabs(tb - sb));
      // The top corner and the bottom corner of a box are apart by at least
      // the lesser distance at the ends, when the edges do not cross.
      const bool uncrossed = (ta - sa > 0.0 && tb - sb > 0.0) || (ta - sa < 0.0 && tb - sb < 0.0);
      const double leastApart = uncrossed ? std::min(std::fabs(ta - sa), std::fabs(tb - sb)) : 0.0;
      const double least = std::max(std::max(stepTop, stepBottom), leastApart) - kRounding;
      const double most = stepTop + stepBottom + apart + 4.0 * kRounding;
      if (!(least >= 34.0 / 256.0 && most <= 2.99)) return false;
      firstPixel = static_cast<int64_t>(lo);  // inside [0, limit]: the floor
      lastPixel = static_cast<int64_t>(hi);
      return true;
    };
    PixelRect pixels;
    if (!axis(top.u, topEnd.u, bottom.u, bottomEnd.u, q_.sourceWidth, pixels.firstColumn,
              pixels.lastColumn) ||
        !axis(top.v, topEnd.v, bottom.v, bottomEnd.v, q_.sourceHeight, pixels.firstRow,
              pixels.lastRow) ||
        pixels.lastRow - pixels.firstRow > 256 || !RunsCover(*q_.opaqueRuns, pixels)) {
      return false;
    }
    const int32_t column = static_cast<int32_t>(first) - destLeft_;
    for (int32_t k = 0; k < n; ++k) {
      interiorIndex_[k] = column + k;
      interiorCoverage_[k] = coverage;
      interiorSamples_[k] = Pixel(255, 0, 0, 0);
    }
    q_.WriteRow(job_.destinationRow, job_.matteRow, interiorIndex_, interiorSamples_,
                interiorCoverage_, n);
    top = topEnd;
    bottom = bottomEnd;
    return true;
  }

  // The batch's boxes, then the boxes that need a read averaged together;
  // each column writes its own pixel, and the source is apart from the
  // destination, so writing after the reads gives the same bytes.
  void Flush() noexcept {
    const int32_t n = batch_.count;
#if defined(__x86_64__)
    if (simd::gAvx2) {
      AreaBoxesAvx2(batch_, q_, boxes_, q_.lighting ? footprints_ : nullptr,
                    q_.opaqueRuns ? groups_ : nullptr);
    } else
#endif
    {
      for (int32_t j = 0; j < n; ++j) {
        if (!job_.AreaBox(batch_.ltv[j], batch_.ltu[j], batch_.rtv[j], batch_.rtu[j], batch_.lbv[j],
                          batch_.lbu[j], batch_.rbv[j], batch_.rbu[j], footprints_[j])) {
          footprints_[j].box.w = 0;
        }
        boxes_[j] = footprints_[j].box;
      }
    }
    bool allRead = !q_.opaqueRuns;
    for (int32_t j = 0; allRead && j < n; ++j) {
      allRead = boxes_[j].w != 0 && boxes_[j].h != 0;
    }
    if (allRead) {
      // Every box is read: no gathering.
      BoxAverages(samples_, *q_.source, boxes_, n);
      if (q_.lighting) {
        for (int32_t j = 0; j < n; ++j) {
          const AreaFootprint& f = footprints_[j];
          q_.light->ShadeFootprint(samples_[j], f.vmin, f.dv, f.umin, f.du);
        }
      }
      Write(n);
      return;
    }
    int32_t m = 0;
    const int64_t width = q_.sourceWidth;
    const int64_t height = q_.sourceHeight;
    for (int32_t g = 0; g < n; g += 8) {
      // Eight boxes at a time: when the runs of the rows they reach together
      // cover the columns they reach together, each box of the right shape
      // lies on the runs without a look of its own.
      const int32_t end = std::min(n, g + 8);
      PixelRect pixels;
      bool shaped[8] = {};
      uint32_t shapedMask = 0;
      PixelRect all{INT64_MAX, -1, INT64_MAX, -1};
      bool tested = false;
#if defined(__x86_64__)
      if (q_.opaqueRuns && simd::gAvx2) {  // AreaBoxesAvx2 tested them
        shapedMask = groups_[g / 8].shaped;
        all = groups_[g / 8].all;
        for (int32_t j = g; j < end; ++j) shaped[j - g] = (shapedMask >> (j - g)) & 1;
        tested = true;
      }
#endif
      if (q_.opaqueRuns && !tested) {
        for (int32_t j = g; j < end; ++j) {
          PixelRect p;
          shaped[j - g] = OpaqueShape(width, height, boxes_[j], p);
          if (!shaped[j - g]) continue;
          shapedMask |= 1u << (j - g);
          all.firstColumn = std::min(all.firstColumn, p.firstColumn);
          all.lastColumn = std::max(all.lastColumn, p.lastColumn);
          all.firstRow = std::min(all.firstRow, p.firstRow);
          all.lastRow = std::max(all.lastRow, p.lastRow);
        }
      }
      const bool allCovered =
          all.lastRow >= 0 && all.lastRow - all.firstRow < 12 && RunsCover(*q_.opaqueRuns, all);
      if (allCovered && shapedMask == (1u << (end - g)) - 1) {
        // The inside of a shape: every box averages to alpha 255.
        std::fill(samples_ + g, samples_ + end, Pixel(255, 0, 0, 0));
        std::fill(slot_ + g, slot_ + end, -1);
        continue;
      }
      for (int32_t j = g; j < end; ++j) {
        const FixedBox& box = boxes_[j];
        slot_[j] = -1;
        uint8_t alpha;
        if (box.w == 0 || box.h == 0) {
          samples_[j] = Pixel(255, 0, 0, 0);
        } else if (shaped[j - g] && (allCovered || (OpaqueShape(width, height, box, pixels) &&
                                                    RunsCover(*q_.opaqueRuns, pixels)))) {
          samples_[j] = Pixel(255, 0, 0, 0);
        } else if (q_.opaqueRuns &&
                   OpaqueBoxAlpha(*q_.opaqueRuns, *q_.source, box.x, box.w, box.y, box.h, alpha)) {
          samples_[j] = Pixel(alpha, 0, 0, 0);
        } else {
          slot_[j] = m;
          sampledBoxes_[m++] = box;
        }
      }
    }
    BoxAverages(averaged_, *q_.source, sampledBoxes_, m);
    for (int32_t j = 0; j < n; ++j) {
      if (slot_[j] < 0) continue;
      Pixel p = averaged_[slot_[j]];
      if (q_.lighting) {
        const AreaFootprint& f = footprints_[j];
        q_.light->ShadeFootprint(p, f.vmin, f.dv, f.umin, f.du);
      }
      samples_[j] = p;
    }
    Write(n);
  }

  void Write(int32_t n) noexcept {
    q_.WriteRow(job_.destinationRow, job_.matteRow, batch_.index, samples_, batch_.coverage, n);
    batch_.count = 0;
  }

  const SpanJob& job_;
  const QuadRasterizer& q_;
  const WriteSettings settings_;
  const int32_t destLeft_;
  ColumnBatch batch_{};
  FixedBox boxes_[ColumnBatch::kCapacity];
  OpaqueGroup groups_[ColumnBatch::kCapacity / 8];
  AreaFootprint footprints_[ColumnBatch::kCapacity];
  FixedBox sampledBoxes_[ColumnBatch::kCapacity];
  Pixel averaged_[ColumnBatch::kCapacity];
  Pixel samples_[ColumnBatch::kCapacity];
  int32_t slot_[ColumnBatch::kCapacity];
  int32_t interiorIndex_[ColumnBatch::kCapacity];
  int32_t interiorCoverage_[ColumnBatch::kCapacity];
  Pixel interiorSamples_[ColumnBatch::kCapacity];
};

}  // namespace

void SpanJob::BestSpan() noexcept {
  const QuadRasterizer& q = *rasterizer;
  Side left;
  Side right;
  MakeSides({xA0, uA0, vA0}, {xA1, uA1, vA1}, {xB0, uB0, vB0}, {xB1, uB1, vB1}, left, right);
  const int32_t destLeft = q.destinationLeft;
  const int32_t opacity = q.opacity;
  if (q.sourceApart && FastPaths::enabled) {
    SpanRuns runs(*this);
    runs.Draw(left, right);
    return;
  }
  if (!q.sourceApart) {
    // Each pixel is read after the one left of it is written.
    WalkColumns<true>(left, right, h, destLeft, q.destinationRight, [&](const Column& col) {
      const Pixel p =
          AreaSample(col.leftTop.v, col.leftTop.u, col.rightTop.v, col.rightTop.u, col.leftBottom.v,
                     col.leftBottom.u, col.rightBottom.v, col.rightBottom.u);
      WritePixel(col.column - destLeft, p, Coverage(opacity, col.area));
    });
    return;
  }
  // The boxes of a run of columns are averaged together (BoxAverages), then
  // shaded and written in column order.
  constexpr int32_t kRun = 64;
  FixedBox boxes[kRun];
  AreaFootprint footprints[kRun];
  int32_t columns[kRun];
  int32_t coverages[kRun];
  Pixel samples[kRun];
  int32_t n = 0;
  auto flush = [&]() {
    BoxAverages(samples, *q.source, boxes, n);
    for (int32_t j = 0; j < n; ++j) {
      Pixel p = samples[j];
      const AreaFootprint& f = footprints[j];
      if (q.lighting) q.light->ShadeFootprint(p, f.vmin, f.dv, f.umin, f.du);
      WritePixel(columns[j], p, coverages[j]);
    }
    n = 0;
  };
  WalkColumns<true>(left, right, h, destLeft, q.destinationRight, [&](const Column& col) {
    AreaFootprint& f = footprints[n];
    if (!AreaBox(col.leftTop.v, col.leftTop.u, col.rightTop.v, col.rightTop.u, col.leftBottom.v,
                 col.leftBottom.u, col.rightBottom.v, col.rightBottom.u, f)) {
      WritePixel(col.column - destLeft, Pixel(255, 0, 0, 0), Coverage(opacity, col.area));
      return;
    }
    // Each column writes its own pixel, apart from the source: one written
    // now lands as it would after the run.
    uint8_t alpha;
    if (q.opaqueRuns &&
        OpaqueBoxAlpha(*q.opaqueRuns, *q.source, f.box.x, f.box.w, f.box.y, f.box.h, alpha)) {
      WritePixel(col.column - destLeft, Pixel(alpha, 0, 0, 0), Coverage(opacity, col.area));
      return;
    }
    boxes[n] = f.box;
    columns[n] = col.column - destLeft;
    coverages[n] = Coverage(opacity, col.area);
    if (++n == kRun) flush();
  });
  if (n > 0) flush();
}

void QuadRasterizer::WriteRow(Pixel* row, const Pixel* matteRow, const int32_t* index,
                              const Pixel* samples, const int32_t* coverage,
                              int32_t count) const noexcept {
  const WriteSettings settings{writeMode, alphaOnly != 0, colourFill != 0, fillColour};
  if (!FastPaths::enabled) {
    for (int32_t j = 0; j < count; ++j) {
      WriteOne(settings, row, matteRow, index[j], samples[j], coverage[j]);
    }
    return;
  }
  int32_t j = 0;
#if defined(__x86_64__)
  if (simd::gAvx2) j = WriteRunAvx2(settings, row, matteRow, index, samples, coverage, count);
#endif
  for (; j < count; ++j) {
    WriteOne<true>(settings, row, matteRow, index[j], samples[j], coverage[j]);
  }
}

// ---------------------------------------------------------------------------
// The quad front end

namespace {

// A span job for one band on its destination row.
void FillSpanJob(SpanJob& job, const QuadRasterizer* rasterizer, const Band& band,
                 ImageBuffer& destination, const ImageBuffer* matte) noexcept {
  job.rasterizer = rasterizer;
  job.destinationRow = destination.RowPixels(band.row);
  job.matteRow = matte ? matte->RowPixels(band.row) : nullptr;
  job.h = band.height;
  job.xA0 = band.a0.x;
  job.xA1 = band.a1.x;
  job.xB0 = band.b0.x;
  job.xB1 = band.b1.x;
  job.uA0 = band.a0.u;
  job.uA1 = band.a1.u;
  job.uB0 = band.b0.u;
  job.uB1 = band.b1.u;
  job.vA0 = band.a0.v;
  job.vA1 = band.a1.v;
  job.vB0 = band.b0.v;
  job.vB1 = band.b1.v;
}

// The bands of one row at best quality (job gives the rasterizer and the
// row): each pixel column takes one area sample and the sum of the bands'
// coverages, read and written in column order.
void DrawRowBands(SpanJob& job, const Band* bands, int32_t n) noexcept {
  const QuadRasterizer& q = *job.rasterizer;
  const int32_t destLeft = q.destinationLeft;
  WalkRowColumns<true>(bands, n, destLeft, q.destinationRight, [&](const Column& col) {
    const Pixel p =
        job.AreaSample(col.leftTop.v, col.leftTop.u, col.rightTop.v, col.rightTop.u,
                       col.leftBottom.v, col.leftBottom.u, col.rightBottom.v, col.rightBottom.u);
    job.WritePixel(col.column - destLeft, p, Coverage(q.opacity, col.area));
  });
}

}  // namespace

void QuadRasterizer::Rasterize(const ImageBuffer& src, ImageBuffer& destination,
                               const FloatQuad sourceQuad, const FloatQuad destQuad,
                               int16_t opacityArg, int16_t writeModeArg, int16_t alphaOnlyArg,
                               bool colourFlag, Pixel colour, int16_t matteFlagArg,
                               LightContext* lightArg, int32_t count) noexcept {
  opacity = opacityArg;
  writeMode = writeModeArg;
  alphaOnly = alphaOnlyArg;
  colourFill = colourFlag ? 1 : 0;
  fillColour = colour;
  fillColour.alpha = 255;
  matteFlag = matteFlagArg;
  light = lightArg;
  lighting = lightArg && lightArg->LightingOn() ? 1 : 0;
  draft = Host().CurrentRenderMode() == kRenderDraft ? 1 : 0;
  source = &src;
  spanJobs = nullptr;
  opaqueRuns = nullptr;
  edgeRows = nullptr;

  if (!src.HasPixels() || !destination.HasPixels()) return;
  if (count < 3) return;
  if (!OutlineIsDrawable(destQuad, count) || !OutlineIsDrawable(sourceQuad, count)) return;
  const ShortRect bounds = destination.Bounds();
  const ShortRect sourceBounds = src.Bounds();
  if (bounds.IsEmpty() || sourceBounds.IsEmpty()) return;
  destinationLeft = bounds.left;
  destinationRight = bounds.right;
  sourceHeight = sourceBounds.Height();
  sourceWidth = sourceBounds.Width();
  sourceBase = src.Base();
  sourceRowBytes = static_cast<int16_t>(src.RowBytes());
  sourceApart = RunsMayRead(src, destination);
  sourceFlatU = 1;
  sourceFlatV = 1;
  for (int32_t i = 1; i < count; ++i) {
    if (sourceQuad[i].h != sourceQuad[0].h) sourceFlatU = 0;
    if (sourceQuad[i].v != sourceQuad[0].v) sourceFlatV = 0;
  }
  const ImageBuffer* matte = UsableMatte(matteFlag != 0, destination);
  // Only the sample's alpha reaches the destination when the colour is a
  // fill or only alpha is written (and no light shades it).
  OpaqueRuns runs;
  if (FastPaths::enabled && !draft && sourceApart && !lighting && writeMode != kWriteCopy &&
      (colourFill || alphaOnly) && runs.Build(src)) {
    opaqueRuns = &runs;
  }

  const int32_t destHeight = bounds.Height();
  WorkerPool* pool = Host().ActiveWorkerPool();
  if (pool && pool->ThreadCount() == 0) pool = nullptr;
  int32_t capacity = 0;
  if (pool) {
    spanJobs = AllocArray<SpanJob>(static_cast<size_t>(destHeight));
    if (!spanJobs) {
      Host().ReportMemoryError();
      return;
    }
    capacity = destHeight;
  }

  // Bands drawn one after another on this thread share the edge between
  // them.
  EdgeRowCache edgeRowCache;
  edgeRows = nullptr;
  if (!pool && FastPaths::enabled && !draft && sourceApart &&
      edgeRowCache.Allocate(bounds.Width())) {
    edgeRows = &edgeRowCache;
  }

  int32_t used = 0;
  int32_t outstanding = 0;
  int32_t lastRow = -1;
  SpanJob inlineJob;
  // A row's bands are drawn one after another: the later one waits until
  // the earlier one is done.
  auto waitForRow = [&](int32_t row) {
    if (row == lastRow && outstanding > 0) {
      pool->WaitForReplies(outstanding);
      outstanding = 0;
    }
    lastRow = row;
  };
  auto drawBand = [&](const Band& band) {
    waitForRow(band.row);
    SpanJob* job = used < capacity ? new (&spanJobs[used++]) SpanJob() : &inlineJob;
    FillSpanJob(*job, this, band, destination, matte);
    if (job != &inlineJob && pool->PostJob(job) == 0) {
      ++outstanding;
      return;
    }
    job->Run();
    Host().Progress(0, 0);
  };
  // The bands that share a row (best quality's alone: draft walks offset
  // bands, each on a row of its own but the first) add their coverages and
  // write each pixel once, on this thread.
  auto drawRow = [&](const Band* bands, int32_t n) {
    waitForRow(bands[0].row);
    inlineJob = SpanJob();
    FillSpanJob(inlineJob, this, bands[0], destination, matte);
    DrawRowBands(inlineJob, bands, n);
    for (int32_t i = 0; i < n; ++i) Host().Progress(0, 0);
  };
  const Outline outline{destQuad, sourceQuad, count};
  RowBands rows(drawBand, drawRow);
  WalkBands(outline, bounds.top, bounds.bottom, draft ? BandRows::kOffset : BandRows::kScanlines,
            rows);
  rows.Finish();
  if (pool) {
    pool->WaitForReplies(outstanding);
    FreeBytes(spanJobs);
    spanJobs = nullptr;
  }
  opaqueRuns = nullptr;  // the runs end with this call
  edgeRows = nullptr;
}

// ---------------------------------------------------------------------------
// The polygon filler

namespace {

// One pixel column of a polygon's row with its covered area.
void FillColumn(const PolygonFiller& f, Pixel* destinationRow, const Pixel* matteRow,
                int32_t destinationLeft, const Column& col) noexcept {
  int32_t k = Coverage(f.opacity, col.area);
  if (k == 0) return;
  const int32_t i = col.column - destinationLeft;
  Pixel& d = destinationRow[i];
  if (matteRow) k = (matteRow[i].alpha * k) >> 8;
  if (f.blendFlag) {
    Pixel s = f.fillColour;
    s.alpha = static_cast<uint8_t>(k);
    d.BlendOver(s);
  } else {
    d.alpha = static_cast<uint8_t>(k);
  }
}

}  // namespace

void PolygonFiller::FillSpan(Pixel* destinationRow, const Pixel* matteRow, int32_t destinationLeft,
                             int32_t destinationRight) noexcept {
  Side left;
  Side right;
  MakeSides({xA0, 0, 0}, {xA1, 0, 0}, {xB0, 0, 0}, {xB1, 0, 0}, left, right);
  WalkColumns<false>(left, right, bandHeight, destinationLeft, destinationRight,
                     [&](const Column& col) {
                       FillColumn(*this, destinationRow, matteRow, destinationLeft, col);
                     });
}

void PolygonFiller::Fill(ImageBuffer& destination, const FloatPoint* points, int32_t count,
                         Pixel colour, int16_t opacityArg, bool matteArg, bool blendArg) noexcept {
  opacity = opacityArg;
  fillColour = colour;
  matteFlag = matteArg ? 1 : 0;
  blendFlag = blendArg ? 1 : 0;
  vertexCount = count;
  // Fewer than three points enclose nothing.
  if (count < 3 || !destination.HasPixels() || !OutlineIsDrawable(points, count)) return;
  const ShortRect bounds = destination.Bounds();
  if (bounds.IsEmpty()) return;
  const ImageBuffer* matte = UsableMatte(matteFlag != 0, destination);
  const Outline outline{points, nullptr, count};
  auto fillBand = [&](const Band& band) {
    bandHeight = band.height;
    xA0 = band.a0.x;
    xA1 = band.a1.x;
    xB0 = band.b0.x;
    xB1 = band.b1.x;
    FillSpan(destination.RowPixels(band.row), matte ? matte->RowPixels(band.row) : nullptr,
             bounds.left, bounds.right);
  };
  // The bands of a row add their coverages: each pixel is written once, so
  // a coverage mask (blend flag clear) keeps all of them.
  auto fillRow = [&](const Band* bands, int32_t n) {
    const int32_t row = bands[0].row;
    Pixel* pixels = destination.RowPixels(row);
    const Pixel* matteRow = matte ? matte->RowPixels(row) : nullptr;
    WalkRowColumns<false>(bands, n, bounds.left, bounds.right, [&](const Column& col) {
      FillColumn(*this, pixels, matteRow, bounds.left, col);
    });
  };
  RowBands rows(fillBand, fillRow);
  WalkBands(outline, bounds.top, bounds.bottom, BandRows::kScanlines, rows);
  rows.Finish();
}

}  // namespace korvo
