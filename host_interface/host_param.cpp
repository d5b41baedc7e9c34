/*
 * Builds each host parameter's definition and reads its live value back. A constructor zeroes the
 * definition and copies the shared flags word; AddToHost fills the type's part of the definition
 * and goes through AddDefinition to the host's add_param, which needs the current call's in data.
 * At render HostDef finds the host's definition by index in the current call, the getters convert
 * its 16.16 values, and ExportToSnapshot writes them into engine slots marked kInterpHold,
 * dividing by the divisor, the composition size or the downsampled layer size. The flavour only
 * picks which scale and range rules apply.
 */
#include "host_interface/host_param.h"

#include <cstring>

#include "host_interface/param_call.h"
#include "host_interface/param_descriptors.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

// x / d, or 0 when d is 0: a missing size or divisor never faults.
double DivideOrZero(double x, double d) noexcept { return d == 0.0 ? 0.0 : x / d; }

}  // namespace

// A function-local static, so all constructors share one word; since each constructor copies it, a
// change reaches only objects built afterwards.
int32_t& ParamFlagsWord() noexcept {
  static int32_t flags = PF_ParamFlag_COLLAPSE_TWIRLY;
  return flags;
}

// ---------------------------------------------------------------------------
// HostParam

HostParam::HostParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX, int16_t idY,
                     HostParam* link1, HostParam* link2) noexcept
    : hostIndex_(hostIndex),
      group_(group),
      name_(name),
      idX_(idX),
      idY_(idY),
      link1_(link1),
      link2_(link2) {
  // Zeroing first leaves every definition field that no AddToHost sets, such as a slider's ui
  // sizes, at 0.
  std::memset(static_cast<void*>(&def_), 0, sizeof def_);
  def_.flags = ParamFlagsWord();
}

HostParam::~HostParam() = default;

// The DVE takes pixel ranges directly; the framework reads the float range and truncates it, and
// an id the table rejects leaves minimum and maximum as the caller set them.
void HostParam::EngineRange(int32_t& minimum, int32_t& maximum, int16_t id) const {
  if (flavor_ == ParamFlavor::kDve) {
    GetParamRangeInPixels(minimum, maximum, id);
    return;
  }
  if (!ParamDescriptorTable::ValidId(id)) return;
  float lo = 0.0f, hi = 0.0f;
  GetParamRange(lo, hi, id);
  minimum = TruncToInt32(lo);
  maximum = TruncToInt32(hi);
}

void HostParam::EngineDefault(ParamValueSlot& slot, int16_t id) const {
  const ParamDescriptor& row = ParamDescriptorTable::Row(id);
  // The kind is set after the value, so whichever setter ran, the slot ends marked not keyed.
  if (IsColorDescriptor(id)) {
    slot.SetPixel(row.colour);
  } else {
    slot.SetFloat(row.initial);
  }
  slot.SetKind(kInterpNotKeyed);
}

// Base answers for parameters without a value of that sort; IsChecked answering false means a link
// 2 that is no checkbox never switches LinkedValueFloat to link 1.
int32_t HostParam::GetValue() const { return 0; }
float HostParam::GetValueFloat() const { return 0.0f; }
bool HostParam::IsChecked() const { return false; }
int32_t HostParam::GetRawValue() const { return 0; }

// Looked up in the current call each time, so the pointer belongs to that call; every caller here
// checks it for null.
PF_ParamDef* HostParam::HostDef() const noexcept { return CurrentParamCall().Param(hostIndex_); }

int32_t HostParam::AddDefinition() noexcept {
  const ParamCall& call = CurrentParamCall();
  PF_InData* in = call.inData;
  // Without the host's in data or its add_param callback nothing is added and
  // PF_Err_BAD_CALLBACK_PARAM is answered.
  if (!in || !in->inter.add_param) return PF_Err_BAD_CALLBACK_PARAM;

  // The host's copy is unbounded: hand it a name already cut to fit.
  char name[sizeof def_.name] = {};
  // Keeps at most sizeof name - 1 characters, the initializer's zero ending them; with a 32-byte
  // field a 40-character name keeps its first 31.
  if (name_) {
    size_t n = 0;
    while (n + 1 < sizeof name && name_[n] != '\0') ++n;
    std::memcpy(name, name_, n);
  }
  // Either path copies the already bounded local name; the memcpy path copies the whole buffer,
  // trailing zeros included.
  if (in->utils && in->utils->ansi_strcpy) {
    in->utils->ansi_strcpy(def_.name, name);
  } else {
    std::memcpy(def_.name, name, sizeof name);
  }
  // Index -1 appends, so a parameter's place in the host's list follows the order of the AddToHost
  // calls.
  return in->inter.add_param(in->effect_ref, -1, &def_);
}

