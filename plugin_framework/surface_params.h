// The parameters that the lit-surface effects (Cylinder, Sphere) read alike:
// the centre, the crop corners and the light. Points are fractions of the
// layer and become pixels of the effect's (downsampled) size.
#pragma once

#include "host_interface/host_param.h"
#include "plugin_framework/framework_params.h"

namespace korvo {

// Fills the centre offset from the layer's middle, the crop, the light's
// position, amounts, colour and apply mode of `p` (a renderer's parameter
// record) from the effect's parameters of the same names. False, with `p`
// incomplete, when one of them is missing.
template <class Effect, class RendererParams>
bool ReadSurfaceParams(Effect& effect, RendererParams& p) {
  auto* centre = dynamic_cast<PointParam*>(effect.GetParam(Effect::kCenter));
  auto* cropTopLeft = dynamic_cast<PointParam*>(effect.GetParam(Effect::kCropTopLeft));
  auto* cropBotRight = dynamic_cast<PointParam*>(effect.GetParam(Effect::kCropBotRight));
  auto* lightXY = dynamic_cast<PointParam*>(effect.GetParam(Effect::kLightXY));
  HostParam* lightZ = effect.GetParam(Effect::kLightZ);
  HostParam* ambient = effect.GetParam(Effect::kAmbientLight);
  auto* lightColour = dynamic_cast<ColorParam*>(effect.GetParam(Effect::kLightColor));
  HostParam* diffuse = effect.GetParam(Effect::kDiffuseLight);
  HostParam* specular = effect.GetParam(Effect::kSpecularLight);
  auto* specularMode = dynamic_cast<PopupParam*>(effect.GetParam(Effect::kSpecularMode));
  if (!centre || !cropTopLeft || !cropBotRight || !lightXY || !lightZ || !ambient || !lightColour ||
      !diffuse || !specular || !specularMode) {
    return false;
  }

  const double width = effect.Width();
  const double height = effect.Height();
  p.centreDx = static_cast<float>((static_cast<double>(centre->RelativeX()) - 0.5) * width);
  p.centreDy = static_cast<float>((static_cast<double>(centre->RelativeY()) - 0.5) * height);
  p.cropLeft = static_cast<float>(static_cast<double>(cropTopLeft->RelativeX()) * width);
  p.cropTop = static_cast<float>(static_cast<double>(cropTopLeft->RelativeY()) * height);
  p.cropRight = static_cast<float>(static_cast<double>(cropBotRight->RelativeX()) * width);
  p.cropBottom = static_cast<float>(static_cast<double>(cropBotRight->RelativeY()) * height);
  p.ambient = ambient->GetValueFloat();
  p.diffuse = diffuse->GetValueFloat();
  p.specular = specular->GetValueFloat();
  p.lightColour = lightColour->GetColor();
  p.lightX = static_cast<float>(static_cast<double>(lightXY->RelativeX()) * width);
  p.lightY = static_cast<float>(static_cast<double>(lightXY->RelativeY()) * height);
  p.lightZ = static_cast<float>(static_cast<double>(lightZ->GetValueFloat()) * width);
  p.specularMode = specularMode->GetChoice();
  return true;
}

}  // namespace korvo
