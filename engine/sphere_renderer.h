// The sphere renderer: wraps a source image round a sphere seen in
// perspective, lit by one point light, and draws it into a destination image.
//
// It is an inverse mapper. For every point of a grid with one point per
// destination pixel (plus one more row and column) it casts a ray from the
// eye, intersects the sphere, turns the hit point through the sphere's
// rotation into a latitude and a longitude and maps those to a source
// position; the rasterizer then samples the source there, fades the outline
// and shades the pixel.
//
// View space has its origin at the sphere's centre: x grows toward the
// destination's left (x = centre column - column), y upward (y = centre row -
// row), z toward the eye. Angles are radians inside the renderer.
#pragma once

#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "engine/crop_sampler.h"
#include "engine/image_buffer.h"
#include "engine/layer_transform.h"
#include "engine/pixel.h"

namespace korvo {

// How the image repeats round the sphere.
enum SphereWrapKind : int32_t {
  kSphereWraparound = 0,
  kSphereOneWayRepeat = 1,
  kSphereBackAndForth = 2,
  kSphereFrontOnly = 3,
  kSphereTile = 4,
};

// Which face is seen.
enum SphereFace : int32_t {
  kSphereOutside = 0,
  kSphereInside = 1,
};

// Everything RenderSphere takes besides the two images, in its argument
// order. Percentages are 0..100 (lights may go above), angles degrees,
// positions destination pixels unless said otherwise.
struct SphereParams {
  int32_t wrapKind = kSphereWraparound;  // SphereWrapKind; others count as Wraparound
  float size = 1.0f;                     // 1 = 100 %; below 0.01 counts as 0.01
  float wrap = 1.0f;                     // 0..1, how far the image wraps round
  float perspective = 4.0f;              // larger puts the eye farther away
  float tumble = 0.0f;
  float rotate = 0.0f;
  float spin = 0.0f;
  int32_t antialias = 0;  // 0 High, 1 Med, 2 Low
  int32_t face = kSphereOutside;
  uint8_t fields = 0;  // vertical distances count double
  float ambient = 100.0f;
  float diffuse = 0.0f;
  float specular = 0.0f;
  Pixel lightColour{255, 255, 255, 255};
  float lightX = 0.0f;
  float lightY = 0.0f;
  float lightZ = 0.0f;       // pixels in front of the sphere's surface
  float smoothness = 1.0f;   // exponent of the specular power table
  int32_t specularMode = 0;  // 0 added, 1 difference
  float centreDx = 0.0f;     // the sphere's centre relative to the destination's middle
  float centreDy = 0.0f;
  float reservedFloat = 0.0f;  // carried, no effect
  float cropLeft = 0.0f;       // source pixels
  float cropTop = 0.0f;
  float cropRight = 0.0f;
  float cropBottom = 0.0f;
  uint8_t blendOver = 0;  // 0 replace every pixel, 1 composite the sphere over
  float opacity = 100.0f;
  int32_t quality = 2;              // 2 best, anything else draft
  void* reservedPointer = nullptr;  // carried, no effect
};

// 0 when the sphere was drawn (or there was nothing to draw), 1 when the
// render stopped: the host asked to abort, or memory ran out (reported).
uint8_t RenderSphere(const ImageBuffer& source, ImageBuffer& destination,
                     const SphereParams& params) noexcept;

// The same with the 32 arguments spelled out, in the order callers know.
uint8_t RenderSphere(const ImageBuffer& source, ImageBuffer& destination, int32_t wrapKind,
                     float size, float wrap, float perspective, float tumble, float rotate,
                     float spin, int32_t antialias, int32_t face, uint8_t fields, float ambient,
                     float diffuse, float specular, Pixel lightColour, float lightX, float lightY,
                     float lightZ, float smoothness, int32_t specularMode, float centreDx,
                     float centreDy, float reservedFloat, float cropLeft, float cropTop,
                     float cropRight, float cropBottom, uint8_t blendOver, float opacity,
                     int32_t quality, void* reservedPointer) noexcept;

// One grid point; vertex (r, c) serves destination pixel (r, c).
struct SphereVertex {
  float row = 0.0f;  // source position, source pixels
  float column = 0.0f;
  int32_t diffuse = 0;  // diffuse term, intensity times the light's cosine
  int32_t specular = 0;
  uint8_t valid = 0;    // the position may be sampled
  uint8_t written = 0;  // the vertex pass gave it a finite position
};

// What one destination row draws. Columns are 64-bit so that a sphere far
// off the frame never overflows them; every loop clamps them to the row.
struct SphereRowSpan {
  uint8_t covered = 0;    // the row has pixels to draw
  uint8_t rampBelow = 0;  // area sampling: the row just below the disc
  uint8_t inDisc = 0;     // the outline crosses this row
  uint8_t quadInterior = 0;
  // Point sampling: ramps on both sides of [firstColumn, lastColumn].
  int64_t leftRampStart = 0;
  int64_t leftRampEnd = 0;
  int64_t rightRampStart = 0;
  int64_t rightRampEnd = 0;
  int64_t firstColumn = 0;
  int64_t lastColumn = 0;
  // Area sampling: the quads between this row and the next.
  int64_t quadLeftRampStart = 0;
  int64_t quadInteriorStart = 0;
  int64_t quadInteriorEnd = 0;
  int64_t quadRightRampEnd = 0;
};

// The mapping of a latitude and longitude to a source position, and the
// rule that decides whether that position may be sampled. Pure: the
// renderer fills it once per call.
struct SphereTextureMap {
  int32_t wrapKind = kSphereWraparound;
  int32_t sourceWidth = 0;
  int32_t sourceHeight = 0;
  int32_t antialiasLevel = 0;
  bool cropDiffers = false;
  bool poleRule = false;
  float rowsPerRadian = 0.0f;
  float columnsPerRadian = 0.0f;
  float latitudeOffset = 0.0f;
  float longitudeOffset = 0.0f;
  float longitudePeriod = 0.0f;
  float latitudePeriod = 0.0f;
  float cropOffsetU = 0.0f;
  float cropOffsetV = 0.0f;
  float cropLeft = 0.0f;
  float cropTop = 0.0f;
  float cropRight = 0.0f;
  float cropBottom = 0.0f;
  float middleColumn = 0.0f;  // trunc(source width / 2)

