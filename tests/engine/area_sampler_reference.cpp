// The area samplers as first written: every box summed pixel by pixel with
// its edge weights, one division per channel (a clipped box's colour by the
// weights its sums carry, counted as they are summed). Boxes too thin to
// weigh are redrawn first by the thin-box rule, stated here on its own
// (WeighableBox below), apart from the engine's code. The fast paths of
// the engine must give these bytes exactly; the tests compare the two on
// random boxes, footprints and images.
#include "tests/engine/area_sampler_reference.h"

#include <algorithm>
#include <cmath>

#include "platform/numeric.h"

namespace korvo::reference {
#define KORVO_CROP_FIELDS                                                  \
  [[maybe_unused]] const ImageBuffer* source = crop.source;                \
  [[maybe_unused]] const int32_t left = crop.left, top = crop.top;         \
  [[maybe_unused]] const int32_t right = crop.right, bottom = crop.bottom; \
  [[maybe_unused]] const int32_t cropWidth = crop.cropWidth;               \
  [[maybe_unused]] const int32_t lastColumn = crop.lastColumn;             \
  [[maybe_unused]] const int32_t lastRow = crop.lastRow;                   \
  [[maybe_unused]] const int32_t sourceHeight = crop.sourceHeight;         \
  [[maybe_unused]] const float halfCropWidth = crop.halfCropWidth;         \
  [[maybe_unused]] const float centreColumn = crop.centreColumn;           \
  [[maybe_unused]] const float halfSourceHeight = crop.halfSourceHeight;   \
  [[maybe_unused]] const float centreRow = crop.centreRow;

namespace {

const Pixel kClear{0, 0, 0, 0};

// 8-bit fraction of a 16.16 coordinate.
inline int32_t Fraction(int64_t a) noexcept { return static_cast<int32_t>((a >> 8) & 0xff); }

inline int64_t PositiveMod64(int64_t a, int64_t b) noexcept {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// One axis of a box: the pixels [first, last] it touches and their weights
// in 1/256 (256 inside, partial at the two ends), and how an index maps to
// a pixel of the source.
struct BoxAxis {
  int64_t first = 0;
  int64_t last = -1;
  int32_t fFirst = 0;
  int32_t fLast = 0;
  // Indices visited; weights still follow first and last, so clamping the
  // visit range only drops pixels, it never re-weights the ones kept.
  int64_t from = 0;
  int64_t to = -1;
  // Wrapping: an index at or past wrapFrom, or below 0, reads at
  // base + (index - base) mod period.
  bool wrap = false;
  int64_t wrapFrom = 0;
  int64_t base = 0;
  int64_t period = 1;
  int32_t size = 0;  // pixels of the source on this axis

  static BoxAxis Make(int32_t a, int32_t extent) noexcept {
    BoxAxis axis;
    const int64_t e = static_cast<int64_t>(a) + extent;
    axis.first = a >> 16;
    axis.last = e >> 16;
    axis.fFirst = Fraction(a);
    axis.fLast = Fraction(e);
    axis.from = axis.first;
    axis.to = axis.last;
    return axis;
  }

  int32_t Weight(int64_t i) const noexcept {
    if (i == first) return i == last ? fLast - fFirst : 256 - fFirst;
    if (i == last) return fLast;
    return 256;
  }

  // Visit only [lo, hi] (plain reads: everything else is outside).
  void Limit(int64_t lo, int64_t hi) noexcept {
    from = std::max(from, lo);
    to = std::min(to, hi);
  }

  // -1 for an index that reads nothing.
  int32_t Map(int64_t i) const noexcept {
    if (wrap && (i >= wrapFrom || i < 0)) i = base + PositiveMod64(i - base, period);
    return (i >= 0 && i < size) ? static_cast<int32_t>(i) : -1;
  }
};

// A box wider than its wrapping period would read some pixels more than
// once for no better answer: cut it to one period.
inline int32_t CutToPeriod(int32_t extent, int32_t period) noexcept {
  const int64_t limit = static_cast<int64_t>(period) * 65536;
  if (period > 0 && extent > limit)
    return static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX));
  return extent;
}

BoxAxis PlainAxis(int32_t a, int32_t extent, int32_t size) noexcept {
  BoxAxis axis = BoxAxis::Make(a, extent);
  axis.size = size;
  axis.Limit(0, static_cast<int64_t>(size) - 1);
  return axis;
}

BoxAxis WrappedAxis(int32_t a, int32_t extent, int32_t size, int64_t wrapFrom, int64_t base,
                    int32_t period) noexcept {
  BoxAxis axis = BoxAxis::Make(a, extent);
  axis.size = size;
  if (period > 0) {
    axis.wrap = true;
    axis.wrapFrom = wrapFrom;
    axis.base = base;
    axis.period = period;
  } else {
    axis.Limit(0, static_cast<int64_t>(size) - 1);
  }
  return axis;
}

inline void AddWeighted(WidePixelSum& s, const Pixel& p, int64_t w) noexcept {
  s.alpha += p.alpha * w;
  s.red += p.red * w;
  s.green += p.green * w;
  s.blue += p.blue * w;
}

WidePixelSum SumRow(const Pixel* row, const BoxAxis& columns) noexcept {
  WidePixelSum s;
  if (!columns.wrap) {
    // Plain columns were limited to the row already.
    for (int64_t i = columns.from; i <= columns.to; ++i) {
      const int32_t w = columns.Weight(i);
      if (w <= 0) continue;
      AddWeighted(s, row[i], w);
    }
    return s;
  }
  for (int64_t i = columns.from; i <= columns.to; ++i) {
    const int32_t w = columns.Weight(i);
    if (w <= 0) continue;
    const int32_t c = columns.Map(i);
    if (c < 0) continue;
    AddWeighted(s, row[c], w);
  }
  return s;
}

WidePixelSum SumBox(const ImageBuffer& source, const BoxAxis& rows,
                    const BoxAxis& columns) noexcept {
  WidePixelSum total;
  if (!source.HasPixels()) return total;
  for (int64_t i = rows.from; i <= rows.to; ++i) {
    const int64_t w = rows.Weight(i);
    if (w <= 0) continue;
    const int32_t r = rows.Map(i);
    if (r < 0) continue;
    const WidePixelSum s = SumRow(source.RowPixels(r), columns);
    total.alpha += (s.alpha * w) >> 8;
    total.red += (s.red * w) >> 8;
    total.green += (s.green * w) >> 8;
    total.blue += (s.blue * w) >> 8;
  }
  return total;
}

// The box area in pixels from the 16.16 edges with their low 8 bits
// cleared; a negative area is negated and 0 counts as 1.
float BoxArea(int32_t x, int32_t w, int32_t y, int32_t h) noexcept {
  const int64_t mask = ~static_cast<int64_t>(0xff);
  const int64_t dx = ((static_cast<int64_t>(x) + w) & mask) - (static_cast<int64_t>(x) & mask);
  const int64_t dy = ((static_cast<int64_t>(y) + h) & mask) - (static_cast<int64_t>(y) & mask);
  float area =
      static_cast<float>(static_cast<double>(dx) / 65536.0 * static_cast<double>(dy) / 65536.0);
  if (area < 0.0f) area = -area;
  if (area == 0.0f) area = 1.0f;
  return area;
}

// Sums are never negative and divisors are positive (possibly infinite), so
// the quotient is a finite non-negative number or +0.
inline uint8_t Average(int64_t sum, double divisor) noexcept {
  const double q = static_cast<double>(sum) / divisor;
  return q < 255.0 ? static_cast<uint8_t>(static_cast<int32_t>(q)) : 255;
}

void Finish(Pixel& out, const WidePixelSum& s, float colourArea, float alphaArea) noexcept {
  const double colourDivisor = static_cast<double>(colourArea) * 255.0;
  out.alpha = Average(s.alpha, static_cast<double>(alphaArea) * 255.0);
  out.red = Average(s.red, colourDivisor);
  out.green = Average(s.green, colourDivisor);
  out.blue = Average(s.blue, colourDivisor);
}

// The weights an axis gives the pixels it visits, in 1/256 pixel.
int64_t WeightOf(const BoxAxis& axis) noexcept {
  int64_t total = 0;
  for (int64_t i = axis.from; i <= axis.to; ++i) {
    const int32_t w = axis.Weight(i);
    if (w > 0 && axis.Map(i) >= 0) total += w;
  }
  return total;
}

// The area the sums of a plain box carry: its rows' weights times its
// columns' over 65536, as a float; 1 when it weighs nothing.
float WeighedArea(const BoxAxis& rows, const BoxAxis& columns) noexcept {
  const double area =
      static_cast<double>(WeightOf(rows)) * static_cast<double>(WeightOf(columns)) / 65536.0;
  return area > 0.0 ? static_cast<float>(area) : 1.0f;
}

// One axis [a, a + e) of a box the rule redraws, e under a pixel, on
// pixels that end at `end`: inside one pixel it becomes that pixel; across
// a pixel's edge its larger part fills that part's pixel and its smaller
// part takes, beside the edge, the whole number of 1/256 steps nearest to
// 256 times the smaller's length over the larger's; without extent it is
// the pixel it lies in, the last one when it lies on the far edge.
void RedrawAxis(int64_t& a, int64_t& e, int64_t end) noexcept {
  constexpr double kPixel = 65536.0;
  const double from = static_cast<double>(a) / kPixel;
  const double to = static_cast<double>(a + e) / kPixel;
  const double pixel = std::floor(from);
  if (e == 0) {
    const double lies = from == static_cast<double>(end) ? from - 1.0 : pixel;
    a = static_cast<int64_t>(lies * kPixel);
    e = 65536;
    return;
  }
  const double edge = pixel + 1.0;
  if (to <= edge) {
    a = static_cast<int64_t>(pixel * kPixel);
    e = 65536;
    return;
  }
  const double before = edge - from, after = to - edge;
  const int64_t smaller = std::lround(256.0 * std::min(before, after) / std::max(before, after));
  const int64_t at = static_cast<int64_t>(edge * kPixel);
  a = before >= after ? at - 65536 : at - smaller * 256;
  e = 65536 + smaller * 256;
}

// Bounding box of a footprint.
struct Bounds {
  double vMin, vMax, hMin, hMax;
};

Bounds BoundsOf(const FloatPoint* q) noexcept {
  Bounds b{q[0].v, q[0].v, q[0].h, q[0].h};
  for (int i = 1; i < 4; ++i) {
    b.vMin = std::min<double>(b.vMin, q[i].v);
    b.vMax = std::max<double>(b.vMax, q[i].v);
    b.hMin = std::min<double>(b.hMin, q[i].h);
    b.hMax = std::max<double>(b.hMax, q[i].h);
  }
  return b;
}

inline bool IsSmall(const Bounds& b) noexcept {
  return ToFixed16(b.hMax - b.hMin) < kFootprintThreshold &&
         ToFixed16(b.vMax - b.vMin) < kFootprintThreshold;
}

// A small footprint's centre on an axis of pixel centres first..last: one
// moved across a seam of period `period` (0: not moved) and lying half a
// pixel or more past the last centre is taken back by the period; one
// then within half a pixel outside first..last reads the edge pixel rather
// than fading into the transparent beyond.
inline float OnTheTexture(float a, int32_t first, int32_t last, int32_t period) noexcept {
  if (period > 0 && a >= last + 0.5) a = static_cast<float>(a - static_cast<double>(period));
  if (last >= first && a >= first - 0.5 && a <= last + 0.5) {
    return std::clamp(a, static_cast<float>(first), static_cast<float>(last));
  }
  return a;
}

struct Axis {
  int32_t first, last, period;
};

inline void BilinearAtCentre(const Bounds& b, const ImageBuffer& source, Pixel& out,
                             const Axis& rows, const Axis& columns) noexcept {
  const double dv = b.vMax - b.vMin;
  const double dh = b.hMax - b.hMin;
  reference::BilinearSample(
      OnTheTexture(static_cast<float>(b.vMin + dv * 0.5 - 0.5), rows.first, rows.last, rows.period),
      OnTheTexture(static_cast<float>(b.hMin + dh * 0.5 - 0.5), columns.first, columns.last,
                   columns.period),
      source, out);
}

inline void BilinearAtCentre(const Bounds& b, const ImageBuffer& source, Pixel& out) noexcept {
  BilinearAtCentre(b, source, out, Axis{0, source.Height() - 1, 0}, Axis{0, source.Width() - 1, 0});
}

// Moves every corner below `below` by `by` on one axis.
void ShiftCornersV(FloatPoint* q, double below, double by) noexcept {
  for (int i = 0; i < 4; ++i)
    if (q[i].v < below) q[i].v = static_cast<float>(q[i].v + by);
}
void ShiftCornersH(FloatPoint* q, double below, double by) noexcept {
  for (int i = 0; i < 4; ++i)
    if (q[i].h < below) q[i].h = static_cast<float>(q[i].h + by);
}

void CopyQuad(const FloatQuad in, FloatPoint* out) noexcept {
  for (int i = 0; i < 4; ++i) out[i] = in[i];
}

// One wrapped axis of a texture: a footprint wider than `half` straddles the
// seam, and its corners below `below` move on by `period`.
struct Seam {
  double half;
  double below;
  double period;
};

// A footprint made whole across the seams (`rows` null: rows do not wrap):
// its box (in 16.16 through X16, W16, Y16, H16) and which axes moved.
struct SeamedFootprint {
  Bounds b{};
  bool movedV = false;
  bool movedH = false;

