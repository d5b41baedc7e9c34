/*
 * Answers the engine's host questions for the DVE. Layer, output, progress and face-source
 * requests are forwarded to the call's command context; the remaining questions get fixed answers.
 * The adopt word is 0 only when the context's command is render, and only then does
 * AdoptsHostOutput answer true.
 */
#include "dve/dve_host_adapter.h"

#include <cstring>

#include "dve/build_trace.h"
#include "dve/command_context.h"
#include "host_interface/mem_handle.h"

namespace korvo {

DveHostAdapter::DveHostAdapter(CommandContext& context, const char* effectName) noexcept
    : adopt_(context.Command() == PF_Cmd_RENDER ? 0 : 1),
      context_(context),
      effectName_(effectName ? effectName : "") {
  NoteDveBuild(DveBuildEvent::kAdapterBuilt);
}

// The document cell is never filled on the host path; should a caller ever
// flatten into it, the handle is ours to free.
DveHostAdapter::~DveHostAdapter() {
  ReleaseHandle(document_);
  NoteDveBuild(DveBuildEvent::kAdapterDestroyed);
}

void DveHostAdapter::GetLayerImage(int16_t layerIndex, ImageBuffer& image) {
  context_.GetLayerImage(layerIndex, image);
}

ImageBuffer* DveHostAdapter::GetOutputImage(ImageBuffer& image) {
  return context_.GetOutputImage(image);
}

bool DveHostAdapter::IsDraftQuality() {
  const PF_InData* in = context_.InData();
  return in != nullptr && in->quality == PF_Quality_LO;
}

void DveHostAdapter::GetEffectName(char* buffer) {
  if (!buffer) return;
  size_t n = 0;
  while (n < 255 && effectName_[n] != '\0') ++n;
  std::memcpy(buffer, effectName_, n);
  buffer[n] = '\0';
}

int32_t* DveHostAdapter::Reserved34(int32_t* out) {
  if (out) *out = 0;
  return out;
}

int32_t DveHostAdapter::Progress(int32_t current, int32_t total) {
  return context_.Progress(current, total);
}

void DveHostAdapter::RegisterFaceSource(FaceSource* source) { context_.RegisterFaceSource(source); }

}  // namespace korvo
