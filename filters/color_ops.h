// The masked colour operations that run rows of their own instead of a
// lookup table: invert, hue/saturation/lightness adjust and the masked blur.
// They select pixels like the table operations (a PixelSelector, soft edges,
// "Mix with Original") and report failures through the host services,
// leaving the destination as it was.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "filters/pixel_selector.h"

namespace korvo {

// What ApplyInvert inverts.
enum InvertChannels : int32_t {
  kInvertRgb = 0,
  kInvertArgb = 1,
  kInvertAlpha = 2,
  kInvertRed = 3,
  kInvertGreen = 4,
  kInvertBlue = 5,
  kInvertRedGreen = 6,
  kInvertRedBlue = 7,
  kInvertGreenBlue = 8,
  kInvertLuminance = 9,
  kInvertHue = 10,
  kInvertSaturation = 11,
  kInvertLightness = 12,
};

// A colour as hue (degrees), saturation (0 to 1) and lightness (0 to 255).
struct HslPixel {
  float hue = 0.0f;
  float saturation = 0.0f;
  float lightness = 0.0f;
  uint8_t alpha = 255;

  static HslPixel FromRgb(const Pixel& p) noexcept;
  Pixel ToRgb() const noexcept;
};

// One channel of the way back to RGB; the hue is wrapped into [0, 360) with
// a remainder, so no shift, however large, costs more than one step.
double HueToChannel(double m1, double m2, double hue) noexcept;

// `count` pixels inverted in `mode`; an unknown mode copies the source.
void InvertPixels(int32_t mode, const Pixel* source, Pixel* destination, int32_t count) noexcept;

// The shifts of ApplyHslAdjust, already in HSL units.
struct HslAdjust {
  int32_t width = 0;
  float hueShift = 0.0f;         // degrees
  float saturationShift = 0.0f;  // percent x 0.01
  float lightnessShift = 0.0f;   // percent x 2.55
};
void AdjustHslRow(const HslAdjust& adjust, const Pixel* source, Pixel* destination,
                  int32_t count) noexcept;

// Every row of `source` averaged horizontally into `work` over columns
// x - 2r .. x + 2r, cut at the image's sides.
void BoxBlurRows(ImageBuffer& work, const ImageBuffer& source, int32_t r) noexcept;

void ApplyInvert(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                 float mix, int32_t mode, bool fieldFlag) noexcept;

// Shifts in degrees and percent.
void ApplyHslAdjust(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                    float mix, float hueShift, float saturationShift, float lightnessShift,
                    bool fieldFlag) noexcept;

// The horizontal reach scales with `outputWidth` (amount x outputWidth /
// 1000, twice on each side), the vertical reach is the amount itself (halved
// for a field).
void ApplyMaskedBlur(const ImageBuffer& source, ImageBuffer& destination, int32_t amount,
                     const SelectionArgs& matte, float mix, int32_t channels, bool fieldFlag,
                     int32_t outputWidth) noexcept;

}  // namespace korvo
