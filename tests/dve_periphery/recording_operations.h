// Stand-ins for the filters library's operations that only note what a
// filter node hands them, to check each kind's argument wiring.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "dve/filter_operations.h"

namespace korvo::testing {

struct RecordedCall {
  std::string op;
  const ImageBuffer* source = nullptr;
  const ImageBuffer* destination = nullptr;
  // The source was a buffer of its own holding the destination's pixels.
  bool sourceIsCopy = false;
  std::vector<double> numbers;
  std::vector<Pixel> colours;
  bool hasMatte = false;
  SelectionArgs matte{};
};

std::vector<RecordedCall>& RecordedCalls();
const FilterOperations& RecordingOperations();

// Puts the recording table in place for a scope and clears the record.
class ScopedRecordingOperations {
 public:
  ScopedRecordingOperations() : previous_(SetFilterOperations(&RecordingOperations())) {
    RecordedCalls().clear();
  }
  ~ScopedRecordingOperations() { SetFilterOperations(previous_); }
  ScopedRecordingOperations(const ScopedRecordingOperations&) = delete;
  ScopedRecordingOperations& operator=(const ScopedRecordingOperations&) = delete;

 private:
  const FilterOperations* previous_;
};

}  // namespace korvo::testing
