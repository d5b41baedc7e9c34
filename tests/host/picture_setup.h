// Pictures that tests (and the fuzzers' seeds) set up: written by the host's
// own writers to the temporary a run writes, and renamed into place here at
// once, where a run of korvo-host leaves the rename to the end of the
// process. Nothing here is the product's path: tests of writing go through
// WriteOutputPicture and the ending (or run korvo-host).
#pragma once

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "host/picture_file.h"
#include "host/temp_output.h"

namespace korvo::host {

// Writes `image` to `path` in the format its name chooses; a failure never
// leaves a partial file under that name.
inline std::optional<Failure> WritePictureFile(const std::string& path, const HostImage& image) {
  PendingOutput output;
  if (auto f = WriteOutputPicture(path, image, &output)) return f;
  if (std::rename(output.TemporaryPath().c_str(), output.Path().c_str()) != 0)
    return CannotWrite(output.Path(), errno);
  // `output` goes away with nothing left to remove.
  return std::nullopt;
}

// The same for a name that chooses PNG or bitmap files, false with the
// failure's message.
inline bool WritePngAtomically(const std::string& path, const HostImage& image,
                               std::string* error) {
  return Succeeded(WritePictureFile(path, image), error);
}
inline bool WriteBmpAtomically(const std::string& path, const HostImage& image,
                               std::string* error) {
  return Succeeded(WritePictureFile(path, image), error);
}

}  // namespace korvo::host
