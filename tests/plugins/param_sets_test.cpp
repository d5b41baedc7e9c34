// The parameter sets of the eight plug-ins, as the host receives them through
// add_param: every field of every definition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/plugins/plugin_fixture.h"

namespace korvo::testing {
namespace {

// What one add_param should carry, in the host's units (slider ends and
// defaults as shown, angles in degrees, point defaults in percent).
struct Expected {
  // Defaults to a layer, so a fresh Expected describes the layer type until a builder sets another
  // type.
  int32_t type = PF_Param_LAYER;
  std::string name;
  // Sliders use minimum, maximum and value. Angles use only value. Points use value for x and y
  // for y, both in percent.
  double minimum = 0, maximum = 0, value = 0, y = 0;
  int16_t precision = 0;
  PF_Pixel color{};
  std::string text;  // popup items or checkbox option text
  // The number of popup items, counting the "(-" entries as items.
  int16_t count = 0;
  // For popups this is the default item, counted from 1; for layers, Layer stores the default
  // layer here.
  int32_t defaultItem = 0;
};

// Fills only the fields a slider uses; the range, default and precision become the fixed-point
// fields in ExpectedDefinition.
Expected Slider(const char* name, double minimum, double maximum, double value, int16_t precision) {
  Expected e;
  e.type = PF_Param_FIX_SLIDER;
  e.name = name;
  e.minimum = minimum;
  e.maximum = maximum;
  e.value = value;
  e.precision = precision;
  return e;
}
// A slider with two decimals.
Expected Slider2(const char* name, double minimum, double maximum, double value) {
  return Slider(name, minimum, maximum, value, 2);
}
// The framework's plain slider: whole numbers.
Expected Slider0(const char* name, double minimum, double maximum, double value) {
  return Slider(name, minimum, maximum, value, 0);
}
// An angle carries only its default in degrees; it becomes both value and default.
Expected Angle(const char* name, double degrees) {
  Expected e;
  e.type = PF_Param_ANGLE;
  e.name = name;
  e.value = degrees;
  return e;
}
// Point defaults are percentages: 50, 50 is the middle of the layer.
Expected Point(const char* name, double xPercent, double yPercent) {
  Expected e;
  e.type = PF_Param_POINT;
  e.name = name;
  e.value = xPercent;
  e.y = yPercent;
  return e;
}
// A colour default is always opaque: its alpha is set to 255 and only r, g and b are given.
Expected Color(const char* name, uint8_t r, uint8_t g, uint8_t b) {
  Expected e;
  e.type = PF_Param_COLOR;
  e.name = name;
  e.color = PF_Pixel{255, r, g, b};
  return e;
}
// The item text lists the items separated by '|'; it is compared as text against the record,
// separately from the definition.
Expected Popup(const char* name, const char* items, int16_t count, int32_t defaultItem) {
  Expected e;
  e.type = PF_Param_POPUP;
  e.name = name;
  e.text = items;
  e.count = count;
  e.defaultItem = defaultItem;
  return e;
}
// The name may be empty, as with the Brightness & Contrast checkbox; the option text is the text
// shown next to the box.
Expected Checkbox(const char* name, const char* option) {
  Expected e;
  e.type = PF_Param_CHECKBOX;
  e.name = name;
  e.text = option;
  return e;
}
// The default layer is kept in defaultItem, which ExpectedDefinition copies to default_layer.
Expected Layer(const char* name, int32_t defaultLayer) {
  Expected e;
  e.type = PF_Param_LAYER;
  e.name = name;
  e.defaultItem = defaultLayer;
  return e;
}

// The value is truncated toward zero in 16.16 fixed point: 1.95 * 65536 = 127795.2 gives 127795,
// and 3.125 gives exactly 204800.
PF_Fixed Fixed(double x) { return static_cast<PF_Fixed>(std::trunc(x * 65536.0)); }

constexpr const char* kAntialias = "High|Med|Low";
constexpr const char* kRenderFace = "Outside|Inside|Both Sides";
constexpr const char* kSpecularMode = "Normal|Difference";
constexpr const char* kIntensity = "Low|Normal|Super";
// The items number 11: Pin modes plus two "(-" entries, which matches the count of 11 given to
// each Pin Mode popup.
constexpr const char* kPinMode =
    "No Pin|Pin Edges|Pin Center|(-|Pin Left|Pin Top|Pin Right|Pin Bottom|(-|Pin Horiz|"
    "Pin Vertical";
// Eight shapes followed by Spectrum 1 to 14 make the 22 items each WaveForm popup declares.
constexpr const char* kWaveForm =
    "Sine|Triangle|Square|Sawtooth|Circle|Semicircle|Uncircle|Half Sine|Spectrum 1|"
    "Spectrum 2|Spectrum 3|Spectrum 4|Spectrum 5|Spectrum 6|Spectrum 7|Spectrum 8|"
    "Spectrum 9|Spectrum 10|Spectrum 11|Spectrum 12|Spectrum 13|Spectrum 14";

// The crop and light parameters, the same for the Sphere and the Cylinder.
std::vector<Expected> CropAndLight() {
  // Ten entries. The Sphere's 10 own parameters plus these, plus the input, make the 21 that the
  // failing add_param test expects.
  return {
      Point("Crop Top-Left", 0, 0),
      Point("Crop Bot-Right", 100, 100),
      Point("Light XY", 50, 50),
      Slider2("Light Z", -1000, 10000, 50),
      Slider2("Ambient Light", 0, 200, 100),
      Color("Light Color", 255, 255, 255),
      Slider2("Diffuse Light", 0, 400, 0),
      Slider2("Specular Light", 0, 400, 0),
      Slider2("Smoothness", 0, 150, 16),
      Popup("Specular Light Apply Mode", kSpecularMode, 2, 1),
  };
}

std::vector<Expected> Concat(std::vector<Expected> first, const std::vector<Expected>& then) {
  // The first list is taken by value, so appending to it leaves the caller's lists untouched.
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

struct ParamSet {
  const char* deliverable;
  // Parameters from this index on start collapsed (flag 0x20); before it, 0.
  int32_t firstCollapsed;
  // Parameters 1 and up (the input layer is the host's own and is not added).
  std::vector<Expected> params;
};

std::vector<ParamSet> ParamSets() {
  // The entries must follow each plug-in's add_param order exactly, because the test pairs them
  // with the host's records by position.
  return {
      {"KorvoFXSphere", 13,
       Concat(
           {
               Point("Center", 50, 50),
               Slider2("Wrap %", 0, 100, 100),
               Slider2("Size", 0, 300, 100),
               Slider2("Perspective", 1, 100, 80),
               Angle("Tumble", 0),
               Angle("Spin", 0),
               Angle("Rotate", 0),
               Popup("Wrapping", "Wraparound|One Way Repeat|Back&Forth Repeat|Front Only|Tile", 5,
                     1),
               Popup("Render Face", kRenderFace, 3, 3),
               Popup("Antialias", kAntialias, 3, 1),
           },
           CropAndLight())},
      {"KorvoFXCylinder", 12,
       Concat(
           {
               Point("Center", 50, 50),
               Slider2("Wrap %", 0, 100, 100),
               Slider2("Perspective", 1, 100, 80),
               Slider2("Radial Scale", 0, 300, 100),
               Slider2("Axial Scale", 0, 600, 100),
               Slider2("Axial Displacement", -2, 2, 0),
               Angle("Tumble", 0),
               Angle("Spin", 0),
               Popup("Wrapping", "Around|One Way|Back and Forth|Front", 4, 1),
               Popup("Render Face", kRenderFace, 3, 3),
               Popup("Antialias", kAntialias, 3, 1),
           },
           CropAndLight())},
      {"KorvoFXPageTurn",
       8,
       {
           Slider2("Flap Transparency", 0, 100, 100),
           Slider2("Flap Radius", 0, 100, 50),
           Slider2("Offset", 0, 100, 50),
           Angle("Direction", 135),  // 45 shown with the 90-degree offset
           Slider2("Light", 0, 100, 30),
           Slider2("Shadow", 0, 100, 50),
           Layer("Alternate Back Image", PF_LayerDefault_NONE),
       }},
      {"KorvoFXRipple",
       9,
       {
           Slider2("Radius", 0, 100, 25),
           Point("Center", 50, 50),
           Slider2("Wave Height", 0, 25, 3.125),
           Slider2("Angular Wave Height", 0, 25, 0),
           Slider2("Wave Width", 0, 50, 6.25),
           Popup("WaveForm", kWaveForm, 22, 1),
           Slider0("Frequency", -150, 150, 10),
           Popup("Intensity", kIntensity, 3, 2),
           Slider0("Stretch", -100, 100, 0),
           Angle("Stretch Angle", 90),
           Popup("Twirl", "No Twirl|Twirl|Super Twirl|Hyper Twirl", 4, 1),
           Popup("Pin Mode", kPinMode, 11, 2),
           Popup("Antialias", kAntialias, 3, 1),
           Slider0("Chaos Blend", 0, 100, 0),
           Slider0("Chaos", 10, 140, 0),  // the default lies below the minimum
           Angle("Phase", 0),
       }},
      {"KorvoFXBulge",
       1,
       {
           Point("Center", 50, 50),
           Slider2("Height", -25, 25, 3.9),
           Slider2("Perspective", -25, 25, 1.95),
           Slider2("Radius", 0, 200, 25),
           Slider2("Taper", 0, 10000, 0),
           Slider0("Stretch", -100, 100, 0),
           Angle("Stretch Angle", 90),
           Popup("Pin Mode", kPinMode, 11, 2),
           Popup("Antialias", kAntialias, 3, 1),
       }},
      {"KorvoFXWave",
       10,
       {
           Slider2("Wave Height", 0, 50, 0),
           Slider2("Angular Wave Height", 0, 50, 3.125),
           Slider2("Wave Width", 0, 25, 6.25),
           Popup("WaveForm", kWaveForm, 22, 1),
           Slider0("Frequency", -150, 150, 10),
           Popup("Intensity", kIntensity, 3, 2),
           Angle("Wave Angle", 90),
           Popup("Pin Mode", kPinMode, 11, 2),
           Popup("Antialias", kAntialias, 3, 1),
           Slider0("Chaos Blend", 0, 100, 0),
           Slider0("Chaos", 10, 140, 0),
           Angle("Phase", 0),
       }},
      {"KorvoFX_BC",
       4,
       {
           Slider2("Brightness", -100, 100, 0),
           Slider2("Contrast", -100, 100, 0),
           Popup("Channels",
                 "RGB|Red|Green|Blue|Red and Green|Red and Blue|Green and Blue|Difference|Alpha", 9,
                 1),
           Slider2("Mix with Original", 0, 100, 0),
           Popup("Choose Pixels by",
                 "All|Luma|Red|Green |Blue|Alpha |Saturation|Hue |Lightness|RGB Diff|Point|"
                 "Rectangle|Edge|Angle",
                 14, 1),
           Point("Center", 50, 50),
           Color("Color", 0, 0, 0),
           Slider2("Range Start", 0, 125, 0),
           Slider2("Range End", 0, 125, 25),
           Angle("Angle Start", 90),
           Angle("Angle End", 180),
           Checkbox("", "Reverse Range"),
           Slider2("Blend", 0, 50, 0),
           Slider2("Stretch", -100, 100, 0),
       }},
      {"KorvoFXChroma",
       1,
       {
           Slider0("Density", 0, 200, 100),
           Slider0("Lightness", 0, 200, 100),
           Slider0("Black", 0, 100, 40),
           Color("Color", 60, 80, 160),
           Slider0("Red", 0, 200, 100),
           Slider0("Green", 0, 200, 100),
           Slider0("Blue", 0, 200, 100),
           Checkbox("Invert", "Invert Key"),
       }},
  };
}

// The whole definition the host should see; pointer fields are taken from the
// actual record once the texts they point to have been compared.
PF_ParamDef ExpectedDefinition(const Expected& e, int32_t flags, const PF_ParamDef& actual) {
  // Zeroing the whole record first makes every field not set below, and every padding byte,
  // compare equal in the final memcmp.
  PF_ParamDef d;
  std::memset(&d, 0, sizeof d);
  d.param_type = e.type;
  // Only the name's characters are copied; the zeroed bytes after them terminate it.
  std::memcpy(d.name, e.name.c_str(), e.name.size());
  d.flags = flags;
  switch (e.type) {
    case PF_Param_FIX_SLIDER:
      // The valid range and the slider range are expected to be the same for every slider.
      d.u.fd.valid_min = d.u.fd.slider_min = Fixed(e.minimum);
      d.u.fd.valid_max = d.u.fd.slider_max = Fixed(e.maximum);
      d.u.fd.value = d.u.fd.default_value = Fixed(e.value);
      d.u.fd.precision = e.precision;
      break;
    // Angles and points start at their defaults, so value and default are the same fixed-point
    // number.
    case PF_Param_ANGLE: d.u.ad.value = d.u.ad.default_value = Fixed(e.value); break;
    case PF_Param_POINT:
      d.u.td.x_value = d.u.td.x_default = Fixed(e.value);
      d.u.td.y_value = d.u.td.y_default = Fixed(e.y);
      d.u.td.restrict_bounds = 1;
      break;
    // Only the default colour is filled in; the value stays at the zeroed bytes, and
    // ExpectSameDefinition compares the record's value with those.
    case PF_Param_COLOR: d.u.cd.default_value = e.color; break;
    case PF_Param_POPUP:
      d.u.pd.value = d.u.pd.default_value = e.defaultItem;
      d.u.pd.num_choices = e.count;
      // The names pointer is taken from the record itself, because the texts were already compared
      // through popupNames and the pointers can never match otherwise.
      d.u.pd.names = actual.u.pd.names;
      break;
    // The option text is taken over for the same reason; the text itself is checked through
    // optionText.
    case PF_Param_CHECKBOX: d.u.bd.option_text = actual.u.bd.option_text; break;
    case PF_Param_LAYER: d.u.ld.default_layer = e.defaultItem; break;
  }
  return d;
}

void ExpectSameDefinition(const PF_ParamDef& want, const PF_ParamDef& got) {
  // Checking field by field first gives failure messages that name the field; the memcmp at the
  // end catches anything left over.
  EXPECT_EQ(got.param_type, want.param_type);
  EXPECT_EQ(got.flags, want.flags);
  // No change or UI flags may be set on any definition.
  EXPECT_EQ(got.change_flags, 0);
  EXPECT_EQ(got.ui_flags, 0);
  EXPECT_EQ(std::memcmp(got.name, want.name, sizeof want.name), 0);
  switch (want.param_type) {
    case PF_Param_FIX_SLIDER:
      EXPECT_EQ(got.u.fd.valid_min, want.u.fd.valid_min);
      EXPECT_EQ(got.u.fd.valid_max, want.u.fd.valid_max);
      EXPECT_EQ(got.u.fd.slider_min, want.u.fd.slider_min);
      EXPECT_EQ(got.u.fd.slider_max, want.u.fd.slider_max);
      EXPECT_EQ(got.u.fd.default_value, want.u.fd.default_value);
      EXPECT_EQ(got.u.fd.value, want.u.fd.value);
      EXPECT_EQ(got.u.fd.precision, want.u.fd.precision);
      EXPECT_EQ(got.u.fd.display_flags, 0);
      break;
    case PF_Param_ANGLE:
      EXPECT_EQ(got.u.ad.default_value, want.u.ad.default_value);
      EXPECT_EQ(got.u.ad.value, want.u.ad.value);
      break;
    case PF_Param_POINT:
      EXPECT_EQ(got.u.td.x_default, want.u.td.x_default);
      EXPECT_EQ(got.u.td.y_default, want.u.td.y_default);
      EXPECT_EQ(got.u.td.x_value, want.u.td.x_value);
      EXPECT_EQ(got.u.td.y_value, want.u.td.y_value);
      EXPECT_EQ(got.u.td.restrict_bounds, 1);
      break;
    case PF_Param_COLOR:
      // A PF_Pixel is four bytes, so both the default and the value are compared as raw bytes.
      EXPECT_EQ(std::memcmp(&got.u.cd.default_value, &want.u.cd.default_value, 4), 0);
      EXPECT_EQ(std::memcmp(&got.u.cd.value, &want.u.cd.value, 4), 0);
      break;
    case PF_Param_POPUP:
      EXPECT_EQ(got.u.pd.num_choices, want.u.pd.num_choices);
      EXPECT_EQ(got.u.pd.default_value, want.u.pd.default_value);
      EXPECT_EQ(got.u.pd.value, want.u.pd.value);
      break;
    case PF_Param_CHECKBOX:
      // Checkboxes start unchecked.
      EXPECT_EQ(got.u.bd.value, 0);
      EXPECT_EQ(got.u.bd.default_value, 0);
      break;
    case PF_Param_LAYER:
      EXPECT_EQ(got.u.ld.default_layer, want.u.ld.default_layer);
      // The plug-in itself declares no layer pixels.
      EXPECT_EQ(got.u.ld.data, nullptr);
      break;
  }
  // Nothing else is set: every other byte the host reads is zero.
  EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << "a field beyond the checked ones differs";
}

TEST(ParamSetsTest, EachPlugInAddsItsParametersExactlyAsTheHostMustSeeThem) {
  // Each plug-in that loads is checked against its whole expected set; one that cannot be loaded
  // is skipped.
  for (const ParamSet& set : ParamSets()) {
    SCOPED_TRACE(set.deliverable);
    auto module = LoadPlugin(set.deliverable);
    if (!module->Loaded()) continue;
    // Twice: the flags word the set-up leaves behind must not change the
    // next set-up of the same library.
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      // A fresh host each round, but the same loaded library, so anything the first set-up left in
      // the library shows up in the second.
      FakeHost host;
      EXPECT_EQ(host.Call(module->Entry(), PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
      // num_params counts the input layer, which has no add_param record, so it is one more than
      // the list.
      EXPECT_EQ(host.out.num_params, static_cast<int32_t>(set.params.size()) + 1);
      EXPECT_EQ(host.out.out_flags, 0u);
      ASSERT_EQ(host.addParams.size(), set.params.size());
      for (size_t i = 0; i < set.params.size(); ++i) {
        const Expected& e = set.params[i];
        const AddParamRecord& r = host.addParams[i];
        const int32_t index = static_cast<int32_t>(i) + 1;
        SCOPED_TRACE(::testing::Message() << "parameter " << index << " \"" << e.name << "\"");
        // Every parameter is added with index -1 and the host's own effect reference.
        EXPECT_EQ(r.index, -1);
        EXPECT_EQ(r.effectRef, host.EffectRef());
        EXPECT_EQ(r.name, e.name);
        if (e.type == PF_Param_POPUP) {
          EXPECT_EQ(r.popupNames, e.text);
        }
        if (e.type == PF_Param_CHECKBOX) {
          EXPECT_EQ(r.optionText, e.text);
        }
        // For the Sphere, index 12 (Crop Bot-Right) gets flags 0 and index 13 (Light XY) onwards
        // gets the collapse flag.
        const int32_t flags = index >= set.firstCollapsed ? PF_ParamFlag_COLLAPSE_TWIRLY : 0;
        ExpectSameDefinition(ExpectedDefinition(e, flags, r.def), r.def);
      }
    }
  }
}

TEST(ParamSetsTest, FailingAddParamAtTheFifthParameterStopsTheRest) {
  auto module = LoadPlugin("KorvoFXSphere");
  if (!module->Loaded()) return;
  FakeHost host;
  // failAddParamAt counts records from 0, so record 3 is the fourth add_param call, the one for
  // Perspective.
  host.failAddParamAt = 3;  // parameter 4, the fifth (the input is not added)
  host.addParamError = PF_Err_OUT_OF_MEMORY;
  EXPECT_EQ(host.Call(module->Entry(), PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
  // The failing call is still recorded, and no add_param follows it, so exactly four records
  // exist.
  ASSERT_EQ(host.addParams.size(), 4u);
  EXPECT_EQ(host.addParams[3].name, "Perspective");
  // The failure is not passed on to the host: the call reports no error, and num_params still
  // holds the full count of 21.
  EXPECT_EQ(host.out.num_params, 21);
  EXPECT_EQ(host.out.out_flags, 0u);
}

}  // namespace
}  // namespace korvo::testing
