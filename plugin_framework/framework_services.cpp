/*
 * Answers each engine host service by forwarding to the matching PlugIn static for the call in
 * progress. BindFrameworkServices installs one function-local instance as the engine's Host().
 */
#include "plugin_framework/framework_services.h"

#include "plugin_framework/plugin_errors.h"
#include "plugin_framework/plugin_globals.h"

namespace korvo {

bool FrameworkServices::CheckAbort() { return PlugIn::CheckAbort(); }
bool FrameworkServices::CheckAbortWithImage(ImageBuffer& image) {
  return PlugIn::CheckAbortAndClear(image);
}
void FrameworkServices::ReportMemoryError() { PlugIn::ReportMemoryError(); }
int32_t FrameworkServices::Progress(int32_t done, int32_t total) {
  return PlugIn::Progress(done, total);
}
int16_t FrameworkServices::CurrentRenderMode() { return PlugIn::QualityLevel(); }
bool FrameworkServices::RendersFields() { return PlugIn::FieldRendering(); }
ImageBuffer* FrameworkServices::OutputImage() { return PlugIn::GetOutputImage(); }
// Always an empty rectangle at the origin.
ShortRect FrameworkServices::EmptyBufferBounds() { return ShortRect{0, 0, 0, 0}; }

void BindFrameworkServices() noexcept {
  static FrameworkServices services;
  // The static is made on the first call; the address test binds only when Host() points at some
  // other object.
  if (&Host() != &services) BindHostServices(&services);
}

}  // namespace korvo
