// The per-pixel table of source positions that a distortion fills, then pins
// toward the identity and resamples into its destination; and the sampling
// mode the distortions derive from the render quality and "Antialias".
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/point_sampler.h"

namespace korvo {

// How a distortion samples its source: a footprint per pixel, or one point.
enum DistortionSampleMode : int32_t {
  kDistortionSampleArea = 0,
  kDistortionSampleBilinear = 1,
  kDistortionSampleNearest = 2,
};

// quality 2 (best) with "High" (0) samples areas; "High" at draft and "Low"
// (2) at best sample bilinear; "Low" at draft samples the nearest pixel;
// "Med" (1) is bilinear. An antialias value that names no item counts as
// "Med".
int32_t DistortionSamplingMode(int32_t quality, int32_t antialias) noexcept;

// What a distortion renders: the source's size (0 without pixels) and the
// part of it the destination covers, from the top-left corner.
struct DistortionArea {
  int32_t sourceWidth = 0;
  int32_t sourceHeight = 0;
  int32_t width = 0;
  int32_t height = 0;

  bool Empty() const noexcept { return width <= 0 || height <= 0; }
};

// The area of a render. When source and destination share none, a
// destination with pixels becomes transparent and the area is empty.
DistortionArea PrepareDistortionArea(const ImageBuffer& source, ImageBuffer& destination) noexcept;

// Every destination pixel outside the area's width x height becomes transparent.
void ClearOutsideArea(ImageBuffer& destination, const DistortionArea& area) noexcept;

// A point sampler over a distortion's source (of the area's source size),
// with the field byte and `mode`, transparent outside the source.
PointSampler DistortionSampler(const ImageBuffer& source, const DistortionArea& area, uint8_t field,
                               int32_t mode) noexcept;

// Pixel x of an area-sampled row from the mapped corners of its cell (upper
// and lower hold the corners of columns x and x + 1): transparent black when
// no corner falls on the source, the footprint sample when all four do, else
// the box average clipped to the source.
void SampleCell(Pixel& out, const ImageBuffer& source, const SamplePoint* upper,
                const SamplePoint* lower, int32_t x) noexcept;

// SampleCell for the columns x0..x1 of a row. With `runs` (RunsMayRead of
// the source and the destination) the cells with all four corners on the
// source are sampled together (SampleFootprints).
void SampleCells(Pixel* out, const ImageBuffer& source, const SamplePoint* upper,
                 const SamplePoint* lower, int32_t x0, int32_t x1, bool runs) noexcept;

// A source position, row first.
struct WarpPosition {
  float v;
  float h;
};

class WarpField {
 public:
  // rows = source height + 1, columns = source width + 1; Ok() tells whether
  // every block could be had (when not, none is held).
  WarpField(const PointSampler& sampler, const ImageBuffer& source, uint8_t field) noexcept;
  ~WarpField();
  WarpField(const WarpField&) = delete;
  WarpField& operator=(const WarpField&) = delete;

  bool Ok() const noexcept { return ok_ != 0; }
  bool Aborted() const noexcept { return aborted_ != 0; }
  int32_t Rows() const noexcept { return rows_; }
  int32_t Columns() const noexcept { return columns_; }
  // The positions of row `row` (Columns() of them), zero until written.
  // Only for 0 <= row < Rows().
  WarpPosition* Row(int32_t row) noexcept {
    if (!(valid_[row] & kZeroed)) ZeroRow(row);
    return positions_ + static_cast<size_t>(row) * columns_;
  }
  bool RowValid(int32_t row) const noexcept {
    return row >= 0 && row < rows_ && (valid_[row] & kMarked) != 0;
  }
  int32_t SpanStart(int32_t row) const noexcept { return start_[row]; }
  int32_t SpanEnd(int32_t row) const noexcept { return end_[row]; }
  // Whether the row coordinates are still in frame rows (fields not yet halved).
  bool FieldPending() const noexcept { return field_ != 0; }

  // Row `row` holds positions for the columns start..end inclusive. A row
  // outside the field is ignored; the columns are limited to the field.
  void MarkSpan(int32_t row, int32_t start, int32_t end) noexcept;
  // MarkSpan and Row for a caller that writes every cell start..end before
  // anything reads the row: the row is not zeroed first (no one reads a
  // cell outside its span). Null for a row outside the field; a span that
  // MarkSpan would limit is zeroed as usual.
  WarpPosition* MarkWrittenSpan(int32_t row, int32_t start, int32_t end) noexcept;
  // Pulls every valid cell toward its own pixel by the current pin tables
  // (columns first, then rows), halving the rows first when fields are
  // pending. Polls for abort once per row.
  void BlendWithIdentity() noexcept;
  // The same for one marked row at once, while its cells are still in the
  // cache; BlendWithIdentity (which must follow: it ends the pending fields)
  // then passes over it. A row is not marked again once pinned.
  void PinRow(int32_t row) noexcept;
  // Halves the row coordinate of every valid cell.
  void HalveRows() noexcept;
  // Writes the destination: rows i whose cells (i and i + 1) are valid are
  // resampled over their common span, everything else copied from the
  // source. Only the area that source and destination share is written from
  // the source; the rest of the destination becomes transparent. Polls for
  // abort with the destination once per row.
  void Render(ImageBuffer& destination, int32_t mode) noexcept;

 private:
  // A point sample's position lies on the source, edges included.
  bool OnSource(const WarpPosition& at) const noexcept {
    return at.v >= 0.0f && at.v <= static_cast<float>(sampler_.height) && at.h >= 0.0f &&
           at.h <= static_cast<float>(sampler_.width);
  }

  // valid_ per row: marked (holds positions), pinned, zeroed. A row is
  // zeroed when first reached through Row or MarkSpan, not with the whole
  // block: the distortion overwrites it while it is still in the cache.
  static constexpr uint8_t kMarked = 1;
  static constexpr uint8_t kPinned = 2;
  static constexpr uint8_t kZeroed = 4;
  bool Marked(int32_t row) const noexcept { return (valid_[row] & kMarked) != 0; }
  void ZeroRow(int32_t row) noexcept;
  void PinCells(int32_t row) noexcept;

  uint8_t aborted_ = 0;
  WarpPosition* positions_ = nullptr;
  uint8_t ok_ = 0;
  int32_t rows_ = 0;
  int32_t columns_ = 0;
  const ImageBuffer* source_ = nullptr;
  int32_t* start_ = nullptr;
  int32_t* end_ = nullptr;
  uint8_t* valid_ = nullptr;
  uint8_t field_ = 0;
  PointSampler sampler_;
};

}  // namespace korvo
