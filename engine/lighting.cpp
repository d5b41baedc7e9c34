// The lighting: the over operators, the light of the DVE's faces
// (LightContext) and the light of the curved surfaces (SurfaceLight). Where
// simd::gAvx2 holds, SurfaceLight::IlluminateRun lights its runs with the
// AVX2 kernel of lighting_avx2.cpp.
#include "engine/lighting.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// On x86 builds this macro turns on both the SSE path of OverWithOpacityRun and the AVX2 path of
// IlluminateRun; elsewhere only the scalar loops run.
#define KORVO_LIGHT_AVX2 1
#endif

#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "engine/lighting_avx2.h"
#include "engine/lighting_kernels.h"
#include "engine/param_ids.h"
#include "platform/memory.h"
#include "platform/numeric.h"
#include "engine/simd.h"

namespace korvo {
namespace {

using namespace param_id;  // the face light's engine ids

// 8-bit products scaled by >> 8 saturate at 255 from 255 << 8 on.
inline uint8_t ScaledChannel(int64_t t) noexcept {
  // 65280 is 255 << 8, and any t at or above it shifts to 255 or more, so 255 is returned
  // directly. Below it ClampToByte keeps negative sums at the low end. Example: 200 * 300 = 60000
  // >> 8 = 234.
  if (t >= 65280) return 255;
  return ClampToByte(t >> 8);
}

// Alpha is not looked at, so a white light with any alpha counts as uncoloured.
bool IsWhite(const Pixel& p) noexcept { return p.red == 255 && p.green == 255 && p.blue == 255; }

}  // namespace

// ---------------------------------------------------------------------------
// Over operators

void Pixel::OverWithOpacity(const Pixel& src, int32_t opacity) noexcept {
  Pixel s = src;
  // At opacity 255 alpha is kept as is, because 255 * a >> 8 would lower it by one. Otherwise
  // alpha is scaled, e.g. 128 * 200 >> 8 = 100.
  if (opacity != 255) s.alpha = ClampToByte((static_cast<int64_t>(opacity) * s.alpha) >> 8);
  BlendOver(s);
}

void OverWithOpacityRun(Pixel* out, const Pixel* src, int64_t count, int32_t opacity) noexcept {
  int64_t i = 0;
#if defined(KORVO_LIGHT_AVX2)
  // The vector path runs only at full opacity with FastPaths::enabled. It treats the low byte of
  // each 32-bit pixel as its alpha.
  if (opacity == 255 && FastPaths::enabled) {
    // At full opacity an opaque source replaces the target and a clear one
    // leaves it: four at a time where all four are one or the other.
    const __m128i alphaMask = _mm_set1_epi32(0xff);
    for (; count - i >= 4; i += 4) {
      const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i alpha = _mm_and_si128(words, alphaMask);
      // All four lanes equal 0xff give a movemask of 0xffff, so the four source pixels are stored
      // over the target unchanged.
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alphaMask)) == 0xffff) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), words);
        continue;
      }
      // All four alphas 0 leave the target as it is.
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())) == 0xffff) continue;
      // A mixed group of four falls back to the scalar blend, pixel by pixel.
      for (int64_t k = i; k < i + 4; ++k) out[k].OverWithOpacity(src[k], opacity);
    }
  }
#endif
  // Lights the tail of fewer than four pixels, or the whole run when the vector path is off.
  for (; i < count; ++i) out[i].OverWithOpacity(src[i], opacity);
}

// ---------------------------------------------------------------------------
// LightContext

