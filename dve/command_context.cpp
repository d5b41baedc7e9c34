/*
 * Holds one host command's state: it clamps the parameter and input-world counts, takes the frame
 * size (downsampled only for setup and render commands), and on render clears the host's output to
 * transparent and binds it, keeping any failure as a pending status. The public constructor then
 * builds the DVE's parameter objects in their fixed slots and checks that each one sits at its own
 * host index, which publishes the pending status. The context owns every parameter in params_ and
 * deletes them when it is destroyed. Readers go through HostDefinition, which answers null for any
 * index the host did not supply, so each Read* method falls back to zero. During a render the
 * input layer is bound lazily, at most once per call, and handed out as a view.
 */
#include "dve/command_context.h"

#include <new>

#include "dve/build_trace.h"
#include "dve/dve_entry.h"
#include "dve/effect_context.h"
#include "dve/face_source.h"
#include "engine/image_buffer.h"
#include "host_interface/host_param.h"
#include "host_interface/param_snapshot.h"

namespace korvo {
namespace {

// Clamps into the int16 range: a width of 40000 reads as 32767, and -40000 reads as -32768.
int16_t SaturateToInt16(int32_t v) noexcept {
  return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : (v > INT16_MAX ? INT16_MAX : v));
}

// Only these commands get the frame size divided by the host's downsample factors; every other
// command sees the full width and height.
bool UsesDownsampledSize(PF_Cmd command) {
  return command == PF_Cmd_SEQUENCE_SETUP || command == PF_Cmd_SEQUENCE_RESETUP ||
         command == PF_Cmd_FRAME_SETUP || command == PF_Cmd_RENDER;
}

using namespace context_param;

// SetShadowCameraLightParams makes its fourteen parameters in the order of
// the DVE's list.
static_assert(kDveLightColor - kDveShadowDistance == 13);

}  // namespace

// ---------------------------------------------------------------------------
// Construction

CommandContext::CommandContext(PF_Cmd command, PF_InData* inData, PF_OutData* outData,
                               PF_ParamDef** params, PF_LayerDef* output, void* extra) noexcept
    : CommandContext(command, inData, outData, params, output, extra, kDveParamCount, 1) {
  // CreateDveParams must run before CheckParams, which needs every slot filled; CheckParams also
  // copies any render error left by the delegated constructor into status_.
  CreateDveParams();
  CheckParams();
}

// Both counts are clamped into [0, max], so loops over params_ and inputWorlds_ stay inside their
// arrays; for example, a paramCount of -3 becomes 0.
CommandContext::CommandContext(PF_Cmd command, PF_InData* inData, PF_OutData* outData,
                               PF_ParamDef** params, PF_LayerDef* output, void* extra,
                               int32_t paramCount, int32_t inputWorlds) noexcept
    : paramCount_(
          paramCount < 0 ? 0 : (paramCount > kMaxContextParams ? kMaxContextParams : paramCount)),
      command_(command),
      inData_(inData),
      outData_(outData),
      hostParams_(params),
      output_(output),
      extra_(extra),
      inputWorldCount_(
          inputWorlds < 0 ? 0 : (inputWorlds > kMaxInputWorlds ? kMaxInputWorlds : inputWorlds)) {
  NoteDveBuild(DveBuildEvent::kCommandContextBuilt);
  for (int32_t i = 0; i < inputWorldCount_; ++i) inputWorlds_[i].SetCopyMode(true);

  if (inData_) {
    if (UsesDownsampledSize(command_)) {
      width_ = Dve::Downsample(inData_->width, inData_->downsample_x);
      height_ = Dve::Downsample(inData_->height, inData_->downsample_y);
    } else {
      width_ = inData_->width;
      height_ = inData_->height;
    }
  }

  // err starts as a failure, so a missing fill callback or a null output skips the attach and
  // leaves the render with a nonzero pending status.
  if (command_ == PF_Cmd_RENDER) {
    PF_Err err = PF_Err_BAD_CALLBACK_PARAM;
    if (inData_ && inData_->utils && inData_->utils->fill && output_) {
      const PF_Pixel transparent{0, 0, 0, 0};
      err = inData_->utils->fill(inData_->effect_ref, &transparent, nullptr, output_);
    }
    if (err == 0) {
      err = outputWorld_.AttachHostWorld(output_);
      // outputUnbound_ is set only when the fill succeeded and the attach then failed.
      if (err != 0) outputUnbound_ = 1;
    }
    // This constructor never sets status_ itself; the error waits in pendingStatus_ until
    // CheckParams publishes it.
    pendingStatus_ = err;
  }
}

