/*
 * Builds a picture from a bitmap file, a bitmap resource of this library, a blank rectangle or
 * another DIB, and keeps it as a packed DIB in a memory handle. Each constructor that gets a DIB
 * ends in Lock, which points header_ at the DIB's bytes and sets bounds_ from its height and
 * width. Take owns the handle it is given, and RowOffset admits row copies only for a locked
 * 32-bit DIB.
 */
#include "plugin_framework/media_picture.h"

#include <algorithm>
#include <cstring>

#include "host_interface/bitmap_dib.h"
#include "platform/draw_device.h"
#include "platform/resources.h"
#include "plugin_framework/media_dib.h"
#include "plugin_framework/media_file.h"

namespace korvo {

namespace {

// Copies as many bytes as DescribeDib counts in totalBytes; null when the source does not describe
// as a DIB or the new handle has no data.
MemHandle* CopyDib(const MemHandle* dib) noexcept {
  DibFormat f;
  if (!DescribeDib(dib, &f)) return nullptr;
  MemHandle* copy = NewHandle(static_cast<int32_t>(f.totalBytes));
  if (copy == nullptr || copy->data == nullptr) {
    DisposeHandle(copy);
    return nullptr;
  }
  std::memcpy(copy->data, dib->data, f.totalBytes);
  return copy;
}

}  // namespace

Picture::Picture(const uint8_t* fileName, int16_t bitCount) noexcept {
  DiskFile file(DiskFile::kRead);
  // A file that does not open leaves the picture without a DIB, so HasDib answers false.
  if (!file.Open(fileName)) return;
  Take(ReadDIBFile(file), bitCount);
}

Picture::Picture(int16_t resourceId, int16_t bitCount) noexcept {
  ResourceView view;
  if (!FindOwnResource(kResourceTypeBitmap, static_cast<uint16_t>(resourceId), kLanguageUSEnglish,
                       &view))
    return;
  DibFormat f;
  // Only uncompressed 32-bit resources are used; any other format leaves no DIB.
  if (!DescribeDib(view.data, view.size, &f) || f.bitCount != 32 || f.compression != kBiRgb) return;
  // A bitmap resource keeps its pixels in the image's byte order (alpha,
  // red, green, blue); as a device bitmap they are blue, green, red. The
  // DIB is then made from it at the depth asked for, as a bitmap loaded from
  // a library's resources is.
  const std::unique_ptr<DeviceBitmap> bitmap = DeviceBitmap::Create(f.width, f.height);
  if (!bitmap) return;
  for (int32_t y = 0; y < f.height; ++y) {
    const uint8_t* in = view.data + f.TopRowOffset(y);
    uint8_t* out = bitmap->Row(y);
    for (int32_t x = 0; x < f.width; ++x, in += 4, out += 4) {
      // Source bytes A, R, G, B become B, G, R, 0: the alpha byte is dropped.
      out[0] = in[3];
      out[1] = in[2];
      out[2] = in[1];
      out[3] = 0;
    }
  }
  dib_ = BitmapToDib(bitmap.get(), 0, bitCount, nullptr, 0);
  Lock();
}

Picture::Picture(const ShortRect& bounds, int16_t bitCount) noexcept {
  // The sizes are computed in 32 bits, so left -30000 and right 30000 give a width of 60000 rather
  // than wrapping in 16 bits.
  dib_ =
      CreateDib(bitCount, int32_t{bounds.right} - bounds.left, int32_t{bounds.bottom} - bounds.top);
  Lock();
}

Picture::Picture(const MemHandle* dib, int16_t bitCount) noexcept { Take(CopyDib(dib), bitCount); }

// Take owns `dib` on every path: it is disposed when it does not describe, or once it has been
// converted.
void Picture::Take(MemHandle* dib, int16_t bitCount) noexcept {
  DibFormat f;
  if (!DescribeDib(dib, &f)) {
    DisposeHandle(dib);
    return;
  }
  // Any mismatch converts to 32 bits, whatever was asked: asking 24 bits of an 8-bit DIB gives 32.
  if (f.bitCount != bitCount) {
    MemHandle* converted = ConvertDibTo32(dib);
    DisposeHandle(dib);
    dib = converted;
  }
  dib_ = dib;
  Lock();
}

void Picture::Lock() noexcept {
  DibFormat f;
  if (!DescribeDib(dib_, &f)) return;
  header_ = static_cast<uint8_t*>(dib_->data);
  bounds_ = ShortRect(0, 0, static_cast<int16_t>(f.height), static_cast<int16_t>(f.width));
}

void Picture::Unlock() noexcept {
  if (dib_ != nullptr) header_ = nullptr;
}

void Picture::Free() noexcept {
  Unlock();
  // Unlocking first keeps header_ from pointing into the released handle.
  ReleaseHandle(dib_);
}

size_t Picture::RowOffset(int16_t row, int16_t count, size_t* bytes) const noexcept {
  DibFormat f;
  if (header_ == nullptr || !DescribeDib(dib_, &f) || f.bitCount != 32) return 0;
  // With count 100 and width 64, 256 bytes move; a count of 0 or less moves nothing but still
  // succeeds.
  const int32_t n = std::min<int32_t>(count, f.width);
  *bytes = n > 0 ? static_cast<size_t>(n) * 4 : 0;
  // Row -5 maps to stored row 0, and row 500 of a 100-row picture maps to row 99.
  return f.StoredRowOffset(std::clamp<int32_t>(row, 0, f.height - 1));
}

bool Picture::CopyRowOut(int16_t row, void* destination, int16_t count) const noexcept {
  size_t bytes = 0;
  if (destination == nullptr) return false;
  const size_t offset = RowOffset(row, count, &bytes);
  // An offset of 0 is RowOffset's refusal: no DIB, not locked, or not 32 bits.
  if (offset == 0) return false;
  if (bytes > 0) std::memcpy(destination, header_ + offset, bytes);
  return true;
}

bool Picture::CopyRowIn(int16_t row, const void* source, int16_t count) noexcept {
  size_t bytes = 0;
  if (source == nullptr) return false;
  const size_t offset = RowOffset(row, count, &bytes);
  if (offset == 0) return false;
  if (bytes > 0) std::memcpy(header_ + offset, source, bytes);
  return true;
}

}  // namespace korvo
