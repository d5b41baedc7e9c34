#include "host/png_io.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host/message_text.h"
#include "platform/disk_io.h"

namespace korvo::host {

namespace {

// libpng reports errors by longjmp. The functions that call setjmp below keep
// only trivially destructible locals, so the jump skips no destructor.
struct PngErrorState {
  char message[200];
  bool outOfMemory;  // an allocation of libpng's failed: its error is the host's, not the file's
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  if (state)
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "error");
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// libpng's and zlib's memory, taken where a failure can be told from a
// damaged file.
png_voidp PngAllocate(png_structp png, png_alloc_size_t size) {
  void* p = ::operator new(size, std::nothrow);
  if (p == nullptr) {
    if (auto* state = static_cast<PngErrorState*>(png_get_mem_ptr(png))) state->outOfMemory = true;
  }
  return p;
}
void PngRelease(png_structp, png_voidp p) { ::operator delete(p); }

voidpf ZlibAllocate(voidpf, uInt items, uInt size) {
  return ::operator new (size_t{items} * size, std::nothrow);
}
void ZlibRelease(voidpf, voidpf p) { ::operator delete(p); }

struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngErrorState state{};
};

// Reads the header and sets up the transforms that give 8-bit pixels in the
// host's order (alpha, red, green, blue). `fileBitsPerPixel` is the file's
// own: its samples per pixel times their depth, before any transform.
bool ReadHeader(std::FILE* f, ReadHandles* h, png_uint_32* width, png_uint_32* height,
                uint32_t* fileBitsPerPixel) {
  h->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &h->state, OnPngError, OnPngWarning,
                                    &h->state, PngAllocate, PngRelease);
  if (!h->png) return false;
  h->info = png_create_info_struct(h->png);
  if (!h->info) return false;
  if (setjmp(png_jmpbuf(h->png))) return false;
  // Sizes far beyond ours fail inside libpng before anything is allocated;
  // the exact limits are checked by the caller for a clear message.
  png_set_user_limits(h->png, 1u << 20, 1u << 20);
  png_init_io(h->png, f);
  png_set_sig_bytes(h->png, 8);
  png_read_info(h->png, h->info);
  int colourType = 0;
  png_get_IHDR(h->png, h->info, width, height, nullptr, &colourType, nullptr, nullptr, nullptr);
  *fileBitsPerPixel =
      uint32_t{png_get_channels(h->png, h->info)} * png_get_bit_depth(h->png, h->info);
  png_set_expand(h->png);
  png_set_scale_16(h->png);
  png_set_gray_to_rgb(h->png);
  // libpng adds a filler after it moves an alpha channel, so a picture gets
  // either its own alpha moved to the front or an opaque one put there.
  if ((colourType & PNG_COLOR_MASK_ALPHA) != 0 ||
      png_get_valid(h->png, h->info, PNG_INFO_tRNS) != 0)
    png_set_swap_alpha(h->png);
  else
    png_set_add_alpha(h->png, 0xff, PNG_FILLER_BEFORE);
  png_set_interlace_handling(h->png);
  png_read_update_info(h->png, h->info);
  return png_get_rowbytes(h->png, h->info) == static_cast<size_t>(*width) * sizeof(PF_Pixel);
}

bool ReadRows(ReadHandles* h, png_bytep* rows) {
  if (setjmp(png_jmpbuf(h->png))) return false;
  png_read_image(h->png, rows);
  png_read_end(h->png, nullptr);
  return true;
}