  int32_t X16() const noexcept { return ToFixed16(b.hMin); }
  int32_t W16() const noexcept { return ToFixed16(b.hMax - b.hMin); }
  int32_t Y16() const noexcept { return ToFixed16(b.vMin); }
  int32_t H16() const noexcept { return ToFixed16(b.vMax - b.vMin); }
};

SeamedFootprint AcrossSeams(const FloatQuad quad, const Seam* rows, const Seam& columns) noexcept {
  FloatPoint q[4];
  CopyQuad(quad, q);
  SeamedFootprint f;
  f.b = BoundsOf(q);
  if (rows && f.b.vMax - f.b.vMin > rows->half) {
    ShiftCornersV(q, rows->below, rows->period);
    f.b = BoundsOf(q);
    f.movedV = true;
  }
  if (f.b.hMax - f.b.hMin > columns.half) {
    ShiftCornersH(q, columns.below, columns.period);
    f.b = BoundsOf(q);
    f.movedH = true;
  }
  return f;
}

}  // namespace

FixedBox WeighableBox(FixedBox box, int64_t columnEnd, int64_t rowEnd) noexcept {
  if (box.w < 0 || box.h < 0) return box;
  // L: what the rows' shifts can cost a uniform value, 65536 n / (255 R C)
  // for R rows and C columns of steps and the n rows of positive weight.
  const BoxAxis rows = BoxAxis::Make(box.y, box.h);
  int64_t n = 0;
  for (int64_t i = rows.first; i <= rows.last; ++i) n += rows.Weight(i) > 0 ? 1 : 0;
  auto steps = [](int32_t a, int32_t e) {  // between the edges, each truncated to a step
    return static_cast<int64_t>(std::floor((static_cast<double>(a) + e) / 256.0) -
                                std::floor(a / 256.0));
  };
  const int64_t R = steps(box.y, box.h), C = steps(box.x, box.w);
  if (255 * R * C > 65536 * n) return box;  // L < 1: loses under a level
  int64_t x = box.x, w = box.w, y = box.y, h = box.h;
  if (C < 23) RedrawAxis(x, w, columnEnd);
  if (R < 23) RedrawAxis(y, h, rowEnd);
  for (const int64_t edge : {x, x + w, y, y + h}) {
    if (edge < INT32_MIN || edge > INT32_MAX) return box;
  }
  return FixedBox{static_cast<int32_t>(x), static_cast<int32_t>(w), static_cast<int32_t>(y),
                  static_cast<int32_t>(h)};
}

