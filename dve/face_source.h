// The picture of one face of a track's shape: where its pixels come from (a
// host layer, a solid colour, a picture or a movie file), how they are
// fetched for the current frame and run through the face's own filters, and
// how they are cropped, oriented, feathered and drawn onto the face's
// quadrilateral with border and drop shadow. A mask track also draws its
// coverage through here into the effect context's matte image.
//
// Every value is read from the current effect context: its first parameter
// snapshot (the track being rendered), its output and matte images, its
// frame, settings and host adapter.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo {

class FilterList;
class LightContext;
struct ClippedQuad;
struct ClipGuard;
class LayerTransform;
class SourceFileRef;
class Stream;
class BitmapResource;

// Where a face's pixels come from; 3 + n is host input layer n.
enum SourceKind : uint8_t {
  kSourceMovie = 0,
  kSourcePicture = 1,
  kSourceColour = 2,
  kSourceLayer0 = 3,
};

// How the source is laid on the face (see FaceSource::TextureQuad).
enum FaceOrientation : int16_t {
  kOrientAsIs = 0,
  kOrientMirrored = 1,
  kOrientFlipped = 2,
  kOrientHalfTurn = 3,
  kOrientQuarterClockwise = 4,
  kOrientQuarterCounterClockwise = 5,
};

// The newest face record; versions 1 to it are read.
inline constexpr uint16_t kFaceRecordVersion = 7;

// The source rectangle as the four corner points TL, TR, BR, BL laid on the
// face's top-left, top-right, bottom-right and bottom-left corners by the
// orientation; any other orientation keeps the order of orientation 0.
void OrientQuad(int16_t orientation, const FloatPoint& topLeft, const FloatPoint& topRight,
                const FloatPoint& bottomRight, const FloatPoint& bottomLeft,
                FloatQuad out) noexcept;

// The whole-pixel rectangle of a quad's P0 and P2, each coordinate truncated
// toward zero (saturated): how the rectangle-to-rectangle paths read a quad.
ShortRect QuadCornerRect(const FloatQuad quad) noexcept;

// The movie frame shown at composition frame `frame` (already halved when
// fields are rendered) for a movie that starts at `start` and skips
// `offset` of its frames: index = trunc(t x movieRate / compRate) with
// t = max(frame - start, 0) (and t + offset when that is larger), lowered to
// the last frame; length = trunc(frameCount x compRate / movieRate). False
// (no frame) when either rate is not a positive number.
bool MovieFrameIndex(int32_t frame, int32_t start, int32_t offset, int32_t frameCount,
                     double compRate, double movieRate, int32_t& index, int32_t& length) noexcept;

// The 8-bit opacity of a percentage: trunc(percent x 2.55), 254 at 100.
int16_t OpacityFromPercent(float percent) noexcept;
// The 8-bit opacity of two percentages: trunc(a x b x 255 x 0.0001), 153
// for a shadow of 60 on a face at 100. Both with the float constants
// evaluated in double, and limited to 0..255.
int16_t OpacityFromPercents(float a, float b) noexcept;

class FaceSource {
 public:
  // Kinds by track: track 0 shows host layer `faceIndex` and announces
  // itself to the host adapter; tracks 1 and 2 show layer
  // min(trackId - 1, input layers - 1); any other track a colour.
  FaceSource(int16_t trackId, int16_t faceIndex) noexcept;
  // As for track 0, face 0 without filters and without announcing itself,
  // then the face record is read.
  explicit FaceSource(Stream& stream) noexcept;
  ~FaceSource();
  FaceSource(const FaceSource&) = delete;
  FaceSource& operator=(const FaceSource&) = delete;

  // The face record (version 7 written, 1 to 7 read).
  void Read(Stream& stream) noexcept;
  void Write(Stream& stream) noexcept;

