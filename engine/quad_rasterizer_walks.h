// The quad rasterizer's two walks, templates over the sink they hand
// their pieces to: WalkBands walks an outline in bands from its top vertex
// down, WalkColumns the columns of one band with each column's exact
// coverage (and, asked, its source corners). The span jobs, the quad front
// end and the polygon filler of quad_rasterizer.cpp instantiate them with
// sinks of their own. Private to the rasterizer, and included by
// quad_rasterizer.cpp alone: the walks and their helpers keep internal
// linkage, as they had there, so that the compiler still sees every caller
// when it decides what to inline.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/pixel.h"
#include "engine/quad_rasterizer_kernels.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

using quad_kernels::Corner;
using quad_kernels::SidePoint;

// ---------------------------------------------------------------------------
// Edge walk

// A position on an edge chain: destination x and the source (u, v) there.
struct ChainPoint {
  float x = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
};

struct Outline {
  const FloatPoint* points;        // destination outline
  const FloatPoint* sourcePoints;  // the source position of each point, or null
  int32_t count;
};

struct Chain {
  int32_t start;
  int32_t end;
};

// The chain's point at height y on its current edge. The fraction along the
// edge is kept within the edge, so a chain that lags behind (at most one
// edge per band) reads its end point rather than extrapolating.
ChainPoint Evaluate(const Outline& o, const Chain& c, double y) noexcept {
  const FloatPoint& s = o.points[c.start];
  const FloatPoint& e = o.points[c.end];
  const double extent = static_cast<double>(e.v) - s.v;
  ChainPoint p;
  if (extent == 0.0) {
    p.x = e.h;
    if (o.sourcePoints) {
      p.u = o.sourcePoints[c.end].h;
      p.v = o.sourcePoints[c.end].v;
    }
    return p;
  }
  const double t = std::min(y - s.v, extent);
  double f = t / extent;
  f = f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
  p.x = static_cast<float>(s.h + (static_cast<double>(e.h) - s.h) * f);
  if (o.sourcePoints) {
    const FloatPoint& ss = o.sourcePoints[c.start];
    const FloatPoint& se = o.sourcePoints[c.end];
    p.u = static_cast<float>(ss.h + (static_cast<double>(se.h) - ss.h) * f);
    p.v = static_cast<float>(ss.v + (static_cast<double>(se.v) - ss.v) * f);
  }
  return p;
}

// One band as the walk hands it on: its top, its height, the rows's index in
// the destination and the chains' points at its top and bottom. rowGoesOn:
// the next band lies on the same row (the rest of the scanline below a
// first band lowered to a short edge); the bands of one row together cover
// it, and their coverages add up.
struct Band {
  double top;
  float height;
  int32_t row;
  ChainPoint a0, a1, b0, b1;
  bool rowGoesOn;
};

// Where the bands below a first band lowered to a short edge lie.
enum class BandRows {
  // On the scanlines: the rest of the first one is a band of its own on
  // the same row, and every later band is a whole scanline (coverage).
  kScanlines,
  // Offset by the first band's height (draft).
  kOffset,
};

