// Engine ids of the DVE's and the Cube's parameters: the slots of a track's
// parameter snapshot that their host parameters fill and the layer
// transform reads.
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
  kIdBorderSoftness = 21,
  kIdShadowSoftness = 22,
  kIdCropLeft = 23,
  kIdCropTop = 24,
  kIdCropRight = 25,
  kIdCropBottom = 26,
  kIdBlendLeft = 27,
  kIdBlendTop = 28,
  kIdBlendRight = 29,
  kIdBlendBottom = 30,
  kIdCameraX = 39,
  kIdCameraY = 40,
  kIdCameraZ = 41,
  kIdDisplacement = 48,
  kIdLightX = 49,
  kIdLightY = 50,
  kIdLightZ = 51,
  kIdAmbient = 52,
  kIdDiffuse = 53,
  kIdSpecular = 54,
  kIdLightColor = 55,
  kIdLightFalloff = 56,
};

}  // namespace korvo::param_id
