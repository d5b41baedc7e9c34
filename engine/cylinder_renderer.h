// The cylinder renderer: wraps a source image round a cylinder seen in
// perspective, lit by one point light, and draws it into a destination image.
//
// It is an inverse mapper. A ray from the eye through every pixel corner of
// the destination is intersected with the cylinder; the hit point gives a
// source position (round the axis and along it) and a lighting point. The
// rows are then drawn from that grid: point-sampled at each pixel's own
// corner, or area-sampled over the footprint of its four corners.
//
// View space: the eye sits at distance D in front of the destination's
// centre on the z axis, the destination is the plane z = 0, and a corner at
// column offset k and row offset y from the centre lies at (k, y, 0). The
// axis passes through the origin with direction (0, cos tumble, sin tumble):
// at tumble 0 it runs down the destination, so the source's width wraps round
// it and its height runs along it.
#pragma once

#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/crop_sampler.h"
#include "engine/image_buffer.h"
#include "engine/lighting.h"
#include "engine/pixel.h"
#include "engine/point_sampler.h"

namespace korvo {

// How the image repeats round the cylinder.
enum CylinderWrapping : int32_t {
  kCylinderAround = 0,        // once round the whole cylinder
  kCylinderOneWay = 1,        // repeated, every copy the same way round
  kCylinderBackAndForth = 2,  // repeated, every other copy mirrored
  kCylinderFront = 3,         // once over the front
};

enum CylinderFace : int32_t {
  kCylinderOutside = 0,
  kCylinderInside = 1,
};

enum CylinderAntialias : int32_t {
  kCylinderAntialiasHigh = 0,  // footprint sampling (best quality only)
  kCylinderAntialiasMed = 1,   // bilinear point sampling
  kCylinderAntialiasLow = 2,   // nearest point sampling
};

// The state of a grid point.
enum CylinderGridState : int32_t {
  kCylinderOutsideCrop = 0,  // hits the cylinder outside the crop
  kCylinderInsideCrop = 1,   // hits the cylinder inside the crop
  kCylinderNoHit = 100,      // misses the cylinder (or no usable hit)
};

// Everything RenderCylinder takes besides the two images, in its argument
// order. Angles in degrees, scales 1.0 = 100 %, light amounts and opacity in
// percent, positions in destination pixels, crop in source pixels.
struct CylinderParams {
  uint8_t reservedFlag = 0;  // every caller passes 0; no effect
  float reserved = 0.0f;     // carried, no effect
  int32_t wrapping = kCylinderAround;
  float tumble = 0.0f;
  float spin = 0.0f;
  float radialScale = 1.0f;
  float axialScale = 1.0f;
  float perspective = 4.0f;
  float wrap = 1.0f;               // 0..1, how far the image wraps round the cylinder
  float axialDisplacement = 0.0f;  // fraction of the destination height
  uint8_t quarterTurn = 0;         // radial scale times pi/2
  int32_t antialias = kCylinderAntialiasHigh;
  float ambient = 100.0f;
  float diffuse = 0.0f;
  float specular = 0.0f;
  Pixel lightColour{255, 255, 255, 255};
  float lightX = 0.0f;
  float lightY = 0.0f;
  float lightZ = 0.0f;
  float smoothness = 1.0f;   // exponent of the specular power table
  int32_t specularMode = 0;  // 0 added, 1 difference
  int32_t face = kCylinderOutside;
  uint8_t fields = 0;     // vertical distances count double
  int32_t quality = 2;    // 2 allows the High antialias path
  float centreDx = 0.0f;  // the axis relative to the destination's middle
  float centreDy = 0.0f;
  float cropLeft = 0.0f;
  float cropTop = 0.0f;
  float cropRight = 0.0f;
  float cropBottom = 0.0f;
  int32_t pass = 0;  // 0 store every pixel, 1 composite over the destination
  float opacity = 100.0f;
};

// The arguments as the renderer uses them: crop rounded and limited to the
// source, tumble kept off +-90, wrap, scales and displacement in their
// working form, antialias settled against the quality.
struct CylinderSettings {
  CylinderParams params;  // with the conditioned values below written in
  uint8_t opacityByte = 255;
  float wrapPrime = 1.0f;  // (wrap + 0.01) x 0.990099
  bool highPath = false;   // footprint sampling
  int32_t destCentreRow = 0;
  int32_t destCentreColumn = 0;
};

// Argument conditioning for a source of sourceWidth x sourceHeight and a
// destination of destWidth x destHeight pixels. Wrap is taken into [0, 1]
// (NaN as 0) so that no later division sees a zero or negative wrap.
CylinderSettings ConditionCylinderArgs(const CylinderParams& params, int32_t sourceWidth,
                                       int32_t sourceHeight, int32_t destWidth,
                                       int32_t destHeight) noexcept;

// u wrapped for the repeating modes: one-way brings it into [origin,
// origin + period] by whole periods, back-and-forth folds it into the same
// range by mirrored periods; Around and Front leave it. A period that is not
// positive leaves u as well.
float WrapCylinderU(float u, int32_t wrapping, float origin, float period) noexcept;

// One grid point (a destination pixel corner).
struct CylinderGridPoint {
  float v = 0.0f;  // source row, along the axis
  float u = 0.0f;  // source column, round the axis
  float x = 0.0f;  // hit point in view space
  float y = 0.0f;
  float z = 0.0f;
  float a = 0.0f;  // the hit point's position along the axis
  int32_t state = kCylinderNoHit;
};

// What a grid row knows about its silhouette: the first covered column of
// the pixel row below it (the union with the next grid row), whether it
// lies in the destination (edge), and its coverage alpha.
struct CylinderRowEdge {
  int32_t first = 0;
  uint8_t hasFirst = 0;  // the row has a silhouette at all
  uint8_t edge = 0;      // first lies within 0..Wd - 1
  uint8_t hit = 0;       // some point of the row hits the cylinder
  uint8_t alpha = 255;
};

// The working object of one render.
class CylinderRenderer {
 public:
  // Set-up: centre, crop, working quantities, allocations. An allocation
  // failure reports the memory error and leaves the renderer not valid; so
  // does nothing to draw (no pixels, an empty crop), without a report.
  // `rolling` keeps only the two grid rows that one destination row needs
  // (RenderRolling then solves and draws row by row); otherwise the whole
  // grid is kept for IntersectRows and RenderRows.
  CylinderRenderer(const ImageBuffer& source, ImageBuffer& destination,
                   const CylinderSettings& settings, bool rolling = false) noexcept;
  ~CylinderRenderer();
  CylinderRenderer(const CylinderRenderer&) = delete;
  CylinderRenderer& operator=(const CylinderRenderer&) = delete;

