#include "engine/box_sum.h"
#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "engine/sphere_renderer.h"
#include "plugin_framework/framework_params.h"
#include "plugin_framework/plugin_errors.h"
#include "plugin_framework/plugin_globals.h"
#include "plugin_framework/render_services.h"
#include "plugin_framework/surface_params.h"
#include "plugins/sphere/sphere_effect.h"

namespace korvo {

namespace {

// Engine ids of the three angles, whose descriptor defaults are 0.
constexpr int16_t kTumbleId = 6;
constexpr int16_t kSpinId = 7;
constexpr int16_t kRotateId = 5;

}  // namespace

int32_t SphereEffect::Render(ImageBuffer& input, ImageBuffer& output) {
  HostParam* wrapPercent = GetParam(kWrapPercent);
  HostParam* size = GetParam(kSize);
  HostParam* perspective = GetParam(kPerspective);
  HostParam* tumble = GetParam(kTumble);
  HostParam* spin = GetParam(kSpin);
  HostParam* rotate = GetParam(kRotate);
  auto* wrapping = dynamic_cast<PopupParam*>(GetParam(kWrapping));
  auto* renderFace = dynamic_cast<PopupParam*>(GetParam(kRenderFace));
  auto* antialias = dynamic_cast<PopupParam*>(GetParam(kAntialias));
  HostParam* smoothness = GetParam(kSmoothness);
  SphereParams p;
  if (!wrapPercent || !size || !perspective || !tumble || !spin || !rotate || !wrapping ||
      !renderFace || !antialias || !smoothness || !ReadSurfaceParams(*this, p)) {
    // 0 here too, unlike the other effects' kStatusParamTable: the Sphere's
    // render answers 0 on every path and leaves its failures to the error
    // report. The framework has already refused a render that misses an
    // object (with the memory message), so only a direct call gets here,
    // and nothing reaches the host either way.
    return 0;
  }

  const float wrap = static_cast<float>(static_cast<double>(wrapPercent->GetValueFloat()) * 0.01);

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
  p.smoothness = static_cast<float>((static_cast<double>(smoothness->GetValueFloat()) + 1.0) / 3.0);
  p.reservedFloat = 1.0f;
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
  // An output without pixels has nothing to draw: its empty scratch image
  // is no failed allocation.
  if (!output.HasPixels() || output.Bounds().IsEmpty()) return 0;
  ImageBuffer scratch(output.Bounds());
  if (!scratch.HasPixels()) {
    Host().ReportMemoryError();
    return 0;
  }
  // One summed-area table of the input, if any, serves both faces.
  const SummedAreaScope tables(input);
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
