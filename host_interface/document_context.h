// The few facts of the current effect that snapshots, keyframes and the
// document readers consult: the duration and frame, the composition size and
// rate, the default interpolation kind of a new key, the output image's
// bounds and whether fields are rendered. The DVE binds a source that reads
// them from its current effect context; with nothing bound, or when the
// source finds no context, a fresh composition's values hold, so this code
// also runs outside a render (tests, a document read on its own).
#pragma once

#include <cstdint>

#include "engine/pixel.h"
#include "host_interface/stream.h"

namespace korvo {

struct DocumentContext {
  int32_t duration = 30;  // frames, always >= 1 when handed out
  int32_t frame = 0;
  float compWidth = 640.0f;
  float compHeight = 480.0f;
  float compFrameRate = 30.0f;
  int16_t defaultInterpolationKind = 5;
  // The output image's bounds; without a context, the composition's.
  ShortRect outputBounds{0, 0, 480, 640};
  bool rendersFields = false;
};

// Fills `out` (which starts as the defaults above) from the current effect
// context and answers true, or answers false when there is none.
using DocumentContextSource = bool (*)(DocumentContext& out) noexcept;
// Shows error `id` the way the current effect reports errors.
using DocumentErrorSink = void (*)(int16_t id) noexcept;

// Binds (or, with null, unbinds) the source and the error sink. One
// deliverable binds them once; tests bind their own and unbind afterwards.
void BindDocumentContext(DocumentContextSource source, DocumentErrorSink sink) noexcept;

// The current facts. A duration below 1 becomes 30, and a non-finite or
// non-positive composition size or rate falls back to 640, 480 or 30.
DocumentContext CurrentDocumentContext() noexcept;

// Reports error `id` through the bound sink; nothing without one.
void ReportDocumentError(int16_t id) noexcept;

// A record that cannot be trusted (a version out of range, an impossible
// count): fails the stream with 5 and reports `errorId` (5 unless a record
// says otherwise), once per stream: a stream that has already failed
// reports nothing more.
void FailRecord(Stream& stream, int16_t errorId = kRecordFormatErr) noexcept;
// True when `version` lies in lo..hi; otherwise FailRecord and false.
bool AcceptRecordVersion(Stream& stream, uint16_t version, uint16_t lo, uint16_t hi) noexcept;

}  // namespace korvo
