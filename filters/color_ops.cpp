/*
 * Runs the colour operations that transform whole rows with code of their own: inversion over
 * several channel sets, a hue/saturation/lightness shift and a blur masked by the selection.
 * Invert and the HSL shift are handed to a ColorProcessor as a row operation with a context
 * pointer, and the processor applies the selection mask or weights around each transformed row.
 * The HSL conversions keep lightness in 0..255 and saturation in 0..1. The masked blur first
 * averages every source row horizontally into a work image, then lets the processor average that
 * image vertically at each selected pixel.
 */
#include "filters/color_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/host_services.h"
#include "filters/channel_pass.h"
#include "filters/color_processor.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

uint8_t Inverted(uint8_t v) noexcept { return static_cast<uint8_t>(255 - v); }

Pixel InvertLuminance(const Pixel& p) noexcept {
  const double r = p.red, g = p.green, b = p.blue;
  // A YIQ split: only the luma is inverted (255 - y) and the two colour terms are added back, so a
  // grey of 100 comes out at about 155 on each channel.
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  const double i = 0.596 * r - 0.275 * g - 0.321 * b;
  const double q = 0.212 * r - 0.528 * g + 0.311 * b;
  const double yi = 255.0 - y;
  return Pixel(p.alpha, TruncToByte(yi + 0.955 * i + 0.618 * q),
               TruncToByte(yi - 0.271 * i - 0.644 * q), TruncToByte(yi - 1.11 * i + 1.7 * q));
}

// Adapters to the RowOperation signature; the context must point at the type each one casts it to
// for as long as the processor runs.
void InvertRow(const void* context, const Pixel* s, Pixel* d, int32_t count) {
  InvertPixels(*static_cast<const int32_t*>(context), s, d, count);
}

void AdjustRow(const void* context, const Pixel* s, Pixel* d, int32_t count) {
  AdjustHslRow(*static_cast<const HslAdjust*>(context), s, d, count);
}

// The frame of the row-running operations: the selection, a processor whose
// kind runs `operation`, then soft or hard rows.
void RunRowOperation(const ImageBuffer& source, ImageBuffer& destination,
                     const SelectionArgs& matte, float mix, uint16_t kind, RowOperation operation,
                     const void* context, bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return;
  ColorProcessor processor(source, destination, mix, kind, selector, false);
  if (processor.Failed()) return;
  processor.SetRowOperation(operation, context);
  // Soft rows when the selection has soft edges or the mix gives a nonzero weight scale; a mix
  // under 0.390625 truncates to 0 and takes the hard rows as if it were 0.
  if (selector.IsSoft() || TruncToInt32(static_cast<double>(mix) * 2.56) > 0) {
    processor.ProcessRowsSoft();
  } else {
    processor.ProcessRowsHard();
  }
}

}  // namespace

// ------------------------------------------------------------------- HSL

HslPixel HslPixel::FromRgb(const Pixel& p) noexcept {
  HslPixel h;
  h.alpha = p.alpha;
  const int32_t r = p.red, g = p.green, b = p.blue;
  const int32_t mx = std::max({r, g, b});
  const int32_t mn = std::min({r, g, b});
  const double lightness = (mx + mn) / 2.0;
  h.lightness = static_cast<float>(lightness);
  if (mx == mn) return h;  // a grey: hue 0, saturation 0
  const double d = mx - mn;
  // The channel spread over their sum, or over the sum's distance from 510 in the lighter half:
  // (255, 0, 0) has lightness 127.5 and saturation 255 / 255 = 1.
  h.saturation = static_cast<float>(lightness <= 127.5 ? d / (mx + mn) : d / (510 - (mx + mn)));
  double hue;
  if (r == mx) {
    // With red largest and blue above green the hue is negative (down to -60); HueToChannel wraps
    // it on the way back.
    hue = 60.0 * (g - b) / d;
  } else if (g == mx) {
    hue = 60.0 * ((b - r) / d + 2.0);
  } else {
    hue = 60.0 * ((r - g) / d + 4.0);
  }
  h.hue = static_cast<float>(hue);
  return h;
}