int32_t HostParam::AddLayerDefinition(int32_t defaultLayer) noexcept {
  def_.param_type = PF_Param_LAYER;
  def_.u.ld.default_layer = defaultLayer;
  return AddDefinition();
}

float HostParam::LinkedValueFloat() const {
  // All three conditions are needed: with either link missing or link 2 unchecked, the parameter's
  // own value is used.
  if (link1_ && link2_ && link2_->IsChecked()) return link1_->GetValueFloat();
  return GetValueFloat();
}

// ---------------------------------------------------------------------------
// LayerParam

LayerParam::LayerParam(int32_t hostIndex, int32_t group, const char* name) noexcept
    : HostParam(hostIndex, group, name, -1, -1) {
  def_.param_type = PF_Param_LAYER;
}

// ---------------------------------------------------------------------------
// SliderParam

SliderParam::SliderParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
                         HostParam* link1, HostParam* link2) noexcept
    : HostParam(hostIndex, group, name, idX, -1, link1, link2) {
  def_.param_type = PF_Param_FIX_SLIDER;
}

// The divisor passes through float, so one above 2^24 may round: 16777217 becomes 16777216. Width
// and height scale only in the DVE; the framework answers 1.
double SliderParam::ScaleFactor() const noexcept {
  switch (scaleMode_) {
    case kScaleDivisor: return static_cast<double>(static_cast<float>(divisor_));
    case kScaleWidth: return flavor_ == ParamFlavor::kDve ? CurrentParamCall().compWidth : 1.0;
    case kScaleHeight: return flavor_ == ParamFlavor::kDve ? CurrentParamCall().compHeight : 1.0;
    default: return 1.0;
  }
}

int32_t SliderParam::AddSlider(double minimum, double maximum, double value,
                               bool scaleRange) noexcept {
  // In the DVE, width mode with compWidth 640 turns a default of 0.5 into 320, and with scaleRange
  // a 0..1 range into 0..640.
  if (scaleMode_ != kScaleNone) {
    const double s = ScaleFactor();
    value *= s;
    if (scaleRange) {
      minimum *= s;
      maximum *= s;
    }
  }
  def_.param_type = PF_Param_FIX_SLIDER;
  PF_FixedSliderDef& fd = def_.u.fd;
  fd.value_str[0] = '\0';
  fd.value_desc[0] = '\0';
  // Valid and slider bounds are given the same values, so both limits follow the scaled range.
  fd.valid_min = fd.slider_min = ToFixed16(minimum);
  fd.valid_max = fd.slider_max = ToFixed16(maximum);
  fd.default_value = fd.value = ToFixed16(value);
  fd.precision = precision_;
  fd.display_flags = displayFlags_;
  return AddDefinition();
}

int32_t SliderParam::AddToHost() {
  ParamValueSlot initial;
  EngineDefault(initial, idX_);
  float lo = 0.0f, hi = 0.0f;
  GetParamRange(lo, hi, idX_);
  // The range is scaled along with the default only when the divide-range flag is set.
  return AddSlider(lo, hi, initial.AsFloat(), divideRange_ != 0);
}

// Answers 0 without a host definition. With divide-range and divisor 10, raw 655360 (10.0) gives
// 65536 (1.0); only INT32_MIN / -1 exceeds INT32_MAX, and it clamps there.
int32_t SliderParam::GetValue() const {
  const PF_ParamDef* def = HostDef();
  if (!def) return 0;
  const int64_t raw = def->u.fd.value;
  if (divideRange_ && divisor_ != 0) {
    const int64_t q = raw / divisor_;  // wide: INT32_MIN / -1 stays defined
    return q > INT32_MAX ? INT32_MAX : static_cast<int32_t>(q);
  }
  return static_cast<int32_t>(raw);
}