namespace {

// WeighableBox on a box given edge by edge.
void Redraw(int32_t& x, int32_t& w, int32_t& y, int32_t& h, int64_t columnEnd,
            int64_t rowEnd) noexcept {
  const FixedBox box = WeighableBox(FixedBox{x, w, y, h}, columnEnd, rowEnd);
  x = box.x;
  w = box.w;
  y = box.y;
  h = box.h;
}

}  // namespace

void BilinearSample(float v, float h, const ImageBuffer& source, Pixel& out) noexcept {
  const int32_t height = source.Height();
  const int32_t width = source.Width();
  // A whole pixel or more outside (and NaN): transparent.
  if (!(v > -1.0f && static_cast<double>(v) < height + 1.0 && h > -1.0f &&
        static_cast<double>(h) < width + 1.0) ||
      !source.HasPixels()) {
    out = kClear;
    return;
  }
  // v and h are finite and small here: floor by truncation and a step down.
  int32_t r0 = static_cast<int32_t>(v);
  if (static_cast<float>(r0) > v) --r0;
  int32_t c0 = static_cast<int32_t>(h);
  if (static_cast<float>(c0) > h) --c0;
  const float fy = static_cast<float>(static_cast<double>(v) - r0);
  const float fx = static_cast<float>(static_cast<double>(h) - c0);
  const float w11 = static_cast<float>(static_cast<double>(fx) * fy);
  const float w01 = static_cast<float>(static_cast<double>(fx) - w11);
  const float w10 = static_cast<float>(static_cast<double>(fy) - w11);
  const float w00 = static_cast<float>(w11 - (static_cast<double>(fx) + fy - 1.0));
  Pixel p00, p01, p10, p11;
  if (r0 >= 0 && c0 >= 0 && r0 + 1 < height && c0 + 1 < width) {
    const Pixel* top = source.RowPixels(r0) + c0;
    const Pixel* below = source.RowPixels(r0 + 1) + c0;
    p00 = top[0];
    p01 = top[1];
    p10 = below[0];
    p11 = below[1];
  } else {
    // At the border: neighbours outside count as transparent.
    auto at = [&](int32_t r, int32_t c) {
      return (r >= 0 && r < height && c >= 0 && c < width) ? source.RowPixels(r)[c] : kClear;
    };
    p00 = at(r0, c0);
    p01 = at(r0, c0 + 1);
    p10 = at(r0 + 1, c0);
    p11 = at(r0 + 1, c0 + 1);
  }
  // The weights sum to 1 up to rounding, so the blend is a finite value
  // within a hair of 0..255.
  auto mix = [&](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const int32_t t =
        static_cast<int32_t>(static_cast<double>(w00) * a + static_cast<double>(w01) * b +
                             static_cast<double>(w10) * c + static_cast<double>(w11) * d);
    return ClampToByte(t);
  };
  out.alpha = mix(p00.alpha, p01.alpha, p10.alpha, p11.alpha);
  out.red = mix(p00.red, p01.red, p10.red, p11.red);
  out.green = mix(p00.green, p01.green, p10.green, p11.green);
  out.blue = mix(p00.blue, p01.blue, p10.blue, p11.blue);
}

