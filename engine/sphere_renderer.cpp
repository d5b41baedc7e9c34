// The sphere renderer's set-up and entry: RenderSphere, which the Sphere
// effect and the DVE's sphere shape call, conditions its arguments
// (PrepareSphere), builds the SphereMeshRasterizer (the texture map, the
// rotation, the light and the window of grid points it keeps), has it fill
// its vertex grid (sphere_renderer_grid.cpp) and draw its rows
// (sphere_renderer_draw.cpp), and shifts the result by the centre's
// fraction where area sampling asks for it.
#include "engine/sphere_renderer.h"

#include <algorithm>
#include <cmath>

#include "engine/host_services.h"
#include "engine/lighting.h"
#include "engine/shift_job.h"
#include "engine/sphere_renderer_kernels.h"
#include "engine/trig.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

using sphere_kernels::kPi;
using sphere_kernels::Reach;

constexpr double kDegreesToRadians = 0.017453292;
// The percentage factor of the opacity, as the single-precision 0.01: it is
// what makes 100 % come out as 254.
constexpr double kOpacityPercent = static_cast<double>(0.01f);

// Grid points kept round the outline beyond its radius: the ramps reach two
// pixels out, the quads one more.
constexpr int64_t kWindowMargin = 4;

inline int32_t ClampWrapKind(int32_t kind) noexcept {
  return (kind >= kSphereWraparound && kind <= kSphereTile) ? kind : kSphereWraparound;
}

inline bool RepeatKind(int32_t kind) noexcept {
  return kind == kSphereOneWayRepeat || kind == kSphereBackAndForth || kind == kSphereTile;
}