// Walks the outline in bands from its top vertex down and calls emit for
// every band whose top lies on a destination row [destTop, destBottom).
// Bands above the destination are skipped in whole steps where no edge
// changes, and the walk ends at the destination's bottom, so the cost is
// that of the visible part plus a few steps per vertex.
template <typename Emit>
void WalkBands(const Outline& o, int32_t destTop, int32_t destBottom, BandRows rows,
               Emit&& emit) noexcept {
  const int32_t n = o.count;
  const FloatPoint* P = o.points;
  int32_t top = 0;
  float vmax = P[0].v;
  for (int32_t i = 1; i < n; ++i) {
    if (P[i].v < P[top].v) top = i;
    vmax = std::max(vmax, P[i].v);
  }
  auto prev = [n](int32_t i) { return (i - 1 + n) % n; };
  auto next = [n](int32_t i) { return (i + 1) % n; };

  Chain a{top, prev(top)};
  if (P[a.end].v == P[top].v) a = {a.end, prev(a.end)};
  Chain b{top, next(top)};
  if (P[b.end].v == P[top].v) b = {b.end, next(b.end)};

  const double y0 = P[top].v;
  const double ceiling = std::ceil(y0);
  double h0 = ceiling == y0 ? 1.0 : ceiling - y0;
  // A first band is lowered to a shorter first edge; an edge without height
  // (a second horizontal edge at the top) cannot lower it to nothing.
  const double extentA = static_cast<double>(P[a.end].v) - P[a.start].v;
  const double extentB = static_cast<double>(P[b.end].v) - P[b.start].v;
  if (extentA > 0.0 && extentA < h0) h0 = extentA;
  if (extentB > 0.0 && extentB < h0) h0 = extentB;

  auto advance = [&](double y1) {
    if (a.end != b.end && P[a.end].v < y1) a = {a.end, prev(a.end)};
    if (a.end != b.end && P[b.end].v < y1) b = {b.end, next(b.end)};
  };
  auto emitBand = [&](double y, double y1, const ChainPoint& a0, const ChainPoint& a1,
                      const ChainPoint& b0, const ChainPoint& b1, bool rowGoesOn) {
    if (y < destTop) return;
    Band band{y, static_cast<float>(y1 - y), FloorToInt32(y) - destTop, a0, a1, b0, b1, rowGoesOn};
    emit(band);
  };

  // The first band.
  double y = y0;
  ChainPoint a0 = Evaluate(o, a, y);
  ChainPoint b0 = Evaluate(o, b, y);
  if (!(y < vmax) || !(y < destBottom)) return;
  // Emits the band from y down to y1 and moves the chain points to y1.
  auto bandTo = [&](double y1, bool rowGoesOn = false) {
    advance(y1);
    const ChainPoint a1 = Evaluate(o, a, y1);
    const ChainPoint b1 = Evaluate(o, b, y1);
    emitBand(y, y1, a0, a1, b0, b1, rowGoesOn);
    a0 = a1;
    b0 = b1;
  };
  // A first band lowered to a short edge ends inside its scanline; the rest
  // of that scanline is a band of its own, on the same row. A band one
  // scanline high from there would straddle two scanlines and lay the lower
  // one's coverage on the upper row: the whole outline drawn up to a pixel
  // higher than it lies, and a seam where it meets an outline walked from
  // another offset. Draft keeps the offset: it lays no coverage, and draws
  // each band's top span whole on its row, so each row shows the outline's
  // width at the same height in it; from the scanlines, a row the outline
  // only reaches into at its top would be drawn whole.
  const double y1First = y + h0;
  const double rowEnd = std::ceil(y1First);
  const bool rowGoesOn = rows == BandRows::kScanlines && y1First < vmax && y1First != rowEnd;
  bandTo(y1First, rowGoesOn);
  y = y1First;
  if (rowGoesOn) {
    bandTo(std::min(rowEnd, static_cast<double>(vmax)));
    y = rowEnd;
  }

  // Every later band is one scanline high (the last one up to vmax). Its top
  // is base + k, so a skip of J bands lands exactly where J steps would.
  const double base = y;
  int64_t k = 0;
  while (y < vmax && y < destBottom) {
    if (y + 1.0 < destTop) {
      auto skippable = [&](int64_t j) {
        const double yj = base + static_cast<double>(k + j);
        if (!(yj - 1.0 < destTop)) return false;
        if (a.end != b.end && (P[a.end].v < yj || P[b.end].v < yj)) return false;
        return true;
      };
      double limit = std::ceil(destTop - y);
      if (a.end != b.end) {
        limit = std::min(limit, std::floor(P[a.end].v - y));
        limit = std::min(limit, std::floor(P[b.end].v - y));
      }
      int64_t jump = limit > 0.0 ? static_cast<int64_t>(limit) : 0;  // |limit| < 2^26
      // In exact arithmetic the first guess is skippable; the check only
      // guards the last step against rounding.
      for (int tries = 0; jump > 0 && !skippable(jump); ++tries) jump = tries < 4 ? jump - 1 : 0;
      if (jump > 0) {
        k += jump;
        y = base + static_cast<double>(k);
        a0 = Evaluate(o, a, y);
        b0 = Evaluate(o, b, y);
        continue;
      }
    }
    const double y1 = std::min(y + 1.0, static_cast<double>(vmax));
    bandTo(y1);
    if (y1 >= vmax) break;
    ++k;
    y = base + static_cast<double>(k);  // equals y1
  }
}

// ---------------------------------------------------------------------------
// Column walk of one band

struct Side {
  SidePoint top;
  SidePoint bottom;
  double xmin;
  double xmax;
  double dx;
  bool minAtTop;  // the top point is the left end (dx != 0)
};

Side MakeSide(const SidePoint& top, const SidePoint& bottom) noexcept {
  Side s{top, bottom, std::min(top.x, bottom.x), std::max(top.x, bottom.x), 0.0, top.x < bottom.x};
  s.dx = s.xmax - s.xmin;
  return s;
}

