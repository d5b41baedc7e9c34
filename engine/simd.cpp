#include "engine/simd.h"

namespace korvo::simd {

bool CpuHasAvx2() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // The library's check includes the system's saving of the wide registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool gAvx2 = CpuHasAvx2();

}  // namespace korvo::simd
