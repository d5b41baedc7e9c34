// One layer of the DVE's scene: a shape drawn with six face sources under
// the track's own keyframes, optionally with trails and a track matte.
#pragma once

#include <cstdint>
#include <memory>

#include "dve/scene_item.h"

namespace korvo {

class FaceSet;
class FaceSource;
class Shape;
class Stream;

// The newest track record; versions 1 to it are read.
inline constexpr uint16_t kTrackRecordVersion = 7;

// Shape kinds of a track.
enum ShapeKind : uint8_t {
  kShapeFlat3D = 0,
  kShapeCube = 1,
  kShapeSphere = 2,
  kShapeCylinder = 3,
  kShapePageTurn = 4,
  kShapeMask = 5,
};

class Track : public SceneItem {
 public:
  // Six face sources (face i of this track), the name from the string
  // resources, shape kind 0. Takes the keys; null gives an empty list.
  explicit Track(int16_t id, KeyframeList* keys = nullptr) noexcept;
  // From a track record.
  explicit Track(Stream& stream) noexcept;
  ~Track() override;

  void SetId(int16_t id) noexcept override;
  void DrawListRow(TextPort& port, ShortPoint origin, int32_t unused) noexcept override;
  // With trails: the passes of the frames the trail count reaches back to.
  void Render() noexcept override;
  uint8_t Kind() const noexcept override { return shapeKind_; }

  // One pass of the current frame: the track matte, then the shape.
  void RenderPass() noexcept;
  void SetShapeKind(uint8_t kind) noexcept;
  // Replaces the shape by a new one of the current kind (reading its
  // settings from `stream` when one is given) and sets the face count.
  void RebuildShape(Stream* stream) noexcept;

  void Read(Stream& stream) noexcept;
  void Write(Stream& stream) noexcept;

  // Null only when allocation failed.
  FaceSet* Faces() noexcept { return faces_.get(); }
  // Face `index` (0..5), or null.
  FaceSource* Face(int32_t index) noexcept;
  Shape* GetShape() noexcept { return shape_.get(); }
  // Takes a shape made elsewhere (a document tool, a test) in place of the
  // current one; the kind follows the shape's. Null is ignored.
  void AdoptShape(Shape* shape) noexcept;
  // Length-prefixed, 256 bytes.
  const uint8_t* Name() const noexcept { return name_; }
  void SetName(const uint8_t* pstring) noexcept;
  uint8_t InvertMatte() const noexcept { return invertMatte_; }
  void SetInvertMatte(uint8_t value) noexcept { invertMatte_ = value; }
  uint8_t SecondByte() const noexcept { return secondByte_; }
  void SetSecondByte(uint8_t value) noexcept { secondByte_ = value; }

 private:
  // A new face of this track in every empty entry of the set.
  void FillEmptyFaces() noexcept;

  struct FaceSetDeleter {
    void operator()(FaceSet* faces) const noexcept;
  };
  struct ShapeDeleter {
    void operator()(Shape* shape) const noexcept;
  };

  std::unique_ptr<FaceSet, FaceSetDeleter> faces_;
  uint8_t name_[256] = {0};
  uint8_t shapeKind_ = kShapeFlat3D;
  std::unique_ptr<Shape, ShapeDeleter> shape_;
  uint8_t invertMatte_ = 0;
  uint8_t secondByte_ = 0;
};

}  // namespace korvo
