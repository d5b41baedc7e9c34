// The bytes this test program holds through operator new, for tests that
// show how many copies of a picture a step makes. The counts come from the
// program's own replacement of the global operator new and delete
// (allocation_meter.cpp); memory taken with malloc (libpng's, zlib's) is
// not counted.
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

}  // namespace korvo::host::testing
