// Places a layer in 3-D space and projects it back onto the output image:
// a 4x4 matrix built from the current parameter snapshot followed by a
// perspective division toward a camera point.
#pragma once

#include "engine/pixel.h"
#include "engine/trig.h"

namespace korvo {

// Coordinates: x to the right, y downward, z away from the viewer, all in
// output pixels; 2-D points are (v, h) = (y, x). Angles in radians.
class LayerTransform {
 public:
  // Row by row; points are row vectors (x, y, z, 1) x m, so the translation
  // sits in m[12], m[13], m[14].
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float cx = 0.0f;  // projection centre, output pixels
  float cy = 0.0f;
  float d = 0.0f;   // camera distance, output pixels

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
  // skips the face.
  bool Project(FloatPoint& out, float x, float y, float z) const noexcept;
  // (x = h, y = v, z = 0) through m, then Project.
  bool MapPoint(FloatPoint& out, float v, float h) const noexcept;
  // Each point replaced by its MapPoint; false when any of them failed.
  bool MapQuad(FloatQuad quad) const noexcept;
  // Four points already in 3-D, projected; false when any of them failed.
  bool ProjectQuad(const Vector3 points[4], FloatQuad out) const noexcept;
};

}  // namespace korvo
