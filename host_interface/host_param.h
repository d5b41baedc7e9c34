// Host parameter objects: one per entry of the host's parameter list. At
// parameter set-up an object fills a host definition and adds it to the host;
// at render it reads the host's current value from the call's parameter array
// (param_call.h) and exports it, in engine units, into a ParamSnapshot.
//
// The classes serve two builds that differ in a few rules: the single-effect
// framework (the default flavour: slider scale modes 1 and 2 do not scale,
// engine ranges are unscaled) and the DVE (scaling by the composition size,
// engine ranges in pixels). A DVE owner switches each object with SetFlavor.
#pragma once

#include <cstdint>

#include "host_interface/param_snapshot.h"
#include "engine/pixel.h"
#include "platform/pf.h"

namespace korvo {

enum class ParamFlavor : uint8_t { kFramework = 0, kDve = 1 };

// The definition flags every new parameter object copies in its constructor
// (0x20, collapsed, when the library loads). The framework changes it through
// SetParamFlags (framework_params.h).
int32_t& ParamFlagsWord() noexcept;

class HostParam {
 public:
  HostParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX, int16_t idY,
            HostParam* link1 = nullptr, HostParam* link2 = nullptr) noexcept;
  virtual ~HostParam();
  HostParam(const HostParam&) = delete;
  HostParam& operator=(const HostParam&) = delete;

  // Fills the definition and adds it to the host; the host's result.
  virtual int32_t AddToHost() = 0;
  // The range of an id in engine units as integers: pixels in the DVE,
  // the descriptor's range truncated in the framework.
  virtual void EngineRange(int32_t& minimum, int32_t& maximum, int16_t id) const;
  // The id's colour (colour kind) or initial value, interpolation kind 0.
  virtual void EngineDefault(ParamValueSlot& slot, int16_t id) const;
  virtual int32_t GetValue() const;
  virtual float GetValueFloat() const;
  virtual bool IsChecked() const;
  virtual int32_t GetRawValue() const;
  virtual void ExportToSnapshot(ParamSnapshot& snapshot) const = 0;
  virtual void Reserved() {}

  int32_t HostIndex() const noexcept { return hostIndex_; }
  int32_t Group() const noexcept { return group_; }
  const char* Name() const noexcept { return name_; }
  int16_t EngineIdX() const noexcept { return idX_; }
  int16_t EngineIdY() const noexcept { return idY_; }
  HostParam* Link1() const noexcept { return link1_; }
  HostParam* Link2() const noexcept { return link2_; }
  const PF_ParamDef& Definition() const noexcept { return def_; }
  PF_ParamDef& Definition() noexcept { return def_; }
  ParamFlavor Flavor() const noexcept { return flavor_; }
  void SetFlavor(ParamFlavor flavor) noexcept { flavor_ = flavor; }

 protected:
  // The host's current definition of this parameter, or null.
  PF_ParamDef* HostDef() const noexcept;
  // Copies the name into the definition (bounded, through the host's string
  // copy) and calls the host's add_param (index -1, append).
  int32_t AddDefinition() noexcept;
  // The layer rule: a layer parameter whose default is `defaultLayer`.
  int32_t AddLayerDefinition(int32_t defaultLayer) noexcept;
  // link 1's value when link 1 and link 2 exist and link 2 is checked.
  float LinkedValueFloat() const;

  int32_t hostIndex_;
  int32_t group_;
  const char* name_;
  int16_t idX_;
  int16_t idY_;
  PF_ParamDef def_;
  HostParam* link1_;
  HostParam* link2_;
  ParamFlavor flavor_ = ParamFlavor::kFramework;
};

// The input layer (parameter 0): the host adds it itself.
class LayerParam : public HostParam {
 public:
  LayerParam(int32_t hostIndex, int32_t group, const char* name) noexcept;
  int32_t AddToHost() override { return 0; }
  void ExportToSnapshot(ParamSnapshot&) const override {}
};

// A fixed-point slider.
class SliderParam : public HostParam {
 public:
  // Scale modes: 0 none; 1 composition width and 2 height (DVE only);
  // 3 the divisor.
  enum : int32_t { kScaleNone = 0, kScaleWidth = 1, kScaleHeight = 2, kScaleDivisor = 3 };

  SliderParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
              HostParam* link1 = nullptr, HostParam* link2 = nullptr) noexcept;

  int32_t AddToHost() override;
  // The host's 16.16 value; with the divide-range flag and a divisor, that
  // value divided by the divisor (integer division).
  int32_t GetValue() const override;
  float GetValueFloat() const override;
  void ExportToSnapshot(ParamSnapshot& snapshot) const override;
  // Stores a 16.16 value in the host's definition and marks it changed.
  virtual void SetValue(int32_t value);

  void SetScaleMode(int32_t mode) noexcept { scaleMode_ = mode; }
  void SetDivisor(int32_t divisor) noexcept { divisor_ = divisor; }
  void SetDivideRange(bool on) noexcept { divideRange_ = on ? 1 : 0; }
  void SetPrecision(int16_t precision) noexcept { precision_ = precision; }
  void SetDisplayFlags(int16_t flags) noexcept { displayFlags_ = flags; }
  int32_t ScaleMode() const noexcept { return scaleMode_; }
  int32_t Divisor() const noexcept { return divisor_; }
  bool DivideRange() const noexcept { return divideRange_ != 0; }
  int16_t Precision() const noexcept { return precision_; }
  int16_t DisplayFlags() const noexcept { return displayFlags_; }

 protected:
  // The slider rule with the given range and default (engine units, before
  // the scale factor is applied).
  int32_t AddSlider(double minimum, double maximum, double value, bool scaleRange) noexcept;
  // The scale factor of the slider rule for this flavour.
  double ScaleFactor() const noexcept;

  int32_t divisor_ = 1;
  uint8_t divideRange_ = 0;
  int32_t scaleMode_ = kScaleNone;
  int16_t precision_ = 0;
  int16_t displayFlags_ = 0;
};

// A fixed slider shown with one decimal.
class FineSliderParam : public SliderParam {
 public:
  FineSliderParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
                  HostParam* link1 = nullptr, HostParam* link2 = nullptr) noexcept;
};

// A slider with a range and default of its own (host units, not scaled);
// it exports like any slider.
class BlendSliderParam : public SliderParam {
 public:
  BlendSliderParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
                   float defaultValue, float minimum, float maximum, HostParam* link1 = nullptr,
                   HostParam* link2 = nullptr) noexcept;
  int32_t AddToHost() override;
  float OwnDefault() const noexcept { return default_; }
  float OwnMinimum() const noexcept { return minimum_; }
  float OwnMaximum() const noexcept { return maximum_; }

 protected:
  float default_;
  float minimum_;
  float maximum_;
};

// An angle in degrees; the host shows the engine value plus the offset.
class AngleParam : public HostParam {
 public:
  AngleParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
             float offset = 0.0f) noexcept;
  int32_t AddToHost() override;
  // Host angle / 65536 - offset.
  float GetValueFloat() const override;
  void ExportToSnapshot(ParamSnapshot& snapshot) const override;
  float Offset() const noexcept { return offset_; }

 protected:
  float offset_;
};

// An angle whose host value is shifted by its own offset (the DVE's shadow
// angle shows 90 degrees more than the engine uses).
class OffsetAngleParam : public AngleParam {
 public:
  OffsetAngleParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
                   float offset) noexcept;
};

class CheckboxParam : public HostParam {
 public:
  CheckboxParam(int32_t hostIndex, int32_t group, const char* name, const char* optionText,
                bool defaultValue) noexcept;
  int32_t AddToHost() override;
  bool IsChecked() const override;
  void ExportToSnapshot(ParamSnapshot&) const override {}
  // Stores the low byte of v in the host's definition and marks it changed.
  virtual void SetChecked(int32_t v);
  virtual void Check() { SetChecked(1); }

 protected:
  const char* optionText_;
  int8_t default_;
};

class ColorParam : public HostParam {
 public:
  ColorParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX) noexcept;
  int32_t AddToHost() override;
  void ExportToSnapshot(ParamSnapshot& snapshot) const override;
  // The host's colour (alpha, red, green, blue); opaque black without one.
  virtual Pixel GetColor() const;
};

// A point in 16.16 layer pixels; its defaults are percentages of the layer.
class PointParam : public HostParam {
 public:
  PointParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX, int16_t idY,
             int32_t unrestricted = 0) noexcept;
  int32_t AddToHost() override;
  void ExportToSnapshot(ParamSnapshot& snapshot) const override;
  virtual void GetPoint(PF_Fixed& x, PF_Fixed& y) const;
  virtual void SetPoint(PF_Fixed x, PF_Fixed y);
  // x / 65536 / the downsampled width (0 when the width is 0); likewise y.
  virtual float RelativeX() const;
  virtual float RelativeY() const;
  int32_t Unrestricted() const noexcept { return unrestricted_; }

 protected:
  int32_t unrestricted_;
};

// A crop corner that can mirror another: while the mirror flag is set and
// link 2 (a checkbox) is on, it exports link 1's point reflected through the
// layer centre instead of its own.
class CropPointParam : public PointParam {
 public:
  CropPointParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX, int16_t idY,
                 int32_t unrestricted, HostParam* link1, HostParam* link2, int32_t mirror) noexcept;
  void ExportToSnapshot(ParamSnapshot& snapshot) const override;
  int32_t Mirror() const noexcept { return mirror_; }

 protected:
  int32_t mirror_;
};

}  // namespace korvo