  // Source position of a latitude and longitude, before the validity rule.
  void Map(double latitude, double longitude, float& row, float& column) const noexcept;
  // The validity rule on a mapped position; may move it (the pole rule).
  // False for a position that must not be sampled (NaN included).
  bool Validate(float& row, float& column) const noexcept;
};

// x modulo a positive period into [0, period] (a negative multiple of the
// period gives the period itself).
double SpherePosMod(double x, double period) noexcept;

// The scalars RenderSphere derives from its arguments and the image sizes.
struct SphereSetup {
  bool drawable = false;  // a non-empty source, crop and destination, finite sizes
  int32_t wrapKind = 0;
  int32_t face = 0;
  int32_t antialiasLevel = 0;  // 0 area, 1 bilinear, 2 nearest
  bool areaSampling = false;
  int16_t opacity = 254;  // 0..254
  float cropLeft = 0.0f, cropTop = 0.0f, cropRight = 0.0f, cropBottom = 0.0f;
  float a = 1.0f;                 // the wrap, 0.0099..1, never 0
  float radius = 0.0f;            // R
  float eyeDistance = 0.0f;       // D
  float silhouetteRadius = 0.0f;  // the outline's radius on the destination
  float rowsPerRadian = 0.0f;     // before the crop
  float columnsPerRadian = 0.0f;  // before the crop
  float latitudeOffset = 0.0f;
  float longitudeOffset = 0.0f;
  int32_t halfHeight = 0;  // trunc(destination size / 2)
  int32_t halfWidth = 0;
};

SphereSetup PrepareSphere(const ImageBuffer& source, const ImageBuffer& destination,
                          const SphereParams& params) noexcept;

// The working object of one render: the vertex grid, the row spans and the
// light, built by the constructor, filled by BuildVertices and drawn by
// Rasterize.
class SphereMeshRasterizer {
 public:
  SphereMeshRasterizer(const SphereSetup& setup, const SphereParams& params,
                       const ImageBuffer& source, ImageBuffer& destination) noexcept;
  ~SphereMeshRasterizer();
  SphereMeshRasterizer(const SphereMeshRasterizer&) = delete;
  SphereMeshRasterizer& operator=(const SphereMeshRasterizer&) = delete;

