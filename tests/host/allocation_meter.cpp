// The program's global operator new and delete, counting the bytes held.
// Blocks are measured by malloc_usable_size on both sides, so what is added
// and taken away always matches.
#include "tests/host/allocation_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Bytes held right now, counted by malloc_usable_size rather than by the size asked for, so it can
// exceed the sum of requests.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};
std::atomic<size_t> g_largest{0};
// Allocations to go before the one that fails; -1: none fails.
std::atomic<int64_t> g_failIn{-1};
// Set once the counted allocation has been refused, and cleared only when a new AllocationFailure
// starts.
std::atomic<bool> g_failed{false};

void* Take(size_t size) noexcept {
  // Countdown: every call decrements while the count is not negative. With n = 2, calls see 2, 1
  // and 0, and only the third returns null; the count then sits at -1, so later calls succeed.
  if (const int64_t left = g_failIn.load(); left >= 0) {
    g_failIn.store(left - 1);
    if (left == 0) {
      g_failed.store(true);
      return nullptr;
    }
  }
  // A zero-byte request takes one byte, so operator new still returns a distinct non-null block.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) return nullptr;
  const auto bytes = static_cast<int64_t>(malloc_usable_size(p));
  const int64_t live = g_live.fetch_add(bytes) + bytes;
  int64_t peak = g_peak.load();
  // Raises the peak only while this total is higher; a failed exchange reloads peak and retries.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  size_t largest = g_largest.load();
  // Tracks the requested size, not the usable size that g_live counts.
  while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
  }
  return p;
}

void Give(void* p) noexcept {
  if (p == nullptr) return;
  // Removes the same usable size that Take added for this block.
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

void* TakeOrThrow(size_t size) {
  void* p = Take(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t size) { return TakeOrThrow(size); }
void* operator new[](size_t size) { return TakeOrThrow(size); }
// The nothrow forms pass Take's null straight back instead of throwing.
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Take(size); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }

namespace korvo::host::testing {

// Every meter shares the same globals, so constructing one resets the peak and largest block for
// any other meter still alive.
AllocationMeter::AllocationMeter() : start_(g_live.load()) {
  g_peak.store(start_);
  g_largest.store(0);
}

int64_t AllocationMeter::PeakAboveStart() const { return g_peak.load() - start_; }

size_t AllocationMeter::Largest() const { return g_largest.load(); }

AllocationFailure::AllocationFailure(int64_t n) {
  g_failed.store(false);
  g_failIn.store(n);
}

// Restores -1 even if the count never ran out, so nothing after this scope fails.
AllocationFailure::~AllocationFailure() { g_failIn.store(-1); }

bool AllocationFailure::Happened() const { return g_failed.load(); }

}  // namespace korvo::host::testing