CommandContext::~CommandContext() {
  // Every slot up to kMaxContextParams is deleted, not just those below paramCount_, even though
  // SetParam fills only the lower slots.
  for (int32_t i = 0; i < kMaxContextParams; ++i) {
    delete params_[i];
    params_[i] = nullptr;
  }
  // The input worlds go back to the host before the output world (members
  // are destroyed in reverse order of declaration).
  NoteDveBuild(DveBuildEvent::kCommandContextDestroyed);
}

// Takes ownership in every case. A parameter aimed outside [0, paramCount_) is deleted at once,
// and any parameter it replaces is deleted. A null (a failed nothrow allocation) empties the slot,
// which CheckParams later reports.
void CommandContext::SetParam(int32_t index, HostParam* param) noexcept {
  if (index < 0 || index >= paramCount_) {
    delete param;
    return;
  }
  if (param) param->SetFlavor(ParamFlavor::kDve);
  delete params_[index];
  params_[index] = param;
}

// A slot is accepted only when it is filled and its HostIndex equals its slot. One gap or
// misplaced parameter sets kStatusParamMismatch, which overrides any render error already pending.
void CommandContext::CheckParams() noexcept {
  for (int32_t i = 0; i < paramCount_; ++i) {
    if (!params_[i] || params_[i]->HostIndex() != i) pendingStatus_ = kStatusParamMismatch;
  }
  status_ = pendingStatus_;
}

HostParam* CommandContext::NewSlider(int32_t index, int32_t group, const char* name,
                                     int16_t id) noexcept {
  return new (std::nothrow) SliderParam(index, group, name, id);
}

HostParam* CommandContext::NewFineSlider(int32_t index, int32_t group, const char* name,
                                         int16_t id) noexcept {
  return new (std::nothrow) FineSliderParam(index, group, name, id);
}

// Lock Scale and X Scale are made first so Y Scale can be built linked to both; it receives the
// pointers even when either allocation failed.
void CommandContext::SetScaleParams() noexcept {
  auto* lockScale = new (std::nothrow) CheckboxParam(kDveLockScale, kGroupObject, "Lock Scale",
                                                     "Keep Proportional to X Scale", true);
  auto* xScale = new (std::nothrow) SliderParam(kDveXScale, kGroupObject, "X Scale", kIdXScale);
  SetParam(kDveLockScale, lockScale);
  SetParam(kDveXScale, xScale);
  SetParam(kDveYScale, new (std::nothrow) SliderParam(kDveYScale, kGroupObject, "Y Scale",
                                                      kIdYScale, xScale, lockScale));
}

void CommandContext::SetRotateAndPivotParams() noexcept {
  SetParam(kDveRotate,
           new (std::nothrow) AngleParam(kDveRotate, kGroupObject, "Rotate", kIdRotate, 0.0f));
  SetParam(kDvePivot, new (std::nothrow)
                          CheckboxParam(kDvePivot, kGroupView, "Pivot", "Lock to Center", true));
  SetParam(kDveXYPivot, new (std::nothrow) PointParam(kDveXYPivot, kGroupObject, "X Y Pivot",
                                                      kIdPivotX, kIdPivotY, 1));
  SetParam(kDveZPivot, NewFineSlider(kDveZPivot, kGroupObject, "Z Pivot", kIdZPivot));
}

