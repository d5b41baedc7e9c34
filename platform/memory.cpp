/*
 * Forwards raw allocation to the C allocator behind one shared countdown, g_failAfter, which tests
 * arm so that a single later allocation fails. g_injected counts those failures, and a zero size
 * answers null before the countdown is consulted.
 */
#include "platform/memory.h"

#include <cstdlib>

namespace korvo {
namespace {
int64_t g_failAfter = -1;
int64_t g_injected = 0;

// Each call counts down by one. At zero the call fails once, disarms back to -1 and bumps
// g_injected. Armed with 2, the third call fails.
bool InjectFailure() noexcept {
  if (g_failAfter < 0) return false;
  if (g_failAfter == 0) {
    g_failAfter = -1;
    ++g_injected;
    return true;
  }
  --g_failAfter;
  return false;
}
}  // namespace

void* AllocBytes(size_t size) noexcept {
  if (size == 0 || InjectFailure()) return nullptr;
  return std::malloc(size);
}

void* AllocZeroed(size_t size) noexcept {
  if (size == 0 || InjectFailure()) return nullptr;
  return std::calloc(1, size);
}

void* ReallocBytes(void* block, size_t size) noexcept {
  if (size == 0 || InjectFailure()) return nullptr;
  return std::realloc(block, size);
}

void FreeBytes(void* block) noexcept { std::free(block); }

void ArmAllocationFailure(int64_t successes) noexcept {
  g_failAfter = successes < 0 ? -1 : successes;
}

int64_t InjectedAllocationFailures() noexcept { return g_injected; }

}  // namespace korvo
