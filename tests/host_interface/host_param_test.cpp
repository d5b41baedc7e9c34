/*
 * Tests the host parameter classes against a recording fake host bound as the current call. Each
 * class converts between the engine's descriptor rows and the host's fixed-point definitions:
 * AddToHost sends a definition built from the row's range, default or initial value, scaled by
 * scale mode, divisor and flavour; the getters read the host's stored value back; ExportToSnapshot
 * writes the engine value into the snapshot slot of the param's engine id. The shared param flags
 * are read when a param is constructed, so the fixture restores them to 0x20 after every test.
 */
#include "engine/param_ids.h"
#include "host_interface/host_param.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "plugin_framework/framework_params.h"
#include "tests/host_interface/call_fixture.h"

namespace korvo {
namespace {

using namespace param_id;

using testing::CallFixture;
using testing::HostCall;

// Fixed-point one: 100 * kFix is 6553600 and kFix / 2 is 0.5.
constexpr int32_t kFix = 65536;

class HostParamTest : public CallFixture {
 protected:
  // SetParamFlags sets shared state read at param construction, so resetting it keeps one test's
  // flags from leaking into the next.
  ~HostParamTest() override { SetParamFlags(0x20); }

  // The definition the host received from the last add_param.
  const PF_ParamDef& Added() {
    EXPECT_FALSE(host.addParams.empty());
    return host.addParams.back().def;
  }

