#include "host/bmp_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "host/message_text.h"
#include "platform/disk_io.h"
#include "plugin_framework/media_dib.h"
#include "plugin_framework/media_file.h"

namespace korvo::host {

namespace {

struct DibOwner {
  MemHandle* dib = nullptr;
  ~DibOwner() { DisposeHandle(dib); }
};

constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The start of a bitmap file: the file header when there is one and the info
// header, read to learn the compression before the media library takes the
// file from its start.
struct FileStart {
  bool hasFileHeader = false;
  uint32_t pixelOffset = 0;  // from the file header; 0 without one
  uint8_t header[kV5HeaderSize] = {};
  uint32_t consumed = 0;  // bytes read, once the header is read whole
};

// True when an info header that carries a compression field was read whole;
// anything else is left to the media library, which names the problem.
bool ReadFileStart(DiskFile& file, FileStart* s) {
  uint8_t start[kBitmapFileHeaderSize];
  if (file.Read(start, 2) != 0) return false;
  s->consumed = 2;
  s->hasFileHeader = Le16(start) == kBitmapFileType;
  if (s->hasFileHeader) {
    if (file.Read(start + 2, kBitmapFileHeaderSize - 2) != 0 || file.Read(s->header, 4) != 0)
      return false;
    s->pixelOffset = Le32(start + 10);
    s->consumed = kBitmapFileHeaderSize + 4;
  } else {
    s->header[0] = start[0];
    s->header[1] = start[1];
    if (file.Read(s->header + 2, 2) != 0) return false;
    s->consumed = 4;
  }
  const uint32_t size = Le32(s->header);
  if (size != kInfoHeaderSize && size != 52 && size != 56 && size != kV4HeaderSize &&
      size != kV5HeaderSize)
    return false;
  if (file.Read(s->header + 4, static_cast<int32_t>(size - 4)) != 0) return false;
  s->consumed += size - 4;
  return true;
}

std::string CompressionName(uint32_t compression, uint16_t bitCount) {
  std::string name = "compression " + std::to_string(compression);
  switch (compression) {
    case kBiRle8: return name + ", RLE8 with " + std::to_string(bitCount) + " bits per pixel";
    case kBiRle4: return name + ", RLE4 with " + std::to_string(bitCount) + " bits per pixel";
    case 4: return name + ", JPEG";
    case 5: return name + ", PNG";
    case 11: return name + ", CMYK";
    case 12: return name + ", CMYK RLE8";
    case 13: return name + ", CMYK RLE4";
    default: return name;
  }
}

// The compressed pixels, read from the file a buffer at a time up to its end.
class RunReader {
 public:
  explicit RunReader(DiskFile& file) : file_(file), left_(std::max<int64_t>(file.Remaining(), 0)) {}
  bool Next(uint8_t* byte) {
    if (at_ == end_) {
      const auto n =
          static_cast<int32_t>(std::min<int64_t>(left_, static_cast<int64_t>(sizeof buffer_)));
      if (n == 0 || file_.Read(buffer_, n) != 0) return false;
      left_ -= n;
      at_ = 0;
      end_ = static_cast<size_t>(n);
    }
    *byte = buffer_[at_++];
    return true;
  }

