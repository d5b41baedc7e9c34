/*
 * Builds the Ripple effect's seventeen-entry parameter table and exposes its command entry through
 * RunEffectCommand; Render reads each slot back by the same index constants.
 */
#include "plugins/ripple/ripple_effect.h"

#include <new>

#include "plugin_framework/param_makers.h"
#include "plugin_framework/popup_items.h"

namespace korvo {

int32_t RunCommand() { return RunEffectCommand<RippleEffect>(); }

void RippleEffect::ParamsSetup() {
  SetParamFlags(0);
  SetParam(kInput, MakeInputLayer(kInput));
  SetParam(kRadius, MakeHundredthsSlider(kRadius, "Radius", 73));
  SetParam(kCenter, MakePoint(kCenter, "Center", 78, 79));
  SetParam(kWaveHeight, MakeHundredthsSlider(kWaveHeight, "Wave Height", 70));
  SetParam(kAngularWaveHeight, MakeHundredthsSlider(kAngularWaveHeight, "Angular Wave Height", 71));
  SetParam(kWaveWidth, MakeHundredthsSlider(kWaveWidth, "Wave Width", 72));
  SetParam(kWaveForm, MakePopup(kWaveForm, "WaveForm", kWaveFormItems, kWaveFormItemCount));
  SetParam(kFrequency, MakeSlider(kFrequency, "Frequency", 74));
  SetParam(kIntensity, MakePopup(kIntensity, "Intensity", kIntensityItems, kIntensityItemCount, 2));
  // Its place matters: it sits between Intensity and Stretch, and moving it changes which controls
  // fall after it.
  CollapseFromHere();
  SetParam(kStretch, MakeSlider(kStretch, "Stretch", 75));
  SetParam(kStretchAngle, MakeAngle(kStretchAngle, "Stretch Angle", 76, 90.0f));
  // Twirl's items come from RippleEffect::kTwirlItems, and the other popups' items come from the
  // shared item lists.
  SetParam(kTwirl, MakePopup(kTwirl, "Twirl", kTwirlItems, kTwirlItemCount));
  SetParam(kPinMode, MakePopup(kPinMode, "Pin Mode", kPinModeItems, kPinModeItemCount, 2));
  SetParam(kAntialias, MakePopup(kAntialias, "Antialias", kAntialiasItems, kAntialiasItemCount));
  // These stay plain sliders because Render scales them itself, Chaos by 0.1 and Chaos Blend by
  // 0.01.
  SetParam(kChaosBlend, MakeSlider(kChaosBlend, "Chaos Blend", 140));
  SetParam(kChaos, MakeSlider(kChaos, "Chaos", 139));
  SetParam(kPhase, MakeAngle(kPhase, "Phase", 77));
}

}  // namespace korvo