double HueToChannel(double m1, double m2, double hue) noexcept {
  hue = std::fmod(hue, 360.0);
  if (hue < 0.0) hue += 360.0;
  if (hue < 60.0) return m1 + (m2 - m1) * hue / 60.0;
  if (hue < 180.0) return m2;
  if (hue < 240.0) return m1 + (m2 - m1) * (240.0 - hue) / 60.0;
  return m1;
}

Pixel HslPixel::ToRgb() const noexcept {
  const double l = lightness, s = saturation, h = hue;
  if (s == 0.0) {
    const uint8_t v = TruncToByte(l);
    return Pixel(alpha, v, v, v);
  }
  // The two ends of each channel's ramp: for (255, 0, 0), lightness 127.5 and saturation 1 give m2
  // = 255 and m1 = 0; red at hue 120 takes m2, green at hue 0 and blue at -120 (wrapped to 240)
  // take m1.
  const double m2 = l >= 127.5 ? l + 255.0 * s - l * s : l * (1.0 + s);
  const double m1 = 2.0 * l - m2;
  return Pixel(alpha, TruncToByte(HueToChannel(m1, m2, h + 120.0)),
               TruncToByte(HueToChannel(m1, m2, h)), TruncToByte(HueToChannel(m1, m2, h - 120.0)));
}

// ---------------------------------------------------------------- invert

void InvertPixels(int32_t mode, const Pixel* s, Pixel* d, int32_t count) noexcept {
  for (int32_t x = 0; x < count; ++x) {
    const Pixel p = s[x];
    Pixel out = p;
    switch (mode) {
      case kInvertRgb:
        out = Pixel(p.alpha, Inverted(p.red), Inverted(p.green), Inverted(p.blue));
        break;
      case kInvertArgb:
        out = Pixel(Inverted(p.alpha), Inverted(p.red), Inverted(p.green), Inverted(p.blue));
        break;
      case kInvertAlpha: out.alpha = Inverted(p.alpha); break;
      case kInvertRed: out.red = Inverted(p.red); break;
      case kInvertGreen: out.green = Inverted(p.green); break;
      case kInvertBlue: out.blue = Inverted(p.blue); break;
      case kInvertRedGreen:
        out.red = Inverted(p.red);
        out.green = Inverted(p.green);
        break;
      case kInvertRedBlue:
        out.red = Inverted(p.red);
        out.blue = Inverted(p.blue);
        break;
      case kInvertGreenBlue:
        out.green = Inverted(p.green);
        out.blue = Inverted(p.blue);
        break;
      case kInvertLuminance: out = InvertLuminance(p); break;
      case kInvertHue: {
        HslPixel h = HslPixel::FromRgb(p);
        // Mirrors the hue; a grey keeps saturation 0 and so stays the same grey.
        h.hue = static_cast<float>(360.0 - h.hue);
        out = h.ToRgb();
        break;
      }
      case kInvertSaturation: {
        HslPixel h = HslPixel::FromRgb(p);
        // A grey has saturation 0 and hue 0, so it becomes fully saturated at hue 0: grey 100
        // comes out as (200, 0, 0).
        h.saturation = static_cast<float>(1.0 - h.saturation);
        out = h.ToRgb();
        break;
      }
      case kInvertLightness: {
        HslPixel h = HslPixel::FromRgb(p);
        h.lightness = static_cast<float>(255.0 - h.lightness);
        out = h.ToRgb();
        break;
      }
      default: break;  // unknown mode: the source pixel unchanged
    }
    d[x] = out;
  }
}

void ApplyInvert(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                 float mix, int32_t mode, bool fieldFlag) noexcept {
  // The context is the address of the mode parameter, which outlives its use because
  // RunRowOperation finishes every row before returning.
  RunRowOperation(source, destination, matte, mix, color_kind::kInvert, &InvertRow, &mode,
                  fieldFlag);
}

// ------------------------------------------------------------ HSL adjust

void AdjustHslRow(const HslAdjust& a, const Pixel* s, Pixel* d, int32_t count) noexcept {
  // The shift is reduced once; each hue is wrapped again on the way back.
  const double hueShift = std::fmod(static_cast<double>(a.hueShift), 360.0);
  for (int32_t x = 0; x < count; ++x) {
    HslPixel h = HslPixel::FromRgb(s[x]);
    h.hue = static_cast<float>(h.hue + hueShift);
    // A grey has no real hue; leaving its saturation at 0 keeps it grey whatever the hue shift.
    if (h.saturation > 0.0f) {
      h.saturation = static_cast<float>(
          std::clamp(static_cast<double>(h.saturation) + a.saturationShift, 0.0, 1.0));
    }
    h.lightness = static_cast<float>(
        std::clamp(static_cast<double>(h.lightness) + a.lightnessShift, 0.0, 255.0));
    d[x] = h.ToRgb();
  }
}