  // A host slider definition holding only a raw fixed-point value, for params that read back from
  // the host.
  PF_ParamDef SliderDef(PF_Fixed value) {
    PF_ParamDef def{};
    def.param_type = PF_Param_FIX_SLIDER;
    def.u.fd.value = value;
    return def;
  }
};

TEST_F(HostParamTest, SliderOnRow102ShowsTheInitialValue) {
  SliderParam slider(1, 1, "Wrap %", kIdSphereWrap);
  ASSERT_EQ(slider.AddToHost(), 0);
  ASSERT_EQ(host.addParams.size(), 1u);
  EXPECT_EQ(host.addParams[0].index, -1);
  EXPECT_EQ(host.addParams[0].name, "Wrap %");
  const PF_ParamDef& d = Added();
  EXPECT_EQ(d.param_type, PF_Param_FIX_SLIDER);
  EXPECT_EQ(d.u.fd.valid_min, 0);
  EXPECT_EQ(d.u.fd.slider_min, 0);
  EXPECT_EQ(d.u.fd.valid_max, 6553600);
  EXPECT_EQ(d.u.fd.slider_max, 6553600);
  // Row 102 has default 0 and initial 100; both the host default and the value take the initial,
  // 100 * kFix.
  EXPECT_EQ(d.u.fd.default_value, 100 * kFix);
  EXPECT_EQ(d.u.fd.value, 100 * kFix);
  EXPECT_EQ(d.u.fd.precision, 0);
  EXPECT_EQ(d.u.fd.value_str[0], '\0');
}

TEST_F(HostParamTest, ScaledSliderHasTwoDecimals) {
  ScaledSliderParam slider(2, 1, "Size", 102, SliderParam::kScaleNone);
  ASSERT_EQ(slider.AddToHost(), 0);
  // Against a plain slider, ScaledSliderParam shows two decimals, sets no display flags, has no
  // second engine id and starts with divisor 1.
  EXPECT_EQ(Added().u.fd.precision, 2);
  EXPECT_EQ(Added().u.fd.display_flags, 0);
  EXPECT_EQ(Added().u.fd.valid_max, 100 * kFix);
  EXPECT_EQ(Added().u.fd.default_value, 100 * kFix);
  EXPECT_EQ(slider.EngineIdY(), -1);
  EXPECT_EQ(slider.Divisor(), 1);
}

TEST_F(HostParamTest, ScaleHundredWithDividedRange) {
  ScaledSliderParam slider(1, 1, "Range End", 107, SliderParam::kScaleDivisor);
  slider.SetDivisor(100);
  slider.SetDivideRange(true);
  ASSERT_EQ(slider.AddToHost(), 0);
  // Row 107 runs 0..1.25 with initial 0.25; times the divisor 100 that is 0..125 and 25 on the
  // host.
  EXPECT_EQ(Added().u.fd.valid_min, 0);
  EXPECT_EQ(Added().u.fd.valid_max, 125 * kFix);
  EXPECT_EQ(Added().u.fd.default_value, 25 * kFix);

  const int32_t index = AddHostParam(SliderDef(70 * kFix));
  ScaledSliderParam read(index, 1, "Range End", 107, SliderParam::kScaleDivisor);
  read.SetDivisor(100);
  read.SetDivideRange(true);
  // GetValue divides the raw fixed value: 70 * 65536 = 4587520, / 100 = 45875; GetValueFloat is
  // then 45875 / 65536, about 0.69999, not exactly 0.7.
  EXPECT_EQ(read.GetValue(), 70 * kFix / 100);  // integer division of the raw value
  EXPECT_NEAR(read.GetValueFloat(), 0.7f, 1e-4);
  EXPECT_EQ(read.GetValueFloat(), 45875.0f / 65536.0f);
}

TEST_F(HostParamTest, ScaleHundredWithoutDividedRangeExportsAFraction) {
  const int32_t index = AddHostParam(SliderDef(50 * kFix));
  SliderParam slider(index, 1, "Light Z", kIdLightZ);
  slider.SetScaleMode(SliderParam::kScaleDivisor);
  slider.SetDivisor(100);
  // Without the range flag GetValueFloat stays the raw 50, and only the export divides: 50 / 100 =
  // 0.5.
  EXPECT_EQ(slider.GetValueFloat(), 50.0f);
  ParamSnapshot snapshot;
  slider.ExportToSnapshot(snapshot);
  EXPECT_EQ(snapshot.Slot(kIdLightZ).AsFloat(), 0.5f);
  EXPECT_EQ(snapshot.Slot(kIdLightZ).kind, 4);

  // The host range is not scaled when the range flag is clear; the default is.
  ASSERT_EQ(slider.AddToHost(), 0);
  EXPECT_EQ(Added().u.fd.valid_min, -10 * kFix);
  EXPECT_EQ(Added().u.fd.valid_max, 100 * kFix);
  EXPECT_EQ(Added().u.fd.default_value, 50 * kFix);

  // A zero divisor exports 0, never a fault.
  slider.SetDivisor(0);
  slider.ExportToSnapshot(snapshot);
  EXPECT_EQ(snapshot.Slot(kIdLightZ).AsFloat(), 0.0f);
}

// The export divides once: a value the divide-range flag already divided is
// not divided by the divisor again.
TEST_F(HostParamTest, ExportOfEveryScaleModeDividesOnce) {
  struct Case {
    int32_t mode;
    bool divideRange;
    float exported;
  };
  // DVE flavour on a 640 x 480 composition, host value 70, divisor 100.
  const Case cases[] = {
      {SliderParam::kScaleNone, false, 70.0f},
      {SliderParam::kScaleNone, true, 45875.0f / 65536.0f},
      {SliderParam::kScaleWidth, false, 70.0f / 640.0f},
      {SliderParam::kScaleWidth, true, static_cast<float>(45875.0 / 65536.0 / 640.0)},
      {SliderParam::kScaleHeight, false, static_cast<float>(70.0 / 480.0)},
      {SliderParam::kScaleHeight, true, static_cast<float>(45875.0 / 65536.0 / 480.0)},
      {SliderParam::kScaleDivisor, false, 0.7f},
      {SliderParam::kScaleDivisor, true, 45875.0f / 65536.0f},  // 0.7, not 0.007
  };
  // Host value 70: with divide-range the getter already yields 45875 / 65536, so width and height
  // modes divide that by 640 or 480 and divisor mode keeps it; without it the raw 70 is divided by
  // 640, 480 or 100.
  const int32_t index = AddHostParam(SliderDef(70 * kFix));
  for (const Case& c : cases) {
    ScaledSliderParam slider(index, 1, "Range End", 107, c.mode);
    slider.SetFlavor(ParamFlavor::kDve);
    slider.SetDivisor(100);
    slider.SetDivideRange(c.divideRange);
    ParamSnapshot snapshot;
    slider.ExportToSnapshot(snapshot);
    EXPECT_FLOAT_EQ(snapshot.Slot(107).AsFloat(), c.exported)
        << "mode " << c.mode << " divide-range " << c.divideRange;
  }
}

TEST_F(HostParamTest, FrameworkSliderDoesNotScaleByTheComposition) {
  const int32_t index = AddHostParam(SliderDef(320 * kFix));
  // The default flavour ignores the 640 x 480 composition: width and height modes send the
  // position row's -100..100 and default 0.5 unchanged and export the raw 320.
  for (int32_t mode : {SliderParam::kScaleWidth, SliderParam::kScaleHeight}) {
    host.addParams.clear();
    SliderParam slider(index, 1, "Center X", kIdPositionX);
    slider.SetScaleMode(mode);
    slider.SetDivideRange(true);
    ASSERT_EQ(slider.AddToHost(), 0);
    EXPECT_EQ(Added().u.fd.valid_min, -100 * kFix) << mode;
    EXPECT_EQ(Added().u.fd.valid_max, 100 * kFix) << mode;
    EXPECT_EQ(Added().u.fd.default_value, kFix / 2) << mode;
    ParamSnapshot snapshot;
    slider.ExportToSnapshot(snapshot);
    EXPECT_EQ(snapshot.Slot(kIdPositionX).AsFloat(), 320.0f) << mode;
  }
}

TEST_F(HostParamTest, DveSliderScalesByTheComposition) {
  const int32_t index = AddHostParam(SliderDef(320 * kFix));
  SliderParam slider(index, 1, "Range End", 107);  // 0..1.25, initial 0.25
  slider.SetFlavor(ParamFlavor::kDve);
  slider.SetScaleMode(SliderParam::kScaleWidth);
  slider.SetDivideRange(true);
  // DVE flavour multiplies row 107's 0..1.25 and initial 0.25 by the width 640, giving 0..800 and
  // 160.
  ASSERT_EQ(slider.AddToHost(), 0);
  EXPECT_EQ(Added().u.fd.valid_min, 0);
  EXPECT_EQ(Added().u.fd.valid_max, 800 * kFix);
  EXPECT_EQ(Added().u.fd.default_value, 160 * kFix);
  ParamSnapshot snapshot;
  slider.ExportToSnapshot(snapshot);
  // The export divides the host value by the width, 320 / 640 = 0.5; in height mode it is 320 /
  // 480.
  EXPECT_EQ(snapshot.Slot(107).AsFloat(), 0.5f);

  slider.SetScaleMode(SliderParam::kScaleHeight);
  slider.ExportToSnapshot(snapshot);
  EXPECT_EQ(snapshot.Slot(107).AsFloat(), 320.0f / 480.0f);

  // Bind publishes the zero height; the export then writes 0 rather than dividing by it.
  compHeight = 0.0f;
  Bind();
  slider.ExportToSnapshot(snapshot);
  EXPECT_EQ(snapshot.Slot(107).AsFloat(), 0.0f);
}

TEST_F(HostParamTest, LinkedSliderExportsItsLinkWhileTheCheckboxIsOn) {
  const int32_t xIndex = AddHostParam(SliderDef(150 * kFix));
  const int32_t yIndex = AddHostParam(SliderDef(40 * kFix));
  PF_ParamDef box{};
  box.param_type = PF_Param_CHECKBOX;
  box.u.bd.value = 1;
  const int32_t boxIndex = AddHostParam(box);

  SliderParam xScale(xIndex, 1, "X Scale", kIdXScale);
  CheckboxParam lock(boxIndex, 1, "Lock Scale", "Keep Proportional to X Scale", true);
  SliderParam yScale(yIndex, 1, "Y Scale", kIdYScale, &xScale, &lock);
  ParamSnapshot snapshot;
  // While the lock checkbox is on, Y exports X's host value 150 instead of its own 40; turning the
  // box off restores 40.
  yScale.ExportToSnapshot(snapshot);
  EXPECT_EQ(snapshot.Slot(kIdYScale).AsFloat(), 150.0f);

  host.Params()[boxIndex].u.bd.value = 0;
  yScale.ExportToSnapshot(snapshot);
  EXPECT_EQ(snapshot.Slot(kIdYScale).AsFloat(), 40.0f);
}

TEST_F(HostParamTest, SetValueWritesTheHostDefinition) {
  const int32_t index = AddHostParam(SliderDef(0));
  SliderParam slider(index, 1, "Opacity", kIdOpacity);
  // SetValue writes straight into the bound host array and marks the definition as changed.
  slider.SetValue(33 * kFix);
  EXPECT_EQ(host.Params()[index].u.fd.value, 33 * kFix);
  EXPECT_EQ(host.Params()[index].change_flags, PF_ChangeFlag_CHANGED_VALUE);
}

TEST_F(HostParamTest, DividedValueNeverOverflows) {
  // INT32_MIN / -1 has no int32 result; the divided getter answers INT32_MAX for it.
  const int32_t index = AddHostParam(SliderDef(INT32_MIN));
  SliderParam slider(index, 1, "Odd", 0);
  slider.SetDivideRange(true);
  slider.SetDivisor(-1);
  EXPECT_EQ(slider.GetValue(), INT32_MAX);
  slider.SetDivisor(0);  // no divisor: the raw value
  EXPECT_EQ(slider.GetValue(), INT32_MIN);
}

TEST_F(HostParamTest, ExportWithoutEngineIdWritesNothing) {
  const int32_t index = AddHostParam(SliderDef(5 * kFix));
  // Engine id -1 has no slot: comparing the whole snapshot with a fresh one shows the export wrote
  // no byte.
  SliderParam slider(index, 1, "Loose", -1);
  ParamSnapshot snapshot;
  ParamSnapshot before;
  slider.ExportToSnapshot(snapshot);
  EXPECT_EQ(0, std::memcmp(&snapshot, &before, sizeof snapshot));
}

TEST_F(HostParamTest, OffsetAngle) {
  AngleParam angle(1, 1, "Shadow Angle", kIdShadowAngle, 90.0f);
  // The 90-degree offset is added for the host, giving 135, and removed on read, giving 45; the
  // export kind is 4.
  ASSERT_EQ(angle.AddToHost(), 0);
  EXPECT_EQ(Added().param_type, PF_Param_ANGLE);
  EXPECT_EQ(Added().u.ad.default_value, 135 * kFix);
  EXPECT_EQ(Added().u.ad.value, 135 * kFix);

  PF_ParamDef def{};
  def.param_type = PF_Param_ANGLE;
  def.u.ad.value = 135 * kFix;
  const int32_t index = AddHostParam(def);
  AngleParam read(index, 1, "Shadow Angle", kIdShadowAngle, 90.0f);
  EXPECT_EQ(read.GetValueFloat(), 45.0f);
  ParamSnapshot snapshot;
  read.ExportToSnapshot(snapshot);
  EXPECT_EQ(snapshot.Slot(kIdShadowAngle).AsFloat(), 45.0f);
  EXPECT_EQ(snapshot.Slot(kIdShadowAngle).kind, 4);
}

TEST_F(HostParamTest, CheckboxRuleAndSetChecked) {
  CheckboxParam box(1, 0, "Invert", "Invert Key", true);
  ASSERT_EQ(box.AddToHost(), 0);
  EXPECT_EQ(Added().param_type, PF_Param_CHECKBOX);
  EXPECT_EQ(Added().u.bd.value, 1);
  EXPECT_EQ(Added().u.bd.default_value, 1);
  EXPECT_EQ(host.addParams.back().optionText, "Invert Key");

  PF_ParamDef def{};
  def.param_type = PF_Param_CHECKBOX;
  const int32_t index = AddHostParam(def);
  CheckboxParam read(index, 0, "Invert", "Invert Key", false);
  EXPECT_FALSE(read.IsChecked());
  // SetChecked keeps only the low byte: 0x101 stores 1 and checks the box, 0x100 stores 0 and
  // clears it.
  read.SetChecked(0x101);  // the low byte only
  EXPECT_EQ(host.Params()[index].u.bd.value, 1);
  EXPECT_EQ(host.Params()[index].change_flags, PF_ChangeFlag_CHANGED_VALUE);
  EXPECT_TRUE(read.IsChecked());
  read.SetChecked(0x100);
  EXPECT_FALSE(read.IsChecked());
  read.Check();
  EXPECT_TRUE(read.IsChecked());
}

TEST_F(HostParamTest, ColourTakesTheDescriptorColourWithOpaqueAlpha) {
  ColorParam colour(1, 1, "Color", 58);
  ASSERT_EQ(colour.AddToHost(), 0);
  const PF_ParamDef& d = Added();
  EXPECT_EQ(d.param_type, PF_Param_COLOR);
  // Row 58's colour Pixel(0, 60, 80, 160) is sent with alpha forced to 255, while the definition's
  // value field stays zero.
  EXPECT_EQ(d.u.cd.default_value.alpha, 255);
  EXPECT_EQ(d.u.cd.default_value.red, 60);
  EXPECT_EQ(d.u.cd.default_value.green, 80);
  EXPECT_EQ(d.u.cd.default_value.blue, 160);
  EXPECT_EQ(d.u.cd.value.alpha, 0);  // the value is left to the host

  PF_ParamDef def{};
  def.param_type = PF_Param_COLOR;
  def.u.cd.value = {10, 20, 30, 40};
  const int32_t index = AddHostParam(def);
  ColorParam read(index, 1, "Color", 58);
  // GetColor and the export return the host's stored colour in the same alpha-first order.
  EXPECT_EQ(read.GetColor(), Pixel(10, 20, 30, 40));
  ParamSnapshot snapshot;
  read.ExportToSnapshot(snapshot);
  EXPECT_EQ(snapshot.Slot(58).AsPixel(), Pixel(10, 20, 30, 40));
  EXPECT_EQ(snapshot.Slot(58).kind, 4);
}

TEST_F(HostParamTest, PointDefaultsArePercentages) {
  PointParam centre(1, 1, "Center", kIdPositionX, kIdPositionY);
  ASSERT_EQ(centre.AddToHost(), 0);
  EXPECT_EQ(Added().param_type, PF_Param_POINT);
  // Row values are fractions sent as percentages, so 0.5 becomes 50 * kFix; the point is
  // restricted to the layer unless told otherwise.
  EXPECT_EQ(Added().u.td.x_default, 50 * kFix);
  EXPECT_EQ(Added().u.td.y_default, 50 * kFix);
  EXPECT_EQ(Added().u.td.x_value, 50 * kFix);
  EXPECT_EQ(Added().u.td.y_value, 50 * kFix);
  EXPECT_EQ(Added().u.td.restrict_bounds, 1);

  // x from the descriptor default, y from the initial value: row 18 has
  // default 0 and initial 1.
  PointParam mixed(2, 1, "Mixed", 18, 18, 1);
  ASSERT_EQ(mixed.AddToHost(), 0);
  EXPECT_EQ(Added().u.td.x_default, 0);
  EXPECT_EQ(Added().u.td.y_default, 100 * kFix);
  // Passing 1 as the last constructor argument sends restrict_bounds 0.
  EXPECT_EQ(Added().u.td.restrict_bounds, 0);
}

TEST_F(HostParamTest, PointFractionsOfTheDownsampledLayer) {
  downsampledWidth = 100;
  downsampledHeight = 50;
  PF_ParamDef def{};
  def.param_type = PF_Param_POINT;
  def.u.td.x_value = 10 * kFix;
  def.u.td.y_value = 20 * kFix;
  const int32_t index = AddHostParam(def);
  PointParam point(index, 1, "Center", 78, 79);
  PF_Fixed x = 0, y = 0;
  // GetPoint returns the raw host coordinates; RelativeX and RelativeY divide them by the
  // downsampled layer, 10 / 100 = 0.1 and 20 / 50 = 0.4.
  point.GetPoint(x, y);
  EXPECT_EQ(x, 10 * kFix);
  EXPECT_EQ(y, 20 * kFix);
  EXPECT_EQ(point.RelativeX(), 0.1f);
  EXPECT_EQ(point.RelativeY(), 0.4f);
  ParamSnapshot snapshot;
  point.ExportToSnapshot(snapshot);
  EXPECT_EQ(snapshot.Slot(78).AsFloat(), 0.1f);
  EXPECT_EQ(snapshot.Slot(79).AsFloat(), 0.4f);
  EXPECT_EQ(snapshot.Slot(79).kind, 4);

  // SetPoint writes the host's point and marks the definition as changed, as SetValue does for
  // sliders.
  point.SetPoint(30 * kFix, 5 * kFix);
  EXPECT_EQ(host.Params()[index].u.td.x_value, 30 * kFix);
  EXPECT_EQ(host.Params()[index].change_flags, PF_ChangeFlag_CHANGED_VALUE);

  downsampledWidth = 0;
  downsampledHeight = 0;
  // With a zero-size layer bound, the fractions fall back to 0 rather than dividing by zero.
  Bind();
  EXPECT_EQ(point.RelativeX(), 0.0f);
  EXPECT_EQ(point.RelativeY(), 0.0f);
}

TEST_F(HostParamTest, EngineRangeByFlavour) {
  SliderParam slider(1, 1, "Camera Z", kIdCameraZ);
  int32_t lo = -1, hi = -1;
  slider.EngineRange(lo, hi, kIdCameraZ);  // 0.5..10, truncated, unscaled
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 10);
  // DVE flavour scales the position row's -100..100 by the 640 width, giving -64000..64000.
  slider.SetFlavor(ParamFlavor::kDve);
  slider.EngineRange(lo, hi, kIdPositionX);
  EXPECT_EQ(lo, -64000);
  EXPECT_EQ(hi, 64000);
}

TEST_F(HostParamTest, ParamFlagsAreCopiedAtConstruction) {
  // Each param copies the shared flags when it is built, so A, B and C keep 0 and D and E get
  // 0x20, though all five are added after the change.
  SetParamFlags(0);
  std::unique_ptr<HostParam> params[5];
  params[0] = std::make_unique<SliderParam>(1, 1, "A", 0);
  params[1] = std::make_unique<AngleParam>(2, 1, "B", 5);
  params[2] = std::make_unique<PopupParam>(3, 1, "C", "X|Y", 2);
  SetParamFlags(GetParamFlags() | 0x20);
  params[3] = std::make_unique<ColorParam>(4, 1, "D", 55);
  params[4] = std::make_unique<CheckboxParam>(5, 1, "E", "e", false);
  for (auto& p : params) ASSERT_EQ(p->AddToHost(), 0);
  ASSERT_EQ(host.addParams.size(), 5u);
  const int32_t expected[5] = {0, 0, 0, 0x20, 0x20};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(host.addParams[i].def.flags, expected[i]) << i;
}

TEST_F(HostParamTest, UntouchedParamFlagsCollapse) {
  // With the fixture's reset, untouched flags are 0x20, which reach the definition as
  // PF_ParamFlag_COLLAPSE_TWIRLY.
  EXPECT_EQ(GetParamFlags(), 0x20);
  SliderParam slider(1, 1, "A", 0);
  EXPECT_EQ(slider.Definition().flags, PF_ParamFlag_COLLAPSE_TWIRLY);
}

TEST_F(HostParamTest, PopupDefaultsAndChoice) {
  PopupParam antialias(1, 1, "Antialias", "High|Med|Low", 3);
  ASSERT_EQ(antialias.AddToHost(), 0);
  EXPECT_EQ(Added().param_type, PF_Param_POPUP);
  // Host popup values count from 1: with no default given the value is 1, and the optional last
  // argument, 3 below, sets it instead.
  EXPECT_EQ(Added().u.pd.value, 1);
  EXPECT_EQ(Added().u.pd.default_value, 1);
  EXPECT_EQ(Added().u.pd.num_choices, 3);
  EXPECT_EQ(host.addParams.back().popupNames, "High|Med|Low");

  PopupParam face(2, 1, "Render Face", "Outside|Inside|Both Sides", 3, 3);
  ASSERT_EQ(face.AddToHost(), 0);
  EXPECT_EQ(Added().u.pd.value, 3);
  EXPECT_EQ(Added().u.pd.default_value, 3);

  PF_ParamDef def{};
  def.param_type = PF_Param_POPUP;
  def.u.pd.value = 1;
  const int32_t index = AddHostParam(def);
  PopupParam read(index, 1, "Antialias", "High|Med|Low", 3);
  struct Case {
    int32_t host, choice;
  } cases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {0, 0}, {-5, 0}, {INT32_MAX, 2}, {INT32_MIN, 0}};
  // GetChoice maps the host's 1-based value to a 0-based choice clamped to 0..2: 4 and INT32_MAX
  // give 2, while 0, -5 and INT32_MIN give 0.
  for (const Case& c : cases) {
    host.Params()[index].u.pd.value = c.host;
    EXPECT_EQ(read.GetRawValue(), c.host);
    EXPECT_EQ(read.GetChoice(), c.choice) << c.host;
  }
}

