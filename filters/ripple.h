// Rings on water: every pixel within twice the ripple's radius of its centre
// reads the source at a point pushed outward or inward (the wave height) and
// turned about the centre (the angular wave height, shaped by the twirl),
// both driven by a waveform of the pixel's distance from the centre. A
// stretch turns the wave fronts into ellipses.
//
// The work is done in three steps: a RippleContext computes one quadrant (or
// one half-plane) of polar positions and displacements a row at a time,
// mirroring each row onto the pixels of a WarpField, and the field is pinned
// and resampled into the destination.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/point_sampler.h"

namespace korvo {

class WarpField;
struct WaveTable;
struct RippleCellRun;

// The "Twirl" popup read 0-based: how the angular wave height becomes an
// angle. Other values count as "No Twirl".
enum TwirlMode : int32_t {
  kNoTwirl = 0,
  kTwirl = 1,
  kSuperTwirl = 2,
  kHyperTwirl = 3,
};

// One grid cell: {radius px, angle degrees} in the polar grid,
// {radial displacement px, angular displacement degrees} in the offset grid.
struct RippleCell {
  float first = 0.0f;
  float second = 0.0f;
};

// Rows firstRow..firstRow+rows-1 and columns firstColumn..firstColumn+columns-1
// of a quadrant (or half-plane) grid; rows and columns that cannot reach the
// image are never visited. Each row is mirrored onto the warp field as soon
// as it is built, so the cells of one row are held at a time (a whole grid
// would be tens of megabytes to fault in on every render).
class RippleGrid {
 public:
  RippleGrid(int64_t firstRow, int32_t rows, int64_t firstColumn, int32_t columns) noexcept;
  ~RippleGrid();
  RippleGrid(const RippleGrid&) = delete;
  RippleGrid& operator=(const RippleGrid&) = delete;

  bool Ok() const noexcept { return ok_; }
  int64_t FirstRow() const noexcept { return firstRow_; }
  int32_t Rows() const noexcept { return rows_; }
  int64_t FirstColumn() const noexcept { return firstColumn_; }
  int32_t Columns() const noexcept { return columns_; }
  bool HasRow(int64_t row) const noexcept { return row >= firstRow_ && row < firstRow_ + rows_; }

  // The number of cells row `row` has, counted from column 0.
  int64_t& Count(int64_t row) noexcept { return counts_[row - firstRow_]; }
  // The cells of the row being built, indexed by column - FirstColumn().
  RippleCell* OffsetRow() noexcept { return offsets_; }
  RippleCell* PolarRow() noexcept { return polar_; }

 private:
  int64_t* counts_ = nullptr;
  RippleCell* offsets_ = nullptr;
  RippleCell* polar_ = nullptr;
  int64_t firstRow_ = 0;
  int32_t rows_ = 0;
  int64_t firstColumn_ = 0;
  int32_t columns_ = 0;
  bool ok_ = false;
};

// Per grid row i of the half-plane path, the pixels that lie inside the
// stretched ellipse: columns of the upper row (cy - i) and of the lower row
// (cy + i + 1), each limited to the image's columns 0..W. The lower row's
// pixels are the point reflections of the upper row's through the centre.
class EllipseSpans {
 public:
  // rows firstRow..firstRow+rows-1; centre in pixels; D the ellipse's minor
  // radius; s its axis ratio; angle its axis in degrees.
  EllipseSpans(int64_t firstRow, int32_t rows, int64_t cy, int64_t cx, uint8_t field, int32_t width,
               int32_t height, float D, float s, float angle) noexcept;
  ~EllipseSpans();
  EllipseSpans(const EllipseSpans&) = delete;
  EllipseSpans& operator=(const EllipseSpans&) = delete;

  bool Ok() const noexcept { return ok_; }
  void Solve() noexcept;
  // Empty spans have last < first.
  int32_t UpperFirst(int64_t row) const noexcept { return spans_[Index(row)]; }
  int32_t UpperLast(int64_t row) const noexcept { return spans_[Index(row) + 1]; }
  int32_t LowerFirst(int64_t row) const noexcept { return spans_[Index(row) + 2]; }
  int32_t LowerLast(int64_t row) const noexcept { return spans_[Index(row) + 3]; }

 private:
  size_t Index(int64_t row) const noexcept { return static_cast<size_t>(row - firstRow_) * 4; }
  int32_t* spans_ = nullptr;
  int64_t cy_ = 0;
  int64_t cx_ = 0;
  int64_t firstRow_ = 0;
  int32_t rows_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  float D_ = 0.0f;
  float s_ = 1.0f;
  float angle_ = 0.0f;
  uint8_t field_ = 0;
  bool ok_ = false;
};

class RippleContext {
 public:
  // sampler: the source's sampler record (its size and field byte are the
  // ripple's); centreRow/centreColumn in pixels; Hr and Ha the wave heights
  // in pixels; k degrees of waveform per pixel; R the radius in pixels; s
  // the stretch (not below 0.1); stretchAngle degrees; phase degrees; the
  // waveform table that the radial distance reads. Ok() is false when an
  // allocation failed; Aborted() is true when the host asked to stop
  // RenderRowPairs.
  RippleContext(const PointSampler& sampler, float centreRow, float centreColumn,
                const ImageBuffer& source, float Hr, float Ha, float k, float R, float s,
                float stretchAngle, float phase, int32_t twirl, const WaveTable& waveform) noexcept;
  ~RippleContext();
  RippleContext(const RippleContext&) = delete;
  RippleContext& operator=(const RippleContext&) = delete;

