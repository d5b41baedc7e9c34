// The engine's host services (engine/host_services.h) answered by the small
// plug-in framework from the call in progress. Every single-effect plug-in
// binds them once, when `main` runs.
#pragma once

#include "engine/host_services.h"

namespace korvo {

class FrameworkServices final : public HostServices {
 public:
  bool CheckAbort() override;
  bool CheckAbortWithImage(ImageBuffer& image) override;
  void ReportMemoryError() override;
  int32_t Progress(int32_t done, int32_t total) override;
  // 1 draft, 2 best: the framework never asks for wireframes.
  int16_t CurrentRenderMode() override;
  bool RendersFields() override;
  ImageBuffer* OutputImage() override;
  ShortRect EmptyBufferBounds() override;
};

// Binds the library's one FrameworkServices object (idempotent).
void BindFrameworkServices() noexcept;

}  // namespace korvo
