/*
 * Builds, draws, saves and lists one scene track. A track holds a FaceSet of six FaceSources, a
 * Shape made by CreateShape for the track's kind, and the KeyframeList it inherits from SceneItem.
 * Both constructors end with every face entry filled and, when allocation allows, a shape whose
 * face count is pushed into the set. Render evaluates the keys into the effect context's track
 * snapshot and runs RenderPass once, or once per trail frame at a faded opacity. RenderPass builds
 * a soft crop matte in the context's matte image before the shape draws and frees that matte
 * afterwards. Read takes records of versions 1 to 7, and Write always writes version 7.
 */
#include "dve/track.h"

#include <algorithm>
#include <new>

#include "dve/effect_context.h"
#include "dve/face_set.h"
#include "dve/face_source.h"
#include "dve/keyframe_list.h"
#include "dve/ordered_list.h"
#include "dve/shape.h"
#include "dve/text_port.h"
#include "engine/param_ids.h"
#include "filters/matte.h"
#include "host_interface/document_context.h"
#include "host_interface/param_snapshot.h"
#include "host_interface/pstring.h"
#include "host_interface/read_budget.h"
#include "host_interface/stream.h"
#include "host_interface/string_resources.h"
#include "platform/numeric.h"

namespace korvo {

using namespace param_id;

namespace {

// String 42104: the name of a new track.
constexpr int16_t kTrackNameGroup = 421;
constexpr int16_t kTrackNameNumber = 4;

}  // namespace

void Track::FaceSetDeleter::operator()(FaceSet* faces) const noexcept { delete faces; }
void Track::ShapeDeleter::operator()(Shape* shape) const noexcept { delete shape; }

Track::Track(int16_t id, KeyframeList* keys) noexcept
    : SceneItem(id, keys), faces_(new (std::nothrow) FaceSet(kFaceSetSize)) {
  ChargeReadItem(sizeof(Track));
  FillEmptyFaces();
  GetIndexedString(kTrackNameGroup, kTrackNameNumber, name_, kPStringMaxChars);
  RebuildShape(nullptr);
}

Track::Track(Stream& stream) noexcept
    : SceneItem(0, nullptr), faces_(new (std::nothrow) FaceSet(kFaceSetSize)) {
  ChargeReadItem(sizeof(Track));
  Read(stream);
  // A face set record may hold fewer faces than six; the set never keeps an
  // empty entry.
  FillEmptyFaces();
  // Read can end without a shape, through an early return or a CreateShape that gave none; in that
  // case one of the current kind is made here with default settings.
  if (!shape_) RebuildShape(nullptr);
}

// The shape first, then the faces it draws, then (in the base) the keys.
Track::~Track() {
  shape_.reset();
  faces_.reset();
}

void Track::FillEmptyFaces() noexcept {
  if (!faces_) return;
  for (int16_t i = 0; i < kFaceSetSize; ++i) {
    if (faces_->Face(i)) continue;
    // Each new face gets the track's id and its own index. A face that can't be allocated leaves
    // its entry empty, and one the set refuses is deleted.
    FaceSource* face = new (std::nothrow) FaceSource(id_, i);
    if (face && !faces_->ReplaceFace(face, i)) delete face;
  }
}

void Track::SetId(int16_t id) noexcept { id_ = id; }

FaceSource* Track::Face(int32_t index) noexcept {
  if (!faces_ || index < 0 || index >= kFaceSetSize) return nullptr;
  return faces_->Face(static_cast<int16_t>(index));
}

void Track::SetName(const uint8_t* pstring) noexcept {
  if (pstring) CopyPString(pstring, name_);
}

void Track::SetShapeKind(uint8_t kind) noexcept {
  shapeKind_ = kind;
  RebuildShape(nullptr);
}

void Track::AdoptShape(Shape* shape) noexcept {
  if (!shape) return;
  shape_.reset(shape);
  shapeKind_ = shape->KindId();
  if (faces_) faces_->SetFaceCount(shape->FaceCount());
}

void Track::RebuildShape(Stream* stream) noexcept {
  // The old shape is destroyed before the new one is created, so the two never exist together. A
  // failed CreateShape leaves the track with no shape and the face count unchanged.
  shape_.reset();
  shape_.reset(CreateShape(shapeKind_, this, stream));
  if (shape_ && faces_) faces_->SetFaceCount(shape_->FaceCount());
}

// ---------------------------------------------------------------------------
// Rendering

void Track::Render() noexcept {
  EffectContext* ctx = CurrentEffectContext();
  if (!ctx || !keys_ || !Enabled()) return;
  const int32_t frame = ctx->Frame();
  if (!keys_->CoversFrame(frame)) return;
  ParamSnapshot& snapshot = ctx->Snapshot(EffectContext::kTrackSnapshot);
  keys_->Evaluate(frame, snapshot);
  // Example: a trail count of 2 at frame 10 gives x = 3 and n = 2, so frames 8, 9 and 10 are drawn
  // oldest first at 1/3, 2/3 and 3/3 of their own opacity, which puts the current frame on top. A
  // count of 0, or NaN, fails the test and draws one plain pass.
  const double x = static_cast<double>(snapshot.Slot(kIdTrailCount).AsFloat()) + 1.0;
  if (!(x > 1.0)) {
    RenderPass();
    return;
  }
  // Passes before frame 0 are never drawn, so the frame bounds the count
  // (a huge trail count costs no more than the frames there are).
  const int32_t n = std::min(TruncToInt32(x - 1.0), frame);
  for (int32_t k = n; k >= 0; --k) {
    const int32_t i = frame - k;
    if (i < 0 || !keys_->CoversFrame(i)) continue;
    // Each pass evaluates the keys at its own frame into the same snapshot RenderPass reads;
    // frames the keys don't cover are skipped, and the context's frame is put back after the loop,
    // even after an abort.
    ctx->SetFrame(i, false);
    keys_->Evaluate(i, snapshot);
    ParamValueSlot& opacity = snapshot.Slot(kIdOpacity);
    opacity.SetFloat(static_cast<float>(static_cast<double>(opacity.AsFloat()) * (x - k) / x));
    RenderPass();
    if (ctx->Aborted()) break;
  }
  ctx->SetFrame(frame, false);
}

void Track::RenderPass() noexcept {
  EffectContext* ctx = CurrentEffectContext();
  if (!ctx) return;
  if (shapeKind_ == kShapeMask) {
    if (FaceSource* face = Face(0)) face->RenderMatte();
    return;
  }
  ImageBuffer& matte = ctx->MatteImage();
  ImageBuffer& output = ctx->OutputImage();
  const ShortRect outputBounds = output.Bounds();

  // A mask track right after this one leaves its coverage in the matte.
  bool matteReady = false;
  // The next track is looked up at list index id_ + 1, and its coverage is used only when the
  // matte and output images both have pixels and share the same bounds.
  if (TrackList* list = ctx->Scene(); list && id_ < list->Count()) {
    Track* next = list->TrackAt(static_cast<int16_t>(id_ + 1));
    if (next && next->Kind() == kShapeMask && next->Enabled() && matte.HasPixels() &&
        output.HasPixels() && matte.Bounds() == outputBounds) {
      matteReady = true;
    }
  }

  const ParamSnapshot& snapshot = ctx->Snapshot(EffectContext::kTrackSnapshot);
  auto v = [&](int16_t id) { return snapshot.Slot(id).AsFloat(); };
  // Right and bottom crops at 1, with left and top crops and every soft edge at 0, mean no crop;
  // any other value builds a soft-edged crop matte.
  bool cropped = v(kIdTrackCropRight) != 1.0f || v(kIdTrackCropBottom) != 1.0f;
  for (int16_t id : {kIdTrackSoftLeft, kIdTrackSoftTop, kIdTrackSoftRight, kIdTrackSoftBottom,
                     kIdTrackCropLeft, kIdTrackCropTop}) {
    if (v(id) != 0.0f) cropped = true;
  }
  // Reallocating keeps a mask already drawn there for the multiply below.
  if (cropped && output.HasPixels() && matte.Reallocate(outputBounds)) {
    ShortRect rect;
    snapshot.CropBlendRect(rect);
    const int16_t corners =
        keys_ ? keys_->Flag(KeyframeList::kFlagCropCorners) : int16_t{kCornerRound};
    SoftRectMatte(matte, rect, corners, matteReady, invertMatte_ != 0, v(kIdTrackSoftLeft),
                  v(kIdTrackSoftTop), v(kIdTrackSoftRight), v(kIdTrackSoftBottom));
    matteReady = true;
  }
  if (shape_) shape_->Render(matteReady);
  // The matte is freed after every pass, so each pass starts without one.
  matte.Free();
}

// ---------------------------------------------------------------------------
// Record

void Track::Read(Stream& stream) noexcept {
  if (!stream.ok()) return;
  // Each field below exists only from the record version that added it; fields an older record
  // lacks keep the values the track already has.
  const uint16_t version = stream.ReadU16();
  if (!stream.ok() || !AcceptRecordVersion(stream, version, 1, kTrackRecordVersion)) return;
  StreamVersionGuard guard(stream, version);
  id_ = stream.ReadI16();
  if (version >= 3) secondByte_ = stream.ReadU8();
  if (version >= 4) stream.ReadPString(name_);
  if (version >= 6) {
    invertMatte_ = stream.ReadU8();
    enabled_ = stream.ReadU8();
  }
  if (!stream.ok()) return;
  if (!ReadKeys(stream)) return;
  if (!stream.ok()) return;
  if (!faces_) {
    stream.SetStatus(kMemFullCode);
    return;
  }
  if (version >= 7) {
    faces_->Read(stream);
  } else {
    for (int16_t i = 0; i < kFaceSetSize && stream.ok(); ++i) {
      // Records before version 7 store six face records back to back; reading stops when
      // StopWhenReadBudgetSpent says so or the stream fails, and FillEmptyFaces later fills
      // whatever is missing.
      if (StopWhenReadBudgetSpent(stream)) break;
      FaceSource* face = new (std::nothrow) FaceSource(stream);
      if (!face) {
        stream.SetStatus(kMemFullCode);
        break;
      }
      // A face whose record failed is not kept.
      if (!stream.ok() || !faces_->ReplaceFace(face, i)) delete face;
    }
  }
  if (version >= 6) {
    uint8_t kind = stream.ReadU8();
    if (!stream.ok()) return;
    // A kind no shape has reads the settings as the flat plane's.
    if (kind > kShapeMask) kind = kShapeFlat3D;
    shapeKind_ = kind;
    RebuildShape(&stream);
  } else {
    shapeKind_ = kShapeFlat3D;
    RebuildShape(nullptr);
  }
}

void Track::Write(Stream& stream) noexcept {
  // Always the version-7 layout, whatever version was read, in the same order as Read's version-7
  // branch.
  stream.WriteU16(kTrackRecordVersion);
  stream.WriteI16(id_);
  stream.WriteU8(secondByte_);
  stream.WritePString(name_);
  stream.WriteU8(invertMatte_);
  stream.WriteU8(enabled_);
  WriteKeys(stream);
  if (faces_) {
    faces_->Write(stream);
  } else {
    stream.SetStatus(kParamErr);
  }
  stream.WriteU8(shapeKind_);
  if (shape_) {
    shape_->WriteSettings(stream);
  } else {
    // Without a shape, a temporary flat plane writes its settings, so the record still holds
    // settings after the kind byte.
    Flat3DShape plain(nullptr, this);
    plain.WriteSettings(stream);
  }
}

void Track::DrawListRow(TextPort& port, ShortPoint origin, int32_t) noexcept {
  PString font;
  CToPString(kListFontName, font, kPStringMaxChars);
  PString text;
  auto draw = [&](const char* s) {
    CToPString(s, text, kPStringMaxChars);
    port.DrawString(text);
  };
  DrawListRowStart(port, origin, "Track ");
  text[0] = 0;
  if (shape_) shape_->Name(text);
  port.DrawString(text);
  draw(":  ");
  port.DrawString(name_);
  draw(":  ");
  if (FaceSource* face = Face(0)) {
    face->UpdateIfFile();
    // Face 0's name is drawn in the list font, in italic when its file failed; UpdateIfFile runs
    // before FileFailed is asked.
    port.SetFont(font, kListFontSize, face->FileFailed() ? kTextItalic : kTextPlain);
    text[0] = 0;
    face->DisplayName(text);
    port.DrawString(text);
    port.RestoreFont();
  }
  port.RestoreFont();
}

}  // namespace korvo
