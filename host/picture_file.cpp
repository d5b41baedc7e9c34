#include "host/picture_file.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

#include "host/bmp_io.h"
#include "host/message_text.h"
#include "host/png_io.h"
#include "host/temp_output.h"
#include "platform/disk_io.h"

namespace korvo::host {

namespace {

// The formats, by the ending of a name; the last row takes every name no
// other row claims.
constexpr PictureFormat kPictureFormats[] = {
    {".bmp", ReadBmp, WriteBmpData},
    {nullptr, ReadPng, WritePngData},
};

bool EndsWithInAnyCase(const std::string& name, const char* ending) {
  const size_t n = std::strlen(ending);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = name[name.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ending[i]) return false;
  }
  return true;
}

}  // namespace

bool HostImage::Allocate(int32_t w, int32_t h) {
  if (w < 1 || h < 1 || w > kMaxHostWidth || h > kMaxHostHeight) return false;
  try {
    pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h), PF_Pixel{0, 0, 0, 0});
  } catch (const std::bad_alloc&) {
    return false;
  }
  width = w;
  height = h;
  return true;
}

const PictureFormat& PictureFormatOf(const std::string& name) {
  for (const PictureFormat& format : kPictureFormats)
    if (format.ending == nullptr || EndsWithInAnyCase(name, format.ending)) return format;
  return kPictureFormats[std::size(kPictureFormats) - 1];
}

std::optional<Failure> ReadImageFile(const std::string& path, HostImage* image) {
  return PictureFormatOf(path).read(path, image);
}

bool ReadImageFile(const std::string& path, HostImage* image, std::string* error) {
  return Succeeded(ReadImageFile(path, image), error);
}

std::optional<Failure> WriteOutputPicture(const std::string& path, const HostImage& image,
                                          PendingOutput* output) {
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height))
    return BadInput("no image to write to " + Shown(path));
  // The format goes by the name given, not by the file a link leads to.
  const PictureWriter write = PictureFormatOf(path).write;
  std::string file;
  if (auto f = ResolveOutputPath(path, &file)) return f;
  Failure failure;
  const int fd = output->Create(file, &failure);
  if (fd < 0) return failure;
  std::optional<Failure> written = write(fd, file, image);
  errno = 0;
  const bool synced = !written && SyncFile(fd);
  int why = errno;
  const bool closed = CloseFile(fd);
  if (why == 0) why = errno;
  if (written) return written;
  if (!synced || !closed) return CannotWrite(file, why);
  return std::nullopt;
}

int OpenPictureFile(const std::string& path, std::string* error) {
  // Opened without blocking and only as a regular file: a FIFO or a device
  // given as a picture is refused at once instead of waiting for a writer.
  errno = 0;
  const int fd = OpenFileForReading(path.c_str());
  if (fd < 0)
    *error =
        "cannot open " + Shown(path) + ": " + (errno ? SystemWords(errno) : "not a regular file");
  return fd;
}

}  // namespace korvo::host
