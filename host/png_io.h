// PNG files in and out of the host's images. Files hold 8-bit RGBA with
// straight (not premultiplied) alpha; images hold the plug-ins' alpha-first
// pixels. Any PNG colour type and depth is read (palettes, grey, 16-bit
// samples scaled to 8 bits; a missing alpha channel reads as opaque).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/failure.h"
#include "platform/pf.h"

namespace korvo::host {

struct HostImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<PF_Pixel> pixels;  // rows top to bottom, width pixels each

  bool Allocate(int32_t w, int32_t h);  // transparent black
  PF_Pixel* Row(int32_t y) {
    return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
  }
  const PF_Pixel* Row(int32_t y) const {
    return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
  }
};

// The largest images the host takes: the plug-ins address at most 4095
// pixels per row, and rectangles have 16-bit coordinates.
inline constexpr int32_t kMaxHostWidth = 4095;
inline constexpr int32_t kMaxHostHeight = 32767;

// Opens a picture for reading: a regular file only, and without waiting on a
// FIFO or a device. The descriptor, or -1 with a one-line reason.
int OpenPictureFile(const std::string& path, std::string* error);

// A failure of bad input (missing file, not a PNG, damaged, or larger than
// the limits) or of the host (out of memory). The picture is made only once
// the file's image data is known to fill it, and it is the only copy of the
// pixels the read makes.
std::optional<Failure> ReadPng(const std::string& path, HostImage* image);
// The same, false with the failure's message.
bool ReadPng(const std::string& path, HostImage* image, std::string* error);

// Writes a temporary file beside `path` and renames it into place, so that a
// failure never leaves a partial file under that name.
std::optional<Failure> WritePngAtomically(const std::string& path, const HostImage& image);
bool WritePngAtomically(const std::string& path, const HostImage& image, std::string* error);

// The message-only form of a reader or writer.
inline bool Succeeded(const std::optional<Failure>& failure, std::string* error) {
  if (failure) *error = failure->message;
  return !failure;
}

}  // namespace korvo::host
