// The cylinder renderer's set-up and entry: RenderCylinder and
// RenderCylinderBothSides, which the Cylinder effect and the DVE's
// cylinder shape call, condition their arguments (ConditionCylinderArgs),
// build a CylinderRenderer (the crop, the centre, the column offsets and
// the samplers), derive its scales (Update), and have it solve and draw its
// rows (cylinder_renderer_grid.cpp, cylinder_renderer_draw.cpp), through a
// sub-pixel shift where the centre's fraction asks for one.
#include "engine/cylinder_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/area_sampler.h"
#include "engine/crop_sampler.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/point_sampler.h"
#include "engine/shift_job.h"
#include "engine/trig.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

// This is pi/180 in float, used to turn spin and tumble from degrees into radians.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kInversePi = 0.31830987f;
constexpr float kHalfPi = 1.5707964f;

// The centre is an integer pixel corner; offsets beyond this are far off the
// frame and need no sub-pixel placement.
constexpr double kCentreLimit = 1073741824.0;

// cos^2 of the tumble below this counts as 0: the axis points at the eye and
// the viewer-distance fix has nothing to divide by.
constexpr double kTinyCosSquared = 1e-12;

// A value of 1.5 gives 1 and -0.2 gives 0.
inline double Clamp01(double x) noexcept {
  if (!(x > 0.0)) return 0.0;  // NaN too
  return x > 1.0 ? 1.0 : x;
}

}  // namespace

// ---------------------------------------------------------------------------
// Argument conditioning

CylinderSettings ConditionCylinderArgs(const CylinderParams& in, int32_t sourceWidth,
                                       int32_t sourceHeight, int32_t destWidth,
                                       int32_t destHeight) noexcept {
  // The conditioned settings start as a copy of the input, and the fields below are overwritten in
  // place.
  CylinderSettings s;
  s.params = in;
  CylinderParams& p = s.params;

  // Opacity is a percentage truncated to a byte: 50 gives 127.5, which becomes 127.
  s.opacityByte = TruncToByte(static_cast<double>(in.opacity) * 255.0 * 0.01);

  // Crop: the top-left corner rounded half away from zero, the bottom-right
  // corner limited to the source and rounded up.
  double left = in.cropLeft < 0.0f ? 0.0 : static_cast<double>(in.cropLeft);
  double top = in.cropTop < 0.0f ? 0.0 : static_cast<double>(in.cropTop);
  // std::round goes half away from zero, so 2.5 becomes 3. Negatives have already been set to 0.
  p.cropLeft = static_cast<float>(std::round(left));
  p.cropTop = static_cast<float>(std::round(top));
  double right = in.cropRight;
  double bottom = in.cropBottom;
  // The right and bottom edges are capped at the source size but not raised. 640.2 on a 640-wide
  // source gives 640, and 300.1 rounds up to 301.
  if (right > sourceWidth) right = sourceWidth;
  if (bottom > sourceHeight) bottom = sourceHeight;
  p.cropRight = static_cast<float>(std::ceil(right));
  p.cropBottom = static_cast<float>(std::ceil(bottom));

  // A tumble of exactly +-90 degrees would look along the axis's own plane.
  if (in.tumble == 90.0f) p.tumble = 89.9f;
  if (in.tumble == -90.0f) p.tumble = -89.9f;

  const double wrap = Clamp01(in.wrap);
  p.wrap = static_cast<float>(wrap);
  s.wrapPrime = static_cast<float>((wrap + 0.01) * 0.990099);
  const double w = s.wrapPrime;
  // The axial scale is multiplied by a factor running from about 0.971 at wrap' near 0 to 1 at
  // wrap' 1.
  p.axialScale = static_cast<float>(static_cast<double>(in.axialScale) * ((1.0 - w) * 0.971 + w));
  double radial = in.radialScale;
  // A radial scale at or below 0.01, or NaN, becomes 0.01. A quarter turn then multiplies it by
  // pi/2.
  if (!(radial > 0.01)) radial = 0.01f;
  if (in.quarterTurn) radial *= static_cast<double>(kHalfPi);
  p.radialScale = static_cast<float>(radial);
  // The axial displacement is given as a fraction of the destination height and stored in pixels.
  p.axialDisplacement = static_cast<float>(static_cast<double>(in.axialDisplacement) * destHeight);

  // An out-of-range value falls back to low. High takes the high path only with quality 2, and
  // otherwise drops to medium. Low with quality 2 is raised to medium.
  int32_t antialias = in.antialias;
  if (antialias < kCylinderAntialiasHigh || antialias > kCylinderAntialiasLow)
    antialias = kCylinderAntialiasLow;
  if (antialias == kCylinderAntialiasHigh) {
    if (in.quality == 2) {
      s.highPath = true;
    } else {
      antialias = kCylinderAntialiasMed;
    }
  } else if (antialias == kCylinderAntialiasLow && in.quality == 2) {
    antialias = kCylinderAntialiasMed;
  }
  p.antialias = antialias;

  // Integer halves are used, so a 721-wide destination has its centre column at 360.
  s.destCentreRow = destHeight / 2;
  s.destCentreColumn = destWidth / 2;
  return s;
}

