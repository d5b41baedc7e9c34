// Up to three 256-entry lookup tables and the row loops that apply a
// per-pixel colour operation to the pixels a PixelSelector chooses, hard
// (mask) or soft (weights blended with the source), from a source image into
// a destination image. Built on the caller's stack for one operation.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "filters/pixel_selector.h"

namespace korvo {

class ChannelPass;

// The colour filter kinds the processor knows (the filter nodes' numbers).
namespace color_kind {
inline constexpr uint16_t kBlur = 2;
inline constexpr uint16_t kColourCorrect = 8;
inline constexpr uint16_t kInvert = 9;
inline constexpr uint16_t kBrightnessContrast = 10;
inline constexpr uint16_t kGamma = 11;
inline constexpr uint16_t kTwoColourMap = 12;
inline constexpr uint16_t kThreeColourMap = 13;
inline constexpr uint16_t kLevels = 14;
inline constexpr uint16_t kHslAdjust = 15;
inline constexpr uint16_t kChannelMix = 16;
inline constexpr uint16_t kChannelAlpha = 18;
}  // namespace color_kind

// A per-pixel operation for the kinds that run no table (invert, hue,
// saturation and lightness): `count` pixels from `source` into `destination`.
using RowOperation = void (*)(const void* context, const Pixel* source, Pixel* destination,
                              int32_t count);

// Each of the four bytes: (p x w + s x (256 - w)) >> 8.
void BlendPixels(Pixel& destination, const Pixel& processed, const Pixel& source,
                 int32_t w) noexcept;

// The gain of a gamma slider value: 2 to the power x / 85, exactly 1 at 0.
double GammaFromSlider(float x) noexcept;

class ColorProcessor {
 public:
  ColorProcessor(const ImageBuffer& source, ImageBuffer& destination, float mix, uint16_t kind,
                 PixelSelector& selector, bool alphaOnly) noexcept;
  // The blur kind: `blurSource` is the horizontally blurred work image.
  ColorProcessor(const ImageBuffer& source, ImageBuffer& destination, float mix, uint16_t kind,
                 PixelSelector& selector, bool alphaOnly, const ImageBuffer& blurSource,
                 int32_t radius) noexcept;
  ~ColorProcessor();
  ColorProcessor(const ColorProcessor&) = delete;
  ColorProcessor& operator=(const ColorProcessor&) = delete;

  bool IsOk() const noexcept { return ok_ != 0; }
  bool Failed() const noexcept { return ok_ == 0; }

  // Table builders (table 1 unless said otherwise).
  void BuildBrightnessContrastTable(float brightness, float contrast) noexcept;
  void BuildProfileCurve(float brightness, float contrast, float low, float high) noexcept;
  void BuildLevelsTable(float inLow, float inHigh, float gamma, float outLow,
                        float outHigh) noexcept;
  // Tables 1 to 3 from three slider values; mode 2 sets offsets instead.
  void BuildGammaTables(float red, float green, float blue, int32_t mode) noexcept;
  void BuildTwoColourMap(Pixel a, Pixel b, float factor, int32_t mode) noexcept;
  void BuildThreeColourMap(Pixel k1, Pixel k2, Pixel k3, float midpoint, float factor,
                           int32_t mode) noexcept;

  // Hard row loops: the one-table kinds on colour or on alpha, the three
  // tables (or offsets), the luma-indexed maps, and any kind.
  void ApplyHardColor() noexcept;
  void ApplyHardAlpha() noexcept;
  void ApplyHardGammaTables() noexcept;
  void ApplyHardMapTables() noexcept;
  void ProcessRowsHard() noexcept;
  // The soft row loop of every kind.
  void ProcessRowsSoft() noexcept;

  // Row pieces, `count` pixels (limited to the common width).
  void ApplyKindToRow(const Pixel* sourceRow, int32_t count) noexcept;
  void CopyByMask(const Pixel* sourceRow, Pixel* destinationRow, int32_t count) noexcept;
  void BlendRowByWeights(const Pixel* sourceRow, Pixel* destinationRow, int32_t count) noexcept;
  void ComposeBlurHard(const Pixel* sourceRow, Pixel* destinationRow, int32_t y) noexcept;
  void ComposeBlurSoft(const Pixel* sourceRow, Pixel* destinationRow, int32_t y) noexcept;

  // Settings of the table operations.
  void SetTableMode(int32_t mode) noexcept { tableMode_ = mode; }
  void SetChannelPass(ChannelPass* pass) noexcept { channelPass_ = pass; }
  void SetOffsets(int32_t red, int32_t green, int32_t blue) noexcept;
  void SetRowOperation(RowOperation operation, const void* context) noexcept;

  const uint8_t* Table1() const noexcept { return table1_; }
  const uint8_t* Table2() const noexcept { return table2_; }
  const uint8_t* Table3() const noexcept { return table3_; }
  const Pixel* RowBuffer() const noexcept { return row_; }
  int32_t TableMode() const noexcept { return tableMode_; }
  int32_t EffectiveBlurRadius() const noexcept { return effectiveRadius_; }
  // The area both images (and the blur source) share: the rows run over it.
  int32_t CommonWidth() const noexcept { return columns_; }
  int32_t CommonHeight() const noexcept { return rows_; }

 private:
  void Init(bool blurKind) noexcept;
  bool Runnable() const noexcept;
  void BuildMask(const Pixel* sourceRow, int32_t y) noexcept;
  void BuildWeights(const Pixel* sourceRow, int32_t y) noexcept;
  template <class Op>
  void HardRows(Op op) noexcept;
  void BlurAverage(int32_t x, int32_t y, Pixel& out) const noexcept;

  uint8_t alphaOnly_ = 0;
  uint8_t ok_ = 0;
  Pixel* row_ = nullptr;
  const ImageBuffer& source_;
  ImageBuffer& destination_;
  const ImageBuffer* blurSource_ = nullptr;
  int32_t blurRadius_ = 0;
  int32_t effectiveRadius_ = 0;
  float mix_ = 0.0f;
  uint16_t kind_ = 0;
  PixelSelector& selector_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t columns_ = 0;
  int32_t rows_ = 0;
  uint8_t table1_[256];
  uint8_t table2_[256];
  uint8_t table3_[256];
  int32_t tableMode_ = 0;
  ChannelPass* channelPass_ = nullptr;
  uint8_t fieldFlag_ = 0;
  int32_t offsets_[4] = {0, 0, 0, 0};  // alpha, red, green, blue
  RowOperation rowOperation_ = nullptr;
  const void* rowContext_ = nullptr;
};

// The second stage of the colour-correct kind: a profile curve through
// table 1 over the selected pixels.
void RunProfilePass(const ImageBuffer& source, ImageBuffer& destination,
                    const SelectionArgs& selection, float mix, float brightness, float contrast,
                    float low, float high, bool fieldFlag) noexcept;

}  // namespace korvo