Corner ToCorner(const SidePoint& p) noexcept { return {p.u, p.v}; }

Corner Lerp(const SidePoint& a, const SidePoint& b, double f) noexcept {
  return {static_cast<float>(a.u + (static_cast<double>(b.u) - a.u) * f),
          static_cast<float>(a.v + (static_cast<double>(b.v) - a.v) * f)};
}

// The integral over [x0, x1] of a height that is 0 before lo, rises
// evenly to h from lo to hi = lo + dx and stays h after it (a step at lo
// when dx is 0): the band's height right of a side running from lo to hi.
double RampIntegral(double lo, double hi, double dx, double h, double x0, double x1) noexcept {
  double area = 0.0;
  const double flat = std::max(x0, hi);
  if (x1 > flat) area += h * (x1 - flat);
  if (dx != 0.0) {
    const double p = std::max(x0, lo);
    const double q = std::min(x1, hi);
    if (q > p) area += ((p - lo) + (q - lo)) * h / dx * (q - p) / 2.0;
  }
  return area;
}

// The area of a band between its sides L and R over [x0, x1], exact for
// straight sides that do not cross: at each x the heights right of L and
// left of R overlap by the height between them, so the area is the two
// integrals less the band's own. For a column that both sides reach into,
// where the column rules of WalkColumns, each following one side, fail.
double AreaBetween(const Side& L, const Side& R, double h, double x0, double x1) noexcept {
  // Left of R is right of R mirrored (x to -x), which negation keeps exact.
  const double right = RampIntegral(L.xmin, L.xmax, L.dx, h, x0, x1);
  const double left = RampIntegral(-R.xmax, -R.xmin, R.dx, h, -x1, -x0);
  const double area = right + left - h * (x1 - x0);
  // Sides that cross (where a chain cuts a vertex's corner off a sliver)
  // can give less than nothing, which would take from another band's
  // coverage on the same row.
  return std::max(area, 0.0);
}

// Everything a drawn column gets: its destination column (in the
// destination's coordinates), the covered area and its four source corners.
struct Column {
  int32_t column;
  double area;
  Corner leftTop, rightTop, leftBottom, rightBottom;
};

// The source position at X along a band's top or bottom edge, from the
// left side's end `from` to the right side's end `to`, `width` apart.
inline Corner AlongEdge(const SidePoint& from, const SidePoint& to, double width,
                        double X) noexcept {
  const double d = std::min(X - from.x, width);
  if (width == 0.0 || d == 0.0) return ToCorner(from);
  if (d == width) return ToCorner(to);
  return Lerp(from, to, d / width);
}

// AlongEdge at X = base, base + 1, ... for `count` positions (rounded up to
// a multiple of four: the arrays hold three more), into u[j] and v[j].
void AlongEdgeRun(const SidePoint& from, const SidePoint& to, double width, double base,
                  int32_t count, float* u, float* v) noexcept {
  for (int32_t j = 0; j < count; ++j) {
    const Corner c = AlongEdge(from, to, width, base + static_cast<double>(j));
    u[j] = c.u;
    v[j] = c.v;
  }
}

// The band's top and bottom edges between its sides, for the sink of a
// batched column walk to work out the corners of a run of columns itself.
struct EdgeLines {
  const SidePoint* topFrom;
  const SidePoint* topTo;
  double topWidth;
  const SidePoint* bottomFrom;
  const SidePoint* bottomTo;
  double bottomWidth;
};

