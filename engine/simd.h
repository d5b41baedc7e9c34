// Which instruction sets the engine's fast paths may use beyond the SSE2
// that every x86-64 has, found once from the CPU at start-up. Kernels for a
// wider set are compiled for it alone (a target attribute) and only called
// when the flag says the CPU and the system support it.
#pragma once

namespace korvo::simd {

// AVX2 kernels may run. Tests may clear it to reach the SSE2 paths on a CPU
// that has AVX2, and restore it after.
extern bool gAvx2;

// What the CPU offers, whatever gAvx2 says now.
bool CpuHasAvx2() noexcept;

}  // namespace korvo::simd
