// The shapes a track draws its faces on: the flat 3-D plane of the DVE, the
// cube of the Cube plug-in, the sphere, the cylinder, the page turn and the
// mask. Every value comes from the current effect context's first parameter
// snapshot (the track being rendered).
#pragma once

#include <cstdint>

#include "dve/module_base.h"
#include "engine/cylinder_renderer.h"
#include "engine/image_buffer.h"
#include "engine/layer_transform.h"
#include "engine/sphere_renderer.h"

namespace korvo {

class FaceSource;
class ParamSnapshot;
class Stream;
class Track;

// The newest shape record; only it is read.
inline constexpr uint16_t kShapeRecordVersion = 1;

// The seam through which the solid and page-turn shapes reach their
// renderers; tests bind a recorder.
class SurfaceRenderers {
 public:
  virtual ~SurfaceRenderers() = default;
  virtual uint8_t Sphere(const ImageBuffer& source, ImageBuffer& destination,
                         const SphereParams& params) noexcept;
  virtual uint8_t Cylinder(const ImageBuffer& source, ImageBuffer& destination,
                           const CylinderParams& params) noexcept;
  virtual void PageCurl(int16_t quality, int16_t hasBack, const ImageBuffer& source,
                        const ImageBuffer& back, ImageBuffer& destination, float light,
                        float shadow, float flapTransparency, float offset, float flapRadius,
                        float direction) noexcept;
};
// The renderers in use: the engine's unless a binding is in place.
SurfaceRenderers& Renderers() noexcept;
// Null restores the engine's; returns the previous binding.
SurfaceRenderers* BindSurfaceRenderers(SurfaceRenderers* renderers) noexcept;

// The unit normal of the plane through a quad's first three points.
struct PlaneRecord {
  Vector3 points[4]{};
  Vector3 normal{};
  float length = 0.0f;  // of the unnormalised normal
  // Set when the normal could be formed (a finite, non-zero length); a
  // degenerate face leaves the normal 0 and is drawn unlit.
  bool valid = false;
};
void PlaneFromQuad(PlaneRecord& record) noexcept;

class Shape : public ModuleBase {
 public:
  Shape(Stream* stream, Track* owner) noexcept;
  ~Shape() override;

  // Every shape: the shape's name ("Flat 3D", "Cube", ...), nothing in the
  // abstract shapes.
  void Name(uint8_t* out) noexcept override;
  virtual void Render(bool matteReady) noexcept = 0;
  // The module record, then the shape record.
  virtual void ReadSettings(Stream& stream) noexcept;
  virtual void WriteSettings(Stream& stream) noexcept;
  virtual int32_t Reserved5(int32_t) noexcept { return 0; }
  virtual int32_t Reserved6(int32_t) noexcept { return 0; }
  virtual uint8_t KindId() const noexcept = 0;
  // A face's name; faces the shape does not have leave `out` untouched.
  virtual void FaceName(int16_t face, uint8_t* out) const noexcept;
  virtual int16_t FaceCount() const noexcept { return 1; }
  // Resets the snapshot to the descriptor defaults and sets the shape's own.
  virtual void ApplyDefaults(ParamSnapshot& snapshot) const noexcept;

  void ReadShapeSettings(Stream& stream) noexcept;
  void WriteShapeSettings(Stream& stream) const noexcept;

  Track* OwnerTrack() const noexcept { return track_; }
  // Face `index` of the owner track, or null.
  FaceSource* Face(int32_t index) const noexcept;
  uint8_t RenderEnabled() const noexcept { return renderEnabled_; }
  uint8_t ExtraByte(int i) const noexcept { return extra_[i & 1]; }

