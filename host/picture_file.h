// The host's picture files: the image they hold, the limits on it, and the
// format a file's name chooses for reading and for writing. Each format
// reads and writes in a file of its own (png_io, bmp_io) and is one row of
// the table in picture_file.cpp; the rest is the same for every format:
// opening a picture here; for an output, the file it goes to and the
// temporary it is written to (temp_output), syncing and closing that here,
// and the rename as the process ends (process_ending); the words of a
// failed write (CannotWrite, failure.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/failure.h"
#include "platform/pf.h"

namespace korvo::host {

class PendingOutput;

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

// Reads the picture file `path` into `image`: a failure of bad input
// (missing, not of the format, damaged, larger than the limits) or of the
// host (out of memory).
using PictureReader = std::optional<Failure> (*)(const std::string& path, HostImage* image);
// Writes the whole of `image` to `fd`, a new and empty file (left open);
// `path` names it in messages.
using PictureWriter = std::optional<Failure> (*)(int fd, const std::string& path,
                                                 const HostImage& image);

struct PictureFormat {
  const char* ending;  // of the names it is chosen by, in any case; null: every other name
  PictureReader read;
  PictureWriter write;
};

// The format a name chooses: the first of the table whose ending it has,
// else the one for every other name (PNG).
const PictureFormat& PictureFormatOf(const std::string& name);

// Reads `path` in the format its name chooses.
std::optional<Failure> ReadImageFile(const std::string& path, HostImage* image);
bool ReadImageFile(const std::string& path, HostImage* image, std::string* error);

// Writes `image` as the output `path`: in the format its name chooses, to
// a temporary beside the file it leads to (ResolveOutputPath), synced and
// closed, and leaves that in `output` for the caller to hand to the ending
// (PendingOutput::CommitWhenTheHostEnds). On failure `output` removes it
// when it goes away.
std::optional<Failure> WriteOutputPicture(const std::string& path, const HostImage& image,
                                          PendingOutput* output);

// Opens a picture for reading: a regular file only, and without waiting on a
// FIFO or a device. The descriptor, or -1 with a one-line reason.
int OpenPictureFile(const std::string& path, std::string* error);

// The message-only form of a reader or writer.
inline bool Succeeded(const std::optional<Failure>& failure, std::string* error) {
  if (failure) *error = failure->message;
  return !failure;
}

}  // namespace korvo::host