  // Fetching.
  // Fetches the source when it is dirty, or in fetch mode 2 on a new frame.
  void Update() noexcept;
  // Update only for picture and movie sources, and only when dirty.
  void UpdateIfFile() noexcept;
  // Update, then copy the source into the work image and apply the filters.
  void UpdateAndFilter() noexcept;
  // UpdateAndFilter without the update.
  void FilterIntoWork() noexcept;
  // The work image, first reallocated to the source's bounds when the source
  // has pixels (the memory error reported when that fails). Its pixels are
  // the filtered source only after UpdateAndFilter or FilterIntoWork: take
  // the work image that left through WorkImageBuffer.
  ImageBuffer& WorkImage() noexcept;
  // The image a face, its border and its shadow are drawn from: the source
  // itself when no draw writes into it (no filter, no blended edges, no soft
  // border cut into it), which saves the copy; else UpdateAndFilter's work
  // image. `copyAlways` takes the work image whatever the face needs (the
  // reference road the tests hold the shortcut to).
  ImageBuffer& DrawingImage(bool copyAlways = false) noexcept;
  // The source's bounds (updating first when it has no pixels), or the
  // output image's bounds when it still has none.
  void SourceBounds(ShortRect& out) noexcept;
  // Frees the work image, and the source image too unless the effect
  // context renders into its own output.
  void FreeImages() noexcept;
  // Loads a picture (or movie frame) into the source image: one field of it
  // when fields are rendered, as it is when the output has the
  // composition's size, else scaled by output width / composition width
  // (never beyond the widest image).
  void LoadPicture(BitmapResource& picture) noexcept;

  // Geometry (quads vertical first: top-left, top-right, bottom-right,
  // bottom-left).
  // The face's rectangle on the output, centred and cropped, before any
  // 3-D transform.
  void FaceQuad(FloatQuad out) noexcept;
  // The face quad grown by the border width in pixels on every side.
  void BorderQuad(FloatQuad out) noexcept;
  // The cropped source rectangle, its corners ordered by the orientation.
  void TextureQuad(FloatQuad out) noexcept;
  // `quad`, a quad of the face's plane, through the transform: mapped in
  // place and true when every corner projects and the scan converter takes
  // the quad (ReachesFarBeyond); otherwise false, with `clipped` the part of it in front of the
  // camera that can show inside `guard` (count 0: none), its points
  // carrying the texture quad's source positions.
  bool PlaceQuad(const LayerTransform& transform, FloatQuad quad, const ClipGuard& guard,
                 ClippedQuad& clipped) noexcept;
  // The cropped source rectangle in whole pixels.
  void CropRect(ShortRect& out) noexcept;
  // The work image's whole rectangle.
  void WorkQuad(FloatQuad out) const noexcept;
  // False exactly when the quad is the output rectangle.
  bool DiffersFromOutput(const FloatQuad quad) const noexcept;
  // False when the face can be copied rectangle to rectangle.
  bool NeedsMapping(const FloatQuad quad, const FloatQuad textureQuad) const noexcept;

  // Drawing.
  // The write mode of the face's drawing: 1 by source alpha, 0 opaque.
  uint8_t UsesAlpha(bool force) const noexcept;
  // Feathers the image's alpha inside the crop rectangle by the Blend
  // widths.
  void SoftenEdges(ImageBuffer& image) noexcept;
  // The face drawn into `destination` through `quad`: straight copy, lit
  // composite or scan conversion; an outline in wireframe.
  void DrawFace(ImageBuffer& image, ImageBuffer& destination, const FloatQuad quad,
                LightContext* light, int16_t matteFlag, bool forceAlpha) noexcept;
  void DrawBorder(ImageBuffer& image, const FloatQuad quad, int16_t matteFlag,
                  bool forceShape) noexcept;
  void DrawShadow(ImageBuffer& image, const FloatQuad quad, int16_t matteFlag,
                  bool forceShape) noexcept;
  // The same three for the part of a quad in front of the camera: its
  // points each carry their own source position, and the face is always
  // scan converted.
  void DrawFace(ImageBuffer& image, ImageBuffer& destination, const ClippedQuad& clipped,
                LightContext* light, int16_t matteFlag, bool forceAlpha) noexcept;
  void DrawBorder(ImageBuffer& image, const ClippedQuad& clipped, int16_t matteFlag,
                  bool forceShape) noexcept;
  void DrawShadow(ImageBuffer& image, const ClippedQuad& clipped, int16_t matteFlag,
                  bool forceShape) noexcept;
  // A shape of one colour with a blurred edge laid over the output: the
  // quad (or an outline of `count` points) filled, or (host-fed, forced or
  // filtered) the image's alpha drawn through it in the colour.
  void DrawSoftShape(ImageBuffer& image, const FloatQuad textureQuad, const FloatQuad quad,
                     Pixel colour, int16_t opacity, float softness, int16_t matteFlag,
                     bool forceShape, int32_t count = 4) noexcept;
  // The face's coverage into the effect context's matte image.
  void RenderMatte() noexcept;
  // The face's name for item lists (a length-prefixed string of at most 63
  // characters).
  void DisplayName(uint8_t* name) noexcept;

