// Which pixels of an image a colour operation changes, row by row: all of
// them, a hard mask (1 = selected) or soft weights (0 untouched .. 256 fully
// processed). The choice compares a per-pixel measure of the source colour,
// or the pixel's place in the frame, with a range that a soft ramp can border.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo {

// The 0-based item of "Choose Pixels by".
enum MatteMode : int32_t {
  kMatteAll = 0,
  kMatteLuma = 1,
  kMatteRed = 2,
  kMatteGreen = 3,
  kMatteBlue = 4,
  kMatteAlpha = 5,
  kMatteSaturation = 6,
  kMatteHue = 7,
  kMatteLightness = 8,
  kMatteRgbDiff = 9,
  kMattePoint = 10,
  kMatteRectangle = 11,
  kMatteEdge = 12,
  kMatteAngle = 13,
};
inline constexpr int32_t kMatteModeCount = 14;

// How a measure is compared with the range.
enum MatteTest : int32_t {
  kTestAboveEnd = 0,  // v > E
  kTestUpToEnd = 1,   // v <= E
  kTestInside = 2,    // S <= v <= E
  kTestOutside = 3,   // v < S or v > E
};

// The nine selection values every caller hands over, in their order.
struct SelectionArgs {
  float centreY = 0.0f;
  float centreX = 0.0f;
  int32_t mode = kMatteAll;
  float start = 0.0f;
  float end = 0.0f;
  float blend = 0.0f;
  Pixel colour{};
  uint8_t reverse = 0;
  float stretch = 0.0f;
};

class PixelSelector {
 public:
  // Measures that index the value lookup tables lie in 0..kValueRange-1
  // (the largest is RGB Diff: 255 + 255 + 85).
  static constexpr int32_t kValueRange = 600;

  PixelSelector(bool fieldFlag, float centreY, float centreX, MatteMode mode, float start,
                float end, float blend, Pixel colour, uint8_t reverse, float stretch,
                const ImageBuffer& image) noexcept;
  PixelSelector(bool fieldFlag, const SelectionArgs& args, const ImageBuffer& image) noexcept;
  ~PixelSelector();
  PixelSelector(const PixelSelector&) = delete;
  PixelSelector& operator=(const PixelSelector&) = delete;

  bool IsOk() const noexcept { return ok_ != 0; }
  bool Failed() const noexcept { return ok_ == 0; }

  // Row builders. `count` limits the walk to the pixels the caller really
  // has (never more than the selector's width); a negative count walks the
  // whole width. Geometry rows take the image row index.
  void BuildValueMask(const Pixel* sourceRow, int32_t count = -1) noexcept;
  void BuildGeometryMask(int32_t y, int32_t count = -1) noexcept;
  void BuildValueWeights(const Pixel* sourceRow, int32_t count = -1) noexcept;
  void BuildGeometryWeights(int32_t y, int32_t count = -1) noexcept;

  void FillWeights() noexcept;
  void ScaleWeights(int32_t k) noexcept;
  void FillMask() noexcept;

  bool SelectsAll() const noexcept { return selectsAll_ != 0; }
  bool SelectsByValue() const noexcept { return byValue_ != 0; }
  bool SelectsByGeometry() const noexcept { return byGeometry_ != 0; }
  bool IsSoft() const noexcept { return soft_ != 0; }
  bool FieldFlag() const noexcept { return fieldFlag_ != 0; }
  const uint8_t* MaskRow() const noexcept { return mask_; }
  const int32_t* WeightRow() const noexcept { return weights_; }
  int32_t Width() const noexcept { return width_; }
  int32_t Height() const noexcept { return height_; }
  MatteMode Mode() const noexcept { return mode_; }
  MatteTest Test() const noexcept { return test_; }

  // The measure of one pixel in the selector's mode (value modes only; the
  // hard Luma form is the unshifted 77 R + 150 G + 29 B).
  static int32_t Saturation(const Pixel& p) noexcept;
  static int32_t Hue(const Pixel& p) noexcept;
  static int32_t Lightness(const Pixel& p) noexcept;
  static int32_t RgbDiff(const Pixel& p, const Pixel& reference) noexcept;

 private:
  int32_t Limit(int32_t count) const noexcept;
  int32_t ValueMeasure(const Pixel& p) const noexcept;
  bool HardTest(int64_t v) const noexcept;
  bool HardTestF(double v) const noexcept;
  bool AngularHard(int64_t v) const noexcept;
  int32_t SoftWeight(double v, int64_t vi) const noexcept;
  int32_t AngularWeight(int64_t v) const noexcept;
  void BuildValueTables() noexcept;
  template <bool kSoft>
  void BuildGeometryRow(int32_t y, int32_t count) noexcept;

  uint8_t fieldFlag_ = 0;
  float centreY_ = 0.0f;
  float centreX_ = 0.0f;
  const ImageBuffer& image_;
  MatteMode mode_ = kMatteAll;
  MatteTest test_ = kTestUpToEnd;
  uint8_t* mask_ = nullptr;
  int32_t* weights_ = nullptr;
  uint8_t ok_ = 0;
  float start_ = 0.0f;
  float end_ = 0.0f;
  float stretch_ = 0.0f;
  uint8_t stretchY_ = 0;
  uint8_t stretchX_ = 0;
  float stretchFactor_ = 1.0f;
  int64_t blend_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  // Bounds truncated once; products and squares in 64 bits so that no
  // range, however wide, overflows.
  int64_t s_ = 0;
  int64_t e_ = 0;
  int64_t m_ = 0;
  int64_t s256_ = 0;
  int64_t e256_ = 0;
  int64_t sSquared_ = 0;
  int64_t eSquared_ = 0;
  Pixel colour_{};
  uint8_t reverse_ = 0;
  uint8_t selectsAll_ = 0;
  uint8_t byValue_ = 0;
  uint8_t soft_ = 0;
  uint8_t byGeometry_ = 0;
  // Hard answers and soft weights of every value measure, so that a value
  // row costs one measure and one load per pixel.
  uint8_t valueMask_[kValueRange] = {};
  int32_t valueWeights_[kValueRange] = {};
};

}  // namespace korvo
