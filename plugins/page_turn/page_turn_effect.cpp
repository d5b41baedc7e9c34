/*
 * Builds the Page Turn's parameter table, ending with an optional second layer, and exposes the
 * plug-in's command entry through RunEffectCommand.
 */
#include "plugins/page_turn/page_turn_effect.h"

#include <new>

#include "plugin_framework/param_makers.h"

namespace korvo {

int32_t RunCommand() { return RunEffectCommand<PageTurnEffect>(); }

void PageTurnEffect::ParamsSetup() {
  SetParamFlags(0);
  SetParam(kInput, MakeInputLayer(kInput));
  SetParam(kFlapTransparency, MakeScaledSlider(kFlapTransparency, "Flap Transparency", 44));
  SetParam(kFlapRadius, MakeScaledSlider(kFlapRadius, "Flap Radius", 45));
  SetParam(kOffset, MakeScaledSlider(kOffset, "Offset", 46));
  SetParam(kDirection, MakeAngle(kDirection, "Direction", 47, 90.0f));
  SetParam(kLight, MakeScaledSlider(kLight, "Light", 42));
  SetParam(kShadow, MakeScaledSlider(kShadow, "Shadow", 43));
  // The back image defaults to no layer; it is allocated with nothrow, so a failed allocation
  // hands SetParam a null pointer.
  SetParam(kBackImage, new (std::nothrow) ExtraLayerParam(
                           kBackImage, kGroupObject, "Alternate Back Image", PF_LayerDefault_NONE));
}

}  // namespace korvo
