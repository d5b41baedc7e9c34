// The scopes through which tests choose the kernels and the plain road: the
// choice they found is back however they are left, so a test that fails
// inside one leaves the rest of its program on the road it started on.
#include "engine/fast_paths.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace korvo {
namespace {

void FailInside(bool avx2) {
  const KernelChoiceScope kernels(avx2);
  const PlainRoadScope plainRoad;
  ASSERT_TRUE(false) << "failing inside the scopes";
}

TEST(RoadScopes, PutBackTheChoiceTheyFoundHoweverTheyAreLeft) {
  const bool startAvx2 = simd::gAvx2;
  const bool startFast = FastPaths::enabled;
  for (bool found : {true, false}) {
    SCOPED_TRACE(found ? "found AVX2" : "found SSE2");
    const KernelChoiceScope outer(found);
    const bool foundAvx2 = simd::gAvx2;
    EXPECT_EQ(foundAvx2, found && simd::CpuHasAvx2());
    for (bool wanted : {true, false}) {
      {
        const KernelChoiceScope kernels(wanted);
        EXPECT_EQ(simd::gAvx2, wanted && simd::CpuHasAvx2()) << "inside, wanted " << wanted;
      }
      EXPECT_EQ(simd::gAvx2, foundAvx2) << "left, wanted " << wanted;
    }
    EXPECT_FATAL_FAILURE(FailInside(true), "failing inside the scopes");
    EXPECT_EQ(simd::gAvx2, foundAvx2) << "after a failure with AVX2 chosen";
    EXPECT_EQ(FastPaths::enabled, startFast);
    EXPECT_FATAL_FAILURE(FailInside(false), "failing inside the scopes");
    EXPECT_EQ(simd::gAvx2, foundAvx2) << "after a failure with SSE2 chosen";
    EXPECT_EQ(FastPaths::enabled, startFast);
  }
  EXPECT_EQ(simd::gAvx2, startAvx2);
}

}  // namespace
}  // namespace korvo
