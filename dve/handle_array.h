// A growable array of fixed-size elements kept in one memory handle and
// addressed from 1. Index and count 0x7FFFFFFF stand for "the last element"
// and "everything to the end".
#pragma once

#include <cstdint>

#include "host_interface/mem_handle.h"

namespace korvo {

inline constexpr int32_t kLastIndex = 0x7FFFFFFF;

class HandleArray {
 public:
  // Count 0 and a zero-filled handle of element size x capacity bytes.
  HandleArray(int32_t elementSize, int32_t initialCapacity) noexcept;
  ~HandleArray();
  HandleArray(const HandleArray&) = delete;
  HandleArray& operator=(const HandleArray&) = delete;

  int32_t Count() const noexcept { return count_; }
  int32_t ElementSize() const noexcept { return elementSize_; }

  // Resizes the handle (contents kept, growth zero-filled); false when the
  // handle could not take the size, which leaves it as it was.
  bool Resize(int32_t bytes) noexcept;
  // n elements at `position` (above the count appends, <= 0 inserts first),
  // each a copy of `element` when one is given (else zero). Nothing for
  // n <= 0 (true). A failed growth leaves count and contents unchanged and
  // answers false.
  bool Insert(int32_t n, int32_t position, const void* element) noexcept;
  // n elements from `position`; nothing for n <= 0 or a position outside
  // 1..count (after the sentinel is resolved).
  void Delete(int32_t n, int32_t position) noexcept;
  // Copies element `index` into `out`; false (out untouched) outside
  // 1..count.
  bool GetCopy(int32_t index, void* out) const noexcept;
  // The element's address, or null outside 1..count.
  void* Address(int32_t index) noexcept;
  const void* Address(int32_t index) const noexcept;
  // One element in or out; false outside 1..count.
  bool CopyIn(int32_t index, const void* element) noexcept;
  bool CopyOut(int32_t index, void* out) const noexcept { return GetCopy(index, out); }
  // Moves elements first..last so that `first` lands at `destination`
  // (overlap allowed); false, with nothing moved, when either range leaves
  // 1..count.
  bool MoveRange(int32_t first, int32_t last, int32_t destination) noexcept;

 private:
  uint8_t* Data() const noexcept;

  int32_t elementSize_;
  int32_t count_ = 0;
  MemHandle* handle_ = nullptr;
};

}  // namespace korvo