// Fills fourteen consecutive slots starting at first, as the static_assert requires: with first =
// kDveShadowDistance, Light Color lands at kDveShadowDistance + 13 = kDveLightColor.
void CommandContext::SetShadowCameraLightParams(int32_t first) noexcept {
  const int32_t i = first;
  SetParam(i, NewSlider(i, kGroupObject, "Shadow Distance", kIdShadowDistance));
  SetParam(i + 1, NewSlider(i + 1, kGroupObject, "Shadow Intensity", kIdShadowIntensity));
  SetParam(i + 2, NewSlider(i + 2, kGroupObject, "Shadow Softness", kIdShadowSoftness));
  SetParam(i + 3, new (std::nothrow)
                      OffsetAngleParam(i + 3, kGroupObject, "Shadow Angle", kIdShadowAngle, 90.0f));
  SetParam(i + 4,
           new (std::nothrow) ColorParam(i + 4, kGroupObject, "Shadow Color", kIdShadowColor));
  SetParam(i + 5, new (std::nothrow)
                      PointParam(i + 5, kGroupCamera, "Camera X Y", kIdCameraX, kIdCameraY, 1));
  SetParam(i + 6, NewFineSlider(i + 6, kGroupCamera, "Camera Z", kIdCameraZ));
  SetParam(i + 7, new (std::nothrow)
                      PointParam(i + 7, kGroupCamera, "Light X Y", kIdLightX, kIdLightY, 1));
  SetParam(i + 8, NewFineSlider(i + 8, kGroupCamera, "Light Z", kIdLightZ));
  SetParam(i + 9, NewSlider(i + 9, kGroupCamera, "Ambient Light", kIdAmbient));
  SetParam(i + 10, NewSlider(i + 10, kGroupCamera, "Diffuse Light", kIdDiffuse));
  SetParam(i + 11, NewSlider(i + 11, kGroupCamera, "Specular Light", kIdSpecular));
  SetParam(i + 12, NewSlider(i + 12, kGroupObject, "Light Falloff", kIdLightFalloff));
  SetParam(i + 13,
           new (std::nothrow) ColorParam(i + 13, kGroupObject, "Light Color", kIdLightColor));
}

// The linked parameters are allocated up front so that later parameters can hold pointers to them.
// Each is stored in its own slot only later, out of index order, and CheckParams catches any that
// land in the wrong slot.
void CommandContext::CreateDveParams() noexcept {
  auto* symmetrical = new (std::nothrow) CheckboxParam(
      kDveSymmetricalCrop, kGroupObject, "Symmetical crop", "Only Use Top Left", false);
  auto* cropTopLeft = new (std::nothrow)
      PointParam(kDveCropTopLeft, kGroupObject, "Crop Top Left", kIdCropLeft, kIdCropTop, 0);
  auto* lockBlend = new (std::nothrow)
      CheckboxParam(kDveLockBlend, kGroupObject, "Lock Blend", "Blend All", true);
  auto* blendLeft = new (std::nothrow)
      BlendSliderParam(kDveBlendLeft, kGroupObject, "Blend Left", kIdBlendLeft, 0.0f, 0.0f, 100.0f);
  // Blend values are scaled with a divisor of 100, and this is set only on sliders that were
  // actually allocated.
  if (blendLeft) {
    blendLeft->SetScaleMode(SliderParam::kScaleDivisor);
    blendLeft->SetDivisor(100);
  }
  // Each remaining blend slider links to Blend Left and Lock Blend and gets the same divisor
  // scaling.
  auto blend = [&](int32_t index, const char* name, int16_t id) -> HostParam* {
    auto* p = new (std::nothrow)
        BlendSliderParam(index, kGroupObject, name, id, 0.0f, 0.0f, 100.0f, blendLeft, lockBlend);
    if (p) {
      p->SetScaleMode(SliderParam::kScaleDivisor);
      p->SetDivisor(100);
    }
    return p;
  };

  SetParam(kDveInputLayer, new (std::nothrow) LayerParam(kDveInputLayer, kGroupObject, nullptr));
  SetParam(kDvePosition, new (std::nothrow) PointParam(kDvePosition, kGroupObject, "Position",
                                                       kIdPositionX, kIdPositionY, 1));
  SetParam(kDveDistance, NewFineSlider(kDveDistance, kGroupObject, "Distance", kIdDistance));
  SetParam(kDveOpacity, NewSlider(kDveOpacity, kGroupObject, "Opacity", kIdOpacity));
  SetScaleParams();
  SetParam(kDveTumble,
           new (std::nothrow) AngleParam(kDveTumble, kGroupObject, "Tumble", kIdTumble, 0.0f));
  SetParam(kDveSpin, new (std::nothrow) AngleParam(kDveSpin, kGroupObject, "Spin", kIdSpin, 0.0f));
  SetRotateAndPivotParams();
  SetParam(kDveBorderWidth,
           NewSlider(kDveBorderWidth, kGroupObject, "Border Width", kIdBorderWidth));
  SetParam(kDveBorderOpacity,
           NewSlider(kDveBorderOpacity, kGroupObject, "Border Opacity", kIdBorderOpacity));
  SetParam(kDveBorderSoftness,
           NewSlider(kDveBorderSoftness, kGroupObject, "Border Softness", kIdBorderSoftness));
  SetParam(kDveBorderColor, new (std::nothrow) ColorParam(kDveBorderColor, kGroupObject,
                                                          "Border Color", kIdBorderColor));
  SetShadowCameraLightParams(kDveShadowDistance);
  SetParam(kDveSymmetricalCrop, symmetrical);
  SetParam(kDveCropTopLeft, cropTopLeft);
  SetParam(kDveCropBottomRight, new (std::nothrow) CropPointParam(
                                    kDveCropBottomRight, kGroupObject, "Crop Bottom Right",
                                    kIdCropRight, kIdCropBottom, 0, cropTopLeft, symmetrical, 1));
  SetParam(kDveLockBlend, lockBlend);
  SetParam(kDveBlendLeft, blendLeft);
  SetParam(kDveBlendTop, blend(kDveBlendTop, "Blend Top", kIdBlendTop));
  SetParam(kDveBlendRight, blend(kDveBlendRight, "Blend Right", kIdBlendRight));
  SetParam(kDveBlendBottom, blend(kDveBlendBottom, "Blend Bottom", kIdBlendBottom));
  SetParam(kDveWireframe, new (std::nothrow) CheckboxParam(kDveWireframe, kGroupView, "Wireframe",
                                                           "Display as wireframe", false));
}

