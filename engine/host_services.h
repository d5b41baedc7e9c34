// The services the engine and the filters need from the deliverable that
// carries them. Each deliverable binds one implementation once (the DVE and
// the Cube to their effect context, the single-effect plug-ins to the
// framework); tests bind a fake. Renderers call these per row, never per
// pixel, so the virtual call costs nothing that shows.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/pixel.h"

namespace korvo {

class ImageBuffer;
class WorkerPool;

// Render modes as the quad drawing reads them.
enum RenderMode : int16_t {
  kRenderWireframe = 0,
  kRenderDraft = 1,
  kRenderBest = 2,
};

// Engine parameter ids a parameter snapshot holds.
inline constexpr int32_t kEngineParamCount = 146;

// What the layer transform and the face lighting read of the current
// effect's first parameter snapshot, once per face. The binding points it at
// its own slots: the four value bytes of engine id n start at
// slots + n * slotBytes and hold a float, or a colour's alpha, red, green and
// blue bytes.
struct SnapshotView {
  const uint8_t* slots = nullptr;
  int32_t slotBytes = 8;
  int32_t count = 0;
  bool lockToCentre = false;  // the pivot is locked to the layer centre
  int16_t shapeKind = 0;      // shape kind of the current track (1: cube)

  // An id the view does not hold reads as 0.
  float Value(int32_t id) const noexcept {
    float v = 0.0f;
    if (slots && id >= 0 && id < count)
      std::memcpy(&v, slots + static_cast<intptr_t>(id) * slotBytes, 4);
    return v;
  }
  Pixel Colour(int32_t id) const noexcept {
    uint32_t w = 0;
    if (slots && id >= 0 && id < count)
      std::memcpy(&w, slots + static_cast<intptr_t>(id) * slotBytes, 4);
    return Pixel::FromWord(w);
  }
};

class HostServices {
 public:
  virtual ~HostServices() = default;

  // Abort poll: true when the host asks to stop.
  virtual bool CheckAbort() = 0;
  // Abort poll with the image being drawn; the single-effect framework also
  // clears the image to transparent when the host asks to stop.
  virtual bool CheckAbortWithImage(ImageBuffer& image) = 0;
  // Reports the memory-allocation error to the host.
  virtual void ReportMemoryError() = 0;
  // The host's progress callback with (done, total); its answer.
  virtual int32_t Progress(int32_t done, int32_t total) = 0;
  // 0 wireframe, 1 draft, 2 best.
  virtual int16_t CurrentRenderMode() = 0;
  // Whether the host renders fields (halves vertical coordinates).
  virtual bool RendersFields() = 0;
  // The image bound to the host's output world during a render, or null.
  virtual ImageBuffer* OutputImage() = 0;
  // What ImageBuffer::Bounds answers for a buffer without pixels.
  virtual ShortRect EmptyBufferBounds() = 0;
  // The matte image the composites and the rasterizer multiply coverage by,
  // or null when the deliverable has none.
  virtual ImageBuffer* MatteImage() { return nullptr; }
  // Fills the view of the current effect's first parameter snapshot; false
  // when the deliverable has none (the single-effect plug-ins).
  virtual bool CurrentSnapshot(SnapshotView& view) {
    (void)view;
    return false;
  }
  // The worker pool the quad scan converter may post its span jobs to: the
  // current effect context's pool while its multiprocessing switch is set,
  // else null (every span then runs inline).
  virtual WorkerPool* ActiveWorkerPool() { return nullptr; }
};

// The services every engine and filter routine calls. Never null: before a
// deliverable binds its own, a quiet default answers (no abort, best
// quality, no fields, no output image).
HostServices& Host() noexcept;

// Binds the deliverable's services; null restores the quiet default.
// Returns the previous binding so that tests can restore it.
HostServices* BindHostServices(HostServices* services) noexcept;

}  // namespace korvo
