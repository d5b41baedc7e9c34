// A colourful test card to render the effects on: hue and brightness
// gradients, colour bars, a grey ramp, a checkerboard, a grid and a circle.
#pragma once

#include "host/picture_file.h"

namespace korvo::host {

// Opaque; any size from 1 x 1 up to the host's limits.
HostImage MakeTestCard(int32_t width, int32_t height);

}  // namespace korvo::host
