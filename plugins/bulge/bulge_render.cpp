/*
 * Reads the Bulge effect's parameters from the host table and passes them to the bulge filter in a
 * single call. The stretch slider goes through BulgeStretchFactor first, and the centre is given
 * as relative coordinates.
 */
#include "filters/bulge.h"
#include "plugin_framework/framework_params.h"
#include "plugin_framework/plugin_errors.h"
#include "plugin_framework/plugin_globals.h"
#include "plugins/bulge/bulge_effect.h"

namespace korvo {

int32_t BulgeEffect::Render(ImageBuffer& input, ImageBuffer& output) {
  auto* centre = dynamic_cast<PointParam*>(GetParam(kCenter));
  HostParam* height = GetParam(kHeight);
  HostParam* perspective = GetParam(kPerspective);
  HostParam* radius = GetParam(kRadius);
  HostParam* taper = GetParam(kTaper);
  HostParam* stretch = GetParam(kStretch);
  HostParam* stretchAngle = GetParam(kStretchAngle);
  auto* pinMode = dynamic_cast<PopupParam*>(GetParam(kPinMode));
  auto* antialias = dynamic_cast<PopupParam*>(GetParam(kAntialias));
  // A null pointer means the slot is empty or, for the casts, holds another parameter type; either
  // way nothing is drawn and kStatusParamTable is returned.
  if (!centre || !height || !perspective || !radius || !taper || !stretch || !stretchAngle ||
      !pinMode || !antialias) {
    return kStatusParamTable;
  }

  RenderBulge(input, output, height->GetValueFloat(), perspective->GetValueFloat(),
              radius->GetValueFloat(), stretchAngle->GetValueFloat(),
              BulgeStretchFactor(stretch->GetValueFloat()), taper->GetValueFloat(),
              pinMode->GetChoice(), centre->RelativeX(), centre->RelativeY(),
              antialias->GetChoice(), 0, PlugIn::QualityFactor());
  return 0;
}

}  // namespace korvo
