/*
 * Gives the face sources their view of the current effect context through free functions. Each one
 * asks CurrentEffectContext anew, so the answers follow whichever context is current at the time
 * of the call. Parameter reads go through the track snapshot. Images, frame and composition values
 * come from the context itself, and field and output flags come from its host adapter.
 */
#include "dve/face_source_env.h"

#include "dve/effect_context.h"
#include "dve/keyframe_list.h"
#include "dve/ordered_list.h"
#include "dve/track.h"
#include "host_interface/host_adapter.h"
#include "host_interface/param_snapshot.h"

namespace korvo::face_env {

// Every Param, ParamColour, border-width and shadow-offset read goes through this lookup, so each
// of those calls looks up the context again.
const ParamSnapshot* TrackSnapshot() noexcept {
  EffectContext* context = CurrentEffectContext();
  return context ? &context->Snapshot(EffectContext::kTrackSnapshot) : nullptr;
}

float Param(int16_t id) noexcept {
  const ParamSnapshot* snapshot = TrackSnapshot();
  return snapshot ? snapshot->Slot(id).AsFloat() : 0.0f;
}

Pixel ParamColour(int16_t id) noexcept {
  const ParamSnapshot* snapshot = TrackSnapshot();
  return snapshot ? snapshot->Slot(id).AsPixel() : kPixelBlack;
}

ImageBuffer* Output() noexcept {
  EffectContext* context = CurrentEffectContext();
  return context ? &context->OutputImage() : nullptr;
}

int32_t OutputWidth() noexcept {
  ImageBuffer* output = Output();
  return output ? output->Width() : 0;
}

int32_t OutputHeight() noexcept {
  ImageBuffer* output = Output();
  return output ? output->Height() : 0;
}

ShortRect OutputBounds() noexcept {
  ImageBuffer* output = Output();
  return output ? output->Bounds() : ShortRect{};
}

ImageBuffer* Matte() noexcept {
  EffectContext* context = CurrentEffectContext();
  return context ? &context->MatteImage() : nullptr;
}

HostAdapter* Adapter() noexcept {
  EffectContext* context = CurrentEffectContext();
  return context ? &context->Adapter() : nullptr;
}

bool RendersFields() noexcept {
  HostAdapter* adapter = Adapter();
  return adapter && adapter->RendersFields();
}

bool FieldOrder() noexcept {
  HostAdapter* adapter = Adapter();
  return adapter && adapter->FieldOrder();
}

bool WantsOwnOutput() noexcept {
  HostAdapter* adapter = Adapter();
  return adapter && adapter->WantsOwnOutput();
}

int16_t InputLayerCount() noexcept {
  HostAdapter* adapter = Adapter();
  return adapter ? adapter->InputLayerCount() : 2;
}

int32_t Frame() noexcept {
  EffectContext* context = CurrentEffectContext();
  return context ? context->Frame() : 0;
}

int16_t CurrentMode() noexcept { return CurrentRenderMode(); }

float CompWidth() noexcept {
  EffectContext* context = CurrentEffectContext();
  // The 640 x 480 fallback keeps the composition width non-zero, so the divisions by CompWidth in
  // the border, blur and picture scaling stay finite without a context.
  return context ? context->CompWidth() : 640.0f;
}

float CompHeight() noexcept {
  EffectContext* context = CurrentEffectContext();
  return context ? context->CompHeight() : 480.0f;
}

float CompFrameRate() noexcept {
  EffectContext* context = CurrentEffectContext();
  return context ? context->CompFrameRate() : 30.0f;
}

// The settings are copied into a local RenderSettings on each call, and only the fetch mode is
// read from them. Fetching refetches every frame when the mode is 2 and checks out real layers
// when it is not 0.
int32_t FetchMode() noexcept {
  EffectContext* context = CurrentEffectContext();
  if (!context) return 0;
  RenderSettings settings;
  context->GetSettings(&settings);
  return settings.layerFetchMode;
}

// Walks from the context to the scene, its current track and that track's keys; a null at any step
// falls back to the flag a new list would have.
uint8_t TrackKeyFlag(int32_t i) noexcept {
  EffectContext* context = CurrentEffectContext();
  TrackList* scene = context ? context->Scene() : nullptr;
  Track* track = scene ? scene->TrackAt(scene->Current()) : nullptr;
  const KeyframeList* keys = track ? track->Keys() : nullptr;
  return keys ? keys->Flag(i) : KeyframeList::NewListFlag(i);
}

double BorderWidthPixels() noexcept {
  const ParamSnapshot* snapshot = TrackSnapshot();
  return snapshot ? snapshot->BorderWidthPixels() : 0.0;
}

void OffsetPointsByShadow(FloatPoint* points, int32_t count) noexcept {
  if (const ParamSnapshot* snapshot = TrackSnapshot())
    snapshot->OffsetPointsByShadow(points, count);
}

void ReportError(int16_t id) noexcept { EffectContext::ReportError(id); }

void ReportMemoryError() noexcept { EffectContext::ReportMemoryError(); }

void ReportFileError(int16_t code, const uint8_t* fileName) noexcept {
  korvo::ReportFileError(code, fileName);
}

}  // namespace korvo::face_env