void BoxAverage(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                int32_t h) noexcept {
  Redraw(x, w, y, h, source.Width(), source.Height());
  BoxAxis rows = BoxAxis::Make(y, h);
  if (rows.first == -1) rows.first = rows.from = 0;  // a box starting just above reads row 0
  rows.size = source.Height();
  rows.Limit(0, static_cast<int64_t>(rows.size) - 1);
  const BoxAxis columns = PlainAxis(x, w, source.Width());
  const float area = BoxArea(x, w, y, h);
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageWrappedX(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                        int32_t h, int32_t count) noexcept {
  w = CutToPeriod(w, count);
  Redraw(x, w, y, h, source.Width(), source.Height());
  const BoxAxis rows = PlainAxis(y, h, source.Height());
  const BoxAxis columns = WrappedAxis(x, w, source.Width(), count, 0, count);
  const float area = BoxArea(x, w, y, h);
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageWrappedY(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                        int32_t h, int32_t count) noexcept {
  h = CutToPeriod(h, count);
  Redraw(x, w, y, h, source.Width(), source.Height());
  const BoxAxis rows = WrappedAxis(y, h, source.Height(), count, 0, count);
  const BoxAxis columns = PlainAxis(x, w, source.Width());
  const float area = BoxArea(x, w, y, h);
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageWrappedXY(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                         int32_t h, int32_t rowCount, int32_t columnCount) noexcept {
  h = CutToPeriod(h, rowCount);
  w = CutToPeriod(w, columnCount);
  Redraw(x, w, y, h, source.Width(), source.Height());
  const BoxAxis rows = WrappedAxis(y, h, source.Height(), rowCount, 0, rowCount);
  const BoxAxis columns = WrappedAxis(x, w, source.Width(), columnCount, 0, columnCount);
  const float area = BoxArea(x, w, y, h);
  Finish(out, SumBox(source, rows, columns), area, area);
}

void BoxAverageClipped(Pixel& out, const ImageBuffer& source, int32_t x, int32_t w, int32_t y,
                       int32_t h) noexcept {
  Redraw(x, w, y, h, source.Width(), source.Height());
  const BoxAxis rows = PlainAxis(y, h, source.Height());
  const BoxAxis columns = PlainAxis(x, w, source.Width());
  Finish(out, SumBox(source, rows, columns), WeighedArea(rows, columns), BoxArea(x, w, y, h));
}

void BoxAverageFootprint(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept {
  const Bounds b = BoundsOf(quad);
  reference::BoxAverageClipped(out, source, ToFixed16(b.hMin), ToFixed16(b.hMax - b.hMin),
                               ToFixed16(b.vMin), ToFixed16(b.vMax - b.vMin));
}

void SampleFootprint(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept {
  const Bounds b = BoundsOf(quad);
  if (IsSmall(b)) {
    BilinearAtCentre(b, source, out);
    return;
  }
  reference::BoxAverage(out, source, ToFixed16(b.hMin), ToFixed16(b.hMax - b.hMin),
                        ToFixed16(b.vMin), ToFixed16(b.vMax - b.vMin));
}

void SampleFootprintWrapped(Pixel& out, const ImageBuffer& source, const FloatQuad quad) noexcept {
  const int32_t W = source.Width();
  const double half = W / 2;
  const SeamedFootprint f = AcrossSeams(quad, nullptr, Seam{half, half, static_cast<double>(W)});
  if (IsSmall(f.b)) {
    BilinearAtCentre(f.b, source, out, Axis{0, source.Height() - 1, 0},
                     Axis{0, W - 1, f.movedH ? W : 0});
  } else if (f.movedH) {
    reference::BoxAverageWrappedX(out, source, f.X16(), f.W16(), f.Y16(), f.H16(), W);
  } else {
    reference::BoxAverage(out, source, f.X16(), f.W16(), f.Y16(), f.H16());
  }
}

void BoxAverageFootprintWrapped(Pixel& out, const ImageBuffer& source,
                                const FloatQuad quad) noexcept {
  const int32_t W = source.Width(), H = source.Height();
  const double halfW = W / 2, halfH = H / 2;
  const Seam rows{halfH, halfH, static_cast<double>(H)};
  const SeamedFootprint f = AcrossSeams(quad, &rows, Seam{halfW, halfW, static_cast<double>(W)});
  if (IsSmall(f.b)) {
    BilinearAtCentre(f.b, source, out, Axis{0, H - 1, f.movedV ? H : 0},
                     Axis{0, W - 1, f.movedH ? W : 0});
  } else if (f.movedV && f.movedH) {
    reference::BoxAverageWrappedXY(out, source, f.X16(), f.W16(), f.Y16(), f.H16(), H, W);
  } else if (f.movedV) {
    reference::BoxAverageWrappedY(out, source, f.X16(), f.W16(), f.Y16(), f.H16(), H);
  } else if (f.movedH) {
    reference::BoxAverageWrappedX(out, source, f.X16(), f.W16(), f.Y16(), f.H16(), W);
  } else {
    reference::BoxAverage(out, source, f.X16(), f.W16(), f.Y16(), f.H16());
  }
}

// ---------------------------------------------------------------------------
// CropSampler

namespace {

// Rows or columns clamped to [lo, hi] of the crop and to the source.
BoxAxis CropAxis(int32_t a, int32_t extent, int32_t lo, int32_t hi, int32_t size) noexcept {
  BoxAxis axis = PlainAxis(a, extent, size);
  axis.Limit(lo, hi);
  return axis;
}

}  // namespace

void CropBoxAverage(const CropSampler& crop, Pixel& out, int32_t x, int32_t w, int32_t y,
                    int32_t h) noexcept {
  KORVO_CROP_FIELDS
  if (!source) {
    out = kClear;
    return;
  }
  Redraw(x, w, y, h, std::min<int32_t>(right, source->Width()),
         std::min<int32_t>(bottom, source->Height()));
  const BoxAxis rows = CropAxis(y, h, top, lastRow, source->Height());
  const BoxAxis columns = CropAxis(x, w, left, lastColumn, source->Width());
  Finish(out, SumBox(*source, rows, columns), WeighedArea(rows, columns), BoxArea(x, w, y, h));
}

void CropBoxAverageWrappedX(const CropSampler& crop, Pixel& out, int32_t x, int32_t w, int32_t y,
                            int32_t h) noexcept {
  KORVO_CROP_FIELDS
  if (!source) {
    out = kClear;
    return;
  }
  w = CutToPeriod(w, cropWidth);
  Redraw(x, w, y, h, std::min<int32_t>(right, source->Width()), source->Height());
  const BoxAxis rows = PlainAxis(y, h, source->Height());
  const BoxAxis columns = WrappedAxis(x, w, source->Width(), right, left, cropWidth);
  const float area = BoxArea(x, w, y, h);
  Finish(out, SumBox(*source, rows, columns), area, area);
}

void CropBoxAverageWrappedXY(const CropSampler& crop, Pixel& out, int32_t x, int32_t w, int32_t y,
                             int32_t h) noexcept {
  KORVO_CROP_FIELDS
  if (!source) {
    out = kClear;
    return;
  }
  w = CutToPeriod(w, cropWidth);
  h = CutToPeriod(h, sourceHeight);
  Redraw(x, w, y, h, std::min<int32_t>(right, source->Width()),
         std::min<int32_t>(bottom, source->Height()));
  const BoxAxis rows = WrappedAxis(y, h, source->Height(), bottom, 0, sourceHeight);
  const BoxAxis columns = WrappedAxis(x, w, source->Width(), right, left, cropWidth);
  const float area = BoxArea(x, w, y, h);
  Finish(out, SumBox(*source, rows, columns), area, area);
}

void CropBoxAverageFootprint(const CropSampler& crop, Pixel& out, const FloatQuad quad) noexcept {
  KORVO_CROP_FIELDS
  const Bounds b = BoundsOf(quad);
  CropBoxAverage(crop, out, ToFixed16(b.hMin), ToFixed16(b.hMax - b.hMin), ToFixed16(b.vMin),
                 ToFixed16(b.vMax - b.vMin));
}

void CropSampleFootprintWrapped(const CropSampler& crop, Pixel& out,
                                const FloatQuad quad) noexcept {
  KORVO_CROP_FIELDS
  if (!source) {
    out = kClear;
    return;
  }
  const SeamedFootprint f =
      AcrossSeams(quad, nullptr, Seam{halfCropWidth, centreColumn, static_cast<double>(cropWidth)});
  if (IsSmall(f.b)) {
    BilinearAtCentre(
        f.b, *source, out, Axis{0, source->Height() - 1, 0},
        f.movedH ? Axis{left, lastColumn, cropWidth} : Axis{0, source->Width() - 1, 0});
  } else if (f.movedH) {
    CropBoxAverageWrappedX(crop, out, f.X16(), f.W16(), f.Y16(), f.H16());
  } else {
    reference::BoxAverage(out, *source, f.X16(), f.W16(), f.Y16(), f.H16());
  }
}

void CropBoxAverageFootprintWrapped(const CropSampler& crop, Pixel& out,
                                    const FloatQuad quad) noexcept {
  KORVO_CROP_FIELDS
  if (!source) {
    out = kClear;
    return;
  }
  const Seam rows{halfSourceHeight, centreRow, static_cast<double>(sourceHeight)};
  const SeamedFootprint f =
      AcrossSeams(quad, &rows, Seam{halfCropWidth, centreColumn, static_cast<double>(cropWidth)});
  if (IsSmall(f.b)) {
    BilinearAtCentre(
        f.b, *source, out, Axis{0, sourceHeight - 1, f.movedV ? sourceHeight : 0},
        f.movedH ? Axis{left, lastColumn, cropWidth} : Axis{0, source->Width() - 1, 0});
  } else if (f.movedV) {
    CropBoxAverageWrappedXY(crop, out, f.X16(), f.W16(), f.Y16(), f.H16());
  } else if (f.movedH) {
    CropBoxAverageWrappedX(crop, out, f.X16(), f.W16(), f.Y16(), f.H16());
  } else {
    reference::BoxAverage(out, *source, f.X16(), f.W16(), f.Y16(), f.H16());
  }
}

#undef KORVO_CROP_FIELDS

// ---------------------------------------------------------------------------
// Box blur

namespace {

void BlurLine(const Pixel* in, intptr_t inStep, Pixel* out, intptr_t outStep, int32_t n,
              int32_t outCount, int32_t reach) noexcept {
  int32_t a = 0, r = 0, g = 0, b = 0;
  auto add = [&](const Pixel& p, int32_t sign) {
    a += sign * p.alpha;
    r += sign * p.red;
    g += sign * p.green;
    b += sign * p.blue;
  };
  const int32_t firstRight = std::min(reach, n - 1);
  for (int32_t k = 0; k <= firstRight; ++k) add(in[k * inStep], 1);
  for (int32_t i = 0; i < outCount; ++i) {
    const int32_t lo = std::max(i - reach, 0);
    const int32_t hi = std::min(i + reach, n - 1);
    const uint32_t count = static_cast<uint32_t>(hi - lo + 1);
    out[i * outStep] = Pixel(ClampToByte(static_cast<uint32_t>(a) / count),
                             ClampToByte(static_cast<uint32_t>(r) / count),
                             ClampToByte(static_cast<uint32_t>(g) / count),
                             ClampToByte(static_cast<uint32_t>(b) / count));
    if (i + 1 + reach <= n - 1) add(in[(i + 1 + reach) * inStep], 1);
    if (i - reach >= 0) add(in[(i - reach) * inStep], -1);
  }
}

}  // namespace

void BoxBlur(const ImageBuffer& source, ImageBuffer& scratch, ImageBuffer& destination,
             int16_t radius, bool fields) noexcept {
  if (!source.HasPixels()) return;
  if (!scratch.Reallocate(source.Bounds()) || !scratch.HasPixels()) return;
  if (!destination.HasPixels()) return;
  const int32_t width = source.Width();
  const int32_t height = source.Height();
  const int32_t r = std::max<int32_t>(radius, 0);
  for (int32_t row = 0; row < height; ++row) {
    BlurLine(source.RowPixels(row), 1, scratch.RowPixels(row), 1, width, width, 2 * r);
  }
  const int32_t reachV = fields ? r : 2 * r;
  const int32_t outWidth = std::min<int32_t>(width, destination.Width());
  const int32_t outHeight = std::min<int32_t>(height, destination.Height());
  const intptr_t inStep = scratch.RowBytes() / static_cast<intptr_t>(sizeof(Pixel));
  const intptr_t outStep = destination.RowBytes() / static_cast<intptr_t>(sizeof(Pixel));
  for (int32_t column = 0; column < outWidth; ++column) {
    BlurLine(scratch.RowPixels(0) + column, inStep, destination.RowPixels(0) + column, outStep,
             height, outHeight, reachV);
  }
}

}  // namespace korvo::reference
