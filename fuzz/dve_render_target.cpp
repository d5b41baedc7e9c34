// The render target of the DVE or the Cube: the entry body their `main`
// calls (KORVO_FUZZ_DVE_ENTRY names it), driven like every other render.
#include "dve/cube_context.h"
#include "dve/dve_entry.h"
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return korvo::fuzz::RenderWithEntry(&korvo::KORVO_FUZZ_DVE_ENTRY, data, size);
}
