// The bytes this test program holds through operator new, for tests that
// show how many copies of a picture a step makes. The counts come from the
// program's own replacement of the global operator new and delete
// (allocation_meter.cpp); memory taken with malloc (the memory handles',
// stdio's) is not counted. The host's libpng and zlib take theirs through
// operator new.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo::host::testing {

class AllocationMeter {
 public:
  // Starts measuring: the peak and the largest block count from here.
  AllocationMeter();
  // The most bytes held at once since the start, beyond those held then.
  int64_t PeakAboveStart() const;
  // The largest single block asked for since the start.
  size_t Largest() const;

 private:
  int64_t start_;
};

// While it lives, the `n`-th allocation through operator new from its start
// (0: the first) fails, as when memory runs out: operator new throws
// std::bad_alloc, its nothrow form answers null.
class AllocationFailure {
 public:
  explicit AllocationFailure(int64_t n);
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;
  // Whether that allocation came.
  bool Happened() const;
};

}  // namespace korvo::host::testing
