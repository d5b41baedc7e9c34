#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "engine/sphere_renderer.h"
#include "plugin_framework/framework_params.h"
#include "plugin_framework/plugin_errors.h"
#include "plugin_framework/plugin_globals.h"
#include "plugin_framework/render_services.h"
#include "plugins/sphere/sphere_effect.h"

namespace korvo {

namespace {

// Engine ids of the three angles, whose descriptor defaults are 0.
constexpr int16_t kTumbleId = 6;
constexpr int16_t kSpinId = 7;
constexpr int16_t kRotateId = 5;

}  // namespace

int32_t SphereEffect::Render(ImageBuffer& input, ImageBuffer& output) {
  auto* centre = dynamic_cast<PointParam*>(GetParam(kCenter));
  HostParam* wrapPercent = GetParam(kWrapPercent);
  HostParam* size = GetParam(kSize);
  HostParam* perspective = GetParam(kPerspective);
  HostParam* tumble = GetParam(kTumble);
  HostParam* spin = GetParam(kSpin);
  HostParam* rotate = GetParam(kRotate);
  auto* wrapping = dynamic_cast<PopupParam*>(GetParam(kWrapping));
  auto* renderFace = dynamic_cast<PopupParam*>(GetParam(kRenderFace));
  auto* antialias = dynamic_cast<PopupParam*>(GetParam(kAntialias));
  auto* cropTopLeft = dynamic_cast<PointParam*>(GetParam(kCropTopLeft));
  auto* cropBotRight = dynamic_cast<PointParam*>(GetParam(kCropBotRight));
  auto* lightXY = dynamic_cast<PointParam*>(GetParam(kLightXY));
  HostParam* lightZ = GetParam(kLightZ);
  HostParam* ambient = GetParam(kAmbientLight);
  auto* lightColour = dynamic_cast<ColorParam*>(GetParam(kLightColor));
  HostParam* diffuse = GetParam(kDiffuseLight);
  HostParam* specular = GetParam(kSpecularLight);
  HostParam* smoothness = GetParam(kSmoothness);
  auto* specularMode = dynamic_cast<PopupParam*>(GetParam(kSpecularMode));
  if (!centre || !wrapPercent || !size || !perspective || !tumble || !spin || !rotate ||
      !wrapping || !renderFace || !antialias || !cropTopLeft || !cropBotRight || !lightXY ||
      !lightZ || !ambient || !lightColour || !diffuse || !specular || !smoothness ||
      !specularMode) {
    return 0;
  }

  const double W = Width();
  const double H = Height();
  const float wrap = static_cast<float>(static_cast<double>(wrapPercent->GetValueFloat()) * 0.01);

  SphereParams p;
  p.wrapKind = wrapping->GetChoice();
  p.size = static_cast<float>(static_cast<double>(size->GetValueFloat()) * 0.01);
  p.wrap = wrap;
  // Less wrap moves the perspective toward 100 and the angles toward 0: a
  // flat image shows no turn.
  p.perspective = static_cast<float>(
      static_cast<double>(Lerp(perspective->GetValueFloat(), wrap, 100.0f)) * 0.05);
  p.tumble = LerpToDefault(tumble->GetValueFloat(), wrap, kTumbleId);
  p.rotate = LerpToDefault(rotate->GetValueFloat(), wrap, kRotateId);
  p.spin = LerpToDefault(spin->GetValueFloat(), wrap, kSpinId);
  p.antialias = antialias->GetChoice();
  p.fields = 0;
  p.ambient = ambient->GetValueFloat();
  p.diffuse = diffuse->GetValueFloat();
  p.specular = specular->GetValueFloat();
  p.lightColour = lightColour->GetColor();
  p.lightX = static_cast<float>(static_cast<double>(lightXY->RelativeX()) * W);
  p.lightY = static_cast<float>(static_cast<double>(lightXY->RelativeY()) * H);
  p.lightZ = static_cast<float>(static_cast<double>(lightZ->GetValueFloat()) * W);
  p.smoothness = static_cast<float>((static_cast<double>(smoothness->GetValueFloat()) + 1.0) / 3.0);
  p.specularMode = specularMode->GetChoice();
  p.centreDx = static_cast<float>((static_cast<double>(centre->RelativeX()) - 0.5) * W);
  p.centreDy = static_cast<float>((static_cast<double>(centre->RelativeY()) - 0.5) * H);
  p.reservedFloat = 1.0f;
  p.cropLeft = static_cast<float>(static_cast<double>(cropTopLeft->RelativeX()) * W);
  p.cropTop = static_cast<float>(static_cast<double>(cropTopLeft->RelativeY()) * H);
  p.cropRight = static_cast<float>(static_cast<double>(cropBotRight->RelativeX()) * W);
  p.cropBottom = static_cast<float>(static_cast<double>(cropBotRight->RelativeY()) * H);
  p.opacity = 100.0f;
  p.reservedPointer = nullptr;

  const int32_t face = renderFace->GetChoice();
  if (face != 2) {
    p.face = face;
    p.blendOver = 0;
    p.quality = PlugIn::QualityFactor();
    RenderSphere(input, output, p);
    return 0;
  }

  // Both sides: the inside first, then the outside over it, but only when
  // the inside completed (a stop or a failure leaves the outside out).
  ImageBuffer scratch(output.Bounds());
  if (!scratch.HasPixels()) {
    Host().ReportMemoryError();
    return 0;
  }
  p.face = kSphereInside;
  p.blendOver = 0;
  p.quality = PlugIn::QualityFactor();
  if (RenderSphere(input, output, p) == 0) {
    p.face = kSphereOutside;
    p.blendOver = 1;
    p.quality = PlugIn::QualityFactor();
    RenderSphere(input, output, p);
  }
  return 0;
}

}  // namespace korvo
