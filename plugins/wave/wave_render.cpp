#include "plugins/wave/wave_effect.h"

namespace korvo {

// Until the effect's own renderer is in place it shows the input unchanged.
int32_t WaveEffect::Render(ImageBuffer& input, ImageBuffer& output) {
  return PlugInEffect::Render(input, output);
}

}  // namespace korvo