// ---------------------------------------------------------------------------
// The operations

int32_t CommandContext::GetLayerImage(int16_t index, ImageBuffer& image) {
  // Only layer 0 of a render with at least one input world is served; every other case returns 0
  // and leaves image untouched.
  if (command_ != PF_Cmd_RENDER || index != 0 || inputWorldCount_ < 1) return 0;
  KFXWorld& world = inputWorlds_[0];
  if (!world.Valid()) {
    // One try per call: a layer that could not be bound is not copied again
    // for every face that asks.
    if (inputError_ != 0) return inputError_;
    PF_ParamDef* input = HostDefinition(0);
    if (!input) return PF_Err_BAD_CALLBACK_PARAM;
    const int32_t err = world.AttachHostWorld(&input->u.ld);
    if (err != 0) {
      inputError_ = err;
      // A layer with pixels that cannot be bound would render as nothing at
      // all: the user is told why instead.
      ReportUnboundWorld(&input->u.ld, err);
      return err;
    }
  }
  // Once bound, the world is reused for later calls in the same render and handed out again as a
  // view.
  return BindLayerView(world.Image(), image);
}

void CommandContext::RegisterFaceSource(FaceSource* source) {
  if (command_ != PF_Cmd_RENDER || !source) return;
  source->SetHostFed(1);
  source->SetMatteOpaque(FaceMatteOpaque() ? 1 : 0);
}

int32_t CommandContext::Progress(int32_t current, int32_t total) {
  // Answers 0 when the host gave no progress callback.
  if (!inData_ || !inData_->inter.progress) return 0;
  return inData_->inter.progress(inData_->effect_ref, current, total);
}

void CommandContext::UnregisterFaceSource(FaceSource*) {}

ImageBuffer* CommandContext::GetOutputImage(ImageBuffer& image) {
  // Returns null only when the wrap fails. An output without pixels yields an empty view and still
  // returns &image.
  return MakeView(outputWorld_.Image(), image) ? &image : nullptr;
}

