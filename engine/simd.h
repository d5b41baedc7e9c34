// Which instruction sets the engine's fast paths may use beyond the SSE2
// that every x86-64 has, found once at start-up from the CPU and the
// KORVO_SIMD setting (platform/simd_setting.h). Kernels for a wider set are
// compiled for it alone (a target attribute) and only called when the flag
// says the CPU and the system support it.
#pragma once

namespace korvo::simd {

// AVX2 kernels may run: the CPU has AVX2 and KORVO_SIMD does not keep them
// off. Tests clear it to reach the SSE2 paths on a CPU that has AVX2, only
// through KernelChoiceScope (fast_paths.h), which puts it back.
extern bool gAvx2;

// What the CPU offers, whatever gAvx2 says now.
bool CpuHasAvx2() noexcept;

}  // namespace korvo::simd