  bool Ok() const noexcept { return ok_; }
  bool Aborted() const noexcept { return aborted_; }
  // Builds the grid a row at a time and mirrors each row onto the pixels of
  // the warp field; polls for abort once per grid row.
  void RenderRowPairs() noexcept;
  WarpField& Field() noexcept { return *field_; }
  // On the fast road, RenderRowPairs pins each row of the field by the
  // current pin tables as soon as it is written; BlendWithIdentity must
  // follow.
  void PinRowsAsBuilt() noexcept { pinAsBuilt_ = true; }

  // Read by tests.
  int64_t CentreRow() const noexcept { return cy_; }
  int64_t CentreColumn() const noexcept { return cx_; }
  int32_t StretchAngle() const noexcept { return t_; }
  bool Symmetric() const noexcept { return symmetric_; }
  bool Stretched() const noexcept { return stretched_; }
  const RippleGrid* Grid() const noexcept { return grid_; }

 private:
  void BuildSymmetricRow(int64_t i) noexcept;
  void BuildEllipseRow(int64_t i) noexcept;
  // The fast road: each row built and mirrored in one pass. A lower pixel
  // of the half plane that reflects an upper one takes its position from
  // the upper pixel's turned angle instead of reading the tables again; the
  // quadrant evaluates only the cells that write a pixel.
  void EllipseRowFast(int64_t i) noexcept;
  void SymmetricRowFast(int64_t i) noexcept;
  // The cells at offsets run.x of the grid row at height u, up to the
  // positions of their turned angles (and the sine and cosine of their
  // mirrored angles when `mirrored`).
  void EvaluateCells(RippleCellRun& run, int32_t n, double u, bool mirrored) const noexcept;
  // The displacements of n cells from their radii and angles (polar in,
  // offsets out), twirl applied; their table reads a run at a time.
  void DisplaceRun(const RippleCell* polar, RippleCell* offsets, int32_t n, bool circle,
                   bool clampFade) const noexcept;
  // The fade beyond R and the twirl, from the wave's radial and angular push
  // at radius r.
  RippleCell FadeAndTwirl(float r, double radial, double angular, bool clampFade) const noexcept;
  void RenderSymmetricRow(int64_t i) noexcept;
  void RenderEllipseRow(int64_t i) noexcept;

  [[maybe_unused]] const PointSampler* sampler_;
  [[maybe_unused]] const ImageBuffer* source_;
  const WaveTable* waveform_;
  RippleGrid* grid_ = nullptr;
  WarpField* field_ = nullptr;
  EllipseSpans* spans_ = nullptr;
  int64_t cy_ = 0;
  int64_t cx_ = 0;
  double cyf_ = 0.0;
  double cxf_ = 0.0;
  float Hr_ = 0.0f;
  float Ha_ = 0.0f;
  float k_ = 0.0f;
  float R_ = 0.0f;
  float s_ = 1.0f;
  float D_ = 0.0f;
  float phase_ = 0.0f;
  float K1_ = 0.0f;
  float K2_ = 0.0f;
  int32_t t_ = 0;
  int32_t twirl_ = 0;
  int32_t W_ = 0;
  int32_t H_ = 0;
  uint8_t fieldMode_ = 0;
  bool symmetric_ = true;
  bool stretched_ = false;
  bool aborted_ = false;
  bool ok_ = false;
  bool pinAsBuilt_ = false;
};

// Renders the ripple of `source` into `destination` (the DVE's filter: the
// stretch angle is negated on entry).
//   waveHeight, angularWaveHeight  fractions of half the source width
//   waveWidth      wavelength, fraction of the source width
//   radius         fraction of the source width; the ripple covers twice it
//   stretch        axis ratio of the wave fronts (below 0.1 counts as 0.1)
//   stretchAngle   degrees
//   phase          degrees added to the waveform's argument
//   waveform       WaveformKind
//   pinMode        the "Pin Mode" popup read 0-based
//   twirl          TwirlMode
//   centreX/Y      fractions of the source width and height
//   chaos          1..14 walks the spectra
//   antialias      0 "High", 1 "Med", 2 "Low"
//   field          1 when one field of interlaced video is rendered
//   chaosBlend     0..1, weight of the chaos morph
//   quality        2 is best quality
//   intensity      RippleIntensity
// Images of different sizes are rendered over their common top-left area;
// the rest of the destination becomes transparent.
void RenderRipple(const ImageBuffer& source, ImageBuffer& destination, float waveHeight,
                  float angularWaveHeight, float waveWidth, float radius, float stretch,
                  float stretchAngle, float phase, uint32_t waveform, int32_t pinMode,
                  int32_t twirl, float centreX, float centreY, float chaos, int32_t antialias,
                  uint8_t field, float chaosBlend, int32_t quality, int32_t intensity) noexcept;

// The Ripple plug-in's ripple: the same, with the stretch angle as given.
void RenderPlugInRipple(const ImageBuffer& source, ImageBuffer& destination, float waveHeight,
                        float angularWaveHeight, float waveWidth, float radius, float stretch,
                        float stretchAngle, float phase, uint32_t waveform, int32_t pinMode,
                        int32_t twirl, float centreX, float centreY, float chaos, int32_t antialias,
                        uint8_t field, float chaosBlend, int32_t quality,
                        int32_t intensity) noexcept;

// The Ripple's "Stretch" slider as an axis ratio: 10 doubles the axis, -10
// halves it, 0 leaves circles.
float RippleStretchFactor(float slider) noexcept;

}  // namespace korvo
