// The DVE and the Cube rendered through `main` with random parameters on
// every road: the fast paths (composite row kernels, the sparse alpha blur,
// faces drawn straight from the source) with either set of kernels must give
// the bytes of the plain road they are held to.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dve/cube_context.h"
#include "dve_fixture.h"
#include "tests/support/roads.h"

namespace korvo::testing {
namespace {

constexpr int32_t F = 65536;

int32_t Pick(std::mt19937& rng, int32_t lo, int32_t hi) {
  return lo + static_cast<int32_t>(rng() % (static_cast<uint32_t>(hi - lo) + 1u));
}

// Each parameter changed with a chance of one in `odds` to an end of its
// range or a value between: few changes take the shortcuts that depend on
// defaults (no turn, opacity 100, no light, no crop, no blend), many the
// sampled quads, borders and shadows.
void RandomiseParams(std::vector<PF_ParamDef>& params, int32_t width, int32_t height, uint32_t odds,
                     std::mt19937& rng) {
  for (size_t i = 1; i < params.size(); ++i) {
    PF_ParamDef& d = params[i];
    if (rng() % odds != 0) continue;  // left at its default
    switch (d.param_type) {
      case PF_Param_FIX_SLIDER: {
        const int32_t lo = d.u.fd.valid_min, hi = d.u.fd.valid_max;
        const uint32_t k = rng() % 4;
        d.u.fd.value = k == 0   ? lo
                       : k == 1 ? hi
                                : Pick(rng, lo / F, hi / F) * F + Pick(rng, 0, F - 1);
        if (d.u.fd.value > hi) d.u.fd.value = hi;
        break;
      }
      case PF_Param_ANGLE: d.u.ad.value = Pick(rng, -400, 400) * F + Pick(rng, 0, F - 1); break;
      case PF_Param_CHECKBOX: d.u.bd.value = static_cast<int32_t>(rng() % 2); break;
      case PF_Param_COLOR:
        d.u.cd.value = {255, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                        static_cast<uint8_t>(rng())};
        break;
      case PF_Param_POINT:
        d.u.td.x_value = Pick(rng, -width / 2, width + width / 2) * F + Pick(rng, 0, F - 1);
        d.u.td.y_value = Pick(rng, -height / 2, height + height / 2) * F + Pick(rng, 0, F - 1);
        break;
      case PF_Param_POPUP:
        d.u.pd.value = Pick(rng, 1, std::max<int32_t>(1, d.u.pd.num_choices));
        break;
      default: break;
    }
  }
}

Picture Render(PF_EntryFunc entry, FakeHost& host, int32_t width, int32_t height) {
  host.FillOutput({255, 1, 2, 3});
  EXPECT_EQ(host.Call(entry, PF_Cmd_RENDER), PF_Err_NONE);
  Picture out{width, height, {}};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const PF_Pixel p = host.OutputPixel(x, y);
      out.pixels.push_back(Pixel(p.alpha, p.red, p.green, p.blue));
    }
  }
  return out;
}

// `trials` renders of `entry` on random frames and parameters.
void CompareRoads(PF_EntryFunc entry, int trials, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t odds[] = {1000, 40, 12, 4, 2};
  for (int trial = 0; trial < trials; ++trial) {
    const int32_t width = Pick(rng, 8, 48), height = Pick(rng, 6, 36);
    FakeHost host(width, height);
    host.Call(entry, PF_Cmd_PARAMS_SETUP);
    host.UseAddedParams();
    host.ClearRecords();
    host.out.out_flags = 0;
    host.out.return_msg[0] = '\0';
    const bool opaque = rng() % 2 == 0;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        host.InputPixel(x, y) = {
            opaque ? uint8_t{255} : static_cast<uint8_t>(rng() % 3 == 0 ? 255 : rng()),
            static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    RandomiseParams(host.Params(), width, height, odds[trial % 5], rng);
    host.in.quality = rng() % 3 == 0 ? PF_Quality_LO : PF_Quality_HI;
    ASSERT_TRUE(SameOnEveryRoad([&] { return Render(entry, host, width, height); }))
        << "trial " << trial;
  }
}

TEST(DveFastRoad, RandomParametersRenderTheSameBytesOnBothRoads) {
  CompareRoads(&DveMain, 250, 1402);
}

TEST(DveFastRoad, RandomCubesRenderTheSameBytesOnBothRoads) { CompareRoads(&CubeMain, 120, 1403); }

}  // namespace
}  // namespace korvo::testing
