/*
 * Keeps fixed-size elements in one memory handle, addressed 1..count, with count_ held apart from
 * the handle's byte size. Insert grows the handle by half again when it is too small, then shifts
 * the tail up and fills the gap. Delete shifts the tail down and shrinks the handle back to
 * exactly count elements, so growth headroom does not outlive a delete. Address, GetCopy, CopyIn
 * and MoveRange all go through Address's 1..count check.
 */
#include "dve/handle_array.h"

#include <algorithm>
#include <cstring>

namespace korvo {
namespace {

// Bytes of n elements, or -1 when that does not fit a handle.
int64_t BytesOf(int64_t n, int32_t elementSize) noexcept {
  // The product is taken in 64 bits, so the INT32_MAX test sees the true size rather than a
  // wrapped one.
  const int64_t bytes = n * elementSize;
  return (n < 0 || bytes > INT32_MAX) ? -1 : bytes;
}

}  // namespace

HandleArray::HandleArray(int32_t elementSize, int32_t initialCapacity) noexcept
    : elementSize_(elementSize > 0 ? elementSize : 1) {
  // An element size below 1 becomes 1, and a negative or oversized capacity gives an empty handle.
  // For example, size 8 with capacity 4 asks for 32 bytes.
  const int64_t bytes = BytesOf(initialCapacity > 0 ? initialCapacity : 0, elementSize_);
  handle_ = NewHandle(bytes > 0 ? static_cast<int32_t>(bytes) : 0);
}

HandleArray::~HandleArray() { DisposeHandle(handle_); }

uint8_t* HandleArray::Data() const noexcept {
  return handle_ ? static_cast<uint8_t*>(handle_->data) : nullptr;
}

bool HandleArray::Resize(int32_t bytes) noexcept {
  if (bytes < 0) return false;
  // With no handle yet, one is created at the asked size instead of being resized.
  if (!handle_) {
    handle_ = NewHandle(bytes);
    return handle_ && HandleError() == 0;
  }
  SetHandleSize(handle_, bytes);
  // Success also needs the handle to report the requested size, not just a zero error.
  return HandleError() == 0 && GetHandleSize(handle_) == bytes;
}

bool HandleArray::Insert(int32_t n, int32_t position, const void* element) noexcept {
  if (n <= 0) return true;
  const int64_t bytes = BytesOf(static_cast<int64_t>(count_) + n, elementSize_);
  if (bytes < 0 || static_cast<int64_t>(count_) + n > INT32_MAX) return false;
  const int64_t held = GetHandleSize(handle_);
  if (held < bytes) {
    // Room for half as many again, so a long run of inserts (a list read
    // from a stream) copies the array a logarithmic number of times.
    const int64_t roomy = std::min<int64_t>(std::max(bytes, held + held / 2), INT32_MAX);
    // For example, 10 elements of 8 bytes held in 80 bytes: inserting one needs 88, and roomy is
    // max(88, 120) = 120, room for 15 elements.
    if (!Resize(static_cast<int32_t>(roomy))) return false;
  }
  // Any position past the count, kLastIndex included, appends.
  if (position > count_) position = count_ + 1;
  if (position <= 0) position = 1;
  uint8_t* data = Data();
  const size_t size = static_cast<size_t>(elementSize_);
  uint8_t* at = data + static_cast<size_t>(position - 1) * size;
  // The elements from position onward move up by n; memmove is needed because the two ranges
  // overlap.
  const size_t tail = static_cast<size_t>(count_ - (position - 1)) * size;
  if (tail > 0) std::memmove(at + static_cast<size_t>(n) * size, at, tail);
  for (int32_t i = 0; i < n; ++i) {
    uint8_t* slot = at + static_cast<size_t>(i) * size;
    if (element) {
      std::memcpy(slot, element, size);
    } else {
      std::memset(slot, 0, size);
    }
  }
  count_ += n;
  return true;
}

void HandleArray::Delete(int32_t n, int32_t position) noexcept {
  // As a position, the sentinel names the last element. For example, count 5 with
  // Delete(kLastIndex, 1) removes element 5 only.
  if (position == kLastIndex) position = count_;
  if (n <= 0 || position <= 0 || position > count_) return;
  // Elements from position to the end; n is cut to them (the sentinel
  // count reaches past any end).
  const int32_t available = count_ - position + 1;
  if (n > available) n = available;
  uint8_t* data = Data();
  const size_t size = static_cast<size_t>(elementSize_);
  // For example, count 5 with Delete(9, 4): available is 2, n is cut to 2, nothing follows, and
  // count becomes 3.
  const size_t after = static_cast<size_t>(available - n) * size;
  if (after > 0) {
    uint8_t* at = data + static_cast<size_t>(position - 1) * size;
    std::memmove(at, at + static_cast<size_t>(n) * size, after);
  }
  count_ -= n;
  // Giving memory back may fail; the elements kept are intact either way.
  Resize(static_cast<int32_t>(static_cast<int64_t>(count_) * elementSize_));
}

bool HandleArray::GetCopy(int32_t index, void* out) const noexcept {
  if (index == kLastIndex) index = count_;
  const void* at = Address(index);
  if (!at || !out) return false;
  std::memcpy(out, at, static_cast<size_t>(elementSize_));
  return true;
}

void* HandleArray::Address(int32_t index) noexcept {
  // A missing handle also answers null, so every caller of Address sees the same bounds.
  if (index < 1 || index > count_ || !Data()) return nullptr;
  return Data() + static_cast<size_t>(index - 1) * static_cast<size_t>(elementSize_);
}

const void* HandleArray::Address(int32_t index) const noexcept {
  // Reuses the non-const overload, which only computes an address and changes nothing.
  return const_cast<HandleArray*>(this)->Address(index);
}

bool HandleArray::CopyIn(int32_t index, const void* element) noexcept {
  void* at = Address(index);
  if (!at || !element) return false;
  std::memcpy(at, element, static_cast<size_t>(elementSize_));
  return true;
}

bool HandleArray::MoveRange(int32_t first, int32_t last, int32_t destination) noexcept {
  if (first < 1 || last < first || last > count_ || destination < 1) return false;
  const int32_t n = last - first + 1;
  // The destination range must end by count. For example, count 6 with first 2 and last 4 (n = 3)
  // allows a destination of at most 4.
  if (destination > count_ - n + 1) return false;
  const size_t size = static_cast<size_t>(elementSize_);
  std::memmove(Address(destination), Address(first), static_cast<size_t>(n) * size);
  return true;
}

}  // namespace korvo
