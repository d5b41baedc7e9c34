#include "host_interface/kfx_world.h"

#include <cstring>

#include "host_interface/param_call.h"

namespace korvo {
namespace {

// A host world the image can borrow: at most 4095 pixels wide, a height an
// image can count, row bytes that readers can address and that hold a row.
bool WrappableWorld(const PF_LayerDef& w) noexcept {
  return w.width >= 0 && w.width <= kMaxImageWidth && w.height >= 0 && w.height <= INT16_MAX &&
         w.rowbytes >= 1 && w.rowbytes <= kRowBytesMask && w.rowbytes >= 4 * w.width;
}

bool WrapWorld(ImageBuffer& image, const PF_LayerDef& w) noexcept {
  if (!w.data || !WrappableWorld(w)) return false;
  return image.Wrap(static_cast<int16_t>(w.width), static_cast<int16_t>(w.height), w.rowbytes,
                    w.data, 0);
}

}  // namespace

bool HostWorldShapeRefused(const PF_LayerDef* world) noexcept {
  return world && world->data && !WrappableWorld(*world);
}

bool HostWorldShowsPixels(const PF_LayerDef* world) noexcept {
  return world && world->data && world->width > 0 && world->height > 0;
}

const char* RefusedWorldMessage(const PF_LayerDef* world) noexcept {
  if (!HostWorldShapeRefused(world)) return nullptr;
  if (world->width > kMaxImageWidth) return kWorldTooWideMessage;
  if (world->height > INT16_MAX) return kWorldTooTallMessage;
  return kWorldRowBytesMessage;
}

KFXWorld::KFXWorld(bool copyMode) noexcept : copyMode_(copyMode ? 1 : 0) {}

KFXWorld::KFXWorld(PF_LayerDef* hostWorld, int32_t mode) noexcept : copyMode_(mode == 1 ? 1 : 0) {
  AttachHostWorld(hostWorld);
}

KFXWorld::~KFXWorld() {
  PF_InData* in = host_;
  if (checkedOut_) {
    if (in && in->inter.checkin_param) in->inter.checkin_param(in->effect_ref, &definition_);
    checkedOut_ = 0;
  }
  if (made_) {
    if (in && in->utils && in->utils->dispose_world) {
      in->utils->dispose_world(in->effect_ref, &ownWorld_);
    }
    made_ = 0;
  }
  image_.Free();
}

int32_t KFXWorld::AttachHostWorld(PF_LayerDef* w) noexcept {
  if (!w || !w->data) return kWorldNoPixels;
  valid_ = 0;
  if (!WrappableWorld(*w)) return kWorldAttachFailed;

  if (!copyMode_) {
    if (!WrapWorld(image_, *w)) return kWorldAttachFailed;
    valid_ = 1;
    return 0;
  }

  // An empty layer has nothing to copy, and no host makes a world without
  // pixels: it is bound as a layer without pixel data.
  if (w->width < 1 || w->height < 1) return kWorldNoPixels;
  PF_InData* in = CurrentParamCall().inData;
  if (!in || !in->utils || !in->utils->new_world || !in->utils->copy) return kWorldAttachFailed;
  if (made_) {
    // A second copy replaces the first: give the earlier world back.
    if (in->utils->dispose_world) in->utils->dispose_world(in->effect_ref, &ownWorld_);
    made_ = 0;
    image_.Free();
  }
  std::memset(static_cast<void*>(&ownWorld_), 0, sizeof ownWorld_);
  // Out of memory is the host's answer that 512 stands for; any other
  // answer is passed on, so that it is reported as what the host said.
  const PF_Err made = in->utils->new_world(in->effect_ref, w->width, w->height, 0, &ownWorld_);
  if (made != 0) return made == PF_Err_OUT_OF_MEMORY ? kWorldAttachFailed : made;
  made_ = 1;
  host_ = in;
  const PF_Err copied = in->utils->copy(in->effect_ref, w, &ownWorld_, nullptr, nullptr);
  if (copied != 0) return copied;
  if (!WrapWorld(image_, ownWorld_)) return kWorldAttachFailed;
  valid_ = 1;
  return 0;
}

int32_t KFXWorld::MakeKFXWorld(int16_t paramIndex, int16_t colourIndex) noexcept {
  if (checkedOut_) return ReportMessage("MakeKFXWorld: Doubly Checked out layer", kWorldNoPixels);

  valid_ = 0;
  const ParamCall& call = CurrentParamCall();
  PF_InData* in = call.inData;
  if (!in || !in->inter.checkout_param) return PF_Err_BAD_CALLBACK_PARAM;
  const PF_Err err = in->inter.checkout_param(in->effect_ref, paramIndex, in->what_time,
                                              in->time_step, in->time_scale, &definition_);
  if (err != 0) return err;
  checkedOut_ = 1;
  host_ = in;

  int32_t result = 0;
  if (definition_.u.ld.data) {
    result = AttachHostWorld(&definition_.u.ld);
  } else {
    // No layer chosen: a solid image of the call's size in the chosen colour.
    if (call.downsampledWidth < 1 || call.downsampledWidth > kMaxImageWidth ||
        call.downsampledHeight < 1 || call.downsampledHeight > INT16_MAX) {
      return kWorldAttachFailed;
    }
    const ShortRect rect(0, 0, static_cast<int16_t>(call.downsampledHeight),
                         static_cast<int16_t>(call.downsampledWidth));
    if (!image_.Allocate(rect)) return kWorldAttachFailed;
    solidColour_ = 1;
    fillColour_ = Pixel(255, 0, 0, 0);
    if (colourIndex > 0) {
      if (const PF_ParamDef* colour = call.Param(colourIndex)) {
        const PF_Pixel& c = colour->u.cd.value;
        fillColour_ = Pixel(255, c.red, c.green, c.blue);
      }
    }
    image_.Fill(fillColour_);
  }
  if (result == 0) valid_ = 1;
  return result;
}

int32_t KFXWorld::ReportMessage(const char* text, int32_t code) noexcept {
  WriteReturnMessage(text);
  return code;
}

void WriteReturnMessage(const char* text) noexcept {
  PF_OutData* out = CurrentParamCall().outData;
  if (!out) return;
  // Verbatim and bounded: the text is never a format, and the host's copy
  // is handed a text that already fits the 256-byte message.
  char message[sizeof out->return_msg] = {};
  if (text) {
    size_t n = 0;
    while (n + 1 < sizeof message && text[n] != '\0') ++n;
    std::memcpy(message, text, n);
  }
  PF_InData* in = CurrentParamCall().inData;
  if (in && in->utils && in->utils->ansi_strcpy) {
    in->utils->ansi_strcpy(out->return_msg, message);
  } else {
    std::memcpy(out->return_msg, message, sizeof message);
  }
  out->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

}  // namespace korvo