int32_t CommandContext::CurrentFrame() { return 0; }
int32_t CommandContext::DurationFrames() { return 1; }
bool CommandContext::RendersFields() { return false; }
bool CommandContext::IsRender() { return command_ == PF_Cmd_RENDER; }
void CommandContext::CheckOutLayer(int32_t, int16_t, ImageBuffer&) {}
float CommandContext::WidthAsFloat() { return static_cast<float>(width_); }
float CommandContext::HeightAsFloat() { return static_cast<float>(height_); }
// Saturated, so a frame wider than 32767 reports 32767 here while WidthAsFloat keeps the exact
// value.
int16_t CommandContext::Width() { return SaturateToInt16(width_); }
int16_t CommandContext::Height() { return SaturateToInt16(height_); }

bool CommandContext::Checked(int32_t index) const {
  const HostParam* p = Param(index);
  return p && p->IsChecked();
}

bool CommandContext::LockScaleChecked() { return Checked(kDveLockScale); }
bool CommandContext::WireframeChecked() { return Checked(kDveWireframe); }
bool CommandContext::LockBlendChecked() { return Checked(kDveLockBlend); }
bool CommandContext::UseMultiprocessing() { return false; }
bool CommandContext::LockToCenterChecked() { return Checked(kDvePivot); }
bool CommandContext::FaceMatteOpaque() { return false; }

// An index counts only if it is below both paramCount_ and the host's num_params, so a host that
// sent fewer parameters gets null and the readers return zeros.
PF_ParamDef* CommandContext::HostDefinition(int16_t index) const noexcept {
  if (index < 0 || index >= paramCount_ || !hostParams_ || !inData_) return nullptr;
  if (index >= inData_->num_params) return nullptr;
  return hostParams_[index];
}

uint8_t CommandContext::ReadCheckbox(uint8_t* out, int16_t index) {
  const PF_ParamDef* def = HostDefinition(index);
  const uint8_t v = (def && def->u.bd.value != 0) ? 1 : 0;
  if (out) *out = v;
  return v;
}

// Keeps the raw 16.16 coordinates as the host stores them and writes them to either or both
// outputs; a missing definition gives (0, 0).
int32_t* CommandContext::ReadPointFixed(int32_t out[2], int32_t scratch[2], int16_t index) {
  const PF_ParamDef* def = HostDefinition(index);
  const int32_t x = def ? def->u.td.x_value : 0;
  const int32_t y = def ? def->u.td.y_value : 0;
  if (out) {
    out[0] = x;
    out[1] = y;
  }
  if (scratch) {
    scratch[0] = x;
    scratch[1] = y;
  }
  return out;
}

// Stores the vertical value first and the horizontal second, the reverse of ReadPointFixed's x, y
// order.
int16_t* CommandContext::ReadPointShort(int16_t out[2], int16_t scratch[2], int16_t index) {
  const PF_ParamDef* def = HostDefinition(index);
  // A 16.16 value / 65536 truncated toward zero always fits 16 bits.
  const auto v = static_cast<int16_t>(def ? def->u.td.y_value / 65536 : 0);
  const auto h = static_cast<int16_t>(def ? def->u.td.x_value / 65536 : 0);
  if (out) {
    out[0] = v;
    out[1] = h;
  }
  if (scratch) {
    scratch[0] = v;
    scratch[1] = h;
  }
  return out;
}

// Converts the point to a fraction of the saturated frame size: an x_value of 960 * 65536 with
// Width 1920 gives 0.5. A zero dimension gives 0 instead of dividing.
void CommandContext::ReadPointRelative(float* outX, float* outY, int16_t index) {
  const PF_ParamDef* def = HostDefinition(index);
  const double w = Width();
  const double h = Height();
  const double x = def ? def->u.td.x_value / 65536.0 : 0.0;
  const double y = def ? def->u.td.y_value / 65536.0 : 0.0;
  if (outX) *outX = static_cast<float>(w == 0.0 ? 0.0 : x / w);
  if (outY) *outY = static_cast<float>(h == 0.0 ? 0.0 : y / h);
}

