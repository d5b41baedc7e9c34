// The renders of the six shapes.
#include <algorithm>
#include <cmath>

#include "dve/effect_context.h"
#include "dve/face_source.h"
#include "dve/shape.h"
#include "dve/track.h"
#include "engine/cube_geometry.h"
#include "engine/host_services.h"
#include "engine/lighting.h"
#include "engine/param_ids.h"
#include "filters/matte.h"
#include "host_interface/host_adapter.h"
#include "host_interface/param_snapshot.h"
#include "platform/numeric.h"

namespace korvo {

using namespace param_id;
namespace {

// F narrows a double result to float, so sums and products below can be worked in double and
// stored in the float fields the renderers take.
inline float F(double x) noexcept { return static_cast<float>(x); }

// The snapshot the shapes read: the current context's first.
ParamSnapshot* Snap() noexcept {
  // Without a current context Snap returns null, so every caller checks it before reading any
  // parameter.
  EffectContext* ctx = CurrentEffectContext();
  return ctx ? &ctx->Snapshot(EffectContext::kTrackSnapshot) : nullptr;
}

inline float V(const ParamSnapshot& s, int16_t id) noexcept { return s.Slot(id).AsFloat(); }

// An image of the output's bounds, or false after reporting the memory
// error (an empty output reports nothing: there is nothing to draw).
bool AllocateLikeOutput(ImageBuffer& image, EffectContext& ctx) noexcept {
  const ShortRect bounds = ctx.OutputImage().Bounds();
  if (!ctx.OutputImage().HasPixels() || bounds.IsEmpty()) return false;
  if (image.Allocate(bounds)) return true;
  EffectContext::ReportMemoryError();
  return false;
}

// A face's images are released when the draw that fetched them ends, on
// every path.
class FaceImages {
 public:
  // A null face is accepted, so an optional face such as the back or the flap can be guarded
  // without a branch.
  explicit FaceImages(FaceSource* face) noexcept : face_(face) {}
  ~FaceImages() {
    if (face_) face_->FreeImages();
  }
  // Copying is forbidden because two guards over one face would each free its images.
  FaceImages(const FaceImages&) = delete;
  FaceImages& operator=(const FaceImages&) = delete;

