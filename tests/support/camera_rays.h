// Rays cast from the layer transform's camera through points of the output,
// in double: an independent model of what a plane or a box reaching behind
// the camera shows, for the tests of their drawing.
#pragma once

#include <algorithm>
#include <cmath>

#include "engine/cube_geometry.h"
#include "engine/layer_transform.h"

namespace korvo::testing {

struct RayVector {
  double x, y, z;
};

inline RayVector Sub(RayVector a, RayVector b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double Dot(RayVector a, RayVector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline RayVector Cross(RayVector a, RayVector b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline RayVector Of(const Vector3& p) { return {p.x, p.y, p.z}; }

// The camera and the direction of the ray through the output point (h, v),
// v before any halving for fields.
inline RayVector Eye(const LayerTransform& t) { return {t.cx, t.cy, -static_cast<double>(t.d)}; }
inline RayVector RayThrough(const LayerTransform& t, double h, double v) {
  return {h - t.cx, v - t.cy, t.d};
}

// The face a ray through an output point enters the box by, -1 when it
// meets the box nowhere in front of the camera, -2 when the camera is
// inside the box.
inline int EnteredFace(const CubeGeometry& cube, double h, double v) {
  const RayVector eye = Eye(cube.transform);
  const RayVector ray = RayThrough(cube.transform, h, v);
  RayVector centre{0, 0, 0};
  for (int face : {kCubeFront, kCubeBack}) {
    for (int k = 0; k < 4; ++k) {
      centre.x += cube.faces[face][k].x / 8.0;
      centre.y += cube.faces[face][k].y / 8.0;
      centre.z += cube.faces[face][k].z / 8.0;
    }
  }
  double enter = -HUGE_VAL, leave = HUGE_VAL;
  int entered = -1;
  for (int face = 0; face < kCubeFaceCount; ++face) {
    const RayVector a = Of(cube.faces[face][0]);
    RayVector n = Cross(Sub(Of(cube.faces[face][1]), a), Sub(Of(cube.faces[face][2]), a));
    if (Dot(n, Sub(centre, a)) > 0.0) n = {-n.x, -n.y, -n.z};  // outward
    const double den = Dot(n, ray);
    const double num = Dot(n, Sub(a, eye));
    if (den == 0.0) {
      if (num < 0.0) return -1;  // parallel to the face, outside it
      continue;
    }
    const double s = num / den;
    if (den < 0.0) {
      if (s > enter) {
        enter = s;
        entered = face;
      }
    } else {
      leave = std::min(leave, s);
    }
  }
  if (!(enter < leave) || leave <= 0.0) return -1;
  return enter > 0.0 ? entered : -2;
}

}  // namespace korvo::testing