 private:
  DiskFile& file_;
  int64_t left_;
  uint8_t buffer_[16384];
  size_t at_ = 0, end_ = 0;
};

// Decodes RLE8 or RLE4 (`bits` 8 or 4) into the 8-bit, bottom-up DIB `f`
// describes, marking in `written` (top row first) every pixel a run sets.
// Every run and delta is checked against the picture before a pixel is set.
// A run may reach into the padding that ends each stored row (ImageMagick
// writes its rows that way); those pixels are dropped, as an uncompressed
// row's padding is. Null when the data is whole, else why it is not.
const char* DecodeRuns(RunReader& in, int bits, const DibFormat& f, uint8_t* dib,
                       std::vector<bool>* written) {
  const int64_t width = f.width, height = f.height;
  const int64_t rowEnd = (bits * width + 31) / 32 * 32 / bits;
  int64_t x = 0, y = 0;  // y counts stored rows, from the bottom
  auto put = [&](uint32_t index) {
    if (x < width) {
      dib[f.StoredRowOffset(static_cast<int32_t>(y)) + static_cast<size_t>(x)] =
          static_cast<uint8_t>(index);
      (*written)[static_cast<size_t>((height - 1 - y) * width + x)] = true;
    }
    ++x;
  };
  // Why a run of `count` pixels from here leaves the picture; null when it fits.
  auto outside = [&](int64_t count) -> const char* {
    if (y >= height) return "a run below the last row";
    return x + count > rowEnd ? "a run passes the end of its row" : nullptr;
  };
  uint8_t first = 0, second = 0;
  while (true) {
    if (!in.Next(&first) || !in.Next(&second)) {
      // Without an end-of-bitmap mark the data must at least reach the end
      // of the last row.
      return y >= height || (y == height - 1 && x >= width) ? nullptr
                                                            : "the compressed data ends early";
    }
    if (first > 0) {
      if (const char* why = outside(first)) return why;
      for (int i = 0; i < first; ++i)
        put(bits == 8 ? second : (i % 2 == 0 ? second >> 4 : second & 15u));
      continue;
    }
    if (second == 0) {  // end of line
      if (y >= height) return "an end of line below the last row";
      x = 0;
      ++y;
    } else if (second == 1) {  // end of bitmap
      return nullptr;
    } else if (second == 2) {  // delta: right and up
      uint8_t dx = 0, dy = 0;
      if (!in.Next(&dx) || !in.Next(&dy)) return "the compressed data ends early";
      if (y + dy >= height || x + dx > rowEnd) return "a delta moves outside the picture";
      x += dx;
      y += dy;
    } else {  // absolute run of `second` pixels, its bytes padded to 16 bits
      if (const char* why = outside(second)) return why;
      const int bytes = bits == 8 ? second : (second + 1) / 2;
      for (int i = 0; i < bytes; ++i) {
        uint8_t v = 0;
        if (!in.Next(&v)) return "the compressed data ends early";
        if (bits == 8) {
          put(v);
        } else {
          put(v >> 4);
          if (2 * i + 1 < second) put(v & 15u);
        }
      }
      uint8_t pad = 0;
      if (bytes % 2 != 0 && !in.Next(&pad)) return "the compressed data ends early";
    }
  }
}

// The picture of a checked DIB, each row through the media library's
// decoder. Pixels that `written` (when given, top row first) leaves unset are
// transparent black.
bool PictureOfDib(const uint8_t* bytes, const DibFormat& f, const std::vector<bool>* written,
                  HostImage* image) {
  HostImage result;
  if (!result.Allocate(f.width, f.height)) return false;
  std::vector<uint8_t> row;
  try {
    row.resize(static_cast<size_t>(f.width) * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t y = 0; y < f.height; ++y) {
    DecodeDibRow(bytes, f, y, row.data());
    PF_Pixel* out = result.Row(y);
    for (int32_t x = 0; x < f.width; ++x) {
      if (written && !(*written)[static_cast<size_t>(y) * static_cast<size_t>(f.width) +
                                 static_cast<size_t>(x)])
        continue;
      const uint8_t* p = row.data() + static_cast<size_t>(x) * 4;
      out[x] = PF_Pixel{p[3], p[2], p[1], p[0]};
    }
  }
  *image = std::move(result);
  return true;
}

// A run-length compressed bitmap, decoded into an uncompressed 8-bit DIB (the
// file's colour table, one byte per pixel) that the media library then
// turns into the picture.
std::optional<Failure> ReadRunLengthBmp(const std::string& path, DiskFile& file, const FileStart& s,
                                        HostImage* image) {
  auto refuse = [&](const std::string& why) {
    return BadInput(Shown(path) + ": not a readable bitmap (" + why + ")");
  };
  const uint32_t compression = Le32(s.header + 16);
  const uint16_t bits = Le16(s.header + 14);
  if (bits != (compression == kBiRle8 ? 8 : 4))
    return BadInput(Shown(path) + ": compressed bitmaps of this kind are not read (" +
                    CompressionName(compression, bits) + ")");
  const auto width = static_cast<int32_t>(Le32(s.header + 4));
  const auto height = static_cast<int32_t>(Le32(s.header + 8));
  if (width > kMaxDibWidth) return refuse("wider than 4095 pixels");
  if (height > kMaxDibHeight) return refuse("taller than 32767 rows");
  if (height < 0) return refuse("a run-length compressed bitmap stored top-down");
  const uint32_t colorsUsed = Le32(s.header + 32);
  if (colorsUsed > (1u << bits)) return refuse("damaged or unsupported bitmap header");
  const uint32_t colours = colorsUsed == 0 ? 1u << bits : colorsUsed;

  uint8_t header[kInfoHeaderSize] = {};
  PutLe32(header, kInfoHeaderSize);
  std::memcpy(header + 4, s.header + 4, 10);  // width, height, planes
  header[14] = 8;
  PutLe32(header + 32, colours);
  DibFormat f;
  if (!DescribeDibHeader(header, sizeof header, &f))
    return refuse("damaged or unsupported bitmap header");
  std::vector<uint8_t> dib;
  std::vector<bool> written;
  try {
    dib.assign(f.totalBytes, 0);
    written.assign(static_cast<size_t>(f.width) * static_cast<size_t>(f.height), false);
  } catch (const std::bad_alloc&) {
    return OutOfMemory(Shown(path));
  }
  std::memcpy(dib.data(), header, sizeof header);
  if (file.Read(dib.data() + f.tableOffset, static_cast<int32_t>(4 * colours)) != 0)
    return refuse("damaged or truncated bitmap");
  if (s.hasFileHeader && s.pixelOffset != 0) {
    const uint64_t tableEnd = uint64_t{s.consumed} + 4 * uint64_t{colours};
    if (s.pixelOffset < tableEnd) return refuse("pixel offset inside the headers");
    const uint64_t gap = s.pixelOffset - tableEnd;
    const int64_t remaining = file.Remaining();
    if (remaining < 0 || gap > static_cast<uint64_t>(remaining) ||
        gap > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
        file.Seek(static_cast<int32_t>(gap)) != 0)
      return refuse("file shorter than its header announces");
  }
  RunReader runs(file);
  if (const char* why = DecodeRuns(runs, bits, f, dib.data(), &written)) return refuse(why);
  if (!PictureOfDib(dib.data(), f, &written, image)) return OutOfMemory(Shown(path));
  return std::nullopt;
}

}  // namespace

std::optional<Failure> ReadBmp(const std::string& path, HostImage* image) {
  std::string error;
  const int fd = OpenPictureFile(path, &error);
  if (fd < 0) return BadInput(error);
  DiskFile file(DiskFile::kRead);
  file.Adopt(fd);
  FileStart start;
  if (ReadFileStart(file, &start)) {
    const uint32_t compression = Le32(start.header + 16);
    if (compression == kBiRle8 || compression == kBiRle4)
      return ReadRunLengthBmp(path, file, start, image);
    if (compression != kBiRgb && compression != kBiBitFields && compression != kBiAlphaBitFields)
      return BadInput(Shown(path) + ": compressed bitmaps of this kind are not read (" +
                      CompressionName(compression, Le16(start.header + 14)) + ")");
  }
  // The media library reads the file from its start.
  if (::lseek(fd, 0, SEEK_SET) != 0) return BadInput("cannot read " + Shown(path));
  const char* why = "damaged";
  DibOwner owner{ReadDIBFile(file, &why)};
  if (owner.dib == nullptr && why == kDibOutOfMemory) return OutOfMemory(Shown(path));
  DibFormat f;
  if (owner.dib == nullptr || !DescribeDib(owner.dib, &f))
    return BadInput(Shown(path) + ": not a readable bitmap (" + why + ")");
  if (!PictureOfDib(static_cast<const uint8_t*>(owner.dib->data), f, nullptr, image))
    return OutOfMemory(Shown(path));
  return std::nullopt;
}

bool ReadBmp(const std::string& path, HostImage* image, std::string* error) {
  return Succeeded(ReadBmp(path, image), error);
}

std::optional<Failure> WriteBmpData(int fd, const std::string& path, const HostImage& image) {
  uint8_t header[kV4HeaderSize];
  DibFormat f;
  if (!DescribeAlphaDib(image.width, image.height, header, &f))
    return BadInput("no image to write to " + Shown(path));
  std::vector<uint8_t> row;
  try {
    row.resize(f.rowBytes);
  } catch (const std::bad_alloc&) {
    return CannotWriteForLackOfMemory(path);
  }
  uint8_t fileHeader[kBitmapFileHeaderSize];
  MakeBitmapFileHeader(f, fileHeader);
  errno = 0;
  bool written = WriteFileBytes(fd, fileHeader, sizeof fileHeader) ==
                     static_cast<int64_t>(sizeof fileHeader) &&
                 WriteFileBytes(fd, header, sizeof header) == static_cast<int64_t>(sizeof header);
  // The pixels follow the header, the picture's bottom row first.
  for (int32_t stored = 0; written && stored < f.height; ++stored) {
    const PF_Pixel* in = image.Row(f.height - 1 - stored);
    uint8_t* out = row.data();
    for (int32_t x = 0; x < f.width; ++x, out += 4) {
      out[0] = in[x].blue;
      out[1] = in[x].green;
      out[2] = in[x].red;
      out[3] = in[x].alpha;
    }
    written = WriteFileBytes(fd, row.data(), row.size()) == static_cast<int64_t>(row.size());
  }
  if (!written) return CannotWrite(path, errno);
  return std::nullopt;
}

}  // namespace korvo::host
