#include "plugins/brightness_contrast/bc_render_driver.h"

#include "filters/masked_ops.h"

namespace korvo {

// The effect's render is the DVE's masked brightness/contrast operation: the
// same selection, table, rows and channel restore.
void RenderBrightnessContrast(const ImageBuffer& input, ImageBuffer& output,
                              const SelectionArgs& selection, float mix, float brightness,
                              float contrast, int32_t channels, bool fieldFlag) noexcept {
  ApplyBrightnessContrast(input, output, selection, mix, brightness, contrast, channels, fieldFlag);
}

}  // namespace korvo
