// The opaque-run shortcut's runs and its one-box test (see opaque_runs.h);
// the batched tests of eight boxes sit in opaque_run_shortcut*.h.
#include "engine/opaque_runs.h"

#include "engine/area_sampler_kernels.h"
#include "platform/memory.h"

namespace korvo {

using namespace area_kernels;

OpaqueRuns::~OpaqueRuns() { FreeBytes(runs_); }

bool OpaqueRuns::Build(const ImageBuffer& source) noexcept {
  FreeBytes(runs_);
  runs_ = nullptr;
  rows_ = 0;
  if (!source.HasPixels() || source.Height() <= 0) return false;
  const int32_t height = source.Height();
  const int32_t width = source.Width();
  runs_ = AllocArray<int32_t>(2 * static_cast<size_t>(height));
  if (!runs_) return false;
  rows_ = height;
  for (int32_t r = 0; r < height; ++r) {
    const Pixel* row = source.RowPixels(r);
    int32_t left = 0;
    while (left < width && row[left].alpha != 255) ++left;
    int32_t right = left;
    while (right < width && row[right].alpha == 255) ++right;
    runs_[2 * r] = left;
    runs_[2 * r + 1] = right;
  }
  return true;
}

bool OpaqueBoxAlpha(const OpaqueRuns& runs, const ImageBuffer& source, int32_t x, int32_t w,
                    int32_t y, int32_t h, uint8_t& alpha) noexcept {
#if defined(__SSE2__)
  if (runs.Empty() || !source.HasPixels()) return false;
  // The box BoxAverage weighs.
  const FixedBox b = WeighableBox(FixedBox{x, w, y, h}, SampledPixels::Whole(source));
  // Edges in 1/256 pixel. A box inside the source and at most four pixels
  // each way weighs exactly the pixels of columns A / 256 .. (E - 1) / 256
  // and its area is (Ex - Ax)(Ey - Ay) / 65536.
  const int64_t ax = static_cast<int64_t>(b.x) >> 8;
  const int64_t ex = (static_cast<int64_t>(b.x) + b.w) >> 8;
  const int64_t ay = static_cast<int64_t>(b.y) >> 8;
  const int64_t ey = (static_cast<int64_t>(b.y) + b.h) >> 8;
  if (ax < 0 || ay < 0 || ex <= ax || ey <= ay || ex > int64_t{256} * source.Width() ||
      ey > int64_t{256} * source.Height() || (ex >> 8) - (ax >> 8) > 3 ||
      (ey >> 8) - (ay >> 8) > 3) {
    return false;
  }
  for (int64_t r = ay >> 8; r <= (ey - 1) >> 8; ++r) {
    if (!runs.Covers(r, ax >> 8, (ex - 1) >> 8)) return false;
  }
  // Each of the at most four rows loses under 1 of its sum
  // 255 dx wr / 256 to the shift, so the sum exceeds
  // 255 dx dy / 256 - 4, which is at least 255 x 255 x area once
  // dx dy >= 1029: the average then limits to 255.
  if ((ex - ax) * (ey - ay) >= 1029) {
    alpha = 255;
    return true;
  }
  // The small path's axes, limited as BoxAverage limits them.
  SmallAxis rows, columns;
  if (!MakeSmallAxis(b.y, b.h, 0, source.Height() - 1, true, rows) ||
      !MakeSmallAxis(b.x, b.w, 0, source.Width() - 1, false, columns)) {
    return false;
  }
  int32_t firstColumn = -1;
  int32_t lastColumn = -1;
  int64_t columnWeight = 0;
  for (int32_t k = 0; k < 4; ++k) {
    if (columns.weight[k] == 0) continue;
    if (firstColumn < 0) firstColumn = k;
    lastColumn = k;
    columnWeight += columns.weight[k];
  }
  // Each row with weight sums 255 times the column weights, then is
  // scaled by its weight and shifted down by 8, as the small path does.
  const int64_t rowSum = 255 * columnWeight;
  int64_t sum = 0;
  for (int32_t j = 0; j < 4; ++j) {
    const int32_t wr = rows.weight[j];
    if (wr == 0) continue;
    if (firstColumn < 0 ||
        !runs.Covers(rows.first + j, columns.first + firstColumn, columns.first + lastColumn)) {
      return false;
    }
    sum += wr == 256 ? rowSum : (rowSum * wr) >> 8;
  }
  if (firstColumn < 0) return false;
  alpha = Average(sum, static_cast<double>(BoxArea(b.x, b.w, b.y, b.h)) * 255.0);
  return true;
#else
  (void)runs, (void)source, (void)x, (void)w, (void)y, (void)h, (void)alpha;
  return false;
#endif
}

}  // namespace korvo
