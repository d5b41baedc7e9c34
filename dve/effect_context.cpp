/*
 * Holds the engine's per-call state. The constructor makes the context current, publishes its
 * composition size into the parameter-call record, binds or allocates the output image and creates
 * the default scene. Any failure is recorded in the error word instead of being thrown. The static
 * report and abort functions act on the current context through a file-level pointer; with no
 * context they still write messages but keep no word. The error word carries two flags, aborted
 * and shown, which MapError and ReportLeftoverError use so that each failure is shown once.
 * ScopedDveServices binds DveHostServices and the document facts for a call, and each of them
 * answers from whichever context is current.
 */
#include "dve/effect_context.h"

#include <cstring>
#include <new>

#include "dve/build_trace.h"
#include "engine/worker_pool.h"
#include "host_interface/document_context.h"
#include "host_interface/host_adapter.h"
#include "host_interface/kfx_world.h"
#include "host_interface/param_call.h"
#include "host_interface/pstring.h"
#include "host_interface/string_resources.h"
#include "platform/numeric.h"

namespace korvo {

// The scene and document side of the context (effect_context_scene.cpp).
namespace effect_scene {
TrackList* NewDefaultScene() noexcept;
void DeleteScene(TrackList* scene) noexcept;
// The shape kind of the scene's current track (0 without one).
int16_t CurrentShapeKind(TrackList* scene) noexcept;
}  // namespace effect_scene

namespace {

// The innermost live context; constructors push onto it and destructors pop it, forming a stack
// threaded through previous_.
EffectContext* g_current = nullptr;

// Message n is string 42000 + n: group 420, number n.
constexpr int16_t kMessageGroup = 420;
// Size of the image a context allocates for itself when the adapter wants its own output: 160 by
// 120 pixels.
constexpr int32_t kOwnOutputWidth = 160;
constexpr int32_t kOwnOutputHeight = 120;
// Replaces a duration the adapter gives as zero or negative.
constexpr int32_t kDefaultDuration = 30;

// A non-zero 32-bit answer kept in the 16-bit word: saturated, so that it
// never becomes 0 (an answer of 0x10000 must still stop).
int16_t NonZeroWord(int32_t answer) noexcept {
  // Example: an answer of 70000 is kept as 32767, and -70000 as -32768.
  if (answer > INT16_MAX) return INT16_MAX;
  if (answer < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(answer);
}

// The progress poll goes through the in-data of the published call rather than through a context,
// so it can run with no context current.
PF_InData* CallInData() noexcept { return CurrentParamCall().inData; }

}  // namespace

EffectContext* CurrentEffectContext() noexcept { return g_current; }

// ---------------------------------------------------------------------------
// Construction

EffectContext::EffectContext(HostAdapter& adapter) noexcept : adapter_(adapter) {
  NoteDveBuild(DveBuildEvent::kEffectContextBuilt);
  frame_ = adapter_.CurrentFrame();
  duration_ = adapter_.DurationFrames();

  // Becoming current cannot fail: the link back is a plain member.
  previous_ = g_current;
  g_current = this;
  current_ = 1;

  // The parameter objects measure against this context's composition.
  ParamCall call = CurrentParamCall();
  // The old size is saved so that the destructor can put it back; nested contexts rely on this.
  savedCompWidth_ = call.compWidth;
  savedCompHeight_ = call.compHeight;
  // CompWidth asks the adapter first, so the published size is the adapter's composition when it
  // knows one, else the 640 x 480 of the settings.
  call.compWidth = CompWidth();
  call.compHeight = CompHeight();
  SetParamCall(call);

  // Example: an adapter frame of 40 with duration 0 ends as duration 30 and frame 30; a frame of
  // -2 becomes 0.
  if (duration_ <= 0) duration_ = kDefaultDuration;
  if (frame_ > duration_) frame_ = duration_;
  if (frame_ < 0) frame_ = 0;

  // Own output takes priority over adopting the host's. An adapter that wants neither leaves the
  // output image without pixels.
  if (adapter_.WantsOwnOutput()) {
    output_.Allocate(ShortRect(0, 0, kOwnOutputHeight, kOwnOutputWidth));
    if (!output_.HasPixels()) {
      SetErrorWord(kMemFullCode);
      // Returning here skips scene creation, so scene_ stays null while the word holds the memory
      // code.
      return;
    }
  } else if (adapter_.AdoptsHostOutput()) {
    // No view of the host's output: nothing could be drawn, and the memory
    // error is reported instead of a blank frame.
    if (!adapter_.GetOutputImage(output_)) {
      SetErrorWord(kMemFullCode);
      return;
    }
  }

  scene_ = effect_scene::NewDefaultScene();
  if (!scene_) SetErrorWord(kMemFullCode);
  // No worker pool yet: it is made on first use (ActivePool), so a call
  // that never posts a job never starts threads that could fail or cost.
}

EffectContext::~EffectContext() {
  // The pool is deleted first, before the scene and the images are released.
  if (pool_) {
    delete pool_;
    pool_ = nullptr;
  }
  effect_scene::DeleteScene(scene_);
  scene_ = nullptr;
  output_.Free();
  matte_.Free();
  work_.Free();
  // Only a context that became current restores the previous one. Destruction must mirror
  // construction order, or g_current would be left pointing at a destroyed context.
  if (current_) {
    g_current = previous_;
    current_ = 0;
  }
  // Puts the saved composition size back into the published call, undoing the constructor's
  // change.
  ParamCall call = CurrentParamCall();
  call.compWidth = savedCompWidth_;
  call.compHeight = savedCompHeight_;
  SetParamCall(call);
  NoteDveBuild(DveBuildEvent::kEffectContextDestroyed);
}

bool EffectContext::IsCurrent() const noexcept { return g_current == this; }

// ---------------------------------------------------------------------------
// Errors

void EffectContext::SetErrorWord(int16_t word) noexcept {
  // A word set here counts as neither aborted nor shown, so ReportLeftoverError will still map it.
  error_ = word;
  aborted_ = 0;
  shown_ = 0;
}

int16_t EffectContext::MapError() {
  if (error_ == 0) return 0;
  // ReportError rewrites the current context's word. When this context is current, -108 answers
  // -108 but leaves 3 in the word, -36 answers 5, and any other code, such as 321, answers 9.
  if (error_ == kMemFullCode) {
    ReportMemoryError();
    return kMemFullCode;
  }
  ReportError(error_ == kIoErrorCode ? kErrorSettings : kErrorHost);
  return error_;
}

void EffectContext::ReportLeftoverError() {
  // Abort answers and already-shown errors are skipped. Mapping marks the current context's word
  // as shown, so calling this twice maps it at most once.
  if (error_ != 0 && !aborted_ && !shown_) MapError();
}

void WriteErrorMessage(int16_t id, const char* prefix) {
  PString text;
  GetIndexedString(kMessageGroup, id, text, kPStringMaxChars);
  char message[kPStringBytes] = {};
  size_t n = 0;
  if (prefix) {
    // Prefix, blank and text together are cut at kPStringMaxChars characters; the blank is dropped
    // when the prefix alone fills that. For example, a 5-character prefix and a 10-character text
    // give 16 characters.
    while (n < kPStringMaxChars && prefix[n] != '\0') {
      message[n] = prefix[n];
      ++n;
    }
    if (n < kPStringMaxChars) message[n++] = ' ';
  }
  // text[0] is the string's length byte, so the characters run from index 1 through text[0].
  for (int32_t i = 1; i <= text[0] && n < kPStringMaxChars; ++i) {
    message[n++] = static_cast<char>(text[i]);
  }
  message[n] = '\0';
  // The text is copied as it stands: a message is never a format.
  WriteReturnMessage(message);
}

void EffectContext::ReportError(int16_t id) {
  WriteErrorMessage(id, nullptr);
  // WriteReturnMessage sets the display-error-message flag.
  if (EffectContext* c = g_current) {
    c->error_ = id;
    c->aborted_ = 0;
    c->shown_ = 1;
  }
}

void EffectContext::ReportText(const char* text, int16_t code) {
  WriteReturnMessage(text);
  if (EffectContext* c = g_current) {
    c->error_ = code;
    c->aborted_ = 0;
    c->shown_ = 1;
  }
}

void EffectContext::ReportMemoryError() {
  // Shown once: a second report finds the memory message already up. A 3
  // that the progress callback left in the word was never shown.
  const EffectContext* c = g_current;
  if (c && c->error_ == kErrorMemory && c->shown_) return;
  ReportError(kErrorMemory);
}

void ReportFileError(int16_t, const uint8_t*) {
  // Only the word changes; because the code is not shown, a later ReportLeftoverError or MapError
  // shows message 9 for it.
  if (EffectContext* c = g_current) c->SetErrorWord(kFileErrorCode);
}

bool EffectContext::CheckAbort() {
  PF_InData* in = CallInData();
  if (!in || !in->inter.progress) return false;
  // Zero progress values are passed; only whether the answer is non-zero matters here.
  const PF_Err answer = in->inter.progress(in->effect_ref, 0, 0);
  if (answer == 0) return false;
  if (EffectContext* c = g_current) {
    // Marked as aborted and not shown, this word is skipped by ReportLeftoverError.
    c->error_ = NonZeroWord(answer);
    c->aborted_ = 1;
    c->shown_ = 0;
  }
  return true;
}

bool EffectContext::CheckAbortWithImage(ImageBuffer&) { return CheckAbort(); }

// ---------------------------------------------------------------------------
// Frame, composition, settings, mode

void EffectContext::SetFrame(int32_t frame, bool tell) {
  frame_ = frame;
  if (tell && noTellHost_ == 0) adapter_.SetHostFrame(frame);
}

float EffectContext::CompWidth() {
  int32_t w = 0, h = 0;
  float rate = 0.0f;
  // Each of the three accessors asks the adapter again rather than caching. When the adapter does
  // not know the size, or CompSize fails, the settings value is used.
  if (adapter_.KnowsCompSize() && adapter_.CompSize(w, h, rate)) return static_cast<float>(w);
  return width_;
}

float EffectContext::CompHeight() {
  int32_t w = 0, h = 0;
  float rate = 0.0f;
  if (adapter_.KnowsCompSize() && adapter_.CompSize(w, h, rate)) return static_cast<float>(h);
  return height_;
}

float EffectContext::CompFrameRate() {
  int32_t w = 0, h = 0;
  float rate = 0.0f;
  if (adapter_.KnowsCompSize() && adapter_.CompSize(w, h, rate)) return rate;
  return frameRate_;
}

int16_t EffectContext::RenderMode() {
  // The host's draft flag decides only when askHostQuality_ is set and the adapter supplies
  // quality; otherwise preview_ decides. With the defaults, low host quality means previewing, and
  // draftPreview_ 1 then gives draft; full quality gives best.
  const bool previewing = (askHostQuality_ != 0 && adapter_.SuppliesQuality())
                              ? adapter_.IsDraftQuality()
                              : preview_ != 0;
  if (!previewing) return kRenderBest;
  return draftPreview_ != 0 ? kRenderDraft : kRenderWireframe;
}

int16_t CurrentRenderMode() {
  EffectContext* c = g_current;
  return c ? c->RenderMode() : static_cast<int16_t>(kRenderBest);
}

void EffectContext::GetSettings(RenderSettings* out) const noexcept {
  if (!out) return;
  // Width and height are truncated to 16 bits for the by-value record, while the context keeps
  // them as floats.
  out->width = TruncToInt16(width_);
  out->height = TruncToInt16(height_);
  out->frameRate = frameRate_;
  out->defaultInterpolation = defaultInterpolation_;
  out->word1 = static_cast<int16_t>(settingsWord1_);
  out->multiprocessing = multiprocessing_;
  out->byte1 = settingsByte1_;
  out->draftPreview = static_cast<int16_t>(draftPreview_);
  out->word2 = static_cast<int16_t>(settingsWord2_);
  out->layerFetchMode = static_cast<int16_t>(layerFetchMode_);
  out->word3 = static_cast<int16_t>(settingsWord3_);
  out->word4 = static_cast<int16_t>(settingsWord4_);
  out->byte2 = settingsByte2_;
  out->preview = preview_;
  out->askHostQuality = askHostQuality_;
}

void EffectContext::SetSettings(const RenderSettings* in) noexcept {
  if (!in) return;
  width_ = in->width;
  height_ = in->height;
  frameRate_ = in->frameRate;
  defaultInterpolation_ = in->defaultInterpolation;
  settingsWord1_ = in->word1;
  multiprocessing_ = in->multiprocessing;
  settingsByte1_ = in->byte1;
  draftPreview_ = in->draftPreview;
  settingsWord2_ = in->word2;
  layerFetchMode_ = in->layerFetchMode;
  settingsWord3_ = in->word3;
  settingsWord4_ = in->word4;
  settingsByte2_ = in->byte2;
  preview_ = in->preview;
  askHostQuality_ = in->askHostQuality;
  // Every set marks the settings changed, even when the values match the old ones.
  settingsChanged_ = 1;
}

void EffectContext::SetDraftPreview(int16_t value) noexcept {
  draftPreview_ = value;
  settingsChanged_ = 1;
}

WorkerPool* EffectContext::ActivePool() noexcept {
  // With multiprocessing off the answer is null even when a pool exists. An existing pool is
  // reused. With an error word or a single processor, no pool is made; a failed allocation sets
  // the memory code, which also blocks later attempts.
  if (!multiprocessing_) return nullptr;
  if (pool_) return pool_;
  if (error_ != 0 || ProcessorCount() <= 1) return nullptr;
  pool_ = new (std::nothrow) WorkerPool();
  if (!pool_) SetErrorWord(kMemFullCode);
  return pool_;
}

int32_t FlattenCurrentContext() {
  EffectContext* c = g_current;
  return c ? c->Flatten() : 0;
}

// ---------------------------------------------------------------------------
// The engine's services and the document's facts, answered by the current
// context.

namespace {

class DveHostServices final : public HostServices {
 public:
  bool CheckAbort() override { return EffectContext::CheckAbort(); }
  bool CheckAbortWithImage(ImageBuffer& image) override {
    return EffectContext::CheckAbortWithImage(image);
  }
  void ReportMemoryError() override { EffectContext::ReportMemoryError(); }
  int32_t Progress(int32_t done, int32_t total) override {
    EffectContext* c = g_current;
    return c ? c->Adapter().Progress(done, total) : 0;
  }
  int16_t CurrentRenderMode() override { return korvo::CurrentRenderMode(); }
  bool RendersFields() override {
    EffectContext* c = g_current;
    return c && c->Adapter().RendersFields();
  }
  ImageBuffer* OutputImage() override {
    EffectContext* c = g_current;
    return c ? &c->OutputImage() : nullptr;
  }
  ShortRect EmptyBufferBounds() override {
    // The output image's bounds; the output image itself without pixels
    // answers the empty rectangle (asking it would come back here).
    EffectContext* c = g_current;
    if (c && c->OutputImage().HasPixels()) return c->OutputImage().Bounds();
    return ShortRect{0, 0, 0, 0};
  }
  ImageBuffer* MatteImage() override {
    EffectContext* c = g_current;
    return c ? &c->MatteImage() : nullptr;
  }
  bool CurrentSnapshot(SnapshotView& view) override {
    EffectContext* c = g_current;
    if (!c) return false;
    const ParamSnapshot& s = c->Snapshot(EffectContext::kTrackSnapshot);
    // The view points into this context's snapshot slots, so it is valid only while the context
    // lives.
    view.slots = reinterpret_cast<const uint8_t*>(&s.slots[0]);
    view.slotBytes = static_cast<int32_t>(sizeof(ParamValueSlot));
    view.count = kEngineParamCount;
    view.lockToCentre = (s.flags & kSnapshotLockPivot) != 0;
    view.shapeKind = effect_scene::CurrentShapeKind(c->Scene());
    return true;
  }
  WorkerPool* ActiveWorkerPool() override {
    EffectContext* c = g_current;
    return c ? c->ActivePool() : nullptr;
  }
};

DveHostServices g_services;

bool DocumentFacts(DocumentContext& out) noexcept {
  EffectContext* c = g_current;
  if (!c) return false;
  RenderSettings settings;
  c->GetSettings(&settings);
  out.duration = c->Duration();
  out.frame = c->Frame();
  out.compWidth = c->CompWidth();
  out.compHeight = c->CompHeight();
  out.compFrameRate = c->CompFrameRate();
  out.defaultInterpolationKind = settings.defaultInterpolation;
  if (c->OutputImage().HasPixels()) {
    out.outputBounds = c->OutputImage().Bounds();
  } else {
    // Without pixels the bounds are the composition; 640 x 480 gives a rectangle of 480 rows by
    // 640 columns.
    out.outputBounds = ShortRect(0, 0, TruncToInt16(out.compHeight), TruncToInt16(out.compWidth));
  }
  out.rendersFields = c->Adapter().RendersFields();
  return true;
}

void DocumentError(int16_t id) noexcept { EffectContext::ReportError(id); }

void FlattenForAdapter() { FlattenCurrentContext(); }

}  // namespace

HostServices& DveServices() noexcept { return g_services; }

// Binding happens in a fixed order that the destructor undoes in reverse. The previous services
// come back, but the document facts and the flattener are set to null rather than restored.
ScopedDveServices::ScopedDveServices() noexcept : previous_(BindHostServices(&DveServices())) {
  BindDocumentContext(&DocumentFacts, &DocumentError);
  SetDocumentFlattener(&FlattenForAdapter);
}

ScopedDveServices::~ScopedDveServices() {
  SetDocumentFlattener(nullptr);
  BindDocumentContext(nullptr, nullptr);
  BindHostServices(previous_);
}

}  // namespace korvo
