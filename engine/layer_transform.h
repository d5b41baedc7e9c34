// Places a layer in 3-D space and projects it back onto the output image:
// a 4x4 matrix built from the current parameter snapshot followed by a
// perspective division toward a camera point.
#pragma once

#include "engine/pixel.h"
#include "engine/trig.h"

namespace korvo {

// A rectangle of the output, in output pixels (vertical as the output has
// it, halved with fields like every projected point).
struct ClipGuard {
  double top = 0.0, left = 0.0, bottom = 0.0, right = 0.0;
};

// How far outside an outline its anti-aliased edge can reach, in pixels.
inline constexpr double kEdgeReach = 2.0;

// `bounds` grown by `margin` on every side.
ClipGuard GuardAround(const ShortRect& bounds, double margin) noexcept;

// True when the scan converter would refuse the outline (a coordinate of
// kMaxOutlineCoordinate or more, or not finite). A quad with a corner just
// in front of the camera throws it out that far; it then takes the road
// of one reaching behind the camera (ClipQuadToGuard). Every outline the
// scan converter takes it draws whole, with its picture, however far it
// reaches (SpanJob::AreaBox), so no nearer bound is needed.
bool ReachesFarBeyond(const FloatPoint* points, int32_t count) noexcept;

// The part of a convex outline of `count` points inside `guard`, in the
// same turn: at most count + 4 points written to `out`. Returns their
// number, 0 when fewer than three are left, when count is outside
// 3..kGuardClipInput or when a point is not finite.
inline constexpr int32_t kGuardClipInput = 20;
int32_t ClipOutlineToGuard(const FloatPoint* points, int32_t count, const ClipGuard& guard,
                           FloatPoint* out) noexcept;

// The part of a quad in front of the camera (and, cut to a guard, inside
// it) as projected points, 3 to 9 of them in the quad's order, each with the
// source position that belongs to it; count 0 when nothing of the quad is
// left to draw. The near plane leaves at most five points of a quad, and
// each side of a guard adds at most one.
inline constexpr int32_t kClippedQuadPoints = 9;
struct ClippedQuad {
  FloatPoint points[kClippedQuadPoints];
  FloatPoint source[kClippedQuadPoints];
  int32_t count = 0;
};

// Coordinates: x to the right, y downward, z away from the viewer, all in
// output pixels; 2-D points are (v, h) = (y, x). Angles in radians.
class LayerTransform {
 public:
  // Row by row; points are row vectors (x, y, z, 1) x m, so the translation
  // sits in m[12], m[13], m[14].
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float cx = 0.0f;  // projection centre, output pixels
  float cy = 0.0f;
  float d = 0.0f;  // camera distance, output pixels

  // Nearest a point may come to the camera plane (d + z) and still project.
  static constexpr float kNearLimit = 1e-3f;

  // m = identity; cx, cy and d untouched.
  void SetIdentity() noexcept;
  // Each post-multiplies (m = m x E): a later operation acts after the
  // earlier ones on a point.
  void Translate(float tx, float ty, float tz) noexcept;
  void Scale(float sx, float sy, float sz) noexcept;
  void RotateX(float a) noexcept;
  void RotateY(float a) noexcept;
  void RotateZ(float a) noexcept;

  // A W x H layer centred on the origin, scaled, moved to (tx, ty, tz), then
  // turned about the pivot p: first about X, then Y, then Z.
  void Compose(float W, float H, float tx, float ty, float tz, float sx, float sy, float px,
               float py, float pz, float ax, float ay, float az, float cx, float cy,
               float d) noexcept;
  // From the current effect's first parameter snapshot and output image.
  // Without a snapshot every parameter reads 0.
  void BuildForLayer() noexcept;
  // A flat placement without rotation, optionally scaled.
  void BuildPlacement(bool scale) noexcept;
  // A pure rotation; camera as in BuildForLayer.
  void BuildRotation(float ax, float ay, float az) noexcept;

  // (x, y, z, 1) x m.
  void TransformPoint(Vector3& out, float x, float y, float z) const noexcept;
  // (x, y, z) x the upper-left 3x3 part (normals).
  void Rotate(Vector3& out, float x, float y, float z) const noexcept;
  // Rotations of points with one coordinate known to be 0:
  // (x', y' of (x, 0, z), pass); (x' of (0, y, z), pass, z' of (0, y, z));
  // (-a, y', z' of (0, y, z)).
  void RotateXZ(Vector3& out, float x, float pass, float z) const noexcept;
  void RotateYZ(Vector3& out, float pass, float y, float z) const noexcept;
  void RotateYZMirrored(Vector3& out, float a, float y, float z) const noexcept;

  // Perspective division toward (cx, cy); out = (y', x'), y' halved when the
  // host renders fields. False for a point at or behind the camera
  // (d + z <= kNearLimit) or whose projection is not finite: out is then the
  // projection centre (0 when that is not finite either), and the caller
  // draws only the part of the face in front (ClipQuadToGuard).
  bool Project(FloatPoint& out, float x, float y, float z) const noexcept;
  // Project with the depth d + z given (in double) rather than worked out.
  bool ProjectAtDepth(FloatPoint& out, double x, double y, double depth) const noexcept;
  // (x = h, y = v, z = 0) through m, then Project.
  bool MapPoint(FloatPoint& out, float v, float h) const noexcept;
  // Each point replaced by its MapPoint; false when any of them failed.
  bool MapQuad(FloatQuad quad) const noexcept;
  // Four points already in 3-D, projected; false when any of them failed.
  bool ProjectQuad(const Vector3 points[4], FloatQuad out) const noexcept;

  // The depth (d + z) of the nearest point of the plane through the four
  // transformed corners whose projection falls inside `guard`; 0 when no
  // point of the plane in front of the camera projects there (or the
  // corners span no plane, or the camera lies in it).
  double NearDepth(const Vector3 corners[4], const ClipGuard& guard) const noexcept;
  // The part of the quad of transformed `corners` (carrying the source
  // positions `source`) at depth `nearDepth` or more, projected. A corner
  // kept projects as Project has it; a point where an edge crosses the near
  // plane takes its source position at the same fraction of the edge, which
  // is where the plane carries it. Returns out.count.
  int32_t ClipQuad(const Vector3 corners[4], const FloatPoint source[4], double nearDepth,
                   ClippedQuad& out) const noexcept;
  // ClipQuad at the NearDepth of `guard` (never nearer than a few
  // kNearLimit), then the outline cut to the guard itself: all that is cut
  // off projects outside the guard, and every point lies on or inside it,
  // however far the near edge projects (a plane nearly edge-on to the
  // camera throws it out by millions of pixels). A point the guard's side
  // puts on an edge takes the source position the scan converter gives
  // there, linear along the edge on the output; a corner of the guard
  // inside the outline takes the one the scan converter gives it across
  // its row. Inside the guard the picture stays what the scan converter
  // makes of the whole outline, but for the interpolation along the
  // guard's sides.
  int32_t ClipQuadToGuard(const Vector3 corners[4], const FloatPoint source[4],
                          const ClipGuard& guard, ClippedQuad& out) const noexcept;
};

}  // namespace korvo
