/*
 * Builds the Chroma effect's parameter table in index order and exposes the plug-in's command
 * entry through RunEffectCommand for ChromaEffect.
 */
#include "plugins/chroma/chroma_effect.h"

#include <new>

#include "plugin_framework/param_makers.h"

namespace korvo {

int32_t RunCommand() { return RunEffectCommand<ChromaEffect>(); }

void ChromaEffect::ParamsSetup() {
  SetParam(kInput, MakeInputLayer(kInput));
  SetParam(kDensity, MakeSlider(kDensity, "Density", 61));
  SetParam(kLightness, MakeSlider(kLightness, "Lightness", 64));
  SetParam(kBlack, MakeSlider(kBlack, "Black", 65));
  SetParam(kColor, MakeColor(kColor, "Color", 58));
  SetParam(kRed, MakeSlider(kRed, "Red", 63));
  SetParam(kGreen, MakeSlider(kGreen, "Green", 62));
  SetParam(kBlue, MakeSlider(kBlue, "Blue", 60));
  // Invert is the only checkbox; Render reads it as the key's invert flag.
  SetParam(kInvert, MakeCheckbox(kInvert, kGroupViewOption, "Invert", "Invert Key"));
}

}  // namespace korvo
