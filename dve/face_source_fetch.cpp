// Fetching a face's pixels for the current frame: a host layer, a colour
// fill, or a picture or movie frame through the reader holders.
#include <algorithm>
#include <cmath>
#include <memory>

#include "dve/face_source.h"
#include "dve/face_source_env.h"
#include "dve/reader_holder.h"
#include "engine/host_services.h"
#include "dve/source_file_ref.h"
#include "host_interface/host_adapter.h"
#include "host_interface/pstring.h"
#include "host_interface/string_resources.h"
#include "platform/bitmap_resource.h"
#include "platform/numeric.h"

namespace korvo {

using namespace face_env;

namespace {

// The movie-file error that has no message of its own is shown as the file
// error.
constexpr int16_t kErrorFile = 11;
constexpr int16_t kErrorPictureFile = 10;
constexpr int32_t kParamError = -50;
constexpr int32_t kMemoryFull = -108;
// Placeholder pictures of host layers when the layers cannot be checked out.
constexpr int16_t kPlaceholderBitmap = 2000;
constexpr int16_t kLastPlaceholderBitmap = 2004;

// A scaled picture edge: trunc(edge x s), never beyond the widest image.
int16_t ScaledEdge(int16_t edge, double s) noexcept {
  // The cap is applied before narrowing, so the int16 result cannot overflow; e.g. an edge of 480
  // at s = 1.5 gives 720.
  const double scaled = std::min<double>(TruncToInt32(edge * s), kMaxImageWidth);
  return TruncToInt16(scaled);
}

}  // namespace

// Time runs from start, never below 0. The max with t + offset lets a positive offset move forward
// while a negative one is ignored. Example: frame 40, start 10, offset 5, composition 30 fps and
// movie 15 fps give t = 35 and index trunc(35 x 15 / 30) = 17. The index is clamped to the last
// frame, and a movie with no frames gives 0.
bool MovieFrameIndex(int32_t frame, int32_t start, int32_t offset, int32_t frameCount,
                     double compRate, double movieRate, int32_t& index, int32_t& length) noexcept {
  // A rate of 0 (or one that is not a number) maps no frame.
  if (!(std::isfinite(compRate) && std::isfinite(movieRate) && compRate > 0.0 && movieRate > 0.0)) {
    return false;
  }
  int64_t t = std::max<int64_t>(0, static_cast<int64_t>(frame) - start);
  t = std::max<int64_t>(t, t + offset);
  index = TruncToInt32(static_cast<double>(t) * movieRate / compRate);
  length = TruncToInt32(frameCount * compRate / movieRate);
  index = std::max(0, std::min(index, frameCount - 1));
  return true;
}

void FaceSource::Update() noexcept {
  const int32_t frame = Frame();
  // A fetch happens only when dirty, or when fetch mode 2 is on and the frame has changed.
  if (!dirty_ && !(FetchMode() == 2 && lastFrame_ != frame)) return;
  if (kind_ == kSourceMovie || kind_ == kSourcePicture) {
    // Once fileFailed_ is set, the file is not read again here and its error is not reported
    // again.
    if (fileFailed_) return;
    // The unique_ptr owns the returned bitmap and deletes it after LoadPicture has copied its
    // pixels.
    std::unique_ptr<BitmapResource> picture(kind_ == kSourcePicture ? LoadPictureFile()
                                                                    : MovieFrame());
    if (picture) {
      LoadPicture(*picture);
      // Dirty is cleared only after a successful load, so a failed read, such as a full memory, is
      // tried again on the next update.
      dirty_ = 0;
      lastFrame_ = frame;
    }
    return;
  }
  if (kind_ == kSourceColour) {
    // Dirty stays set: the fill follows the output's size on every update.
    if (!ReallocateSource(OutputBounds())) return;
    source_.FillRectangle(source_.Bounds(), colour_.Word());
    return;
  }
  if (WantsOwnOutput()) {
    FetchOwnLayer();
    return;
  }
  if (HostAdapter* adapter = Adapter()) {
    // The layer number is kind_'s distance from kSourceLayer0. Dirty is cleared even without an
    // adapter, so a missing adapter is not asked again until something marks the face dirty.
    adapter->GetLayerImage(static_cast<int16_t>(kind_ - kSourceLayer0), source_);
  }
  dirty_ = 0;
}

void FaceSource::UpdateIfFile() noexcept {
  if ((kind_ == kSourceMovie || kind_ == kSourcePicture) && dirty_) Update();
}

ImageBuffer& FaceSource::WorkImage() noexcept {
  // Without memory the work image has no pixels, and the face draws
  // nothing: said, not left for the user to find.
  if (source_.HasPixels() && !work_.Reallocate(source_.Bounds())) ReportMemoryError();
  return work_;
}

// Falls back to the output bounds, so the geometry still has a size when nothing could be loaded.
void FaceSource::SourceBounds(ShortRect& out) noexcept {
  if (!source_.HasPixels()) Update();
  out = source_.HasPixels() ? source_.Bounds() : OutputBounds();
}

void FaceSource::FreeImages() noexcept {
  work_.Free();
  // With WantsOwnOutput the owned source is kept, so FetchOwnLayer can reuse it as long as its
  // bounds still match.
  if (!WantsOwnOutput()) source_.Free();
}

bool FaceSource::ReallocateSource(const ShortRect& bounds) noexcept {
  // A view of a host layer is let go first: a fill or a picture never
  // writes into the host's pixels.
  if (source_.HasPixels() && !source_.OwnsPixels()) source_.Free();
  return source_.Reallocate(bounds);
}

bool FaceSource::AllocateSource(const ShortRect& bounds) noexcept {
  source_.Free();
  if (source_.Reallocate(bounds)) return true;
  ReportMemoryError();
  return false;
}

void FaceSource::FetchOwnLayer() noexcept {
  const ShortRect outputBounds = OutputBounds();
  // Reallocates only when the source is missing, is a view of someone else's pixels, or differs in
  // size from the output.
  if (!source_.HasPixels() || !source_.OwnsPixels() || !(source_.Bounds() == outputBounds)) {
    AllocateSource(outputBounds);
  }
  if (source_.HasPixels() && CurrentMode() != kRenderWireframe) {
    const int16_t layer = static_cast<int16_t>(kind_ - kSourceLayer0);
    HostAdapter* adapter = Adapter();
    if (FetchMode() != 0 && adapter && adapter->CanCheckOutLayers()) {
      adapter->CheckOutLayer(Frame(), layer, source_);
    } else {
      // Each layer gets its own placeholder id, capped at the last one: layer 0 uses
      // kPlaceholderBitmap and layers 4 and above share kLastPlaceholderBitmap.
      const int16_t id = static_cast<int16_t>(
          std::min<int32_t>(kPlaceholderBitmap + layer, kLastPlaceholderBitmap));
      BitmapResource placeholder(id, 32);
      placeholder.Lock();
      source_.CopyFromBitmap(placeholder);
    }
  }
  dirty_ = 0;
  lastFrame_ = Frame();
}

void FaceSource::LoadPicture(BitmapResource& picture) noexcept {
  picture.Lock();
  const ShortRect bounds = picture.Bounds();
  if (bounds.IsEmpty()) return;
  const int32_t outputWidth = OutputWidth();
  const int32_t outputHeight = OutputHeight();
  const float compWidth = CompWidth();
  // With fields, the full picture is copied and one field is extracted into a half-height source.
  // The field comes from the frame's parity, and FieldOrder inverts it.
  if (RendersFields()) {
    ImageBuffer whole;
    if (!whole.Reallocate(bounds)) {
      ReportMemoryError();
      return;
    }
    whole.CopyFromBitmap(picture);
    const ShortRect half{bounds.top, bounds.left, static_cast<int16_t>(bounds.bottom / 2),
                         bounds.right};
    if (!ReallocateSource(half)) {
      ReportMemoryError();
      return;
    }
    bool odd = (Frame() & 1) != 0;
    if (FieldOrder()) odd = !odd;
    whole.ExtractField(source_, odd);
    return;
  }
  if (static_cast<float>(outputWidth) == compWidth &&
      static_cast<float>(outputHeight) == CompHeight()) {
    if (!ReallocateSource(bounds)) {
      ReportMemoryError();
      return;
    }
    source_.CopyFromBitmap(picture);
    return;
  }
  // The picture is scaled by output width over composition width on both axes; e.g. composition
  // 720 and output 360 give s = 0.5, so a 480 x 640 picture becomes 240 x 320.
  const double s = static_cast<double>(outputWidth) / compWidth;
  const ShortRect scaled{bounds.top, bounds.left, ScaledEdge(bounds.bottom, s),
                         ScaledEdge(bounds.right, s)};
  if (!ReallocateSource(scaled)) {
    ReportMemoryError();
    return;
  }
  ImageBuffer whole;
  if (!whole.Reallocate(bounds)) {
    ReportMemoryError();
    return;
  }
  whole.CopyFromBitmap(picture);
  source_.ScaleFrom(whole);
}

BitmapResource* FaceSource::MovieFrame() noexcept {
  if (!fileRef_) return nullptr;
  MovieReaderHolder holder(*fileRef_);
  BitmapResource* frame = nullptr;
  if (holder.IsOpen()) {
    int32_t current = Frame();
    // With fields, two output frames share each composition frame for the timing, so the frame
    // number is halved before it is mapped.
    if (RendersFields()) current /= 2;
    int32_t index = 0;
    int32_t length = 0;
    if (MovieFrameIndex(current, movieStart_, movieOffset_, holder.FrameCount(), CompFrameRate(),
                        holder.FrameRate(), index, length)) {
      movieLength_ = length;
      frame = holder.GetFrame(index);
    }
  }
  // An error is reported at most once. The parameter error latches the failure with the bare file
  // message, a full memory is not latched so the next update tries again, and any other error
  // latches it with the file's name.
  if (!frame && !fileFailed_) {
    const int32_t error = holder.LastError();
    if (error == kParamError) {
      fileFailed_ = 1;
      ReportError(kErrorFile);
    } else if (error != kMemoryFull) {
      fileFailed_ = 1;
      uint8_t name[256];
      fileRef_->FileName(name);
      ReportFileError(kErrorFile, name);
    }
  }
  return frame;
}

BitmapResource* FaceSource::LoadPictureFile() noexcept {
  if (!fileRef_) return nullptr;
  PictureReaderHolder holder(*fileRef_);
  BitmapResource* picture = holder.IsOpen() ? holder.GetPicture() : nullptr;
  // Same rule as for movies: a memory failure is left to retry, and any other failure latches
  // fileFailed_ and reports the file by name once.
  if (!picture && holder.LastError() != kMemoryFull && !fileFailed_) {
    fileFailed_ = 1;
    uint8_t name[256];
    fileRef_->FileName(name);
    ReportFileError(kErrorPictureFile, name);
  }
  return picture;
}

void FaceSource::DisplayName(uint8_t* name) noexcept {
  constexpr int16_t kMaxChars = 63;
  // Strings 42103 (a colour source) and 42105 (the prefix of a layer).
  constexpr int16_t kGroup = 421;
  // The name is a length-prefixed string: byte 0 holds the length, and each branch caps it at
  // kMaxChars.
  name[0] = 0;
  if (kind_ == kSourceMovie || kind_ == kSourcePicture) {
    if (fileRef_) fileRef_->FileName(name);
    name[0] = std::min<uint8_t>(name[0], kMaxChars);
  } else if (kind_ == kSourceColour) {
    GetIndexedString(kGroup, 3, name, kMaxChars);
  } else {
    GetIndexedString(kGroup, 5, name, kMaxChars);
    PString number;
    IntToPString(kind_ - 2, number);
    AppendPString(name, number);
    name[0] = std::min<uint8_t>(name[0], kMaxChars);
  }
}

}  // namespace korvo
