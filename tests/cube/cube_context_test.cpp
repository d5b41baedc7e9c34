// The Cube through its `main` body and the recording fake host: its 36
// parameters, its face layers and their checkouts, its answers and a render
// of six layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dve/cube_context.h"
#include "dve/dve_host_adapter.h"
#include "dve/effect_context.h"
#include "dve/face_source.h"
#include "engine/param_ids.h"
#include "host_interface/host_adapter.h"
#include "host_interface/mem_handle.h"
#include "host_interface/param_call.h"
#include "host_interface/param_snapshot.h"
#include "platform/memory.h"
#include "tests/dve_host/dve_fixture.h"
#include "tests/support/fake_host.h"
#include "tests/support/golden_params.h"

namespace korvo::testing {
namespace {

using namespace param_id;

constexpr int32_t F = 65536;

void SetUpCubeParams(FakeHost& host) { SetUpParamsOf(host, &CubeMain); }

// The call published as the entry publishes it, for contexts built here.
class CubeContextTest : public ::testing::Test {
 protected:
  CubeContextTest() : host(24, 16) {
    SetUpCubeParams(host);
    Publish();
  }
  void Publish() {
    scope.reset();
    scope = std::make_unique<ScopedParamCall>(CallOf(host, pointers));
  }
  std::unique_ptr<CubeContext> Make(PF_Cmd command) {
    return std::make_unique<CubeContext>(command, &host.in, &host.out, pointers.data(),
                                         &host.Output(), nullptr);
  }

