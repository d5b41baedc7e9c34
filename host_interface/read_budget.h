// A document read builds objects far larger than their records: a face
// record of eight bytes brings its default filter and that filter's keys.
// A read budget keeps what one read may build in proportion to the bytes
// it reads, counting the items made and the bytes allocated, so that a
// small document can never take gigabytes and minutes to read; past it the
// read stops with a status.
#pragma once

#include <cstdint>

namespace korvo {

class Stream;

// A read budget's fixed allowance and its share per byte read. What the
// library writes builds under 20 bytes for each byte of its record (a
// track without keys: some 6 KB for 372 bytes; an item takes 26 bytes at
// least), below the share; the records that amplify are the old faces,
// whose eight bytes bring a default filter with its keys (some 5 KB). The fixed allowance holds the largest key
// list a record can count (32,767 keys with the room the array grows by,
// under 58 MB), whatever the keys' records hold, so that any one track
// reads whole.
inline constexpr int64_t kReadBudgetBaseItems = 4096;
inline constexpr int64_t kReadBudgetBytesPerItem = 4;
inline constexpr int64_t kReadBudgetBaseBytes = int64_t{64} << 20;
inline constexpr int64_t kReadBudgetBytesPerByte = 32;

class ReadBudget {
 public:
  // The budget of a read of `bytes` bytes (a negative count is taken as 0):
  // 4096 items plus one for every 4 bytes, 64 MB plus 32 bytes for every
  // byte.
  explicit ReadBudget(int64_t bytes) noexcept;

  void ChargeItem(int64_t bytes) noexcept {
    ++items_;
    bytes_ += bytes;
  }
  void ChargeBytes(int64_t bytes) noexcept { bytes_ += bytes; }
  bool Spent() const noexcept { return items_ > maxItems_ || bytes_ > maxBytes_; }
  int64_t Items() const noexcept { return items_; }
  int64_t Bytes() const noexcept { return bytes_; }
  int64_t MaxItems() const noexcept { return maxItems_; }
  int64_t MaxBytes() const noexcept { return maxBytes_; }

 private:
  int64_t maxItems_;
  int64_t maxBytes_;
  int64_t items_ = 0;
  int64_t bytes_ = 0;
};

// Makes a budget for a read of `bytes` bytes the current one while it
// lives, unless a read is already budgeted (a nested read shares the
// outer one's budget).
class ScopedReadBudget {
 public:
  explicit ScopedReadBudget(int64_t bytes) noexcept;
  ~ScopedReadBudget();
  ScopedReadBudget(const ScopedReadBudget&) = delete;
  ScopedReadBudget& operator=(const ScopedReadBudget&) = delete;

  const ReadBudget& Budget() const noexcept { return budget_; }

 private:
  ReadBudget budget_;
  bool bound_ = false;
};

// The current read's budget, or null outside a budgeted read.
const ReadBudget* CurrentReadBudget() noexcept;
// Charges the current read (nothing outside one): an item of `bytes`
// bytes made, or bytes allocated.
void ChargeReadItem(int64_t bytes) noexcept;
void ChargeReadBytes(int64_t bytes) noexcept;
// When the current read's budget is spent, fails the stream with -108 (the
// read would take more memory than a document of its size may) and answers
// true.
bool StopWhenReadBudgetSpent(Stream& stream) noexcept;

}  // namespace korvo
