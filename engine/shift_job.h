// Moves an image by a fraction of a pixel in each direction with 2x2
// interpolation weights in 1/256. The cylinder and sphere renderers draw on a
// whole-pixel grid into the job's temporary image, and the job then places
// that image into the destination at the wanted sub-pixel position, either
// replacing the destination or blending over it.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/worker_pool.h"

namespace korvo {

// Interpolation weights for a fraction (a horizontal, b vertical): w0 for the
// near pixel, w1 its horizontal neighbour, w2 its vertical neighbour, w3 the
// diagonal one; the four always sum to 256. Then the column totals (near,
// far) and the row totals (near, far).
struct ShiftWeights {
  int32_t w0 = 256;
  int32_t w1 = 0;
  int32_t w2 = 0;
  int32_t w3 = 0;
  int32_t nearColumn = 256;  // w0 + w2
  int32_t farColumn = 0;     // w1 + w3
  int32_t nearRow = 256;     // w0 + w1
  int32_t farRow = 0;        // w2 + w3

  // Fractions outside [0, 1] (or NaN) are taken as the nearest end of it.
  static ShiftWeights For(float a, float b) noexcept;
};

// Rows split into at most 16 bands of at least four rows where possible.
struct RowBands {
  static constexpr int32_t kMaxBands = 16;
  int32_t rowCount = 0;
  int32_t bandCount = 0;
  int32_t first[kMaxBands] = {};
  int32_t last[kMaxBands] = {};
  bool splitDone = false;

  void SplitIntoBands(int32_t rows) noexcept;
};

class ShiftJob;

// One band of rows of a shift.
class ShiftBandJob final : public WorkerJob {
 public:
  ShiftBandJob(const ShiftJob& job, int32_t firstRow, int32_t lastRow) noexcept;
  void Run() override;

 private:
  int32_t firstRow_;
  int32_t lastRow_;
  bool shiftRight_;
  bool shiftDown_;
  const ShiftJob& job_;
  ShiftWeights weights_;
  int32_t width_;
};

class ShiftJob final : public WorkerJob {
 public:
  // dx and dy are the offsets to move by, each in (-1, 1). When the
  // temporary image cannot be allocated the memory error is reported and the
  // job is not ready; the caller then draws nothing.
  ShiftJob(ImageBuffer& destination, float dx, float dy, bool blend, int16_t opacity) noexcept;

  // Runs every band in the calling thread, in order.
  void Run() override;

  bool Ready() const noexcept { return ready_; }
  // The image the renderer draws into; same bounds as the destination.
  ImageBuffer& Temporary() noexcept { return temporary_; }
  const ImageBuffer& Temporary() const noexcept { return temporary_; }
  ImageBuffer& Destination() const noexcept { return destination_; }
  const RowBands& Bands() const noexcept { return bands_; }
  const ShiftWeights& Weights() const noexcept { return weights_; }
  bool ShiftsRight() const noexcept { return shiftRight_; }
  bool ShiftsDown() const noexcept { return shiftDown_; }
  bool Blends() const noexcept { return blend_; }
  int16_t Opacity() const noexcept { return opacity_; }

  void SplitIntoBands(int32_t rows) noexcept { bands_.SplitIntoBands(rows); }

 private:
  RowBands bands_;
  bool shiftRight_ = false;
  bool shiftDown_ = false;
  ShiftWeights weights_;
  ImageBuffer& destination_;
  ImageBuffer temporary_;
  bool ready_ = false;
  bool blend_ = false;
  int16_t opacity_ = 255;
};

}  // namespace korvo
