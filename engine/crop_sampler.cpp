// The crop sampler: boxes and footprints averaged inside a crop rectangle
// of one source, its columns (and rows) clamped or wrapped into the crop.
// Built on the area samplers' shared pieces (area_sampler_kernels.h): the
// small box by SmallBox, which takes the AVX2 kernel where simd::gAvx2
// holds, the rest by the general sum.
#include "engine/crop_sampler.h"

#include <algorithm>
#include <cstdint>

#include "engine/area_sampler_kernels.h"
#include "platform/numeric.h"

namespace korvo {

using namespace area_kernels;

// Init truncates the four crop edges toward zero and derives the values that the wrapping and seam
// code reads. For example, l = 10.7 and r = 50.2 give left 10, right 50, cropWidth 40, lastColumn
// 49, halfCropWidth 20 and centreColumn 30.
void CropSampler::Init(const ImageBuffer& src, float l, float t, float r, float b) noexcept {
  source = &src;
  left = TruncToInt32(l);
  top = TruncToInt32(t);
  right = TruncToInt32(r);
  bottom = TruncToInt32(b);
  // The subtraction is done in 64 bits and clamped, so edges such as right = INT32_MAX with left =
  // -1 cannot overflow the int32 width.
  cropWidth = static_cast<int32_t>(
      std::clamp<int64_t>(static_cast<int64_t>(right) - left, INT32_MIN, INT32_MAX));
  // This is widened for the same reason: right = INT32_MIN would otherwise wrap when one is
  // subtracted.
  lastColumn = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(right) - 1, INT32_MIN));
  halfCropWidth = static_cast<float>(cropWidth * 0.5);
  centreColumn = static_cast<float>((static_cast<double>(left) + right) * 0.5);
  // The vertical period is the whole source height, not the crop's height, so halfSourceHeight and
  // the row seams are measured against the source.
  sourceHeight = src.Height();
  lastRow = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(bottom) - 1, INT32_MIN));
  halfSourceHeight = static_cast<float>(sourceHeight * 0.5);
  centreRow = static_cast<float>((static_cast<double>(top) + bottom) * 0.5);
  sourceWidth = src.Width();
}

namespace {

// Rows or columns clamped to [lo, hi] of the crop and to the source.
BoxAxis CropAxis(int32_t a, int32_t extent, int32_t lo, int32_t hi, int32_t size) noexcept {
  // The axis is first bounded by the source size and then limited to the crop's inclusive [lo,
  // hi].
  BoxAxis axis = PlainAxis(a, extent, size);
  axis.Limit(lo, hi);
  return axis;
}

}  // namespace

WidePixelSum CropSampler::RowSum(const Pixel* row, int32_t x, int32_t w) const noexcept {
  // A null row, or a sampler that Init never set up, gives an empty sum.
  if (!row || !source) return {};
  return SumRow(row, CropAxis(x, w, left, lastColumn, source->Width()));
}

WidePixelSum CropSampler::RowSumWrapped(const Pixel* row, int32_t x, int32_t w) const noexcept {
  if (!row || !source) return {};
  return SumRow(row,
                WrappedAxis(x, CutToPeriod(w, cropWidth), source->Width(), right, left, cropWidth));
}

SampledPixels CropSampler::Sampled() const noexcept {
  // The crop is intersected with the source bounds: left -5 and right 120 on a 100-wide source
  // give columns 0 to 100. `source` is dereferenced, so callers check it first.
  return SampledPixels{std::max<int32_t>(left, 0), std::min<int32_t>(right, source->Width()),
                       std::max<int32_t>(top, 0), std::min<int32_t>(bottom, source->Height())};
}

void CropSampler::BoxAverage(Pixel& out, int32_t x, int32_t w, int32_t y,
                             int32_t h) const noexcept {
  if (!source) {
    out = kClear;
    return;
  }
  const SampledPixels pixels = Sampled();
  // WeighableBox adjusts the box against the sampled pixels before either summing path runs.
  const FixedBox b = WeighableBox(FixedBox{x, w, y, h}, pixels);
#if defined(__SSE2__)
  // SmallBox takes inclusive row and column limits, hence the -1 on each upper bound. When it
  // returns true it has written `out`.
  if (SmallBox(out, *source, b.x, b.w, b.y, b.h, false, pixels.rowFrom, pixels.rowTo - 1,
               pixels.columnFrom, pixels.columnTo - 1, true)) {
    return;
  }
#endif
  // The general path clamps rows to [top, lastRow] and columns to [left, lastColumn]. Finish then
  // receives both the inside area and the whole box area.
  const BoxAxis rows = CropAxis(b.y, b.h, top, lastRow, source->Height());
  const BoxAxis columns = CropAxis(b.x, b.w, left, lastColumn, source->Width());
  Finish(out, SumBox(*source, rows, columns), InsideArea(b, pixels), BoxArea(b.x, b.w, b.y, b.h));
}

