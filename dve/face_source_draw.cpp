// Drawing a face: the face itself (straight copy, lit composite or scan
// conversion), its feathered edges, border and drop shadow, and a mask
// track's coverage into the matte image.
#include <algorithm>

#include "dve/face_source.h"
#include "dve/face_source_env.h"
#include "dve/keyframe_list.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/layer_transform.h"
#include "engine/lighting.h"
#include "engine/quad_rasterizer.h"
#include "filters/matte.h"
#include "platform/numeric.h"

namespace korvo {

using namespace face_env;

namespace {

// The value goes through TruncToInt32 and is then clamped to 0..255, so a negative result becomes
// 0 and anything past 255 becomes 255.
int16_t OpacityByte(double value) noexcept {
  return static_cast<int16_t>(std::clamp<int32_t>(TruncToInt32(value), 0, 255));
}

// The face's own opacity as a byte, from the percent in kIdOpacity; e.g. 50 percent gives 50 x
// 2.55 = 127.5, so 127.
int16_t FaceOpacity() noexcept { return OpacityFromPercent(Param(kIdOpacity)); }

// The id's percentage of the face's opacity.
int16_t ScaledOpacity(int16_t id) noexcept {
  // Example: a shadow intensity of 50 on a face at 50 percent opacity gives 50 x 50 x 255 x 0.0001
  // = 63.75, so 63.
  return OpacityFromPercents(Param(id), Param(kIdOpacity));
}

// Feathering counts as on when any one of the four edge amounts is non-zero; the draw paths then
// soften the image first and ask UsesAlpha for an alpha mode.
bool BlendEdges() noexcept {
  return Param(kIdBlendLeft) != 0.0f || Param(kIdBlendTop) != 0.0f ||
         Param(kIdBlendRight) != 0.0f || Param(kIdBlendBottom) != 0.0f;
}

// Only the first corner is tested, and it is the corner OrientQuad laid on the face's top-left. A
// crop or a reordering orientation moves it off (0,0) and rules out the copy shortcuts.
bool StartsAtOrigin(const FloatQuad quad) noexcept {
  return quad[0].v == 0.0f && quad[0].h == 0.0f;
}

// The colour's alpha is forced to 255, so a border's or shadow's strength comes only from the
// opacity passed beside it.
Pixel OpaqueColour(int16_t id) noexcept {
  Pixel colour = ParamColour(id);
  colour.alpha = 255;
  return colour;
}

}  // namespace

int16_t OpacityFromPercent(float percent) noexcept {
  return OpacityByte(static_cast<double>(percent) * 2.55);
}

int16_t OpacityFromPercents(float a, float b) noexcept {
  return OpacityByte(static_cast<double>(a) * b * 255.0 * 0.0001);
}

// A non-zero hostFed_ is returned as it stands, as the alpha mode, whatever force is. Otherwise
// the mode is 1 when forced or when a filter is active, and 0 when neither holds.
uint8_t FaceSource::UsesAlpha(bool force) const noexcept {
  if (hostFed_) return hostFed_;
  return (force || HasActiveFilter()) ? 1 : 0;
}

// Update runs first so source_ holds the current frame. Filters, feathering and a soft border on a
// face that is not host-fed all write into the pixels they draw from, so those cases draw from
// work_ and leave source_ untouched.
ImageBuffer& FaceSource::DrawingImage(bool copyAlways) noexcept {
  Update();
  const bool written = copyAlways || !FastPaths::enabled || HasActiveFilter() || BlendEdges() ||
                       (!hostFed_ && Param(kIdBorderSoftness) != 0.0f);
  if (written || !source_.HasPixels()) {
    // The work image as the filtering left it: one it could not allocate
    // has no pixels (asked for again, it would come back unfilled).
    FilterIntoWork();
    return work_;
  }
  return source_;
}

// The crop rectangle is taken from the current source bounds, so the feathered edges line up with
// the edges the face draws.
void FaceSource::SoftenEdges(ImageBuffer& image) noexcept {
  ShortRect crop;
  CropRect(crop);
  SoftRectMatte(image, crop, TrackKeyFlag(KeyframeList::kFlagBlendCorners), hostFed_ != 0, false,
                Param(kIdBlendLeft), Param(kIdBlendTop), Param(kIdBlendRight),
                Param(kIdBlendBottom));
}

// FloatQuad is an array type, so TextureQuad writes straight into the caller's textureQuad;
// mapping and notFull are likewise set for the caller.
void FaceSource::TextureAndTests(const FloatQuad quad, FloatQuad textureQuad, bool& mapping,
                                 bool& notFull) noexcept {
  TextureQuad(textureQuad);
  mapping = NeedsMapping(quad, textureQuad);
  notFull = DiffersFromOutput(quad);
}

// Takes the cheapest path the parameters allow: a plain pixel copy, a rectangle-to-rectangle lit
// composite, or a quad warp through DrawQuad. In wireframe mode it draws only the quad's outline.
void FaceSource::DrawFace(ImageBuffer& image, ImageBuffer& destination, const FloatQuad quad,
                          LightContext* light, int16_t matteFlag, bool forceAlpha) noexcept {
  if (CurrentMode() == kRenderWireframe) {
    destination.DrawQuadOutline(quad, kPixelWhite.Word());
    return;
  }
  FloatQuad textureQuad;
  bool mapping = false;
  bool notFull = false;
  TextureAndTests(quad, textureQuad, mapping, notFull);
  const bool blend = BlendEdges();
  const bool opacityChanged = Param(kIdOpacity) != 100.0f;
  const bool lit =
      Param(kIdAmbient) != 100.0f || Param(kIdDiffuse) != 0.0f || Param(kIdSpecular) != 0.0f;
  // Blend forces alpha use, so the alpha that SoftenEdges feathers is honoured by whichever draw
  // call follows.
  const uint8_t mode = UsesAlpha(blend || forceAlpha);
  // A cropped source does not start at the picture's top-left pixel, so it
  // is never copied straight.
  if (!mapping && !matteFlag && !blend && !notFull && !lit && !forceAlpha && !HasActiveFilter() &&
      !mode && !opacityChanged && StartsAtOrigin(textureQuad)) {
    // Reached only when the face covers the output exactly at 1:1 and is unlit, fully opaque,
    // unfeathered, unfiltered and without alpha, so the source pixels are already the result.
    destination.CopyPixels(image);
    return;
  }
  // SoftenEdges must run before drawing, because both draw calls below read the alpha it writes.
  if (blend) SoftenEdges(image);
  const int16_t opacity = FaceOpacity();
  // Mapping is needed for scale, distance, rotation, a non-rectangular quad, fractional corners, a
  // reordering orientation or a face index other than 0. Without it the corners are whole and
  // axis-aligned, so QuadCornerRect loses nothing when it truncates them.
  if (mapping) {
    destination.DrawQuad(image, textureQuad, quad, opacity, mode, 0, false, kPixelBlack, matteFlag,
                         light);
    return;
  }
  image.CompositeLit(destination, QuadCornerRect(textureQuad), QuadCornerRect(quad), opacity, mode,
                     matteFlag, light);
}

// Overload for a quad cut by the camera plane. It has no copy shortcut: clipped.source gives each
// clipped point its own texture point, so the face is always mapped as a polygon.
void FaceSource::DrawFace(ImageBuffer& image, ImageBuffer& destination, const ClippedQuad& clipped,
                          LightContext* light, int16_t matteFlag, bool forceAlpha) noexcept {
  if (CurrentMode() == kRenderWireframe) {
    destination.DrawOutline(clipped.points, clipped.count, kPixelWhite.Word());
    return;
  }
  const bool blend = BlendEdges();
  if (blend) SoftenEdges(image);
  destination.DrawMappedPolygon(image, clipped.source, clipped.points, clipped.count, FaceOpacity(),
                                UsesAlpha(blend || forceAlpha), 0, false, kPixelBlack, matteFlag,
                                light);
}

// Builds a border or shadow in a scratch image the size of the output, then composites it onto the
// output. The blur radius is scaled from composition pixels to output pixels; e.g. output 720,
// composition 720, X scale 100 and softness 10 give 720 / 720 x 100 x 10 x 0.005 = 5 pixels.
void FaceSource::DrawSoftShape(ImageBuffer& image, const FloatQuad textureQuad,
                               const FloatQuad quad, Pixel colour, int16_t opacity, float softness,
                               int16_t matteFlag, bool forceShape, int32_t count) noexcept {
  if (CurrentMode() == kRenderWireframe) return;
  ImageBuffer* output = Output();
  if (!output) return;
  ImageBuffer shape;  // freed on every path by its destructor
  if (!shape.Reallocate(output->Bounds())) {
    // A border or shadow missing for want of memory is an error, not a picture.
    ReportMemoryError();
    return;
  }
  // Cleared to 0 so that pixels outside the polygon add nothing when the shape is composited.
  shape.FillRectangle(shape.Bounds(), 0);
  // A face of its own pixels, unfiltered and not forced, gets a plain solid polygon. Otherwise the
  // polygon is mapped from image, so the shape takes the image's alpha, tinted with colour.
  if (!hostFed_ && !forceShape && !HasActiveFilter()) {
    shape.DrawPolygon(quad, count, colour.Word(), opacity, matteFlag != 0, false);
  } else {
    // The shape follows the image's alpha.
    shape.DrawMappedPolygon(image, textureQuad, quad, count, opacity, kWriteSourceAlpha, 0, true,
                            colour, matteFlag, nullptr);
  }
  if (softness != 0.0f) {
    const double radius =
        static_cast<double>(OutputWidth()) / CompWidth() * Param(kIdXScale) * softness * 0.005;
    // A stop asked for during the blur ends the shape undrawn.
    if (!BlurAlphaSliding(shape, TruncToInt32(radius), false)) return;
  }
  shape.CompositeCentered(*output, colour, matteFlag);
}

// The quad form passes no texture points, so DrawShadowOutline uses the whole cropped, oriented
// texture quad for its four corners.
void FaceSource::DrawShadow(ImageBuffer& image, const FloatQuad quad, int16_t matteFlag,
                            bool forceShape) noexcept {
  DrawShadowOutline(image, quad, nullptr, 4, matteFlag, forceShape);
}

void FaceSource::DrawShadow(ImageBuffer& image, const ClippedQuad& clipped, int16_t matteFlag,
                            bool forceShape) noexcept {
  DrawShadowOutline(image, clipped.points, clipped.source, clipped.count, matteFlag, forceShape);
}

void FaceSource::DrawShadowOutline(ImageBuffer& image, const FloatPoint* points,
                                   const FloatPoint* texture, int32_t count, int16_t matteFlag,
                                   bool forceShape) noexcept {
  // Every shape asks for a shadow only when it has an intensity and a
  // distance; a shadow right under its face is never drawn.
  if (Param(kIdShadowIntensity) == 0.0f || Param(kIdShadowDistance) == 0.0f) return;
  // The moved buffer holds at most kClippedQuadPoints points, and fewer than three make no
  // polygon.
  if (count < 3 || count > kClippedQuadPoints) return;
  FloatPoint moved[kClippedQuadPoints];
  // The offset is applied to a copy because the caller still draws the face at the unmoved points.
  for (int32_t i = 0; i < count; ++i) moved[i] = points[i];
  OffsetPointsByShadow(moved, count);
  FloatQuad textureQuad;
  if (!texture) {
    TextureQuad(textureQuad);
    texture = textureQuad;
  }
  DrawSoftShape(image, texture, moved, OpaqueColour(kIdShadowColor),
                ScaledOpacity(kIdShadowIntensity), Param(kIdShadowSoftness), matteFlag, forceShape,
                count);
}

void FaceSource::DrawBorder(ImageBuffer& image, const FloatQuad quad, int16_t matteFlag,
                            bool forceShape) noexcept {
  DrawBorderOutline(image, quad, nullptr, 4, matteFlag, forceShape);
}

void FaceSource::DrawBorder(ImageBuffer& image, const ClippedQuad& clipped, int16_t matteFlag,
                            bool forceShape) noexcept {
  DrawBorderOutline(image, clipped.points, clipped.source, clipped.count, matteFlag, forceShape);
}

// Picks a path: a hard border on a face of its own pixels is filled as a solid polygon on the
// output, and a host-fed face goes through DrawSoftShape. A soft border feathers the image's alpha
// by the border width and maps it onto the output, tinted with the colour.
void FaceSource::DrawBorderOutline(ImageBuffer& image, const FloatPoint* points,
                                   const FloatPoint* texture, int32_t count, int16_t matteFlag,
                                   bool forceShape) noexcept {
  // A border of no width or no opacity is never drawn, whoever asks.
  const double b = BorderWidthPixels();
  if (b == 0.0 || Param(kIdBorderOpacity) == 0.0f) return;
  if (count < 3 || count > kClippedQuadPoints) return;
  const Pixel colour = OpaqueColour(kIdBorderColor);
  const int16_t opacity = ScaledOpacity(kIdBorderOpacity);
  const float softness = Param(kIdBorderSoftness);
  ImageBuffer* output = Output();
  if (!output) return;
  if (!hostFed_ && softness == 0.0f && !forceShape) {
    // The wireframe of a polygon shows its first four points only: a cut
    // border draws its whole outline.
    if (count != 4 && CurrentMode() == kRenderWireframe) {
      output->DrawOutline(points, count, kPixelWhite.Word());
      return;
    }
    output->DrawPolygon(points, count, colour.Word(), opacity, matteFlag != 0, true);
    return;
  }
  FloatQuad textureQuad;
  if (!texture) {
    TextureQuad(textureQuad);
    texture = textureQuad;
  }
  if (hostFed_) {
    DrawSoftShape(image, texture, points, colour, opacity, softness, matteFlag, forceShape, count);
    return;
  }
  if (softness == 0.0f) return;
  ShortRect bounds;
  SourceBounds(bounds);
  const double sw = bounds.Width();
  const double sh = bounds.Height();
  if (sw <= 0.0 || sh <= 0.0) return;
  // When fields are rendered the picture source holds every other line, so the border's vertical
  // reach in source rows is halved.
  const double b2 = RendersFields() ? b * 0.5 : b;
  const double s = static_cast<double>(softness) * 0.01;
  ShortRect crop;
  CropRect(crop);
  // Feather amounts are the softened border width as a fraction of the source size; e.g. a
  // 20-pixel border at softness 50 on a 400-pixel-wide source gives 20 x 0.5 / 400 = 0.025 across.
  const float across = SaturatingToFloat(b * s / sw);
  const float down = SaturatingToFloat(b2 * s / sh);
  SoftRectMatte(image, crop, TrackKeyFlag(KeyframeList::kFlagBorderCorners), false, false, across,
                down, across, down);
  // Writes the feathered image's alpha, tinted with the border colour, straight onto the output
  // without a scratch image.
  output->DrawMappedPolygon(image, texture, points, count, opacity, kWriteSourceAlpha, 0, true,
                            colour, matteFlag, nullptr);
}

// Fills the matte with the face's coverage. The matte starts fully opaque or clear according to
// matteOpaque_, then the face's alpha is copied or drawn in. The work image gets the filtered or
// plain source, is feathered, and is drawn as the clipped polygon, the warped quad or a rectangle.
void FaceSource::RenderMatte() noexcept {
  Update();
  if (!source_.HasPixels()) return;
  ImageBuffer* matte = Matte();
  // The matte is reallocated to the output bounds on every call, so it never keeps an earlier
  // size.
  if (!matte || !matte->Reallocate(OutputBounds())) return;
  matte->SetAlpha(matteOpaque_ ? 255 : 0);
  FloatQuad quad;
  FaceQuad(quad);
  LayerTransform transform;
  transform.BuildForLayer();
  // A quad reaching behind the camera gives its part in front; with none
  // the matte stays as it starts.
  ClippedQuad clipped;
  // The guard is the matte's bounds widened by kEdgeReach. A false result means the quad was
  // clipped, and its points and texture points are in clipped.
  const bool whole = PlaceQuad(transform, quad, GuardAround(matte->Bounds(), kEdgeReach), clipped);
  if (!whole && clipped.count == 0) return;
  FloatQuad textureQuad;
  // Both start true so a clipped quad can never take the copy shortcut; textureQuad is filled only
  // for a whole quad.
  bool mapping = true;
  bool notFull = true;
  if (whole) TextureAndTests(quad, textureQuad, mapping, notFull);
  const bool blend = BlendEdges();
  const bool opacityChanged = Param(kIdOpacity) != 100.0f;
  const bool filtered = filters_ && FilterCount() > 0;
  if (!mapping && !notFull && !blend && !opacityChanged && !hostFed_ && !filtered &&
      StartsAtOrigin(textureQuad)) {
    // In wireframe mode nothing is copied, and the matte keeps the level it was set to.
    if (CurrentMode() != kRenderWireframe) matte->CopyAlpha(source_);
    return;
  }
  ImageBuffer& work = WorkImage();
  if (!work.HasPixels()) return;
  if (filtered) {
    UpdateAndFilter();
  } else {
    work.CopyPixels(source_);
  }
  if (blend) SoftenEdges(work);
  const int16_t opacity = FaceOpacity();
  if (!whole) {
    matte->DrawMappedPolygon(work, clipped.source, clipped.points, clipped.count, opacity,
                             UsesAlpha(false), 1, false, kPixelBlack, 0, nullptr);
    return;
  }
  if (mapping) {
    matte->DrawQuad(work, textureQuad, quad, opacity, UsesAlpha(false), 1, false, kPixelBlack, 0,
                    nullptr);
    return;
  }
  // The quad is axis-aligned with whole corners here, so an integer rectangle copy of the alpha
  // matches the mapped result.
  work.CopyAlphaToRect(*matte, QuadCornerRect(textureQuad), QuadCornerRect(quad), opacity, false);
}

}  // namespace korvo