// Walks the columns of one band between sides L and R with the exact
// coverage of each pixel column, drawing only columns in
// [destLeft, destRight). WithCorners computes the source corners too.
// Batched (with corners): a run of whole columns between the two sides
// (each covered by the band's height) goes to draw.Interior(lines, first
// column's left x, count, top, bottom) instead, with top and bottom the
// first column's left corners, to be left at the last one's right corners;
// all other columns to draw(column).
template <bool WithCorners, typename Draw, bool Batched = false>
void WalkColumns(const Side& L, const Side& R, double h, int32_t destLeft, int32_t destRight,
                 Draw&& draw) noexcept {
  const double xStart = L.xmin;
  const double xEnd = R.xmax;
  if (!(xEnd > xStart)) return;
  const double xLimit = std::min(xEnd, static_cast<double>(destRight));
  const double topWidth = std::fabs(R.top.x - L.top.x);
  const double bottomWidth = std::fabs(R.bottom.x - L.bottom.x);

  // Along the band's top or bottom edge, from the left side's end `from` to
  // the right side's end `to`, `width` apart.
  auto alongEdge = [](const SidePoint& from, const SidePoint& to, double width,
                      double X) -> Corner {
    if constexpr (!WithCorners) {
      return {};
    } else {
      return AlongEdge(from, to, width, X);
    }
  };
  auto topLine = [&](double X) { return alongEdge(L.top, R.top, topWidth, X); };
  auto bottomLine = [&](double X) { return alongEdge(L.bottom, R.bottom, bottomWidth, X); };
  // From a side's end at its xmin towards its other end.
  auto alongSide = [&](const Side& s, double X) -> Corner {
    if constexpr (!WithCorners) {
      return {};
    } else {
      const SidePoint& from = s.minAtTop ? s.top : s.bottom;
      const SidePoint& to = s.minAtTop ? s.bottom : s.top;
      const double f = (X - s.xmin) / s.dx;
      if (f == 1.0) return ToCorner(to);
      return Lerp(from, to, f);
    }
  };

  Column col{};
  // The covered height at the left of the column in hand, as the column
  // before it left it; each column's rule below follows one side, and
  // takes the area from it and this height.
  double hc = h;
  // The covered height at x after a column both sides reach into, for a
  // rule that follows one side in the next.
  auto heightAt = [&](double x) {
    const bool onLeft = L.dx != 0.0 && x < L.xmax;
    const bool onRight = R.dx != 0.0 && x > R.xmin;
    const double hl = onLeft ? (x - L.xmin) * h / L.dx : h;
    const double hr = onRight ? (x < R.xmax ? (R.xmax - x) * h / R.dx : 0.0) : h;
    return std::max(hl + hr - h, 0.0);
  };
  Corner rightTop{};
  Corner rightBottom{};

  // First column: from xStart to the next pixel boundary. Its height is
  // carried whether it is drawn or not: the next column starts where it
  // ends.
  const double firstBoundary = std::ceil(xStart);
  const double w = std::min(firstBoundary - xStart, xEnd - xStart);
  {
    const double X = xStart + w;
    Corner lt, lb;
    if (L.dx == 0.0 || w > L.dx) {
      lt = ToCorner(L.top);
      lb = ToCorner(L.bottom);
      rightTop = topLine(X);
      rightBottom = bottomLine(X);
    } else if (L.minAtTop) {
      lt = lb = ToCorner(L.top);
      rightTop = topLine(X);
      rightBottom = alongSide(L, X);
    } else {
      lt = lb = ToCorner(L.bottom);
      rightTop = alongSide(L, X);
      rightBottom = bottomLine(X);
    }
    if (R.xmin < X) {  // R reaches into the column too
      col.area = AreaBetween(L, R, h, xStart, X);
      hc = heightAt(X);
    } else if (L.dx != 0.0 && w <= L.dx) {
      const double hp = w == L.dx ? h : h * w / L.dx;
      col.area = w * hp / 2.0;
      hc = hp;
    } else {
      col.area = (2.0 * w - L.dx) * h / 2.0;
    }
    if (destLeft <= xStart && xStart < destRight && w > 0.0) {
      col.column = FloorToInt32(xStart);
      col.leftTop = lt;
      col.leftBottom = lb;
      col.rightTop = rightTop;
      col.rightBottom = rightBottom;
      draw(col);
    }
  }

  // Middle columns [xc, xc + 1). The right corners and the carried height of
  // a column depend only on its position, so columns left of the
  // destination are skipped by evaluating just the one before the first
  // visible column.
  const bool rightMaxAtTop = R.top.x > R.bottom.x;
  const double middleEnd = std::floor(xLimit);
  auto middle = [&](double xc, double& area) {
    const double X = xc + 1.0;
    if (L.xmin <= xc && xc <= L.xmax && L.dx != 0.0) {
      if (X <= L.xmax) {
        if (L.minAtTop) {
          rightTop = topLine(X);
          rightBottom = alongSide(L, X);
        } else {
          rightTop = alongSide(L, X);
          rightBottom = bottomLine(X);
        }
      } else {
        rightTop = topLine(X);
        rightBottom = bottomLine(X);
      }
      if (R.xmin < X) {  // R reaches into the column too
        area = AreaBetween(L, R, h, xc, X);
        hc = heightAt(X);
      } else if (X <= L.xmax) {
        const double h1 = (X - L.xmin) * h / L.dx;
        area = (h1 + hc) / 2.0;
        hc = h1;
      } else {
        // L ends inside the column: left of its end the column is bare
        // over a triangle, from h - hc high at xc to nothing at L.xmax.
        area = h - (L.xmax - xc) * (h - hc) / 2.0;
        hc = h;
      }
    } else if (R.xmin <= X && X <= R.xmax && R.dx != 0.0) {
      if (rightMaxAtTop) {
        rightTop = topLine(X);
        rightBottom = alongSide(R, X);
      } else {
        rightTop = alongSide(R, X);
        rightBottom = bottomLine(X);
      }
      if (xc < R.xmin) {
        const double hr = h * (X - R.xmin) / R.dx;
        area = h - (X - R.xmin) * hr / 2.0;
        hc = h - hr;
      } else {
        const double h1 = (R.xmax - X) * h / R.dx;
        area = (h1 + hc) / 2.0;
        hc = h1;
      }
    } else {
      rightTop = topLine(X);
      rightBottom = bottomLine(X);
      area = h;
      hc = h;
    }
  };
  double xc = std::max(firstBoundary, static_cast<double>(destLeft));
  if (xc > firstBoundary && xc - 1.0 < middleEnd) {
    double unused = 0.0;
    middle(xc - 1.0, unused);
  }
  // The columns middle() covers by its last case.
  [[maybe_unused]] auto between = [&](double xc) {
    const double X = xc + 1.0;
    return !(L.xmin <= xc && xc <= L.xmax && L.dx != 0.0) &&
           !(R.xmin <= X && X <= R.xmax && R.dx != 0.0);
  };
  for (; xc < middleEnd; xc += 1.0) {
    if constexpr (Batched) {
      if (between(xc)) {
        // Past L's columns (xc >= ceil(L.xmin) and not on L, so beyond it)
        // a column stays between the sides until its right edge reaches
        // R.xmin: the run is a prefix, and ends at ceil(R.xmin) - 1 (whole
        // numbers below 2^25). Its ends are checked, and stepped to if the
        // check fails.
        double end = middleEnd;
        if (R.dx != 0.0) end = std::min(middleEnd, std::max(xc + 1.0, std::ceil(R.xmin) - 1.0));
        if (!between(end - 1.0) || (end < middleEnd && between(end))) {
          end = xc + 1.0;
          while (end < middleEnd && between(end)) end += 1.0;
        }
        const EdgeLines lines{&L.top, &R.top, topWidth, &L.bottom, &R.bottom, bottomWidth};
        // At most destRight - destLeft columns.
        draw.Interior(lines, xc, static_cast<int32_t>(end - xc), rightTop, rightBottom);
        hc = h;
        xc = end - 1.0;
        continue;
      }
    }
    col.leftTop = rightTop;
    col.leftBottom = rightBottom;
    middle(xc, col.area);
    col.column = static_cast<int32_t>(xc);  // a whole number inside the destination
    col.rightTop = rightTop;
    col.rightBottom = rightBottom;
    draw(col);
  }

  // Last column: from the last pixel boundary to the span's end.
  const double lastStart = std::max(firstBoundary, middleEnd);
  const double wl = xLimit - lastStart;
  if (destLeft <= lastStart && lastStart < destRight && wl > 0.0) {
    col.leftTop = rightTop;
    col.leftBottom = rightBottom;
    if (R.dx == 0.0 || lastStart >= R.xmin) {
      col.rightTop = ToCorner(R.top);
      col.rightBottom = ToCorner(R.bottom);
    } else {
      const Corner end = ToCorner(rightMaxAtTop ? R.top : R.bottom);
      col.rightTop = end;
      col.rightBottom = end;
    }
    if (L.xmax > lastStart) {  // L reaches into the column too
      col.area = AreaBetween(L, R, h, lastStart, xLimit);
    } else {
      col.area = wl <= R.dx ? hc * wl / 2.0 : (2.0 * wl - R.dx) * h / 2.0;
    }
    col.column = FloorToInt32(lastStart);
    draw(col);
  }
}

