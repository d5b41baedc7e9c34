// The DVE's 40 parameters as the host receives them, a failing add_param,
// and the export of the host's values into a snapshot.
#include <gtest/gtest.h>

#include <cstring>

#include "dve_fixture.h"
#include "engine/param_ids.h"
#include "host_interface/host_param.h"
#include "host_interface/param_snapshot.h"
#include "tests/support/golden_params.h"

namespace korvo::testing {
namespace {

using namespace param_id;

// 1.0 in the host's 16.16 fixed point, so 50 * F is 50.0 and 131072 is 2.0.
constexpr int32_t F = 65536;

using golden_params::Angle;
using golden_params::Check;
using golden_params::Expected;
using golden_params::Slider;

// For points, the third number is the restrict flag, set to 1 only on the two crop corners.
Expected Point(const char* n, int32_t x, int32_t y, int32_t restrict) {
  return {PF_Param_POINT, n, x, y, restrict};
}
Expected Colour(const char* n, int32_t r, int32_t g, int32_t b) {
  return {PF_Param_COLOR, n, r, g, b};
}

// Parameters 1 to 39 in 16.16 host units.
const Expected kGolden[] = {
    Point("Position", 50 * F, 50 * F, 0),
    Slider("Distance", 0, 20 * F, 0, 1),
    Slider("Opacity", 0, 100 * F, 100 * F),
    Check("Lock Scale", 1, "Keep Proportional to X Scale"),
    Slider("X Scale", 0, 300 * F, 100 * F),
    Slider("Y Scale", 0, 300 * F, 100 * F),
    Angle("Tumble", 0),
    Angle("Spin", 0),
    Angle("Rotate", 0),
    Check("Pivot", 1, "Lock to Center"),
    Point("X Y Pivot", 50 * F, 50 * F, 0),
    Slider("Z Pivot", 0, 20 * F, 0, 1),
    Slider("Border Width", 0, 150 * F, 0),
    Slider("Border Opacity", 0, 100 * F, 100 * F),
    Slider("Border Softness", 0, 100 * F, 25 * F),
    Colour("Border Color", 0, 0, 0),
    Slider("Shadow Distance", 0, 150 * F, 0),
    Slider("Shadow Intensity", 0, 100 * F, 60 * F),
    Slider("Shadow Softness", 0, 100 * F, 10 * F),
    Angle("Shadow Angle", 135 * F),
    Colour("Shadow Color", 0, 0, 0),
    Point("Camera X Y", 50 * F, 50 * F, 0),
    Slider("Camera Z", 32768, 655360, 131072, 1),
    Point("Light X Y", 50 * F, 50 * F, 0),
    Slider("Light Z", -10 * F, 100 * F, 32768, 1),
    Slider("Ambient Light", 0, 200 * F, 100 * F),
    Slider("Diffuse Light", 0, 400 * F, 0),
    Slider("Specular Light", 0, 400 * F, 0),
    Slider("Light Falloff", 0, 150 * F, 16 * F),
    Colour("Light Color", 255, 255, 255),
    Check("Symmetical crop", 0, "Only Use Top Left"),
    Point("Crop Top Left", 0, 0, 1),
    Point("Crop Bottom Right", 100 * F, 100 * F, 1),
    Check("Lock Blend", 1, "Blend All"),
    Slider("Blend Left", 0, 6553600, 0),
    Slider("Blend Top", 0, 6553600, 0),
    Slider("Blend Right", 0, 6553600, 0),
    Slider("Blend Bottom", 0, 6553600, 0),
    Check("Wireframe", 0, "Display as wireframe"),
};
// 39 added parameters against a count of 40: the extra one is the input layer the host holds ahead
// of them.
static_assert(std::size(kGolden) == 39);

TEST(DveParamsSetup, AddsTheGoldenThirtyNineAndCountsForty) {
  FakeHost host;
  host.Call(&DveMain, PF_Cmd_PARAMS_SETUP);
  // A clean set-up reports 40 and raises no error flag.
  EXPECT_EQ(host.out.num_params, 40);
  EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  ASSERT_EQ(host.addParams.size(), std::size(kGolden));
  for (size_t i = 0; i < std::size(kGolden); ++i) {
    const Expected& e = kGolden[i];
    const AddParamRecord& r = host.addParams[i];
    SCOPED_TRACE(e.name);
    // Each add_param record must carry index -1 and the host's own effect reference.
    EXPECT_EQ(r.index, -1);
    EXPECT_EQ(r.effectRef, host.EffectRef());
    golden_params::ExpectAddedAsGolden(r, e);
    // The values and the ranges shown match the defaults and valid ranges.
    switch (e.type) {
      case PF_Param_FIX_SLIDER:
        // Sliders keep min, max and default in the first, second and third number.
        EXPECT_EQ(r.def.u.fd.slider_min, e.a);
        EXPECT_EQ(r.def.u.fd.slider_max, e.b);
        EXPECT_EQ(r.def.u.fd.value, e.c);
        break;
      case PF_Param_ANGLE: EXPECT_EQ(r.def.u.ad.value, e.a); break;
      // Points get no check beyond ExpectAddedAsGolden.
      case PF_Param_POINT: break;
      case PF_Param_CHECKBOX: EXPECT_EQ(r.def.u.bd.value, e.a); break;
      case PF_Param_COLOR: EXPECT_EQ(r.def.u.cd.default_value.green, e.b); break;
      default: ADD_FAILURE() << "unexpected type";
    }
  }
}

// A render command's context over `host`'s parameters, with the call
// published while it lives.
struct RenderContextOf {
  // Declaration order matters: pointers exists before CallOf receives it, and context is built
  // only after scope, from pointers.data(). Reordering the fields would hand context a pointer
  // taken too early.
  explicit RenderContextOf(FakeHost& host)
      : scope(CallOf(host, pointers)),
        context(PF_Cmd_RENDER, &host.in, &host.out, pointers.data(), &host.Output(), nullptr) {}
  std::vector<PF_ParamDef*> pointers;
  ScopedParamCall scope;
  CommandContext context;
};

// add_param call k fails: parameter k + 1 is the one refused, so the host
// holds the input layer and k parameters.
class DveParamsFailure : public ::testing::TestWithParam<int> {};

TEST_P(DveParamsFailure, StopsReportsAndCountsWhatWasAdded) {
  const int k = GetParam();
  FakeHost host;
  host.failAddParamAt = k;
  // A refused add_param still lets main answer PF_Err_NONE. The failure shows only in the error
  // flag.
  EXPECT_EQ(host.Call(&DveMain, PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
  // k calls succeed and call k is refused, so k + 1 calls are recorded. num_params counts the
  // input layer plus the k added.
  EXPECT_EQ(host.Count(HostCall::kAddParam), k + 1);
  EXPECT_EQ(host.out.num_params, k + 1);
  EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
}

// The first parameter refused, one in the middle, and the last of the 39.
INSTANTIATE_TEST_SUITE_P(At, DveParamsFailure, ::testing::Values(0, 5, 38));

// The composition-free parameters at their defaults export these values on
// a 16 x 12 layer.
TEST(DveExportParams, OverwritesOnlyExportedIdsAndResetsTheRest) {
  FakeHost host(16, 12);
  SetUpDveParams(host);
  RenderContextOf render(host);
  CommandContext& context = render.context;
  ASSERT_EQ(context.Status(), 0);

  ParamSnapshot snapshot;
  // Every slot is filled with 77 and kind 9. A slot ExportParams never touches would keep them, so
  // the checks below can tell reset slots from untouched ones.
  for (int16_t id = 0; id < kParamIdCount; ++id) {
    snapshot.SetSlotFloat(id, 77.0f);
    snapshot.SetSlotKind(id, 9);
  }
  // flags must come back as set: ExportParams leaves them alone.
  snapshot.flags = 1;
  context.ExportParams(snapshot);

  EXPECT_EQ(snapshot.time, 0.0f);
  EXPECT_EQ(snapshot.flags, 1);  // the flags are the render road's business
  // No parameter feeds 20 (trail count), 31..38 (track crop and softness)
  // or 46 (its initial value 50 differs from its default 0).
  for (int16_t id : {20, 31, 34, 38, 46, 100}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(snapshot.Slot(id).kind, 0);
    EXPECT_EQ(snapshot.Slot(id).AsFloat(), ParamDescriptorTable::Row(id).initial);
  }
  struct Exported {
    int16_t id;
    float value;
  };
  const Exported exported[] = {{0, 100.0f}, {1, 100.0f}, {2, 100.0f}, {3, 0.5f},  {4, 0.5f},
                               {15, 45.0f}, {19, 0.0f},  {23, 0.0f},  {24, 0.0f}, {25, 1.0f},
                               {26, 1.0f},  {27, 0.0f},  {41, 2.0f},  {51, 0.5f}, {56, 16.0f}};
  for (const Exported& e : exported) {
    SCOPED_TRACE(e.id);
    // Every exported slot is marked kInterpHold.
    EXPECT_EQ(snapshot.Slot(e.id).kind, kInterpHold);
    EXPECT_FLOAT_EQ(snapshot.Slot(e.id).AsFloat(), e.value);
  }
  // Colours travel as their four bytes.
  EXPECT_EQ(snapshot.Slot(kIdLightColor).kind, kInterpHold);
  // The default white light becomes four bytes of 255, alpha included, compared as one packed
  // word.
  EXPECT_EQ(snapshot.Slot(kIdLightColor).AsPixel().Word(), Pixel(255, 255, 255, 255).Word());
}

// On a 100 x 50 layer, a top-left corner of (10, 20) becomes 0.1 and 0.4. The mirror gives right 1
// - 0.1 = 0.9 and bottom 1 - 0.4 = 0.6, and the Crop Bottom Right parameter is not used.
TEST(DveExportParams, SymmetricalCropMirrorsTheTopLeftCorner) {
  FakeHost host(100, 50);
  SetUpDveParams(host);
  host.Params()[kDveSymmetricalCrop].u.bd.value = 1;
  host.Params()[kDveCropTopLeft].u.td.x_value = 10 * F;
  host.Params()[kDveCropTopLeft].u.td.y_value = 20 * F;
  RenderContextOf render(host);
  CommandContext& context = render.context;
  ParamSnapshot snapshot;
  context.ExportParams(snapshot);
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdCropLeft).AsFloat(), 0.1f);
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdCropTop).AsFloat(), 0.4f);
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdCropRight).AsFloat(), 0.9f);
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdCropBottom).AsFloat(), 0.6f);
}

TEST(DveExportParams, LockedBlendAndScaleFollowTheirLeaders) {
  FakeHost host(16, 12);
  SetUpDveParams(host);
  // 50 on a 0 to 100 blend slider exports as 0.5, copied to all four blend ids 27 to 30.
  host.Params()[kDveBlendLeft].u.fd.value = 50 * F;  // Lock Blend is on
  host.Params()[kDveXScale].u.fd.value = 150 * F;    // Lock Scale is on
  host.Params()[kDveYScale].u.fd.value = 20 * F;
  RenderContextOf render(host);
  CommandContext& context = render.context;
  ParamSnapshot snapshot;
  context.ExportParams(snapshot);
  for (int16_t id : {27, 28, 29, 30}) EXPECT_FLOAT_EQ(snapshot.Slot(id).AsFloat(), 0.5f) << id;
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdYScale).AsFloat(), 150.0f);

  // The same context is exported again after the change and sees it. ExportParams therefore reads
  // the host's parameters on each call, so with Lock Scale off Y Scale exports its own 20.
  host.Params()[kDveLockScale].u.bd.value = 0;
  context.ExportParams(snapshot);
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdYScale).AsFloat(), 20.0f);
}

}  // namespace
}  // namespace korvo::testing
