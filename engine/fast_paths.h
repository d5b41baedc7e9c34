// The switch between the fast paths of the composites, the sliding alpha
// blur and the DVE's face drawing, and the plain road each keeps in place
// as its reference. Rendering takes the fast paths unless KORVO_SIMD=plain
// (read once at start-up, beside simd::gAvx2 in simd.cpp); the tests turn
// them off or on, and choose the kernels, through the scopes below to hold
// every road to the same bytes. Not for a host to change while a render
// runs.
#pragma once

#include "engine/simd.h"

namespace korvo {

struct FastPaths {
  static bool enabled;  // defined in simd.cpp
};

// Turns the fast paths on or off for as long as it lives, and puts back the
// setting it found however its scope is left.
class FastPathsScope {
 public:
  explicit FastPathsScope(bool enabled) noexcept : saved_(FastPaths::enabled) {
    FastPaths::enabled = enabled;
  }
  ~FastPathsScope() { FastPaths::enabled = saved_; }
  FastPathsScope(const FastPathsScope&) = delete;
  FastPathsScope& operator=(const FastPathsScope&) = delete;

 private:
  bool saved_;
};

// Turns the fast paths off for as long as it lives.
class PlainRoadScope : public FastPathsScope {
 public:
  PlainRoadScope() noexcept : FastPathsScope(false) {}
};

// Chooses the AVX2 kernels (where the CPU has them) or the SSE2 ones for as
// long as it lives, and puts back the choice it found however its scope is
// left, a failed test assertion included.
class KernelChoiceScope {
 public:
  explicit KernelChoiceScope(bool avx2) noexcept : saved_(simd::gAvx2) {
    simd::gAvx2 = avx2 && simd::CpuHasAvx2();
  }
  ~KernelChoiceScope() { simd::gAvx2 = saved_; }
  KernelChoiceScope(const KernelChoiceScope&) = delete;
  KernelChoiceScope& operator=(const KernelChoiceScope&) = delete;

 private:
  bool saved_;
};

}  // namespace korvo
