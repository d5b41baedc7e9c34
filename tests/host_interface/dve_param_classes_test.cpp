// The parameter classes the DVE and the Cube add to the shared set: the
// fine slider, the blend slider with its own range, the offset angle and
// the crop corner that mirrors another.
#include <gtest/gtest.h>

#include "call_fixture.h"
#include "engine/param_ids.h"
#include "host_interface/host_param.h"
#include "host_interface/param_snapshot.h"

namespace korvo::testing {
namespace {

using namespace param_id;

// One unit in the host's fixed-point values, 1.0 being 65536, so 0.5 is 32768 and 100 is 6553600.
constexpr int32_t kFix = 65536;

// Adds helpers that append host-side points, checkboxes and sliders and answer their indexes, so
// param objects built with those indexes read the stored values.
class DveParamClassTest : public CallFixture {
 protected:
  const PF_ParamDef& Added() {
    // Added reads the most recent add_param record; the expectation flags a test that added
    // nothing.
    EXPECT_FALSE(host.addParams.empty());
    return host.addParams.back().def;
  }
  int32_t HostPoint(int32_t x, int32_t y) {
    PF_ParamDef def{};
    def.param_type = PF_Param_POINT;
    def.u.td.x_value = x;
    def.u.td.y_value = y;
    return AddHostParam(def);
  }
  int32_t HostCheckbox(bool on) {
    PF_ParamDef def{};
    def.param_type = PF_Param_CHECKBOX;
    def.u.bd.value = on ? 1 : 0;
    return AddHostParam(def);
  }
  int32_t HostSlider(int32_t value) {
    PF_ParamDef def{};
    def.param_type = PF_Param_FIX_SLIDER;
    def.u.fd.value = value;
    return AddHostParam(def);
  }
};

TEST_F(DveParamClassTest, FineSliderShowsOneDecimal) {
  FineSliderParam camera(1, 2, "Camera Z", kIdCameraZ);
  camera.SetFlavor(ParamFlavor::kDve);
  EXPECT_EQ(camera.Precision(), 1);
  ASSERT_EQ(camera.AddToHost(), 0);
  // The camera row's 0.5..10 range and default 2 arrive as 0.5, 10 and 2 times 65536, shown with
  // one decimal.
  EXPECT_EQ(Added().u.fd.precision, 1);
  EXPECT_EQ(Added().u.fd.valid_min, 32768);
  EXPECT_EQ(Added().u.fd.valid_max, 655360);
  EXPECT_EQ(Added().u.fd.default_value, 131072);
}

TEST_F(DveParamClassTest, BlendSliderUsesItsOwnRangeUnscaled) {
  // Scale mode 3 with divisor 100 would scale a descriptor range; the blend
  // slider's own range is already in host units.
  BlendSliderParam blend(1, 1, "Blend Left", kIdBlendLeft, 0.0f, 0.0f, 100.0f);
  blend.SetFlavor(ParamFlavor::kDve);
  blend.SetScaleMode(SliderParam::kScaleDivisor);
  blend.SetDivisor(100);
  ASSERT_EQ(blend.AddToHost(), 0);
  // The given 0..100 range goes over as 0..6553600, untouched by the divisor that would apply to a
  // descriptor range.
  EXPECT_EQ(Added().u.fd.valid_min, 0);
  EXPECT_EQ(Added().u.fd.valid_max, 6553600);
  EXPECT_EQ(Added().u.fd.slider_max, 6553600);
  EXPECT_EQ(Added().u.fd.default_value, 0);
  EXPECT_EQ(blend.ScaleMode(), SliderParam::kScaleDivisor);

  BlendSliderParam depth(1, 1, "Cube Depth", kIdCubeDepth, 100.0f, 1.0f, 100.0f);
  depth.SetScaleMode(SliderParam::kScaleDivisor);
  depth.SetDivisor(100);
  ASSERT_EQ(depth.AddToHost(), 0);
  // Minimum 1 and default 100 become 65536 and 6553600.
  EXPECT_EQ(Added().u.fd.valid_min, 65536);
  EXPECT_EQ(Added().u.fd.default_value, 6553600);

  // Exports like a slider: host value / divisor.
  for (auto [host100, expected] :
       {std::pair{100, 1.0f}, std::pair{1, 0.01f}, std::pair{50, 0.5f}}) {
    // Host slider values 100, 1 and 50 are divided by 100 on export, giving 1.0, 0.01 and 0.5,
    // each with kind kInterpHold.
    const int32_t index = HostSlider(host100 * kFix);
    BlendSliderParam read(index, 1, "Cube Depth", kIdCubeDepth, 100.0f, 1.0f, 100.0f);
    read.SetScaleMode(SliderParam::kScaleDivisor);
    read.SetDivisor(100);
    ParamSnapshot snapshot;
    read.ExportToSnapshot(snapshot);
    EXPECT_FLOAT_EQ(snapshot.Slot(kIdCubeDepth).AsFloat(), expected) << host100;
    EXPECT_EQ(snapshot.Slot(kIdCubeDepth).kind, kInterpHold);
  }
}

TEST_F(DveParamClassTest, OffsetAngleShowsNinetyDegreesMore) {
  OffsetAngleParam angle(1, 1, "Shadow Angle", kIdShadowAngle, 90.0f);
  ASSERT_EQ(angle.AddToHost(), 0);
  // The host sees the angle plus the 90-degree offset, 135 here; ExportToSnapshot subtracts the
  // offset, so a host value of 135 exports 45.
  EXPECT_EQ(Added().u.ad.default_value, 135 * kFix);
  PF_ParamDef def{};
  def.param_type = PF_Param_ANGLE;
  def.u.ad.value = 135 * kFix;
  const int32_t index = AddHostParam(def);
  OffsetAngleParam read(index, 1, "Shadow Angle", kIdShadowAngle, 90.0f);
  ParamSnapshot snapshot;
  read.ExportToSnapshot(snapshot);
  EXPECT_EQ(snapshot.Slot(kIdShadowAngle).AsFloat(), 45.0f);
}

// One row of the mirrored-crop table, run on a 100 x 50 downsampled layer.
struct MirrorCase {
  int32_t x, y;    // the leading corner in pixels
  bool checked;    // the symmetry checkbox
  int32_t mirror;  // the object's mirror flag
  // Nonzero lets the mirrored point leave the layer instead of being clamped to it.
  int32_t unrestricted;
  float ex, ey;  // exported fractions
};

class CropMirror : public DveParamClassTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(CropMirror, ExportsThePointReflectedThroughTheCentre) {
  const MirrorCase& c = GetParam();
  downsampledWidth = 100;
  downsampledHeight = 50;
  // The leader, checkbox and own point are appended in that order; without mirroring the
  // bottom-right param exports its own point (80, 40) as 0.8 and 0.8.
  const int32_t leader = HostPoint(c.x * kFix, c.y * kFix);
  const int32_t box = HostCheckbox(c.checked);
  const int32_t own = HostPoint(80 * kFix, 40 * kFix);
  PointParam topLeft(leader, 1, "Crop Top Left", kIdCropLeft, kIdCropTop, 0);
  CheckboxParam symmetric(box, 1, "Symmetical crop", "Only Use Top Left", false);
  CropPointParam bottomRight(own, 1, "Crop Bottom Right", kIdCropRight, kIdCropBottom,
                             c.unrestricted, &topLeft, &symmetric, c.mirror);
  ParamSnapshot snapshot;
  // ExportToSnapshot writes both fractions with kind kInterpHold whether it takes its own point or
  // the reflection.
  bottomRight.ExportToSnapshot(snapshot);
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdCropRight).AsFloat(), c.ex);
  EXPECT_FLOAT_EQ(snapshot.Slot(kIdCropBottom).AsFloat(), c.ey);
  EXPECT_EQ(snapshot.Slot(kIdCropRight).kind, kInterpHold);
  EXPECT_EQ(snapshot.Slot(kIdCropBottom).kind, kInterpHold);
}

