/*
 * Gathers the Ripple's parameters, advances the phase with host time, and drives the ripple filter
 * in one call. On the way, stretch goes through RippleStretchFactor, Chaos is scaled by 0.1 and
 * Chaos Blend by 0.01.
 */
#include "filters/ripple.h"
#include "plugin_framework/framework_params.h"
#include "plugin_framework/plugin_errors.h"
#include "plugin_framework/plugin_globals.h"
#include "plugin_framework/render_services.h"
#include "plugins/ripple/ripple_effect.h"

namespace korvo {

int32_t RippleEffect::Render(ImageBuffer& input, ImageBuffer& output) {
  HostParam* radius = GetParam(kRadius);
  auto* centre = dynamic_cast<PointParam*>(GetParam(kCenter));
  HostParam* waveHeight = GetParam(kWaveHeight);
  HostParam* angularWaveHeight = GetParam(kAngularWaveHeight);
  HostParam* waveWidth = GetParam(kWaveWidth);
  auto* waveForm = dynamic_cast<PopupParam*>(GetParam(kWaveForm));
  HostParam* frequency = GetParam(kFrequency);
  auto* intensity = dynamic_cast<PopupParam*>(GetParam(kIntensity));
  HostParam* stretch = GetParam(kStretch);
  HostParam* stretchAngle = GetParam(kStretchAngle);
  auto* twirl = dynamic_cast<PopupParam*>(GetParam(kTwirl));
  auto* pinMode = dynamic_cast<PopupParam*>(GetParam(kPinMode));
  auto* antialias = dynamic_cast<PopupParam*>(GetParam(kAntialias));
  HostParam* chaosBlend = GetParam(kChaosBlend);
  HostParam* chaos = GetParam(kChaos);
  HostParam* phase = GetParam(kPhase);
  // The centre and the popups are cast to their concrete types; a null from an empty slot or a
  // mismatched type returns kStatusParamTable with nothing drawn.
  if (!radius || !centre || !waveHeight || !angularWaveHeight || !waveWidth || !waveForm ||
      !frequency || !intensity || !stretch || !stretchAngle || !twirl || !pinMode || !antialias ||
      !chaosBlend || !chaos || !phase) {
    return kStatusParamTable;
  }

  // A positive frequency lowers the phase as time goes on, so the rings
  // travel outward.
  const float animatedPhase = static_cast<float>(static_cast<double>(phase->GetValueFloat()) -
                                                 PlugIn::FrameAngle(frequency->GetValueFloat()));
  // The filter's argument order differs from the table order: waveform, pin mode and twirl follow
  // the phase, and intensity comes last. Chaos 50 reaches the filter as 5.0 and Chaos Blend 50 as
  // 0.5.
  RenderPlugInRipple(
      input, output, waveHeight->GetValueFloat(), angularWaveHeight->GetValueFloat(),
      waveWidth->GetValueFloat(), radius->GetValueFloat(),
      RippleStretchFactor(stretch->GetValueFloat()), stretchAngle->GetValueFloat(), animatedPhase,
      static_cast<uint32_t>(waveForm->GetChoice()), pinMode->GetChoice(), twirl->GetChoice(),
      centre->RelativeX(), centre->RelativeY(), static_cast<float>(chaos->GetValueFloat() * 0.1),
      antialias->GetChoice(), 0, static_cast<float>(chaosBlend->GetValueFloat() * 0.01),
      PlugIn::QualityFactor(), intensity->GetChoice());
  // Whatever the filter returns is not looked at; once the parameters are found, the render
  // reports 0.
  return 0;
}

}  // namespace korvo
