// The single-effect framework's own parameter classes and its parameter flags
// word. The remaining classes (LayerParam, SliderParam, AngleParam with its
// offset, CheckboxParam, ColorParam, PointParam) are the shared ones of
// dve/host_param.h in their default, framework flavour.
#pragma once

#include <cstdint>

#include "host_interface/host_param.h"

namespace korvo {

// The definition flags each parameter object copies at construction: 0x20
// (start collapsed) when the library loads; kept from call to call.
void SetParamFlags(int32_t flags) noexcept;
int32_t GetParamFlags() noexcept;

// A popup menu. The host counts items from 1; GetChoice answers 0-based.
class PopupParam : public HostParam {
 public:
  // `items`: names separated by '|', not owned. A default item below 1
  // (none given) starts at item 1.
  PopupParam(int32_t hostIndex, int32_t group, const char* name, const char* items,
             int16_t itemCount, int32_t defaultItem = 1) noexcept;
  int32_t AddToHost() override;
  // The host's current item number (1-based).
  int32_t GetRawValue() const override;
  void ExportToSnapshot(ParamSnapshot&) const override {}
  // The 0-based item, limited to the declared items: a host value outside
  // 1..item count answers the nearest item.
  virtual int32_t GetChoice() const;

  const char* Items() const noexcept { return items_; }
  int16_t ItemCount() const noexcept { return itemCount_; }
  int32_t DefaultItem() const noexcept { return defaultItem_; }

 private:
  const char* items_;
  int32_t defaultItem_;
  int16_t itemCount_;
};

// A slider with two decimals whose constructor takes the scale mode.
class ScaledSliderParam : public SliderParam {
 public:
  ScaledSliderParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
                    int32_t scaleMode, HostParam* link1 = nullptr,
                    HostParam* link2 = nullptr) noexcept;
};

// A layer parameter the host really adds (any layer other than the input).
class ExtraLayerParam : public HostParam {
 public:
  // defaultLayer: PF_LayerDefault_MYSELF (-1) proposes the layer the effect
  // is applied to; PF_LayerDefault_NONE (0) no layer.
  ExtraLayerParam(int32_t hostIndex, int32_t group, const char* name,
                  int32_t defaultLayer = PF_LayerDefault_MYSELF) noexcept;
  int32_t AddToHost() override;
  void ExportToSnapshot(ParamSnapshot&) const override {}
  int32_t DefaultLayer() const noexcept { return defaultLayer_; }

 private:
  int32_t defaultLayer_;
};

}  // namespace korvo
