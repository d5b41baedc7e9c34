/*
 * Routes every engine call for host services to the bound implementation, or to a quiet default
 * that never aborts, reports best quality and has no output image while none is bound.
 */
#include "engine/host_services.h"

namespace korvo {
namespace {

class QuietServices final : public HostServices {
 public:
  bool CheckAbort() override { return false; }
  bool CheckAbortWithImage(ImageBuffer&) override { return false; }
  void ReportMemoryError() override {}
  int32_t Progress(int32_t, int32_t) override { return 0; }
  int16_t CurrentRenderMode() override { return kRenderBest; }
  bool RendersFields() override { return false; }
  ImageBuffer* OutputImage() override { return nullptr; }
  ShortRect EmptyBufferBounds() override { return {}; }
};

QuietServices g_quiet;
HostServices* g_bound = nullptr;

}  // namespace

HostServices& Host() noexcept { return g_bound ? *g_bound : g_quiet; }

// Passing null unbinds, so Host() falls back to the quiet default; the returned previous pointer
// lets a caller restore the earlier binding.
HostServices* BindHostServices(HostServices* services) noexcept {
  HostServices* previous = g_bound;
  g_bound = services;
  return previous;
}

}  // namespace korvo
