/*
 * Copies the input into the output, then keys their shared area in place. It does this through a
 * buffer wrapped around the output's pixels, passing the key colour, the invert flag and the
 * sliders to the spill-suppressing matte filter.
 */
#include <algorithm>

#include "engine/image_buffer.h"
#include "filters/matte.h"
#include "plugin_framework/framework_params.h"
#include "plugin_framework/plugin_errors.h"
#include "plugins/chroma/chroma_effect.h"

namespace korvo {

int32_t ChromaEffect::Render(ImageBuffer& input, ImageBuffer& output) {
  auto* color = dynamic_cast<ColorParam*>(GetParam(kColor));
  HostParam* invert = GetParam(kInvert);
  HostParam* blue = GetParam(kBlue);
  HostParam* density = GetParam(kDensity);
  HostParam* green = GetParam(kGreen);
  HostParam* red = GetParam(kRed);
  HostParam* lightness = GetParam(kLightness);
  HostParam* black = GetParam(kBlack);
  if (!color || !invert || !blue || !density || !green || !red || !lightness || !black) {
    return kStatusParamTable;
  }

  output.CopyOverlap(input);
  // With no pixels on either side, the plain copy alone is the result.
  if (!input.HasPixels() || !output.HasPixels()) return 0;
  // Only the copied area is keyed: the rest of the output stays the
  // transparent black the framework filled it with (keying black would make
  // it opaque).
  const int16_t width = std::min(input.Width(), output.Width());
  // For example, an input 100 wide over an output 80 wide keys 80 columns; a zero or negative size
  // returns before any wrap.
  const int16_t height = std::min(input.Height(), output.Height());
  if (width <= 0 || height <= 0) return 0;
  ImageBuffer keyed;
  // keyed borrows output's base and row stride, so the filter writes straight into output; a
  // failed wrap leaves the plain copy and still returns 0.
  if (!keyed.Wrap(width, height, output.RowBytes(), output.Base(), 0)) return 0;
  KeyWithSpillSuppression(keyed, color->GetColor(), invert->IsChecked(), blue->GetValueFloat(),
                          density->GetValueFloat(), green->GetValueFloat(), red->GetValueFloat(),
                          lightness->GetValueFloat(), black->GetValueFloat());
  return 0;
}

}  // namespace korvo