void ApplyHslAdjust(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                    float mix, float hueShift, float saturationShift, float lightnessShift,
                    bool fieldFlag) noexcept {
  HslAdjust adjust;
  adjust.width = destination.HasPixels() ? destination.Width() : 0;
  adjust.hueShift = hueShift;
  // Percent sliders in HSL units: -50 becomes a saturation shift of -0.5, and 100 percent
  // lightness becomes 255.
  adjust.saturationShift = static_cast<float>(static_cast<double>(saturationShift) * 0.01);
  adjust.lightnessShift = static_cast<float>(static_cast<double>(lightnessShift) * 2.55);
  RunRowOperation(source, destination, matte, mix, color_kind::kHslAdjust, &AdjustRow, &adjust,
                  fieldFlag);
}

// ----------------------------------------------------------- masked blur

void BoxBlurRows(ImageBuffer& work, const ImageBuffer& source, int32_t r) noexcept {
  if (!work.HasPixels() || !source.HasPixels()) return;
  const int32_t width = std::min<int32_t>(work.Width(), source.Width());
  const int32_t height = std::min<int32_t>(work.Height(), source.Height());
  if (width <= 0 || height <= 0) return;
  // The reach is twice r on each side, never more than the row.
  const int32_t reach =
      static_cast<int32_t>(std::clamp<int64_t>(2 * static_cast<int64_t>(r), 0, width));
  for (int32_t y = 0; y < height; ++y) {
    const Pixel* s = source.RowPixels(y);
    Pixel* d = work.RowPixels(y);
    // A sliding window: both ends only move right as x grows.
    PixelSum sum;
    sum.Clear();
    // The first window, for x = 0, covers columns 0 to reach.
    int32_t hi = std::min(width - 1, reach);
    for (int32_t x = 0; x <= hi; ++x) sum.Add(s[x]);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t lo = x - std::min(x, reach);
      const int32_t newHi = x + std::min(width - 1 - x, reach);
      while (hi < newHi) sum.Add(s[++hi]);
      // The divisor is the window's true length, so columns near the sides average fewer pixels
      // instead of counting missing ones.
      sum.Divide(static_cast<uint32_t>(hi - lo + 1)).Store(d[x]);
      // Leave the column that drops out of the next window.
      const int32_t nextLo = (x + 1) - std::min(x + 1, reach);
      // Usually one column leaves; while x + 1 is within reach of the left side, nextLo stays 0
      // and none does.
      for (int32_t c = lo; c < nextLo; ++c) sum.Subtract(s[c]);
    }
  }
}

void ApplyMaskedBlur(const ImageBuffer& source, ImageBuffer& destination, int32_t amount,
                     const SelectionArgs& matte, float mix, int32_t channels, bool fieldFlag,
                     int32_t outputWidth) noexcept {
  if (!source.HasPixels()) return;
  ImageBuffer work;
  if (!work.Allocate(source.Bounds())) {
    Host().ReportMemoryError();
    return;
  }
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return;
  // The processor keeps a pointer to work and reads it only when rows are processed, so filling it
  // after construction is in time; amount becomes the vertical radius.
  ColorProcessor processor(source, destination, mix, color_kind::kBlur, selector,
                           channels == kChannelsAlpha, work, amount);
  if (processor.Failed()) return;
  // Computed in 64 bits and clamped: amount 10 at an output width of 1920 gives r = 19, a
  // horizontal reach of 38 columns each side.
  const int64_t r = static_cast<int64_t>(amount) * outputWidth / 1000;
  BoxBlurRows(work, source, static_cast<int32_t>(std::clamp<int64_t>(r, 0, kMaxImageWidth)));
  // Unlike the row operations, any positive mix takes the soft rows here.
  if (selector.IsSoft() || mix > 0.0f) {
    processor.ProcessRowsSoft();
  } else {
    processor.ProcessRowsHard();
  }
}

}  // namespace korvo
