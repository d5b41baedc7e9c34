// The colour dialog of the media library.
#pragma once

#include "engine/pixel.h"

namespace korvo {

// Opens the platform's colour chooser on the pixel's red, green and blue
// with the full dialog shown. When the user confirms, the chosen colour
// replaces red, green and blue (alpha kept) and true is answered.
bool PickColor(void* parentWindow, Pixel* pixel) noexcept;

}  // namespace korvo