// ---------------------------------------------------------------------------
// Set-up

CylinderRenderer::CylinderRenderer(const ImageBuffer& source, ImageBuffer& destination,
                                   const CylinderSettings& settings, bool rolling) noexcept
    : source_(source), destination_(destination), settings_(settings), p_(settings_.params) {
  // Each early return leaves before valid_ is set at the end of the constructor.
  if (!source.HasPixels() || !destination.HasPixels()) return;
  sourceWidth_ = source.Width();
  sourceHeight_ = source.Height();
  destWidth_ = destination.Width();
  destHeight_ = destination.Height();
  if (sourceWidth_ <= 0 || sourceHeight_ <= 0 || destWidth_ <= 0 || destHeight_ <= 0) return;

  // Crop; an empty one (or a reversed one) shows nothing.
  cropLeft_ = p_.cropLeft;
  cropTop_ = p_.cropTop;
  cropRight_ = p_.cropRight;
  cropBottom_ = p_.cropBottom;
  // The differences are taken in double. A NaN crop fails the > 0 tests.
  const double cropWidth = static_cast<double>(cropRight_) - cropLeft_;
  const double cropHeight = static_cast<double>(cropBottom_) - cropTop_;
  if (!(cropWidth > 0.0) || !(cropHeight > 0.0)) return;
  cropWidth_ = static_cast<float>(cropWidth);
  // The source counts as cropped when either dimension differs from the crop by more than 0.01.
  cropped_ =
      std::fabs(sourceWidth_ - cropWidth) > 0.01 || std::fabs(sourceHeight_ - cropHeight) > 0.01;

  // Centre.
  const double dx = std::isfinite(p_.centreDx) ? p_.centreDx : 0.0;
  const double dy = std::isfinite(p_.centreDy) ? p_.centreDy : 0.0;
  // Offsets within 0.01 are treated as none, and the conditioned centre is used.
  if (std::fabs(dx) <= 0.01 && std::fabs(dy) <= 0.01) {
    centreRow_ = settings_.destCentreRow;
    centreColumn_ = settings_.destCentreColumn;
  } else {
    // With destHeight 480 and dy 10.4, rowF is 250.4, centreRow is 250 and fv is 0.4. At 2^30 or
    // beyond, the fraction is dropped.
    const double rowF = static_cast<double>(destHeight_ / 2) + dy;
    const double columnF = static_cast<double>(destWidth_ / 2) + dx;
    centreRow_ = SaturatingRound<int32_t>(rowF);
    centreColumn_ = SaturatingRound<int32_t>(columnF);
    const double fv = std::fabs(rowF) < kCentreLimit ? rowF - centreRow_ : 0.0;
    const double fh = std::fabs(columnF) < kCentreLimit ? columnF - centreColumn_ : 0.0;
    // A sub-pixel shift is made only on the high path, and only for a fraction above 0.01.
    if (settings_.highPath && (std::fabs(fv) > 0.01 || std::fabs(fh) > 0.01)) {
      needsShift_ = true;
      fracV_ = static_cast<float>(fv);
      fracH_ = static_cast<float>(fh);
    }
  }

  // The crop used for the mapping: as given for the repeating modes,
  // blended towards the whole source by wrap' otherwise.
  const double w = settings_.wrapPrime;
  if (p_.wrapping == kCylinderOneWay || p_.wrapping == kCylinderBackAndForth) {
    blendLeft_ = cropLeft_;
    blendTop_ = cropTop_;
    blendRight_ = cropRight_;
    blendBottom_ = cropBottom_;
  } else {
    // With w 0.5, cropLeft 100, cropRight 500 and source width 640, blendLeft is 50 and blendRight
    // is 250 + 320 = 570.
    blendLeft_ = static_cast<float>(cropLeft_ * w);
    blendRight_ = static_cast<float>(cropRight_ * w + (1.0 - w) * sourceWidth_);
    blendTop_ = static_cast<float>(cropTop_ * w);
    blendBottom_ = static_cast<float>(cropBottom_ * w + (1.0 - w) * sourceHeight_);
  }
  // For the example above, (570 - 50) / 640 gives 0.8125.
  cropFraction_ =
      static_cast<float>((static_cast<double>(blendRight_) - blendLeft_) / sourceWidth_);
  if (cropped_) {
    centreRound_ = static_cast<float>((static_cast<double>(blendLeft_) + blendRight_) * 0.5);
    centreAlong_ = static_cast<float>((static_cast<double>(blendTop_) + blendBottom_) * 0.5);
  } else {
    centreRound_ = static_cast<float>(sourceWidth_ * 0.5);
    centreAlong_ = static_cast<float>(sourceHeight_ * 0.5);
  }
  axialScale_ = p_.axialScale;
  axialDisplacement_ = p_.axialDisplacement;
  // Field rendering doubles the axial scale and displacement.
  if (p_.fields) {
    axialScale_ = static_cast<float>(axialScale_ * 2.0);
    axialDisplacement_ = static_cast<float>(axialDisplacement_ * 2.0);
  }

  // The distinct column offsets |k| the grid reaches: every grid column
  // C = centre +- j for j in [jFirst, jFirst + jCount).
  gridRows_ = destHeight_ + 1;
  gridColumns_ = destWidth_ + 1;
  // jFirst is the smallest distance from the centre column to grid columns 0..destWidth. A centre
  // of -5 gives 5, and destWidth 100 with centre 120 gives 20. Centre 40 gives jFirst 0, jLast
  // max(40, 60) = 60 and jCount 61.
  const int64_t cc = centreColumn_;
  const int64_t lastColumn = destWidth_;
  if (cc < 0) {
    jFirst_ = -cc;
  } else if (cc > lastColumn) {
    jFirst_ = cc - lastColumn;
  } else {
    jFirst_ = 0;
  }
  const int64_t jLast = std::max(cc < 0 ? -cc : cc, std::abs(lastColumn - cc));
  jCount_ = jLast - jFirst_ + 1;

  // A rolling renderer keeps only two grid rows resident, or fewer when the grid has fewer rows.
  residentRows_ = rolling ? std::min(2, gridRows_) : gridRows_;
  const int64_t gridCount = static_cast<int64_t>(residentRows_) * gridColumns_;
  grid_ = AllocArray<CylinderGridPoint>(static_cast<size_t>(gridCount));
  rows_ = AllocZeroedArray<CylinderRowEdge>(static_cast<size_t>(gridRows_));
  inverseOffset_ = AllocArray<double>(static_cast<size_t>(jCount_));
  inverseOffsetSquared_ = AllocArray<double>(static_cast<size_t>(jCount_));
  // Any failed allocation reports the memory error here and leaves the renderer invalid, with
  // MemoryFailed set.
  if (!grid_ || !rows_ || !inverseOffset_ || !inverseOffsetSquared_) {
    memoryFailed_ = true;
    Host().ReportMemoryError();
    return;
  }
  // The reciprocal tables hold 1/j and 1/j^2 per offset. Offset 0 stores 0 instead of dividing by
  // zero.
  for (int64_t i = 0; i < jCount_; ++i) {
    const double j = static_cast<double>(jFirst_ + i);
    inverseOffset_[i] = j > 0.0 ? 1.0 / j : 0.0;
    inverseOffsetSquared_[i] = j > 0.0 ? 1.0 / (j * j) : 0.0;
  }

  // A non-finite spin or tumble is treated as 0.
  const double spin = std::isfinite(p_.spin) ? p_.spin : 0.0;
  const double tumble = std::isfinite(p_.tumble) ? p_.tumble : 0.0;
  spin_ = static_cast<float>(spin * static_cast<double>(kDegreesToRadians));
  const double tumbleRadians = tumble * static_cast<double>(kDegreesToRadians);
  cosTumble_ = static_cast<float>(std::cos(tumbleRadians));
  sinTumble_ = static_cast<float>(std::sin(tumbleRadians));
  AsinTable().BuildAsin();
  // Drawing pass 1 is kept only when there is no shift. A shifted render draws into the job's
  // temporary, and the job receives the pass instead.
  drawPass_ = (p_.pass == 1 && !needsShift_) ? 1 : 0;
  pointSampler_.source = &source_;
  pointSampler_.width = sourceWidth_;
  pointSampler_.height = sourceHeight_;
  pointSampler_.fields = p_.fields;
  // Medium antialiasing samples bilinearly, and every other level samples the nearest pixel.
  pointSampler_.mode =
      p_.antialias == kCylinderAntialiasMed ? kPointSampleBilinear : kPointSampleNearest;
  pointSampler_.outside = kPixelTransparent;
  // The crop sampler receives the conditioned crop, which is whole-valued, so Init's truncation
  // changes nothing.
  cropSampler_.Init(source_, cropLeft_, cropTop_, cropRight_, cropBottom_);
  // The extra_ flag is set when wrap' reached exactly 1 or the wrapping is one-way.
  extra_ = settings_.wrapPrime == 1.0f || p_.wrapping == kCylinderOneWay;
  valid_ = true;
}