inline bool IsWhite(const Pixel& p) noexcept {
  return p.red == 255 && p.green == 255 && p.blue == 255;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

SphereSetup PrepareSphere(const ImageBuffer& source, const ImageBuffer& destination,
                          const SphereParams& p) noexcept {
  SphereSetup s;
  const int32_t W = source.HasPixels() ? source.Width() : 0;
  const int32_t H = source.HasPixels() ? source.Height() : 0;
  const int32_t dw = destination.HasPixels() ? destination.Width() : 0;
  const int32_t dh = destination.HasPixels() ? destination.Height() : 0;

  s.wrapKind = ClampWrapKind(p.wrapKind);
  s.face = p.face == kSphereInside ? kSphereInside : kSphereOutside;

  // Opacity: 100 % gives 254, so an opaque sphere composited over still
  // lets a trace of the background through, as it always has.
  int32_t opacity = TruncToInt32(static_cast<double>(p.opacity) * 255.0 * kOpacityPercent);
  s.opacity = static_cast<int16_t>(std::clamp(opacity, 0, 254));

  // Crop: left and top rounded, right and bottom rounded up, all kept on the
  // source.
  double left = p.cropLeft, top = p.cropTop, right = p.cropRight, bottom = p.cropBottom;
  if (!(left > 0.0)) left = 0.0;
  if (!(top > 0.0)) top = 0.0;
  left = std::round(left);
  top = std::round(top);
  if (!(right < W)) right = W;
  if (!(bottom < H)) bottom = H;
  right = std::ceil(right);
  bottom = std::ceil(bottom);
  s.cropLeft = static_cast<float>(left);
  s.cropTop = static_cast<float>(top);
  s.cropRight = static_cast<float>(right);
  s.cropBottom = static_cast<float>(bottom);

  // Best quality with High samples whole footprints; Low in draft samples the
  // nearest pixel; everything else bilinearly.
  const int32_t antialias = std::clamp(p.antialias, 0, 2);
  int32_t level = antialias;
  if (p.quality == 2 && antialias == 0) {
    s.areaSampling = true;
  } else if (level == 0) {
    level = 1;
  }
  if (p.quality == 2 && level == 2) level = 1;
  s.antialiasLevel = level;

  s.halfHeight = TruncToInt32(dh * 0.5);
  s.halfWidth = TruncToInt32(dw * 0.5);

  // Nothing to wrap or nowhere to draw: decided before any division.
  if (W <= 0 || H <= 0 || dw <= 0 || dh <= 0 || !(right > left) || !(bottom > top)) return s;

  const bool fields = p.fields != 0;
  double r0 = H * 0.5;
  if (fields) r0 *= 2.0;
  double size = p.size;
  if (!(size >= 0.01)) size = 0.01;
  double wrap = p.wrap;
  if (!(wrap > 0.0)) wrap = 0.0;
  if (wrap > 1.0) wrap = 1.0;
  s.a = static_cast<float>((wrap + 0.01) * 0.990099);
  const double a = s.a;

  s.radius = static_cast<float>((a + 0.975 * (1.0 - a)) * 2.0 * r0 * size / (kPi * a));
  const double e = std::exp(static_cast<double>(p.perspective) * 1.014 * 0.9) / 32.0;
  s.eyeDistance = static_cast<float>((std::exp(1.25 * e) + 0.25) * s.radius);
  const double R = s.radius, D = s.eyeDistance;
  s.silhouetteRadius = static_cast<float>(D * std::tan(std::asin(R / D)));

  s.rowsPerRadian = static_cast<float>(H / (kPi * a));
  s.latitudeOffset = static_cast<float>((1.0 - a) * kPi / 2.0);
  const bool fullCircle = s.wrapKind == kSphereWraparound || s.wrapKind == kSphereTile;
  double S = (fullCircle ? 1.0025 : 0.996) * H / (kPi * a);
  if (fields) S *= 2.0;
  if (fullCircle) {
    s.columnsPerRadian = static_cast<float>(W / (2.0 * kPi) + S * (1.0 - a));
    s.longitudeOffset = static_cast<float>(kPi - W / (2.0 * s.columnsPerRadian));
  } else {
    s.columnsPerRadian = static_cast<float>(W / kPi + S * (1.0 - a));
    s.longitudeOffset = static_cast<float>(kPi / 2.0 - W / (2.0 * s.columnsPerRadian));
  }

  const float sr = s.silhouetteRadius;
  s.drawable = std::isfinite(s.radius) && s.radius > 0.0f && std::isfinite(s.eyeDistance) &&
               s.eyeDistance > s.radius && std::isfinite(sr) && sr > 0.0f &&
               std::isfinite(s.columnsPerRadian) && std::isfinite(s.rowsPerRadian);
  return s;
}

// ---------------------------------------------------------------------------
// Construction

SphereMeshRasterizer::SphereMeshRasterizer(const SphereSetup& setup, const SphereParams& p,
                                           const ImageBuffer& source,
                                           ImageBuffer& destination) noexcept
    : source_(source), destination_(destination) {
  destWidth_ = destination.Width();
  destHeight_ = destination.Height();
  sourceWidth_ = source.Width();
  sourceHeight_ = source.Height();
  gridColumns_ = destWidth_ + 1;
  gridRows_ = destHeight_ + 1;
  areaSampling_ = setup.areaSampling;
  antialiasLevel_ = setup.antialiasLevel;
  wrapKind_ = setup.wrapKind;
  face_ = setup.face;
  fields_ = p.fields != 0;
  blendOver_ = p.blendOver != 0;
  opacity_ = setup.opacity;
  radius_ = setup.radius;
  eyeDistance_ = setup.eyeDistance;
  silhouetteRadius_ = setup.silhouetteRadius;
  if (!setup.drawable || destWidth_ <= 0 || destHeight_ <= 0) return;

  // Centre. A sphere exactly in the middle of a same-size, even-sided
  // destination sits on the half size; otherwise the centre is rounded and,
  // with area sampling, the fraction is left to a sub-pixel shift.
  const double exactColumn = static_cast<double>(p.centreDx) + destWidth_ / 2.0;
  const double exactRow = static_cast<double>(p.centreDy) + destHeight_ / 2.0;
  centredInPlace_ = std::fabs(static_cast<double>(p.centreDx)) < 0.01 &&
                    std::fabs(static_cast<double>(p.centreDy)) < 0.01 && destWidth_ % 2 == 0 &&
                    destHeight_ % 2 == 0 && destWidth_ == sourceWidth_ &&
                    destHeight_ == sourceHeight_;
  if (centredInPlace_) {
    centreRow_ = setup.halfHeight;
    centreColumn_ = setup.halfWidth;
  } else {
    centreColumn_ = SaturatingRound<int32_t>(exactColumn);
    centreRow_ = SaturatingRound<int32_t>(exactRow);
    const double fx = exactColumn - centreColumn_;
    const double fy = exactRow - centreRow_;
    // A saturated centre is far off the frame; its "fraction" is no shift.
    const bool shiftable = std::fabs(fx) < 1.0 && std::fabs(fy) < 1.0;
    subPixel_ = areaSampling_ && shiftable && (std::fabs(fx) > 0.01 || std::fabs(fy) > 0.01);
    if (subPixel_) {
      shiftX_ = static_cast<float>(fx);
      shiftY_ = static_cast<float>(fy);
      blendOver_ = false;  // the temporary is written whole; the shift composites it
    }
  }

  // The grid starts zeroed: a vertex the pass never reaches stays invalid.
  // Only the part round the outline is kept (the pass writes nothing
  // elsewhere, and the rasterizer reads nothing elsewhere): a small sphere
  // on a large frame does not pay for the whole frame's grid.
  {
    const double sr = silhouetteRadius_;
    const int64_t across = Reach(sr) + kWindowMargin;
    const int64_t down = Reach(fields_ ? sr * 0.5 : sr) + kWindowMargin;
    const int64_t cc = centreColumn_, cr = centreRow_;
    windowLeft_ = std::clamp<int64_t>(cc - across, 0, destWidth_);
    windowTop_ = std::clamp<int64_t>(cr - down, 0, destHeight_);
    const int64_t right = std::clamp<int64_t>(cc + across, 0, destWidth_);
    const int64_t bottom = std::clamp<int64_t>(cr + down, 0, destHeight_);
    windowColumns_ = std::max<int64_t>(right - windowLeft_ + 1, 1);
    windowRows_ = std::max<int64_t>(bottom - windowTop_ + 1, 1);
  }
  grid_ = AllocZeroedArray<SphereVertex>(static_cast<size_t>(windowColumns_) *
                                         static_cast<size_t>(windowRows_));
  spans_ = AllocZeroedArray<SphereRowSpan>(static_cast<size_t>(gridRows_));
  if (!grid_ || !spans_) {
    Host().ReportMemoryError();
    return;
  }

  SphereTextureMap& t = texture_;
  t.wrapKind = wrapKind_;
  t.sourceWidth = sourceWidth_;
  t.sourceHeight = sourceHeight_;
  t.antialiasLevel = antialiasLevel_;
  // The pole rule compares the wrap as it is stored: only a complete wrap.
  t.poleRule = (setup.a == 1.0f || wrapKind_ == kSphereTile) && wrapKind_ != kSphereFrontOnly;
  t.middleColumn = static_cast<float>(sourceWidth_ / 2);
  t.latitudeOffset = setup.latitudeOffset;
  t.longitudeOffset = setup.longitudeOffset;

  const double spinBase = (wrapKind_ == kSphereWraparound || wrapKind_ == kSphereTile)
                              ? static_cast<double>(p.spin) + 90.0
                              : static_cast<double>(p.spin) + 180.0;
  rotation_.BuildRotation(
      static_cast<float>((static_cast<double>(p.tumble) + 90.0) * kDegreesToRadians),
      static_cast<float>(static_cast<double>(p.rotate) * kDegreesToRadians),
      static_cast<float>(spinBase * kDegreesToRadians));

  valid_ = true;
  acosDivisor_ = static_cast<float>(static_cast<double>(radius_) * 1.001);

  // Crop.
  const double W = sourceWidth_, H = sourceHeight_;
  t.cropLeft = setup.cropLeft;
  t.cropTop = setup.cropTop;
  t.cropRight = setup.cropRight;
  t.cropBottom = setup.cropBottom;
  const double cropWidth = static_cast<double>(t.cropRight) - t.cropLeft;
  const double cropHeight = static_cast<double>(t.cropBottom) - t.cropTop;
  t.cropDiffers = std::fabs(cropWidth - W) > 0.01 || std::fabs(cropHeight - H) > 0.01;
  double columns = setup.columnsPerRadian;
  double rows = setup.rowsPerRadian;
  const double a = setup.a;
  if (RepeatKind(wrapKind_)) {
    columns *= cropWidth / W;
    rows *= cropHeight / H;
    t.cropOffsetU = t.cropLeft;
    t.cropOffsetV = t.cropTop;
  } else {
    columns *= cropWidth / W * a + 1.0 - a;
    rows *= cropHeight / H * a + 1.0 - a;
    t.cropOffsetU = static_cast<float>(a * t.cropLeft);
    t.cropOffsetV = static_cast<float>(a * t.cropTop);
  }
  t.columnsPerRadian = static_cast<float>(columns);
  t.rowsPerRadian = static_cast<float>(rows);
  t.longitudePeriod = static_cast<float>(cropWidth / t.columnsPerRadian);
  t.latitudePeriod = static_cast<float>(cropHeight / t.rowsPerRadian);

  // Light. Intensities of 100 % are 256; the inside face takes ambient
  // light only.
  ambient_ = TruncToInt32(static_cast<double>(p.ambient) * 2.56);
  diffuseI_ = TruncToInt32(static_cast<double>(p.diffuse) * 2.56);
  specularI_ = TruncToInt32(static_cast<double>(p.specular) * 2.56);
  lightingNeeded_ = p.ambient != 100.0f || p.diffuse != 0.0f || p.specular != 0.0f;
  if (face_ == kSphereInside) diffuseI_ = specularI_ = 0;
  lightColour_ = p.lightColour;
  specularMode_ = p.specularMode == 1 ? 1 : 0;
  const double yScale = fields_ ? 2.0 : 1.0;
  light_ = Vector3{static_cast<float>(static_cast<double>(centreColumn_) - p.lightX),
                   static_cast<float>((static_cast<double>(centreRow_) - p.lightY) * yScale),
                   static_cast<float>(static_cast<double>(p.lightZ) + radius_)};
  eye_ =
      Vector3{static_cast<float>(centreColumn_ - static_cast<double>(setup.halfWidth)),
              static_cast<float>(centreRow_ - static_cast<double>(setup.halfHeight)), eyeDistance_};
  if (diffuseI_ != 0 || specularI_ != 0) {
    difference_ = specularMode_ == 1;
    coloured_ = !IsWhite(lightColour_) || (difference_ && specularI_ != 0);
    if (specularI_ != 0) {
      powerTable_ = AllocArray<int32_t>(kPowerTableSize);
      if (!powerTable_) {
        // Drawing without the highlight would pass a failure off as a render.
        Host().ReportMemoryError();
        valid_ = false;
      } else {
        FillPowerTable(powerTable_, p.smoothness);
      }
    }
  }

  AcosTable().BuildAcos();
  AtanTable().BuildAtan();
}

SphereMeshRasterizer::~SphereMeshRasterizer() {
  FreeBytes(grid_);
  FreeBytes(spans_);
  FreeBytes(powerTable_);
}

// ---------------------------------------------------------------------------
// Entry

uint8_t RenderSphere(const ImageBuffer& source, ImageBuffer& destination,
                     const SphereParams& params) noexcept {
  if (!destination.HasPixels() || destination.Width() <= 0 || destination.Height() <= 0) return 0;
  const SphereSetup setup = PrepareSphere(source, destination, params);
  if (!setup.drawable) {
    // No image to wrap (or no sphere that could be seen): what the sphere
    // would leave off itself, transparent, or the destination untouched
    // when compositing.
    if (!params.blendOver) destination.Fill(kPixelTransparent);
    return 0;
  }
  SphereMeshRasterizer mesh(setup, params, source, destination);
  if (!mesh.Valid()) return 1;
  if (!mesh.BuildVertices()) return 1;
  if (!mesh.SubPixel() || mesh.Stopped()) {
    mesh.Rasterize(destination);
    return mesh.Stopped() ? 1 : 0;
  }
  ShiftJob job(destination, mesh.ShiftFractionX(), mesh.ShiftFractionY(), params.blendOver != 0,
               setup.opacity);
  if (!job.Ready()) return 1;  // the job reported the memory error
  mesh.Rasterize(job.Temporary());
  job.Run();
  return mesh.Stopped() ? 1 : 0;
}

uint8_t RenderSphere(const ImageBuffer& source, ImageBuffer& destination, int32_t wrapKind,
                     float size, float wrap, float perspective, float tumble, float rotate,
                     float spin, int32_t antialias, int32_t face, uint8_t fields, float ambient,
                     float diffuse, float specular, Pixel lightColour, float lightX, float lightY,
                     float lightZ, float smoothness, int32_t specularMode, float centreDx,
                     float centreDy, float reservedFloat, float cropLeft, float cropTop,
                     float cropRight, float cropBottom, uint8_t blendOver, float opacity,
                     int32_t quality, void* reservedPointer) noexcept {
  SphereParams p;
  p.wrapKind = wrapKind;
  p.size = size;
  p.wrap = wrap;
  p.perspective = perspective;
  p.tumble = tumble;
  p.rotate = rotate;
  p.spin = spin;
  p.antialias = antialias;
  p.face = face;
  p.fields = fields;
  p.ambient = ambient;
  p.diffuse = diffuse;
  p.specular = specular;
  p.lightColour = lightColour;
  p.lightX = lightX;
  p.lightY = lightY;
  p.lightZ = lightZ;
  p.smoothness = smoothness;
  p.specularMode = specularMode;
  p.centreDx = centreDx;
  p.centreDy = centreDy;
  p.reservedFloat = reservedFloat;
  p.cropLeft = cropLeft;
  p.cropTop = cropTop;
  p.cropRight = cropRight;
  p.cropBottom = cropBottom;
  p.blendOver = blendOver;
  p.opacity = opacity;
  p.quality = quality;
  p.reservedPointer = reservedPointer;
  return RenderSphere(source, destination, p);
}

}  // namespace korvo
