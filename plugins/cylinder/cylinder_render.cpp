#include "engine/cylinder_renderer.h"
#include "plugin_framework/framework_params.h"
#include "plugin_framework/plugin_errors.h"
#include "plugin_framework/plugin_globals.h"
#include "plugin_framework/render_services.h"
#include "plugin_framework/surface_params.h"
#include "plugins/cylinder/cylinder_effect.h"

namespace korvo {

namespace {

// Engine ids of the descriptors the wrap blends toward.
constexpr int16_t kAxialDisplacementId = 98;
constexpr int16_t kTumbleId = 6;
constexpr int16_t kSpinId = 7;

// "Render Face" items.
constexpr int32_t kFaceBothSides = 2;

}  // namespace

int32_t CylinderEffect::Render(ImageBuffer& input, ImageBuffer& output) {
  HostParam* wrapPercent = GetParam(kWrapPercent);
  HostParam* perspective = GetParam(kPerspective);
  HostParam* radialScale = GetParam(kRadialScale);
  HostParam* axialScale = GetParam(kAxialScale);
  HostParam* axialDisplacement = GetParam(kAxialDisplacement);
  HostParam* tumble = GetParam(kTumble);
  HostParam* spin = GetParam(kSpin);
  auto* wrapping = dynamic_cast<PopupParam*>(GetParam(kWrapping));
  auto* renderFace = dynamic_cast<PopupParam*>(GetParam(kRenderFace));
  auto* antialias = dynamic_cast<PopupParam*>(GetParam(kAntialias));
  HostParam* smoothness = GetParam(kSmoothness);
  CylinderParams p;
  if (!wrapPercent || !perspective || !radialScale || !axialScale || !axialDisplacement ||
      !tumble || !spin || !wrapping || !renderFace || !antialias || !smoothness ||
      !ReadSurfaceParams(*this, p)) {
    return kStatusParamTable;
  }

  // With less wrap the cylinder flattens out: tumble, spin and displacement
  // fade toward their defaults and the eye moves to the farthest distance.
  const float wrap = static_cast<float>(static_cast<double>(wrapPercent->GetValueFloat()) * 0.01);

  p.reservedFlag = 0;
  p.reserved = 2.0f;
  p.wrapping = wrapping->GetChoice();
  p.tumble = LerpToDefault(tumble->GetValueFloat(), wrap, kTumbleId);
  p.spin = LerpToDefault(spin->GetValueFloat(), wrap, kSpinId);
  p.radialScale = static_cast<float>(static_cast<double>(radialScale->GetValueFloat()) * 0.01);
  p.axialScale = static_cast<float>(static_cast<double>(axialScale->GetValueFloat()) * 0.01);
  p.perspective = static_cast<float>(
      static_cast<double>(Lerp(perspective->GetValueFloat(), wrap, 100.0f)) * 0.05);
  p.wrap = wrap;
  p.axialDisplacement =
      LerpToDefault(axialDisplacement->GetValueFloat(), wrap, kAxialDisplacementId);
  p.quarterTurn = 0;
  p.antialias = antialias->GetChoice();
  p.smoothness =
      static_cast<float>((static_cast<double>(smoothness->GetValueFloat()) + 1.0) * 0.33333334f);
  p.fields = 0;
  p.quality = PlugIn::QualityFactor();
  p.opacity = 100.0f;

  const int32_t face = renderFace->GetChoice();
  if (face != kFaceBothSides) {
    p.face = face;
    p.pass = 0;
    RenderCylinder(input, output, p);
    return 0;
  }
  // Both sides: the outside over the inside, drawn row by row together. A
  // stop clears the output in the framework's poll, so the output after a
  // stop is the same as from two passes.
  RenderCylinderBothSides(input, output, p);
  return 0;
}

}  // namespace korvo
