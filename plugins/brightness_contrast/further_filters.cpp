/*
 * Dispatches one colour-filter kind to its masked filter. Each filter gets the source,
 * destination, selection and mix, plus only the fields of the values record that its kind uses. A
 * known kind returns true once its filter has run. Any other kind returns false without calling a
 * filter, which leaves the destination as it was.
 */
#include "plugins/brightness_contrast/further_filters.h"

#include "filters/color_ops.h"
#include "filters/color_processor.h"
#include "filters/masked_ops.h"

namespace korvo {

bool ApplyFurtherColourFilter(uint16_t kind, const ImageBuffer& source, ImageBuffer& destination,
                              const SelectionArgs& s, float mix, const FurtherFilterValues& v,
                              bool field) noexcept {
  switch (kind) {
    case color_kind::kBlur:
      // Only the blur takes the output width, so the record must carry the output width when a
      // blur runs.
      ApplyMaskedBlur(source, destination, v.amount, s, mix, v.channels, field, v.outputWidth);
      return true;
    case color_kind::kInvert:
      ApplyInvert(source, destination, s, mix, v.invertMode, field);
      return true;
    case color_kind::kGamma:
      ApplyGamma(source, destination, s, mix, v.red, v.green, v.blue, v.gammaMode, field);
      return true;
    case color_kind::kTwoColourMap:
      // The two-colour map reads only colours[0] and colours[1]; colours[2] is left unused here.
      ApplyTwoColourMap(source, destination, s, mix, v.colours[0], v.colours[1], v.repeatFactor,
                        v.repeatMode, v.channels, field);
      return true;
    case color_kind::kThreeColourMap:
      ApplyThreeColourMap(source, destination, s, mix, v.colours[0], v.colours[1], v.colours[2],
                          v.midpoint, v.repeatFactor, v.repeatMode, v.channels, field);
      return true;
    case color_kind::kLevels:
      ApplyLevels(source, destination, s, mix, v.inputLow, v.inputHigh, v.gamma, v.outputLow,
                  v.outputHigh, v.channels, field);
      return true;
    case color_kind::kHslAdjust:
      ApplyHslAdjust(source, destination, s, mix, v.hueShift, v.saturationShift, v.lightnessShift,
                     field);
      return true;
    case color_kind::kChannelMix:
      ApplyChannelMix(source, destination, s, mix, v.sources[0], v.sources[1], v.sources[2],
                      v.sources[3], field);
      return true;
    case color_kind::kChannelAlpha:
      // Channel alpha takes the levels fields, but with one channel code in place of the
      // "Channels" item.
      ApplyChannelAlpha(source, destination, s, mix, v.inputLow, v.inputHigh, v.gamma, v.outputLow,
                        v.outputHigh, v.channelCode, field);
      return true;
    default: return false;
  }
}

}  // namespace korvo