void LightContext::Setup(const LayerTransform* t, const Vector3* n) noexcept {
  // Both pointers are only stored. ShadeFootprint and ShadePoint return early without transform,
  // and ShadeAt without normal.
  transform = t;
  normal = n;
  HostServices& host = Host();
  SnapshotView view;
  if (!host.CurrentSnapshot(view)) {
    // No parameters to light by: leave every pixel as it is.
    ambient = 256;
    diffuse = specular = sharpness = 0;
    lightColour = Pixel{255, 255, 255, 255};
    ambientOnly = diffuseOnly = specularFlag = coloured = 0;
    lightPosition = Vector3{};
    return;
  }
  // Percent parameters become fixed-point levels: ambient 100 → 256, diffuse or specular 100 → 64,
  // falloff 100 → 10 squarings in ShadeAt.
  ambient = TruncToInt32(static_cast<double>(view.Value(kIdAmbient)) * 2.56);
  diffuse = TruncToInt32(static_cast<double>(view.Value(kIdDiffuse)) * 0.64);
  specular = TruncToInt32(static_cast<double>(view.Value(kIdSpecular)) * 0.64);
  sharpness = TruncToInt32(static_cast<double>(view.Value(kIdLightFalloff)) * 0.1);
  lightColour = view.Colour(kIdLightColor);
  // ambientOnly needs a non-unit ambient. At 256 with no diffuse or specular the pixel goes
  // through ShadeAt, which changes nothing.
  ambientOnly = (ambient != 256 && diffuse == 0 && specular == 0) ? 1 : 0;
  // When diffuse and specular are both set, ShadeAt takes the specular branch and the diffuse
  // level is not used.
  diffuseOnly = (diffuse != 0 && specular == 0) ? 1 : 0;
  specularFlag = specular != 0 ? 1 : 0;
  coloured = IsWhite(lightColour) ? 0 : 1;

  double outW = 0.0, outH = 0.0;
  // Without an output image outW and outH stay 0, putting the light at the origin.
  if (ImageBuffer* output = host.OutputImage()) {
    const ShortRect b = output->Bounds();
    outW = static_cast<double>(b.right) - b.left;
    outH = static_cast<double>(b.bottom) - b.top;
  }
  // The light position is given as fractions of the output size, with z scaled by the width.
  // Example: 0.5 on a 720-pixel-wide output gives x = 360.
  lightPosition.x = static_cast<float>(view.Value(kIdLightX) * outW);
  lightPosition.y = static_cast<float>(view.Value(kIdLightY) * outH);
  lightPosition.z = static_cast<float>(view.Value(kIdLightZ) * outW);
}

// Alpha is left untouched; each colour channel becomes channel * ambient >> 8.
void LightContext::ScaleAmbient(Pixel& p) const noexcept {
  const int64_t a = ambient;
  p.red = ScaledChannel(p.red * a);
  p.green = ScaledChannel(p.green * a);
  p.blue = ScaledChannel(p.blue * a);
}

// Adds the level weighted by the light's channel, or by 256 for white. Example: red 100, ambient
// 256, level 64, white light: 25600 + 16384 = 41984 >> 8 = 164.
void LightContext::AddLevel(Pixel& p, int32_t level) const noexcept {
  const int64_t a = ambient;
  const int64_t L = level;
  if (coloured) {
    p.red = ScaledChannel(p.red * a + L * lightColour.red);
    p.green = ScaledChannel(p.green * a + L * lightColour.green);
    p.blue = ScaledChannel(p.blue * a + L * lightColour.blue);
  } else {
    p.red = ScaledChannel(p.red * a + L * 256);
    p.green = ScaledChannel(p.green * a + L * 256);
    p.blue = ScaledChannel(p.blue * a + L * 256);
  }
}

void LightContext::ShadeAt(Pixel& pixel, const Vector3& p) const noexcept {
  if (!normal) return;
  // The vector runs from the light to the point. Its dot product with normal is divided by the
  // distance only; normal itself is not normalised here.
  const double dx = static_cast<double>(p.x) - lightPosition.x;
  const double dy = static_cast<double>(p.y) - lightPosition.y;
  const double dz = static_cast<double>(p.z) - lightPosition.z;
  const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // A light on the face itself has no direction: no level.
  double cosine = 0.0;
  if (length > 0.0 && std::isfinite(length)) {
    cosine = (dx * normal->x + dy * normal->y + dz * normal->z) / length;
  }
  if (diffuseOnly) {
    // The absolute value lights both sides of a face alike.
    AddLevel(pixel, TruncToInt32(std::fabs(cosine) * diffuse));
  } else if (specularFlag) {
    // Raises the cosine to the power 2^sharpness. Example: c = 0.9 with sharpness 2 gives 0.81,
    // then 0.6561; times specular 64 that is 41.
    double c = cosine;
    // Repeated squaring settles on 0 or 1 within a few dozen steps, so a
    // huge sharpness costs no more than that.
    for (int32_t i = 0; i < sharpness; ++i) {
      const double next = c * c;
      if (next == c) break;
      c = next;
    }
    AddLevel(pixel, TruncToInt32(c * specular));
  }
}

void LightContext::ShadeFootprint(Pixel& pixel, float v, float dv, float u,
                                  float du) const noexcept {
  if (ambientOnly) {
    ScaleAmbient(pixel);
    return;
  }
  if (!transform) return;
  Vector3 p;
  // Lights the centre of the footprint cell: x is u + du / 2 and y is v + dv / 2, so u carries the
  // horizontal coordinate.
  transform->TransformPoint(p, static_cast<float>(u + du / 2.0), static_cast<float>(v + dv / 2.0),
                            0.0f);
  ShadeAt(pixel, p);
}