TEST_F(HostParamTest, LayerParameters) {
  LayerParam input(0, 1, "");
  // A layer param at index 0 answers success without making any add_param call.
  EXPECT_EQ(input.AddToHost(), 0);
  EXPECT_EQ(host.Count(HostCall::kAddParam), 0);

  ExtraLayerParam extra(7, 1, "Alternate Back Image");
  EXPECT_EQ(extra.DefaultLayer(), PF_LayerDefault_MYSELF);
  ASSERT_EQ(extra.AddToHost(), 0);
  EXPECT_EQ(Added().param_type, PF_Param_LAYER);
  // The extra layer's default PF_LayerDefault_MYSELF appears in the definition as -1.
  EXPECT_EQ(Added().u.ld.default_layer, -1);
  EXPECT_EQ(host.addParams.back().name, "Alternate Back Image");
}

TEST_F(HostParamTest, AddParamFailureIsReturnedUnchanged) {
  // The fake fails its first add_param with 1234, and AddToHost must return that code unchanged.
  host.failAddParamAt = 0;
  host.addParamError = 1234;
  SliderParam slider(1, 1, "Opacity", kIdOpacity);
  EXPECT_EQ(slider.AddToHost(), 1234);
}

TEST_F(HostParamTest, LongNamesAreCutToTheDefinition) {
  const std::string longName(60, 'n');
  SliderParam slider(1, 1, longName.c_str(), 2);
  ASSERT_EQ(slider.AddToHost(), 0);
  // The definition's name field holds 31 characters, so a 60-character name is cut to its first
  // 31.
  EXPECT_EQ(host.addParams.back().name, std::string(31, 'n'));
}