  // Every allocation of the constructor succeeded.
  bool Valid() const noexcept { return valid_; }
  // Fills the vertex grid. False when memory ran out (reported) or the host
  // stopped the intersection table; a stop during the rows answers true
  // with Stopped() set.
  bool BuildVertices() noexcept;
  // Draws every row of `target` (the destination, or a shift temporary of
  // its size).
  void Rasterize(ImageBuffer& target) noexcept;

  bool Stopped() const noexcept { return stopped_; }
  bool SubPixel() const noexcept { return subPixel_; }
  bool CentredInPlace() const noexcept { return centredInPlace_; }
  float ShiftFractionX() const noexcept { return shiftX_; }
  float ShiftFractionY() const noexcept { return shiftY_; }

  // Per-pixel steps, public for tests.
  // The level 1 and 2 sample of a vertex (transparent when invalid).
  void SampleBilinear(const SphereVertex& vertex, Pixel& out) const noexcept;
  // Weights (top-left, top-right, bottom-left, bottom-right) and the two
  // rows and two columns to read; columns are taken back onto the source by
  // the wrap kind.
  struct Taps {
    double weight[4];
    double rowFraction, columnFraction;
    int64_t row0, row1, column0, column1;
  };
  void BilinearTaps(float row, float column, Taps& taps) const noexcept;
  void SampleNearestWrapped(float row, float column, Pixel& out) const noexcept;
  // What the point-sampling rasterizer draws for a vertex: the validity
  // rule once more on a copy, then SampleBilinear; the fast road blends the
  // four channels of a position inside the source side by side.
  void SampleVertex(const SphereVertex& vertex, Pixel& out) const noexcept;
  // SampleVertex of vertices (r, from) .. (r, from + n - 1) into out[0..n),
  // the blends of a run done after their positions are found.
  void SampleVertexRun(int64_t r, int64_t from, int32_t n, Pixel* out) const noexcept;
  // The area sample of one pixel from its four corner vertices (top-left,
  // top-right, bottom-left, bottom-right).
  void SampleQuad(const SphereVertex& topLeft, const SphereVertex& topRight,
                  const SphereVertex& bottomLeft, const SphereVertex& bottomRight,
                  Pixel& out) const noexcept;
  // The outline fade of pixel (r, c): 0 at 0.7 pixel outside, 254 at 0.7
  // pixel inside, 255 further in.
  uint8_t EdgeAlpha(int64_t r, int64_t c) const noexcept;
  // The same fade for a pixel centre at `distance` from the sphere's centre.
  static uint8_t EdgeFade(double silhouetteRadius, double distance) noexcept;
  // Shades red, green and blue by the light and the vertex's terms.
  void ApplyLight(Pixel& pixel, const SphereVertex& vertex) const noexcept;
  void Compose(const Pixel& sample, Pixel& target) const noexcept;

  // The view-space point of the sphere's limb in the direction of a pixel
  // offset (dx, dy); what the edge ring gives the pixels round the outline.
  static Vector3 LimbPoint(double dx, double dy, double silhouetteRadius, double radius,
                           double eyeDistance) noexcept;