// Leader (10, 20) mirrors to (100 - 10, 50 - 20) = (90, 30), exported as 0.9 and 0.6; leader (-10,
// 60) mirrors to (110, -10), or 1.1 and -0.2, which the restricted case clamps to 1.0 and 0.0.
INSTANTIATE_TEST_SUITE_P(Cases, CropMirror,
                         ::testing::Values(MirrorCase{10, 20, true, 1, 0, 0.9f, 0.6f},
                                           // Off, or no mirror flag: the corner's own point.
                                           MirrorCase{10, 20, false, 1, 0, 0.8f, 0.8f},
                                           MirrorCase{10, 20, true, 0, 0, 0.8f, 0.8f},
                                           // Restricted: the mirror lands inside the layer.
                                           MirrorCase{-10, 60, true, 1, 0, 1.0f, 0.0f},
                                           MirrorCase{-10, 60, true, 1, 1, 1.1f, -0.2f}));

TEST_F(DveParamClassTest, CropMirrorOnAnEmptyLayerExportsZero) {
  // A zero-size layer leaves no size to divide by, and both fractions export as 0 even with
  // mirroring on.
  downsampledWidth = 0;
  downsampledHeight = 0;
  const int32_t leader = HostPoint(10 * kFix, 20 * kFix);
  const int32_t box = HostCheckbox(true);
  const int32_t own = HostPoint(0, 0);
  PointParam topLeft(leader, 1, "Crop Top Left", kIdCropLeft, kIdCropTop, 0);
  CheckboxParam symmetric(box, 1, "Symmetical crop", "Only Use Top Left", false);
  CropPointParam bottomRight(own, 1, "Crop Bottom Right", kIdCropRight, kIdCropBottom, 0, &topLeft,
                             &symmetric, 1);
  ParamSnapshot snapshot;
  bottomRight.ExportToSnapshot(snapshot);
  EXPECT_EQ(snapshot.Slot(kIdCropRight).AsFloat(), 0.0f);
  EXPECT_EQ(snapshot.Slot(kIdCropBottom).AsFloat(), 0.0f);
}

}  // namespace
}  // namespace korvo::testing
