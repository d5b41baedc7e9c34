// The warp field: the source position of each destination pixel, row by
// row, its pin blends, and the samplings that render from it. Where
// simd::gAvx2 holds, the pin blend of a row takes the AVX2 kernel of
// warp_field_avx2.cpp.
#include "filters/warp_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/pin_weights.h"
#include "engine/simd.h"
#include "filters/warp_field_avx2.h"
#include "platform/memory.h"

namespace korvo {

int32_t DistortionSamplingMode(int32_t quality, int32_t antialias) noexcept {
  switch (antialias) {
    case 0: return quality == 2 ? kDistortionSampleArea : kDistortionSampleBilinear;
    case 2: return quality == 2 ? kDistortionSampleBilinear : kDistortionSampleNearest;
    default: return kDistortionSampleBilinear;
  }
}

DistortionArea PrepareDistortionArea(const ImageBuffer& source, ImageBuffer& destination) noexcept {
  DistortionArea area;
  if (!destination.HasPixels()) return area;
  area.sourceWidth = source.HasPixels() ? source.Width() : 0;
  area.sourceHeight = source.HasPixels() ? source.Height() : 0;
  area.width = std::min<int32_t>(area.sourceWidth, destination.Width());
  area.height = std::min<int32_t>(area.sourceHeight, destination.Height());
  if (area.Empty()) destination.Fill(kPixelTransparent);
  return area;
}

void ClearOutsideArea(ImageBuffer& destination, const DistortionArea& area) noexcept {
  if (!destination.HasPixels()) return;
  for (int32_t y = 0; y < destination.Height(); ++y) {
    Pixel* row = destination.RowPixels(y);
    const int32_t from = y < area.height ? std::max<int32_t>(area.width, 0) : 0;
    std::fill(row + std::min<int32_t>(from, destination.Width()), row + destination.Width(),
              kPixelTransparent);
  }
}

PointSampler DistortionSampler(const ImageBuffer& source, const DistortionArea& area, uint8_t field,
                               int32_t mode) noexcept {
  PointSampler sampler;
  sampler.source = &source;
  sampler.width = area.sourceWidth;
  sampler.height = area.sourceHeight;
  sampler.fields = field;
  sampler.mode = mode;
  sampler.outside = kPixelTransparent;
  return sampler;
}

void SampleCell(Pixel& out, const ImageBuffer& source, const SamplePoint* upper,
                const SamplePoint* lower, int32_t x) noexcept {
  const SamplePoint& tl = upper[x];
  const SamplePoint& tr = upper[x + 1];
  const SamplePoint& br = lower[x + 1];
  const SamplePoint& bl = lower[x];
  const int32_t inside = tl.inBounds + tr.inBounds + br.inBounds + bl.inBounds;
  if (inside == 0) {
    out = Pixel(0, 0, 0, 0);
    return;
  }
  const FloatQuad quad = {{tl.v, tl.h}, {tr.v, tr.h}, {br.v, br.h}, {bl.v, bl.h}};
  if (inside == 4) {
    SampleFootprint(out, source, quad);
  } else {
    BoxAverageFootprint(out, source, quad);
  }
}

void SampleCells(Pixel* out, const ImageBuffer& source, const SamplePoint* upper,
                 const SamplePoint* lower, int32_t x0, int32_t x1, bool runs) noexcept {
  if (!runs) {
    for (int32_t x = x0; x <= x1; ++x) SampleCell(out[x], source, upper, lower, x);
    return;
  }
  constexpr int32_t kChunk = 64;
  FloatQuad quads[kChunk];
  int32_t columns[kChunk];
  Pixel sampled[kChunk];
  for (int32_t from = x0; from <= x1; from += kChunk) {
    const int32_t to = std::min(x1, from + kChunk - 1);
    int32_t n = 0;
    for (int32_t x = from; x <= to; ++x) {
      const SamplePoint& tl = upper[x];
      const SamplePoint& tr = upper[x + 1];
      const SamplePoint& br = lower[x + 1];
      const SamplePoint& bl = lower[x];
      if (tl.inBounds + tr.inBounds + br.inBounds + bl.inBounds != 4) {
        SampleCell(out[x], source, upper, lower, x);
        continue;
      }
      quads[n][0] = {tl.v, tl.h};
      quads[n][1] = {tr.v, tr.h};
      quads[n][2] = {br.v, br.h};
      quads[n][3] = {bl.v, bl.h};
      columns[n++] = x;
    }
    SampleFootprints(sampled, source, quads, n);
    for (int32_t j = 0; j < n; ++j) out[columns[j]] = sampled[j];
  }
}

WarpField::WarpField(const PointSampler& sampler, const ImageBuffer& source, uint8_t field) noexcept
    : source_(&source), field_(field), sampler_(sampler) {
  const bool pixels = source.HasPixels();
  rows_ = (pixels ? source.Height() : 0) + 1;
  columns_ = (pixels ? source.Width() : 0) + 1;
  // Zeroed a row at a time (Row, MarkSpan), so that a cell inside a marked
  // span that the distortion did not write reads as a position, not as
  // leftover bytes.
  positions_ = AllocArray<WarpPosition>(static_cast<size_t>(rows_) * static_cast<size_t>(columns_));
  start_ = AllocArray<int32_t>(static_cast<size_t>(rows_));
  end_ = AllocArray<int32_t>(static_cast<size_t>(rows_));
  valid_ = static_cast<uint8_t*>(AllocZeroed(static_cast<size_t>(rows_)));
  if (positions_ && start_ && end_ && valid_) {
    ok_ = 1;
    return;
  }
  FreeBytes(positions_);
  FreeBytes(start_);
  FreeBytes(end_);
  FreeBytes(valid_);
  positions_ = nullptr;
  start_ = end_ = nullptr;
  valid_ = nullptr;
  rows_ = columns_ = 0;
}

WarpField::~WarpField() {
  FreeBytes(positions_);
  FreeBytes(start_);
  FreeBytes(end_);
  FreeBytes(valid_);
}

void WarpField::MarkSpan(int32_t row, int32_t start, int32_t end) noexcept {
  if (!ok_ || row < 0 || row >= rows_) return;
  start_[row] = std::clamp(start, 0, columns_ - 1);
  end_[row] = std::clamp(end, 0, columns_ - 1);
  if (!(valid_[row] & kZeroed)) ZeroRow(row);
  valid_[row] = kZeroed | kMarked;
}

WarpPosition* WarpField::MarkWrittenSpan(int32_t row, int32_t start, int32_t end) noexcept {
  if (!ok_ || row < 0 || row >= rows_) return nullptr;
  if (start >= 0 && end < columns_ && start <= end) valid_[row] |= kZeroed;
  MarkSpan(row, start, end);
  return Row(row);
}

void WarpField::ZeroRow(int32_t row) noexcept {
  std::memset(static_cast<void*>(positions_ + static_cast<size_t>(row) * columns_), 0,
              static_cast<size_t>(columns_) * sizeof(WarpPosition));
  valid_[row] |= kZeroed;
}

namespace {

// A cell pinned by its column's pair (when it has one) and its row's pair,
// each step rounded to float; the rows halved first when fields are pending.
inline void PinCell(WarpPosition& cell, int32_t i, int32_t j, bool halve,
                    const PinWeightPair* column, double w0r, double w1r) noexcept {
  double y = cell.v;
  double x = cell.h;
  if (halve) y = static_cast<float>(y / 2);
  if (column) {
    const double w0c = column->w0;
    const double w1c = column->w1;
    x = static_cast<float>(j * w0c + x * w1c);
    y = static_cast<float>(i * w0c + y * w1c);
  }
  x = static_cast<float>(j * w0r + x * w1r);
  y = static_cast<float>(i * w0r + y * w1r);
  cell.v = static_cast<float>(y);
  cell.h = static_cast<float>(x);
}

using warp_field_kernels::PinCellsAvx2;

}  // namespace

void WarpField::PinCells(int32_t i) noexcept {
  const PinWeightPair* columnPairs = PinColumnWeights();
  const PinWeightPair* rowPairs = PinRowWeights();
  const int32_t columnCount = columnPairs ? PinColumnCount() : 0;
  const int32_t rowCount = rowPairs ? PinRowCount() : 0;
  const bool halve = field_ != 0;
  WarpPosition* row = Row(i);
  // A cell without a pair in a table stays as the distortion left it.
  const bool pinRow = i < rowCount;
  const double w0r = pinRow ? rowPairs[i].w0 : 0.0;
  const double w1r = pinRow ? rowPairs[i].w1 : 1.0;
  int32_t j = start_[i];
  if (FastPaths::enabled && simd::gAvx2) {
    j = PinCellsAvx2(row, i, j, std::min(end_[i], columnCount - 1), halve, columnPairs, w0r, w1r);
  }
  for (; j <= end_[i]; ++j) {
    PinCell(row[j], i, j, halve, j < columnCount ? columnPairs + j : nullptr, w0r, w1r);
  }
  valid_[i] |= kPinned;
}

void WarpField::PinRow(int32_t row) noexcept {
  if (aborted_ || !ok_ || row < 0 || row >= rows_ ||
      (valid_[row] & (kMarked | kPinned)) != kMarked) {
    return;
  }
  PinCells(row);
}

void WarpField::BlendWithIdentity() noexcept {
  if (aborted_ || !ok_) return;
  for (int32_t i = 0; i < rows_; ++i) {
    if (Host().CheckAbort()) {
      aborted_ = 1;
      return;
    }
    if ((valid_[i] & (kMarked | kPinned)) == kMarked) PinCells(i);
  }
  field_ = 0;
}

void WarpField::HalveRows() noexcept {
  if (!ok_) return;
  for (int32_t i = 0; i < rows_; ++i) {
    if (!Marked(i)) continue;
    WarpPosition* row = Row(i);
    for (int32_t j = start_[i]; j <= end_[i]; ++j) row[j].v = static_cast<float>(row[j].v * 0.5);
  }
}

void WarpField::Render(ImageBuffer& destination, int32_t mode) noexcept {
  if (field_) {
    HalveRows();
    field_ = 0;
  }
  if (aborted_ || !ok_ || !destination.HasPixels()) return;
  if (mode != kDistortionSampleArea && mode != kDistortionSampleNearest)
    mode = kDistortionSampleBilinear;
  const bool apart = RunsMayRead(*source_, destination);
  const int32_t sourceWidth = columns_ - 1;
  const int32_t sourceHeight = rows_ - 1;
  const int32_t width = std::min<int32_t>(destination.Width(), sourceWidth);
  const int32_t height = std::min<int32_t>(destination.Height(), sourceHeight);
  // Footprints can be as large as the distortion makes them: a table of the
  // source pays when they read enough of it (one cell of each 8 x 8 tells).
  SummedAreaScope tables(*source_);
  if (mode == kDistortionSampleArea) {
    LargeBoxReads reads;
    for (int32_t i = 4; i < height; i += 8) {
      if (!Marked(i) || !Marked(i + 1)) continue;
      reads.AddCells(Row(i), Row(i + 1), std::max(start_[i], start_[i + 1]) + 4,
                     std::min({end_[i], end_[i + 1], width}), 8, sourceHeight, sourceWidth, 64);
    }
    tables.Foresee(reads);
  }
  for (int32_t i = 0; i < destination.Height(); ++i) {
    if (Host().CheckAbortWithImage(destination)) {
      aborted_ = 1;
      return;
    }
    Pixel* out = destination.RowPixels(i);
    if (i >= height || width <= 0) {
      std::fill(out, out + destination.Width(), kPixelTransparent);
      continue;
    }
    const Pixel* in = source_->RowPixels(i);
    std::fill(out + width, out + destination.Width(), kPixelTransparent);
    int32_t t = 0;
    int32_t e = -1;
    if (Marked(i) && Marked(i + 1)) {
      t = std::max(start_[i], start_[i + 1]);
      e = std::min(end_[i], end_[i + 1]);
    }
    // Columns t..e - 1 are resampled (the last cell of a span only closes
    // the footprint of the one before it); the rest is the source's.
    const int32_t first = std::min(t, width);
    const int32_t last = std::min(e, width);
    if (last <= first) {
      std::memcpy(out, in, static_cast<size_t>(width) * sizeof(Pixel));
      continue;
    }
    std::memcpy(out, in, static_cast<size_t>(first) * sizeof(Pixel));
    const WarpPosition* upper = Row(i);
    const WarpPosition* lower = Row(i + 1);
    if (mode == kDistortionSampleArea) {
      // Each cell's footprint, clipped to the source; a run of cells at a
      // time when the destination is not the source (else each cell is
      // read after the one before it is written).
      const int32_t run = apart ? 64 : 1;
      constexpr int32_t kRun = 64;
      FloatQuad quads[kRun];
      for (int32_t from = first; from < last; from += run) {
        const int32_t n = std::min(run, last - from);
        // The next run's destination lines, fetched for writing while this
        // run samples.
        if (apart) {
          const int32_t ahead = std::min(last, from + run + run);
          for (int32_t j = from + run; j < ahead; j += 16) __builtin_prefetch(out + j, 1);
        }
        // Corners j, j + 1 above and j + 1, j below: two positions of each
        // row in one 16-byte move (a quad is four position pairs).
        static_assert(sizeof(WarpPosition) == sizeof(FloatPoint) && sizeof(FloatQuad) == 32);
        for (int32_t k = 0; k < n; ++k) {
          const int32_t j = from + k;
          float* quad = &quads[k][0].v;
          _mm_storeu_ps(quad, _mm_loadu_ps(&upper[j].v));
          const __m128 below = _mm_loadu_ps(&lower[j].v);
          _mm_storeu_ps(quad + 4, _mm_shuffle_ps(below, below, _MM_SHUFFLE(1, 0, 3, 2)));
        }
        BoxAverageFootprints(out + from, *source_, quads, n);
      }
    } else if (mode == kDistortionSampleNearest) {
      for (int32_t j = first; j < last; ++j) {
        if (OnSource(upper[j])) {
          sampler_.Nearest(upper[j].v, upper[j].h, out[j]);
        } else {
          out[j] = kPixelTransparent;
        }
      }
    } else if (apart) {
      // A run of positions at a time (BilinearRun), when the destination is
      // not the source.
      constexpr int32_t kRun = 64;
      SamplePoint points[kRun];
      // OnSource without branches, the bounds held in registers.
      const float bottom = static_cast<float>(sampler_.height);
      const float right = static_cast<float>(sampler_.width);
      for (int32_t from = first; from < last; from += kRun) {
        const int32_t n = std::min(kRun, last - from);
        // The next run's destination lines, fetched for writing while this
        // run samples.
        const int32_t ahead = std::min(last, from + kRun + kRun);
        for (int32_t j = from + kRun; j < ahead; j += 16) __builtin_prefetch(out + j, 1);
        for (int32_t k = 0; k < n; ++k) {
          const WarpPosition at = upper[from + k];
          points[k].v = at.v;
          points[k].h = at.h;
          points[k].inBounds = static_cast<uint8_t>((at.v >= 0.0f) & (at.v <= bottom) &
                                                    (at.h >= 0.0f) & (at.h <= right));
        }
        sampler_.BilinearRun(points, n, out + from);
      }
    } else {
      for (int32_t j = first; j < last; ++j) {
        if (OnSource(upper[j])) {
          sampler_.Bilinear(upper[j].v, upper[j].h, out[j]);
        } else {
          out[j] = kPixelTransparent;
        }
      }
    }
    std::memcpy(out + last, in + last, static_cast<size_t>(width - last) * sizeof(Pixel));
  }
}

}  // namespace korvo
