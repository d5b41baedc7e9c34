/*
 * Reads, describes, builds, converts, writes and draws device-independent bitmaps held in
 * MemHandles. ReadDib pulls a bitmap from a file or from memory through the ByteSource interface.
 * It rewrites core headers in the 40-byte form and V5 headers as V4, then lays out header, masks,
 * colour table and pixels as DescribeDibHeader computes them. DescribeDib checks the header and
 * that the handle holds all the bytes, and the writing, conversion, palette and drawing functions
 * call it first. DecodeDibRow turns any supported row into blue, green, red, alpha bytes, and
 * ConvertDibTo32 and the drawing paths build on it.
 */
#include "plugin_framework/media_dib.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "host_interface/bitmap_dib.h"
#include "platform/disk_io.h"
#include "plugin_framework/media_file.h"

namespace korvo {

namespace {

// The two names must agree on the 40-byte info header that the buffers and DescribeDibHeader
// assume.
static_assert(kInfoHeaderSize == kDibHeaderBytes);

constexpr uint32_t kLcsSRGB = 0x73524742;  // 'sRGB'

// Little-endian readers and writers; Put16 and Put32 keep only the low 16 or 32 bits of v.
uint16_t U16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint32_t v) noexcept {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 40-, 52- and 56-byte info headers plus the V4 and V5 sizes; callers test the core header
// apart, and DescribeDibHeader rejects V5 itself.
bool KnownInfoHeaderSize(uint32_t size) noexcept {
  return size == kInfoHeaderSize || size == 52 || size == 56 || size == kV4HeaderSize ||
         size == kV5HeaderSize;
}

// A bit field is a run of contiguous ones (or empty).
bool ContiguousMask(uint32_t mask) noexcept {
  if (mask == 0) return true;
  const uint32_t shifted = mask >> std::countr_zero(mask);
  // After the trailing zeros are shifted away, a run of ones is 2^k - 1, so adding 1 shares no bit
  // with it. For 0x3E0, shifted is 0x1F and 0x1F & 0x20 is 0. For 0x5, 0x5 & 0x6 is 4, so it is
  // refused.
  return (shifted & (shifted + 1)) == 0;
}

// Sets and checks the masks of a 16- or 32-bit bit-field DIB.
bool TakeMasks(const uint8_t* masks, uint32_t count, DibFormat* f) noexcept {
  // With fewer than four masks given, the rest are 0, which means the channel is absent.
  for (uint32_t i = 0; i < 4; ++i) f->masks[i] = i < count ? U32(masks + 4 * i) : 0;
  // A 16-bit pixel has no bits above bit 15, so a wider mask is refused.
  const uint32_t limit = f->bitCount == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  for (uint32_t m : f->masks) {
    if (m > limit || !ContiguousMask(m)) return false;
  }
  return true;
}

// The 16 colours of the default table (red, green, blue).
constexpr uint8_t kDefaultColors[16][3] = {
    {0, 0, 0},          {0x80, 0, 0},    {0, 0x80, 0},    {0x80, 0x80, 0},
    {0, 0, 0x80},       {0x80, 0, 0x80}, {0, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0, 0},    {0, 0xFF, 0},    {0xFF, 0xFF, 0},
    {0, 0, 0xFF},       {0xFF, 0, 0xFF}, {0, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}};

// Where a bit field sits and how wide it is.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
};
// A zero mask leaves shift and bits at 0, which Widen turns into 0.
Field MakeField(uint32_t mask) noexcept {
  Field f;
  f.mask = mask;
  if (mask != 0) {
    f.shift = std::countr_zero(mask);
    f.bits = std::popcount(mask);
  }
  return f;
}
// The field's value widened (or cut) to 8 bits by repeating its bits, so
// that all ones stays 255: 5 bits x become (x << 3) | (x >> 2).
uint8_t Widen(const Field& f, uint32_t v) noexcept {
  if (f.bits == 0) return 0;
  const uint32_t x = (v & f.mask) >> f.shift;
  // Eight or more bits keep the top eight: a 10-bit field 0x3FF becomes 0xFF.
  if (f.bits >= 8) return static_cast<uint8_t>(x >> (f.bits - 8));
  uint32_t result = 0;
  int filled = 0;
  while (filled < 8) {
    result = (result << f.bits) | x;
    filled += f.bits;
  }
  // Worked for 5 bits with x = 0x10: three rounds give 0x4210 (15 bits), and shifting right by 7
  // gives 0x84. With x = 0x1F the rounds give 0x7FFF, which becomes 0xFF.
  return static_cast<uint8_t>(result >> (filled - 8));
}

// Where the bytes of a DIB come from while it is read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Read fills exactly n bytes or answers false; Skip moves n bytes forward.
  virtual bool Read(uint8_t* out, size_t n) noexcept = 0;
  virtual bool Skip(uint64_t n) noexcept = 0;
  // Bytes left; -1 when unknown.
  virtual int64_t Remaining() const noexcept = 0;
};

