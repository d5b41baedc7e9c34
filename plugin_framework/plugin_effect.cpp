#include "plugin_framework/plugin_effect.h"

#include <cstring>

#include "host_interface/host_param.h"
#include "host_interface/kfx_world.h"
#include "host_interface/param_call.h"
#include "engine/image_buffer.h"
#include "platform/memory.h"
#include "plugin_framework/framework_services.h"

namespace korvo {
namespace {

bool UsesDownsampledSize(PF_Cmd command) {
  return command == PF_Cmd_SEQUENCE_SETUP || command == PF_Cmd_SEQUENCE_RESETUP ||
         command == PF_Cmd_FRAME_SETUP || command == PF_Cmd_RENDER;
}

// The input layer of the call (the layer of parameter 0), or null when the
// host's array has no entry 0.
PF_LayerDef* InputLayer() {
  PF_ParamDef* input = CurrentParamCall().Param(0);
  return input ? &input->u.ld : nullptr;
}

// A world the host gave with pixels that could not be bound (too wide, or
// row bytes the engine cannot step by).
bool Refused(const PF_LayerDef* hostWorld, const KFXWorld& world) {
  return hostWorld && hostWorld->data && !world.Valid();
}

// Publishes the output world to PlugIn::GetOutputImage for one render.
class CurrentOutputScope {
 public:
  explicit CurrentOutputScope(KFXWorld& world) noexcept { PlugIn::SetCurrentOutputWorld(&world); }
  ~CurrentOutputScope() { PlugIn::SetCurrentOutputWorld(nullptr); }
  CurrentOutputScope(const CurrentOutputScope&) = delete;
  CurrentOutputScope& operator=(const CurrentOutputScope&) = delete;
};

}  // namespace

PlugInEffect::PlugInEffect() noexcept {
  const PF_InData* in = PlugIn::InData();
  if (UsesDownsampledSize(PlugIn::Command())) {
    width_ = PlugIn::DownsampledLayerWidth();
    height_ = PlugIn::DownsampledLayerHeight();
  } else if (in) {
    width_ = in->width;
    height_ = in->height;
  }
}

PlugInEffect::~PlugInEffect() {
  if (!params_) return;
  for (int16_t i = 0; i < paramCount_; ++i) delete params_[i];
  FreeBytes(params_);
  params_ = nullptr;
}

int16_t PlugInEffect::QualityLevel() { return PlugIn::QualityLevel(); }

int32_t PlugInEffect::Render(ImageBuffer&, ImageBuffer&) {
  PF_InData* in = PlugIn::InData();
  PF_LayerDef* input = InputLayer();
  PF_LayerDef* output = PlugIn::Output();
  if (!in || !in->utils || !in->utils->copy || !input || !output) return PF_Err_BAD_CALLBACK_PARAM;
  return in->utils->copy(in->effect_ref, input, output, nullptr, nullptr);
}

void PlugInEffect::DispatchCommand() {
  switch (PlugIn::Command()) {
    case PF_Cmd_ABOUT: DoAbout(); break;
    case PF_Cmd_GLOBAL_SETUP: DoGlobalSetup(); break;
    case PF_Cmd_GLOBAL_SETDOWN: DoGlobalSetdown(); break;
    case PF_Cmd_PARAMS_SETUP: DoParamsSetup(); break;
    case PF_Cmd_RENDER: DoRender(); break;
    default:
      // Commands 2, 5..10 and 12..17 have no handler; anything above 17 is
      // not a command of this interface.
      break;
  }
}

int32_t PlugInEffect::EnsureParams() {
  if (params_) return 0;
  const int16_t count = NumParams();
  if (count > 0) params_ = AllocZeroedArray<HostParam*>(static_cast<size_t>(count));
  if (!params_) return kStatusParamTable;
  paramCount_ = count;
  ParamsSetup();
  return 0;
}

HostParam* PlugInEffect::GetParam(int16_t index) {
  if (!params_) EnsureParams();
  if (!params_ || index < 0 || index >= paramCount_) return nullptr;
  return params_[index];
}

int32_t PlugInEffect::SetParam(int16_t index, HostParam* param) {
  if (!params_ || index < 0 || index >= paramCount_) {
    delete param;
    return 1;
  }
  if (params_[index] != param) delete params_[index];
  params_[index] = param;
  return 0;
}

void PlugInEffect::ReportMessage(const char* text, int16_t code) {
  if (PF_OutData* out = PlugIn::OutData()) {
    const size_t capacity = sizeof out->return_msg;
    size_t n = 0;
    while (text && n + 1 < capacity && text[n] != '\0') ++n;
    if (n) std::memcpy(out->return_msg, text, n);
    out->return_msg[n] = '\0';
    out->out_flags |= kOutFlagShowMessage;
  }
  reportedCode_ = code;
}

int32_t PlugInEffect::WriteAboutText(char* text, const char* displayName) {
  const PF_InData* in = PlugIn::InData();
  if (!text || !in || !in->utils || !in->utils->ansi_sprintf) return PF_Err_BAD_CALLBACK_PARAM;
  in->utils->ansi_sprintf(text, "%s, v%d.%d\r", displayName, kPlugInMajorVersion,
                          kPlugInMinorVersion);
  return 0;
}

int32_t PlugInEffect::DoAbout() {
  char text[kAboutTextBytes] = {};
  const int32_t err = About(text);
  if (err == 0) {
    // "%s\r" adds one character: keep the whole message inside return_msg.
    text[kAboutTextBytes - 2] = '\0';
    const PF_InData* in = PlugIn::InData();
    PF_OutData* out = PlugIn::OutData();
    if (in && out && in->utils && in->utils->ansi_sprintf)
      in->utils->ansi_sprintf(out->return_msg, "%s\r", text);
  }
  return err;
}

int32_t PlugInEffect::DoGlobalSetup() {
  PF_OutData* out = PlugIn::OutData();
  if (!out) return PF_Err_BAD_CALLBACK_PARAM;
  out->my_version = Version();
  out->out_flags |= static_cast<uint32_t>(OutFlags()) | PF_OutFlag_KEEP_RESOURCE_OPEN;
  return 0;
}

int32_t PlugInEffect::DoGlobalSetdown() {
  // Global set-up makes no global data, so there is nothing of ours to free;
  // a handle in out-data global_data belongs to whoever put it there.
  return 0;
}

int32_t PlugInEffect::DoParamsSetup() {
  PF_OutData* out = PlugIn::OutData();
  int32_t err = EnsureParams();
  if (err == 0) {
    for (int16_t i = 0; i < paramCount_ && err == 0; ++i) {
      HostParam* param = params_[i];
      if (!param) {
        // An object that could not be made: the host must not get a list
        // with a hole in it.
        PlugIn::ReportMemoryError();
        err = kStatusParamTable;
        break;
      }
      err = param->AddToHost();
    }
    if (out) out->num_params = paramCount_;
  } else {
    PlugIn::ReportMemoryError();
    if (out) out->num_params = 1;
  }
  return err;
}

bool PlugInEffect::ParamTableComplete() const noexcept {
  if (!params_) return false;
  for (int16_t i = 0; i < paramCount_; ++i)
    if (!params_[i]) return false;
  return true;
}

int32_t PlugInEffect::DoRender() {
  PF_InData* in = PlugIn::InData();
  PF_LayerDef* output = PlugIn::Output();
  if (!in || !in->utils || !in->utils->fill || !output) return kWorldAttachFailed;

  const PF_Pixel transparent{0, 0, 0, 0};
  const PF_Err fillErr = in->utils->fill(in->effect_ref, &transparent, nullptr, output);
  if (fillErr != PF_Err_NONE) return fillErr;

  PF_LayerDef* inputLayer = InputLayer();
  KFXWorld outputWorld(output, 0);
  KFXWorld inputWorld;
  if (inputLayer) inputWorld.AttachHostWorld(inputLayer);

  int32_t err = 0;
  if (Refused(output, outputWorld) || Refused(inputLayer, inputWorld)) {
    const char* refused = RefusedWorldMessage(output);
    if (!refused) refused = RefusedWorldMessage(inputLayer);
    if (refused) {
      ReportMessage(refused, static_cast<int16_t>(kWorldAttachFailed));
    } else {
      PlugIn::ReportMemoryError();
    }
    err = kWorldAttachFailed;
  } else {
    CurrentOutputScope scope(outputWorld);
    err = EnsureParams();
    if (err == 0 && !ParamTableComplete()) err = kStatusParamTable;
    if (err != 0) {
      PlugIn::ReportMemoryError();
    } else {
      err = Render(inputWorld.Image(), outputWorld.Image());
    }
  }
  // The input world goes first, then the output (reverse order of binding).
  return err;
}

namespace PlugIn {

PF_Err Entry(int32_t (*runCommand)(), PF_Cmd command, PF_InData* inData, PF_OutData* outData,
             PF_ParamDef** params, PF_LayerDef* output, void* extra) noexcept {
  if (!inData || !outData) return PF_Err_NONE;
  BindFrameworkServices();
  try {
    StoreHostArgs(command, inData, outData, params, output, extra);
    if (runCommand) runCommand();
  } catch (...) {
    // Nothing may cross into the host; whatever the handler had reported
    // stays in out-data.
  }
  SetCurrentOutputWorld(nullptr);
  ClearParamCall();
  return PF_Err_NONE;
}

}  // namespace PlugIn
}  // namespace korvo