float SliderParam::GetValueFloat() const {
  // Goes through the virtual GetValue, so any divide-range division already applies: 65536 reads
  // as 1.0.
  return static_cast<float>(static_cast<double>(GetValue()) / 65536.0);
}

void SliderParam::ExportToSnapshot(ParamSnapshot& snapshot) const {
  // A slider without an engine id has nothing to export.
  if (idX_ == -1) return;
  // Takes link 1's value when LinkedValueFloat's conditions hold, then undoes the host scale: host
  // 5.0 with divisor 10 exports 0.5; DVE width mode exports 320 over compWidth 640 as 0.5.
  double value = LinkedValueFloat();
  switch (scaleMode_) {
    case kScaleDivisor:
      // With the divide-range flag the value read has been divided already.
      if (!divideRange_ || divisor_ == 0) value = DivideOrZero(value, divisor_);
      break;
    case kScaleWidth:
      if (flavor_ == ParamFlavor::kDve) value = DivideOrZero(value, CurrentParamCall().compWidth);
      break;
    case kScaleHeight:
      if (flavor_ == ParamFlavor::kDve) value = DivideOrZero(value, CurrentParamCall().compHeight);
      break;
    default: break;
  }
  snapshot.SetSlotKind(idX_, kInterpHold);
  snapshot.SetSlotFloat(idX_, static_cast<float>(value));
}

// Stored raw, with no divisor applied; nothing happens without a host definition.
void SliderParam::SetValue(int32_t value) {
  PF_ParamDef* def = HostDef();
  if (!def) return;
  def->u.fd.value = value;
  def->change_flags = PF_ChangeFlag_CHANGED_VALUE;
}

// ---------------------------------------------------------------------------
// AngleParam

AngleParam::AngleParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
                       float offset) noexcept
    : HostParam(hostIndex, group, name, idX, -1), offset_(offset) {
  def_.param_type = PF_Param_ANGLE;
}

int32_t AngleParam::AddToHost() {
  // Clears the ui fields, then sets the host default to the engine default plus the offset: engine
  // 0 with offset 90 becomes 90.0, 5898240 in 16.16.
  def_.ui_flags = 0;
  def_.ui_width = 0;
  def_.ui_height = 0;
  def_.param_type = PF_Param_ANGLE;
  ParamValueSlot initial;
  EngineDefault(initial, idX_);
  def_.u.ad.default_value = def_.u.ad.value =
      ToFixed16(static_cast<double>(initial.AsFloat()) + offset_);
  return AddDefinition();
}

// Reverses AddToHost's offset: a host value of 5898240 with offset 90 reads back as 0. Without a
// definition the answer is 0, not minus the offset.
float AngleParam::GetValueFloat() const {
  const PF_ParamDef* def = HostDef();
  if (!def) return 0.0f;
  return static_cast<float>(static_cast<double>(def->u.ad.value) / 65536.0 - offset_);
}

void AngleParam::ExportToSnapshot(ParamSnapshot& snapshot) const {
  if (idX_ == -1) return;
  snapshot.SetSlotKind(idX_, kInterpHold);
  snapshot.SetSlotFloat(idX_, GetValueFloat());
}

// ---------------------------------------------------------------------------
// CheckboxParam

CheckboxParam::CheckboxParam(int32_t hostIndex, int32_t group, const char* name,
                             const char* optionText, bool defaultValue) noexcept
    : HostParam(hostIndex, group, name, -1, -1),
      optionText_(optionText),
      default_(defaultValue ? 1 : 0) {
  def_.param_type = PF_Param_CHECKBOX;
}

int32_t CheckboxParam::AddToHost() {
  def_.param_type = PF_Param_CHECKBOX;
  // default_ is 0 or 1 from the constructor, so value and default are both 0 or 1.
  def_.u.bd.value = default_;
  def_.u.bd.default_value = static_cast<uint8_t>(default_);
  def_.u.bd.option_text = optionText_;
  return AddDefinition();
}