  FakeHost host;
  std::vector<PF_ParamDef*> pointers;
  std::unique_ptr<ScopedParamCall> scope;
};

// ---------------------------------------------------------------------------
// Parameters

using golden_params::Angle;
using golden_params::Check;
using golden_params::Expected;
using golden_params::Slider;

Expected Point(const char* n) { return {PF_Param_POINT, n, 50 * F, 50 * F, 0}; }
Expected Colour(const char* n, int32_t v) { return {PF_Param_COLOR, n, v, v, v}; }
Expected Layer(const char* n) { return {PF_Param_LAYER, n, PF_LayerDefault_MYSELF}; }

const Expected kGolden[] = {
    Slider("Cube Depth", F, 100 * F, 100 * F),
    Point("Position"),
    Slider("Distance", 0, 20 * F, F, 1),  // the Cube starts at 1.0
    Check("Lock Scale", 1, "Keep Proportional to X Scale"),
    Slider("X Scale", 0, 300 * F, 100 * F),
    Slider("Y Scale", 0, 300 * F, 100 * F),
    Angle("Tumble", 22 * F),
    Angle("Spin", 26 * F),
    Angle("Rotate", 0),
    Check("Pivot", 1, "Lock to Center"),
    Point("X Y Pivot"),
    Slider("Z Pivot", 0, 20 * F, 0, 1),
    Slider("Opacity", 0, 100 * F, 100 * F),
    Slider("Shadow Distance", 0, 150 * F, 0),
    Slider("Shadow Intensity", 0, 100 * F, 60 * F),
    Slider("Shadow Softness", 0, 100 * F, 10 * F),
    Angle("Shadow Angle", 135 * F),
    Colour("Shadow Color", 0),
    Point("Camera X Y"),
    Slider("Camera Z", 32768, 10 * F, 2 * F, 1),
    Point("Light X Y"),
    Slider("Light Z", -10 * F, 100 * F, 32768, 1),
    Slider("Ambient Light", 0, 200 * F, 100 * F),
    Slider("Diffuse Light", 0, 400 * F, 0),
    Slider("Specular Light", 0, 400 * F, 0),
    Slider("Light Falloff", 0, 150 * F, 16 * F),
    Colour("Light Color", 255),
    Slider("Cube Displacement", 0, 2 * F, 0),
    Layer("Front"),
    Layer("Back"),
    Layer("Left"),
    Layer("Top"),
    Layer("Right"),
    Layer("Bottom"),
    Check("Wireframe", 0, "Display as wireframe"),
};
static_assert(std::size(kGolden) == 35);

TEST(CubeParamsSetup, AddsTheGoldenThirtyFiveAndCountsThirtySix) {
  FakeHost host;
  host.Call(&CubeMain, PF_Cmd_PARAMS_SETUP);
  EXPECT_EQ(host.out.num_params, 36);
  ASSERT_EQ(host.addParams.size(), std::size(kGolden));
  for (size_t i = 0; i < std::size(kGolden); ++i) {
    const Expected& e = kGolden[i];
    const AddParamRecord& r = host.addParams[i];
    SCOPED_TRACE(e.name);
    golden_params::ExpectAddedAsGolden(r, e);
    switch (e.type) {
      case PF_Param_FIX_SLIDER:
      case PF_Param_ANGLE:
      case PF_Param_POINT:
      case PF_Param_CHECKBOX:
      case PF_Param_COLOR: break;
      case PF_Param_LAYER: EXPECT_EQ(r.def.u.ld.default_layer, e.a); break;
      default: ADD_FAILURE();
    }
  }
}

TEST_F(CubeContextTest, DepthAndDisplacementExport) {
  struct Case {
    int32_t depth, displacement;
    float depthValue;
    int16_t displacementKind;
  };
  const Case cases[] = {{100, 0, 1.0f, 0}, {1, 0, 0.01f, 0}, {50, 1, 0.5f, kInterpHold}};
  for (const Case& c : cases) {
    host.Params()[kCubeDepth].u.fd.value = c.depth * F;
    host.Params()[kCubeDisplacement].u.fd.value = c.displacement * F / 2;
    auto context = Make(PF_Cmd_RENDER);
    ParamSnapshot snapshot;
    context->ExportParams(snapshot);
    EXPECT_FLOAT_EQ(snapshot.Slot(kIdCubeDepth).AsFloat(), c.depthValue) << c.depth;
    EXPECT_EQ(snapshot.Slot(kIdCubeDisplacement).kind, c.displacementKind);
    EXPECT_FLOAT_EQ(snapshot.Slot(kIdCubeDisplacement).AsFloat(), c.displacement * 0.5f);
  }
}

TEST_F(CubeContextTest, CubeDefaultsExport) {
  auto context = Make(PF_Cmd_RENDER);
  ParamSnapshot snapshot;
  context->ExportParams(snapshot);
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdDistance).AsFloat(), 1.0f);
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdTumble).AsFloat(), 22.0f);
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdSpin).AsFloat(), 26.0f);
  // No border, crop or blend parameters: their ids keep their initial values.
  EXPECT_EQ(snapshot.Slot(kIdBorderWidth).kind, 0);
  EXPECT_EQ(snapshot.Slot(kIdCropRight).kind, 0);
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdCropRight).AsFloat(), 1.0f);
}

// ---------------------------------------------------------------------------
// Context operations

TEST_F(CubeContextTest, StatusAndAnswers) {
  auto context = Make(PF_Cmd_RENDER);
  EXPECT_EQ(context->Status(), 0);
  EXPECT_EQ(context->ParamCount(), 36);
  EXPECT_EQ(context->InputWorldCount(), 6);
  EXPECT_EQ(context->RenderShapeKind(), 1);
  EXPECT_FALSE(context->LockBlendChecked());
  EXPECT_FALSE(context->WireframeChecked());
  host.Params()[kCubeWireframe].u.bd.value = 1;
  EXPECT_TRUE(context->WireframeChecked());
  EXPECT_TRUE(context->LockScaleChecked());
  EXPECT_TRUE(context->LockToCenterChecked());
  EXPECT_EQ(CubeContext::FaceParamIndex(0), 29);
  EXPECT_EQ(CubeContext::FaceParamIndex(5), 34);
  // At render the faces wrap the host's layers: no copy mode.
  for (int32_t i = 0; i < 6; ++i) EXPECT_FALSE(context->InputWorld(i).CopyMode());
  auto setup = Make(PF_Cmd_PARAMS_SETUP);
  EXPECT_TRUE(setup->InputWorld(0).CopyMode());
}

