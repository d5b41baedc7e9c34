// The heap the benchmarks run on. Renderers called without a host allocate
// their scratch each frame, and glibc gives a large freed block back to the
// system and faults it in again on the next frame unless an earlier
// allocation has raised its dynamic thresholds; so a benchmark's figure
// would depend on which benchmarks ran before it. A host's heap stays
// warm: the thresholds are set once, before any benchmark, so that every
// benchmark runs on the heap a long-running host has, alone or in the suite.
#include <malloc.h>

namespace {

struct WarmHeap {
  WarmHeap() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);  // blocks up to 256 MB come from the heap
    mallopt(M_TRIM_THRESHOLD, 1 << 30);    // and stay with it when freed
  }
};

const WarmHeap kWarmHeap;

}  // namespace