  // The grid is (destination width + 1) x (destination height + 1) points;
  // those the vertex pass cannot reach read as never written.
  int32_t GridColumns() const noexcept { return gridColumns_; }
  int32_t GridRows() const noexcept { return gridRows_; }
  const SphereVertex& Vertex(int64_t r, int64_t c) const noexcept {
    return InWindow(r, c) ? grid_[(r - windowTop_) * windowColumns_ + (c - windowLeft_)]
                          : kUnreached;
  }
  const SphereRowSpan& Span(int32_t r) const noexcept { return spans_[r]; }
  const SphereTextureMap& Texture() const noexcept { return texture_; }
  const LayerTransform& Rotation() const noexcept { return rotation_; }
  int32_t CentreRow() const noexcept { return centreRow_; }
  int32_t CentreColumn() const noexcept { return centreColumn_; }
  int64_t FirstRow() const noexcept { return firstRow_; }
  int64_t LastRow() const noexcept { return lastRow_; }
  int32_t AmbientIntensity() const noexcept { return ambient_; }
  int32_t DiffuseIntensity() const noexcept { return diffuseI_; }
  int32_t SpecularIntensity() const noexcept { return specularI_; }
  bool LightingNeeded() const noexcept { return lightingNeeded_; }
  bool ColouredLight() const noexcept { return coloured_; }
  int16_t Opacity() const noexcept { return opacity_; }
  bool BlendOver() const noexcept { return blendOver_; }
  const Vector3& LightPosition() const noexcept { return light_; }
  const Vector3& EyePosition() const noexcept { return eye_; }
  const int32_t* PowerTable() const noexcept { return powerTable_; }

 private:
  struct TablePoint {
    float x, y, z;
  };
  // The ray and sphere hits of one octant, for the offset pairs (i, j),
  // j <= i, that pixels of the frame can have: i (the larger offset) in
  // [iMin, iMax], j in [jMin, jMax].
  struct HitTable {
    TablePoint* points = nullptr;
    int64_t iMin = 0, iMax = -1, jMin = 0, jMax = -1;
    int64_t Columns() const noexcept { return jMax - jMin + 1; }
    bool Holds(int64_t i, int64_t j) const noexcept {
      return i >= iMin && i <= iMax && j >= jMin && j <= jMax;
    }
    TablePoint& At(int64_t i, int64_t j) const noexcept {
      return points[(i - iMin) * Columns() + (j - jMin)];
    }
  };

  void ComputeRowSpans() noexcept;
  bool FillTable(const HitTable& table) noexcept;
  void FillDiscRow(const HitTable& table, int64_t row) noexcept;
  // FillDiscRow's fast road (AVX2). With a mirror row (its offset from the
  // centre row the negative of row's, a disc row in the window with the
  // same span; -1 for none) the two rows are filled together.
  void FillDiscRowFast(const HitTable& table, int64_t row, int64_t mirrorRow = -1) noexcept;
  // Whether the disc rows take the fast road (fastRows_, set by
  // BuildVertices).
  bool FastRows() const noexcept;
  // SetVertex for n points (n at most kVertexRun), four at a time, into
  // line[offsets[k]], a row of the window; x, y and z hold kVertexRun
  // entries, those past n initialised too.
  void StoreVertexRun(SphereVertex* line, const int32_t* offsets, const float* x, const float* y,
                      const float* z, int32_t n) noexcept;
  void FillEdgeRing() noexcept;
  // Lights, rotates and maps one view-space point into vertex (r, c).
  void SetVertex(int64_t r, int64_t c, float x, float y, float z) noexcept;
  // SetVertex for n points of row r (n at most kVertexRun), in column order.
  static constexpr int32_t kVertexRun = 64;
  void SetVertexRun(int64_t r, const int64_t* columns, const float* x, const float* y,
                    const float* z, int32_t n) noexcept;
  // SetVertex's stages: the light terms of view-space point (x, y, z); the
  // texture position of the turned point from its longitude and the cosine
  // of its latitude.
  void LightVertex(SphereVertex& v, float x, float y, float z) const noexcept;
  void MapVertex(SphereVertex& v, const Vector3& turned, double longitude,
                 double cosLatitude) const noexcept;
  void RasterizeRows(ImageBuffer& target, const CropSampler* crop) noexcept;
  // What the area samples' large boxes will read, estimated from one quad
  // of each block of 8 x 8.
  LargeBoxReads ForeseeLargeBoxes() const noexcept;
  // SampleVertex up to the blend: true with the two rows' taps and the
  // fractions when the fast road blends a position inside the source, false
  // with the sample in `out` otherwise.
  inline bool PrepareBlend(const SphereVertex& vertex, Pixel& out, const Pixel*& upper,
                           const Pixel*& lower, double& rowFraction,
                           double& columnFraction) const noexcept;
  void SampleQuadWith(const CropSampler* crop, const SphereVertex* corners[4],
                      Pixel& out) const noexcept;
  // What PrepareQuad leaves to do (a FootprintKind): nothing (the sample is
  // in `out`), or SampleFootprint or SampleFootprintWrapped of `quad` on the
  // source.
  int32_t PrepareQuad(const CropSampler* crop, const SphereVertex* corners[4], Pixel& out,
                      FloatQuad quad) const noexcept;
  template <typename Clamp>
  inline int32_t SampleByRule(const CropSampler* crop, int32_t validCount, Clamp&& clampQuad,
                              Pixel& out, FloatQuad quad) const noexcept;
  // PrepareQuad for four corners the vertex pass wrote, the footprint's
  // clamp four values at a time; the same answer and the same quad.
  inline int32_t PrepareWrittenQuad(const CropSampler* crop, const SphereVertex* corners[4],
                                    Pixel& out, FloatQuad quad) const noexcept;
  // The area samples of columns from..end - 1 of row r, the run's footprints
  // sampled together, each handed to finish(column, sample) in column order.
  // When finishing is only composing the sample onto row[column] (no fade,
  // no light), `row` may be given: the fast road then composes the run
  // there itself.
  template <typename Finish>
  void DrawQuadRun(int64_t r, int64_t from, int64_t end, const CropSampler* crop, Pixel* row,
                   Finish&& finish) const noexcept;
  bool InWindow(int64_t r, int64_t c) const noexcept {
    return grid_ && r >= windowTop_ && r < windowTop_ + windowRows_ && c >= windowLeft_ &&
           c < windowLeft_ + windowColumns_;
  }
  // Only for points in the window.
  SphereVertex& At(int64_t r, int64_t c) noexcept {
    return grid_[(r - windowTop_) * windowColumns_ + (c - windowLeft_)];
  }
  static inline const SphereVertex kUnreached{};

