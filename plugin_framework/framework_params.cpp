/*
 * Holds the framework's parameter flags word and defines the popup, scaled slider and extra layer
 * parameters. Each constructor fixes the parameter type in def_. Each AddToHost fills the
 * type-specific part of the definition and hands it to the host through the HostParam helpers.
 * PopupParam turns the host's 1-based item into a 0-based choice held inside the declared items.
 */
#include "plugin_framework/framework_params.h"

namespace korvo {

// The word itself lives in ParamFlagsWord(); these two only write and read it.
void SetParamFlags(int32_t flags) noexcept { ParamFlagsWord() = flags; }
int32_t GetParamFlags() noexcept { return ParamFlagsWord(); }

// ---------------------------------------------------------------------------
// PopupParam

PopupParam::PopupParam(int32_t hostIndex, int32_t group, const char* name, const char* items,
                       int16_t itemCount, int32_t defaultItem) noexcept
    : HostParam(hostIndex, group, name, -1, -1),
      items_(items),
      defaultItem_(defaultItem < 1 ? 1 : defaultItem),
      itemCount_(itemCount) {
  // The type is set here and again in AddToHost, so def_ names a popup both before and after
  // adding.
  def_.param_type = PF_Param_POPUP;
}

int32_t PopupParam::AddToHost() {
  def_.param_type = PF_Param_POPUP;
  PF_PopupDef& pd = def_.u.pd;
  // Current and default value both start at the 1-based default item.
  pd.value = defaultItem_;
  pd.num_choices = itemCount_;
  pd.default_value = defaultItem_;
  // Only the pointer is stored; the '|'-separated text is not copied here.
  pd.names = items_;
  return AddDefinition();
}

int32_t PopupParam::GetRawValue() const {
  const PF_ParamDef* def = HostDef();
  // 0 when there is no host definition, which GetChoice turns into item 0.
  return def ? def->u.pd.value : 0;
}

int32_t PopupParam::GetChoice() const {
  // The renderers index tables with the item: never hand them one outside
  // the declared items.
  const int64_t choice = static_cast<int64_t>(GetRawValue()) - 1;
  // Worked: raw 3 with 5 items gives 2, raw 0 gives 0, raw 9 gives 4. The subtraction is done in
  // 64 bits so a raw INT32_MIN cannot overflow. A count below 1 always answers 0.
  if (choice < 0 || itemCount_ < 1) return 0;
  if (choice >= itemCount_) return itemCount_ - 1;
  return static_cast<int32_t>(choice);
}

// ---------------------------------------------------------------------------
// ScaledSliderParam

ScaledSliderParam::ScaledSliderParam(int32_t hostIndex, int32_t group, const char* name,
                                     int16_t idX, int32_t scaleMode, HostParam* link1,
                                     HostParam* link2) noexcept
    : SliderParam(hostIndex, group, name, idX, link1, link2) {
  // Divisor 1, no range division, precision 2 and no display flags are the two-decimal defaults;
  // only the scale mode comes from the caller.
  divisor_ = 1;
  divideRange_ = 0;
  precision_ = 2;
  displayFlags_ = 0;
  scaleMode_ = scaleMode;
}

// ---------------------------------------------------------------------------
// ExtraLayerParam

ExtraLayerParam::ExtraLayerParam(int32_t hostIndex, int32_t group, const char* name,
                                 int32_t defaultLayer) noexcept
    : HostParam(hostIndex, group, name, -1, -1), defaultLayer_(defaultLayer) {
  def_.param_type = PF_Param_LAYER;
}

// The default layer (-1 the effect's own layer, 0 none) goes to the shared layer helper.
int32_t ExtraLayerParam::AddToHost() { return AddLayerDefinition(defaultLayer_); }

}  // namespace korvo
