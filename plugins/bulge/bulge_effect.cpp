/*
 * Defines the Bulge effect's entry point and its ten host parameters, which are set in index
 * order. RunCommand passes each host command to the framework's generic effect runner for this
 * effect.
 */
#include "plugins/bulge/bulge_effect.h"

#include <new>

#include "plugin_framework/param_makers.h"
#include "plugin_framework/popup_items.h"

namespace korvo {

int32_t RunCommand() { return RunEffectCommand<BulgeEffect>(); }

void BulgeEffect::ParamsSetup() {
  SetParam(kInput, MakeInputLayer(kInput));
  SetParam(kCenter, MakePoint(kCenter, "Center", 92, 93));
  SetParam(kHeight, MakeHundredthsSlider(kHeight, "Height", 86));
  SetParam(kPerspective, MakeHundredthsSlider(kPerspective, "Perspective", 87));
  SetParam(kRadius, MakeHundredthsSlider(kRadius, "Radius", 88));
  SetParam(kTaper, MakeHundredthsSlider(kTaper, "Taper", 91));
  // Stretch is the only plain slider here; the other amounts use the hundredths maker.
  SetParam(kStretch, MakeSlider(kStretch, "Stretch", 90));
  SetParam(kStretchAngle, MakeAngle(kStretchAngle, "Stretch Angle", 89, 90.0f));
  // The item count includes the menu's two "(-" separator lines, which makes 11 in all.
  SetParam(kPinMode, MakePopup(kPinMode, "Pin Mode", kPinModeItems, kPinModeItemCount, 2));
  SetParam(kAntialias, MakePopup(kAntialias, "Antialias", kAntialiasItems, kAntialiasItemCount));
}

}  // namespace korvo