 private:
  FaceSource* face_;
};

// A face takes part in drawing only when it exists and its Keep() is non-zero; the shapes skip
// faces failing this test.
inline bool HasLayer(const FaceSource* face) noexcept { return face && face->Keep() != 0; }

// The light of a face whose 3-D corners are in `plane.points`; null for a
// degenerate face, which is then drawn unlit.
LightContext* SetUpLight(PlaneRecord& plane, const LayerTransform& transform,
                         LightContext& light) noexcept {
  // PlaneFromQuad fills `valid` and `normal` from the four points already in the record.
  PlaneFromQuad(plane);
  if (!plane.valid) return nullptr;
  light.Setup(&transform, &plane.normal);
  // The pointer returned aims into the caller's `light`, so it is usable only while that local
  // object lives.
  return &light;
}

// How far a draw may carry a plane's outline on the output beyond its
// anti-aliased edge: the shadow's offset and blur (`shadow`), or the blur of
// a soft border. The cut a plane reaching behind the camera gets lies
// outside the output grown by this much, so nothing that shows is cut.
double OutlineReach(const ParamSnapshot& s, bool shadow) noexcept {
  EffectContext* ctx = CurrentEffectContext();
  // With no context only the anti-aliased edge is allowed for.
  if (!ctx) return kEdgeReach;
  const double compWidth = ctx->CompWidth();
  // The shadow and the soft border blur by at most this many pixels per
  // point of softness.
  const double perSoftness =
      compWidth != 0.0 ? ctx->OutputImage().Width() / compWidth * std::fabs(V(s, kIdXScale)) * 0.01
                       : 0.0;
  double reach = kEdgeReach + 1.0;
  if (shadow) {
    FloatPoint offset[1] = {};
    // Offsetting a single origin point gives the shadow's displacement; summing its absolute
    // components bounds its true length, so an offset of (3, -4) adds 7.
    s.OffsetPointsByShadow(offset, 1);
    reach += std::fabs(offset[0].v) + std::fabs(offset[0].h) +
             perSoftness * std::fabs(V(s, kIdShadowSoftness));
  } else {
    reach += perSoftness * std::fabs(V(s, kIdBorderSoftness));
  }
  // A reach past any output only stretches the picture near the cut.
  constexpr double kLongestReach = 65536.0;
  // A non-finite reach, from a non-finite scale or softness, takes the longest reach; any larger
  // finite value is capped to it.
  return std::isfinite(reach) ? std::min(reach, kLongestReach) : kLongestReach;
}

ClipGuard OutputGuard(double reach) noexcept {
  EffectContext* ctx = CurrentEffectContext();
  // With no context the guard is built around an empty rectangle.
  return GuardAround(ctx ? ctx->OutputImage().Bounds() : ShortRect(), reach);
}

}  // namespace

// ---------------------------------------------------------------------------
// Flat 3D and mask

namespace {

// Steps shared by the flat plane and the mask: the face drawn lit through
// the layer transform.
void DrawFlatFace(FaceSource& face, ImageBuffer& work, const LayerTransform& transform,
                  bool matteReady) noexcept {
  EffectContext* ctx = CurrentEffectContext();
  if (!ctx) return;
  FloatQuad quad;
  face.FaceQuad(quad);
  PlaneRecord plane;
  // Each corner of the face's flat quad is taken at depth 0 through the transform, so the lighting
  // sees the face's real 3-D plane.
  for (int k = 0; k < 4; ++k) transform.TransformPoint(plane.points[k], quad[k].h, quad[k].v, 0.0f);
  LightContext light;
  LightContext* lit = SetUpLight(plane, transform, light);
  ClippedQuad clipped;
  // PlaceQuad returning true means the whole quad projects and is drawn as is; false with a
  // non-zero `clipped.count` means only the clipped part is drawn; false with zero points draws
  // nothing.
  if (face.PlaceQuad(transform, quad, OutputGuard(kEdgeReach), clipped)) {
    face.DrawFace(work, ctx->OutputImage(), quad, lit, matteReady ? 1 : 0, false);
  } else if (clipped.count != 0) {
    // A corner at or behind the camera: the part in front.
    face.DrawFace(work, ctx->OutputImage(), clipped, lit, matteReady ? 1 : 0, false);
  }
}

// The face's border quad through the transform, as its shadow (`shadow`)
// or its border.
void DrawBorderQuad(FaceSource& face, ImageBuffer& work, const LayerTransform& transform,
                    const ParamSnapshot& snap, bool shadow, bool matteReady) noexcept {
  FloatQuad quad;
  face.BorderQuad(quad);
  ClippedQuad clipped;
  // The guard is grown by the shadow's or the soft border's reach, so a plane cut behind the
  // camera is cut only outside what can show.
  const ClipGuard guard = OutputGuard(OutlineReach(snap, shadow));
  const int16_t matte = matteReady ? 1 : 0;
  // The same three cases as the face: whole quad, clipped part, or nothing when no points remain.
  if (face.PlaceQuad(transform, quad, guard, clipped)) {
    if (shadow) {
      face.DrawShadow(work, quad, matte, true);
    } else {
      face.DrawBorder(work, quad, matte, false);
    }
  } else if (clipped.count != 0) {
    if (shadow) {
      face.DrawShadow(work, clipped, matte, true);
    } else {
      face.DrawBorder(work, clipped, matte, false);
    }
  }
}

}  // namespace

// The shadow, the border and the face are drawn in that order, and each of the first two is
// skipped by its own parameters alone.
void Flat3DShape::Render(bool matteReady) noexcept {
  FaceSource* face = Face(0);
  ParamSnapshot* snap = Snap();
  if (!face || !snap) return;
  // The guard is declared before the first early return, so the face's images are freed on that
  // path too.
  FaceImages release(face);
  ImageBuffer& work = face->DrawingImage();
  if (!work.HasPixels()) return;
  LayerTransform transform;
  transform.BuildForLayer();
  // A shadow needs both a non-zero intensity and a non-zero distance; either at zero skips it.
  if (V(*snap, kIdShadowIntensity) != 0.0f && V(*snap, kIdShadowDistance) != 0.0f) {
    DrawBorderQuad(*face, work, transform, *snap, true, matteReady);
  }
  // A border needs both a non-zero width in pixels and a non-zero opacity.
  if (snap->BorderWidthPixels() != 0.0f && V(*snap, kIdBorderOpacity) != 0.0f) {
    DrawBorderQuad(*face, work, transform, *snap, false, matteReady);
  }
  DrawFlatFace(*face, work, transform, matteReady);
}

// Only the face is drawn here, with no shadow or border; the snapshot is not read.
void MaskShape::Render(bool matteReady) noexcept {
  FaceSource* face = Face(0);
  if (!face || !CurrentEffectContext()) return;
  ImageBuffer& work = face->DrawingImage();
  if (!work.HasPixels()) return;
  LayerTransform transform;
  transform.BuildForLayer();
  DrawFlatFace(*face, work, transform, matteReady);
}

// ---------------------------------------------------------------------------
// Cube

void CubeShape::Render(bool matteReady) noexcept {
  EffectContext* ctx = CurrentEffectContext();
  ParamSnapshot* snap = Snap();
  FaceSource* front = Face(0);
  if (!ctx || !snap || !front) return;
  // For example, a cube depth of 200 output pixels at 50% X scale gives 200 * 50 * 0.01 = 100.
  const float depth =
      F(static_cast<double>(snap->ScaleByOutputWidth(kIdCubeDepth)) * V(*snap, kIdXScale) * 0.01);
  // The front face is updated before the depth test, so it is updated even when a zero or
  // non-finite depth then ends the render.
  front->Update();
  if (depth == 0.0f || !std::isfinite(depth)) return;

  FloatQuad frontQuad;
  front->FaceQuad(frontQuad);
  CubeGeometry cube;
  cube.Build(frontQuad, depth);

  bool faceShadows = false;
  // A non-zero cube displacement turns off both the silhouette shadow and the per-face shadows.
  if (V(*snap, kIdShadowIntensity) != 0.0f && V(*snap, kIdShadowDistance) != 0.0f &&
      V(*snap, kIdCubeDisplacement) == 0.0f) {
    FloatPoint outline[kCubeClippedOutlinePoints];
    // Inside the box no face shows and there is no outline to fill; a box
    // reaching behind the camera casts the shadow of its part in front.
    // An outline thrown out beyond what the scan converter takes, by a
    // corner just in front of the camera, is cut to the guard like one
    // reaching past it.
    const ClipGuard guard = OutputGuard(OutlineReach(*snap, true));
    // The full silhouette is used when it can be built and stays within reach; otherwise the
    // clipped silhouette is cut to the guard, and it yields 0 points when no face shows.
    const int32_t points =
        cube.SilhouetteOutline(outline) && !ReachesFarBeyond(outline, kCubeOutlinePoints)
            ? kCubeOutlinePoints
            : cube.ClippedSilhouette(guard, outline);
    // DrawCubeShadow returns false only when its blur fails; that stops the whole render before
    // any face is drawn.
    if (points != 0 && !DrawCubeShadow(outline, points, matteReady)) {
      return;  // the host asked to stop
    }
    // Face shadows are asked for whenever the shadow parameters call for them, even when the
    // outline had no points.
    faceShadows = true;
  }

  FloatQuad quads[kCubeFaceCount];
  Vector3 corners[kCubeFaceCount][4];
  bool visible[kCubeFaceCount];
  bool seeThrough = false;
  for (int i = 0; i < kCubeFaceCount; ++i) {
    // FaceQuad's non-zero result marks a face turned toward the camera; a visible face with no
    // layer, or one fed by the host, lets the faces behind it show through.
    visible[i] = cube.FaceQuad(i, quads[i], corners[i]) != 0;
    FaceSource* face = Face(i);
    if (visible[i] && (!HasLayer(face) || face->HostFed())) seeThrough = true;
  }
  // A face reaching behind the camera is drawn as its part in front (a quad
  // through the points it cannot project would stand in for them), and one
  // whose corner just in front throws it beyond what the scan converter
  // takes as its part near the guard.
  const ClipGuard faceGuard = OutputGuard(kEdgeReach);
  const ClipGuard shadowGuard = OutputGuard(OutlineReach(*snap, true));
  // Every caller first checks HasLayer, so Face(i) is never null here.
  auto draw = [&](int i, bool shadows) {
    FaceSource& face = *Face(i);
    // The fast path draws the projected quad directly; otherwise the face is rebuilt from its
    // texture quad and clipped twice, to the tight face guard and to the wider shadow guard.
    if (cube.FaceProjects(i) && !ReachesFarBeyond(quads[i], 4)) {
      DrawCubeFace(shadows, face, quads[i], corners[i], cube.transform, matteReady, nullptr,
                   nullptr);
      return;
    }
    FloatQuad textureQuad;
    face.TextureQuad(textureQuad);
    ClippedQuad clipped, clippedShadow;
    // A face with nothing left after clipping is skipped entirely, shadow included.
    if (cube.ClippedFace(i, textureQuad, faceGuard, clipped) == 0) return;
    if (shadows) cube.ClippedFace(i, textureQuad, shadowGuard, clippedShadow);
    DrawCubeFace(shadows, face, quads[i], corners[i], cube.transform, matteReady, &clipped,
                 &clippedShadow);
  };
  // The hidden faces first, where they can show through.
  const bool hiddenShow =
      V(*snap, kIdCubeDisplacement) != 0.0f || V(*snap, kIdOpacity) != 100.0f || seeThrough;
  // Hidden faces go first, so the visible faces are drawn after them.
  for (int i = 0; i < kCubeFaceCount; ++i) {
    if (HasLayer(Face(i)) && !visible[i] && hiddenShow) draw(i, false);
  }
  for (int i = 0; i < kCubeFaceCount; ++i) {
    // Only the visible faces cast face shadows.
    if (HasLayer(Face(i)) && visible[i]) draw(i, faceShadows);
  }
}

void CubeShape::DrawCubeFace(bool faceShadows, FaceSource& face, const FloatQuad quad,
                             const Vector3 corners[4], const LayerTransform& transform,
                             bool matteReady, const ClippedQuad* clipped,
                             const ClippedQuad* clippedShadow) noexcept {
  EffectContext* ctx = CurrentEffectContext();
  if (!ctx) return;
  // Each cube face frees its own images when its draw ends, rather than when the whole cube is
  // done.
  FaceImages release(&face);
  ImageBuffer& work = face.DrawingImage();
  if (!work.HasPixels()) return;
  const int16_t matte = matteReady ? 1 : 0;
  if (faceShadows) {
    // An unclipped face casts the shadow of its whole quad; a clipped face casts only the shadow
    // clipped to the shadow guard, and none when that has no points or was not built.
    if (!clipped) {
      face.DrawShadow(work, quad, matte, false);
    } else if (clippedShadow && clippedShadow->count != 0) {
      face.DrawShadow(work, *clippedShadow, matte, false);
    }
  }
  // The plane through corners 1, 2 and 3.
  PlaneRecord plane;
  // The record is filled as corners 1, 2, 3 and then 0.
  for (int k = 0; k < 3; ++k) plane.points[k] = corners[k + 1];
  plane.points[3] = corners[0];
  LightContext light;
  LightContext* lit = SetUpLight(plane, transform, light);
  if (clipped) {
    face.DrawFace(work, ctx->OutputImage(), *clipped, lit, matte, false);
  } else {
    face.DrawFace(work, ctx->OutputImage(), quad, lit, matte, false);
  }
}

bool CubeShape::DrawCubeShadow(const FloatPoint* points, int32_t count, bool matteReady) noexcept {
  EffectContext* ctx = CurrentEffectContext();
  ParamSnapshot* snap = Snap();
  // Unusable input returns true, which is not a stop request, so the cube's faces are still drawn.
  if (!ctx || !snap || !points || count < 1 || count > kCubeClippedOutlinePoints) return true;
  // In wireframe mode no shadow is drawn.
  if (ctx->RenderMode() == kRenderWireframe) return true;
  ImageBuffer shadow;
  // A failed allocation also returns true, so the render carries on without the shadow.
  if (!AllocateLikeOutput(shadow, *ctx)) return true;
  shadow.Fill(Pixel(0, 0, 0, 0));
  // The points are copied because the caller's outline is const and the offset moves points in
  // place; the count check above keeps the copy within the array.
  FloatPoint moved[kCubeClippedOutlinePoints];
  for (int32_t i = 0; i < count; ++i) moved[i] = points[i];
  snap->OffsetPointsByShadow(moved, count);
  // The shadow's strength combines its intensity with the layer opacity.
  const int16_t opacity = OpacityFromPercents(V(*snap, kIdShadowIntensity), V(*snap, kIdOpacity));
  shadow.DrawPolygon(moved, count, kPixelBlack.Word(), opacity, false, false);
  const float softness = V(*snap, kIdShadowSoftness);
  if (softness != 0.0f) {
    const double compWidth = ctx->CompWidth();
    const double outW = ctx->OutputImage().Width();
    // For example, with output and composition both 1920 wide, softness 10 and 100% X scale, the
    // radius is 1920 / 1920 * 10 * 100 * 0.01 = 10; truncation turns 2.9 into 2.
    const double radius =
        compWidth != 0.0 ? outW / compWidth * softness * V(*snap, kIdXScale) * 0.01 : 0.0;
    if (!BlurAlphaSliding(shadow, TruncToInt32(radius), false)) return false;
  }
  Pixel colour = snap->Slot(kIdShadowColor).AsPixel();
  // The alpha of the colour parameter is overridden; the strength comes from the polygon's opacity
  // instead.
  colour.alpha = 255;
  shadow.CompositeCentered(ctx->OutputImage(), colour, matteReady ? 1 : 0);
  return true;
}

// ---------------------------------------------------------------------------
// Solids

namespace {

// The light, centre and crop arguments the sphere and the cylinder share.
struct SurfaceCommon {
  float ambient, diffuse, specular;
  Pixel lightColour;
  float lightX, lightY, lightZ;
  float smoothness;
  float centreDx, centreDy;
  float cropLeft, cropTop, cropRight, cropBottom;
  // Either 0 or 1, set from whether the adapter renders fields.
  uint8_t fields;
  // Taken from CurrentRenderMode rather than from the context.
  int32_t quality;
};

SurfaceCommon ReadSurfaceCommon(const ParamSnapshot& s, const ImageBuffer& source,
                                const ImageBuffer& destination) noexcept {
  SurfaceCommon c{};
  EffectContext* ctx = CurrentEffectContext();
  c.ambient = V(s, kIdAmbient);
  c.diffuse = V(s, kIdDiffuse);
  c.specular = V(s, kIdSpecular);
  c.lightColour = s.Slot(kIdLightColor).AsPixel();
  c.lightX = s.ScaleByOutputWidth(kIdLightX);
  c.lightY = s.ScaleByOutputHeight(kIdLightY);
  c.lightZ = s.ScaleByOutputWidth(kIdLightZ);
  // For example, a falloff of 2 gives (2 + 1) / 3 = 1.0 and a falloff of 0 gives about 0.333.
  c.smoothness = F((static_cast<double>(V(s, kIdLightFalloff)) + 1.0) / 3.0);
  // The centre is held as an offset from the destination's middle: position 960 on a 1920-wide
  // destination gives 0.
  c.centreDx = F(static_cast<double>(s.ScaleByOutputWidth(kIdPositionX)) - destination.Width() / 2);
  c.centreDy =
      F(static_cast<double>(s.ScaleByOutputHeight(kIdPositionY)) - destination.Height() / 2);
  const double sw = source.Width(), sh = source.Height();
  // Crop values are scaled by the source size, so a left crop of 0.1 on a 400-pixel-wide source
  // gives 40.
  c.cropLeft = F(V(s, kIdCropLeft) * sw);
  c.cropTop = F(V(s, kIdCropTop) * sh);
  c.cropRight = F(V(s, kIdCropRight) * sw);
  c.cropBottom = F(V(s, kIdCropBottom) * sh);
  // Fields are reported only when a context exists and its adapter renders fields.
  c.fields = (ctx && ctx->Adapter().RendersFields()) ? 1 : 0;
  c.quality = CurrentRenderMode();
  return c;
}

}  // namespace

// The base draws nothing, which leaves the transparent surface empty.
void SolidShape::DrawSurface(const ImageBuffer&, ImageBuffer&, int16_t, uint8_t) noexcept {}

void SolidShape::ShadowAndLayDown(ImageBuffer& surface, bool matteReady) noexcept {
  EffectContext* ctx = CurrentEffectContext();
  if (!ctx) return;
  LayerTransform placement;
  placement.BuildPlacement(false);
  // The shadow is drawn into the surface first, then the surface is laid onto the output.
  DrawShadow(surface, placement, matteReady);
  ImageBuffer& output = ctx->OutputImage();
  const ShortRect a = surface.Bounds(), b = output.Bounds();
  // The rectangle takes top, left, bottom, right: the overlap of the surface and the output, and
  // an empty overlap composites nothing.
  const ShortRect common(std::max(a.top, b.top), std::max(a.left, b.left),
                         std::min(a.bottom, b.bottom), std::min(a.right, b.right));
  if (!common.IsEmpty()) {
    surface.CompositeLit(output, common, common, 255, 1, matteReady ? 1 : 0, nullptr);
  }
}

void SolidShape::DrawShadow(ImageBuffer& image, const LayerTransform&, bool matteReady) noexcept {
  ParamSnapshot* snap = Snap();
  FaceSource* face = Face(0);
  if (!snap || !face) return;
  // As with the flat shape, a zero intensity or a zero distance means no shadow.
  if (V(*snap, kIdShadowIntensity) == 0.0f || V(*snap, kIdShadowDistance) == 0.0f) return;
  FloatQuad quad;
  face->WorkQuad(quad);
  face->DrawShadow(image, quad, matteReady ? 1 : 0, true);
}

void SolidShape::Render(bool matteReady) noexcept {
  EffectContext* ctx = CurrentEffectContext();
  FaceSource* front = Face(0);
  if (!ctx || !front) return;
  const bool inside = NeedsInside();
  const bool frontLayer = HasLayer(front);
  // Without a front layer and with no inside to show there is nothing to draw.
  if (!frontLayer && !inside) return;
  FaceSource* back = inside ? Face(1) : nullptr;
  // Both guards are set before the first early return; `back` is null whenever no inside is drawn.
  FaceImages releaseFront(front);
  FaceImages releaseBack(back);

  front->UpdateAndFilter();
  ImageBuffer& frontImage = front->WorkImageBuffer();
  // An empty front image ends the render even when only the inside would have been drawn.
  if (!frontImage.HasPixels()) return;
  frontImage.Mirror(front->Orientation());

  ImageBuffer surface;
  if (!AllocateLikeOutput(surface, *ctx)) return;
  surface.Fill(kPixelTransparent);
  // The inside (face index 1) is drawn first and the front (index 0) afterwards, over it.
  if (inside) {
    if (!back) return;
    back->UpdateAndFilter();
    ImageBuffer& backImage = back->WorkImageBuffer();
    if (!backImage.HasPixels()) return;
    backImage.Mirror(back->Orientation());
    DrawSurface(backImage, surface, 1, back->HostFed());
  }
  if (frontLayer) DrawSurface(frontImage, surface, 0, front->HostFed());

  ShadowAndLayDown(surface, matteReady);
}

// The inside shows only when there is a back layer and the front is missing, host-fed, not at 100%
// opacity, or the sphere is not fully wrapped.
bool SphereShape::NeedsInside() const noexcept {
  const ParamSnapshot* snap = Snap();
  FaceSource* front = Face(0);
  if (!snap || !HasLayer(Face(1))) return false;
  return !HasLayer(front) || front->HostFed() || V(*snap, kIdOpacity) != 100.0f ||
         V(*snap, kIdSphereWrap) != 100.0f;
}

// As for the sphere, except that any tumble also exposes the inside.
bool CylinderShape::NeedsInside() const noexcept {
  const ParamSnapshot* snap = Snap();
  FaceSource* front = Face(0);
  if (!snap || !HasLayer(Face(1))) return false;
  return !HasLayer(front) || front->HostFed() || V(*snap, kIdOpacity) != 100.0f ||
         V(*snap, kIdTumble) != 0.0f || V(*snap, kIdCylinderWrap) != 100.0f;
}

// A page turn draws its back whenever the flap has a layer.
bool PageTurnShape::NeedsInside() const noexcept { return HasLayer(Face(1)); }

void SphereShape::DrawSurface(const ImageBuffer& source, ImageBuffer& destination, int16_t face,
                              uint8_t) noexcept {
  const ParamSnapshot* snap = Snap();
  if (!snap) return;
  const ParamSnapshot& s = *snap;
  const SurfaceCommon c = ReadSurfaceCommon(s, source, destination);
  // The wrap percentage becomes a fraction, so 100 gives 1.0; the fraction also blends
  // perspective, tumble, rotate and spin.
  const float w = F(V(s, kIdSphereWrap) * 0.01);
  SphereParams p;
  p.wrapKind = settings_[0];
  p.size = F(V(s, kIdSphereSize) * 0.01);
  p.wrap = w;
  // The perspective parameter is blended by the wrap fraction with 100 and then scaled by 0.05.
  p.perspective = F(static_cast<double>(Lerp(V(s, kIdSpherePerspective), w, 100.0f)) * 0.05);
  p.tumble = BlendTowardDefault(V(s, kIdTumble), w, kIdTumble);
  p.rotate = BlendTowardDefault(V(s, kIdRotate), w, kIdRotate);
  p.spin = BlendTowardDefault(V(s, kIdSpin), w, kIdSpin);
  p.antialias = settings_[1];
  // The face index is 1 for the inside and 0 for the front, as SolidShape::Render passes it.
  p.face = face;
  p.fields = c.fields;
  p.ambient = c.ambient;
  p.diffuse = c.diffuse;
  p.specular = c.specular;
  p.lightColour = c.lightColour;
  p.lightX = c.lightX;
  p.lightY = c.lightY;
  p.lightZ = c.lightZ;
  p.smoothness = c.smoothness;
  p.specularMode = settings_[3];
  p.centreDx = c.centreDx;
  p.centreDy = c.centreDy;
  p.reservedFloat = 0.0f;
  p.cropLeft = c.cropLeft;
  p.cropTop = c.cropTop;
  p.cropRight = c.cropRight;
  p.cropBottom = c.cropBottom;
  p.blendOver = 1;
  p.opacity = V(s, kIdOpacity);
  p.quality = c.quality;
  p.reservedPointer = nullptr;
  Renderers().Sphere(source, destination, p);
}

void CylinderShape::DrawSurface(const ImageBuffer& source, ImageBuffer& destination, int16_t face,
                                uint8_t) noexcept {
  const ParamSnapshot* snap = Snap();
  if (!snap) return;
  const ParamSnapshot& s = *snap;
  const SurfaceCommon c = ReadSurfaceCommon(s, source, destination);
  const float w = F(V(s, kIdCylinderWrap) * 0.01);
  CylinderParams p;
  p.reservedFlag = 0;
  p.reserved = F(V(s, kIdCylinderReserved) * 0.01);
  // A setting of 4 is passed on as 1; every other value goes through unchanged.
  p.wrapping = settings_[1] == 4 ? 1 : settings_[1];
  p.tumble = BlendTowardDefault(V(s, kIdTumble), w, kIdTumble);
  p.spin = BlendTowardDefault(V(s, kIdSpin), w, kIdSpin);
  p.radialScale = F(V(s, kIdCylinderRadialScale) * 0.01);
  p.axialScale = F(V(s, kIdCylinderAxialScale) * 0.01);
  p.perspective = F(static_cast<double>(Lerp(V(s, kIdCylinderPerspective), w, 100.0f)) * 0.05);
  p.wrap = w;
  p.axialDisplacement = BlendTowardDefault(V(s, kIdCylinderAxialShift), w, kIdCylinderAxialShift);
  p.quarterTurn = settings_[2];
  p.antialias = settings_[3];
  p.ambient = c.ambient;
  p.diffuse = c.diffuse;
  p.specular = c.specular;
  p.lightColour = c.lightColour;
  p.lightX = c.lightX;
  p.lightY = c.lightY;
  p.lightZ = c.lightZ;
  p.smoothness = c.smoothness;
  // Unlike the sphere, the cylinder always uses specular mode 0.
  p.specularMode = 0;
  p.face = face;
  p.fields = c.fields;
  p.quality = c.quality;
  p.centreDx = c.centreDx;
  p.centreDy = c.centreDy;
  p.cropLeft = c.cropLeft;
  p.cropTop = c.cropTop;
  p.cropRight = c.cropRight;
  p.cropBottom = c.cropBottom;
  p.pass = 1;
  p.opacity = V(s, kIdOpacity);
  Renderers().Cylinder(source, destination, p);
}

// ---------------------------------------------------------------------------
// Page turn

void PageTurnShape::DrawFaceFlat(ImageBuffer& image, FaceSource& face) noexcept {
  FaceSource* front = Face(0);
  if (!front) return;
  face.UpdateAndFilter();
  ImageBuffer& work = face.WorkImageBuffer();
  // A face with no pixels returns before the alpha reset, leaving the caller's image as it was.
  if (!work.HasPixels()) return;
  // Alpha is set to zero before the draw.
  image.SetAlpha(0);
  LayerTransform transform;
  transform.BuildForLayer();
  // Face 0's quad places either face, and face 0 draws it: the flap lies
  // exactly on the page.
  FloatQuad quad;
  front->FaceQuad(quad);
  ClippedQuad clipped;
  // The guard is grown around the target image's own bounds, not around the context's output.
  if (front->PlaceQuad(transform, quad, GuardAround(image.Bounds(), kEdgeReach), clipped)) {
    // With a null light the face is drawn unlit.
    front->DrawFace(work, image, quad, nullptr, 0, true);
  } else if (clipped.count != 0) {
    front->DrawFace(work, image, clipped, nullptr, 0, true);
  }
}

void PageTurnShape::DrawCurl(const ImageBuffer& front, const ImageBuffer& back,
                             ImageBuffer& destination) noexcept {
  EffectContext* ctx = CurrentEffectContext();
  const ParamSnapshot* snap = Snap();
  if (!ctx || !snap) return;
  const ParamSnapshot& s = *snap;
  // For example, a flap opacity of 75 gives a transparency of 25; fractions are truncated.
  const int16_t flapTransparency = TruncToInt16(100.0 - V(s, kIdCurlFlapOpacity));
  Renderers().PageCurl(ctx->RenderMode(), 1, front, back, destination, V(s, kIdCurlLight),
                       V(s, kIdCurlShadow), static_cast<float>(flapTransparency),
                       V(s, kIdCurlOffset), V(s, kIdCurlRadius), V(s, kIdCurlDirection));
}

void PageTurnShape::Render(bool matteReady) noexcept {
  EffectContext* ctx = CurrentEffectContext();
  FaceSource* front = Face(0);
  FaceSource* flap = Face(1);
  if (!ctx) return;
  // The render goes on when either face has a layer; null faces are skipped when drawn.
  if (!HasLayer(front) && !HasLayer(flap)) return;
  FaceImages releaseFront(front);
  FaceImages releaseFlap(flap);
  ImageBuffer result;
  if (!AllocateLikeOutput(result, *ctx)) return;
  result.Fill(kPixelTransparent);
  {
    // Cleared first: a face without pixels leaves its image untouched.
    ImageBuffer frontImage;
    if (!AllocateLikeOutput(frontImage, *ctx)) return;
    frontImage.Fill(kPixelTransparent);
    if (front) DrawFaceFlat(frontImage, *front);
    ImageBuffer backImage;
    if (!AllocateLikeOutput(backImage, *ctx)) return;
    backImage.Fill(kPixelTransparent);
    if (flap) DrawFaceFlat(backImage, *flap);
    DrawCurl(frontImage, backImage, result);
  }
  // The two face images went out of scope at the block's end, so only the result is held while its
  // shadow is drawn and it is laid down.
  ShadowAndLayDown(result, matteReady);
}

}  // namespace korvo
