/*
 * Holds the budget of the read in progress in a file-level pointer. The outermost ScopedReadBudget
 * binds it, nested ones leave it alone, and reading code charges items and bytes and calls
 * StopWhenReadBudgetSpent to end an oversized read.
 */
#include "host_interface/read_budget.h"

#include "host_interface/mem_handle.h"
#include "host_interface/stream.h"

namespace korvo {
namespace {

// One call at a time: the budget of the read in progress.
ReadBudget* g_budget = nullptr;

}  // namespace

ReadBudget::ReadBudget(int64_t bytes) noexcept {
  const int64_t n = bytes > 0 ? bytes : 0;
  // Example: a 1000-byte read allows 4096 + 250 items and 64 MB + 32,000 bytes.
  maxItems_ = kReadBudgetBaseItems + n / kReadBudgetBytesPerItem;
  maxBytes_ = kReadBudgetBaseBytes + n * kReadBudgetBytesPerByte;
}

ScopedReadBudget::ScopedReadBudget(int64_t bytes) noexcept : budget_(bytes) {
  if (g_budget) return;
  g_budget = &budget_;
  bound_ = true;
}

ScopedReadBudget::~ScopedReadBudget() {
  // Only the scope that bound the pointer clears it, so a nested scope's end leaves the outer
  // budget in force.
  if (bound_) g_budget = nullptr;
}

const ReadBudget* CurrentReadBudget() noexcept { return g_budget; }

void ChargeReadItem(int64_t bytes) noexcept {
  if (g_budget) g_budget->ChargeItem(bytes);
}

void ChargeReadBytes(int64_t bytes) noexcept {
  if (g_budget && bytes > 0) g_budget->ChargeBytes(bytes);
}

bool StopWhenReadBudgetSpent(Stream& stream) noexcept {
  if (!g_budget || !g_budget->Spent()) return false;
  stream.SetStatus(kMemFullErr);
  return true;
}

}  // namespace korvo