  // Fields.
  int16_t TrackId() const noexcept { return trackId_; }
  int16_t FaceIndex() const noexcept { return faceIndex_; }
  ImageBuffer& SourceImage() noexcept { return source_; }
  const ImageBuffer& SourceImage() const noexcept { return source_; }
  ImageBuffer& WorkImageBuffer() noexcept { return work_; }
  bool Dirty() const noexcept { return dirty_ != 0; }
  void SetDirty(bool dirty) noexcept { dirty_ = dirty ? 1 : 0; }
  uint8_t HostFed() const noexcept { return hostFed_; }
  void SetHostFed(uint8_t value) noexcept { hostFed_ = value; }
  uint8_t MatteOpaque() const noexcept { return matteOpaque_; }
  void SetMatteOpaque(uint8_t value) noexcept { matteOpaque_ = value; }
  uint8_t Kind() const noexcept { return kind_; }
  void SetKind(uint8_t kind) noexcept { kind_ = kind; }
  uint8_t Keep() const noexcept { return keep_; }
  void SetKeep(uint8_t value) noexcept { keep_ = value; }
  // The file of a picture or movie source; null only when it could not be
  // allocated.
  SourceFileRef* FileRef() noexcept { return fileRef_.get(); }
  Pixel Colour() const noexcept { return colour_; }
  // Alpha is always 255.
  void SetColour(Pixel colour) noexcept {
    colour_ = colour;
    colour_.alpha = 255;
  }
  bool FileFailed() const noexcept { return fileFailed_ != 0; }
  int32_t MovieStart() const noexcept { return movieStart_; }
  void SetMovieStart(int32_t frame) noexcept { movieStart_ = frame; }
  int32_t MovieOffset() const noexcept { return movieOffset_; }
  void SetMovieOffset(int32_t frames) noexcept { movieOffset_ = frames; }
  int32_t MovieLength() const noexcept { return movieLength_; }
  int16_t Orientation() const noexcept { return orientation_; }
  void SetOrientation(int16_t orientation) noexcept { orientation_ = orientation; }
  int32_t LastFrame() const noexcept { return lastFrame_; }
  // The face's filters, or null (a face read from a record before its list
  // is made, or a list that could not be allocated).
  FilterList* Filters() noexcept { return filters_.get(); }
  // True when any filter of the list has a kind other than None.
  bool HasActiveFilter() const noexcept;
  // The number of filters in the list (0 without one).
  int32_t FilterCount() const noexcept;

 private:
  struct FilterListDeleter {
    void operator()(FilterList* list) const noexcept;
  };
  struct FileRefDeleter {
    void operator()(SourceFileRef* ref) const noexcept;
  };

  void InitFields(int16_t trackId, int16_t faceIndex) noexcept;
  void MakeFilterList() noexcept;
  // Fetch paths of Update.
  void FetchOwnLayer() noexcept;
  bool AllocateSource(const ShortRect& bounds) noexcept;
  // Reallocate on the face's own pixels.
  bool ReallocateSource(const ShortRect& bounds) noexcept;
  BitmapResource* MovieFrame() noexcept;
  BitmapResource* LoadPictureFile() noexcept;
  // The texture quad with the mapping and not-full tests, as DrawFace and
  // RenderMatte both take them.
  void TextureAndTests(const FloatQuad quad, FloatQuad textureQuad, bool& mapping,
                       bool& notFull) noexcept;
  // DrawBorder and DrawShadow over `count` points with the source positions
  // `texture` (null: the texture quad's, for a quad).
  void DrawBorderOutline(ImageBuffer& image, const FloatPoint* points, const FloatPoint* texture,
                         int32_t count, int16_t matteFlag, bool forceShape) noexcept;
  void DrawShadowOutline(ImageBuffer& image, const FloatPoint* points, const FloatPoint* texture,
                         int32_t count, int16_t matteFlag, bool forceShape) noexcept;

  int16_t trackId_ = 0;
  int16_t faceIndex_ = 0;
  ImageBuffer source_;
  ImageBuffer work_;
  uint8_t dirty_ = 1;
  uint8_t hostFed_ = 0;
  uint8_t matteOpaque_ = 0;
  uint8_t kind_ = kSourceColour;
  uint8_t keep_ = 1;
  std::unique_ptr<SourceFileRef, FileRefDeleter> fileRef_;
  Pixel colour_{255, 0, 0, 0};
  uint8_t fileFailed_ = 0;
  int32_t movieStart_ = 0;
  int32_t movieOffset_ = 0;
  int32_t movieLength_ = 0;
  int16_t orientation_ = kOrientAsIs;
  int32_t lastFrame_ = -1;
  std::unique_ptr<FilterList, FilterListDeleter> filters_;
};

}  // namespace korvo
