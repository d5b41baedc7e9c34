// The render command's road through the scene.
#include "dve/command_context.h"
#include "dve/effect_context.h"
#include "dve/ordered_list.h"
#include "dve/track.h"
#include "host_interface/param_snapshot.h"

namespace korvo {

// Returns 0 without a context; otherwise the current track is rendered and the context's error
// word is returned.
int16_t CommandContext::Render() {
  EffectContext* ctx = CurrentEffectContext();
  if (!ctx) return 0;
  TrackList* scene = ctx->Scene();
  Track* track = scene ? scene->TrackAt(scene->Current()) : nullptr;
  // The shape is made afresh on every render.
  if (track) track->SetShapeKind(RenderShapeKind());

  ExportParams(ctx->Snapshot(EffectContext::kTrackSnapshot));
  ExportParams(ctx->Snapshot(EffectContext::kUnreadRenderSnapshot));
  ExportParams(ctx->Snapshot(EffectContext::kFilterSnapshot));
  ctx->SetFrame(0, true);

  ParamSnapshot& first = ctx->Snapshot(EffectContext::kTrackSnapshot);
  const bool locked = (first.flags & kSnapshotLockPivot) != 0;
  // The lock bit is toggled only when it disagrees with the checkbox: bit set and box clear clears
  // it, both set leaves it.
  if (locked != LockToCenterChecked()) first.flags ^= kSnapshotLockPivot;

  RenderSettings settings;
  ctx->GetSettings(&settings);
  settings.multiprocessing = UseMultiprocessing() ? 1 : 0;
  // Preview only when there is input data and its quality is 0.
  settings.preview = (inData_ && inData_->quality == 0) ? 1 : 0;
  settings.askHostQuality = 1;
  ctx->SetSettings(&settings);
  if (ctx->RenderMode() == kRenderDraft && WireframeChecked()) ctx->SetDraftPreview(0);

  // Without a current track no pass runs, but the error word is still returned.
  if (track) track->RenderPass();
  return ctx->ErrorWord();
}

}  // namespace korvo
