// Relocatable memory handles over the C heap.
//
// A handle is the address of a two-word record whose first word is the data
// pointer, so one indirection reaches the bytes, as with a classic handle:
// code that holds a `MemHandle*` may read `*reinterpret_cast<void**>(h)`.
// The data address stays fixed for the handle's life except across
// SetHandleSize, and new memory is always zero-filled.
#pragma once

#include <cstdint>

namespace korvo {

inline constexpr int16_t kMemFullErr = -108;

// The two-word record. Made and freed only by the operations below.
struct MemHandle {
  void* data = nullptr;   // first byte of the block; null when there is none
  void* block = nullptr;  // the heap block (size header + data); null when none

  // The handle value: the record's own address.
  MemHandle* AsHandle() noexcept { return this; }
};
static_assert(sizeof(MemHandle) == 2 * sizeof(void*));

// A record with a zero-filled block of `size` bytes. On a memory shortage the
// handle error becomes -108 and the record comes back without data (or, when
// even the record could not be made, null is answered). Size 0 is no error.
MemHandle* NewHandle(int32_t size) noexcept;
// Frees the block and the record; a null handle is ignored.
void DisposeHandle(MemHandle* handle) noexcept;
// The block's size in bytes; 0 for a null handle or one without a block.
int32_t GetHandleSize(const MemHandle* handle) noexcept;
// Resizes the block (contents kept up to the smaller size, new bytes zero)
// and answers the data pointer, which may have moved. On failure the handle
// error becomes -108 and the old block stays. Null for a null handle.
void* SetHandleSize(MemHandle* handle, int32_t size) noexcept;
// 0 or -108: the result of the last NewHandle or SetHandleSize.
int16_t HandleError() noexcept;
// Blocks stay locked for their whole life: nothing to do.
inline void LockHandle(MemHandle*) noexcept {}
// Disposes the handle the variable holds, if any, and nulls the variable.
void ReleaseHandle(MemHandle*& handle) noexcept;

}  // namespace korvo
