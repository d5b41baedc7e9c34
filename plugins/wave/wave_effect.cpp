/*
 * Builds the Wave effect's thirteen-entry parameter table and exposes its command entry through
 * RunEffectCommand. The wave controls come before the collapse point, and the chaos and phase
 * controls after it.
 */
#include "plugins/wave/wave_effect.h"

#include <new>

#include "plugin_framework/param_makers.h"
#include "plugin_framework/popup_items.h"

namespace korvo {

int32_t RunCommand() { return RunEffectCommand<WaveEffect>(); }

void WaveEffect::ParamsSetup() {
  SetParamFlags(0);
  SetParam(kInput, MakeInputLayer(kInput));
  SetParam(kWaveHeight, MakeHundredthsSlider(kWaveHeight, "Wave Height", 80));
  SetParam(kAngularWaveHeight, MakeHundredthsSlider(kAngularWaveHeight, "Angular Wave Height", 81));
  SetParam(kWaveWidth, MakeHundredthsSlider(kWaveWidth, "Wave Width", 82));
  SetParam(kWaveForm, MakePopup(kWaveForm, "WaveForm", kWaveFormItems, kWaveFormItemCount));
  // Render reads Frequency through FrameAngle and subtracts the result from Phase, so this slider
  // sets how fast the waves move.
  SetParam(kFrequency, MakeSlider(kFrequency, "Frequency", 84));
  SetParam(kIntensity, MakePopup(kIntensity, "Intensity", kIntensityItems, kIntensityItemCount, 2));
  SetParam(kWaveAngle, MakeAngle(kWaveAngle, "Wave Angle", 83, 90.0f));
  SetParam(kPinMode, MakePopup(kPinMode, "Pin Mode", kPinModeItems, kPinModeItemCount, 2));
  SetParam(kAntialias, MakePopup(kAntialias, "Antialias", kAntialiasItems, kAntialiasItemCount));
  CollapseFromHere();
  // Both are plain sliders because Render scales them itself, Chaos Blend by 0.01 and Chaos by
  // 0.1.
  SetParam(kChaosBlend, MakeSlider(kChaosBlend, "Chaos Blend", 142));
  SetParam(kChaos, MakeSlider(kChaos, "Chaos", 141));
  SetParam(kPhase, MakeAngle(kPhase, "Phase", 85));
}

}  // namespace korvo
