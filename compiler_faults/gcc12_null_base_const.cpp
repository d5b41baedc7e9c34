// g++ 12.2 (Debian 12.2.0-14) for x86-64, at -O1 or -O2, deletes the call
// Stage(run, n) in main and the program prints 0 where 6 is due:
//
//   g++ -O2 compiler_faults/gcc12_null_base_const.cpp && ./a.out
//
// How. The induction-variable pass runs the loop on one pointer to
// run->s[k] (4-byte steps) and reaches run->m[k] (8-byte steps) as twice
// that pointer less run: a memory reference whose base is the constant 0
// (-fdump-tree-ivopts):
//   m_3 = MEM[(double *)0B + _29 + ivtmp.11_22 * 2];
// The late local pure-const pass takes a reference based on 0 for a null
// dereference, after which nothing in the block can run, and stops reading
// the block there ("NULL memory access; terminating BB",
// -fdump-tree-local-pure-const2). Both stores follow it in that block, so
// Stage is "found to be const". The late modref pass reads the block the
// same way and records neither loads nor stores. main, compiled after
// Stage, then holds a call of a const function whose result nobody uses,
// and dead code elimination deletes it.
//
// The program reads and writes only inside *run. It prints 6 with any of:
// -fno-ivopts; -fno-delete-null-pointer-checks (no null dereference is
// inferred); -fno-ipa-pure-const and -fno-ipa-modref together (either alone
// leaves the other pass to find Stage const); -O3 or -Os (other induction
// variables); noipa on Stage (callers use nothing found about it). Neither
// -fno-strict-aliasing nor -flto helps. clang 14 prints 6.
//
// The ripple's PositionsAvx2 (filters/ripple_avx2.cpp) has this shape: m in
// doubles, the sines, cosines and positions in floats, in one
// RippleCellRun. When it shared a file with its caller, g++ deleted its call
// and the warp field kept unwritten positions; it carries KORVO_NOIPA for
// that. The test run builds this program at -O2 with that attribute on
// Stage (-DKORVO_WORKAROUND) and expects 6.
#include <cstdio>
#include <cstdlib>

#ifdef KORVO_WORKAROUND
#include "platform/compiler.h"
#define STAGE_ATTRIBUTES KORVO_NOIPA
#else
#define STAGE_ATTRIBUTES noinline
#endif

struct Run {
  double m[64];
  float s[64];
  float c[64];
  float o1[64];
  float o2[64];
};

__attribute__((STAGE_ATTRIBUTES)) static void Stage(Run* run, int n) {
  for (int k = 0; k < n; ++k) {
    const double m = run->m[k];
    run->o1[k] = static_cast<float>(m * run->s[k]);
    run->o2[k] = static_cast<float>(m * run->c[k]);
  }
}

int main(int argc, char**) {
  Run* run = static_cast<Run*>(std::calloc(1, sizeof(Run)));
  if (run == nullptr) return 2;
  run->m[0] = 2.0;
  run->s[0] = 3.0f;
  Stage(run, argc);  // n unknown to the compiler
  std::printf("o1[0] = %g (6 expected)\n", run->o1[0]);
  const bool ok = run->o1[0] == 6.0f;
  std::free(run);
  return ok ? 0 : 1;
}
