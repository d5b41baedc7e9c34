// Exact coverage, for holding the scan converter to it: the area of an
// outline inside an axis-aligned box, by clipping the outline against the
// box's four sides in turn (Sutherland-Hodgman) and measuring what is left
// with the shoelace formula. Written apart from the rasterizer: it shares
// none of its code and knows nothing of bands or columns.
#pragma once

#include <cmath>
#include <vector>

#include "engine/pixel.h"

namespace korvo::testing {

struct PlanePoint {
  double x = 0.0;
  double y = 0.0;
};

// An outline of (v, h) points as plane points (x = h, y = v).
inline std::vector<PlanePoint> PlanePoints(const std::vector<FloatPoint>& outline) {
  std::vector<PlanePoint> out;
  out.reserve(outline.size());
  for (const FloatPoint& p : outline) out.push_back({p.h, p.v});
  return out;
}

// The part of `in` on the side of the line where inside(p) >= 0; inside is
// affine, so the crossing is where it reaches 0.
template <typename Inside>
std::vector<PlanePoint> ClipByHalfPlane(const std::vector<PlanePoint>& in, Inside&& inside) {
  std::vector<PlanePoint> out;
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    const PlanePoint& a = in[i];
    const PlanePoint& b = in[(i + 1) % n];
    const double fa = inside(a);
    const double fb = inside(b);
    if (fa >= 0.0) out.push_back(a);
    if ((fa < 0.0 && fb > 0.0) || (fa > 0.0 && fb < 0.0)) {
      const double t = fa / (fa - fb);
      out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
    }
  }
  return out;
}

inline double PolygonArea(const std::vector<PlanePoint>& poly) {
  double twice = 0.0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const PlanePoint& a = poly[i];
    const PlanePoint& b = poly[(i + 1) % poly.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::fabs(twice) / 2.0;
}

// The area of the outline inside [x0, x1] x [y0, y1].
inline double AreaInBox(const std::vector<PlanePoint>& outline, double x0, double y0, double x1,
                        double y1) {
  std::vector<PlanePoint> p = outline;
  p = ClipByHalfPlane(p, [&](const PlanePoint& q) { return q.x - x0; });
  p = ClipByHalfPlane(p, [&](const PlanePoint& q) { return x1 - q.x; });
  p = ClipByHalfPlane(p, [&](const PlanePoint& q) { return q.y - y0; });
  p = ClipByHalfPlane(p, [&](const PlanePoint& q) { return y1 - q.y; });
  return p.size() < 3 ? 0.0 : PolygonArea(p);
}

}  // namespace korvo::testing