TEST_F(HostParamTest, NoHostCallMeansNoValuesAndNoAdd) {
  // Without a bound call, AddToHost fails and readers answer 0.
  ClearParamCall();
  SliderParam slider(1, 1, "Opacity", kIdOpacity);
  EXPECT_NE(slider.AddToHost(), 0);
  EXPECT_EQ(slider.GetValue(), 0);
  PointParam point(5, 1, "P", 3, 4);
  EXPECT_EQ(point.RelativeX(), 0.0f);
  // An index beyond the host's array reads nothing either.
  Bind();
  // Index 99 is past the fixture's parameter array, so IsChecked answers false despite the true
  // default.
  CheckboxParam beyond(99, 1, "Beyond", "", true);
  EXPECT_FALSE(beyond.IsChecked());
  EXPECT_EQ(host.Count(HostCall::kAddParam), 0);
}

TEST_F(HostParamTest, DeletedThroughTheBase) {
  std::unique_ptr<HostParam> p = std::make_unique<PopupParam>(1, 1, "P", "A|B", 2);
  // Replacing the pointer deletes the popup through HostParam, so HostParam's destructor must be
  // virtual for the popup to be destroyed fully.
  p = std::make_unique<ScaledSliderParam>(1, 1, "S", 2, 0);  // the popup goes first
  EXPECT_EQ(p->HostIndex(), 1);
}

}  // namespace
}  // namespace korvo
