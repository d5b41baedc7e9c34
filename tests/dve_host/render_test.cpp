// The DVE's render command end to end through `main`: the input in place
// with defaults, parameters that move it, and the built plug-in as a host
// loads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dve_fixture.h"

namespace korvo::testing {
namespace {

constexpr int32_t F = 65536;

TEST(DveRender, DefaultsShowTheInputInPlace) {
  FakeHost host(16, 12);
  SetUpDveParams(host);
  host.InputPixel(5, 5) = {255, 200, 10, 60};
  host.InputPixel(0, 0) = {0, 9, 9, 9};
  ASSERT_EQ(host.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u) << Message(host);
  // Opacity 100 % scales alpha by 255 >> 8 (254), the lit composite once
  // more: an opaque pixel ends at 253 with its colour unchanged.
  const PF_Pixel moved = host.OutputPixel(5, 5);
  EXPECT_EQ(moved.alpha, 253);
  EXPECT_EQ(moved.red, 200);
  EXPECT_EQ(moved.green, 10);
  EXPECT_EQ(moved.blue, 60);
  for (auto [x, y] : {std::pair{15, 11}, std::pair{1, 0}, std::pair{8, 6}}) {
    const PF_Pixel p = host.OutputPixel(x, y);
    EXPECT_EQ(p.alpha, 253) << x << "," << y;
    EXPECT_EQ(p.red, 128);
  }
  // A transparent input pixel stays transparent (the output was cleared).
  EXPECT_EQ(host.OutputPixel(0, 0).alpha, 0);
  // The private copy of the input is given back.
  EXPECT_EQ(host.LiveWorlds(), 0);
}

TEST(DveRender, HalfScaleLeavesTheBorderTransparent) {
  FakeHost host(40, 30);
  SetUpDveParams(host);
  host.Params()[kDveXScale].u.fd.value = 50 * F;  // Lock Scale is on: Y follows
  host.Call(&DveMain, PF_Cmd_RENDER);
  EXPECT_EQ(host.OutputPixel(0, 0).alpha, 0);
  EXPECT_EQ(host.OutputPixel(39, 29).alpha, 0);
  EXPECT_EQ(host.OutputPixel(5, 15).alpha, 0);
  EXPECT_EQ(host.OutputPixel(20, 15).alpha, 253);
  EXPECT_EQ(host.OutputPixel(20, 15).red, 128);
}

// Quality 0 with "Wireframe" off renders in draft, with it on as a
// wireframe (white outlines only); any other quality in best, whatever the
// switch says.
TEST(DveRender, WireframeOnlyInDraft) {
  struct Case {
    int32_t quality;
    bool wireframe;
    bool outlineOnly;
  };
  const Case cases[] = {{PF_Quality_LO, false, false},
                        {PF_Quality_LO, true, true},
                        {PF_Quality_HI, true, false},
                        {PF_Quality_HI, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.quality << " " << c.wireframe);
    FakeHost host(40, 30);
    SetUpDveParams(host);
    host.in.quality = c.quality;
    host.Params()[kDveWireframe].u.bd.value = c.wireframe ? 1 : 0;
    host.Params()[kDveXScale].u.fd.value = 70 * F;
    host.Call(&DveMain, PF_Cmd_RENDER);
    int grey = 0, white = 0;
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        const PF_Pixel p = host.OutputPixel(x, y);
        if (p.alpha != 0 && p.red == 128) ++grey;
        if (p.alpha == 255 && p.red == 255 && p.green == 255 && p.blue == 255) ++white;
      }
    if (c.outlineOnly) {
      EXPECT_EQ(grey, 0);
      EXPECT_GT(white, 40);
    } else {
      EXPECT_GT(grey, 300);
      EXPECT_EQ(white, 0);
    }
  }
}

// An input layer the engine cannot address renders as nothing: the user is
// told why, and `main` still answers 0.
TEST(DveRender, AnInputTooWideIsReported) {
  FakeHost host(40, 30);
  SetUpDveParams(host);
  PF_LayerDef& input = host.InputParam().u.ld;
  std::vector<PF_Pixel> wide(5000 * 2);
  input.data = wide.data();
  input.width = 5000;
  input.height = 2;
  input.rowbytes = 5000 * 4;
  EXPECT_EQ(host.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  EXPECT_EQ(Message(host), kWorldTooWideMessage);
  EXPECT_EQ(host.Count(HostCall::kNewWorld), 0);
}

TEST(DveRender, AnInputTheHostCannotCopyIsReportedOnce) {
  FakeHost host(40, 30);
  SetUpDveParams(host);
  host.newWorldResult = PF_Err_OUT_OF_MEMORY;
  EXPECT_EQ(host.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  // The copy is asked for once however many faces want the layer.
  EXPECT_EQ(host.Count(HostCall::kNewWorld), 1);
  EXPECT_EQ(host.Count(HostCall::kStrcpy), 1);
}

TEST(DveRender, OpacityZeroDrawsNothing) {
  FakeHost host(16, 12);
  SetUpDveParams(host);
  host.Params()[kDveOpacity].u.fd.value = 0;
  host.Call(&DveMain, PF_Cmd_RENDER);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(host.OutputPixel(x, y).alpha, 0) << x << "," << y;
}

TEST(DveRender, DownsampledRenderFillsTheSmallerWorld) {
  FakeHost host(32, 24);
  SetUpDveParams(host);
  host.in.downsample_x = {1, 2};
  host.in.downsample_y = {1, 2};
  host.SetLayerSize(16, 12);
  host.in.width = 32;
  host.in.height = 24;
  host.Call(&DveMain, PF_Cmd_RENDER);
  EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  EXPECT_EQ(host.OutputPixel(8, 6).alpha, 253);
}

TEST(DveRender, AnAbortEndsTheRenderQuietly) {
  FakeHost host(16, 12);
  SetUpDveParams(host);
  host.stopProgressAt = 0;
  EXPECT_EQ(host.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  // The host asked to stop: nothing to report.
  EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  EXPECT_EQ(host.LiveWorlds(), 0);
}

// ---------------------------------------------------------------------------
// The built plug-in

class DvePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = std::make_unique<PluginModule>(DefaultPluginDir(), "KorvoFXDVE");
    if (!module_->Loaded()) GTEST_SKIP() << "KorvoFXDVE is not built: " << module_->Error();
  }
  std::unique_ptr<PluginModule> module_;
};

TEST_F(DvePlugin, ExportsOnlyMain) {
  EXPECT_NE(module_->Symbol("main"), nullptr);
  EXPECT_EQ(
      module_->Symbol("_ZN5korvo7DveMainEiP9PF_InDataP10PF_OutDataPP11PF_ParamDefP11PF_LayerDefPv"),
      nullptr);
  EXPECT_EQ(module_->Symbol("_ZN5korvo20CurrentEffectContextEv"), nullptr);
}

TEST_F(DvePlugin, AnswersAboutSetUpAndRender) {
  FakeHost host(16, 12);
  host.Call(module_->Entry(), PF_Cmd_ABOUT);
  EXPECT_EQ(Message(host), "Korvo FX DVE, v3.0\r");
  host.Call(module_->Entry(), PF_Cmd_GLOBAL_SETUP);
  EXPECT_EQ(host.out.my_version, 0x00180600u);
  EXPECT_NE(host.out.global_data, nullptr);
  host.Call(module_->Entry(), PF_Cmd_PARAMS_SETUP);
  EXPECT_EQ(host.out.num_params, 40);
  host.UseAddedParams();
  host.InputPixel(3, 4) = {255, 1, 2, 3};
  host.Call(module_->Entry(), PF_Cmd_RENDER);
  EXPECT_EQ(host.OutputPixel(3, 4).alpha, 253);
  EXPECT_EQ(host.OutputPixel(3, 4).blue, 3);
  host.Call(module_->Entry(), PF_Cmd_GLOBAL_SETDOWN);
  EXPECT_EQ(host.out.global_data, nullptr);
}

}  // namespace
}  // namespace korvo::testing
