// Scan conversion of textured quads and solid polygons with anti-aliased
// edges. The destination outline is walked top to bottom in bands at most
// one scanline high between its left and right edge chains; each band is one
// span job that area-samples (best quality) or point-samples (draft) the
// source and writes one destination row. A first band lowered to a short
// first edge leaves the rest of its scanline to a second band; at best
// quality (and in a polygon) the two are drawn together, each pixel once
// with the sum of their coverages. Draft keeps the bands below such a first
// band offset by its height, each drawn on the row where it starts.
//
// Positions are float pairs, vertical first; x is the destination's
// horizontal coordinate, u and v the source's.
#pragma once

#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/image_buffer.h"
#include "engine/opaque_runs.h"
#include "engine/pixel.h"
#include "engine/worker_pool.h"

namespace korvo {

class LightContext;

// How the sampled alpha is treated.
enum WriteMode : int16_t {
  kWriteOpaque = 0,         // alpha set to 255
  kWriteSourceAlpha = 1,    // as sampled (any value other than 0, 2, 3)
  kWriteInvertedAlpha = 2,  // 255 minus alpha
  kWriteCopy = 3,           // the sample replaces the destination pixel
};

// Outlines with a coordinate of this magnitude or more (or not finite) are
// refused: every walk then stays bounded and every conversion exact.
inline constexpr double kMaxOutlineCoordinate = 16777216.0;  // 2^24

// True when every coordinate of the points is finite and below
// kMaxOutlineCoordinate in magnitude.
bool OutlineIsDrawable(const FloatPoint* points, int32_t count) noexcept;

class QuadRasterizer;
struct EdgeRowCache;

// Pixel::BlendOver, the same bytes, without its divisions: for the runs of
// the span jobs' fast road.
void BlendOverFast(Pixel& destination, const Pixel& source) noexcept;

// One band of the destination quad between edge chains A and B: index 0 is
// the band's top, 1 its bottom.
class SpanJob final : public WorkerJob {
 public:
  void Run() override;

  // Nearest samples along the band's top line.
  void DraftSpan() noexcept;
  // Area samples with exact edge coverage.
  void BestSpan() noexcept;
  // The source over the bounding box of four footprint corners given as
  // (v, u) of top-left, top-right, bottom-left, bottom-right.
  Pixel AreaSample(float vTopLeft, float uTopLeft, float vTopRight, float uTopRight,
                   float vBottomLeft, float uBottomLeft, float vBottomRight,
                   float uBottomRight) const noexcept;
  // AreaSample's box (clamped into the source, and redrawn where it is too
  // thin for the box filter to weigh) and the footprint the lighting
  // shades; false for a footprint with no width or height to give (off the
  // source, or from a flat source quad), which samples as opaque black.
  struct AreaFootprint {
    FixedBox box;
    float vmin, dv, umin, du;
  };
  bool AreaBox(float vTopLeft, float uTopLeft, float vTopRight, float uTopRight, float vBottomLeft,
               float uBottomLeft, float vBottomRight, float uBottomRight,
               AreaFootprint& out) const noexcept;
  // The source pixel at (u, v) in 16.16, clamped into the source.
  Pixel NearestSample(int64_t u, int64_t v) const noexcept;
  // Writes one pixel of the row (index counted from the row's first pixel)
  // with coverage k (0..255).
  void WritePixel(int32_t index, Pixel sample, int32_t coverage) noexcept;

  const QuadRasterizer* rasterizer = nullptr;
  Pixel* destinationRow = nullptr;
  const Pixel* matteRow = nullptr;
  float h = 0.0f;
  float xA0 = 0.0f, xA1 = 0.0f, xB0 = 0.0f, xB1 = 0.0f;
  float uA1 = 0.0f, uA0 = 0.0f, uB1 = 0.0f, uB0 = 0.0f;
  float vA0 = 0.0f, vA1 = 0.0f, vB0 = 0.0f, vB1 = 0.0f;
};

class QuadRasterizer {
 public:
  // Maps source over sourceQuad onto destQuad of destination. sourceQuad
  // gives, for each destination corner, the source position that maps to it.
  // A convex outline of another number of points (count) is walked the same
  // way.
  void Rasterize(const ImageBuffer& source, ImageBuffer& destination, const FloatQuad sourceQuad,
                 const FloatQuad destQuad, int16_t opacity, int16_t writeMode, int16_t alphaOnly,
                 bool colourFlag, Pixel colour, int16_t matteFlag, LightContext* light,
                 int32_t count = 4) noexcept;

  // Writes samples[j] with coverage[j] (0..255) to row[index[j]] as a span
  // job writes its pixels, for j < count; indices rise. Pixels apart from
  // each other and from the matte's row may be written in any order; the
  // fast paths write runs of neighbours together.
  void WriteRow(Pixel* row, const Pixel* matteRow, const int32_t* index, const Pixel* samples,
                const int32_t* coverage, int32_t count) const noexcept;

  int16_t opacity = 255;
  int16_t writeMode = kWriteOpaque;
  uint8_t colourFill = 0;
  Pixel fillColour{};
  uint8_t draft = 0;
  int16_t matteFlag = 0;
  int16_t alphaOnly = 0;
  uint8_t lighting = 0;
  const LightContext* light = nullptr;
  int16_t destinationLeft = 0;
  int16_t destinationRight = 0;
  int16_t sourceHeight = 0;
  int16_t sourceWidth = 0;
  // The source quad gives every point one column (row): its footprints
  // have no width (height) to give, and sample as opaque black.
  uint8_t sourceFlatU = 0;
  uint8_t sourceFlatV = 0;
  const ImageBuffer* source = nullptr;
  const uint8_t* sourceBase = nullptr;
  int16_t sourceRowBytes = 0;
  // The source's pixels and the destination's share no byte, so a span's
  // samples may all be read before any is written.
  uint8_t sourceApart = 0;
  // Runs of opaque source columns, when only the sample's alpha is written
  // (a colour fill or an alpha-only write, unlit): boxes wholly on them
  // take their alpha without a read. Null otherwise.
  const OpaqueRuns* opaqueRuns = nullptr;
  // The corners of the last band's bottom edge, when the bands are drawn
  // one after another on the calling thread (fast paths only). Null
  // otherwise.
  EdgeRowCache* edgeRows = nullptr;
  SpanJob* spanJobs = nullptr;
};

// Fills a polygon with a colour, with anti-aliased edges.
class PolygonFiller {
 public:
  // Blend flag set: the colour is laid over the destination; clear: only the
  // destination's alpha byte is written (a coverage mask).
  void Fill(ImageBuffer& destination, const FloatPoint* points, int32_t count, Pixel colour,
            int16_t opacity, bool matteFlag, bool blendFlag) noexcept;
  // Fills the current band on one row (indices counted from the row's first
  // pixel; left and right in the destination's coordinates).
  void FillSpan(Pixel* destinationRow, const Pixel* matteRow, int32_t destinationLeft,
                int32_t destinationRight) noexcept;

  int16_t opacity = 255;
  Pixel fillColour{};
  float bandHeight = 0.0f;
  uint8_t matteFlag = 0;
  uint8_t blendFlag = 0;
  int32_t vertexCount = 0;
  float xA0 = 0.0f, xA1 = 0.0f, xB0 = 0.0f, xB1 = 0.0f;
};

}  // namespace korvo