// The bytes the image data inflates to when it holds the whole picture: each
// row is a filter byte and the row's samples at the file's own depth, and an
// interlaced picture is seven smaller pictures one after the other.
uint64_t InflatedBytesNeeded(png_uint_32 width, png_uint_32 height, uint32_t bitsPerPixel,
                             bool interlaced) {
  auto rows = [&](uint64_t w, uint64_t h) {
    return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8);
  };
  if (!interlaced) return rows(width, height);
  uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass)
    total += rows(PNG_PASS_COLS(width, pass), PNG_PASS_ROWS(height, pass));
  return total;
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Reads `count` bytes at `offset` without moving the file's position (the
// stream libpng reads from stays where it is); false when the file ends.
bool ReadAt(int fd, uint8_t* out, size_t count, off_t offset) {
  while (count > 0) {
    const ssize_t n = ::pread(fd, out, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return true;
}

enum class ImageData { kEnough, kShort, kDamaged, kOutOfMemory };

// Inflates the file's image data (its IDAT chunks, from the start of the
// file) into a scratch buffer until `needed` bytes have come out. The picture
// is made only after this, so a small file that declares a large picture
// costs no more memory than its own data.
ImageData CountImageData(int fd, uint64_t needed) {
  z_stream zs{};
  zs.zalloc = ZlibAllocate;
  zs.zfree = ZlibRelease;
  if (const int result = inflateInit(&zs); result != Z_OK)
    return result == Z_MEM_ERROR ? ImageData::kOutOfMemory : ImageData::kDamaged;
  uint8_t in[1 << 15], out[1 << 15];
  uint64_t produced = 0;
  bool ended = false, damaged = false, outOfMemory = false;
  off_t at = 8;  // past the signature
  while (produced < needed && !ended && !damaged && !outOfMemory) {
    uint8_t head[8];
    if (!ReadAt(fd, head, sizeof head, at)) break;
    const uint32_t length = BigEndian32(head);
    if (length > 0x7fffffffu) {
      damaged = true;
      break;
    }
    if (std::memcmp(head + 4, "IEND", 4) == 0) break;
    if (std::memcmp(head + 4, "IDAT", 4) == 0) {
      off_t from = at + 8;
      uint32_t left = length;
      while (left > 0 && produced < needed && !ended && !damaged && !outOfMemory) {
        const uint32_t n = std::min<uint32_t>(left, sizeof in);
        if (!ReadAt(fd, in, n, from)) {
          ended = true;
          break;
        }
        from += n;
        left -= n;
        zs.next_in = in;
        zs.avail_in = n;
        while (zs.avail_in > 0 && produced < needed) {
          zs.next_out = out;
          zs.avail_out = sizeof out;
          const int result = inflate(&zs, Z_NO_FLUSH);
          produced += sizeof out - zs.avail_out;
          if (result == Z_STREAM_END) {
            ended = true;
            break;
          }
          if (result == Z_MEM_ERROR) {
            outOfMemory = true;
            break;
          }
          if (result != Z_OK && result != Z_BUF_ERROR) {
            damaged = true;
            break;
          }
          if (result == Z_BUF_ERROR && zs.avail_in > 0 && zs.avail_out > 0) break;
        }
      }
    }
    at += off_t{12} + length;
  }
  inflateEnd(&zs);
  if (produced >= needed) return ImageData::kEnough;
  if (outOfMemory) return ImageData::kOutOfMemory;
  return damaged ? ImageData::kDamaged : ImageData::kShort;
}

// The PNG's bytes on their way to the file, gathered so that the file gets
// them in large writes. The system's reason for the first write that fails
// is kept for the message.
struct PngSink {
  int fd = -1;
  int error = 0;
  size_t used = 0;
  uint8_t bytes[1 << 16];
};

bool Drain(PngSink* sink) {
  if (sink->used == 0) return true;
  errno = 0;
  if (WriteFileBytes(sink->fd, sink->bytes, sink->used) != static_cast<int64_t>(sink->used)) {
    sink->error = errno != 0 ? errno : EIO;
    return false;
  }
  sink->used = 0;
  return true;
}

void SinkWrite(png_structp png, png_bytep data, size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  while (length > 0) {
    if (sink->used == sizeof sink->bytes && !Drain(sink)) png_error(png, "write error");
    const size_t n = std::min(length, sizeof sink->bytes - sink->used);
    std::memcpy(sink->bytes + sink->used, data, n);
    sink->used += n;
    data += n;
    length -= n;
  }
}

void SinkFlush(png_structp) {}

struct WriteHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngErrorState state{};
};

bool WriteAll(PngSink* sink, WriteHandles* h, png_uint_32 width, png_uint_32 height,
              png_bytep* rows) {
  h->png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &h->state, OnPngError, OnPngWarning,
                                     &h->state, PngAllocate, PngRelease);
  if (!h->png) return false;
  h->info = png_create_info_struct(h->png);
  if (!h->info) return false;
  if (setjmp(png_jmpbuf(h->png))) return false;
  png_set_write_fn(h->png, sink, SinkWrite, SinkFlush);
  png_set_IHDR(h->png, h->info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(h->png, h->info);
  png_set_swap_alpha(h->png);
  png_write_image(h->png, rows);
  png_write_end(h->png, nullptr);
  return true;
}

}  // namespace

