/*
 * Provides the shape modules a track draws its faces on. Shape reads and writes its own record
 * (version, render-enabled byte, two extra bytes) after ModuleBase's record, and reaches the owner
 * track's faces. Each subclass names itself and its faces and may set its own default parameter
 * values on top of the descriptor defaults. CreateShape picks the subclass for a kind from a
 * table. Sphere, cylinder and page-curl rendering go through the SurfaceRenderers seam, which a
 * binding can redirect, and PlaneFromQuad gives a face's unit normal.
 */
#include "dve/shape.h"

#include <cmath>
#include <new>

#include "dve/effect_context.h"
#include "dve/face_set.h"
#include "dve/face_source.h"
#include "dve/track.h"
#include "engine/page_curl.h"
#include "engine/param_ids.h"
#include "host_interface/document_context.h"
#include "host_interface/param_snapshot.h"
#include "host_interface/pstring.h"
#include "host_interface/stream.h"

namespace korvo {

using namespace param_id;

// ---------------------------------------------------------------------------
// The renderers' seam

uint8_t SurfaceRenderers::Sphere(const ImageBuffer& source, ImageBuffer& destination,
                                 const SphereParams& params) noexcept {
  // Forwards unchanged to the engine's sphere renderer and passes its result back; Cylinder and
  // PageCurl forward their arguments the same way, in order.
  return RenderSphere(source, destination, params);
}

uint8_t SurfaceRenderers::Cylinder(const ImageBuffer& source, ImageBuffer& destination,
                                   const CylinderParams& params) noexcept {
  return RenderCylinder(source, destination, params);
}

void SurfaceRenderers::PageCurl(int16_t quality, int16_t hasBack, const ImageBuffer& source,
                                const ImageBuffer& back, ImageBuffer& destination, float light,
                                float shadow, float flapTransparency, float offset,
                                float flapRadius, float direction) noexcept {
  RenderPageCurl(quality, hasBack, source, back, destination, light, shadow, flapTransparency,
                 offset, flapRadius, direction);
}

namespace {
// The engine's instance answers whenever nothing is bound.
SurfaceRenderers gEngineRenderers;
SurfaceRenderers* gRenderers = nullptr;
}  // namespace

SurfaceRenderers& Renderers() noexcept { return gRenderers ? *gRenderers : gEngineRenderers; }

// Returns the previous binding so a caller can restore it: bind a recorder, keep the returned
// pointer, and later bind that pointer again (null goes back to the engine's).
SurfaceRenderers* BindSurfaceRenderers(SurfaceRenderers* renderers) noexcept {
  SurfaceRenderers* previous = gRenderers;
  gRenderers = renderers;
  return previous;
}

// ---------------------------------------------------------------------------
// Plane of a face

void PlaneFromQuad(PlaneRecord& record) noexcept {
  const Vector3& p0 = record.points[0];
  const Vector3& p1 = record.points[1];
  const Vector3& p2 = record.points[2];
  // The normal is the cross product of p1-p0 and p2-p0, taken in double; the fourth point is not
  // read. Example: p0=(0,0,0), p1=(2,0,0), p2=(0,3,0) gives a=(2,0,0), b=(0,3,0), n=(0,0,6),
  // length 6 and normal (0,0,1).
  const double ax = static_cast<double>(p1.x) - p0.x, ay = static_cast<double>(p1.y) - p0.y,
               az = static_cast<double>(p1.z) - p0.z;
  const double bx = static_cast<double>(p2.x) - p0.x, by = static_cast<double>(p2.y) - p0.y,
               bz = static_cast<double>(p2.z) - p0.z;
  const double nx = ay * bz - az * by;
  const double ny = az * bx - ax * bz;
  const double nz = ax * by - ay * bx;
  const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
  // The length is stored even for a degenerate face, where it is 0 or not finite; the negated test
  // below also catches NaN.
  record.length = static_cast<float>(length);
  // A degenerate face (corners on a line or coinciding) has no plane; its
  // normal stays 0 and the caller draws it unlit rather than dividing by 0.
  if (!(length > 0.0) || !std::isfinite(length)) {
    record.normal = Vector3{};
    record.valid = false;
    return;
  }
  record.normal = {static_cast<float>(nx / length), static_cast<float>(ny / length),
                   static_cast<float>(nz / length)};
  record.valid = true;
}

// ---------------------------------------------------------------------------
// Shape

namespace {

void SetName(uint8_t* out, const char* text) noexcept {
  // A null `out` is left alone; the text is copied with kPStringMaxChars as its limit.
  if (out) CToPString(text, out, kPStringMaxChars);
}

}  // namespace

Shape::Shape(Stream* stream, Track* owner) noexcept : ModuleBase(stream, owner), track_(owner) {
  // The stream has already gone to the base constructor; without a stream the shape keeps its
  // defaults of render enabled 1 and both extra bytes 1.
  if (stream) ReadShapeSettings(*stream);
}

Shape::~Shape() = default;

void Shape::Name(uint8_t*) noexcept {}

void Shape::ReadSettings(Stream& stream) noexcept {
  // Module record first, then the shape record, the same order WriteSettings writes them.
  ModuleBase::Read(stream);
  ReadShapeSettings(stream);
}

void Shape::WriteSettings(Stream& stream) noexcept {
  ModuleBase::Write(stream);
  WriteShapeSettings(stream);
}

void Shape::FaceName(int16_t, uint8_t*) const noexcept {}

// The base sets only the descriptor defaults; shapes that do not override it get just these.
void Shape::ApplyDefaults(ParamSnapshot& snapshot) const noexcept { snapshot.SetDefaults(); }

void Shape::ReadShapeSettings(Stream& stream) noexcept {
  if (!stream.ok()) return;
  const uint16_t version = stream.ReadU16();
  // Only version kShapeRecordVersion is accepted; any other returns before the three bytes are
  // read.
  if (!stream.ok() ||
      !AcceptRecordVersion(stream, version, kShapeRecordVersion, kShapeRecordVersion)) {
    return;
  }
  const uint8_t enabled = stream.ReadU8();
  const uint8_t first = stream.ReadU8();
  const uint8_t second = stream.ReadU8();
  if (!stream.ok()) return;  // a short record leaves the shape as it was
  renderEnabled_ = enabled;
  extra_[0] = first;
  extra_[1] = second;
}

void Shape::WriteShapeSettings(Stream& stream) const noexcept {
  // The same fields in the same order ReadShapeSettings reads them.
  stream.WriteU16(kShapeRecordVersion);
  stream.WriteU8(renderEnabled_);
  stream.WriteU8(extra_[0]);
  stream.WriteU8(extra_[1]);
}

FaceSource* Shape::Face(int32_t index) const noexcept {
  // Null when the shape has no owner track.
  return track_ ? track_->Face(index) : nullptr;
}

// ---------------------------------------------------------------------------
// Names, face names and defaults

void Flat3DShape::Name(uint8_t* out) noexcept { SetName(out, "Flat 3D"); }
void MaskShape::Name(uint8_t* out) noexcept { SetName(out, "Mask"); }
void CubeShape::Name(uint8_t* out) noexcept { SetName(out, "Cube"); }
void SolidShape::Name(uint8_t*) noexcept {}
void SphereShape::Name(uint8_t* out) noexcept { SetName(out, "Sphere"); }
void CylinderShape::Name(uint8_t* out) noexcept { SetName(out, "Cylinder"); }
void PageTurnShape::Name(uint8_t* out) noexcept { SetName(out, "PageTurn"); }

void Flat3DShape::FaceName(int16_t face, uint8_t* out) const noexcept {
  // Only face 0 has a name; any other face leaves `out` as it was.
  if (face == 0) SetName(out, "Front");
}

void CubeShape::FaceName(int16_t face, uint8_t* out) const noexcept {
  static constexpr const char* kNames[6] = {"Front", "Back", "Left", "Top", "Right", "Bottom"};
  // Faces 0..5 in this order, so face 3 is "Top"; an index outside leaves `out` untouched.
  if (face >= 0 && face < 6) SetName(out, kNames[face]);
}

void SphereShape::FaceName(int16_t face, uint8_t* out) const noexcept {
  if (face == 0) SetName(out, "Outside");
  if (face == 1) SetName(out, "Inside");
}

void CylinderShape::FaceName(int16_t face, uint8_t* out) const noexcept {
  if (face == 0) SetName(out, "Outside");
  if (face == 1) SetName(out, "Inside");
}

void PageTurnShape::FaceName(int16_t face, uint8_t* out) const noexcept {
  if (face == 0) SetName(out, "Front");
  if (face == 1) SetName(out, "Flap");
}

void CubeShape::ApplyDefaults(ParamSnapshot& snapshot) const noexcept {
  // The descriptor defaults come first so the cube's own values, set after them, win.
  snapshot.SetDefaults();
  snapshot.SetSlotFloat(kIdDistance, 1.7578125f);
  snapshot.SetSlotFloat(kIdCubeDepth, 1.0f);
  snapshot.SetSlotFloat(kIdCubeDisplacement, 0.3296875f);
  snapshot.SetSlotFloat(kIdTumble, 22.0f);
  snapshot.SetSlotFloat(kIdSpin, 24.0f);
  snapshot.SetSlotFloat(kIdRotate, -29.0f);
}

void SphereShape::ApplyDefaults(ParamSnapshot& snapshot) const noexcept {
  snapshot.SetDefaults();
  snapshot.SetSlotFloat(kIdSphereWrap, 70.0f);
  snapshot.SetSlotFloat(kIdTumble, 40.0f);
  snapshot.SetSlotFloat(kIdSpin, 150.0f);
  snapshot.SetSlotFloat(kIdRotate, 10.0f);
}

void CylinderShape::ApplyDefaults(ParamSnapshot& snapshot) const noexcept {
  snapshot.SetDefaults();
  snapshot.SetSlotFloat(kIdCylinderWrap, 80.0f);
  snapshot.SetSlotFloat(kIdCylinderAxialScale, 75.0f);
  snapshot.SetSlotFloat(kIdTumble, 28.0f);
  snapshot.SetSlotFloat(kIdSpin, 95.0f);
}

void PageTurnShape::ApplyDefaults(ParamSnapshot& snapshot) const noexcept {
  snapshot.SetDefaults();
  snapshot.SetSlotFloat(kIdCurlOffset, 50.0f);
  snapshot.SetSlotFloat(kIdTumble, -12.0f);
  snapshot.SetSlotFloat(kIdSpin, 8.0f);
}

// ---------------------------------------------------------------------------
// CreateShape

namespace {

template <typename T>
Shape* Make(Track* owner, Stream* stream) noexcept {
  // Shapes are made with nothrow, so an allocation failure gives null, which CreateShape returns
  // as is.
  return new (std::nothrow) T(stream, owner);
}

struct ShapeFactory {
  int32_t kind;
  Shape* (*make)(Track*, Stream*) noexcept;
};

// One entry per shape kind; the search below is linear and takes the first match.
constexpr ShapeFactory kFactories[] = {
    {kShapeFlat3D, &Make<Flat3DShape>},     {kShapeCube, &Make<CubeShape>},
    {kShapeSphere, &Make<SphereShape>},     {kShapeCylinder, &Make<CylinderShape>},
    {kShapePageTurn, &Make<PageTurnShape>}, {kShapeMask, &Make<MaskShape>},
};

}  // namespace

Shape* CreateShape(int32_t kind, Track* owner, Stream* stream) noexcept {
  for (const ShapeFactory& f : kFactories) {
    // For example kShapeCube calls Make<CubeShape>, which builds CubeShape(stream, owner),
    // reversing the argument order.
    if (f.kind == kind) return f.make(owner, stream);
  }
  // An unlisted kind gives null without allocating anything.
  return nullptr;
}

}  // namespace korvo