void LightContext::ShadePoint(Pixel& pixel, float v, float u) const noexcept {
  if (ambientOnly) {
    ScaleAmbient(pixel);
    return;
  }
  if (!transform) return;
  Vector3 p;
  transform->TransformPoint(p, u, v, 0.0f);
  ShadeAt(pixel, p);
}

void LightContext::ShadeFlat(Pixel& pixel, float a, float b) const noexcept {
  if (ambientOnly) {
    ScaleAmbient(pixel);
    return;
  }
  // The point (b, a, 0) is used untransformed, so this works with no transform set.
  ShadeAt(pixel, Vector3{b, a, 0.0f});
}

// ---------------------------------------------------------------------------
// SurfaceLight

void FillPowerTable(int32_t* table, float exponent) noexcept {
  if (!table) return;
  const double k = exponent;
  // Entry i holds (i / 100)^exponent in 16.16, so 65536 is 1.0. Example with exponent 2: i = 50 →
  // 0.25 → 16384. Results above 1 or infinite clamp to 1, and NaN becomes 0.
  for (int32_t i = 0; i < kPowerTableSize; ++i) {
    double p = std::pow(static_cast<double>(i) * 0.01, k);
    if (!(p <= 1.0)) p = std::isnan(p) ? 0.0 : 1.0;
    table[i] = TruncToInt32(p * 65536.0);
  }
}

float SpecularTableLookup(const int32_t* table, float x) noexcept {
  if (!table) return 0.0f;
  double c = x;
  if (!(c > 0.0)) c = 0.0;  // NaN too
  if (c > 1.0) c = 1.0;
  // After clamping to 0..1, c * 100 is taken in 16.16. i is its whole part and f the top 8 bits of
  // the fraction, used to interpolate table[i] and table[i + 1]. Example: c = 0.505 → i = 50, f =
  // 128, the mean of entries 50 and 51.
  const int64_t a = static_cast<int64_t>(c * 100.0 * 65536.0);
  const int64_t i = (a >> 16) & 0xffff;
  const int64_t f = (a >> 8) & 0xff;
  const int64_t mixed = (f * table[i + 1] + (256 - f) * table[i]) >> 8;
  return static_cast<float>(static_cast<double>(mixed) / 65536.0);
}

SurfaceLight::SurfaceLight(const SurfaceLightBlock& b) noexcept {
  applyMode = b.applyMode;
  lightX = b.lightX;
  lightY = b.lightY;
  lightZ = b.lightZ;
  colour = b.colour;
  smoothness = b.smoothness;
  centreV = b.centre.v;
  centreH = b.centre.h;
  base = Vector3{};
  viewer = Vector3{};
  // Lighting is skipped only for ambient exactly 100 with no diffuse and no specular.
  lightingNeeded = (b.ambient != 100.0f || b.diffuse != 0.0f || b.specular != 0.0f) ? 1 : 0;
  ambientOnly = (b.diffuse == 0.0f && b.specular == 0.0f) ? 1 : 0;
  AcosTable().BuildAcos();
  AtanTable().BuildAtan();
}

// Releases the power table that Setup allocates.
SurfaceLight::~SurfaceLight() { FreeBytes(powerTable); }

