/*
 * Each public entry point builds a PixelSelector from the matte and the source, then a
 * ColorProcessor over the same two images. It then either fills the processor's tables or attaches
 * a ChannelPass, and lets RunRows choose between the soft and the hard row loop. Selector,
 * processor and pass live on the stack for one call only. A failure of any of them returns before
 * any row loop runs. The levels, brightness/contrast and colour-map entries follow a successful
 * table pass with RestoreChannels for the chosen channel code.
 */
#include "filters/masked_ops.h"

#include "filters/channel_pass.h"
#include "filters/color_processor.h"

namespace korvo {
namespace {

using HardLoop = void (ColorProcessor::*)() noexcept;

// The rows of every table entry: soft where the selection is soft or the mix
// fades toward the source, else the kind's own hard loop.
void RunRows(ColorProcessor& processor, const PixelSelector& selector, float mix,
             HardLoop hard) noexcept {
  // A soft selection or any positive mix needs each pixel blended with the source, which only
  // ProcessRowsSoft does. A hard selection with a mix of 0 or below takes the hard loop passed in
  // instead.
  if (selector.IsSoft() || mix > 0.0f) {
    processor.ProcessRowsSoft();
  } else {
    (processor.*hard)();
  }
}

// The hard loop of a table on the chosen channels: alpha alone, or colour.
HardLoop ChannelTableLoop(bool alphaOnly) noexcept {
  // alphaOnly is true only for the kChannelsAlpha choice. Every other choice runs the table on the
  // colour channels.
  return alphaOnly ? &ColorProcessor::ApplyHardAlpha : &ColorProcessor::ApplyHardColor;
}

// The course of the entries whose tables come from their own values: the
// selection, a processor of `kind`, the tables that `fill` builds, the rows.
// False when the selection or the processor failed (reported) and nothing
// ran.
template <class Fill>
bool RunTableRows(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                  float mix, uint16_t kind, bool alphaOnly, bool fieldFlag, HardLoop hard,
                  Fill fill) noexcept {
  // The selector is made first because the processor keeps a reference to it. Both are destroyed
  // when this function returns.
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return false;
  ColorProcessor processor(source, destination, mix, kind, selector, alphaOnly);
  if (processor.Failed()) return false;
  // The tables are filled only once the processor is known to be good, and before any row loop
  // reads them.
  fill(processor);
  // The hard loop passed in is used only when RunRows does not choose the soft one.
  RunRows(processor, selector, mix, hard);
  return true;
}

// After the table pass: put back (or difference) the colour channels that
// the choice did not name.
void RestoreChannels(const ImageBuffer& source, ImageBuffer& destination,
                     int32_t channels) noexcept {
  // A code outside the kChannelsRed to kChannelsDifference range leaves the table pass's result
  // untouched.
  if (channels < kChannelsRed || channels > kChannelsDifference) return;
  ChannelPass pass(source, destination, channels);
  pass.Run();
}

}  // namespace

void ApplyGamma(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                float mix, float red, float green, float blue, int32_t mode,
                bool fieldFlag) noexcept {
  // Gamma always works on colour (alphaOnly is false). Its hard loop reads the three tables, or
  // the offsets in mode 2. The bool result is unused because there is no channel step afterwards.
  RunTableRows(source, destination, matte, mix, color_kind::kGamma, false, fieldFlag,
               &ColorProcessor::ApplyHardGammaTables,
               [&](ColorProcessor& p) { p.BuildGammaTables(red, green, blue, mode); });
}

void ApplyLevels(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                 float mix, float inLow, float inHigh, float gamma, float outLow, float outHigh,
                 int32_t channels, bool fieldFlag) noexcept {
  // The same test picks the hard loop below, so the table kind and the loop always agree.
  const bool alphaOnly = channels == kChannelsAlpha;
  if (RunTableRows(source, destination, matte, mix, color_kind::kLevels, alphaOnly, fieldFlag,
                   ChannelTableLoop(alphaOnly), [&](ColorProcessor& p) {
                     p.BuildLevelsTable(inLow, inHigh, gamma, outLow, outHigh);
                   })) {
    // This step is reached only when the selection and the processor succeeded and the rows ran.
    RestoreChannels(source, destination, channels);
  }
}

void ApplyBrightnessContrast(const ImageBuffer& source, ImageBuffer& destination,
                             const SelectionArgs& matte, float mix, float brightness,
                             float contrast, int32_t channels, bool fieldFlag) noexcept {
  const bool alphaOnly = channels == kChannelsAlpha;
  if (RunTableRows(source, destination, matte, mix, color_kind::kBrightnessContrast, alphaOnly,
                   fieldFlag, ChannelTableLoop(alphaOnly), [&](ColorProcessor& p) {
                     p.BuildBrightnessContrastTable(brightness, contrast);
                   })) {
    RestoreChannels(source, destination, channels);
  }
}

void ApplyTwoColourMap(const ImageBuffer& source, ImageBuffer& destination,
                       const SelectionArgs& matte, float mix, Pixel colourA, Pixel colourB,
                       float factor, int32_t repeatMode, int32_t channels,
                       bool fieldFlag) noexcept {
  // The colour maps always run on colour. The channel choice only affects the RestoreChannels step
  // afterwards.
  if (RunTableRows(source, destination, matte, mix, color_kind::kTwoColourMap, false, fieldFlag,
                   &ColorProcessor::ApplyHardMapTables, [&](ColorProcessor& p) {
                     p.BuildTwoColourMap(colourA, colourB, factor, repeatMode);
                   })) {
    RestoreChannels(source, destination, channels);
  }
}

void ApplyThreeColourMap(const ImageBuffer& source, ImageBuffer& destination,
                         const SelectionArgs& matte, float mix, Pixel first, Pixel second,
                         Pixel third, float midpoint, float factor, int32_t repeatMode,
                         int32_t channels, bool fieldFlag) noexcept {
  if (RunTableRows(source, destination, matte, mix, color_kind::kThreeColourMap, false, fieldFlag,
                   &ColorProcessor::ApplyHardMapTables, [&](ColorProcessor& p) {
                     p.BuildThreeColourMap(first, second, third, midpoint, factor, repeatMode);
                   })) {
    RestoreChannels(source, destination, channels);
  }
}

void ApplyChannelMix(const ImageBuffer& source, ImageBuffer& destination,
                     const SelectionArgs& matte, float mix, int32_t redSource, int32_t greenSource,
                     int32_t blueSource, int32_t alphaSource, bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return;
  ColorProcessor processor(source, destination, mix, color_kind::kChannelMix, selector, false);
  if (processor.Failed()) return;
  // The codes are in the order red, green, blue, alpha.
  const int32_t codes[4] = {redSource, greenSource, blueSource, alphaSource};
  ChannelPass pass(source, destination, codes, color_kind::kChannelMix);
  // A failed pass returns after the processor was built but before any rows run.
  if (pass.Failed()) return;
  // The pass is a local of this frame and the processor holds only its pointer, so RunRows must
  // finish before this function returns.
  processor.SetChannelPass(&pass);
  // ProcessRowsHard is the hard loop for any kind, so the channel-pass kinds use it whenever no
  // blending is needed.
  RunRows(processor, selector, mix, &ColorProcessor::ProcessRowsHard);
}

void ApplyChannelAlpha(const ImageBuffer& source, ImageBuffer& destination,
                       const SelectionArgs& matte, float mix, float inLow, float inHigh,
                       float gamma, float outLow, float outHigh, int32_t code,
                       bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, matte, source);
  if (selector.Failed()) return;
  ColorProcessor processor(source, destination, mix, color_kind::kChannelAlpha, selector, false);
  if (processor.Failed()) return;
  // One source code fills all four slots of the pass.
  const int32_t codes[4] = {code, code, code, code};
  ChannelPass pass(source, destination, codes, color_kind::kChannelAlpha);
  if (pass.Failed()) return;
  processor.SetChannelPass(&pass);
  // The levels curve is built into table 1 after the pass is attached and before RunRows reads it.
  processor.BuildLevelsTable(inLow, inHigh, gamma, outLow, outHigh);
  RunRows(processor, selector, mix, &ColorProcessor::ProcessRowsHard);
}

}  // namespace korvo
