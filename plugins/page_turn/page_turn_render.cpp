#include <new>

#include "host_interface/host_param.h"
#include "host_interface/kfx_world.h"
#include "engine/page_curl.h"
#include "plugin_framework/plugin_errors.h"
#include "plugin_framework/plugin_globals.h"
#include "plugins/page_turn/page_turn_effect.h"

namespace korvo {

int32_t PageTurnEffect::Render(ImageBuffer& input, ImageBuffer& output) {
  HostParam* light = GetParam(kLight);
  HostParam* shadow = GetParam(kShadow);
  HostParam* flapTransparency = GetParam(kFlapTransparency);
  HostParam* offset = GetParam(kOffset);
  HostParam* flapRadius = GetParam(kFlapRadius);
  HostParam* direction = GetParam(kDirection);
  if (!light || !shadow || !flapTransparency || !offset || !flapRadius || !direction)
    return kStatusParamTable;

  PF_InData* in = PlugIn::InData();
  if (!in || !in->inter.checkout_param) return PF_Err_BAD_CALLBACK_PARAM;
  // The page turn's own rule: any quality the host asks for above draft
  // samples bilinearly.
  const int16_t quality = in->quality != 0 ? 2 : 1;
  const float lightValue = light->GetValueFloat();
  const float shadowValue = shadow->GetValueFloat();
  const float transparencyValue = flapTransparency->GetValueFloat();
  const float offsetValue = offset->GetValueFloat();
  const float radiusValue = flapRadius->GetValueFloat();
  const float directionValue = direction->GetValueFloat();

  // The back image is a layer the host renders for this time on request.
  PF_ParamDef backLayer{};
  const PF_Err result = in->inter.checkout_param(in->effect_ref, kBackImage, in->what_time,
                                                 in->time_step, in->time_scale, &backLayer);
  if (result != PF_Err_NONE) return result;  // nothing checked out, nothing to give back

  // Without a layer, or when it cannot be bound, the flap shows the page.
  KFXWorld* world = nullptr;
  const ImageBuffer* back = &input;
  int16_t hasBack = 0;
  if (backLayer.u.ld.data) {
    world = new (std::nothrow) KFXWorld(false);
    if (world && world->AttachHostWorld(&backLayer.u.ld) == 0 && world->Image().HasPixels()) {
      back = &world->Image();
      hasBack = 1;
    }
  }
  RenderPageCurl(quality, hasBack, input, *back, output, lightValue, shadowValue,
                 static_cast<float>(100.0 - static_cast<double>(transparencyValue)), offsetValue,
                 radiusValue, directionValue);

  if (in->inter.checkin_param) in->inter.checkin_param(in->effect_ref, &backLayer);
  delete world;  // it wrapped host pixels: nothing of the host's is released
  return result;
}

}  // namespace korvo
