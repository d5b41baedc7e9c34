#include "host/png_io.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/temp_output.h"

namespace korvo::host {

namespace {

// libpng reports errors by longjmp. The functions that call setjmp below keep
// only trivially destructible locals, so the jump skips no destructor.
struct PngErrorState {
  char message[200];
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  if (state) std::snprintf(state->message, sizeof state->message, "%s", message ? message : "error");
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

struct ReadHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngErrorState state{};
};

// Reads the header and sets up the 8-bit RGBA transforms.
bool ReadHeader(std::FILE* f, ReadHandles* h, png_uint_32* width, png_uint_32* height) {
  h->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &h->state, OnPngError, OnPngWarning);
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
  int depth = 0, colourType = 0;
  png_get_IHDR(h->png, h->info, width, height, &depth, &colourType, nullptr, nullptr, nullptr);
  png_set_expand(h->png);
  png_set_scale_16(h->png);
  png_set_gray_to_rgb(h->png);
  png_set_add_alpha(h->png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(h->png);
  png_read_update_info(h->png, h->info);
  return png_get_rowbytes(h->png, h->info) == static_cast<size_t>(*width) * 4;
}

bool ReadRows(ReadHandles* h, png_bytep* rows) {
  if (setjmp(png_jmpbuf(h->png))) return false;
  png_read_image(h->png, rows);
  png_read_end(h->png, nullptr);
  return true;
}

// One row of a picture that is not interlaced.
bool ReadOneRow(ReadHandles* h, png_bytep row) {
  if (setjmp(png_jmpbuf(h->png))) return false;
  png_read_row(h->png, row, nullptr);
  return true;
}

bool ReadEnd(ReadHandles* h) {
  if (setjmp(png_jmpbuf(h->png))) return false;
  png_read_end(h->png, nullptr);
  return true;
}

// Whether `bytes` of compressed data can hold the declared picture at all:
// deflate packs at most about 1032 bytes into one, so a picture whose rows
// need more is cut short, whatever its data says.
bool CanHoldRows(ReadHandles* h, png_uint_32 width, png_uint_32 height, uint64_t bytes) {
  const uint64_t bitsPerPixel = uint64_t{png_get_channels(h->png, h->info)} * png_get_bit_depth(h->png, h->info);
  const uint64_t rowBytes = 1 + (uint64_t{width} * bitsPerPixel + 7) / 8;  // the filter byte and the samples
  return rowBytes * height <= bytes * 1032 + 1032;
}

struct WriteHandles {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngErrorState state{};
};

bool WriteAll(std::FILE* f, WriteHandles* h, png_uint_32 width, png_uint_32 height, png_bytep* rows) {
  h->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &h->state, OnPngError, OnPngWarning);
  if (!h->png) return false;
  h->info = png_create_info_struct(h->png);
  if (!h->info) return false;
  if (setjmp(png_jmpbuf(h->png))) return false;
  png_init_io(h->png, f);
  png_set_IHDR(h->png, h->info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(h->png, h->info);
  png_write_image(h->png, rows);
  png_write_end(h->png, nullptr);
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

bool ReadPng(const std::string& path, HostImage* image, std::string* error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(f);
    *error = path + " is not a regular file";
    return false;
  }
  png_byte signature[8];
  if (std::fread(signature, 1, 8, f) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    std::fclose(f);
    *error = path + " is not a PNG file";
    return false;
  }
  ReadHandles h;
  png_uint_32 width = 0, height = 0;
  bool ok = ReadHeader(f, &h, &width, &height);
  std::vector<uint8_t> rgba;
  std::vector<png_bytep> rows;
  if (!ok) {
    *error = path + ": damaged PNG (" + (h.state.message[0] ? h.state.message : "unsupported format") + ")";
  } else if (width > static_cast<png_uint_32>(kMaxHostWidth)) {
    ok = false;
    *error = path + ": width " + std::to_string(width) + " is over the limit of " +
             std::to_string(kMaxHostWidth) + " pixels";
  } else if (height > static_cast<png_uint_32>(kMaxHostHeight)) {
    ok = false;
    *error = path + ": height " + std::to_string(height) + " is over the limit of " +
             std::to_string(kMaxHostHeight) + " pixels";
  } else if (const long at = std::ftell(f);
             at < 0 || !CanHoldRows(&h, width, height, static_cast<uint64_t>(st.st_size) - static_cast<uint64_t>(at))) {
    ok = false;
    *error = path + ": damaged PNG (the data is too short for " + std::to_string(width) + " x " +
             std::to_string(height) + " pixels)";
  } else if (png_get_interlace_type(h.png, h.info) == PNG_INTERLACE_NONE) {
    // Row by row, the picture growing with the data: a stream that ends
    // early fails there, without the whole declared picture made first.
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    try {
      for (png_uint_32 y = 0; ok && y < height; ++y) {
        rgba.resize(rgba.size() + rowBytes);
        ok = ReadOneRow(&h, rgba.data() + rgba.size() - rowBytes);
      }
      ok = ok && ReadEnd(&h);
      if (!ok) *error = path + ": damaged PNG (" + h.state.message + ")";
    } catch (const std::bad_alloc&) {
      ok = false;
      *error = path + ": out of memory";
    }
  } else {
    try {
      rgba.resize(static_cast<size_t>(width) * height * 4);
      rows.resize(height);
    } catch (const std::bad_alloc&) {
      ok = false;
      *error = path + ": out of memory";
    }
    if (ok) {
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = rgba.data() + static_cast<size_t>(y) * width * 4;
      ok = ReadRows(&h, rows.data());
      if (!ok) *error = path + ": damaged PNG (" + h.state.message + ")";
    }
  }
  png_destroy_read_struct(h.png ? &h.png : nullptr, h.info ? &h.info : nullptr, nullptr);
  std::fclose(f);
  if (!ok) return false;
  HostImage result;
  if (!result.Allocate(static_cast<int32_t>(width), static_cast<int32_t>(height))) {
    *error = path + ": out of memory";
    return false;
  }
  for (size_t i = 0; i < result.pixels.size(); ++i) {
    const uint8_t* p = rgba.data() + i * 4;
    result.pixels[i] = PF_Pixel{p[3], p[0], p[1], p[2]};
  }
  *image = std::move(result);
  return true;
}

bool WritePngAtomically(const std::string& path, const HostImage& image, std::string* error) {
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
    *error = "no image to write to " + path;
    return false;
  }
  std::vector<uint8_t> rgba(image.pixels.size() * 4);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const PF_Pixel& p = image.pixels[i];
    uint8_t* q = rgba.data() + i * 4;
    q[0] = p.red;
    q[1] = p.green;
    q[2] = p.blue;
    q[3] = p.alpha;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  for (int32_t y = 0; y < image.height; ++y)
    rows[static_cast<size_t>(y)] = rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width) * 4;

  std::string made;
  const int fd = CreatePendingTemporary(path, &made, error);
  if (fd < 0) return false;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    ::unlink(made.c_str());
    ForgetPendingTemporary();
    *error = "cannot write " + path;
    return false;
  }
  WriteHandles h;
  bool ok = WriteAll(f, &h, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                     rows.data());
  png_destroy_write_struct(h.png ? &h.png : nullptr, h.info ? &h.info : nullptr);
  const bool flushed = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!ok || !flushed || !closed) {
    ::unlink(made.c_str());
    ForgetPendingTemporary();
    *error = "cannot write " + path + (h.state.message[0] ? std::string(": ") + h.state.message : "");
    return false;
  }
  if (std::rename(made.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    ::unlink(made.c_str());
    ForgetPendingTemporary();
    return false;
  }
  ForgetPendingTemporary();
  return true;
}

}  // namespace korvo::host
