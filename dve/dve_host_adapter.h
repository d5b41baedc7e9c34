// The DVE's host adapter: answers the engine's questions from the command
// context of the call. The host path renders frame 0 of a duration of 1,
// never fields, in the host's output world (adopted only during render),
// draft when the host asks for low quality.
#pragma once

#include <cstdint>

#include "host_interface/host_adapter.h"

namespace korvo {

class CommandContext;

class DveHostAdapter : public HostAdapter {
 public:
  // `effectName` is what GetEffectName copies ("Korvo FX DVE" unless the
  // Cube names itself).
  explicit DveHostAdapter(CommandContext& context,
                          const char* effectName = "Korvo FX DVE") noexcept;
  ~DveHostAdapter() override;

  void GetLayerImage(int16_t layerIndex, ImageBuffer& image) override;
  ImageBuffer* GetOutputImage(ImageBuffer& image) override;
  MemHandle** DocumentHandleCell() override { return &document_; }
  MemHandle* DocumentHandle() override { return document_; }
  int32_t CurrentFrame() override { return 0; }
  int32_t DurationFrames() override { return 1; }
  bool RendersFields() override { return false; }
  bool FieldOrder() override { return false; }
  bool WantsOwnOutput() override { return false; }
  bool AdoptsHostOutput() override { return adopt_ == 0; }
  bool Reserved11() override { return false; }
  bool Reserved12() override { return true; }
  bool CanCheckOutLayers() override { return false; }
  bool SuppliesQuality() override { return true; }
  bool IsDraftQuality() override;
  void GetEffectName(char* buffer) override;
  int16_t InputLayerCount() override { return 1; }
  void CheckOutLayer(int32_t, int16_t, ImageBuffer&) override {}
  int32_t* Reserved34(int32_t* out) override;
  int32_t Progress(int32_t current, int32_t total) override;
  void RegisterFaceSource(FaceSource* source) override;

  CommandContext& Context() noexcept { return context_; }
  int16_t AdoptWord() const noexcept { return adopt_; }

 private:
  MemHandle* document_ = nullptr;
  int16_t adopt_ = 1;
  CommandContext& context_;
  const char* effectName_;
};

}  // namespace korvo
