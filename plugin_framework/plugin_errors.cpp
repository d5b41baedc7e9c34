#include "plugin_framework/plugin_errors.h"

#include <cstring>

#include "host_interface/pstring.h"
#include "host_interface/string_resources.h"
#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "plugin_framework/plugin_globals.h"

namespace korvo::PlugIn {
namespace {

int16_t g_latch = 0;

// Copies at most the message buffer's capacity less one character and a
// terminating zero. Messages are data, never formats: message 12 holds
// "%d" placeholders and must reach the host exactly as it stands.
void CopyToReturnMessage(PF_OutData& out, const char* text) noexcept {
  const size_t capacity = sizeof out.return_msg;
  size_t n = 0;
  while (n + 1 < capacity && text[n] != '\0') ++n;
  std::memcpy(out.return_msg, text, n);
  out.return_msg[n] = '\0';
}

// A stop replaces every out flag set before, an earlier message's included.
void MarkAborted() noexcept {
  if (PF_OutData* out = OutData()) out->out_flags = kOutFlagsAborted;
}

}  // namespace

void LatchError(int16_t code) noexcept {
  if (g_latch == 0) g_latch = code;
}

int16_t LatchedError() noexcept { return g_latch; }
void ClearErrorLatch() noexcept { g_latch = 0; }

void ReportError(int16_t id) noexcept {
  PString message{};
  LoadResString(kErrorMessageGroup, id, message, kPStringMaxChars);
  char text[kPStringBytes];
  PStringToC(message, text, static_cast<int16_t>(sizeof text));
  if (PF_OutData* out = OutData()) {
    CopyToReturnMessage(*out, text);
    out->out_flags |= kOutFlagShowMessage;
  }
  LatchError(id);
}

void ReportMemoryError() noexcept {
  if (g_latch != kErrorMemory) ReportError(kErrorMemory);
}

int32_t Progress(int32_t done, int32_t total) noexcept {
  PF_InData* in = InData();
  if (!in || !in->inter.progress) return 0;
  return in->inter.progress(in->effect_ref, done, total);
}

bool CheckAbort() noexcept {
  const int32_t answer = Progress(0, 0);
  // Any non-zero answer stops, even one whose low 16 bits are 0; only the
  // latch keeps 16 bits of it.
  if (answer == 0) return false;
  LatchError(static_cast<int16_t>(answer));
  MarkAborted();
  return true;
}

bool CheckAbortAndClear(ImageBuffer& image) noexcept {
  const int32_t answer = Progress(0, 0);
  if (answer == 0) return false;
  LatchError(static_cast<int16_t>(answer));
  if (image.HasPixels()) image.Fill(kPixelTransparent);
  MarkAborted();
  return true;
}

}  // namespace korvo::PlugIn
