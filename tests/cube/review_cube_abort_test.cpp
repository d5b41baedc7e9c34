// The Cube stopped by the host at any progress poll of a render with six
// face layers and a soft shadow: main answers 0, nothing is reported, every
// face layer checked out is checked in and every world is given back.
#include <gtest/gtest.h>

#include "dve/cube_context.h"
#include "dve/effect_context.h"
#include "host_interface/host_adapter.h"
#include "tests/support/fake_host.h"

namespace korvo::testing {
namespace {

constexpr int32_t F = 65536;

void SetUpSoftShadowCube(FakeHost& host) {
  host.Call(&CubeMain, PF_Cmd_PARAMS_SETUP);
  host.UseAddedParams();
  host.ClearRecords();
  host.out.out_flags = 0;
  host.Params()[kCubeShadowDistance].u.fd.value = 40 * F;
  host.Params()[kCubeShadowSoftness].u.fd.value = 60 * F;
  for (int f = 0; f < 6; ++f)
    host.SetCheckoutLayer(
        kCubeFirstFaceLayer + f, 40, 30,
        {255, static_cast<uint8_t>(40 * f), 200, static_cast<uint8_t>(250 - 40 * f)});
}

TEST(CubeReviewAbort, AStopAtAnyPollEndsQuietlyWithEveryLayerCheckedIn) {
  FakeHost whole(40, 30);
  SetUpSoftShadowCube(whole);
  ASSERT_EQ(whole.Call(&CubeMain, PF_Cmd_RENDER), PF_Err_NONE);
  ASSERT_EQ(whole.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  const int64_t polls = static_cast<int64_t>(whole.progress.size());
  ASSERT_GT(polls, 2);
  EXPECT_EQ(whole.checkouts.size(), whole.checkins.size());
  for (int64_t k = 0; k <= polls; ++k) {
    FakeHost host(40, 30);
    SetUpSoftShadowCube(host);
    host.stopProgressAt = k;
    EXPECT_EQ(host.Call(&CubeMain, PF_Cmd_RENDER), PF_Err_NONE) << k;
    EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u) << k;
    EXPECT_EQ(host.checkouts.size(), host.checkins.size()) << k;
    EXPECT_EQ(host.LiveWorlds(), 0) << k;
    EXPECT_EQ(HostAdapter::LiveCount(), 0) << k;
    EXPECT_EQ(CurrentEffectContext(), nullptr) << k;
  }
}

}  // namespace
}  // namespace korvo::testing