TEST_F(CubeContextTest, LayerImageOnlyForFacesDuringRender) {
  host.SetCheckoutLayer(kCubeFirstFaceLayer + 2, 24, 16, {255, 9, 8, 7});
  ImageBuffer marker(ShortRect(0, 0, 2, 3));
  uint8_t* const base = marker.Base();
  auto setup = Make(PF_Cmd_PARAMS_SETUP);
  EXPECT_EQ(setup->GetLayerImage(2, marker), 0);
  EXPECT_EQ(marker.Base(), base);
  auto render = Make(PF_Cmd_RENDER);
  for (int16_t face : {6, -1, 100}) {
    EXPECT_EQ(render->GetLayerImage(face, marker), 0);
    EXPECT_EQ(marker.Base(), base);
  }
  EXPECT_EQ(host.Count(HostCall::kCheckoutParam), 0);

  ImageBuffer view;
  EXPECT_EQ(render->GetLayerImage(2, view), 0);
  ASSERT_TRUE(view.HasPixels());
  EXPECT_EQ(view.GetPixel(0, 0).red, 9);
  ASSERT_EQ(host.checkouts.size(), 1u);
  EXPECT_EQ(host.checkouts[0].index, 31);
  render.reset();
  EXPECT_EQ(host.checkins.size(), 1u);
}

// A face whose checkout failed is reported once and not asked for again.
TEST_F(CubeContextTest, AFailedFaceIsNotTriedAgain) {
  host.checkoutResult = PF_Err_OUT_OF_MEMORY;
  auto render = Make(PF_Cmd_RENDER);
  ImageBuffer image;
  EXPECT_EQ(render->GetLayerImage(1, image), PF_Err_OUT_OF_MEMORY);
  EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  const int64_t messages = host.Count(HostCall::kStrcpy);
  EXPECT_EQ(messages, 1);
  EXPECT_EQ(render->GetLayerImage(1, image), PF_Err_OUT_OF_MEMORY);
  EXPECT_FALSE(image.HasPixels());
  EXPECT_EQ(host.Count(HostCall::kCheckoutParam), 1);
  EXPECT_EQ(host.Count(HostCall::kStrcpy), messages);
  render.reset();
  EXPECT_EQ(host.Count(HostCall::kCheckinParam), 0);  // nothing was checked out
}

TEST_F(CubeContextTest, AFaceWhoseAttachFailsIsCheckedInAndNotRetried) {
  // The checkout succeeds but the layer is too wide to bind.
  host.SetCheckoutLayer(kCubeFirstFaceLayer, 5000, 2, {255, 1, 1, 1});
  auto render = Make(PF_Cmd_RENDER);
  ImageBuffer image;
  EXPECT_NE(render->GetLayerImage(0, image), 0);
  EXPECT_NE(render->GetLayerImage(0, image), 0);
  EXPECT_EQ(host.Count(HostCall::kCheckoutParam), 1);
  // The layer's own message, not "doubly checked out" for the second
  // request.
  EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  EXPECT_EQ(Message(host), kWorldTooWideMessage);
  EXPECT_EQ(host.Count(HostCall::kStrcpy), 1);
  render.reset();
  EXPECT_EQ(host.Count(HostCall::kCheckinParam), 1);
}

