// PNG files in and out of the host's images. Files hold 8-bit RGBA with
// straight (not premultiplied) alpha; images hold the plug-ins' alpha-first
// pixels. Any PNG colour type and depth is read (palettes, grey, 16-bit
// samples scaled to 8 bits; a missing alpha channel reads as opaque).
#pragma once

#include <optional>
#include <string>

#include "host/picture_file.h"

namespace korvo::host {

// A failure of bad input (missing file, not a PNG, damaged, or larger than
// the limits) or of the host (out of memory). The picture is made only once
// the file's image data is known to fill it, and it is the only copy of the
// pixels the read makes.
std::optional<Failure> ReadPng(const std::string& path, HostImage* image);
// The same, false with the failure's message.
bool ReadPng(const std::string& path, HostImage* image, std::string* error);

// The PNG of the picture, written to `fd` (the format's writer).
std::optional<Failure> WritePngData(int fd, const std::string& path, const HostImage& image);

}  // namespace korvo::host
