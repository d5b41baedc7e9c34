// The parameters an effect adds at parameter set-up, as a table of expected
// rows, and the checks every such table makes of the recorded add_param
// calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/pf.h"
#include "tests/support/fake_host.h"

namespace korvo::testing::golden_params {

struct Expected {
  int32_t type;
  const char* name;
  // Sliders: minimum, maximum, default, precision. Angles: default.
  // Points: x and y default, restrict flag. Checkboxes: default and text.
  // Colours: the default colour's red, green and blue. Layers: the default.
  int32_t a = 0, b = 0, c = 0, d = 0;
  const char* text = nullptr;
};

inline Expected Slider(const char* n, int32_t lo, int32_t hi, int32_t def, int32_t precision = 0) {
  return {PF_Param_FIX_SLIDER, n, lo, hi, def, precision};
}
inline Expected Angle(const char* n, int32_t def) { return {PF_Param_ANGLE, n, def}; }
inline Expected Check(const char* n, int32_t def, const char* text) {
  return {PF_Param_CHECKBOX, n, def, 0, 0, 0, text};
}

// The name, the type, the flags and each type's defaults (a colour's alpha,
// red and blue). A type without checks here is left to the caller.
inline void ExpectAddedAsGolden(const AddParamRecord& r, const Expected& e) {
  EXPECT_EQ(r.name, e.name);
  EXPECT_EQ(r.def.param_type, e.type);
  EXPECT_EQ(r.def.flags, 0x20);
  switch (e.type) {
    case PF_Param_FIX_SLIDER:
      EXPECT_EQ(r.def.u.fd.valid_min, e.a);
      EXPECT_EQ(r.def.u.fd.valid_max, e.b);
      EXPECT_EQ(r.def.u.fd.default_value, e.c);
      EXPECT_EQ(r.def.u.fd.precision, e.d);
      break;
    case PF_Param_ANGLE: EXPECT_EQ(r.def.u.ad.default_value, e.a); break;
    case PF_Param_POINT:
      EXPECT_EQ(r.def.u.td.x_default, e.a);
      EXPECT_EQ(r.def.u.td.y_default, e.b);
      EXPECT_EQ(r.def.u.td.restrict_bounds, e.c);
      break;
    case PF_Param_CHECKBOX:
      EXPECT_EQ(r.def.u.bd.default_value, e.a);
      EXPECT_EQ(r.optionText, e.text);
      break;
    case PF_Param_COLOR:
      EXPECT_EQ(r.def.u.cd.default_value.alpha, 255);
      EXPECT_EQ(r.def.u.cd.default_value.red, e.a);
      EXPECT_EQ(r.def.u.cd.default_value.blue, e.c);
      break;
    default: break;
  }
}

}  // namespace korvo::testing::golden_params