  // Radius, viewer distance and scales. Leaves the renderer not valid when
  // they are not finite.
  void Update() noexcept;
  // The grid, row by row with an abort poll per row.
  void IntersectRows() noexcept;
  // Draws the destination's rows into `target` (the destination, or the
  // shift job's temporary image of the same size). Does nothing after an
  // abort.
  void RenderRows(ImageBuffer& target) noexcept;
  // The grid and the rows together, one grid row ahead of the drawing: the
  // same polls, the same pixels, a fraction of the memory.
  void RenderRolling(ImageBuffer& target) noexcept;

  // RenderCylinderBothSides' drawing: this renderer the inside face
  // (stored), `outside` the outside face set up to store as well, both
  // valid, unshifted and rolling, `target` at most kBothSidesMaxWidth wide
  // and apart from the source. Each row of the outside is drawn first into
  // a row of its own, the inside only where that is not opaque, and the
  // outside composited over it at its opacity: the pixels of the two
  // passes one after the other, without the inside's hidden samples.
  void RenderBothRolling(CylinderRenderer& outside, ImageBuffer& target) noexcept;
  static constexpr int32_t kBothSidesMaxWidth = 4096;

  // Pass 0: n pixels become transparent; pass 1 leaves them.
  void ClearRun(Pixel* pixels, int64_t n) const noexcept;

  bool Valid() const noexcept { return valid_; }
  bool MemoryFailed() const noexcept { return memoryFailed_; }
  bool Aborted() const noexcept { return aborted_; }
  bool NeedsShift() const noexcept { return needsShift_; }
  float ShiftH() const noexcept { return fracH_; }
  float ShiftV() const noexcept { return fracV_; }
  bool Cropped() const noexcept { return cropped_; }

  // For inspection.
  float Radius() const noexcept { return radius_; }
  float ViewerDistance() const noexcept { return viewerDistance_; }
  float AroundScale() const noexcept { return aroundScale_; }
  float WrapFactor() const noexcept { return wrapFactor_; }
  float CropFraction() const noexcept { return cropFraction_; }
  float CentreRound() const noexcept { return centreRound_; }
  float CentreAlong() const noexcept { return centreAlong_; }
  float AxialScale() const noexcept { return axialScale_; }
  float AxialDisplacement() const noexcept { return axialDisplacement_; }
  float CosTumble() const noexcept { return cosTumble_; }
  float SinTumble() const noexcept { return sinTumble_; }
  int32_t CentreRow() const noexcept { return centreRow_; }
  int32_t CentreColumn() const noexcept { return centreColumn_; }
  int32_t GridRows() const noexcept { return gridRows_; }
  int32_t GridColumns() const noexcept { return gridColumns_; }
  // Null outside the grid or before it exists. A rolling renderer holds
  // only the last two rows it solved.
  const CylinderGridPoint* GridPoint(int32_t row, int32_t column) const noexcept;
  CylinderRowEdge RowEdge(int32_t row) const noexcept;