 protected:
  uint8_t renderEnabled_ = 1;
  Track* track_ = nullptr;  // not owned
  uint8_t extra_[2] = {1, 1};
};

class Flat3DShape : public Shape {
 public:
  using Shape::Shape;
  void Render(bool matteReady) noexcept override;
  void Name(uint8_t* out) noexcept override;
  uint8_t KindId() const noexcept override { return 0; }
  void FaceName(int16_t face, uint8_t* out) const noexcept override;
};

class MaskShape : public Flat3DShape {
 public:
  using Flat3DShape::Flat3DShape;
  // The face alone: no shadow, no border, no freeing.
  void Render(bool matteReady) noexcept override;
  void Name(uint8_t* out) noexcept override;
  uint8_t KindId() const noexcept override { return 5; }
};

class CubeGeometry;

class CubeShape : public Shape {
 public:
  using Shape::Shape;
  void Render(bool matteReady) noexcept override;
  void Name(uint8_t* out) noexcept override;
  uint8_t KindId() const noexcept override { return 1; }
  void FaceName(int16_t face, uint8_t* out) const noexcept override;
  int16_t FaceCount() const noexcept override { return 6; }
  void ApplyDefaults(ParamSnapshot& snapshot) const noexcept override;

  // The box's outline drawn as one blurred shadow; false when the host
  // asked to stop.
  bool DrawCubeShadow(const FloatPoint* points, int32_t count, bool matteReady) noexcept;

 private:
  // The face through `quad`, or, for a face reaching behind the camera,
  // through `clipped` with its shadow through `clippedShadow` (the part in
  // front that can show inside the output, and inside the reach of the
  // shadow).
  void DrawCubeFace(bool faceShadows, FaceSource& face, const FloatQuad quad,
                    const Vector3 corners[4], const LayerTransform& transform, bool matteReady,
                    const ClippedQuad* clipped, const ClippedQuad* clippedShadow) noexcept;
};

class SolidShape : public Shape {
 public:
  using Shape::Shape;
  void Render(bool matteReady) noexcept override;
  void Name(uint8_t* out) noexcept override;
  int16_t FaceCount() const noexcept override { return 2; }
  virtual void DrawSurface(const ImageBuffer& source, ImageBuffer& destination, int16_t face,
                           uint8_t hostFed) noexcept;
  virtual bool NeedsInside() const noexcept = 0;
  virtual void DrawShadow(ImageBuffer& image, const LayerTransform& transform,
                          bool matteReady) noexcept;

 protected:
  // The finished surface gets its shadow and is laid over the output where
  // the two meet.
  void ShadowAndLayDown(ImageBuffer& surface, bool matteReady) noexcept;
};

class SphereShape : public SolidShape {
 public:
  using SolidShape::SolidShape;
  void Name(uint8_t* out) noexcept override;
  uint8_t KindId() const noexcept override { return 2; }
  void FaceName(int16_t face, uint8_t* out) const noexcept override;
  void ApplyDefaults(ParamSnapshot& snapshot) const noexcept override;
  void DrawSurface(const ImageBuffer& source, ImageBuffer& destination, int16_t face,
                   uint8_t hostFed) noexcept override;
  bool NeedsInside() const noexcept override;
};

class CylinderShape : public SolidShape {
 public:
  using SolidShape::SolidShape;
  void Name(uint8_t* out) noexcept override;
  uint8_t KindId() const noexcept override { return 3; }
  void FaceName(int16_t face, uint8_t* out) const noexcept override;
  void ApplyDefaults(ParamSnapshot& snapshot) const noexcept override;
  void DrawSurface(const ImageBuffer& source, ImageBuffer& destination, int16_t face,
                   uint8_t hostFed) noexcept override;
  bool NeedsInside() const noexcept override;
};

class PageTurnShape : public SolidShape {
 public:
  using SolidShape::SolidShape;
  void Render(bool matteReady) noexcept override;
  void Name(uint8_t* out) noexcept override;
  uint8_t KindId() const noexcept override { return 4; }
  void FaceName(int16_t face, uint8_t* out) const noexcept override;
  void ApplyDefaults(ParamSnapshot& snapshot) const noexcept override;
  bool NeedsInside() const noexcept override;
  // `face` drawn flat into `image` through face 0's quad.
  virtual void DrawFaceFlat(ImageBuffer& image, FaceSource& face) noexcept;
  virtual void DrawCurl(const ImageBuffer& front, const ImageBuffer& back,
                        ImageBuffer& destination) noexcept;
};

// The shape of `kind` (0..5) for `owner`, reading its settings from
// `stream` when one is given; null for any other kind.
Shape* CreateShape(int32_t kind, Track* owner, Stream* stream) noexcept;

}  // namespace korvo
