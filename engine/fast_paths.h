// The switch between the fast paths of the composites, the sliding alpha
// blur and the DVE's face drawing, and the plain road each keeps in place
// as its reference. Rendering takes the fast paths unless KORVO_SIMD=plain
// (read once at start-up, beside simd::gAvx2 in simd.cpp); the tests turn
// them off to hold both roads to the same bytes. Not for a host to change
// while a render runs.
#pragma once

namespace korvo {

struct FastPaths {
  static bool enabled;  // defined in simd.cpp
};

// Turns the fast paths off for as long as it lives.
class PlainRoadScope {
 public:
  PlainRoadScope() noexcept : saved_(FastPaths::enabled) { FastPaths::enabled = false; }
  ~PlainRoadScope() { FastPaths::enabled = saved_; }
  PlainRoadScope(const PlainRoadScope&) = delete;
  PlainRoadScope& operator=(const PlainRoadScope&) = delete;

 private:
  bool saved_;
};

}  // namespace korvo