// A face layer with pixels that the Cube checked out but could not bind (its
// image, or the view of it, found no memory) is reported as the DVE reports
// its input, not left as an undrawn face; the layer is checked in.
TEST_F(CubeContextTest, AFaceLayerThatCannotBeBoundReportsTheMemoryError) {
  for (int64_t failing : {0, 1}) {  // the face world's image, then the view
    SCOPED_TRACE(failing);
    FakeHost host(24, 16);
    SetUpCubeParams(host);
    host.SetCheckoutLayer(kCubeFirstFaceLayer + 3, 24, 16, {255, 9, 8, 7});
    std::vector<PF_ParamDef*> pointers;
    ScopedParamCall call(CallOf(host, pointers));
    {
      CubeContext render(PF_Cmd_RENDER, &host.in, &host.out, pointers.data(), &host.Output(),
                         nullptr);
      DveHostAdapter adapter(render, kCubeDisplayName);
      EffectContext effect(adapter);
      ASSERT_EQ(effect.ErrorWord(), 0);
      ImageBuffer image;
      ArmAllocationFailure(failing);
      EXPECT_EQ(render.GetLayerImage(3, image), kWorldAttachFailed);
      ArmAllocationFailure(-1);
      EXPECT_FALSE(image.HasPixels());
      EXPECT_EQ(effect.ErrorWord(), kErrorMemory);
      EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
    }
    EXPECT_EQ(host.checkins.size(), host.checkouts.size());
  }
}

// A face whose checkout the host answers with an error: the error comes
// back and is reported as the DVE reports a failed input layer: out of
// memory as the memory error (3), anything else as the host error (9);
// nothing was checked out, so nothing is checked in.
TEST(CubeFaceCheckout, AFailedCheckoutIsReportedForWhatTheHostSaid) {
  struct Case {
    PF_Err answer;
    int16_t word;
  };
  for (const Case c :
       {Case{PF_Err_OUT_OF_MEMORY, kErrorMemory}, Case{PF_Err_INTERNAL_STRUCT_DAMAGED, kErrorHost},
        Case{PF_Err_INVALID_INDEX, kErrorHost}, Case{77, kErrorHost}}) {
    SCOPED_TRACE(c.answer);
    FakeHost host(24, 16);
    SetUpCubeParams(host);
    host.SetCheckoutLayer(kCubeFirstFaceLayer + 2, 24, 16, {255, 9, 8, 7});
    host.checkoutAnswers[kCubeFirstFaceLayer + 2] = c.answer;
    std::vector<PF_ParamDef*> pointers;
    ScopedParamCall call(CallOf(host, pointers));
    {
      CubeContext render(PF_Cmd_RENDER, &host.in, &host.out, pointers.data(), &host.Output(),
                         nullptr);
      DveHostAdapter adapter(render, kCubeDisplayName);
      EffectContext effect(adapter);
      ASSERT_EQ(effect.ErrorWord(), 0);
      ImageBuffer image;
      EXPECT_EQ(render.GetLayerImage(2, image), c.answer);
      EXPECT_FALSE(image.HasPixels());
      EXPECT_EQ(effect.ErrorWord(), c.word);
      EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
    }
    const auto failed = std::count_if(host.checkouts.begin(), host.checkouts.end(),
                                      [](const CheckoutRecord& r) { return r.answer != 0; });
    EXPECT_EQ(host.checkins.size() + static_cast<size_t>(failed), host.checkouts.size());
  }
}

TEST_F(CubeContextTest, RegisterFaceSourceKeepsFacesWithPixels) {
  host.SetCheckoutLayer(kCubeFirstFaceLayer + 4, 24, 16, {255, 9, 8, 7});
  auto render = Make(PF_Cmd_RENDER);
  // Track 3: a colour source that announces nothing on its own.
  FaceSource withLayer(3, 4);
  render->RegisterFaceSource(&withLayer);
  EXPECT_EQ(withLayer.HostFed(), 1);
  EXPECT_EQ(withLayer.MatteOpaque(), 0);
  EXPECT_EQ(withLayer.Keep(), 1);

  FaceSource noLayer(3, 1);  // parameter 30 holds no layer in the fake host
  render->RegisterFaceSource(&noLayer);
  EXPECT_EQ(noLayer.Keep(), 0);
  EXPECT_EQ(host.Count(HostCall::kCheckoutParam), 2);
  EXPECT_EQ(host.Count(HostCall::kCheckinParam), 2);

  host.checkoutResult = PF_Err_OUT_OF_MEMORY;
  FaceSource unknown(3, 2);
  render->RegisterFaceSource(&unknown);
  EXPECT_EQ(unknown.Keep(), 1);
  EXPECT_EQ(host.Count(HostCall::kCheckinParam), 2);

  // Only faces 0..5 are looked up; outside render nothing happens.
  const int64_t before = host.Count(HostCall::kCheckoutParam);
  FaceSource beyond(3, 6);
  render->RegisterFaceSource(&beyond);
  EXPECT_EQ(beyond.HostFed(), 0);
  render->RegisterFaceSource(nullptr);
  auto setup = Make(PF_Cmd_PARAMS_SETUP);
  FaceSource early(3, 0);
  setup->RegisterFaceSource(&early);
  EXPECT_EQ(early.HostFed(), 0);
  EXPECT_EQ(host.Count(HostCall::kCheckoutParam), before);
}

