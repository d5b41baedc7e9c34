// The scopes through which tests choose the kernels and the plain road: the
// choice they found is back however they are left, so a test that fails
// inside one leaves the rest of its program on the road it started on. And
// the comparison of the roads built on them takes each road and names the
// one that drew otherwise.
#include "engine/fast_paths.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/roads.h"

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

// Each road draws on the switches it names; a drawing that differs on one
// road is reported with that road and its first differing pixel, and the
// switches are as they were found.
TEST(RoadScopes, TheComparisonTakesEachRoadAndNamesTheOneThatDiffers) {
  using testing::Picture;
  using testing::Road;
  const bool startAvx2 = simd::gAvx2;
  const bool startFast = FastPaths::enabled;
  struct Seen {
    Road road;
    bool fastPaths, avx2;
  };
  std::vector<Seen> seen;
  Road odd = Road::kSse2;
  auto draw = [&](Road road) {
    seen.push_back({road, FastPaths::enabled, simd::gAvx2});
    Picture p{3, 2, std::vector<Pixel>(6, Pixel(255, 1, 2, 3))};
    if (road == odd) p.pixels[4].red = 9;
    return p;
  };
  const ::testing::AssertionResult sse2 = testing::SameOnEveryRoad(draw);
  EXPECT_FALSE(sse2);
  EXPECT_STREQ(sse2.message(),
               "the SSE2 road differs from the plain road: pixel (row 1, column 1): (255, 9, 2, 3) "
               "for (255, 1, 2, 3)");
  ASSERT_EQ(seen.size(), 2u);  // it stops at the first road that differs
  EXPECT_EQ(seen[0].road, Road::kPlain);
  EXPECT_FALSE(seen[0].fastPaths);
  EXPECT_EQ(seen[1].road, Road::kSse2);
  EXPECT_TRUE(seen[1].fastPaths);
  EXPECT_FALSE(seen[1].avx2);

  seen.clear();
  odd = Road::kAvx2;
  const ::testing::AssertionResult avx2 = testing::SameOnEveryRoad(draw);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[2].fastPaths);
  EXPECT_EQ(seen[2].avx2, simd::CpuHasAvx2());
  EXPECT_FALSE(avx2);
  EXPECT_STREQ(avx2.message(),
               "the AVX2 road differs from the plain road: pixel (row 1, column 1): (255, 9, 2, 3) "
               "for (255, 1, 2, 3)");

  auto alike = [] { return std::vector<int>{1, 2, 3}; };
  EXPECT_TRUE(testing::SameOnEveryRoad(alike));
  const ::testing::AssertionResult longer =
      testing::SameOnRoadsAs(std::vector<int>{1, 2}, alike, testing::kFastRoads);
  EXPECT_STREQ(longer.message(),
               "the SSE2 road differs from the reference: 3 elements for 2, the same up to "
               "element 2");
  EXPECT_EQ(simd::gAvx2, startAvx2);
  EXPECT_EQ(FastPaths::enabled, startFast);
}

}  // namespace
}  // namespace korvo
