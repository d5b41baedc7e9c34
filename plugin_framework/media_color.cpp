/*
 * Copies a pixel's red, green and blue into the platform chooser and back; a null pixel or a
 * cancelled dialog leaves the pixel untouched and answers false.
 */
#include "plugin_framework/media_color.h"

#include "platform/color_chooser.h"

namespace korvo {

bool PickColor(void* parentWindow, Pixel* pixel) noexcept {
  if (pixel == nullptr) return false;
  ChooserColor color{pixel->red, pixel->green, pixel->blue};
  if (!CurrentColorChooser().Choose(parentWindow, true, &color)) return false;
  pixel->red = color.red;
  pixel->green = color.green;
  pixel->blue = color.blue;
  return true;
}

}  // namespace korvo