void CommandContext::ReadLong(int32_t* out, int16_t index) {
  const PF_ParamDef* def = HostDefinition(index);
  if (out) *out = def ? def->u.fd.value : 0;
}

// Converts the 16.16 value to a float: a value of 98304 reads as 1.5.
float CommandContext::ReadFixedAsFloat(float* out, int16_t index) {
  const PF_ParamDef* def = HostDefinition(index);
  const auto v = static_cast<float>(def ? def->u.fd.value / 65536.0 : 0.0);
  if (out) *out = v;
  return v;
}

void CommandContext::ReadLongTwice(int32_t* out, int32_t* out2, int16_t index) {
  const PF_ParamDef* def = HostDefinition(index);
  const int32_t v = def ? def->u.fd.value : 0;
  if (out) *out = v;
  if (out2) *out2 = v;
}

float CommandContext::ReadSliderMax(int16_t index) {
  const PF_ParamDef* def = HostDefinition(index);
  return static_cast<float>(def ? def->u.fd.slider_max / 65536.0 : 0.0);
}

int32_t CommandContext::HandleEvent() { return 0; }

// The old view is freed first, so a source without pixels leaves an empty view and still counts as
// success. Otherwise the view is wrapped around the source's base and row stride.
bool CommandContext::MakeView(const ImageBuffer& source, ImageBuffer& view) noexcept {
  view.Free();
  if (!source.HasPixels()) return true;
  return view.Wrap(source.Width(), source.Height(), source.RowBytes(), source.Base(), 0);
}

// A wrap that fails is reported as a memory error and returns kWorldAttachFailed.
int32_t CommandContext::BindLayerView(const ImageBuffer& source, ImageBuffer& view) {
  if (MakeView(source, view)) return 0;
  EffectContext::ReportMemoryError();
  return kWorldAttachFailed;
}

void CommandContext::ReportUnboundWorld(const PF_LayerDef* world, int32_t err) {
  // A world that shows no pixels is passed over silently. Otherwise the host's own message for a
  // refused world takes precedence over the generic report.
  if (!HostWorldShowsPixels(world)) return;
  if (const char* text = RefusedWorldMessage(world)) {
    EffectContext::ReportText(text, static_cast<int16_t>(kWorldAttachFailed));
  } else {
    ReportLayerFailure(err);
  }
}

void CommandContext::ReportLayerFailure(int32_t err) {
  // Both an attach failure and out-of-memory are reported as memory errors; any other code is
  // reported as a host error.
  if (err == kWorldAttachFailed || err == PF_Err_OUT_OF_MEMORY) {
    EffectContext::ReportMemoryError();
  } else {
    EffectContext::ReportError(kErrorHost);
  }
}

HostParam* CommandContext::Param(int32_t index) const noexcept {
  if (index < 0 || index >= paramCount_) return nullptr;
  return params_[index];
}

// ---------------------------------------------------------------------------
// Parameter set-up and export

int32_t CommandContext::ParamsSetup() {
  int32_t result = 0;
  int32_t added = 0;
  // Adds parameters in index order and stops at the first failure or empty slot; a failure at slot
  // 5 leaves added at 5.
  for (int32_t i = 0; i < paramCount_; ++i) {
    HostParam* p = params_[i];
    result = p ? p->AddToHost() : kStatusParamMismatch;
    if (result != 0) break;
    ++added;
  }
  // The host must not believe in parameters it never received.
  if (outData_) outData_->num_params = added;
  if (result != 0) EffectContext::ReportError(kErrorHost);
  // HandleEvent answers 0 here, so it never changes the result.
  HandleEvent();
  return result;
}

// Defaults are applied first, and each present parameter then writes its own fields, so empty
// slots leave their defaults in the snapshot.
void CommandContext::ExportParams(ParamSnapshot& snapshot) {
  snapshot.time = 0.0f;
  snapshot.SetDefaults();
  for (int32_t i = 0; i < paramCount_; ++i) {
    if (params_[i]) params_[i]->ExportToSnapshot(snapshot);
  }
}

}  // namespace korvo
