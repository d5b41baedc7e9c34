// The DVE and the Cube through `main` with the n-th allocation failing, for
// every n until a render needs no more: each run either gives the picture of
// the render without failures or shows an error, and every layer checked
// out is checked in and every world the host made is given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dve/cube_context.h"
#include "dve_fixture.h"
#include "host_interface/host_adapter.h"
#include "platform/memory.h"
#include "tests/support/roads.h"

namespace korvo::testing {
namespace {

constexpr int32_t F = 65536;
constexpr int32_t kW = 40;
constexpr int32_t kH = 30;

// A picture with something in every row and column, so that a missing
// part of it shows.
void PaintInput(FakeHost& host) {
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x)
      host.InputPixel(x, y) = {255, static_cast<uint8_t>(6 * x), static_cast<uint8_t>(8 * y), 90};
}

// The DVE scaled and turned.
void SetUpDve(FakeHost& host) {
  SetUpParamsOf(host, &DveMain);
  host.Params()[kDveXScale].u.fd.value = 70 * F;
  host.Params()[kDveSpin].u.ad.value = 30 * F;
  PaintInput(host);
}

// The same with a soft border and a soft shadow, each drawn through a shape
// image of its own.
void SetUpDveWithBorderAndShadow(FakeHost& host) {
  SetUpDve(host);
  host.Params()[kDveBorderWidth].u.fd.value = 20 * F;
  host.Params()[kDveBorderSoftness].u.fd.value = 30 * F;
  host.Params()[kDveShadowDistance].u.fd.value = 40 * F;
  host.Params()[kDveShadowSoftness].u.fd.value = 20 * F;
}

// The Cube at its default turn, a layer of its own on every face.
void SetUpCube(FakeHost& host) {
  SetUpParamsOf(host, &CubeMain);
  for (int32_t f = 0; f < kCubeFaceCount; ++f) {
    host.SetCheckoutLayer(
        CubeContext::FaceParamIndex(f), kW, kH,
        {255, static_cast<uint8_t>(40 * f), 200, static_cast<uint8_t>(250 - 40 * f)});
  }
}

std::vector<PF_Pixel> OutputOf(FakeHost& host) {
  std::vector<PF_Pixel> pixels;
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) pixels.push_back(host.OutputPixel(x, y));
  return pixels;
}

bool SamePixels(const std::vector<PF_Pixel>& a, const std::vector<PF_Pixel>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].alpha != b[i].alpha || a[i].red != b[i].red || a[i].green != b[i].green ||
        a[i].blue != b[i].blue)
      return false;
  }
  return true;
}

struct Program {
  const char* name;
  PF_EntryFunc main;
  void (*setUp)(FakeHost&);
};

void EveryFailedAllocationGivesThePictureOrAnError() {
  for (const Program& p :
       {Program{"DVE", &DveMain, &SetUpDve},
        Program{"DVE with border and shadow", &DveMain, &SetUpDveWithBorderAndShadow},
        Program{"Cube", &CubeMain, &SetUpCube}}) {
    FakeHost reference(kW, kH);
    p.setUp(reference);
    ASSERT_EQ(reference.Call(p.main, PF_Cmd_RENDER), PF_Err_NONE);
    ASSERT_EQ(reference.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u) << p.name;
    const std::vector<PF_Pixel> picture = OutputOf(reference);
    int64_t shown = 0;
    for (int64_t n = 0;; ++n) {
      SCOPED_TRACE(::testing::Message() << p.name << ", allocation " << n << " fails");
      FakeHost host(kW, kH);
      p.setUp(host);
      const int64_t before = InjectedAllocationFailures();
      ArmAllocationFailure(n);
      const PF_Err err = host.Call(p.main, PF_Cmd_RENDER);
      ArmAllocationFailure(-1);
      const bool failed = InjectedAllocationFailures() != before;
      EXPECT_EQ(err, PF_Err_NONE);
      if ((host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0) {
        ++shown;
      } else {
        EXPECT_TRUE(SamePixels(OutputOf(host), picture));
      }
      EXPECT_EQ(host.checkouts.size(), host.checkins.size());
      EXPECT_EQ(host.LiveWorlds(), 0);
      EXPECT_EQ(HostAdapter::LiveCount(), 0);
      EXPECT_EQ(CurrentEffectContext(), nullptr);
      if (!failed) break;
      ASSERT_LT(n, 100000);
    }
    EXPECT_GT(shown, 0) << p.name;
  }
}

// On every road: the plain one copies each face into its work image, which
// the fast roads skip, so its failures fall elsewhere (a work image it could
// not allocate was asked for again and drawn unfilled, without an error).
TEST(DveBindFailures, EveryFailedAllocationGivesThePictureOrAnError) {
  for (const Road road : kEveryRoad) {
    const RoadScope taken(road);
    SCOPED_TRACE(RoadName(road));
    EveryFailedAllocationGivesThePictureOrAnError();
  }
}

}  // namespace
}  // namespace korvo::testing