bool SurfaceLight::Setup(const SurfaceLightBlock& b) noexcept {
  radius = b.radius;
  cosTumble = b.cosTumble;
  sinTumble = b.sinTumble;
  fields = b.fields ? 1 : 0;
  ambientLevel = TruncToInt32(static_cast<double>(b.ambient) * 2.56);
  // Face 1 gets ambient light only. At ambient 256 it needs no lighting at all.
  if (b.face == 1) {
    diffuseLevel = 0;
    specularLevel = 0;
    ambientOnly = 1;
    if (ambientLevel == 256) lightingNeeded = 0;
  } else {
    diffuseLevel = TruncToInt32(static_cast<double>(b.diffuse) * 2.56);
    specularLevel = TruncToInt32(static_cast<double>(b.specular) * 2.56);
  }
  bool ok = true;
  if (lightingNeeded) {
    double lightV = lightY, centre = centreV;
    // With fields, the light and centre rows are doubled to match the doubled y of each point in
    // Illuminate.
    if (fields) {
      lightV *= 2.0;
      centre *= 2.0;
    }
    const double displacement = b.displacement;
    // base is the light relative to the surface centre, pushed back by the displacement along the
    // tumble direction. The viewer sits at (0, -cosTumble * displacement, viewerDistance).
    base.x = static_cast<float>(static_cast<double>(lightX) - centreH);
    base.y = static_cast<float>((lightV - centre) - cosTumble * displacement);
    base.z = static_cast<float>(static_cast<double>(radius) + lightZ - sinTumble * displacement);
    viewer.x = 0.0f;
    viewer.y = static_cast<float>(-cosTumble * displacement);
    viewer.z = b.viewerDistance;
    // coloured is recomputed only when some diffuse or specular level exists; otherwise it keeps
    // its earlier value.
    if (diffuseLevel != 0 || specularLevel != 0) coloured = IsWhite(colour) ? 0 : 1;
    if (specularLevel != 0) {
      // The table is allocated once and reused by later calls, then refilled from smoothness on
      // every call.
      if (!powerTable) powerTable = AllocArray<int32_t>(kPowerTableSize);
      if (powerTable) {
        FillPowerTable(powerTable, smoothness);
        // applyMode 1 subtracts the highlight instead of adding it. It forces the coloured path,
        // which is the only one ApplyToPixel gives the difference to.
        difference = applyMode == 1 ? 1 : 0;
        if (applyMode == 1) coloured = 1;
      } else {
        // Without the table the diffuse level still applies, but Setup reports false.
        specularLevel = 0;  // no table: no highlight
        ok = false;
      }
    }
  }
  return ok;
}

void SurfaceLight::Levels(const Vector3& p, const Vector3& n, int32_t& diffuseOut,
                          int32_t& specularOut) const noexcept {
  diffuseOut = 0;
  specularOut = 0;
  const double lx = static_cast<double>(base.x) - p.x;
  const double ly = static_cast<double>(base.y) - p.y;
  const double lz = static_cast<double>(base.z) - p.z;
  const double nl = n.x * lx + n.y * ly + n.z * lz;
  // Points whose normal faces away from the light (or a NaN product) keep both levels at 0.
  if (!(nl > 0.0)) return;
  const double lengthL = std::sqrt(lx * lx + ly * ly + lz * lz);
  const double r = radius;
  if (!(lengthL > 0.0) || !(r != 0.0)) return;
  // Dividing by radius times distance turns n·l into the cosine when the normal has length radius.
  if (diffuseLevel != 0) diffuseOut = TruncToInt32(diffuseLevel * nl / (r * lengthL));
  if (specularLevel != 0 && powerTable) {
    const double vx = static_cast<double>(viewer.x) - p.x;
    const double vy = static_cast<double>(viewer.y) - p.y;
    const double vz = static_cast<double>(viewer.z) - p.z;
    const double nv = n.x * vx + n.y * vy + n.z * vz;
    const double lengthV = std::sqrt(vx * vx + vy * vy + vz * vz);
    // A viewer on the surface sees no highlight.
    if (!(lengthV > 0.0)) return;
    double c = 0.0;
    // A viewer behind the surface gives c = 0, and so no highlight.
    if (nv >= 0.0) {
      const double vl = vx * lx + vy * ly + vz * lz;
      // This is 2(n·l)(n·v) - l·v over the lengths, with n of length radius: the reflected light
      // direction against the view direction.
      c = 2.0 * nl * nv / (r * r * lengthL * lengthV) - vl / (lengthV * lengthL);
    }
    if (!(c > 0.0)) c = 0.0;
    specularOut =
        TruncToInt32(static_cast<double>(SpecularTableLookup(powerTable, static_cast<float>(c))) *
                     specularLevel);
  }
}

void SurfaceLight::Illuminate(Pixel& pixel, const SurfacePoint& point) const noexcept {
  const double y = fields ? static_cast<double>(point.y) * 2.0 : point.y;
  const Vector3 p{point.x, static_cast<float>(y), point.z};
  // The normal runs from (0, cosTumble * a, sinTumble * a) to the point, with y already doubled
  // for fields.
  const Vector3 n{
      point.x, static_cast<float>(y - static_cast<double>(cosTumble) * point.a),
      static_cast<float>(static_cast<double>(point.z) - static_cast<double>(sinTumble) * point.a)};
  int32_t d = 0, s = 0;
  Levels(p, n, d, s);
  ApplyToPixel(pixel, d, s);
}

#if defined(KORVO_LIGHT_AVX2)
using lighting_kernels::IlluminateRunAvx2;
using lighting_kernels::kIntegerLevel;
using lighting_kernels::kLightRun;
using lighting_kernels::LightConstants;
#endif

