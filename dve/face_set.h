// The six faces of a track, persistent as one record of the document:
// version 1, face count, current face, then the six face records.
#pragma once

#include <cstdint>

#include "dve/persistent_object.h"

namespace korvo {

class FaceSource;
class Stream;

inline constexpr int16_t kFaceSetSize = 6;
inline constexpr uint16_t kFaceSetVersion = 1;

class FaceSet final : public PersistentObject {
 public:
  // Face count from the argument (limited to 0..6), current face 1 (not
  // above the count), six empty entries.
  explicit FaceSet(int16_t faceCount = kFaceSetSize) noexcept;
  // Deletes every face it holds.
  ~FaceSet() override;

  int16_t FaceCount() const noexcept override { return faceCount_; }
  int16_t CurrentFace() const noexcept override { return currentFace_; }
  // Limited to 0..face count.
  void SetCurrentFace(int16_t face) noexcept override;
  void Reserved4(int16_t) noexcept override {}
  void Reserved5() noexcept override {}
  bool Reserved6() const noexcept override { return false; }
  void Reserved7(int16_t) noexcept override {}
  // A version other than 1 sets the status to 5 and reports error 5.
  // Otherwise count and current face (clamped as SetFaceCount clamps them)
  // and the six faces. A face whose record leaves the status non-zero, or
  // that cannot be allocated (status -108), fails the read: the set then
  // stays as it was, every face, the count and the current face.
  void Read(Stream& stream) noexcept override;
  // Version 1, count, current face, then the face records from index 0 while
  // the status stays 0. An empty entry cannot be written: the status becomes
  // -50 and the record ends there.
  void Write(Stream& stream) noexcept override;
  // Face count = n limited to 0..6; the current face comes down to it when
  // it was larger.
  void SetFaceCount(int16_t n) noexcept;

  // The face at 0..5, or null (an empty entry or another index).
  FaceSource* Face(int16_t index) const noexcept;
  // Deletes the face at the index and keeps the new one (which may be
  // null). False for an index outside 0..5: the caller keeps `face`.
  bool ReplaceFace(FaceSource* face, int16_t index) noexcept;

 private:
  int16_t faceCount_ = kFaceSetSize;
  int16_t currentFace_ = 1;
  FaceSource* faces_[kFaceSetSize] = {};
};

}  // namespace korvo