// The bands of a walk, a row at a time: a band alone on its row goes to
// one(band); the bands that share a row (rowGoesOn on all but the last, at
// most kRowBands of them) go to together(bands, count) once the last has
// come. Finish hands on what is still held when the walk ends.
inline constexpr int32_t kRowBands = 2;

template <typename One, typename Together>
class RowBands {
 public:
  RowBands(One one, Together together) noexcept : one_(one), together_(together) {}
  void operator()(const Band& band) noexcept {
    if (count_ == 0 && !band.rowGoesOn) {
      one_(band);
      return;
    }
    bands_[count_++] = band;
    if (band.rowGoesOn && count_ < kRowBands) return;
    Finish();
  }
  void Finish() noexcept {
    if (count_ > 0) together_(bands_, count_);
    count_ = 0;
  }

 private:
  One one_;
  Together together_;
  Band bands_[kRowBands];
  int32_t count_ = 0;
};

// Orders a band's two edges into a left and a right side.
void MakeSides(const SidePoint& a0, const SidePoint& a1, const SidePoint& b0, const SidePoint& b1,
               Side& left, Side& right) noexcept {
  const bool aIsLeft = b1.x > a1.x || (b1.x == a1.x && b0.x > a0.x);
  left = aIsLeft ? MakeSide(a0, a1) : MakeSide(b0, b1);
  right = aIsLeft ? MakeSide(b0, b1) : MakeSide(a0, a1);
}

