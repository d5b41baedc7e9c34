// A fake set of host services for engine and filter tests: scripted abort
// answers, counted memory errors, a chosen render mode.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/host_services.h"
#include "engine/image_buffer.h"

namespace korvo::testing {

class FakeServices : public HostServices {
 public:
  FakeServices() { previous_ = BindHostServices(this); }
  ~FakeServices() override { BindHostServices(previous_); }
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  // The poll numbered k (counting from 0, plain and image polls together)
  // and every later one answer stop; -1 never stops.
  int64_t stopAtPoll = -1;
  // Whether a stop with an image clears it, as the single-effect framework does.
  bool clearOnStop = true;
  int16_t renderMode = kRenderBest;
  bool fields = false;
  ImageBuffer* output = nullptr;
  ImageBuffer* matte = nullptr;
  ShortRect emptyBounds{};
  // The pool span jobs are posted to; null runs them inline.
  WorkerPool* pool = nullptr;

  // The first parameter snapshot the engine reads: absent until a test
  // stores a value (8-byte slots, as the effect context keeps them).
  bool hasSnapshot = false;
  bool lockToCentre = false;
  int16_t shapeKind = 0;
  uint8_t snapshotSlots[kEngineParamCount * 8] = {};
  void SetSnapshotValue(int32_t id, float v) {
    if (id < 0 || id >= kEngineParamCount) return;
    std::memcpy(snapshotSlots + id * 8, &v, 4);
    hasSnapshot = true;
  }
  void SetSnapshotColour(int32_t id, Pixel p) {
    if (id < 0 || id >= kEngineParamCount) return;
    const uint32_t w = p.Word();
    std::memcpy(snapshotSlots + id * 8, &w, 4);
    hasSnapshot = true;
  }

  int64_t polls = 0;
  int64_t memoryErrors = 0;
  int64_t progressCalls = 0;

  bool CheckAbort() override { return Poll(); }
  bool CheckAbortWithImage(ImageBuffer& image) override {
    const bool stop = Poll();
    if (stop && clearOnStop) image.Fill(kPixelTransparent);
    return stop;
  }
  void ReportMemoryError() override { ++memoryErrors; }
  int32_t Progress(int32_t, int32_t) override {
    ++progressCalls;
    return Poll() ? 1 : 0;
  }
  int16_t CurrentRenderMode() override { return renderMode; }
  bool RendersFields() override { return fields; }
  ImageBuffer* OutputImage() override { return output; }
  ShortRect EmptyBufferBounds() override { return emptyBounds; }
  ImageBuffer* MatteImage() override { return matte; }
  WorkerPool* ActiveWorkerPool() override { return pool; }
  bool CurrentSnapshot(SnapshotView& view) override {
    if (!hasSnapshot) return false;
    view.slots = snapshotSlots;
    view.slotBytes = 8;
    view.count = kEngineParamCount;
    view.lockToCentre = lockToCentre;
    view.shapeKind = shapeKind;
    return true;
  }

 private:
  bool Poll() {
    const int64_t k = polls++;
    return stopAtPoll >= 0 && k >= stopAtPoll;
  }
  HostServices* previous_ = nullptr;
};

}  // namespace korvo::testing
