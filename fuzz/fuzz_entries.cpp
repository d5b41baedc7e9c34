/*
 * Each reader entry feeds one input to a parser of outside bytes, ignores the outcome and returns
 * 0. Readers that need a path get the input through one shared in-memory file, which is rewritten
 * on every call; the others take the bytes directly. Several entries go on to use what was parsed,
 * such as looking up each listed resource, asking for every bitmap row or painting a DIB. That way
 * the code after parsing also runs on fuzzed data.
 */
#include "fuzz/fuzz_entries.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/bmp_io.h"
#include "host/elf_reader.h"
#include "host/png_io.h"
#include "platform/bitmap_resource.h"
#include "platform/draw_device.h"
#include "platform/resources.h"
#include "plugin_framework/media_dib.h"
#include "host_interface/pstring.h"
#include "plugin_framework/media_file.h"

namespace korvo::fuzz {

namespace {

// The readers that take a path read the input from an in-memory file.
class MemoryFile {
 public:
  // The file is anonymous, and its /proc/self/fd path lets path-taking readers open it. If
  // creation fails, fd_ is negative and path_ stays empty.
  MemoryFile() : fd_(::memfd_create("korvo-fuzz", MFD_CLOEXEC)) {
    if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The path of a file holding exactly these bytes; empty on failure.
  const std::string& Hold(const uint8_t* data, size_t size) {
    static const std::string none;
    // Truncating first drops the previous input, so a shorter input never keeps an older input's
    // tail.
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return none;
    size_t done = 0;
    while (done < size) {
      // Writes at explicit offsets until every byte is in. A short write simply continues, while a
      // zero or failing write gives the empty path.
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) return none;
      done += static_cast<size_t>(n);
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

// One file serves the whole process, made on first use, so every input reuses the same descriptor.
MemoryFile& SharedFile() {
  static MemoryFile file;
  return file;
}

}  // namespace

int ResourceContainer(const uint8_t* data, size_t size) {
  std::vector<ResourceEntry> entries;
  if (ParseResourceContainer(data, size, &entries)) {
    for (const ResourceEntry& e : entries) {
      ResourceView view;
      // Each listed entry is looked up again by type, id and language. The PiPL lookup below runs
      // even when the container fails to parse.
      FindResourceIn(data, size, e.type, e.id, e.language, &view);
    }
  }
  ResourceView view;
  FindResourceIn(data, size, kResourceTypePiPL, kPiPLResourceId, kLanguageUSEnglish, &view);
  return 0;
}

int PiPLResource(const uint8_t* data, size_t size) {
  PiPL pipl;
  if (ParsePiPL(data, size, &pipl)) {
    PiPLInfo info;
    std::string why;
    DecodePiPL(pipl, &info, &why);
  }
  return 0;
}

int StringTable(const uint8_t* data, size_t size) {
  std::array<std::u16string, 16> texts;
  ParseStringBlock(data, size, &texts);
  return 0;
}

int VersionResource(const uint8_t* data, size_t size) {
  VersionInfo info;
  ParseVersionResource(data, size, &info);
  return 0;
}

int BitmapResourceDib(const uint8_t* data, size_t size) {
  BitmapResource bitmap(ResourceView{data, size});
  if (bitmap.HasDib()) {
    const ShortRect& b = bitmap.Bounds();
    // The buffer holds right * 4 + 4 bytes, or only 4 when right is not positive. Rows are asked
    // for from -1 through bottom, so the requests include rows outside the bounds.
    std::vector<uint8_t> row(static_cast<size_t>(b.right > 0 ? b.right : 0) * 4 + 4);
    for (int32_t y = -1; y <= b.bottom; ++y)
      bitmap.CopyRow(static_cast<int16_t>(y), row.data(), static_cast<int16_t>(b.right));
  }
  return 0;
}

int ElfSection(const uint8_t* data, size_t size) {
  const std::string& path = SharedFile().Hold(data, size);
  if (path.empty()) return 0;
  host::ElfSection section;
  std::string error;
  host::ReadElfSection(path, kResourceSectionName, &section, &error);
  return 0;
}

int PngFile(const uint8_t* data, size_t size) {
  const std::string& path = SharedFile().Hold(data, size);
  if (path.empty()) return 0;
  host::HostImage image;
  std::string error;
  host::ReadPng(path, &image, &error);
  return 0;
}

int BitmapFile(const uint8_t* data, size_t size) {
  // The host's route: a file read through DiskFile and decoded row by row.
  const std::string& path = SharedFile().Hold(data, size);
  if (!path.empty()) {
    host::HostImage image;
    std::string error;
    host::ReadBmp(path, &image, &error);
  }
  // The library's own uses of what it read.
  MemHandle* dib = ReadDIBBytes(data, size);
  if (dib == nullptr) return 0;
  MemHandle* converted = ConvertDibTo32(dib);
  DisposeHandle(converted);
  auto palette = CreateDibPalette(dib);
  MemoryDrawDevice device(9, 7);
  // Paints with a rectangle that holds negative coordinates into a small memory device.
  PaintDib(device, ShortRect(0, 0, 7, 9), ShortRect(-1, -1, 5, 6), dib, palette.get(), kRopSrcCopy);
  DibInfo(dib);
  DisposeHandle(dib);
  return 0;
}

int MediaFileRef(const uint8_t* data, size_t size) {
  // The first byte picks the stream version, 0 to 5 by modulo 6, and the rest is the record; a
  // first byte of 10 reads at version 4. Larger sizes are skipped because the stream takes an
  // int32 length.
  if (size < 1 || size > static_cast<size_t>(INT32_MAX)) return 0;
  MemoryReadStream stream(data + 1, static_cast<int32_t>(size - 1));
  stream.set_version(data[0] % 6);
  FileRef ref;
  stream >> ref;
  PString name;
  ref.FileName(name);
  ref.Extension(name);
  // Copies whatever was read, so the copy constructor runs on fuzzed fields.
  FileRef copy(ref);
  MemHandle* handle = nullptr;
  stream >> handle;
  DisposeHandle(handle);
  return 0;
}

}  // namespace korvo::fuzz