bool CheckboxParam::IsChecked() const {
  const PF_ParamDef* def = HostDef();
  // Unchecked when the host has no definition.
  return def && def->u.bd.value != 0;
}

void CheckboxParam::SetChecked(int32_t v) {
  PF_ParamDef* def = HostDef();
  if (!def) return;
  // Only the low byte is kept: 1 checks, but 256 stores 0 and so unchecks.
  def->u.bd.value = static_cast<uint8_t>(v & 0xff);
  def->change_flags = PF_ChangeFlag_CHANGED_VALUE;
}

// ---------------------------------------------------------------------------
// ColorParam

ColorParam::ColorParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX) noexcept
    : HostParam(hostIndex, group, name, idX, -1) {
  def_.param_type = PF_Param_COLOR;
}

int32_t ColorParam::AddToHost() {
  Pixel c;
  if (IsColorDescriptor(idX_)) {
    c = ParamDescriptorTable::Row(idX_).colour;
  } else {
    // Not a colour row: the default's four bytes stand in for the colour.
    ParamValueSlot slot;
    slot.SetFloat(ParamDescriptorTable::Row(idX_).defaultValue);
    c = slot.AsPixel();
  }
  def_.param_type = PF_Param_COLOR;
  // The host default always gets alpha 255 whatever the row's colour holds.
  def_.u.cd.default_value = PF_Pixel{255, c.red, c.green, c.blue};
  return AddDefinition();
}

// Alpha comes from the host value here, unlike AddToHost, which sets 255.
Pixel ColorParam::GetColor() const {
  const PF_ParamDef* def = HostDef();
  if (!def) return Pixel();
  const PF_Pixel& v = def->u.cd.value;
  return Pixel(v.alpha, v.red, v.green, v.blue);
}

void ColorParam::ExportToSnapshot(ParamSnapshot& snapshot) const {
  if (idX_ == -1) return;
  snapshot.SetSlotKind(idX_, kInterpHold);
  snapshot.SetSlotPixel(idX_, GetColor());
}

// ---------------------------------------------------------------------------
// PointParam

PointParam::PointParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX, int16_t idY,
                       int32_t unrestricted) noexcept
    : HostParam(hostIndex, group, name, idX, idY), unrestricted_(unrestricted) {
  def_.param_type = PF_Param_POINT;
}

// Both engine defaults are fractions of the layer scaled by 100: 0.5 becomes 50.0, stored as
// 3276800.
int32_t PointParam::AddToHost() {
  // Host point defaults are percentages of the layer.
  ParamValueSlot x;
  x.LoadDefault(idX_);
  ParamValueSlot y;
  EngineDefault(y, idY_);
  def_.param_type = PF_Param_POINT;
  PF_PointDef& td = def_.u.td;
  td.x_default = td.x_value = ToFixed16(static_cast<double>(x.AsFloat()) * 100.0);
  td.y_default = td.y_value = ToFixed16(static_cast<double>(y.AsFloat()) * 100.0);
  // Bounds are restricted unless the object was built with a non-zero unrestricted flag.
  td.restrict_bounds = unrestricted_ == 0 ? 1 : 0;
  return AddDefinition();
}

void PointParam::GetPoint(PF_Fixed& x, PF_Fixed& y) const {
  const PF_ParamDef* def = HostDef();
  // Both coordinates read 0 without a host definition.
  x = def ? def->u.td.x_value : 0;
  y = def ? def->u.td.y_value : 0;
}

void PointParam::SetPoint(PF_Fixed x, PF_Fixed y) {
  PF_ParamDef* def = HostDef();
  if (!def) return;
  def->u.td.x_value = x;
  def->u.td.y_value = y;
  def->change_flags = PF_ChangeFlag_CHANGED_VALUE;
}

// A 16.16 x over the downsampled width: 10485760 (160 px) over width 320 gives 0.5, and a width of
// 0 gives 0.
float PointParam::RelativeX() const {
  PF_Fixed x, y;
  GetPoint(x, y);
  return static_cast<float>(DivideOrZero(x / 65536.0, CurrentParamCall().downsampledWidth));
}

float PointParam::RelativeY() const {
  PF_Fixed x, y;
  GetPoint(x, y);
  return static_cast<float>(DivideOrZero(y / 65536.0, CurrentParamCall().downsampledHeight));
}