// The column buffers are released here along with the arrays allocated in the constructor.
CylinderRenderer::~CylinderRenderer() {
  FreeBytes(grid_);
  FreeBytes(rows_);
  FreeBytes(inverseOffset_);
  FreeBytes(inverseOffsetSquared_);
  FreeBytes(columnDoubles_);
  FreeBytes(columnFloats_);
  FreeBytes(columnFlags_);
}

// ---------------------------------------------------------------------------
// Scales

void CylinderRenderer::Update() noexcept {
  // The column data is marked stale so that it is rebuilt from the new scales.
  columnsReady_ = false;
  if (!valid_) return;
  const double w = settings_.wrapPrime;
  const double radial = p_.radialScale;
  // With a 640-wide source, radial 1 and w 1, r = 640 / pi, about 203.7. g equals r / radial, and
  // the Around mode halves it when w is 1.
  const double r = sourceWidth_ * radial * static_cast<double>(kInversePi) / w;
  double g = r / radial;
  if (p_.wrapping == kCylinderAround) g *= 1.0 - w / 2.0;
  // The wrap factor runs from 0.9672 at w 0 to 1 at w 1.
  const double q = (1.0 - w) * 0.9672 + w;
  // Perspective 0 gives 0.03125. d is then r * (2^0.039 + 0.25), about 1.2775 r.
  const double perspective = std::pow(2.0, 0.9 * static_cast<double>(p_.perspective)) * 0.03125;
  double d = r * (std::pow(2.0, 1.25 * perspective) + 0.25);
  // Keep the eye off the cylinder's tangent cone, where every row's
  // silhouette would run off to infinity.
  const double cos2 = static_cast<double>(cosTumble_) * cosTumble_;
  if (cos2 > kTinyCosSquared && std::fabs(cos2 * d * d - r * r) < 0.01) d = r * r / cos2 + 0.01;

  radius_ = static_cast<float>(r);
  aroundScale_ = static_cast<float>(g);
  wrapFactor_ = static_cast<float>(q);
  viewerDistance_ = static_cast<float>(d);
  // A non-finite or non-positive result marks the renderer invalid. Callers check Valid after
  // Update.
  if (!std::isfinite(radius_) || !(radius_ > 0.0f) || !std::isfinite(aroundScale_) ||
      !std::isfinite(viewerDistance_) || !(viewerDistance_ > 0.0f) || !(wrapFactor_ > 0.0f)) {
    valid_ = false;
  }
}

