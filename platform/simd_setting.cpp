/*
 * Turns the text of the KORVO_SIMD variable into a kernel road, held down to what the CPU offers,
 * and names roads for messages. ResolveSimdSetting takes the AVX2 answer as an argument, so the
 * CPU test in CpuHasAvx2 is made by the caller.
 */
#include "platform/simd_setting.h"

namespace korvo {

namespace {

// Case-insensitive match against an all-lowercase word: only A..Z in `a` are folded. The loop
// stops at the shorter string, so the final test makes "avx" or "avx2x" fail against "avx2".
bool SameLetters(const char* a, const char* lower) noexcept {
  for (; *a != '\0' && *lower != '\0'; ++a, ++lower) {
    const char c = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    if (c != *lower) return false;
  }
  return *a == *lower;
}

}  // namespace

SimdSetting ResolveSimdSetting(const char* value, bool cpuHasAvx2) noexcept {
  const SimdRoad widest = cpuHasAvx2 ? SimdRoad::kAvx2 : SimdRoad::kSse2;
  // Unset or empty gives the widest road, flagged neither named nor unknown.
  if (value == nullptr || *value == '\0') return {widest, false, false};
  // Answers `widest`, so avx2 on a CPU without AVX2 becomes sse2 while still counting as named.
  if (SameLetters(value, "avx2")) return {widest, true, false};
  if (SameLetters(value, "sse2")) return {SimdRoad::kSse2, true, false};
  if (SameLetters(value, "plain")) return {SimdRoad::kPlain, true, false};
  // Unknown text keeps the widest road and raises the warning flag.
  return {widest, false, true};
}

const char* SimdRoadName(SimdRoad road) noexcept {
  switch (road) {
    case SimdRoad::kAvx2: return "avx2";
    case SimdRoad::kSse2: return "sse2";
    case SimdRoad::kPlain: return "plain";
  }
  // Reached only for a value outside the three enumerators.
  return "plain";
}

bool CpuHasAvx2() noexcept {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  // __builtin_cpu_init must run before __builtin_cpu_supports; on other targets the answer is
  // false, so the road is never avx2.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace korvo