void PointParam::ExportToSnapshot(ParamSnapshot& snapshot) const {
  // Needs both ids; a point missing either exports nothing.
  if (idX_ == -1 || idY_ == -1) return;
  snapshot.SetSlotKind(idX_, kInterpHold);
  snapshot.SetSlotFloat(idX_, RelativeX());
  snapshot.SetSlotKind(idY_, kInterpHold);
  snapshot.SetSlotFloat(idY_, RelativeY());
}

// ---------------------------------------------------------------------------
// FineSliderParam, BlendSliderParam

FineSliderParam::FineSliderParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
                                 HostParam* link1, HostParam* link2) noexcept
    : SliderParam(hostIndex, group, name, idX, link1, link2) {
  // AddSlider hands this precision to the host as the slider's display precision.
  precision_ = 1;
}

BlendSliderParam::BlendSliderParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
                                   float defaultValue, float minimum, float maximum,
                                   HostParam* link1, HostParam* link2) noexcept
    : SliderParam(hostIndex, group, name, idX, link1, link2),
      default_(defaultValue),
      minimum_(minimum),
      maximum_(maximum) {}

int32_t BlendSliderParam::AddToHost() {
  // The object's own range and default are already in host units: the
  // scale factor of the slider rule does not apply to them.
  const int32_t mode = scaleMode_;
  // Cleared only around AddSlider and then restored, because ExportToSnapshot still needs the mode
  // to divide the host value back into engine units.
  scaleMode_ = kScaleNone;
  const int32_t result = AddSlider(minimum_, maximum_, default_, false);
  scaleMode_ = mode;
  return result;
}

// ---------------------------------------------------------------------------
// OffsetAngleParam

OffsetAngleParam::OffsetAngleParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
                                   float offset) noexcept
    : AngleParam(hostIndex, group, name, idX, offset) {}

// ---------------------------------------------------------------------------
// CropPointParam

CropPointParam::CropPointParam(int32_t hostIndex, int32_t group, const char* name, int16_t idX,
                               int16_t idY, int32_t unrestricted, HostParam* link1,
                               HostParam* link2, int32_t mirror) noexcept
    : PointParam(hostIndex, group, name, idX, idY, unrestricted), mirror_(mirror) {
  // Set here because PointParam's constructor passes no links to the base.
  link1_ = link1;
  link2_ = link2;
}

void CropPointParam::ExportToSnapshot(ParamSnapshot& snapshot) const {
  if (idX_ == -1 || idY_ == -1) return;
  // Mirroring needs link 1 to be a point; another kind of link 1, a missing link 2, a zero mirror
  // flag or an unchecked box exports this corner's own point.
  const auto* source = dynamic_cast<const PointParam*>(link1_);
  if (!(source && link2_ && mirror_ != 0 && link2_->IsChecked())) {
    PointParam::ExportToSnapshot(snapshot);
    return;
  }
  PF_Fixed px = 0, py = 0;
  source->GetPoint(px, py);
  const ParamCall& call = CurrentParamCall();
  const double w = call.downsampledWidth;
  const double h = call.downsampledHeight;
  // Reflects link 1's point through the layer centre: with width 640 a point at 100 px becomes
  // 540, exported as 0.84375.
  double x = w - px / 65536.0;
  double y = h - py / 65536.0;
  if (unrestricted_ == 0) {
    // Clamped by hand rather than std::clamp: a NaN never arises from the
    // 16.16 inputs, and an empty layer (w or h of 0) clamps to 0.
    x = x < 0.0 ? 0.0 : (x > w ? w : x);
    y = y < 0.0 ? 0.0 : (y > h ? h : y);
  }
  snapshot.SetSlotKind(idX_, kInterpHold);
  // Divides by the same downsampled size as the reflection, so an empty layer exports 0.
  snapshot.SetSlotFloat(idX_, static_cast<float>(DivideOrZero(x, w)));
  snapshot.SetSlotKind(idY_, kInterpHold);
  snapshot.SetSlotFloat(idY_, static_cast<float>(DivideOrZero(y, h)));
}

}  // namespace korvo
