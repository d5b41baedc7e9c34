/*
 * Builds the Sphere effect's parameter table, with the geometry controls before the collapse point
 * and the lighting ones after it, and exposes the command entry through RunEffectCommand.
 */
#include "plugins/sphere/sphere_effect.h"

#include <new>

#include "plugin_framework/param_makers.h"
#include "plugin_framework/popup_items.h"

namespace korvo {

int32_t RunCommand() { return RunEffectCommand<SphereEffect>(); }

void SphereEffect::ParamsSetup() {
  SetParamFlags(0);
  SetParam(kInput, MakeInputLayer(kInput));
  SetParam(kCenter, MakePoint(kCenter, "Center", 3, 4));
  // Render reads Wrap % as a fraction (value × 0.01) that also pulls the perspective and the three
  // angles toward flat as it drops.
  SetParam(kWrapPercent, MakeScaledSlider(kWrapPercent, "Wrap %", 102));
  SetParam(kSize, MakeScaledSlider(kSize, "Size", 101));
  SetParam(kPerspective, MakeScaledSlider(kPerspective, "Perspective", 100));
  SetParam(kTumble, MakeAngle(kTumble, "Tumble", 6));
  SetParam(kSpin, MakeAngle(kSpin, "Spin", 7));
  SetParam(kRotate, MakeAngle(kRotate, "Rotate", 5));
  // The literal count 5 has to match the five names in SphereEffect::kWrappingItems.
  SetParam(kWrapping, MakePopup(kWrapping, "Wrapping", kWrappingItems, 5));
  // Render treats choice 2 as both sides, drawing the inside and then the outside over it; any
  // other choice draws a single face.
  SetParam(kRenderFace,
           MakePopup(kRenderFace, "Render Face", kRenderFaceItems, kRenderFaceItemCount, 3));
  SetParam(kAntialias, MakePopup(kAntialias, "Antialias", kAntialiasItems, kAntialiasItemCount));
  SetParam(kCropTopLeft, MakePoint(kCropTopLeft, "Crop Top-Left", 23, 24));
  SetParam(kCropBotRight, MakePoint(kCropBotRight, "Crop Bot-Right", 25, 26));
  CollapseFromHere();
  SetParam(kLightXY, MakePoint(kLightXY, "Light XY", 49, 50));
  SetParam(kLightZ, MakeHundredthsSlider(kLightZ, "Light Z", 51));
  SetParam(kAmbientLight, MakeScaledSlider(kAmbientLight, "Ambient Light", 52));
  SetParam(kLightColor, MakeColor(kLightColor, "Light Color", 55));
  SetParam(kDiffuseLight, MakeScaledSlider(kDiffuseLight, "Diffuse Light", 53));
  SetParam(kSpecularLight, MakeScaledSlider(kSpecularLight, "Specular Light", 54));
  SetParam(kSmoothness, MakeScaledSlider(kSmoothness, "Smoothness", 56));
  SetParam(kSpecularMode, MakePopup(kSpecularMode, "Specular Light Apply Mode", kSpecularModeItems,
                                    kSpecularModeItemCount));
}

}  // namespace korvo
