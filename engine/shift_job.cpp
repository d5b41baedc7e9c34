/*
 * Moves an image by a fraction of a pixel in each direction. The constructor reverses the offsets,
 * turns them into a shift direction and 2x2 weights in 1/256, allocates a temporary image with the
 * destination's bounds, and splits the destination rows into bands. After the caller draws into
 * the temporary, Run walks the bands in order. Each band reads the temporary and either replaces
 * the destination pixels or blends over them at the job's opacity. Band jobs hold a reference to
 * their ShiftJob, which must outlive them.
 */
#include "engine/shift_job.h"

#include <algorithm>
#include <cmath>

#include "engine/host_services.h"
#include "platform/numeric.h"

namespace korvo {

namespace {

// Clamps a fraction into [0, 1]; NaN becomes 0. Inside that range every
// weight is non-negative, so the correction loop below always ends.
double UnitFraction(float x) noexcept {
  if (!(x >= 0.0f)) return 0.0;
  return x > 1.0f ? 1.0 : static_cast<double>(x);
}

}  // namespace

ShiftWeights ShiftWeights::For(float fa, float fb) noexcept {
  const double a = UnitFraction(fa);
  const double b = UnitFraction(fb);
  const double ab = a * b;
  ShiftWeights w;
  // This is (1-a)(1-b) written out; w1, w2 and w3 are a(1-b), (1-a)b and ab. For example, a = 0.25
  // and b = 0.5 give w0 = 96, w1 = 32, w2 = 96 and w3 = 256 - 224 = 32.
  w.w0 = TruncToInt32(256.0 * (ab - (a + b - 1.0)) + 0.5);
  w.w1 = TruncToInt32(256.0 * (a - ab) + 0.5);
  w.w2 = TruncToInt32(256.0 * (b - ab) + 0.5);
  w.w3 = 256 - w.w0 - w.w1 - w.w2;
  // Rounding three weights up can overshoot 256; the excess comes off the
  // first of w1, w2, w0 that still has some.
  while (w.w3 < 0) {
    if (w.w1 > 0) {
      --w.w1;
    } else if (w.w2 > 0) {
      --w.w2;
    } else if (w.w0 > 0) {
      --w.w0;
    } else {
      break;
    }
    ++w.w3;
  }
  // Mix2 uses the row totals to mix the two rows at the edge column.
  w.nearColumn = w.w0 + w.w2;
  w.farColumn = w.w1 + w.w3;
  w.nearRow = w.w0 + w.w1;
  w.farRow = w.w2 + w.w3;
  return w;
}

void RowBands::SplitIntoBands(int32_t rows) noexcept {
  rowCount = rows;
  bandCount = 0;
  splitDone = true;
  if (rows <= 0) return;
  int32_t count = std::min(rows, kMaxBands);
  // This is a ceiling division. With 100 rows, count 16 gives 7 rows per band, so 15 bands are
  // filled (0-6 through 98-99). With 40 rows, 3 per band is raised to 4, which gives 10 bands.
  int32_t perBand = (rows + count - 1) / count;
  if (perBand < 4) {
    perBand = std::min(rows, 4);
    count = (rows + perBand - 1) / perBand;
  }
  (void)count;  // the bands actually filled decide the count
  int32_t start = 0;
  while (start < rows && bandCount < kMaxBands) {
    first[bandCount] = start;
    last[bandCount] = std::min(start + perBand, rows) - 1;
    start = last[bandCount] + 1;
    ++bandCount;
  }
}

ShiftJob::ShiftJob(ImageBuffer& destination, float dx, float dy, bool blend,
                   int16_t opacity) noexcept
    : destination_(destination), blend_(blend), opacity_(opacity) {
  if (!destination_.HasPixels() || destination_.Bounds().IsEmpty()) return;
  if (!temporary_.Allocate(destination_.Bounds()) || !temporary_.HasPixels()) {
    Host().ReportMemoryError();
    return;
  }
  // The offsets are reversed because each output pixel reads from the opposite side. A negative
  // fraction picks the left or upper neighbour and then has 1 added. For dx = 0.3, fx becomes
  // -0.3, so the shift goes right and fx becomes 0.7. Output column c then takes 0.7 of column c-1
  // and 0.3 of column c.
  float fx = IsFinite(dx) ? -dx : 0.0f;
  float fy = IsFinite(dy) ? -dy : 0.0f;
  shiftRight_ = fx < 0.0f;
  shiftDown_ = fy < 0.0f;
  if (fx < 0.0f) fx += 1.0f;
  if (fy < 0.0f) fy += 1.0f;
  weights_ = ShiftWeights::For(fx, fy);
  SplitIntoBands(destination_.Height());
  // The early returns above leave ready_ false, so Run then does nothing.
  ready_ = bands_.splitDone;
}

void ShiftJob::Run() {
  if (!ready_) return;
  for (int32_t i = 0; i < bands_.bandCount; ++i) {
    ShiftBandJob band(*this, bands_.first[i], bands_.last[i]);
    band.Run();
  }
}

ShiftBandJob::ShiftBandJob(const ShiftJob& job, int32_t firstRow, int32_t lastRow) noexcept
    : firstRow_(firstRow),
      lastRow_(lastRow),
      shiftRight_(job.ShiftsRight()),
      shiftDown_(job.ShiftsDown()),
      job_(job),
      weights_(job.Weights()),
      width_(job.Destination().Width()) {}

namespace {

inline uint8_t Mix4(uint8_t u0, uint8_t u1, uint8_t l0, uint8_t l1,
                    const ShiftWeights& w) noexcept {
  // The four weights sum to 256, so the shift by 8 keeps the result within a byte.
  return static_cast<uint8_t>((u0 * w.w0 + u1 * w.w1 + l0 * w.w2 + l1 * w.w3) >> 8);
}

inline uint8_t Mix2(uint8_t u, uint8_t l, const ShiftWeights& w) noexcept {
  return static_cast<uint8_t>((u * w.nearRow + l * w.farRow) >> 8);
}

}  // namespace

void ShiftBandJob::Run() {
  const ImageBuffer& source = job_.Temporary();
  ImageBuffer& destination = job_.Destination();
  const int32_t height = std::min<int32_t>(source.Height(), destination.Height());
  const int32_t width = std::min<int32_t>({width_, source.Width(), destination.Width()});
  if (height <= 0 || width <= 0) return;
  const int32_t first = std::max(firstRow_, 0);
  // The band is clipped to the smaller of the two heights.
  const int32_t last = std::min(lastRow_, height - 1);
  const ShiftWeights& w = weights_;
  const bool blend = job_.Blends();
  const int32_t opacity = job_.Opacity();
  // The column whose second neighbour does not exist uses only itself.
  const int32_t edgeColumn = shiftRight_ ? 0 : width - 1;

  for (int32_t r = first; r <= last; ++r) {
    int32_t upper = shiftDown_ ? r - 1 : r;
    int32_t lower = shiftDown_ ? r : r + 1;
    // When shifting down, row 0 has no upper row, so the clamp makes it read row 0 twice.
    upper = std::clamp(upper, 0, height - 1);
    lower = std::clamp(lower, 0, height - 1);
    const Pixel* U = source.RowPixels(upper);
    const Pixel* L = source.RowPixels(lower);
    Pixel* out = destination.RowPixels(r);
    for (int32_t c = 0; c < width; ++c) {
      Pixel result;
      // At this column one horizontal neighbour would be index -1 or index width. The column
      // therefore mixes only its own two rows, using the row totals.
      if (c == edgeColumn) {
        const Pixel& u = U[c];
        const Pixel& l = L[c];
        result = Pixel(Mix2(u.alpha, l.alpha, w), Mix2(u.red, l.red, w), Mix2(u.green, l.green, w),
                       Mix2(u.blue, l.blue, w));
      } else {
        const int32_t c0 = shiftRight_ ? c - 1 : c;
        const int32_t c1 = c0 + 1;
        const Pixel& u0 = U[c0];
        const Pixel& u1 = U[c1];
        const Pixel& l0 = L[c0];
        const Pixel& l1 = L[c1];
        result = Pixel(Mix4(u0.alpha, u1.alpha, l0.alpha, l1.alpha, w),
                       Mix4(u0.red, u1.red, l0.red, l1.red, w),
                       Mix4(u0.green, u1.green, l0.green, l1.green, w),
                       Mix4(u0.blue, u1.blue, l0.blue, l1.blue, w));
      }
      if (!blend) {
        out[c] = result;
        continue;
      }
      // The product is divided by 256, not 255. For example, opacity 254 on alpha 200 gives 198.
      if (opacity != 255) result.alpha = ClampToByte((opacity * result.alpha) >> 8);
      out[c].BlendOver(result);
    }
  }
}

}  // namespace korvo