 private:
  CylinderGridPoint* GridRow(int32_t row) const noexcept {
    return grid_ + static_cast<int64_t>(row % residentRows_) * gridColumns_;
  }
  SurfaceLightBlock LightBlock() const noexcept;
  void DrawRow(ImageBuffer& target, int32_t row, const SurfaceLight& light) noexcept;
  // DrawRow into `width` pixels at `out`; where `cover` is given, interior
  // pixels whose cover pixel is opaque are left as they are.
  void DrawRowInto(Pixel* out, int32_t width, int32_t row, const SurfaceLight& light,
                   const Pixel* cover) noexcept;
  void SolveRow(int32_t row) noexcept;
  // The row's hit flag and silhouette, once its points are solved.
  void FinishRow(int32_t row, const CylinderGridPoint* points, double m, double e) noexcept;
  // The centre column's hit (column offset 0) of the grid row at offset y.
  void SolveCentre(CylinderGridPoint* points, double y, double m) const noexcept;
  // SolveRow's column pairs four at a time, with the vector unit: the same
  // points, every point of the row written (misses as the default point).
  // Only for a non-zero axial scale.
  void SolvePairsFast(CylinderGridPoint* points, double y, double m, double e) noexcept;
  // One column pair (offset index i) of SolvePairsFast, one lane's worth:
  // both its points written, hit or not.
  void SolvePair(CylinderGridPoint* points, int64_t i, double y, double m, double e) const noexcept;
  void FinishPoint(CylinderGridPoint& p, double x, double y, double z, double phi) const noexcept;
  // A finished hit's state from its v, u and position: no hit unless all
  // are finite, else inside or outside the crop.
  int32_t HitState(const CylinderGridPoint& point) const noexcept;
  void FindRowEdge(int32_t row, double m, double e) noexcept;
  Pixel SamplePixel(int32_t row, int32_t column, bool leftEdge, bool rightEdge,
                    const CylinderGridPoint*& lightPoint) const noexcept;
  // What PrepareSample leaves to do (a FootprintKind): nothing (the sample
  // is in `out`), or SampleFootprint, SampleFootprintWrapped or
  // BoxAverageFootprint of `quad` on the source.
  int32_t PrepareSample(int32_t row, int32_t column, bool leftEdge, bool rightEdge,
                        const CylinderGridPoint*& lightPoint, Pixel& out,
                        FloatQuad quad) const noexcept;
  void DrawPixel(Pixel& out, int32_t row, int32_t column, bool leftEdge, bool rightEdge,
                 uint8_t edgeAlpha, const SurfaceLight& light, int32_t pass) const noexcept;
  // DrawPixel's light, edge fade and write of a sample.
  void FinishPixel(Pixel& out, Pixel pixel, const CylinderGridPoint* lightPoint, bool edge,
                   uint8_t edgeAlpha, const SurfaceLight& light, int32_t pass) const noexcept;
  void DrawInterior(Pixel* out, int32_t row, int64_t from, int64_t to, const SurfaceLight& light,
                    int32_t pass) const noexcept;
  // The same on the point-sampled path.
  void DrawInteriorPoints(Pixel* out, int32_t row, int64_t from, int64_t to,
                          const SurfaceLight& light, int32_t pass) const noexcept;
  // FinishPixel (no edge) of n samples into out[0..n), the lit ones lit as
  // a run on the fast road; n at most kInteriorRun. `points`, when given,
  // holds the point of every lightPoints[k], each on the cylinder.
  static constexpr int32_t kInteriorRun = 64;
  // DrawInterior's n cells of columns 0..n - 1 of the grid rows `top` and
  // `below`, every corner in the crop of an uncropped source: light points,
  // quads and (when given) the light points' surface points.
  static void WholeCells(const CylinderGridPoint* top, const CylinderGridPoint* below, int32_t n,
                         const CylinderGridPoint** lightPoints, FloatQuad* quads,
                         SurfacePoint* points) noexcept;
  void FinishRun(Pixel* out, Pixel* samples, const CylinderGridPoint* const* lightPoints, int32_t n,
                 const SurfaceLight& light, int32_t pass,
                 const SurfacePoint* points = nullptr) const noexcept;

  const ImageBuffer& source_;
  ImageBuffer& destination_;
  CylinderSettings settings_;
  const CylinderParams& p_;

