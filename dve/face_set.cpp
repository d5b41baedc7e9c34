#include "dve/face_set.h"

#include <algorithm>
#include <new>

#include "dve/face_source.h"
#include "host_interface/document_context.h"
#include "host_interface/mem_handle.h"
#include "host_interface/read_budget.h"
#include "host_interface/stream.h"

namespace korvo {

namespace {

int16_t ClampCount(int32_t n) noexcept {
  return static_cast<int16_t>(std::clamp<int32_t>(n, 0, kFaceSetSize));
}

}  // namespace

FaceSet::FaceSet(int16_t faceCount) noexcept : faceCount_(ClampCount(faceCount)) {
  currentFace_ = std::min<int16_t>(1, faceCount_);
}

FaceSet::~FaceSet() {
  for (FaceSource*& face : faces_) {
    delete face;
    face = nullptr;
  }
}

void FaceSet::SetCurrentFace(int16_t face) noexcept {
  currentFace_ = static_cast<int16_t>(std::clamp<int32_t>(face, 0, faceCount_));
}

void FaceSet::SetFaceCount(int16_t n) noexcept {
  faceCount_ = ClampCount(n);
  if (currentFace_ > faceCount_) currentFace_ = faceCount_;
}

FaceSource* FaceSet::Face(int16_t index) const noexcept {
  if (index < 0 || index >= kFaceSetSize) return nullptr;
  return faces_[index];
}

bool FaceSet::ReplaceFace(FaceSource* face, int16_t index) noexcept {
  if (index < 0 || index >= kFaceSetSize) return false;
  if (faces_[index] != face) delete faces_[index];
  faces_[index] = face;
  return true;
}

void FaceSet::Read(Stream& stream) noexcept {
  const uint16_t version = stream.ReadU16();
  if (!stream.ok()) return;
  if (!AcceptRecordVersion(stream, version, kFaceSetVersion, kFaceSetVersion)) return;
  StreamVersionGuard guard(stream, version);
  const uint16_t count = stream.ReadU16();
  const uint16_t current = stream.ReadU16();
  if (!stream.ok()) return;
  // The six faces are read aside and kept only when every record was read:
  // a failed read leaves the set (count and current face included) as it
  // was, never a mix of new faces and old ones.
  FaceSource* read[kFaceSetSize] = {};
  for (int16_t i = 0; i < kFaceSetSize && stream.ok(); ++i) {
    if (StopWhenReadBudgetSpent(stream)) break;
    read[i] = new (std::nothrow) FaceSource(stream);
    if (!read[i]) stream.SetStatus(kMemFullErr);
  }
  if (!stream.ok()) {
    for (FaceSource* face : read) delete face;
    return;
  }
  // Count and current face come through the same limits as SetFaceCount
  // sets: six faces at most, the current one never above the count.
  faceCount_ = ClampCount(count);
  currentFace_ = static_cast<int16_t>(std::min<int32_t>(current, faceCount_));
  for (int16_t i = 0; i < kFaceSetSize; ++i) ReplaceFace(read[i], i);
}

void FaceSet::Write(Stream& stream) noexcept {
  stream.WriteU16(kFaceSetVersion);
  stream.WriteU16(static_cast<uint16_t>(faceCount_));
  stream.WriteU16(static_cast<uint16_t>(currentFace_));
  for (int16_t i = 0; i < kFaceSetSize; ++i) {
    if (i > 0 && !stream.ok()) return;
    if (!faces_[i]) {
      stream.SetStatus(kParamErr);
      return;
    }
    faces_[i]->Write(stream);
  }
}

}  // namespace korvo
