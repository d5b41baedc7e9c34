#include "host/bmp_io.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/temp_output.h"
#include "platform/disk_io.h"
#include "plugin_framework/media_dib.h"
#include "plugin_framework/media_file.h"

namespace korvo::host {

namespace {

struct DibOwner {
  MemHandle* dib = nullptr;
  ~DibOwner() { DisposeHandle(dib); }
};

}  // namespace

bool IsBmpPath(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ending = path.substr(path.size() - 4);
  for (char& c : ending) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ending == ".bmp";
}

bool ReadBmp(const std::string& path, HostImage* image, std::string* error) {
  DiskFile file(DiskFile::kRead);
  errno = 0;
  if (!file.OpenPath(path.c_str())) {
    *error = "cannot open " + path + ": " + (errno ? std::strerror(errno) : "not a regular file");
    return false;
  }
  const char* why = "damaged";
  DibOwner owner{ReadDIBFile(file, &why)};
  DibFormat f;
  if (owner.dib == nullptr || !DescribeDib(owner.dib, &f)) {
    *error = path + ": not a readable bitmap (" + why + ")";
    return false;
  }
  HostImage result;
  if (!result.Allocate(f.width, f.height)) {
    *error = path + ": out of memory";
    return false;
  }
  std::vector<uint8_t> row(static_cast<size_t>(f.width) * 4);
  const auto* bytes = static_cast<const uint8_t*>(owner.dib->data);
  for (int32_t y = 0; y < f.height; ++y) {
    DecodeDibRow(bytes, f, y, row.data());
    PF_Pixel* out = result.Row(y);
    for (int32_t x = 0; x < f.width; ++x) {
      const uint8_t* p = row.data() + static_cast<size_t>(x) * 4;
      out[x] = PF_Pixel{p[3], p[2], p[1], p[0]};
    }
  }
  *image = std::move(result);
  return true;
}

bool WriteBmpAtomically(const std::string& path, const HostImage& image, std::string* error) {
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
    *error = "no image to write to " + path;
    return false;
  }
  DibOwner owner{CreateAlphaDib(image.width, image.height)};
  DibFormat f;
  if (owner.dib == nullptr || !DescribeDib(owner.dib, &f)) {
    *error = "cannot write " + path + ": out of memory";
    return false;
  }
  auto* bytes = static_cast<uint8_t*>(owner.dib->data);
  for (int32_t y = 0; y < image.height; ++y) {
    uint8_t* out = bytes + f.TopRowOffset(y);
    const PF_Pixel* in = image.Row(y);
    for (int32_t x = 0; x < image.width; ++x, out += 4) {
      out[0] = in[x].blue;
      out[1] = in[x].green;
      out[2] = in[x].red;
      out[3] = in[x].alpha;
    }
  }
  std::string temp;
  const int fd = CreatePendingTemporary(path, &temp, error);
  if (fd < 0) return false;
  DiskFile file(DiskFile::kWrite);
  file.Adopt(fd);
  errno = 0;
  const bool written = WriteDIBFile(file, owner.dib) && file.Sync() == 0;
  const bool closed = file.Close();
  const bool renamed = written && closed && RenameFile(temp.c_str(), path.c_str());
  if (!renamed) {
    *error = "cannot write " + path + (errno ? std::string(": ") + std::strerror(errno) : std::string());
    RemoveFile(temp.c_str());
  }
  ForgetPendingTemporary();
  return renamed;
}

bool ReadImageFile(const std::string& path, HostImage* image, std::string* error) {
  return IsBmpPath(path) ? ReadBmp(path, image, error) : ReadPng(path, image, error);
}

bool WriteImageFileAtomically(const std::string& path, const HostImage& image, std::string* error) {
  return IsBmpPath(path) ? WriteBmpAtomically(path, image, error) : WritePngAtomically(path, image, error);
}

}  // namespace korvo::host