void SurfaceLight::IlluminateRun(Pixel* pixels, const SurfacePoint* points,
                                 int32_t count) const noexcept {
  int32_t i = 0;
#if defined(KORVO_LIGHT_AVX2)
  // The kernel needs at least four points. Every value it reads is copied into LightConstants
  // first.
  if (simd::gAvx2 && count >= 4) {
    LightConstants k;
    k.baseX = base.x;
    k.baseY = base.y;
    k.baseZ = base.z;
    k.viewerX = viewer.x;
    k.viewerY = viewer.y;
    k.viewerZ = viewer.z;
    k.cosTumble = cosTumble;
    k.sinTumble = sinTumble;
    k.radius = radius;
    k.diffuseLevel = diffuseLevel;
    k.specularLevel = specularLevel;
    k.ambientLevel = ambientLevel;
    k.red = colour.red;
    k.green = colour.green;
    k.blue = colour.blue;
    k.powerTable = powerTable;
    k.fields = fields != 0;
    k.diffuse = diffuseLevel != 0;
    k.coloured = coloured != 0;
    k.difference = difference != 0;
    k.highlight = specularLevel != 0 && powerTable;
    k.ambient = ambientLevel;
    k.darkBelow = 0.0;
    k.inverseRadiusSquared = 0.0;
    // Cosines below (first - 1) / 100 only interpolate zero entries. The kernel gets half that
    // bound together with 1 / r². Example: first = 11 → darkBelow 0.05. When first < 2 both stay
    // 0.
    if (k.highlight && FastPaths::enabled) {
      // A cosine c < (first - 1) / 100 reads entries below `first`, all 0.
      int32_t first = 0;
      while (first < kPowerTableSize && powerTable[first] == 0) ++first;
      const double r = radius;
      if (first >= 2) {
        k.darkBelow = 0.5 * (first - 1) / 100.0;
        k.inverseRadiusSquared = 1.0 / (r * r);
      }
    }
    // Integer pixel math is chosen only for ambient levels within ±kIntegerLevel.
    k.integerPixels =
        FastPaths::enabled && ambientLevel >= -kIntegerLevel && ambientLevel <= kIntegerLevel;
    while (count - i >= 4) {
      // Each batch is a multiple of four, capped at kLightRun. Example: 23 points give 20 here,
      // and the scalar loop lights the last 3.
      const int32_t n = std::min(kLightRun, (count - i) & ~3);
      IlluminateRunAvx2(k, points + i, pixels + i, n);
      i += n;
    }
  }
#endif
  for (; i < count; ++i) Illuminate(pixels[i], points[i]);
}

void SurfaceLight::ApplyToPixel(Pixel& pixel, int32_t d, int32_t s) const noexcept {
  uint8_t* channels[3] = {&pixel.red, &pixel.green, &pixel.blue};
  if (coloured) {
    const uint8_t lightChannels[3] = {colour.red, colour.green, colour.blue};
    // In the coloured path the light channel k weighs diffuse and the ambient is scaled by 256, so
    // the sum sits 16 bits up. 16711680 is 255 << 16. In difference mode the highlight is taken
    // away as an absolute difference.
    const int64_t E = static_cast<int64_t>(ambientLevel) * 256;
    for (int i = 0; i < 3; ++i) {
      const int64_t k = lightChannels[i];
      int64_t t = (k * d + E) * *channels[i];
      if (specularLevel != 0) {
        const int64_t highlight = static_cast<int64_t>(s) * 256 * k;
        t = difference ? (t >= highlight ? t - highlight : highlight - t) : t + highlight;
      }
      *channels[i] = t >= 16711680 ? 255 : ClampToByte(t >> 16);
    }
  } else {
    // Uncoloured: (ambient + diffuse) * channel plus specular * 256, all shifted by 8. Example:
    // ambient 256, d 0, s 0, channel 100 → 25600 >> 8 = 100.
    const int64_t m = static_cast<int64_t>(ambientLevel) + d;
    for (int i = 0; i < 3; ++i) {
      int64_t t = m * *channels[i];
      if (specularLevel != 0) t += static_cast<int64_t>(s) * 256;
      *channels[i] = ScaledChannel(t);
    }
  }
}

// Ambient-only scaling; alpha is untouched.
void SurfaceLight::ScaleBrightness(Pixel& p) const noexcept {
  const int64_t a = ambientLevel;
  p.red = ScaledChannel(p.red * a);
  p.green = ScaledChannel(p.green * a);
  p.blue = ScaledChannel(p.blue * a);
}

}  // namespace korvo
