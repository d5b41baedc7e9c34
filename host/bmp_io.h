// Bitmap files in and out of the host's images, through the framework's
// media library.
#pragma once

#include <optional>
#include <string>

#include "host/picture_file.h"

namespace korvo::host {

// Any bitmap file the media library reads; a picture without an alpha
// channel reads as opaque. A failure of bad input or of the host (out of
// memory), or false with the failure's message.
std::optional<Failure> ReadBmp(const std::string& path, HostImage* image);
bool ReadBmp(const std::string& path, HostImage* image, std::string* error);

// A 32-bit bitmap with an alpha channel (V4 header, bit fields), written to
// `fd` (the format's writer). The rows go to the file from the picture one at
// a time: no second picture is made.
std::optional<Failure> WriteBmpData(int fd, const std::string& path, const HostImage& image);

}  // namespace korvo::host