// ---------------------------------------------------------------------------
// Entry

namespace {

// RenderCylinder once its renderer is set up and valid.
uint8_t RenderSetUp(CylinderRenderer& renderer, ImageBuffer& destination,
                    const CylinderParams& params, const CylinderSettings& settings) noexcept {
  // Without a shift, the rows are drawn straight into the destination. An abort returns 1.
  if (!renderer.NeedsShift()) {
    renderer.RenderRolling(destination);
    return renderer.Aborted() ? 1 : 0;
  }
  // Drawn on the whole-pixel grid, then moved into place by the fraction.
  ShiftJob job(destination, renderer.ShiftH(), renderer.ShiftV(), params.pass == 1,
               settings.opacityByte);
  if (!job.Ready()) return 1;  // the job reported the memory error
  // The whole-pixel render goes into the job's temporary image, and Run then moves it into place
  // by the fraction.
  renderer.RenderRolling(job.Temporary());
  if (renderer.Aborted()) return 1;  // what the poll left in the destination stays
  job.Run();
  return 0;
}

}  // namespace

uint8_t RenderCylinderBothSides(const ImageBuffer& source, ImageBuffer& destination,
                                const CylinderParams& params) noexcept {
  // The inside face is drawn as pass 0 and the outside face as pass 1, over it.
  CylinderParams insideParams = params;
  insideParams.face = kCylinderInside;
  insideParams.pass = 0;
  CylinderParams outsideParams = params;
  outsideParams.face = kCylinderOutside;
  outsideParams.pass = 1;
  if (!source.HasPixels() || !destination.HasPixels()) return 0;
  const CylinderSettings insideSettings = ConditionCylinderArgs(
      insideParams, source.Width(), source.Height(), destination.Width(), destination.Height());
  CylinderRenderer inside(source, destination, insideSettings, true);
  // A memory failure of the inside renderer stops everything. An inside with nothing to draw
  // leaves only the outside pass.
  if (!inside.Valid() && inside.MemoryFailed()) return 1;
  if (inside.Valid()) inside.Update();
  if (!inside.Valid()) return RenderCylinder(source, destination, outsideParams);
  // Both faces are drawn in one rolling pass only with fast paths on, no shift, a destination no
  // wider than kBothSidesMaxWidth, and RunsMayRead true.
  const bool together = FastPaths::enabled && !inside.NeedsShift() &&
                        destination.Width() <= CylinderRenderer::kBothSidesMaxWidth &&
                        RunsMayRead(source, destination);
  if (!together) {
    // Otherwise the inside is rendered completely first, and the outside follows as a separate
    // RenderCylinder call.
    if (RenderSetUp(inside, destination, insideParams, insideSettings) != 0) return 1;
    return RenderCylinder(source, destination, outsideParams);
  }
  // The outside stored into the row of its own that RenderBothRolling
  // composites.
  CylinderParams storedOutside = outsideParams;
  storedOutside.pass = 0;
  const CylinderSettings outsideSettings = ConditionCylinderArgs(
      storedOutside, source.Width(), source.Height(), destination.Width(), destination.Height());
  CylinderRenderer outside(source, destination, outsideSettings, true);
  if (outside.Valid()) outside.Update();
  if (!outside.Valid() || outside.NeedsShift()) {
    // What the outside pass alone would find: nothing to draw, or a memory
    // failure (reported once, by the constructor).
    if (RenderSetUp(inside, destination, insideParams, insideSettings) != 0) return 1;
    if (outside.MemoryFailed()) return 1;
    if (!outside.Valid()) return 0;
    return RenderCylinder(source, destination, outsideParams);
  }
  // One rolling pass draws the inside and composites the outside's stored row over it.
  inside.RenderBothRolling(outside, destination);
  return inside.Aborted() ? 1 : 0;
}

