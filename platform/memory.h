// Raw allocation for image and table memory. Every allocation that can fail
// at render time comes through here, so a failure is a null answer (never an
// exception) and tests can make the n-th allocation fail on purpose.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo {

// malloc-like: uninitialised bytes, or null when memory runs out (or when a
// test has armed a failure). A size of 0 gives null.
void* AllocBytes(size_t size) noexcept;
// calloc-like: zero-filled bytes, or null.
void* AllocZeroed(size_t size) noexcept;
// realloc-like: keeps the contents up to the smaller size; on failure the old
// block stays valid and null is answered.
void* ReallocBytes(void* block, size_t size) noexcept;
void FreeBytes(void* block) noexcept;

template <typename T>
T* AllocArray(size_t count) noexcept {
  if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(AllocBytes(count * sizeof(T)));
}
template <typename T>
T* AllocZeroedArray(size_t count) noexcept {
  if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(AllocZeroed(count * sizeof(T)));
}

// Test hook: the allocation after `successes` more successful ones fails
// (0: the next one fails); a negative value disarms it.
void ArmAllocationFailure(int64_t successes) noexcept;
// The number of allocations answered null because of the hook.
int64_t InjectedAllocationFailures() noexcept;

}  // namespace korvo
