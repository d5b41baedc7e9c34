// The switch between the fast paths of the composites, the sliding alpha
// blur and the DVE's face drawing, and the plain road each keeps in place
// as its reference. Rendering always takes the fast paths; the tests turn
// them off to hold both roads to the same bytes. Not for a host to change
// while a render runs.
#pragma once

namespace korvo {

struct FastPaths {
  static inline bool enabled = true;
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