std::optional<Failure> ReadPng(const std::string& path, HostImage* image) {
  std::string error;
  const int fd = OpenPictureFile(path, &error);
  if (fd < 0) return BadInput(error);
  const std::string shown = Shown(path);
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    const int why = errno;
    ::close(fd);
    return BadInput("cannot open " + shown + ": " + SystemWords(why));
  }
  png_byte signature[8];
  if (std::fread(signature, 1, 8, f) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    std::fclose(f);
    return BadInput(shown + " is not a PNG file");
  }
  ReadHandles h;
  png_uint_32 width = 0, height = 0;
  uint32_t fileBitsPerPixel = 0;
  bool ok = ReadHeader(f, &h, &width, &height, &fileBitsPerPixel);
  HostImage result;
  std::optional<Failure> failure;
  // What libpng met, in the end: memory it could not have, or a damaged file.
  auto libpngFailure = [&](const char* otherwise) {
    if (h.state.outOfMemory) return OutOfMemory(shown);
    return BadInput(shown + ": damaged PNG (" + (h.state.message[0] ? h.state.message : otherwise) +
                    ")");
  };
  if (!ok) {
    failure = libpngFailure("unsupported format");
  } else if (width > static_cast<png_uint_32>(kMaxHostWidth)) {
    failure = BadInput(shown + ": width " + std::to_string(width) + " is over the limit of " +
                       std::to_string(kMaxHostWidth) + " pixels");
  } else if (height > static_cast<png_uint_32>(kMaxHostHeight)) {
    failure = BadInput(shown + ": height " + std::to_string(height) + " is over the limit of " +
                       std::to_string(kMaxHostHeight) + " pixels");
  } else if (const ImageData data = CountImageData(
                 fd,
                 InflatedBytesNeeded(width, height, fileBitsPerPixel,
                                     png_get_interlace_type(h.png, h.info) != PNG_INTERLACE_NONE));
             data != ImageData::kEnough) {
    failure = data == ImageData::kOutOfMemory
                  ? OutOfMemory(shown)
                  : BadInput(shown + ": damaged PNG (" +
                             (data == ImageData::kDamaged
                                  ? std::string("the image data does not inflate")
                                  : "the data is too short for " + std::to_string(width) + " x " +
                                        std::to_string(height) + " pixels") +
                             ")");
  } else if (!result.Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height))) {
    failure = OutOfMemory(shown);
  } else {
    // libpng writes the rows straight into the picture: there is no second
    // copy of the pixels.
    std::vector<png_bytep> rows;
    try {
      rows.resize(height);
    } catch (const std::bad_alloc&) {
      failure = OutOfMemory(shown);
    }
    if (!failure) {
      for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = reinterpret_cast<png_bytep>(result.Row(static_cast<int32_t>(y)));
      if (!ReadRows(&h, rows.data())) failure = libpngFailure("error");
    }
  }
  png_destroy_read_struct(h.png ? &h.png : nullptr, h.info ? &h.info : nullptr, nullptr);
  std::fclose(f);
  if (failure) return failure;
  *image = std::move(result);
  return std::nullopt;
}

bool ReadPng(const std::string& path, HostImage* image, std::string* error) {
  return Succeeded(ReadPng(path, image), error);
}

std::optional<Failure> WritePngData(int fd, const std::string& path, const HostImage& image) {
  // The rows go to libpng as they are; it copies each one before turning
  // its alpha to the end, so no second picture is made.
  std::vector<png_bytep> rows;
  try {
    rows.resize(static_cast<size_t>(image.height));
  } catch (const std::bad_alloc&) {
    return CannotWriteForLackOfMemory(path);
  }
  for (int32_t y = 0; y < image.height; ++y)
    rows[static_cast<size_t>(y)] = reinterpret_cast<png_bytep>(const_cast<PF_Pixel*>(image.Row(y)));
  std::unique_ptr<PngSink> sink(new (std::nothrow) PngSink);
  if (!sink) return CannotWriteForLackOfMemory(path);
  sink->fd = fd;
  WriteHandles h;
  const bool ok = WriteAll(sink.get(), &h, static_cast<png_uint_32>(image.width),
                           static_cast<png_uint_32>(image.height), rows.data()) &&
                  Drain(sink.get());
  png_destroy_write_struct(h.png ? &h.png : nullptr, h.info ? &h.info : nullptr);
  if (ok) return std::nullopt;
  if (h.state.outOfMemory) return CannotWriteForLackOfMemory(path);
  // The system's reason when a write failed, else libpng's own.
  if (sink->error != 0) return CannotWrite(path, sink->error);
  return CannotWrite(path, std::string(h.state.message));
}

}  // namespace korvo::host
