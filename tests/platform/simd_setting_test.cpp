// KORVO_SIMD read the one way the plug-ins and korvo-host share.
#include "platform/simd_setting.h"

#include <gtest/gtest.h>

#include <string>

namespace korvo {
namespace {

// An unset or empty value takes the widest road the CPU has and is neither named nor unknown. A
// recognised name is matched in any case, sets named, and is capped by the CPU. Any other text,
// even "avx2 " or "plai", sets unknown and falls back to the CPU's widest road.
TEST(SimdSetting, ResolvesTheValueAgainstTheCpu) {
  const struct {
    const char* value;
    bool cpuHasAvx2;
    SimdRoad road;
    bool named;
    bool unknown;
  } cases[] = {
      {nullptr, true, SimdRoad::kAvx2, false, false},
      {nullptr, false, SimdRoad::kSse2, false, false},
      {"", true, SimdRoad::kAvx2, false, false},
      {"avx2", true, SimdRoad::kAvx2, true, false},
      {"avx2", false, SimdRoad::kSse2, true, false},  // no wider than the CPU
      {"AVX2", true, SimdRoad::kAvx2, true, false},
      {"sse2", true, SimdRoad::kSse2, true, false},
      {"SSE2", false, SimdRoad::kSse2, true, false},
      {"plain", true, SimdRoad::kPlain, true, false},
      {"Plain", false, SimdRoad::kPlain, true, false},
      {"sse", true, SimdRoad::kAvx2, false, true},
      {"avx", false, SimdRoad::kSse2, false, true},
      {"avx2 ", true, SimdRoad::kAvx2, false, true},
      {"avx2x", true, SimdRoad::kAvx2, false, true},
      {"plai", true, SimdRoad::kAvx2, false, true},
      {"none", true, SimdRoad::kAvx2, false, true},
  };
  for (const auto& c : cases) {
    // A null value is printed as "(unset)" because a std::string cannot be built from a null
    // pointer.
    SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") +
                 (c.cpuHasAvx2 ? ", AVX2" : ", no AVX2"));
    const SimdSetting s = ResolveSimdSetting(c.value, c.cpuHasAvx2);
    EXPECT_EQ(s.road, c.road);
    EXPECT_EQ(s.named, c.named);
    EXPECT_EQ(s.unknown, c.unknown);
  }
}

// Each road's printed name, read back on an AVX2 CPU, must give the same road with named set.
TEST(SimdSetting, NamesTheRoadsAsTheVariableSpellsThem) {
  for (SimdRoad road : {SimdRoad::kAvx2, SimdRoad::kSse2, SimdRoad::kPlain}) {
    const SimdSetting s = ResolveSimdSetting(SimdRoadName(road), true);
    EXPECT_TRUE(s.named) << SimdRoadName(road);
    EXPECT_EQ(s.road, road) << SimdRoadName(road);
  }
}

}  // namespace
}  // namespace korvo
