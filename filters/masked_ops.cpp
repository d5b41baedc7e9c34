#include "filters/masked_ops.h"

#include "filters/channel_pass.h"
#include "filters/color_processor.h"

namespace korvo {
namespace {

bool WantsSoft(const PixelSelector& selector, float mix) noexcept {
  return selector.IsSoft() || mix > 0.0f;
}

// After the table pass: put back (or difference) the colour channels that
// the choice did not name.
void RestoreChannels(const ImageBuffer& source, ImageBuffer& destination,
                     int32_t channels) noexcept {
  if (channels < kChannelsRed || channels > kChannelsDifference) return;
  ChannelPass pass(source, destination, channels);
  pass.Run();
}

}  // namespace

void ApplyGamma(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                float mix, float red, float green, float blue, int32_t mode,
                bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return;
  ColorProcessor processor(source, destination, mix, color_kind::kGamma, selector, false);
  if (processor.Failed()) return;
  processor.BuildGammaTables(red, green, blue, mode);
  if (WantsSoft(selector, mix)) {
    processor.ProcessRowsSoft();
  } else {
    processor.ApplyHardGammaTables();
  }
}

void ApplyLevels(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                 float mix, float inLow, float inHigh, float gamma, float outLow, float outHigh,
                 int32_t channels, bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return;
  const bool alphaOnly = channels == kChannelsAlpha;
  ColorProcessor processor(source, destination, mix, color_kind::kLevels, selector, alphaOnly);
  if (processor.Failed()) return;
  processor.BuildLevelsTable(inLow, inHigh, gamma, outLow, outHigh);
  if (WantsSoft(selector, mix)) {
    processor.ProcessRowsSoft();
  } else if (alphaOnly) {
    processor.ApplyHardAlpha();
  } else {
    processor.ApplyHardColor();
  }
  RestoreChannels(source, destination, channels);
}

void ApplyBrightnessContrast(const ImageBuffer& source, ImageBuffer& destination,
                             const SelectionArgs& matte, float mix, float brightness,
                             float contrast, int32_t channels, bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return;
  const bool alphaOnly = channels == kChannelsAlpha;
  ColorProcessor processor(source, destination, mix, color_kind::kBrightnessContrast, selector,
                           alphaOnly);
  if (processor.Failed()) return;
  processor.BuildBrightnessContrastTable(brightness, contrast);
  if (WantsSoft(selector, mix)) {
    processor.ProcessRowsSoft();
  } else if (alphaOnly) {
    processor.ApplyHardAlpha();
  } else {
    processor.ApplyHardColor();
  }
  RestoreChannels(source, destination, channels);
}

void ApplyTwoColourMap(const ImageBuffer& source, ImageBuffer& destination,
                       const SelectionArgs& matte, float mix, Pixel colourA, Pixel colourB,
                       float factor, int32_t repeatMode, int32_t channels,
                       bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return;
  ColorProcessor processor(source, destination, mix, color_kind::kTwoColourMap, selector, false);
  if (processor.Failed()) return;
  processor.BuildTwoColourMap(colourA, colourB, factor, repeatMode);
  if (WantsSoft(selector, mix)) {
    processor.ProcessRowsSoft();
  } else {
    processor.ApplyHardMapTables();
  }
  RestoreChannels(source, destination, channels);
}

void ApplyThreeColourMap(const ImageBuffer& source, ImageBuffer& destination,
                         const SelectionArgs& matte, float mix, Pixel first, Pixel second,
                         Pixel third, float midpoint, float factor, int32_t repeatMode,
                         int32_t channels, bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return;
  ColorProcessor processor(source, destination, mix, color_kind::kThreeColourMap, selector,
                           false);
  if (processor.Failed()) return;
  processor.BuildThreeColourMap(first, second, third, midpoint, factor, repeatMode);
  if (WantsSoft(selector, mix)) {
    processor.ProcessRowsSoft();
  } else {
    processor.ApplyHardMapTables();
  }
  RestoreChannels(source, destination, channels);
}

void ApplyChannelMix(const ImageBuffer& source, ImageBuffer& destination,
                     const SelectionArgs& matte, float mix, int32_t redSource,
                     int32_t greenSource, int32_t blueSource, int32_t alphaSource,
                     bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return;
  ColorProcessor processor(source, destination, mix, color_kind::kChannelMix, selector, false);
  if (processor.Failed()) return;
  const int32_t codes[4] = {redSource, greenSource, blueSource, alphaSource};
  ChannelPass pass(source, destination, codes, color_kind::kChannelMix);
  if (pass.Failed()) return;
  processor.SetChannelPass(&pass);
  if (WantsSoft(selector, mix)) {
    processor.ProcessRowsSoft();
  } else {
    processor.ProcessRowsHard();
  }
}

void ApplyChannelAlpha(const ImageBuffer& source, ImageBuffer& destination,
                       const SelectionArgs& matte, float mix, float inLow, float inHigh,
                       float gamma, float outLow, float outHigh, int32_t code,
                       bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return;
  ColorProcessor processor(source, destination, mix, color_kind::kChannelAlpha, selector, false);
  if (processor.Failed()) return;
  const int32_t codes[4] = {code, code, code, code};
  ChannelPass pass(source, destination, codes, color_kind::kChannelAlpha);
  if (pass.Failed()) return;
  processor.SetChannelPass(&pass);
  processor.BuildLevelsTable(inLow, inHigh, gamma, outLow, outHigh);
  if (WantsSoft(selector, mix)) {
    processor.ProcessRowsSoft();
  } else {
    processor.ProcessRowsHard();
  }
}

}  // namespace korvo