TEST_F(CubeContextTest, AdapterNamesTheCube) {
  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter adapter(*render, CubeTraits().displayName);
  char name[256];
  adapter.GetEffectName(name);
  EXPECT_STREQ(name, "Korvo FX Cube");
}

// ---------------------------------------------------------------------------
// Through main

TEST(CubeEntry, AboutAndGlobalSetUp) {
  FakeHost host;
  host.Call(&CubeMain, PF_Cmd_ABOUT);
  EXPECT_EQ(Message(host), "Korvo FX Cube, v3.0\r");
  host.Call(&CubeMain, PF_Cmd_GLOBAL_SETUP);
  EXPECT_EQ(host.out.my_version, 0x00180600u);
  EXPECT_EQ(host.out.out_flags, 0x41u);
  ASSERT_NE(host.out.global_data, nullptr);
  host.Call(&CubeMain, PF_Cmd_GLOBAL_SETDOWN);
  EXPECT_EQ(host.out.global_data, nullptr);
}

// Six layers of six colours: with the default tumble and spin the front,
// top and right faces show, each in its own colour, and every checkout is
// checked in again.
TEST(CubeEntry, SixLayersOnSixFaces) {
  FakeHost host(64, 48);
  SetUpCubeParams(host);
  const PF_Pixel colours[6] = {{255, 250, 0, 0},   {255, 0, 250, 0},   {255, 0, 0, 250},
                               {255, 250, 250, 0}, {255, 0, 250, 250}, {255, 250, 0, 250}};
  for (int f = 0; f < 6; ++f) host.SetCheckoutLayer(kCubeFirstFaceLayer + f, 64, 48, colours[f]);
  ASSERT_EQ(host.Call(&CubeMain, PF_Cmd_RENDER), PF_Err_NONE);
  EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  int counts[7] = {};
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const PF_Pixel p = host.OutputPixel(x, y);
      if (p.alpha < 200) continue;
      int face = 6;
      for (int f = 0; f < 6; ++f)
        if (std::abs(p.red - colours[f].red) < 60 && std::abs(p.green - colours[f].green) < 60 &&
            std::abs(p.blue - colours[f].blue) < 60)
          face = f;
      ++counts[face];
    }
  EXPECT_GT(counts[0], 200);  // front
  EXPECT_GT(counts[3], 100);  // top
  EXPECT_GT(counts[4], 100);  // right
  EXPECT_EQ(counts[1], 0);
  EXPECT_EQ(counts[2], 0);
  EXPECT_EQ(counts[5], 0);
  EXPECT_EQ(host.checkouts.size(), host.checkins.size());
  EXPECT_EQ(HostAdapter::LiveCount(), 0);
  EXPECT_EQ(CurrentEffectContext(), nullptr);
}

TEST(CubeEntry, AFaceWithoutALayerIsNotDrawn) {
  FakeHost host(64, 48);
  SetUpCubeParams(host);
  // Every face but the front shows red; the front has no layer.
  for (int f = 1; f < 6; ++f)
    host.SetCheckoutLayer(kCubeFirstFaceLayer + f, 64, 48, {255, 250, 0, 0});
  host.Call(&CubeMain, PF_Cmd_RENDER);
  // The front face's centre shows what lies behind it (the back face's
  // inside is not drawn) or nothing: never the black of an empty layer.
  const PF_Pixel centre = host.OutputPixel(20, 30);
  EXPECT_FALSE(centre.alpha > 200 && centre.red < 40 && centre.green < 40 && centre.blue < 40);
  EXPECT_EQ(host.checkouts.size(), host.checkins.size());
}

