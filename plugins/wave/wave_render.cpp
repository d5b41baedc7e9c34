/*
 * Reads the Wave effect's parameters, turns Frequency into a phase that moves with host time, and
 * renders through RenderWave in one call. Chaos is scaled by 0.1 and Chaos Blend by 0.01.
 */
#include "filters/wave.h"
#include "plugin_framework/framework_params.h"
#include "plugin_framework/plugin_errors.h"
#include "plugin_framework/plugin_globals.h"
#include "plugin_framework/render_services.h"
#include "plugins/wave/wave_effect.h"

namespace korvo {

int32_t WaveEffect::Render(ImageBuffer& input, ImageBuffer& output) {
  HostParam* height = GetParam(kWaveHeight);
  HostParam* angular = GetParam(kAngularWaveHeight);
  HostParam* width = GetParam(kWaveWidth);
  auto* waveform = dynamic_cast<PopupParam*>(GetParam(kWaveForm));
  HostParam* frequency = GetParam(kFrequency);
  auto* intensity = dynamic_cast<PopupParam*>(GetParam(kIntensity));
  HostParam* angle = GetParam(kWaveAngle);
  auto* pinMode = dynamic_cast<PopupParam*>(GetParam(kPinMode));
  auto* antialias = dynamic_cast<PopupParam*>(GetParam(kAntialias));
  HostParam* chaosBlend = GetParam(kChaosBlend);
  HostParam* chaos = GetParam(kChaos);
  HostParam* phase = GetParam(kPhase);
  // The popups must cast to PopupParam; any null slot or mismatched type stops the render with
  // kStatusParamTable before anything is drawn.
  if (!height || !angular || !width || !waveform || !frequency || !intensity || !angle ||
      !pinMode || !antialias || !chaosBlend || !chaos || !phase) {
    return kStatusParamTable;
  }

  // The waves travel at "Frequency" periods per second of host time.
  const float travelled = PlugIn::FrameAngle(frequency->GetValueFloat());
  // Subtracting makes a positive Frequency lower the phase over time; for example, Phase 90 at a
  // frame where FrameAngle gives 30 renders at 60.
  const float phaseNow =
      static_cast<float>(static_cast<double>(phase->GetValueFloat()) - travelled);
  // The popup's items are the waveform kinds in order.
  const uint32_t kind = static_cast<uint32_t>(waveform->GetChoice());
  // Chaos 20 reaches the filter as 2.0 and Chaos Blend 50 as 0.5; both products are formed in
  // double before narrowing to float.
  RenderWave(input, output, height->GetValueFloat(), angular->GetValueFloat(),
             width->GetValueFloat(), angle->GetValueFloat(), phaseNow, kind, pinMode->GetChoice(),
             static_cast<float>(static_cast<double>(chaos->GetValueFloat()) * 0.1),
             antialias->GetChoice(),
             static_cast<float>(static_cast<double>(chaosBlend->GetValueFloat()) * 0.01), 0,
             PlugIn::QualityFactor(), intensity->GetChoice());
  return 0;
}

}  // namespace korvo
