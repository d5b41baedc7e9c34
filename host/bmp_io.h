// Bitmap files in and out of the host's images, through the framework's
// media library. Files ending in ".bmp" take this route; others are PNG.
#pragma once

#include <optional>
#include <string>

#include "host/png_io.h"

namespace korvo::host {

// True when the name ends in ".bmp", in any case.
bool IsBmpPath(const std::string& path);

// Any bitmap file the media library reads; a picture without an alpha
// channel reads as opaque. A failure of bad input or of the host (out of
// memory), or false with the failure's message.
std::optional<Failure> ReadBmp(const std::string& path, HostImage* image);
bool ReadBmp(const std::string& path, HostImage* image, std::string* error);

// A 32-bit bitmap with an alpha channel (V4 header, bit fields), written to
// a temporary file beside `path` and renamed into place. The rows go to the
// file from the picture one at a time: no second picture is made.
std::optional<Failure> WriteBmpAtomically(const std::string& path, const HostImage& image);
bool WriteBmpAtomically(const std::string& path, const HostImage& image, std::string* error);

// The PNG or bitmap route, by the name's ending.
std::optional<Failure> ReadImageFile(const std::string& path, HostImage* image);
bool ReadImageFile(const std::string& path, HostImage* image, std::string* error);

}  // namespace korvo::host