  int32_t sourceWidth_ = 0;
  int32_t sourceHeight_ = 0;
  int32_t destWidth_ = 0;
  int32_t destHeight_ = 0;
  int32_t gridRows_ = 0;      // Hd + 1
  int32_t gridColumns_ = 0;   // Wd + 1
  int32_t residentRows_ = 1;  // grid rows held in memory

  CylinderGridPoint* grid_ = nullptr;
  CylinderRowEdge* rows_ = nullptr;
  // Per distinct column offset j = |k| reached by the grid, from jFirst_:
  // 1 / j and 1 / j^2 (0 where j = 0).
  double* inverseOffset_ = nullptr;
  double* inverseOffsetSquared_ = nullptr;
  int64_t jFirst_ = 0;
  int64_t jCount_ = 0;
  // With a tumble whose sine is 0 every grid row meets the same quadratic
  // (m = D cos tumble): the fast road keeps each pair's root, depth, x and
  // u from the first row it solves and reuses them while m and E stay the
  // same bits. Per pair: t and z; x, z, u left and u right as floats; bit 0
  // a hit, bit 1 a group that needs the scalar pair.
  double* columnDoubles_ = nullptr;
  float* columnFloats_ = nullptr;
  uint8_t* columnFlags_ = nullptr;
  double columnM_ = 0.0;
  double columnE_ = 0.0;
  bool columnsReady_ = false;
  bool columnsFailed_ = false;  // no memory for them: solved row by row

  int32_t centreRow_ = 0;
  int32_t centreColumn_ = 0;
  float fracV_ = 0.0f;
  float fracH_ = 0.0f;
  bool needsShift_ = false;

  // Crop as given, and its blended form.
  float cropLeft_ = 0.0f;
  float cropTop_ = 0.0f;
  float cropRight_ = 0.0f;
  float cropBottom_ = 0.0f;
  float blendLeft_ = 0.0f;
  float blendTop_ = 0.0f;
  float blendRight_ = 0.0f;
  float blendBottom_ = 0.0f;
  float cropWidth_ = 0.0f;
  bool cropped_ = false;
  bool extra_ = false;  // wrap' = 1 or one-way wrapping
  // The target's pixels share no byte with the source's: a row's interior
  // may be sampled before it is written.
  bool sourceApart_ = false;

  float cropFraction_ = 1.0f;
  float centreRound_ = 0.0f;
  float centreAlong_ = 0.0f;
  float axialScale_ = 1.0f;
  float axialDisplacement_ = 0.0f;
  float spin_ = 0.0f;  // radians
  float cosTumble_ = 1.0f;
  float sinTumble_ = 0.0f;

  float radius_ = 0.0f;
  float viewerDistance_ = 0.0f;
  float aroundScale_ = 0.0f;
  float wrapFactor_ = 1.0f;

  PointSampler pointSampler_;
  CropSampler cropSampler_;
  int32_t drawPass_ = 0;  // 0 while drawing into the shift's temporary image

  bool valid_ = false;
  bool memoryFailed_ = false;
  bool aborted_ = false;
};

// 0 when the cylinder was drawn (or there was nothing to draw); 1 when the
// render stopped: the host asked to abort, or memory ran out (reported).
uint8_t RenderCylinder(const ImageBuffer& source, ImageBuffer& destination,
                       const CylinderParams& params) noexcept;

// "Both Sides": the inside face stored (pass 0), then the outside face
// composited over it (pass 1), as two RenderCylinder calls would draw them
// (the second only when the first was not stopped), with the face and pass
// of `params` ignored. 0 when drawn, 1 when either pass stopped. Where it
// can, it draws the two faces row by row together and samples the inside
// only where the outside does not hide it; on a stop the output is what
// the host's poll leaves (a host that clears the output on a stop gets the
// same output as from the two calls).
uint8_t RenderCylinderBothSides(const ImageBuffer& source, ImageBuffer& destination,
                                const CylinderParams& params) noexcept;

// The same with the 34 arguments spelled out, in the order callers know.
uint8_t RenderCylinder(const ImageBuffer& source, ImageBuffer& destination, uint8_t reservedFlag,
                       float reserved, int32_t wrapping, float tumble, float spin,
                       float radialScale, float axialScale, float perspective, float wrap,
                       float axialDisplacement, uint8_t quarterTurn, int32_t antialias,
                       float ambient, float diffuse, float specular, Pixel lightColour,
                       float lightX, float lightY, float lightZ, float smoothness,
                       int32_t specularMode, int32_t face, uint8_t fields, int32_t quality,
                       float centreDx, float centreDy, float cropLeft, float cropTop,
                       float cropRight, float cropBottom, int32_t pass, float opacity) noexcept;

}  // namespace korvo
