// The two lighting models of the renderers: LightContext adds a diffuse or
// specular level to flat faces; SurfaceLight modulates the cylinder's and the
// sphere's curved surfaces. The over operators of Pixel live with them.
#pragma once

#include <cstdint>

#include "engine/layer_transform.h"
#include "engine/pixel.h"
#include "engine/trig.h"

namespace korvo {

// out[i].OverWithOpacity(src[i], opacity) for i < count, for the renderers
// that composite a row's run of samples at once. `out` and `src` are the
// same pixels or apart.
void OverWithOpacityRun(Pixel* out, const Pixel* src, int64_t count, int32_t opacity) noexcept;

// Lights the faces of the quad scan converter and the lit composite. Set up
// once per face; the Shade calls light one pixel in place.
class LightContext {
 public:
  int32_t ambient = 256;  // 256 leaves the colour unchanged
  int32_t diffuse = 0;
  int32_t specular = 0;
  int32_t sharpness = 0;  // times the specular cosine is squared
  Pixel lightColour{255, 255, 255, 255};
  uint8_t ambientOnly = 0;
  uint8_t diffuseOnly = 0;
  uint8_t specularFlag = 0;
  uint8_t coloured = 0;
  const LayerTransform* transform = nullptr;  // face position -> 3-D
  const Vector3* normal = nullptr;            // the face's unit normal
  // The light's position (output pixels), taken from the snapshot at set-up:
  // the snapshot does not change while a face is drawn.
  Vector3 lightPosition{};

  // From the current effect's first parameter snapshot. Without one the
  // context lights nothing.
  void Setup(const LayerTransform* transform, const Vector3* normal) noexcept;
  // Whether the pixels need shading at all.
  bool LightingOn() const noexcept { return ambientOnly || diffuseOnly || specularFlag; }

  // Footprint (v, dv) x (u, du): lit at its centre, through the transform.
  void ShadeFootprint(Pixel& pixel, float v, float dv, float u, float du) const noexcept;
  // Face position (v, u), through the transform.
  void ShadePoint(Pixel& pixel, float v, float u) const noexcept;
  // The untransformed point (b, a, 0): a is the row, b the column.
  void ShadeFlat(Pixel& pixel, float a, float b) const noexcept;

 private:
  void ShadeAt(Pixel& pixel, const Vector3& p) const noexcept;
  void ScaleAmbient(Pixel& pixel) const noexcept;
  void AddLevel(Pixel& pixel, int32_t level) const noexcept;
};

// The 18 values a surface light is set up from (percent amounts, positions in
// destination pixels).
struct SurfaceLightBlock {
  float ambient = 100.0f;
  float diffuse = 0.0f;
  float specular = 0.0f;
  Pixel colour{255, 255, 255, 255};
  float lightX = 0.0f;
  float lightY = 0.0f;
  float lightZ = 0.0f;
  float smoothness = 1.0f;  // exponent of the specular power table
  int32_t applyMode = 0;    // 0 normal, 1 difference
  ShortPoint centre{};      // the renderer's integer centre on the destination
  bool fields = false;
  float viewerDistance = 0.0f;
  int32_t face = 0;  // 0 outside, 1 inside
  float radius = 0.0f;
  float displacement = 0.0f;  // axial displacement
  float zero = 0.0f;
  float cosTumble = 1.0f;
  float sinTumble = 0.0f;
};

// A point of the lit surface: position (x, y, z) in view space and its
// position a along the axis.
struct SurfacePoint {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float a = 0.0f;
};

// Entries of the specular power table.
inline constexpr int32_t kPowerTableSize = 110;

// Lights the cylinder's rows: ambient plus diffuse times the pixel, plus a
// specular highlight added or, in difference mode, subtracted.
class SurfaceLight {
 public:
  uint8_t difference = 0;
  int32_t applyMode = 0;
  int32_t* powerTable = nullptr;  // kPowerTableSize entries, 16.16; owned
  float lightX = 0.0f;
  float lightY = 0.0f;
  float lightZ = 0.0f;
  int32_t ambientLevel = 256;
  int32_t diffuseLevel = 0;
  int32_t specularLevel = 0;
  Pixel colour{255, 255, 255, 255};
  Vector3 base{};  // light vector base
  Vector3 viewer{};
  float smoothness = 1.0f;
  uint8_t lightingNeeded = 0;
  uint8_t coloured = 0;
  uint8_t ambientOnly = 0;
  int16_t centreV = 0;
  int16_t centreH = 0;
  uint8_t fields = 0;
  float radius = 0.0f;
  float cosTumble = 1.0f;
  float sinTumble = 0.0f;

  // Stores the mode, light, colour, smoothness and centre and decides
  // whether lighting is needed; makes sure the acos and atan tables exist.
  explicit SurfaceLight(const SurfaceLightBlock& block) noexcept;
  ~SurfaceLight();
  SurfaceLight(const SurfaceLight&) = delete;
  SurfaceLight& operator=(const SurfaceLight&) = delete;

  // Levels, vectors and the power table. False when the power table could
  // not be allocated: the specular term is then dropped (level 0).
  bool Setup(const SurfaceLightBlock& block) noexcept;

  // Lights one pixel at a surface point (y doubled here with fields).
  void Illuminate(Pixel& pixel, const SurfacePoint& point) const noexcept;
  // Illuminate of pixels[i] at points[i] for a run of `count` pixels: the
  // same pixels, the vectors and quotients four points at a time where the
  // CPU has AVX2.
  void IlluminateRun(Pixel* pixels, const SurfacePoint* points, int32_t count) const noexcept;
  // The diffuse and specular levels at P (y already doubled with fields)
  // for the radial normal N (length = radius).
  void Levels(const Vector3& p, const Vector3& n, int32_t& diffuseOut,
              int32_t& specularOut) const noexcept;
  void ApplyToPixel(Pixel& pixel, int32_t diffuse, int32_t specular) const noexcept;
  void ScaleBrightness(Pixel& pixel) const noexcept;
};

// The power table at x in [0, 1] with linear interpolation; x is clamped to
// that range first (NaN gives 0).
float SpecularTableLookup(const int32_t* table, float x) noexcept;

// Fills a power table: entry i = trunc(min(1, (i * 0.01)^k) * 65536).
void FillPowerTable(int32_t* table, float exponent) noexcept;

}  // namespace korvo
