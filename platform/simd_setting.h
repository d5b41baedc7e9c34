// The choice of kernels, set once per process by the environment variable
// KORVO_SIMD: every road gives the same bytes, so the choice only says which
// of them computes a picture, for comparing them from outside (a bug report,
// a benchmark). Each plug-in resolves it for itself at load; korvo-host
// resolves it the same way to report what the plug-ins it loads will take.
#pragma once

namespace korvo {

inline constexpr char kSimdVariable[] = "KORVO_SIMD";

// From the widest to the most plain: the AVX2 kernels with the fast paths;
// the fast paths on SSE2 alone; the plain roads, no fast path and no AVX2.
enum class SimdRoad { kAvx2, kSse2, kPlain };

struct SimdSetting {
  SimdRoad road;
  // The variable named a road (avx2, sse2 or plain, in any case). False when
  // it is unset or empty, and when it names nothing known; either way the
  // road is what the CPU has.
  bool named;
  // It is set, not empty, and names no road: worth a warning.
  bool unknown;
};

// `value` is the variable's text (nullptr when unset). A named road wider
// than the CPU offers comes down to what it has: avx2 on a CPU without AVX2
// is sse2.
SimdSetting ResolveSimdSetting(const char* value, bool cpuHasAvx2) noexcept;

// "avx2", "sse2" or "plain".
const char* SimdRoadName(SimdRoad road) noexcept;

// The CPU and the system support AVX2 (the system's saving of the wide
// registers included).
bool CpuHasAvx2() noexcept;

}  // namespace korvo