// Reads a DiskFile in chunks of at most 1 GiB, because its Read and Seek take 32-bit counts; a
// nonzero answer from either is a failure.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(DiskFile& file) noexcept : file_(file) {}
  bool Read(uint8_t* out, size_t n) noexcept override {
    while (n > 0) {
      const size_t chunk = std::min<size_t>(n, 1u << 30);
      if (file_.Read(out, static_cast<int32_t>(chunk)) != 0) return false;
      out += chunk;
      n -= chunk;
    }
    return true;
  }
  bool Skip(uint64_t n) noexcept override {
    const int64_t left = Remaining();
    // A skip past the known end fails before any seek; with an unknown remainder (-1), only the
    // seeks' own results decide.
    if (left >= 0 && n > static_cast<uint64_t>(left)) return false;
    while (n > 0) {
      const uint64_t chunk = std::min<uint64_t>(n, 1u << 30);
      if (file_.Seek(static_cast<int32_t>(chunk)) != 0) return false;
      n -= chunk;
    }
    return true;
  }
  int64_t Remaining() const noexcept override { return file_.Remaining(); }

 private:
  DiskFile& file_;
};

class MemorySource final : public ByteSource {
 public:
  // A null data pointer counts as zero bytes. position_ never passes size_, so size_ - position_
  // cannot wrap.
  MemorySource(const uint8_t* data, size_t size) noexcept : data_(data), size_(data ? size : 0) {}
  bool Read(uint8_t* out, size_t n) noexcept override {
    if (n > size_ - position_) return false;
    // No memcpy for n 0, so a null data pointer is never handed to it.
    if (n > 0) std::memcpy(out, data_ + position_, n);
    position_ += n;
    return true;
  }
  bool Skip(uint64_t n) noexcept override {
    if (n > size_ - position_) return false;
    position_ += static_cast<size_t>(n);
    return true;
  }
  int64_t Remaining() const noexcept override { return static_cast<int64_t>(size_ - position_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Stores the reason when the caller asked for one and answers null, so each failure is a single
// return.
MemHandle* Refuse(const char** why, const char* reason) noexcept {
  if (why) *why = reason;
  return nullptr;
}

// The first two bytes decide the layout: the bitmap file mark means a file header comes first,
// otherwise they are already the low half of the header size. `consumed` counts bytes from the
// start of the source, so the file header's pixel offset can be checked against it.
MemHandle* ReadDib(ByteSource& source, const char** why) noexcept {
  uint8_t start[kBitmapFileHeaderSize];
  // Zeroed so that a shorter header leaves the later V4 and V5 fields at 0.
  uint8_t header[kV5HeaderSize] = {};
  if (!source.Read(start, 2)) return Refuse(why, "too short for a bitmap");
  const bool hasFileHeader = U16(start) == kBitmapFileType;
  uint64_t consumed = 0;
  uint32_t pixelOffset = 0;
  if (hasFileHeader) {
    if (!source.Read(start + 2, kBitmapFileHeaderSize - 2) || !source.Read(header, 4))
      return Refuse(why, "truncated header");
    // Pixel offset from the file start, as the file header gives it.
    pixelOffset = U32(start + 10);
    consumed = kBitmapFileHeaderSize + 4;
  } else {
    header[0] = start[0];
    header[1] = start[1];
    if (!source.Read(header + 2, 2)) return Refuse(why, "truncated header");
    consumed = 4;
  }
  const uint32_t fileHeaderSize = U32(header);
  const bool core = fileHeaderSize == kCoreHeaderSize;
  if (!core && !KnownInfoHeaderSize(fileHeaderSize))
    return Refuse(why, "not a bitmap (unknown header size)");
  // The rest of the header after its 4-byte size field.
  if (!source.Read(header + 4, fileHeaderSize - 4)) return Refuse(why, "truncated header");
  consumed += fileHeaderSize - 4;

  uint32_t storedHeaderSize = fileHeaderSize;
  if (core) {
    // The core header's 16-bit fields, in the 40-byte form.
    uint8_t info[kInfoHeaderSize] = {};
    Put32(info, kInfoHeaderSize);
    // Core width, height, planes and bit count are 16-bit; they are widened into the 40-byte
    // layout, with compression and every later field left 0, so both forms are described alike.
    Put32(info + 4, U16(header + 4));
    Put32(info + 8, U16(header + 6));
    Put16(info + 12, U16(header + 8));
    Put16(info + 14, U16(header + 10));
    std::memcpy(header, info, sizeof info);
    storedHeaderSize = kInfoHeaderSize;
  } else if (fileHeaderSize == kV5HeaderSize) {
    // Kept as a V4 header: the colour profile that a V5 header may point to
    // is not read.
    storedHeaderSize = kV4HeaderSize;
    // The size field is rewritten so the stored header reads as V4. A colour space naming a linked
    // or embedded profile becomes sRGB, because no profile bytes follow the stored header.
    Put32(header, kV4HeaderSize);
    const uint32_t space = U32(header + 56);
    if (space == 0x4C494E4B /* 'LINK' */ || space == 0x4D424544 /* 'MBED' */)
      Put32(header + 56, kLcsSRGB);
  }
  // Signed values, where a negative height means top-down rows. These early tests give precise
  // reasons, and DescribeDibHeader repeats them along with the width's lower bound.
  const int64_t width = static_cast<int32_t>(U32(header + 4));
  const int64_t height = static_cast<int32_t>(U32(header + 8));
  if (width > kMaxDibWidth) return Refuse(why, "wider than 4095 pixels");
  if (height > kMaxDibHeight || height < -kMaxDibHeight)
    return Refuse(why, "taller than 32767 rows");
  DibFormat f;
  if (!DescribeDibHeader(header, storedHeaderSize, &f))
    return Refuse(why, "damaged or unsupported bitmap header");

  // A core table has 3-byte entries; other headers have any masks, then 4-byte entries. The stored
  // DIB always uses 4-byte entries.
  const uint64_t fileTableBytes =
      core ? uint64_t{3} * f.colorCount : uint64_t{f.maskBytes} + uint64_t{4} * f.colorCount;
  uint64_t gap = 0;
  if (hasFileHeader && pixelOffset != 0) {
    if (pixelOffset < consumed + fileTableBytes)
      return Refuse(why, "pixel offset inside the headers");
    // Worked: with a 40-byte header, consumed is the file header plus 40, and a 256-colour table
    // adds 1024. A pixel offset 10 bytes past that leaves a gap of 10, skipped before the pixels.
    // An offset of 0 means the pixels follow the table.
    gap = pixelOffset - (consumed + fileTableBytes);
  }
  const int64_t remaining = source.Remaining();
  // Refused before allocating when the source is known to be too short; a source of unknown length
  // fails only at a read.
  if (remaining >= 0 && fileTableBytes + gap + f.imageBytes > static_cast<uint64_t>(remaining))
    return Refuse(why, "file shorter than its header announces");
  // NewHandle takes a 32-bit size.
  if (f.totalBytes > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return Refuse(why, "bitmap too large");

  MemHandle* dib = NewHandle(static_cast<int32_t>(f.totalBytes));
  if (dib == nullptr || dib->data == nullptr) {
    DisposeHandle(dib);
    return Refuse(why, kDibOutOfMemory);
  }
  auto* bytes = static_cast<uint8_t*>(dib->data);
  std::memcpy(bytes, header, storedHeaderSize);
  // The image-size field is set to the computed pixel bytes whatever the file held, since
  // DescribeDibHeader accepts 0 or any larger value there.
  Put32(bytes + 20, static_cast<uint32_t>(f.imageBytes));
  bool ok = true;
  if (f.maskBytes > 0) {
    // Masks after a 40-byte header are checked only now that they have been read; a bad one
    // refuses the whole bitmap.
    ok = source.Read(bytes + storedHeaderSize, f.maskBytes) &&
         TakeMasks(bytes + storedHeaderSize, f.maskBytes / 4, &f);
  }
  if (ok && core) {
    // Each 3-byte core entry goes into a 4-byte slot whose fourth byte is not written.
    for (uint32_t i = 0; ok && i < f.colorCount; ++i)
      ok = source.Read(bytes + f.tableOffset + 4 * size_t{i}, 3);
  } else if (ok) {
    ok = source.Read(bytes + f.tableOffset, size_t{4} * f.colorCount);
  }
  // The gap is skipped after the table, so the pixels come from the file header's pixel offset.
  ok = ok && source.Skip(gap) && source.Read(bytes + f.pixelOffset, f.imageBytes);
  if (!ok) {
    DisposeHandle(dib);
    return Refuse(why, "damaged or truncated bitmap");
  }
  return dib;
}

// The DIB's pixels as a 32-bit device image: the DIB itself when its pixels
// are plain blue, green, red bytes, else its conversion (kept in `temporary`).
bool DeviceView(const MemHandle* dib, MemHandle** temporary, DeviceImageView* view) noexcept {
  DibFormat f;
  if (!DescribeDib(dib, &f)) return false;
  // Only 32-bit pixels with the standard masks are used in place; 24-bit, indexed and other mask
  // layouts go through ConvertDibTo32.
  const bool plain =
      f.bitCount == 32 && f.masks[0] == 0xFF0000 && f.masks[1] == 0xFF00 && f.masks[2] == 0xFF;
  const MemHandle* pixels = dib;
  if (!plain) {
    *temporary = ConvertDibTo32(dib);
    if (*temporary == nullptr || !DescribeDib(*temporary, &f)) return false;
    pixels = *temporary;
  }
  const auto* bytes = static_cast<const uint8_t*>(pixels->data);
  view->topRow = bytes + f.TopRowOffset(0);
  view->width = f.width;
  view->height = f.height;
  view->rowBytes =
      f.topDown ? static_cast<ptrdiff_t>(f.rowBytes) : -static_cast<ptrdiff_t>(f.rowBytes);
  return true;
}

// The four edges are copied unchanged into the device's rectangle type.
DeviceRect ToDevice(const ShortRect& r) noexcept {
  return DeviceRect{r.left, r.top, r.right, r.bottom};
}

}  // namespace

// Checks a header and computes the layout of the whole DIB: header, then masks (only after a
// 40-byte bit-field header), then 4-byte table entries, then pixels. `format` is written only on
// success.
bool DescribeDibHeader(const uint8_t* h, size_t headerBytes, DibFormat* format) noexcept {
  if (h == nullptr || format == nullptr || headerBytes < kInfoHeaderSize) return false;
  DibFormat f;
  f.headerSize = U32(h);
  // A V5 header is carried in its V4 form, so it is never found in a DIB.
  if (f.headerSize > headerBytes || f.headerSize == kV5HeaderSize ||
      !KnownInfoHeaderSize(f.headerSize))
    return false;
  const int64_t width = static_cast<int32_t>(U32(h + 4));
  const int64_t height = static_cast<int32_t>(U32(h + 8));
  const uint16_t planes = U16(h + 12);
  f.bitCount = U16(h + 14);
  f.compression = U32(h + 16);
  const uint32_t imageSize = U32(h + 20);
  const uint32_t colorsUsed = U32(h + 32);
  // Width must be 1..kMaxDibWidth; height must be nonzero with a magnitude of at most
  // kMaxDibHeight.
  if (width < 1 || width > kMaxDibWidth || height == 0 || height < -kMaxDibHeight ||
      height > kMaxDibHeight)
    return false;
  if (planes != 1) return false;
  f.width = static_cast<int32_t>(width);
  f.height = static_cast<int32_t>(height < 0 ? -height : height);
  f.topDown = height < 0;
  switch (f.bitCount) {
    case 1:
    case 4:
    case 8:
    case 24:
      if (f.compression != kBiRgb) return false;
      break;
    case 16:
    case 32:
      if (f.compression != kBiRgb && f.compression != kBiBitFields &&
          f.compression != kBiAlphaBitFields)
        return false;
      break;
    default: return false;
  }
  if (f.bitCount <= 8) {
    const uint32_t full = 1u << f.bitCount;
    if (colorsUsed > full) return false;
    // For indexed DIBs, colours used 0 means the full 2^bits table, for example 256 for 8 bits.
    // Deeper DIBs may carry a table of up to 256 entries, which still takes space before the
    // pixels.
    f.colorCount = colorsUsed == 0 ? full : colorsUsed;
  } else {
    if (colorsUsed > 256) return false;
    f.colorCount = colorsUsed;
  }
  // Without bit fields, 16-bit pixels are 5-5-5 and 24- and 32-bit pixels are 8-8-8, with no alpha
  // mask.
  if (f.compression == kBiRgb) {
    if (f.bitCount == 16) {
      f.masks[0] = 0x7C00;
      f.masks[1] = 0x03E0;
      f.masks[2] = 0x001F;
    } else if (f.bitCount >= 24) {
      f.masks[0] = 0xFF0000;
      f.masks[1] = 0xFF00;
      f.masks[2] = 0xFF;
    }
  } else if (f.headerSize == kInfoHeaderSize) {
    // The masks follow the header; they are checked when they are read.
    f.maskBytes = f.compression == kBiAlphaBitFields ? 16 : 12;
  } else {
    // Larger headers hold red, green and blue (and, from 56 bytes, alpha).
    if (!TakeMasks(h + 40, f.headerSize >= 56 ? 4 : 3, &f)) return false;
  }
  // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) / 32 * 4 gives 12
  // bytes.
  const uint64_t rowBytes = ((uint64_t{f.bitCount} * static_cast<uint64_t>(f.width) + 31) / 32) * 4;
  const uint64_t imageBytes = rowBytes * static_cast<uint64_t>(f.height);
  if (imageSize != 0 && imageSize < imageBytes) return false;
  f.rowBytes = static_cast<size_t>(rowBytes);
  f.imageBytes = static_cast<size_t>(imageBytes);
  f.tableOffset = f.headerSize + f.maskBytes;
  f.pixelOffset = f.tableOffset + size_t{4} * f.colorCount;
  // totalBytes is what a handle must hold for DescribeDib to accept it.
  f.totalBytes = f.pixelOffset + f.imageBytes;
  *format = f;
  return true;
}

bool DescribeDib(const uint8_t* dib, size_t size, DibFormat* format) noexcept {
  DibFormat f;
  if (dib == nullptr || size < kInfoHeaderSize || !DescribeDibHeader(dib, size, &f)) return false;
  if (f.totalBytes > size) return false;
  // Masks following a 40-byte header are validated here as well as the layout.
  if (f.maskBytes > 0 && !TakeMasks(dib + f.headerSize, f.maskBytes / 4, &f)) return false;
  *format = f;
  return true;
}

bool DescribeDib(const MemHandle* dib, DibFormat* format) noexcept {
  if (dib == nullptr || dib->data == nullptr) return false;
  const int32_t size = GetHandleSize(dib);
  // A non-positive handle size is refused before it is cast to size_t.
  if (size <= 0) return false;
  return DescribeDib(static_cast<const uint8_t*>(dib->data), static_cast<size_t>(size), format);
}

// Writes f.width pixels of row y, counted from the top, as blue, green, red, alpha; `out` needs 4
// * width bytes, and `f` must describe these same bytes.
void DecodeDibRow(const uint8_t* dib, const DibFormat& f, int32_t y, uint8_t* out) noexcept {
  const uint8_t* row = dib + f.TopRowOffset(y);
  const uint8_t* table = dib + f.tableOffset;
  if (f.bitCount <= 8) {
    const int bits = f.bitCount;
    const int perByte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (int32_t x = 0; x < f.width; ++x, out += 4) {
      const uint8_t byte = row[x / perByte];
      // Worked for 4 bits: x = 3 lies in byte 1 (3 / 2) with shift 8 - 4 * 2 = 0, which is the low
      // nibble.
      const int shift = 8 - bits * (x % perByte + 1);  // leftmost pixel in the high bits
      const uint32_t index = (byte >> shift) & mask;
      // An index past the table gives black rather than a read beyond it.
      if (index < f.colorCount) {
        // Table entries are blue, green, red, reserved, the output's own order, so three bytes
        // copy directly.
        std::memcpy(out, table + 4 * size_t{index}, 3);
      } else {
        out[0] = out[1] = out[2] = 0;
      }
      out[3] = 255;
    }
    return;
  }
  // Plain 24- and 32-bit pixels are already blue, green, red; a 32-bit pixel's fourth byte is
  // ignored and alpha is opaque.
  if (f.bitCount == 24 || (f.bitCount == 32 && f.compression == kBiRgb)) {
    const int step = f.bitCount / 8;
    for (int32_t x = 0; x < f.width; ++x, out += 4, row += step) {
      out[0] = row[0];
      out[1] = row[1];
      out[2] = row[2];
      out[3] = 255;
    }
    return;
  }
  // For bit-field pixels each channel is extracted and widened; with no alpha mask the pixel is
  // opaque.
  const Field red = MakeField(f.masks[0]), green = MakeField(f.masks[1]),
              blue = MakeField(f.masks[2]), alpha = MakeField(f.masks[3]);
  const int step = f.bitCount / 8;
  for (int32_t x = 0; x < f.width; ++x, out += 4, row += step) {
    const uint32_t v = step == 2 ? U16(row) : U32(row);
    out[0] = Widen(blue, v);
    out[1] = Widen(green, v);
    out[2] = Widen(red, v);
    out[3] = alpha.bits ? Widen(alpha, v) : 255;
  }
}

MemHandle* ReadDIBFile(DiskFile& file, const char** why) noexcept {
  if (!file.IsOpen()) return Refuse(why, "file not open");
  FileSource source(file);
  return ReadDib(source, why);
}

MemHandle* ReadDIBFile(const char* path, const char** why) noexcept {
  DiskFile file(DiskFile::kRead);
  if (!file.OpenPath(path)) return Refuse(why, "cannot open the file");
  return ReadDIBFile(file, why);
}

// A null data pointer reads as an empty source and is refused as too short.
MemHandle* ReadDIBBytes(const uint8_t* data, size_t size, const char** why) noexcept {
  MemorySource source(data, size);
  return ReadDib(source, why);
}

void MakeBitmapFileHeader(const DibFormat& f, uint8_t* out) noexcept {
  std::memset(out, 0, kBitmapFileHeaderSize);
  Put16(out, kBitmapFileType);
  // File size and pixel offset both count the file header; the reserved fields stay 0.
  Put32(out + 2, static_cast<uint32_t>(kBitmapFileHeaderSize + f.totalBytes));
  Put32(out + 10, static_cast<uint32_t>(kBitmapFileHeaderSize + f.pixelOffset));
}

bool WriteDIBFile(DiskFile& file, const MemHandle* dib) noexcept {
  DibFormat f;
  if (!file.IsOpen() || !DescribeDib(dib, &f)) return false;
  uint8_t fileHeader[kBitmapFileHeaderSize];
  MakeBitmapFileHeader(f, fileHeader);
  // Only the first totalBytes of the handle are written, however large the handle is.
  return file.Write(fileHeader, static_cast<int32_t>(sizeof fileHeader)) == 0 &&
         file.Write(dib->data, static_cast<int32_t>(f.totalBytes)) == 0;
}

bool WriteDIBFile(const char* path, const MemHandle* dib) noexcept {
  DibFormat f;
  // Describing first means a DIB that cannot be written never creates a file.
  if (!DescribeDib(dib, &f)) return false;
  DiskFile file(DiskFile::kWrite);
  if (!file.OpenPath(path)) return false;
  const bool ok = WriteDIBFile(file, dib);
  // A file that could not be written whole is not left looking like a bitmap.
  if (!file.Close() || !ok) {
    RemoveFile(path);
    return false;
  }
  return true;
}

MemHandle* CreateDib(int16_t bitCount, int32_t width, int32_t height) noexcept {
  uint8_t h[kInfoHeaderSize] = {};
  PutDibHeaderStart(h, width, height, bitCount);
  DibFormat f;
  // Height below 1 is refused, so created DIBs are always bottom-up. A header that
  // DescribeDibHeader rejects (bad bit count or width) gives null.
  if (height < 1 || bitCount < 1 || !DescribeDibHeader(h, sizeof h, &f)) return nullptr;
  Put32(h + 20, static_cast<uint32_t>(f.imageBytes));
  MemHandle* dib = NewHandle(static_cast<int32_t>(f.totalBytes));
  if (dib == nullptr || dib->data == nullptr) {
    DisposeHandle(dib);
    return nullptr;
  }
  auto* bytes = static_cast<uint8_t*>(dib->data);
  std::memcpy(bytes, h, sizeof h);
  // Indexed DIBs get a full table that repeats the 16 default colours, so entry 16 is black again.
  // 16- and 32-bit DIBs have colorCount 0 here and no table.
  for (uint32_t i = 0; i < f.colorCount; ++i) {
    uint8_t* entry = bytes + f.tableOffset + 4 * size_t{i};
    const uint8_t* rgb = kDefaultColors[i % 16];
    // Stored as blue, green, red; the reserved byte is not written.
    entry[0] = rgb[2];
    entry[1] = rgb[1];
    entry[2] = rgb[0];
  }
  return dib;
}

// A V4 header for 32-bit bit-field pixels with alpha in the top byte and the sRGB colour space;
// `h` must hold kV4HeaderSize bytes.
bool DescribeAlphaDib(int32_t width, int32_t height, uint8_t* h, DibFormat* f) noexcept {
  std::memset(h, 0, kV4HeaderSize);
  Put32(h, kV4HeaderSize);
  Put32(h + 4, static_cast<uint32_t>(width));
  Put32(h + 8, static_cast<uint32_t>(height));
  Put16(h + 12, 1);
  Put16(h + 14, 32);
  Put32(h + 16, kBiBitFields);
  Put32(h + 40, 0x00FF0000);
  Put32(h + 44, 0x0000FF00);
  Put32(h + 48, 0x000000FF);
  Put32(h + 52, 0xFF000000);
  Put32(h + 56, kLcsSRGB);
  // Height below 1 is refused, as in CreateDib.
  if (height < 1 || !DescribeDibHeader(h, kV4HeaderSize, f)) return false;
  Put32(h + 20, static_cast<uint32_t>(f->imageBytes));
  return true;
}

MemHandle* CreateAlphaDib(int32_t width, int32_t height) noexcept {
  uint8_t h[kV4HeaderSize];
  DibFormat f;
  if (!DescribeAlphaDib(width, height, h, &f)) return nullptr;
  MemHandle* dib = NewHandle(static_cast<int32_t>(f.totalBytes));
  if (dib == nullptr || dib->data == nullptr) {
    DisposeHandle(dib);
    return nullptr;
  }
  // Only the header is copied; a 32-bit header has no colour table.
  std::memcpy(dib->data, h, sizeof h);
  return dib;
}

bool DibInfo(MemHandle* dib) noexcept {
  DibFormat f;
  if (!DescribeDib(dib, &f)) return false;
  auto* h = static_cast<uint8_t*>(dib->data);
  // Zero fields are filled in (image size, and colours used for indexed DIBs), while nonzero
  // values are kept.
  if (U32(h + 20) == 0) Put32(h + 20, static_cast<uint32_t>(f.imageBytes));
  if (U32(h + 32) == 0 && f.bitCount <= 8) Put32(h + 32, f.colorCount);
  return true;
}

MemHandle* ConvertDibTo32(const MemHandle* dib) noexcept {
  DibFormat f;
  if (!DescribeDib(dib, &f)) return nullptr;
  // Any supported DIB becomes a bottom-up, plain 32-bit DIB of the same size, which DeviceView
  // then uses in place.
  MemHandle* out = CreateDib(32, f.width, f.height);
  DibFormat o;
  if (out == nullptr || !DescribeDib(out, &o)) {
    DisposeHandle(out);
    return nullptr;
  }
  const auto* in = static_cast<const uint8_t*>(dib->data);
  auto* bytes = static_cast<uint8_t*>(out->data);
  for (int32_t y = 0; y < f.height; ++y) {
    uint8_t* row = bytes + o.TopRowOffset(y);
    DecodeDibRow(in, f, y, row);
    // The fourth byte is cleared after decoding, so the result does not keep the alpha that
    // DecodeDibRow produced.
    for (int32_t x = 0; x < f.width; ++x) row[4 * static_cast<size_t>(x) + 3] = 0;
  }
  return out;
}

std::unique_ptr<LogicalPalette> CreateDibPalette(const MemHandle* dib) noexcept {
  DibFormat f;
  // Only indexed DIBs have a palette.
  if (!DescribeDib(dib, &f) || f.bitCount > 8) return nullptr;
  // A nothrow allocation, so failure answers null instead of throwing out of this noexcept
  // function.
  std::unique_ptr<LogicalPalette> palette(new (std::nothrow) LogicalPalette);
  if (!palette) return nullptr;
  const auto* table = static_cast<const uint8_t*>(dib->data) + f.tableOffset;
  palette->count = static_cast<uint16_t>(f.colorCount);
  for (uint32_t i = 0; i < f.colorCount; ++i) {
    const uint8_t* e = table + 4 * size_t{i};
    // The table's blue, green, red bytes are taken in reverse order, with 0 as the fourth value.
    palette->entries[i] = PaletteEntry{e[2], e[1], e[0], 0};
  }
  return palette;
}

std::unique_ptr<DeviceBitmap> BitmapFromDib(DrawDevice& device, const MemHandle* dib,
                                            const LogicalPalette* palette) noexcept {
  MemHandle* temporary = nullptr;
  DeviceImageView view;
  std::unique_ptr<DeviceBitmap> bitmap;
  if (DeviceView(dib, &temporary, &view)) {
    // Even a null palette is selected and realized here; the previous one is selected back after
    // the bitmap is made.
    const LogicalPalette* old = device.SelectPalette(palette);
    device.RealizePalette();
    bitmap = device.CreateBitmap(view);
    device.SelectPalette(old);
  }
  // Called whether or not a conversion was made, so the temporary never outlives the call.
  DisposeHandle(temporary);
  return bitmap;
}

bool PaintDib(DrawDevice& device, const ShortRect& destination, const ShortRect& source,
              const MemHandle* dib, const LogicalPalette* palette, uint32_t rop) noexcept {
  // With no DIB, the destination is filled by the raster operation alone.
  if (dib == nullptr) return device.FillRect(ToDevice(destination), rop);
  MemHandle* temporary = nullptr;
  DeviceImageView view;
  bool ok = false;
  if (DeviceView(dib, &temporary, &view)) {
    const LogicalPalette* old = nullptr;
    // The palette is swapped in and back only when one is given.
    if (palette) {
      old = device.SelectPalette(palette);
      device.RealizePalette();
    }
    ok = device.StretchImage(ToDevice(destination), ToDevice(source), view, rop);
    if (palette) device.SelectPalette(old);
  }
  DisposeHandle(temporary);
  return ok;
}

}  // namespace korvo