uint8_t RenderCylinder(const ImageBuffer& source, ImageBuffer& destination,
                       const CylinderParams& params) noexcept {
  // Empty buffers draw nothing and return 0; 1 is kept for memory failures and aborts.
  if (!source.HasPixels() || !destination.HasPixels()) return 0;
  const CylinderSettings settings = ConditionCylinderArgs(
      params, source.Width(), source.Height(), destination.Width(), destination.Height());
  CylinderRenderer renderer(source, destination, settings, true);
  // A construction failure returns 1 only when it was a memory failure.
  if (!renderer.Valid()) return renderer.MemoryFailed() ? 1 : 0;
  renderer.Update();
  // Scales that Update finds unusable draw nothing without an error.
  if (!renderer.Valid()) return 0;
  return RenderSetUp(renderer, destination, params, settings);
}

uint8_t RenderCylinder(const ImageBuffer& source, ImageBuffer& destination, uint8_t reservedFlag,
                       float reserved, int32_t wrapping, float tumble, float spin,
                       float radialScale, float axialScale, float perspective, float wrap,
                       float axialDisplacement, uint8_t quarterTurn, int32_t antialias,
                       float ambient, float diffuse, float specular, Pixel lightColour,
                       float lightX, float lightY, float lightZ, float smoothness,
                       int32_t specularMode, int32_t face, uint8_t fields, int32_t quality,
                       float centreDx, float centreDy, float cropLeft, float cropTop,
                       float cropRight, float cropBottom, int32_t pass, float opacity) noexcept {
  // This overload only packs the separate arguments into CylinderParams. Conditioning happens in
  // the overload it forwards to.
  CylinderParams p;
  p.reservedFlag = reservedFlag;
  p.reserved = reserved;
  p.wrapping = wrapping;
  p.tumble = tumble;
  p.spin = spin;
  p.radialScale = radialScale;
  p.axialScale = axialScale;
  p.perspective = perspective;
  p.wrap = wrap;
  p.axialDisplacement = axialDisplacement;
  p.quarterTurn = quarterTurn;
  p.antialias = antialias;
  p.ambient = ambient;
  p.diffuse = diffuse;
  p.specular = specular;
  p.lightColour = lightColour;
  p.lightX = lightX;
  p.lightY = lightY;
  p.lightZ = lightZ;
  p.smoothness = smoothness;
  p.specularMode = specularMode;
  p.face = face;
  p.fields = fields;
  p.quality = quality;
  p.centreDx = centreDx;
  p.centreDy = centreDy;
  p.cropLeft = cropLeft;
  p.cropTop = cropTop;
  p.cropRight = cropRight;
  p.cropBottom = cropBottom;
  p.pass = pass;
  p.opacity = opacity;
  return RenderCylinder(source, destination, p);
}

}  // namespace korvo
