// What the sphere's vertex pass (SphereMeshRasterizer::StoreVertexRun in
// sphere_renderer_grid.cpp) hands its AVX2 kernels
// (sphere_renderer_avx2.cpp) and reads back: the light of a run of points,
// and each point's texture position, angles and flags; and the bound on
// the reach that the set-up (sphere_renderer.cpp) and the grid both count
// rows and columns with. Private to the sphere renderer.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/numeric.h"

namespace korvo::sphere_kernels {

constexpr double kPi = 3.14159265358979323846;

// Pixel distances beyond any frame: a larger sphere is taken as this large
// in the integer bookkeeping of rows and columns, which keeps every sum of
// them far from overflow.
constexpr double kMaxReach = 1e12;

inline int64_t Reach(double x) noexcept { return SaturatingTrunc<int64_t>(std::min(x, kMaxReach)); }

// What LightRunAvx2 needs of the renderer's light.
struct RunLight {
  double lightX, lightY, lightZ;
  double eyeX, eyeY, eyeZ;
  double radius;
  int32_t diffuse;   // intensity, 0 for none
  int32_t specular;  // intensity, 0 for none
  const int32_t* powerTable;
};

// What the four-at-a-time vertex pass hands back per point: the texture
// position with its flags, or, where the wrap kind's mapping or the pole
// rule's move is left to the scalar code, the angles it needs.
struct VertexRunOut {
  static constexpr int32_t kCapacity = 64;
  enum : uint8_t { kWritten = 1, kValid = 2, kMapScalar = 4, kValidateScalar = 8 };
  float row[kCapacity];
  float column[kCapacity];
  double latitude[kCapacity];
  double longitude[kCapacity];
  uint8_t flags[kCapacity];  // kMapScalar: kWritten says the turned point is finite
};

}  // namespace korvo::sphere_kernels
