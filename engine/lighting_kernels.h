// What SurfaceLight::IlluminateRun (lighting.cpp) hands the AVX2 light
// kernel (lighting_avx2.cpp): the light as the vector code reads it, and
// the sizes of its runs and of the levels its integer form holds. Private
// to the lighting.
#pragma once

#include <cstdint>

namespace korvo::lighting_kernels {

// What Illuminate reads of the light, as the vector code uses it.
struct LightConstants {
  double baseX, baseY, baseZ;
  double viewerX, viewerY, viewerZ;
  double cosTumble, sinTumble;
  double radius;
  double diffuseLevel, specularLevel, ambientLevel;
  double red, green, blue;    // the light's colour
  const int32_t* powerTable;  // null: no highlight
  bool fields, diffuse, coloured, difference, highlight;
  // Half the cosine below which the power table gives 0 (entries 0 up to
  // the first non-zero one), 0 when none is; and 1 / r^2 for the estimate.
  double darkBelow, inverseRadiusSquared;
  int32_t ambient;     // the ambient level as an integer
  bool integerPixels;  // the ambient level within kIntegerLevel
};

// Levels (ambient, diffuse, specular) of at most this size keep every
// value ApplyToPixel forms below 2^31: (255 d + 256 ambient) 255 + 256 s 255.
constexpr int32_t kIntegerLevel = 8192;

// The most pixels one call of the kernel lights.
constexpr int32_t kLightRun = 64;

}  // namespace korvo::lighting_kernels
