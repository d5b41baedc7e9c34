// The effect context's scene and document: the default scene it creates,
// the current track's shape, and the flattening of the document into the
// host adapter's cell.
#include <new>

#include "dve/document_io.h"
#include "dve/effect_context.h"
#include "dve/ordered_list.h"
#include "dve/track.h"
#include "host_interface/host_adapter.h"
#include "host_interface/mem_handle.h"
#include "host_interface/stream.h"

namespace korvo {
namespace effect_scene {

TrackList* NewDefaultScene() noexcept { return new (std::nothrow) TrackList(); }

void DeleteScene(TrackList* scene) noexcept { delete scene; }

int16_t CurrentShapeKind(TrackList* scene) noexcept {
  if (!scene) return 0;
  Track* track = scene->TrackAt(scene->Current());
  return track ? track->Kind() : 0;
}

}  // namespace effect_scene

int32_t EffectContext::Flatten() {
  MemHandle** cell = adapter_.DocumentHandleCell();
  if (!cell) return 0;
  int16_t status = 0;
  {
    // The stream puts a new handle into an empty cell; closing it trims the
    // handle to the bytes written, and a refused trim fails it too.
    HandleStream stream(cell, HandleStream::kDocumentGrowth);
    WriteDocument(stream, documentName_, scene_);
    status = stream.Close();
  }
  // A write that failed part way is never answered as a whole document.
  if (status != 0) return status;
  const int32_t size = GetHandleSize(*cell);
  return size != 0 ? size : HandleError();
}

}  // namespace korvo
