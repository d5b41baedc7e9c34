#include "plugins/brightness_contrast/bc_render_driver.h"

#include "filters/channel_pass.h"
#include "filters/color_processor.h"

namespace korvo {

void RenderBrightnessContrast(const ImageBuffer& input, ImageBuffer& output,
                              const SelectionArgs& selection, float mix, float brightness,
                              float contrast, int32_t channels, bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, selection, input);
  if (selector.Failed()) return;
  const bool alphaOnly = channels == kChannelsAlpha;
  ColorProcessor processor(input, output, mix, color_kind::kBrightnessContrast, selector,
                           alphaOnly);
  if (processor.Failed()) return;
  processor.BuildBrightnessContrastTable(brightness, contrast);

  if (selector.IsSoft() || mix > 0.0f) {
    processor.ProcessRowsSoft();
  } else if (alphaOnly) {
    processor.ApplyHardAlpha();
  } else {
    processor.ApplyHardColor();
  }

  if (channels != kChannelsRgb && channels != kChannelsAlpha) {
    ChannelPass restore(input, output, channels);
    restore.Run();
  }
}

}  // namespace korvo
