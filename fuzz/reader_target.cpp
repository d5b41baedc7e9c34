// One libFuzzer target per reader: built once per entry of
// korvo::fuzz::kReaderTargets with KORVO_FUZZ_ENTRY naming its function.
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korvo::fuzz::KORVO_FUZZ_ENTRY(data, size);
}