void CropSampler::BoxAverageWrappedX(Pixel& out, int32_t x, int32_t w, int32_t y,
                                     int32_t h) const noexcept {
  if (!source) {
    out = kClear;
    return;
  }
  SampledPixels pixels = Sampled();
  // The row limits are widened to the whole source, so only the columns are restricted to the
  // crop.
  pixels.rowFrom = 0;  // the rows are read plainly
  pixels.rowTo = source->Height();
  const FixedBox b = WeighableBox(FixedBox{x, CutToPeriod(w, cropWidth), y, h}, pixels);
  const BoxAxis rows = PlainAxis(b.y, b.h, source->Height());
  const BoxAxis columns = WrappedAxis(b.x, b.w, source->Width(), right, left, cropWidth);
  const float area = BoxArea(b.x, b.w, b.y, b.h);
  // The same area is passed twice, so colour and alpha are both divided by the full box area.
  Finish(out, SumBox(*source, rows, columns), area, area);
}

void CropSampler::BoxAverageWrappedXY(Pixel& out, int32_t x, int32_t w, int32_t y,
                                      int32_t h) const noexcept {
  if (!source) {
    out = kClear;
    return;
  }
  const FixedBox b = WeighableBox(
      FixedBox{x, CutToPeriod(w, cropWidth), y, CutToPeriod(h, sourceHeight)}, Sampled());
  // The rows wrap over the whole source: they start at 0, have period sourceHeight, and wrap from
  // `bottom`.
  const BoxAxis rows = WrappedAxis(b.y, b.h, source->Height(), bottom, 0, sourceHeight);
  const BoxAxis columns = WrappedAxis(b.x, b.w, source->Width(), right, left, cropWidth);
  const float area = BoxArea(b.x, b.w, b.y, b.h);
  Finish(out, SumBox(*source, rows, columns), area, area);
}

void CropSampler::BoxAverageFootprint(Pixel& out, const FloatQuad quad) const noexcept {
  // The quad's bounds are converted with ToFixed16 and averaged through the clamping member
  // BoxAverage.
  const Bounds b = BoundsOf(quad);
  BoxAverage(out, ToFixed16(b.hMin), ToFixed16(b.hMax - b.hMin), ToFixed16(b.vMin),
             ToFixed16(b.vMax - b.vMin));
}

void CropSampler::SampleFootprintWrapped(Pixel& out, const FloatQuad quad) const noexcept {
  if (!source) {
    out = kClear;
    return;
  }
  Bounds fast;
  FixedBox box;
  // The span test is written as !(a > b), so a NaN span does not block the fast path. Spans wider
  // than half the crop are taken to cross the seam.
  if (FastBounds(quad, fast, box) && !(fast.hMax - fast.hMin > halfCropWidth)) {
    if (box.w < kFootprintThreshold && box.h < kFootprintThreshold) {
      BilinearAtCentre(fast, *source, out);
    } else {
      // This calls the free korvo::BoxAverage over the whole source, not this member.
      korvo::BoxAverage(out, *source, box.x, box.w, box.y, box.h);
    }
    return;
  }
  // A null row seam means that only the horizontal seam, with the crop width as its period, is
  // considered.
  const SeamedFootprint f =
      AcrossSeams(quad, nullptr, Seam{halfCropWidth, centreColumn, static_cast<double>(cropWidth)});
  if (IsSmall(f.b)) {
    BilinearAtCentre(
        f.b, *source, out, PlainSpanOf(sourceHeight),
        f.movedH ? SeamSpanOf(left, lastColumn, cropWidth, true) : PlainSpanOf(sourceWidth));
  } else if (f.movedH) {
    BoxAverageWrappedX(out, f.X16(), f.W16(), f.Y16(), f.H16());
  } else {
    korvo::BoxAverage(out, *source, f.X16(), f.W16(), f.Y16(), f.H16());
  }
}

void CropSampler::BoxAverageFootprintWrapped(Pixel& out, const FloatQuad quad) const noexcept {
  if (!source) {
    out = kClear;
    return;
  }
  Bounds fast;
  FixedBox box;
  // The fast path here also requires the vertical span to stay within half the source height.
  if (FastBounds(quad, fast, box) && !(fast.vMax - fast.vMin > halfSourceHeight) &&
      !(fast.hMax - fast.hMin > halfCropWidth)) {
    if (box.w < kFootprintThreshold && box.h < kFootprintThreshold) {
      BilinearAtCentre(fast, *source, out);
    } else {
      korvo::BoxAverage(out, *source, box.x, box.w, box.y, box.h);
    }
    return;
  }
  const Seam rows{halfSourceHeight, centreRow, static_cast<double>(sourceHeight)};
  const SeamedFootprint f =
      AcrossSeams(quad, &rows, Seam{halfCropWidth, centreColumn, static_cast<double>(cropWidth)});
  if (IsSmall(f.b)) {
    BilinearAtCentre(
        f.b, *source, out, SeamSpanOf(0, sourceHeight - 1, sourceHeight, f.movedV),
        f.movedH ? SeamSpanOf(left, lastColumn, cropWidth, true) : PlainSpanOf(sourceWidth));
  } else if (f.movedV) {
    // A vertical move takes precedence, and both axes then wrap; a horizontal move alone wraps
    // only the columns.
    BoxAverageWrappedXY(out, f.X16(), f.W16(), f.Y16(), f.H16());
  } else if (f.movedH) {
    BoxAverageWrappedX(out, f.X16(), f.W16(), f.Y16(), f.H16());
  } else {
    korvo::BoxAverage(out, *source, f.X16(), f.W16(), f.Y16(), f.H16());
  }
}

}  // namespace korvo
