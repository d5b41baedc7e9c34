/*
 * Defines the Brightness-Contrast effect's entry point and its fifteen host parameters, which are
 * made in index order from the input layer to Stretch. RunCommand passes each host command to the
 * framework's generic effect runner, instantiated for this effect.
 */
#include "plugins/brightness_contrast/brightness_contrast_effect.h"

#include <new>

#include "plugin_framework/param_makers.h"

namespace korvo {

int32_t RunCommand() { return RunEffectCommand<BrightnessContrastEffect>(); }

namespace {

// Every slider of this effect shows two decimals.
SliderParam* TwoDecimals(SliderParam* slider) {
  // A null from the slider maker is passed through as it is, so SetParam receives the null.
  if (slider) {
    slider->SetPrecision(2);
    slider->SetDisplayFlags(0);
  }
  return slider;
}

}  // namespace

void BrightnessContrastEffect::ParamsSetup() {
  SetParamFlags(0);
  SetParam(kInput, MakeInputLayer(kInput));
  SetParam(kBrightness, TwoDecimals(MakeSlider(kBrightness, "Brightness", 116)));
  SetParam(kContrast, TwoDecimals(MakeSlider(kContrast, "Contrast", 117)));
  // 9 is the count of items in kChannelsItems: RGB through Difference, then Alpha.
  SetParam(kChannels, MakePopup(kChannels, "Channels", kChannelsItems, 9));
  CollapseFromHere();
  SetParam(kMix, TwoDecimals(MakeSlider(kMix, "Mix with Original", 115)));
  // 14 is the count of items in kChoosePixelsItems, from All to Angle.
  SetParam(kChoosePixelsBy, MakePopup(kChoosePixelsBy, "Choose Pixels by", kChoosePixelsItems, 14));
  SetParam(kCenter, MakePoint(kCenter, "Center", 112, 113));
  SetParam(kColor, MakeColor(kColor, "Color", 114));
  SetParam(kRangeStart, MakeHundredthsSlider(kRangeStart, "Range Start", 106));
  SetParam(kRangeEnd, MakeHundredthsSlider(kRangeEnd, "Range End", 107));
  SetParam(kAngleStart, MakeAngle(kAngleStart, "Angle Start", 109, 90.0f));
  SetParam(kAngleEnd, MakeAngle(kAngleEnd, "Angle End", 110, 90.0f));
  // The name is empty and the label goes in as the checkbox text, in the view-option group.
  SetParam(kReverseRange, MakeCheckbox(kReverseRange, kGroupViewOption, "", "Reverse Range"));
  SetParam(kBlend, MakeHundredthsSlider(kBlend, "Blend", 108));
  SetParam(kStretch, TwoDecimals(MakeSlider(kStretch, "Stretch", 143)));
}

}  // namespace korvo