  const ImageBuffer& source_;
  ImageBuffer& destination_;
  SphereVertex* grid_ = nullptr;
  SphereRowSpan* spans_ = nullptr;
  int32_t* powerTable_ = nullptr;
  SphereTextureMap texture_;
  LayerTransform rotation_;

  int32_t gridColumns_ = 0;
  int32_t gridRows_ = 0;
  // The part of the grid that is stored.
  int64_t windowTop_ = 0;
  int64_t windowLeft_ = 0;
  int64_t windowRows_ = 0;
  int64_t windowColumns_ = 0;
  int32_t destWidth_ = 0;
  int32_t destHeight_ = 0;
  int32_t sourceWidth_ = 0;
  int32_t sourceHeight_ = 0;
  int32_t centreRow_ = 0;
  int32_t centreColumn_ = 0;
  float shiftX_ = 0.0f;
  float shiftY_ = 0.0f;
  float radius_ = 0.0f;
  float acosDivisor_ = 0.0f;
  float eyeDistance_ = 0.0f;
  float silhouetteRadius_ = 0.0f;
  int32_t face_ = 0;
  int32_t antialiasLevel_ = 1;
  int32_t wrapKind_ = 0;
  int32_t ambient_ = 256;
  int32_t diffuseI_ = 0;
  int32_t specularI_ = 0;
  int32_t specularMode_ = 0;
  Pixel lightColour_{255, 255, 255, 255};
  Vector3 light_{};
  Vector3 eye_{};
  int64_t firstRow_ = 0;
  int64_t lastRow_ = -1;
  int16_t opacity_ = 254;
  bool fields_ = false;
  bool areaSampling_ = false;
  bool blendOver_ = false;
  bool centredInPlace_ = false;
  bool subPixel_ = false;
  bool lightingNeeded_ = false;
  bool coloured_ = false;
  bool difference_ = false;
  bool valid_ = false;
  bool stopped_ = false;
  bool fastRows_ = false;
};

}  // namespace korvo
