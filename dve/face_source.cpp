// A face source's life: construction by track, the filter list it owns and
// the face record of the document.
#include <algorithm>
#include <new>

#include "dve/face_source.h"
#include "dve/face_source_env.h"
#include "dve/ordered_list.h"
#include "dve/source_file_ref.h"
#include "host_interface/document_context.h"
#include "host_interface/host_adapter.h"
#include "host_interface/read_budget.h"
#include "host_interface/stream.h"

namespace korvo {

using namespace face_env;

namespace {

// Source kinds of the records before version 7: 0 and 1 were the first two
// host layers, 2 a movie, 3 a picture, 4 a colour.
uint8_t KindFromOldNumbering(uint8_t kind) noexcept {
  // Records before version 7 are remapped to the current numbering. For example, old 1 becomes
  // kSourceLayer0 + 1 = 4 and old 2 becomes kSourceMovie = 0. Values 5 and up pass through
  // unchanged.
  switch (kind) {
    case 0: return kSourceLayer0;
    case 1: return kSourceLayer0 + 1;
    case 2: return kSourceMovie;
    case 3: return kSourcePicture;
    case 4: return kSourceColour;
    default: return kind;
  }
}

}  // namespace

void FaceSource::FilterListDeleter::operator()(FilterList* list) const noexcept { delete list; }

// unique_ptr calls its deleter only for a non-null pointer, so `ref` can be disposed without a
// null check.
void FaceSource::FileRefDeleter::operator()(SourceFileRef* ref) const noexcept {
  ref->Dispose();
  delete ref;
}

void FaceSource::InitFields(int16_t trackId, int16_t faceIndex) noexcept {
  trackId_ = trackId;
  faceIndex_ = faceIndex;
  // A failed allocation leaves fileRef_ null; Read and Write check for that before using it.
  fileRef_.reset(new (std::nothrow) SourceFileRef());
}

void FaceSource::MakeFilterList() noexcept { filters_.reset(new (std::nothrow) FilterList(this)); }

FaceSource::FaceSource(int16_t trackId, int16_t faceIndex) noexcept {
  ChargeReadItem(sizeof(FaceSource));
  InitFields(trackId, faceIndex);
  MakeFilterList();
  if (trackId == 0) {
    // For track 0, face 2 the kind is 3 + 2 = 5, which is host layer 2.
    kind_ = static_cast<uint8_t>(kSourceLayer0 + faceIndex);
    if (HostAdapter* adapter = Adapter()) adapter->RegisterFaceSource(this);
  } else if (trackId == 1 || trackId == 2) {
    // Track 2 with one input layer gives min(1, 0) = 0, which is layer 0 (kind 3). With no input
    // layers it gives min(1, -1) = -1, which makes the face a colour.
    const int32_t layer = std::min<int32_t>(trackId - 1, InputLayerCount() - 1);
    // Without any input layer there is no layer to name: a colour.
    kind_ = static_cast<uint8_t>(layer < 0 ? kSourceColour : kSourceLayer0 + layer);
  } else {
    kind_ = kSourceColour;
  }
}

FaceSource::FaceSource(Stream& stream) noexcept {
  ChargeReadItem(sizeof(FaceSource));
  // No filter list is made here. Read makes one on every version path, but only once the version
  // has been accepted; otherwise filters_ stays null.
  InitFields(0, 0);
  kind_ = kSourceLayer0;
  Read(stream);
}

FaceSource::~FaceSource() = default;

bool FaceSource::HasActiveFilter() const noexcept { return filters_ && filters_->HasFilterKind(); }

int32_t FaceSource::FilterCount() const noexcept { return filters_ ? filters_->Count() : 0; }

void FaceSource::UpdateAndFilter() noexcept {
  Update();
  FilterIntoWork();
}

void FaceSource::FilterIntoWork() noexcept {
  // The work image is left untouched when either image lacks pixels. Filters run only after the
  // copy, so they act on this frame's source.
  if (!source_.HasPixels()) return;
  ImageBuffer& work = WorkImage();
  if (!work.HasPixels()) return;
  work.CopyPixels(source_);
  if (filters_) filters_->ApplyAll();
}

void FaceSource::Read(Stream& stream) noexcept {
  const uint16_t version = stream.ReadU16();
  if (!stream.ok()) return;
  if (!AcceptRecordVersion(stream, version, 1, kFaceRecordVersion)) return;
  StreamVersionGuard guard(stream, version);
  trackId_ = static_cast<int16_t>(stream.ReadU16());
  faceIndex_ = static_cast<int16_t>(stream.ReadU16());
  if (version < 6) {
    // One byte: 2 meant host-fed with an opaque matte.
    const uint8_t fed = stream.ReadU8();
    // A byte of 2 gives hostFed 1 and matte 1. A byte of 1 gives hostFed 1 and matte 0.
    hostFed_ = fed == 2 ? 1 : fed;
    matteOpaque_ = fed == 2 ? 1 : 0;
  } else {
    hostFed_ = stream.ReadU8();
    matteOpaque_ = stream.ReadU8();
  }
  // Older records leave keep_ and orientation_ at their constructor values, 1 and kOrientAsIs.
  if (version >= 7) {
    keep_ = stream.ReadU8();
    orientation_ = static_cast<int16_t>(stream.ReadU16());
  }
  kind_ = stream.ReadU8();
  if (version < 7) kind_ = KindFromOldNumbering(kind_);
  if (version >= 2) {
    movieStart_ = static_cast<int32_t>(stream.ReadU32());
    movieOffset_ = static_cast<int32_t>(stream.ReadU32());
  }
  if (version >= 7) {
    filters_.reset(new (std::nothrow) FilterList(stream, this));
    if (!filters_) stream.SetStatus(-108);
  } else {
    // Old filter data is skipped, not parsed. Version 5 prefixes n bytes with a byte count;
    // version 6 stores n entries of 8 bytes each.
    if (version == 5) stream.SkipBytes(stream.ReadU8());
    if (version == 6) stream.SkipBytes(8 * static_cast<int32_t>(stream.ReadU8()));
    MakeFilterList();
  }
  if (kind_ == kSourceMovie || kind_ == kSourcePicture) {
    if (fileRef_) {
      fileRef_->Read(stream);
    } else {
      stream.SetStatus(-108);
    }
  } else {
    // Version 3 has 4 extra bytes for non-file kinds.
    if (version == 3) stream.SkipBytes(4);
    if (kind_ == kSourceColour) SetColour(stream.ReadColor());
  }
  // The dirty flag makes the next Update fetch the source again.
  dirty_ = 1;
  // A layer the host cannot serve becomes its last layer. A record read
  // without a host keeps the layer it names, so a copy stays whole.
  if (Adapter()) {
    // lastLayerKind is kSourceLayer0 + layers - 1. With 2 layers it is 4, so a kind of 6 drops to
    // 4. With no layers it is 2, which is a colour.
    const int32_t lastLayerKind = InputLayerCount() + 2;
    if (kind_ > lastLayerKind) kind_ = static_cast<uint8_t>(std::max<int32_t>(lastLayerKind, 0));
  }
}

void FaceSource::Write(Stream& stream) noexcept {
  stream.WriteU16(kFaceRecordVersion);
  stream.WriteU16(static_cast<uint16_t>(trackId_));
  stream.WriteU16(static_cast<uint16_t>(faceIndex_));
  stream.WriteU8(hostFed_);
  stream.WriteU8(matteOpaque_);
  stream.WriteU8(keep_);
  stream.WriteU16(static_cast<uint16_t>(orientation_));
  stream.WriteU8(kind_);
  stream.WriteU32(static_cast<uint32_t>(movieStart_));
  stream.WriteU32(static_cast<uint32_t>(movieOffset_));
  // A filter list is always written, so Read of version 7 finds one; if it cannot be made, the
  // status becomes -108.
  if (!filters_) MakeFilterList();
  if (filters_) {
    filters_->Write(stream);
  } else {
    stream.SetStatus(-108);
  }
  // This branch mirrors Read. File kinds write a reference, a colour writes its pixel, and host
  // layers write nothing more.
  if (kind_ == kSourceMovie || kind_ == kSourcePicture) {
    if (fileRef_) {
      fileRef_->Write(stream);
    } else {
      // A reference without a path: form 2 of no bytes.
      stream.WriteU16(2);
      stream.WriteU32(0);
    }
  } else if (kind_ == kSourceColour) {
    stream.WriteColor(colour_);
  }
}

}  // namespace korvo
