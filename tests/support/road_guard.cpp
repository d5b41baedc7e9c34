// Each test leaves the roads as it found them: which kernels run
// (simd::gAvx2), whether the fast paths do (FastPaths::enabled) and whether
// rows are sampled a run at a time (gRowRuns). A test that changes one by
// hand and puts back another value than it found, or stops at a failed
// assertion before it puts it back, would leave the tests after it on a
// road they never chose: it fails here instead, and the setting it found
// is put back. Linked into every test program.
#include <gtest/gtest.h>

#include "engine/area_sampler.h"
#include "engine/fast_paths.h"
#include "engine/simd.h"

namespace korvo::testing {
namespace {

struct Roads {
  bool avx2 = false;
  bool fastPaths = false;
  bool rowRuns = false;
  friend bool operator==(const Roads&, const Roads&) = default;
};

Roads Now() { return {simd::gAvx2, FastPaths::enabled, gRowRuns}; }

class RoadGuard : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { found_ = Now(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    const Roads left = Now();
    if (left == found_) return;
    ADD_FAILURE() << "the test left the roads otherwise than it found them: AVX2 kernels "
                  << found_.avx2 << " -> " << left.avx2 << ", fast paths " << found_.fastPaths
                  << " -> " << left.fastPaths << ", row runs " << found_.rowRuns << " -> "
                  << left.rowRuns;
    simd::gAvx2 = found_.avx2;
    FastPaths::enabled = found_.fastPaths;
    gRowRuns = found_.rowRuns;
  }

  Roads found_;
};

const bool kGuarded = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RoadGuard);
  return true;
}();

}  // namespace
}  // namespace korvo::testing
