// Every parameter of the DVE and the Cube at values a host should never send
// (the 32-bit extremes, 0, -1): the render ends, answers 0 and gives every
// world and layer back.
#include <gtest/gtest.h>

#include <cstdint>

#include "dve/cube_context.h"
#include "dve_fixture.h"

namespace korvo::testing {
namespace {

// Writes one raw 32-bit value into each parameter from index 1 on, by its type, leaving index 0
// and types not listed (popups among them) as set up; a point gets the value in both coordinates.
void SetEveryValue(FakeHost& host, int32_t v) {
  for (size_t i = 1; i < host.Params().size(); ++i) {
    PF_ParamDef& d = host.Params()[i];
    switch (d.param_type) {
      case PF_Param_FIX_SLIDER: d.u.fd.value = v; break;
      case PF_Param_ANGLE: d.u.ad.value = v; break;
      case PF_Param_POINT:
        d.u.td.x_value = v;
        d.u.td.y_value = v;
        break;
      case PF_Param_CHECKBOX: d.u.bd.value = v; break;
      case PF_Param_COLOR:
        // The four bytes go in low byte first: 0x7fff0000 gives {0, 0, 255, 127}, and -1 gives 255
        // in every field.
        d.u.cd.value = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        break;
      default: break;
    }
  }
}

class ExtremeValues : public ::testing::TestWithParam<int32_t> {};

TEST_P(ExtremeValues, DveRenderEndsAndGivesEverythingBack) {
  // A fresh host per quality, so nothing left by the first render carries into the second.
  for (int32_t quality : {PF_Quality_HI, PF_Quality_LO}) {
    FakeHost host(24, 18);
    SetUpDveParams(host);
    SetEveryValue(host, GetParam());
    host.in.quality = quality;
    EXPECT_EQ(host.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
    // Zero live worlds means every world the render allocated was disposed, even on these values.
    EXPECT_EQ(host.LiveWorlds(), 0);
    EXPECT_EQ(CurrentEffectContext(), nullptr);
  }
}

TEST_P(ExtremeValues, CubeRenderEndsAndGivesEverythingBack) {
  for (int32_t quality : {PF_Quality_HI, PF_Quality_LO}) {
    FakeHost host(24, 18);
    host.Call(&CubeMain, PF_Cmd_PARAMS_SETUP);
    host.UseAddedParams();
    // Six layers are placed at slots 29 to 34, and the records are cleared, so only the render's
    // checkouts and checkins are compared below.
    for (int f = 0; f < 6; ++f) host.SetCheckoutLayer(29 + f, 24, 18, {255, 10, 20, 30});
    host.ClearRecords();
    SetEveryValue(host, GetParam());
    host.in.quality = quality;
    EXPECT_EQ(host.Call(&CubeMain, PF_Cmd_RENDER), PF_Err_NONE);
    EXPECT_EQ(host.checkouts.size(), host.checkins.size());
    EXPECT_EQ(CurrentEffectContext(), nullptr);
  }
}

// 1000 * 65536 is 1000.0 in 16.16 fixed point; the others are the 32-bit ends and values next to
// them.
INSTANTIATE_TEST_SUITE_P(Values, ExtremeValues,
                         ::testing::Values(INT32_MIN, INT32_MAX, 0, -1, 1, 0x7fff0000, -0x7fff0000,
                                           1000 * 65536, -1000 * 65536));

// Each parameter at a random value around its range (up to twice past
// either end), seeded so that a failure repeats.
void SetRandomValues(FakeHost& host, uint32_t& state) {
  // Linear congruential step, wrapping modulo 2^32 through unsigned overflow; only the top 24 bits
  // are returned, as the low bits of such a generator repeat after short cycles.
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (size_t i = 1; i < host.Params().size(); ++i) {
    PF_ParamDef& d = host.Params()[i];
    const int64_t pick = static_cast<int64_t>(next() % 2001) - 1000;  // -1000..1000 per mille
    switch (d.param_type) {
      case PF_Param_FIX_SLIDER: {
        const int64_t span = int64_t{d.u.fd.valid_max} - d.u.fd.valid_min;
        // The midpoint plus span * pick / 500, in 64 bits so no product overflows before
        // narrowing: with min 0 and max 100, pick 1000 gives 250 and pick -1000 gives -150.
        d.u.fd.value = static_cast<int32_t>(d.u.fd.valid_min + span / 2 + span * pick / 500);
        break;
      }
      // Up to ±720 in 16.16; pick 500 gives 360 * 65536.
      case PF_Param_ANGLE: d.u.ad.value = static_cast<int32_t>(pick * 720 * 65536 / 1000); break;
      case PF_Param_POINT:
        d.u.td.x_value = static_cast<int32_t>(pick * 48 * 65536 / 1000);
        // y takes a fresh draw, so the two coordinates vary independently.
        d.u.td.y_value =
            static_cast<int32_t>((static_cast<int64_t>(next() % 2001) - 1000) * 36 * 65536 / 1000);
        break;
      case PF_Param_CHECKBOX: d.u.bd.value = static_cast<int32_t>(next() & 1); break;
      case PF_Param_COLOR: {
        const uint32_t c = next();
        // Alpha stays 255; the three colour bytes come from one draw.
        d.u.cd.value = {255, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                        static_cast<uint8_t>(c >> 16)};
        break;
      }
      default: break;
    }
  }
}

TEST(RandomValues, DveAndCubeRendersEndAndGiveEverythingBack) {
  // One seeded state runs through every run and both renders, so values differ from render to
  // render yet a failure repeats.
  uint32_t state = 12345;
  for (int run = 0; run < 40; ++run) {
    SCOPED_TRACE(run);
    {
      FakeHost host(24, 18);
      SetUpDveParams(host);
      SetRandomValues(host, state);
      host.in.quality = (run & 1) ? PF_Quality_LO : PF_Quality_HI;
      EXPECT_EQ(host.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
      EXPECT_EQ(host.LiveWorlds(), 0);
    }
    {
      FakeHost host(24, 18);
      host.Call(&CubeMain, PF_Cmd_PARAMS_SETUP);
      host.UseAddedParams();
      for (int f = 0; f < 6; ++f) host.SetCheckoutLayer(29 + f, 24, 18, {200, 10, 20, 30});
      host.ClearRecords();
      SetRandomValues(host, state);
      // Bit 1 here against bit 0 for the DVE, so every four runs cover all four pairings of the
      // two qualities.
      host.in.quality = (run & 2) ? PF_Quality_LO : PF_Quality_HI;
      EXPECT_EQ(host.Call(&CubeMain, PF_Cmd_RENDER), PF_Err_NONE);
      EXPECT_EQ(host.checkouts.size(), host.checkins.size());
    }
  }
}

}  // namespace
}  // namespace korvo::testing
