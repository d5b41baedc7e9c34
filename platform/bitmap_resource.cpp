/*
 * Validates a packed 32-bit DIB, taken from this library's resources or from borrowed bytes, and
 * keeps pointers into it rather than a copy. Attach checks every header field and size before it
 * sets any member, so a rejected DIB leaves every pointer null. Lock then marks the DIB usable and
 * sets the bounds, and CopyRow reads rows only while it is locked.
 */
#include "platform/bitmap_resource.h"

#include <algorithm>
#include <cstring>

namespace korvo {

namespace {

constexpr size_t kInfoHeaderSize = 40;
constexpr int32_t kMaxBitmapWidth = 4095;
constexpr int32_t kMaxBitmapHeight = 32767;

uint32_t U32(const uint8_t* p) noexcept {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t U16(const uint8_t* p) noexcept { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

BitmapResource::BitmapResource(int16_t resourceId, int16_t bitCount) noexcept {
  if (bitCount != 0 && bitCount != 32) return;
  ResourceView dib;
  if (!FindOwnResource(kResourceTypeBitmap, static_cast<uint16_t>(resourceId), kLanguageUSEnglish,
                       &dib))
    return;
  Attach(dib);
}

BitmapResource::BitmapResource(ResourceView dib) noexcept { Attach(dib); }

void BitmapResource::Attach(ResourceView dib) noexcept {
  if (dib.data == nullptr || dib.size < kInfoHeaderSize) return;
  const uint8_t* h = dib.data;
  const uint32_t headerSize = U32(h);
  // A stored value of 2^31 or more turns negative and is refused by the range test below, as is a
  // negative (top-down) height.
  const auto width = static_cast<int32_t>(U32(h + 4));
  const auto height = static_cast<int32_t>(U32(h + 8));
  const uint16_t planes = U16(h + 12);
  const uint16_t bits = U16(h + 14);
  const uint32_t compression = U32(h + 16);
  const uint32_t coloursUsed = U32(h + 32);
  if (headerSize < kInfoHeaderSize || headerSize > dib.size) return;
  if (planes != 1 || bits != 32 || compression != 0) return;
  // Positive heights only: the rows are stored bottom-up.
  if (width < 1 || width > kMaxBitmapWidth || height < 1 || height > kMaxBitmapHeight) return;
  const size_t tableBytes = static_cast<size_t>(coloursUsed) * 4;
  // The count is compared by division so that multiplying it cannot overflow. Passing this test
  // also keeps pixelOffset within dib.size, so the subtraction below cannot wrap.
  if (coloursUsed > (dib.size - headerSize) / 4) return;
  const size_t pixelOffset = headerSize + tableBytes;
  // This is at most 4095 × 4 × 32767 bytes; a 2 × 3 picture needs 24.
  const size_t pixelBytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  if (pixelBytes > dib.size - pixelOffset) return;
  dib_ = dib.data;
  pixels_ = dib.data + pixelOffset;
  width_ = width;
  height_ = height;
  Lock();
}

void BitmapResource::Lock() noexcept {
  if (dib_ == nullptr) return;
  header_ = dib_;
  bounds_ = ShortRect(0, 0, static_cast<int16_t>(height_), static_cast<int16_t>(width_));
}

void BitmapResource::Unlock() noexcept {
  if (dib_ != nullptr && header_ != nullptr) header_ = nullptr;
}

void BitmapResource::Free() noexcept {
  Unlock();
  dib_ = nullptr;
  pixels_ = nullptr;
}

bool BitmapResource::CopyRow(int16_t row, void* destination, int16_t count) const noexcept {
  if (destination == nullptr || dib_ == nullptr || header_ == nullptr) return false;
  const int32_t n = std::min<int32_t>(count, width_);
  // A set dib_ implies height_ ≥ 1, so the range is valid: with height 10, row -5 reads row 0 and
  // row 40 reads row 9. A count of zero or less copies nothing but still answers true.
  const int32_t r = std::clamp<int32_t>(row, 0, height_ - 1);
  if (n > 0) {
    std::memcpy(destination, pixels_ + static_cast<size_t>(r) * static_cast<size_t>(width_) * 4,
                static_cast<size_t>(n) * 4);
  }
  return true;
}

}  // namespace korvo
