/*
 * Holds the bound context source and error sink as process-wide pointers. CurrentDocumentContext
 * starts from the defaults, lets the source fill them and repairs unusable values; FailRecord and
 * AcceptRecordVersion fail a stream and report through the sink.
 */
#include "host_interface/document_context.h"

#include <cmath>

namespace korvo {
namespace {

DocumentContextSource g_source = nullptr;
DocumentErrorSink g_sink = nullptr;

// Rejects NaN, both infinities, zero and negatives.
bool Usable(float v) noexcept { return std::isfinite(v) && v > 0.0f; }

}  // namespace

void BindDocumentContext(DocumentContextSource source, DocumentErrorSink sink) noexcept {
  g_source = source;
  g_sink = sink;
}

DocumentContext CurrentDocumentContext() noexcept {
  const DocumentContext fallback;
  DocumentContext context;
  // A source that answers false yields the defaults whole, even if it had already written into
  // context.
  if (!g_source || !g_source(context)) return fallback;
  if (context.duration < 1) context.duration = fallback.duration;
  if (!Usable(context.compWidth)) context.compWidth = fallback.compWidth;
  if (!Usable(context.compHeight)) context.compHeight = fallback.compHeight;
  if (!Usable(context.compFrameRate)) context.compFrameRate = fallback.compFrameRate;
  return context;
}

void ReportDocumentError(int16_t id) noexcept {
  if (g_sink) g_sink(id);
}

void FailRecord(Stream& stream, int16_t errorId) noexcept {
  // An already failed stream returns here, so only its first failure is reported.
  if (!stream.ok()) return;
  stream.SetStatus(kRecordFormatErr);
  ReportDocumentError(errorId);
}

bool AcceptRecordVersion(Stream& stream, uint16_t version, uint16_t lo, uint16_t hi) noexcept {
  if (!stream.ok()) return false;
  if (version >= lo && version <= hi) return true;
  FailRecord(stream);
  return false;
}

}  // namespace korvo