TEST(CubeEntry, FailedCheckoutsStayBalanced) {
  FakeHost host(32, 24);
  SetUpCubeParams(host);
  host.checkoutResult = PF_Err_OUT_OF_MEMORY;
  EXPECT_EQ(host.Call(&CubeMain, PF_Cmd_RENDER), PF_Err_NONE);
  // Registration asks once per face and the render once per face at most.
  EXPECT_LE(host.Count(HostCall::kCheckoutParam), 12);
  EXPECT_EQ(host.Count(HostCall::kCheckinParam), 0);
  EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
}

// A face layer whose checkout fails is reported as the DVE reports an input
// layer that fails with the same answer (the same flag and the same text,
// once); a face whose parameter holds no layer checks out fine and is
// simply not drawn, without a message. The error each one reports is the
// context test's below.
TEST(CubeEntry, AFaceWhoseCheckoutFailsIsReportedAsTheDveReportsItsInput) {
  struct Case {
    const char* what;
    PF_Err answer;  // the Cube's front-face checkout and the DVE's input copy
    bool shown;
  };
  const Case cases[] = {
      {"out of memory", PF_Err_OUT_OF_MEMORY, true},
      {"damaged", PF_Err_INTERNAL_STRUCT_DAMAGED, true},
      {"invalid index", PF_Err_INVALID_INDEX, true},
      {"no layer set", PF_Err_NONE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost dve(32, 24);
    SetUpDveParams(dve);
    dve.copyResult = c.answer;
    EXPECT_EQ(dve.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);

    FakeHost cube(32, 24);
    SetUpCubeParams(cube);
    // Every face has a layer but the front, which has one only where its
    // checkout fails.
    for (int f = 1; f < 6; ++f)
      cube.SetCheckoutLayer(kCubeFirstFaceLayer + f, 32, 24, {255, 250, 0, 0});
    if (c.answer != PF_Err_NONE) {
      cube.SetCheckoutLayer(kCubeFirstFaceLayer, 32, 24, {255, 0, 250, 0});
      cube.checkoutAnswers[kCubeFirstFaceLayer] = c.answer;
    }
    EXPECT_EQ(cube.Call(&CubeMain, PF_Cmd_RENDER), PF_Err_NONE);

    for (const FakeHost* host : {&dve, &cube}) {
      EXPECT_EQ((host->out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, c.shown);
      EXPECT_EQ(host->Count(HostCall::kStrcpy), c.shown ? 1 : 0);
    }
    EXPECT_EQ(Message(cube), Message(dve));
    // Every checkout that succeeded is checked in; none that failed is.
    const auto failed = std::count_if(cube.checkouts.begin(), cube.checkouts.end(),
                                      [](const CheckoutRecord& r) { return r.answer != 0; });
    EXPECT_EQ(cube.checkins.size() + static_cast<size_t>(failed), cube.checkouts.size());
    EXPECT_EQ(HostAdapter::LiveCount(), 0);
    EXPECT_EQ(CurrentEffectContext(), nullptr);
  }
}

// The quads' progress answers are not stops (the scan converter ignores
// them); a stop answered to the abort polls leaves no message and no layer
// checked out.
TEST(CubeEntry, AStopFromTheHostEndsQuietly) {
  FakeHost host(32, 24);
  SetUpCubeParams(host);
  for (int f = 0; f < 6; ++f)
    host.SetCheckoutLayer(kCubeFirstFaceLayer + f, 32, 24, {255, 200, 100, 50});
  host.stopProgressAt = 2;
  EXPECT_EQ(host.Call(&CubeMain, PF_Cmd_RENDER), PF_Err_NONE);
  EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  EXPECT_EQ(host.checkouts.size(), host.checkins.size());
}

}  // namespace
}  // namespace korvo::testing
