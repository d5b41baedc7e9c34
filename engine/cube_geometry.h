// The box the Cube shape draws: the projected front face pushed back by the
// cube's depth, its six faces moved apart by the displacement and carried
// through the layer's 3-D transform. Answers per face its projected quad and
// whether its outward side looks at the viewer, and the box's outline for
// the drop shadow.
#pragma once

#include <cstdint>

#include "engine/layer_transform.h"
#include "engine/pixel.h"
#include "engine/trig.h"

namespace korvo {

// Face indices; the Cube's face-layer parameters follow the same order.
enum CubeFace : int32_t {
  kCubeFront = 0,
  kCubeBack = 1,
  kCubeLeft = 2,
  kCubeTop = 3,
  kCubeRight = 4,
  kCubeBottom = 5,
};
inline constexpr int32_t kCubeFaceCount = 6;
inline constexpr int32_t kCubeOutlinePoints = 6;
// The most points the outline of a box cut by the camera's near plane and
// then by a guard can have: the hull of its kept corners and the points
// where its edges cross the plane (8 + 12 at the very most), and one more
// for each side of the guard.
inline constexpr int32_t kCubeCutPoints = 20;
inline constexpr int32_t kCubeClippedOutlinePoints = kCubeCutPoints + 4;

class CubeGeometry {
 public:
  LayerTransform transform;
  // Transformed corners of each face, indexed by CubeFace. Front and back
  // hold F0..F3 and B0..B3 in the front quad's order.
  Vector3 faces[kCubeFaceCount][4]{};
  Vector3 viewpoint{};
  Vector3 centre{};
  float centreDistanceSquared = 0.0f;  // |viewpoint - centre|^2

  // From the current layer transform, the cube displacement
  // (kIdCubeDisplacement times the output width) and the camera (kIdCameraX,
  // Y, Z). `front` holds
  // the front face's four points (v, h): top-left, top-right, bottom-right,
  // bottom-left.
  void Build(const FloatQuad front, float depth) noexcept;
  // The same with everything the snapshot would give passed in: the
  // transform, the displacement in pixels and the viewpoint.
  void BuildFrom(const LayerTransform& layer, const FloatQuad front, float depth,
                 float displacement, const Vector3& eye) noexcept;

  // The face's projected quad and its four transformed corners. 1 when the
  // face's outward side looks toward the viewpoint (edge-on counts as
  // hidden); an index outside 0..5 answers 0 and writes nothing. The back
  // and top faces' projected points come back as (second, first, fourth,
  // third) so that the picture on them is not mirrored.
  uint8_t FaceQuad(int32_t face, FloatQuad projected, Vector3 corners[4]) const noexcept;
  // Visibility alone.
  bool FaceVisible(int32_t face) const noexcept;
  // Whether all four corners of the face lie in front of the camera (and so
  // have a place on the output).
  bool FaceProjects(int32_t face) const noexcept;

  // The box's outline as six projected points (a single visible face gives
  // its four corners with the last repeated). False and `out` untouched when
  // no face is visible (the viewpoint inside the box) or an outline corner
  // lies at or behind the camera.
  bool SilhouetteOutline(FloatPoint out[kCubeOutlinePoints]) const noexcept;

  // For a face reaching behind the camera: the part of it whose projection
  // can fall inside `guard` (LayerTransform::ClipQuadToGuard), its points in
  // the order FaceQuad gives them, `texture` the source positions of
  // FaceQuad's four points. Returns out.count (0: nothing to draw).
  int32_t ClippedFace(int32_t face, const FloatQuad texture, const ClipGuard& guard,
                      ClippedQuad& out) const noexcept;
  // The outline of the box cut by a near plane through which no face shows
  // inside `guard`: the convex hull of the projected kept corners and edge
  // crossings, its points turning one way, cut to the guard
  // (ClipOutlineToGuard). Returns the number of points, 0 (and `out`
  // untouched) when no face is visible or nothing of the box shows in the
  // guard.
  int32_t ClippedSilhouette(const ClipGuard& guard,
                            FloatPoint out[kCubeClippedOutlinePoints]) const noexcept;
};

}  // namespace korvo
