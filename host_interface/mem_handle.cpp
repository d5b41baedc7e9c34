/*
 * Hands out handles as heap records whose first word points at zero-filled data that sits just
 * after a size header in one heap block. SetHandleSize reallocates that block and re-points the
 * data, and DisposeHandle frees block and record. NewHandle and SetHandleSize clear and then set
 * one shared error, so HandleError must be read before the next such call.
 */
#include "host_interface/mem_handle.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "host_interface/read_budget.h"
#include "platform/memory.h"

namespace korvo {
namespace {

int16_t g_handleError = 0;

// A block is a size header followed by the data; the header is as wide as
// the strictest alignment so the data keeps it.
struct alignas(std::max_align_t) BlockHeader {
  int32_t size;
};
constexpr size_t kHeader = sizeof(BlockHeader);

BlockHeader* HeaderOf(const MemHandle* h) noexcept { return static_cast<BlockHeader*>(h->block); }

void* DataOf(void* block) noexcept { return static_cast<unsigned char*>(block) + kHeader; }

void* AllocBlock(int32_t size) noexcept {
  auto* header = static_cast<BlockHeader*>(AllocZeroed(kHeader + static_cast<size_t>(size)));
  if (header) header->size = size;
  return header;
}

}  // namespace

MemHandle* NewHandle(int32_t size) noexcept {
  g_handleError = 0;
  auto* record = static_cast<MemHandle*>(AllocZeroed(sizeof(MemHandle)));
  if (!record) {
    g_handleError = kMemFullErr;
    return nullptr;
  }
  // Starts the record's lifetime on the zeroed storage; a negative or zero size still answers this
  // record, with no block.
  new (record) MemHandle{};
  // A negative size cannot be allocated: reported like any failed request.
  if (size < 0) {
    g_handleError = kMemFullErr;
    return record;
  }
  if (size > 0) {
    record->block = AllocBlock(size);
    if (record->block) {
      record->data = DataOf(record->block);
      ChargeReadBytes(size);
    }
  }
  if (!record->data && size > 0) g_handleError = kMemFullErr;
  return record;
}

void DisposeHandle(MemHandle* handle) noexcept {
  if (!handle) return;
  if (handle->block) FreeBytes(handle->block);
  handle->block = nullptr;
  handle->data = nullptr;
  FreeBytes(handle);
}

int32_t GetHandleSize(const MemHandle* handle) noexcept {
  if (!handle || !handle->block) return 0;
  return HeaderOf(handle)->size;
}

void* SetHandleSize(MemHandle* handle, int32_t size) noexcept {
  g_handleError = 0;
  if (!handle) return nullptr;
  if (size < 0) {
    g_handleError = kMemFullErr;
    return handle->data;
  }
  if (handle->block) {
    const int32_t oldSize = HeaderOf(handle)->size;
    handle->data = nullptr;
    void* grown = ReallocBytes(handle->block, kHeader + static_cast<size_t>(size));
    if (grown) {
      handle->block = grown;
      auto* header = static_cast<BlockHeader*>(grown);
      header->size = size;
      // Only new bytes are zeroed and charged: growing 8 bytes to 12 clears and charges bytes 8 to
      // 11, while shrinking charges nothing.
      if (size > oldSize) {
        std::memset(static_cast<unsigned char*>(DataOf(grown)) + oldSize, 0,
                    static_cast<size_t>(size - oldSize));
        ChargeReadBytes(size - oldSize);
      }
    } else {
      g_handleError = kMemFullErr;  // the old block stays
    }
  } else {
    handle->block = AllocBlock(size);
    if (handle->block) ChargeReadBytes(size);
  }
  // Restores the data pointer cleared above, so after a failed realloc it points again into the
  // old block, whose header still says oldSize.
  if (handle->block) handle->data = DataOf(handle->block);
  if (!handle->data && size > 0) g_handleError = kMemFullErr;
  return handle->data;
}

int16_t HandleError() noexcept { return g_handleError; }

void ReleaseHandle(MemHandle*& handle) noexcept {
  if (!handle) return;
  DisposeHandle(handle);
  handle = nullptr;
}

}  // namespace korvo
