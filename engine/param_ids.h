// Engine ids of a track's parameter snapshot: the slots that the DVE's and
// the Cube's host parameters fill and that the layer transform, the lights,
// the shapes, the face sources and the track pass read. Each slot has this
// one name; the filter kinds' ids (57 and up, except the shapes' own 94..102)
// are the filter nodes' own.
#pragma once

#include <cstdint>

namespace korvo::param_id {

enum : int16_t {
  kIdXScale = 0,
  kIdYScale = 1,
  kIdOpacity = 2,
  kIdPositionX = 3,
  kIdPositionY = 4,
  kIdRotate = 5,
  kIdTumble = 6,
  kIdSpin = 7,
  kIdPivotX = 8,
  kIdPivotY = 9,
  kIdBorderWidth = 10,
  kIdBorderOpacity = 11,
  kIdBorderColor = 12,
  kIdShadowIntensity = 13,
  kIdShadowDistance = 14,
  kIdShadowAngle = 15,
  kIdShadowColor = 16,
  kIdZPivot = 17,
  kIdCubeDepth = 18,
  kIdDistance = 19,
  kIdTrailCount = 20,
  kIdBorderSoftness = 21,
  kIdShadowSoftness = 22,
  // The face crop, fractions of the source (defaults 0, 0, 1, 1).
  kIdCropLeft = 23,
  kIdCropTop = 24,
  kIdCropRight = 25,
  kIdCropBottom = 26,
  kIdBlendLeft = 27,
  kIdBlendTop = 28,
  kIdBlendRight = 29,
  kIdBlendBottom = 30,
  // The track crop, fractions of the output: an edge moves in from the left
  // or the top (default 0), or its right or bottom edge sits at that
  // fraction of the width or height (default 1).
  kIdTrackCropLeft = 31,
  kIdTrackCropTop = 32,
  kIdTrackCropRight = 33,
  kIdTrackCropBottom = 34,
  // The softness of the track crop matte's edges (default 0).
  kIdTrackSoftLeft = 35,
  kIdTrackSoftTop = 36,
  kIdTrackSoftRight = 37,
  kIdTrackSoftBottom = 38,
  kIdCameraX = 39,
  kIdCameraY = 40,
  kIdCameraZ = 41,
  kIdCurlLight = 42,
  kIdCurlShadow = 43,
  kIdCurlFlapOpacity = 44,
  kIdCurlRadius = 45,
  kIdCurlOffset = 46,
  kIdCurlDirection = 47,
  kIdCubeDisplacement = 48,
  kIdLightX = 49,
  kIdLightY = 50,
  kIdLightZ = 51,
  kIdAmbient = 52,
  kIdDiffuse = 53,
  kIdSpecular = 54,
  kIdLightColor = 55,
  kIdLightFalloff = 56,
  kIdCylinderPerspective = 94,
  kIdCylinderRadialScale = 95,
  kIdCylinderReserved = 96,
  kIdCylinderWrap = 97,
  kIdCylinderAxialShift = 98,
  kIdCylinderAxialScale = 99,
  kIdSpherePerspective = 100,
  kIdSphereSize = 101,
  kIdSphereWrap = 102,
};

}  // namespace korvo::param_id
