// Shorthands the effects' parameter set-up uses to create their parameter
// objects. Each answers null when the object cannot be allocated; SetParam
// then leaves the entry empty and the framework reports it.
#pragma once

#include <cstdint>
#include <new>

#include "plugin_framework/framework_params.h"

namespace korvo {

// The group of most parameters (an object parameter); view options are 0.
inline constexpr int32_t kGroupObject = 1;
inline constexpr int32_t kGroupViewOption = 0;

inline LayerParam* MakeInputLayer(int32_t index) {
  return new (std::nothrow) LayerParam(index, kGroupObject, "");
}

// A slider with two decimals on the descriptor's own range (no scaling).
inline ScaledSliderParam* MakeScaledSlider(int32_t index, const char* name, int16_t id) {
  return new (std::nothrow)
      ScaledSliderParam(index, kGroupObject, name, id, SliderParam::kScaleNone);
}

// A slider in hundredths: the host range and default are the descriptor's
// times 100 and the value reads back divided by 100.
inline ScaledSliderParam* MakeHundredthsSlider(int32_t index, const char* name, int16_t id) {
  auto* slider = new (std::nothrow)
      ScaledSliderParam(index, kGroupObject, name, id, SliderParam::kScaleDivisor);
  if (slider) {
    slider->SetDivisor(100);
    slider->SetDivideRange(true);
  }
  return slider;
}

// The framework's plain slider: whole numbers, the descriptor's range.
inline SliderParam* MakeSlider(int32_t index, const char* name, int16_t id) {
  return new (std::nothrow) SliderParam(index, kGroupObject, name, id);
}

inline AngleParam* MakeAngle(int32_t index, const char* name, int16_t id, float offset = 0.0f) {
  return new (std::nothrow) AngleParam(index, kGroupObject, name, id, offset);
}

inline PointParam* MakePoint(int32_t index, const char* name, int16_t idX, int16_t idY) {
  return new (std::nothrow) PointParam(index, kGroupObject, name, idX, idY);
}

inline ColorParam* MakeColor(int32_t index, const char* name, int16_t id) {
  return new (std::nothrow) ColorParam(index, kGroupObject, name, id);
}

inline PopupParam* MakePopup(int32_t index, const char* name, const char* items, int16_t itemCount,
                             int32_t defaultItem = 1) {
  return new (std::nothrow) PopupParam(index, kGroupObject, name, items, itemCount, defaultItem);
}

inline CheckboxParam* MakeCheckbox(int32_t index, int32_t group, const char* name,
                                   const char* optionText, bool on = false) {
  return new (std::nothrow) CheckboxParam(index, group, name, optionText, on);
}

// Sets the collapse flag for the parameters created from here on.
inline void CollapseFromHere() { SetParamFlags(GetParamFlags() | PF_ParamFlag_COLLAPSE_TWIRLY); }

}  // namespace korvo