// Walks the columns of a row made of several bands (at most kRowBands)
// and hands on each pixel column once: its area the sum of the bands'
// areas in it; its corners those of the band in it, or, where several
// meet, the corners of the box round all of theirs (a footprint is the box
// round its corners). Drawn one over the other, bands that share a pixel
// would lose to "over" what they share of it (a + b - ab of a + b). A band
// without width draws nothing, as a span job does.
template <bool WithCorners, typename Draw>
void WalkRowColumns(const Band* bands, int32_t count, int32_t destLeft, int32_t destRight,
                    Draw&& draw) noexcept {
  Side L[kRowBands];
  Side R[kRowBands];
  double h[kRowBands];
  int32_t n = 0;
  for (int32_t i = 0; i < count && i < kRowBands; ++i) {
    const Band& b = bands[i];
    if (b.a0.x == b.b0.x && b.a1.x == b.b1.x) continue;
    MakeSides({b.a0.x, b.a0.u, b.a0.v}, {b.a1.x, b.a1.u, b.a1.v}, {b.b0.x, b.b0.u, b.b0.v},
              {b.b1.x, b.b1.u, b.b1.v}, L[n], R[n]);
    h[n++] = b.height;
  }
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (int32_t i = 0; i < n; ++i) {
    lo = std::min(lo, L[i].xmin);
    hi = std::max(hi, R[i].xmax);
  }
  if (!(hi > lo)) return;
  // Whole columns within the destination (the outline's coordinates are
  // finite, so both ends are).
  const double from = std::max(std::floor(lo), static_cast<double>(destLeft));
  const double to = std::min(std::ceil(hi), static_cast<double>(destRight));
  constexpr int32_t kWindow = 64;
  struct Sum {
    int32_t bands;
    Column column;
    float umin, umax, vmin, vmax;
  };
  Sum sums[kWindow];
  for (double c0 = from; c0 < to; c0 += kWindow) {
    const int32_t w0 = static_cast<int32_t>(c0);
    const int32_t w1 = static_cast<int32_t>(std::min(c0 + kWindow, to));
    for (int32_t j = 0; j < w1 - w0; ++j) sums[j].bands = 0;
    for (int32_t i = 0; i < n; ++i) {
      WalkColumns<WithCorners>(L[i], R[i], h[i], w0, w1, [&](const Column& col) {
        const int32_t j = col.column - w0;
        if (j < 0 || j >= w1 - w0) return;  // the walk keeps to [w0, w1)
        Sum& s = sums[j];
        const Corner corners[4] = {col.leftTop, col.rightTop, col.leftBottom, col.rightBottom};
        if (s.bands++ == 0) {
          s.column = col;
          s.umin = s.umax = col.leftTop.u;
          s.vmin = s.vmax = col.leftTop.v;
        } else {
          s.column.area += col.area;
        }
        for (const Corner& c : corners) {
          s.umin = std::min(s.umin, c.u);
          s.umax = std::max(s.umax, c.u);
          s.vmin = std::min(s.vmin, c.v);
          s.vmax = std::max(s.vmax, c.v);
        }
      });
    }
    for (int32_t j = 0; j < w1 - w0; ++j) {
      Sum& s = sums[j];
      if (s.bands == 0) continue;
      if (s.bands > 1) {
        s.column.leftTop = {s.umin, s.vmin};
        s.column.rightTop = {s.umax, s.vmin};
        s.column.leftBottom = {s.umin, s.vmax};
        s.column.rightBottom = {s.umax, s.vmax};
      }
      draw(s.column);
    }
  }
}

}  // namespace
}  // namespace korvo
