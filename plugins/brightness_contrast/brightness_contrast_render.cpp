/*
 * Renders Brightness-Contrast. It reads the effect's fourteen value parameters and builds a pixel
 * selection from the chosen matte mode. The range and blend are scaled into the units that mode
 * measures, and the selection and slider values go to the render driver. A missing parameter stops
 * the render with the parameter-table status before any pixel is touched; otherwise the render
 * returns 0.
 */
#include <algorithm>

#include "filters/channel_pass.h"
#include "filters/pixel_selector.h"
#include "plugin_framework/framework_params.h"
#include "plugin_framework/plugin_errors.h"
#include "plugins/brightness_contrast/bc_render_driver.h"
#include "plugins/brightness_contrast/brightness_contrast_effect.h"

namespace korvo {

int32_t BrightnessContrastEffect::Render(ImageBuffer& input, ImageBuffer& output) {
  HostParam* brightness = GetParam(kBrightness);
  HostParam* contrast = GetParam(kContrast);
  auto* channelsPopup = dynamic_cast<PopupParam*>(GetParam(kChannels));
  HostParam* mix = GetParam(kMix);
  auto* choosePopup = dynamic_cast<PopupParam*>(GetParam(kChoosePixelsBy));
  auto* centre = dynamic_cast<PointParam*>(GetParam(kCenter));
  auto* colour = dynamic_cast<ColorParam*>(GetParam(kColor));
  HostParam* rangeStart = GetParam(kRangeStart);
  HostParam* rangeEnd = GetParam(kRangeEnd);
  HostParam* angleStart = GetParam(kAngleStart);
  HostParam* angleEnd = GetParam(kAngleEnd);
  HostParam* reverse = GetParam(kReverseRange);
  HostParam* blend = GetParam(kBlend);
  HostParam* stretch = GetParam(kStretch);
  if (!brightness || !contrast || !channelsPopup || !mix || !choosePopup || !centre || !colour ||
      !rangeStart || !rangeEnd || !angleStart || !angleEnd || !reverse || !blend || !stretch) {
    return kStatusParamTable;
  }

  // Popup items become a mode and a channel byte only inside their lists.
  const int32_t mode = std::clamp(choosePopup->GetChoice(), 0, kMatteModeCount - 1);
  // A negative or too-large choice lands on the nearest end of its list, so the driver never gets
  // an index outside the mode or channel lists.
  const int32_t channels = std::clamp(channelsPopup->GetChoice(), 0, kChannelChoiceCount - 1);

  // The layer size of this render (downsampled): the centre and the
  // geometry bounds follow it.
  const double width = Width();
  const double height = Height();

  SelectionArgs selection;
  selection.mode = mode;
  selection.colour = colour->GetColor();
  selection.stretch = stretch->GetValueFloat();
  selection.reverse = reverse->IsChecked() ? 1 : 0;
  // The centre goes from layer fractions to pixels: 0.5 on a 960-wide layer is 480.
  selection.centreX = static_cast<float>(static_cast<double>(centre->RelativeX()) * width);
  selection.centreY = static_cast<float>(static_cast<double>(centre->RelativeY()) * height);

  const double blend0 = blend->GetValueFloat();
  double start = 0.0, end = 0.0, ramp = 0.0;
  switch (mode) {
    case kMatteHue:
    case kMatteAngle:
      start = angleStart->GetValueFloat();
      end = angleEnd->GetValueFloat();
      // Hue and angle modes measure degrees: a blend of 0.5 gives a 90-degree ramp.
      ramp = blend0 * 180.0;
      break;
    case kMattePoint:
    case kMatteRectangle:
    case kMatteEdge:
      // Both axes scale by the layer width.
      start = rangeStart->GetValueFloat() * width;
      end = rangeEnd->GetValueFloat() * width;
      // Example: on a 960-wide layer, range start 0.25 gives 240 pixels and blend 0.1 gives a
      // 96-pixel ramp.
      ramp = blend0 * width;
      break;
    // Every pixel is chosen, so start, end and ramp stay 0.
    case kMatteAll: break;
    default:  // the measures of the pixel's colour
      // The colour measures scale by 300: range end 1.0 gives 300, and blend 0.05 gives a 15-unit
      // ramp.
      start = rangeStart->GetValueFloat() * 300.0;
      end = rangeEnd->GetValueFloat() * 300.0;
      ramp = blend0 * 300.0;
      break;
  }
  selection.start = static_cast<float>(start);
  selection.end = static_cast<float>(end);
  selection.blend = static_cast<float>(ramp);

  RenderBrightnessContrast(input, output, selection, mix->GetValueFloat(),
                           brightness->GetValueFloat(), contrast->GetValueFloat(), channels, false);
  return 0;
}

}  // namespace korvo
