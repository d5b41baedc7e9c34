// The engine's state for one call of the DVE's (or the Cube's) `main`: the
// images the renderers draw into, the parameter snapshots they read, the
// scene, the render settings, the frame, the host adapter, the worker pool
// and the error word.
//
// The context built last is the current one (CurrentEffectContext); the
// engine's free functions (error reports, abort polls, render mode) work on
// it and tolerate there being none. Contexts nest: each keeps the one that
// was current before it and restores it when destroyed, so construction and
// destruction must pair up in reverse order (they live on `main`'s stack).
#pragma once

#include <cstdint>

#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "host_interface/param_snapshot.h"

namespace korvo {

class HostAdapter;
class TrackList;
class WorkerPool;

// Error ids the context reports (message 42000 + id).
inline constexpr int16_t kErrorMemory = 3;
inline constexpr int16_t kErrorSettings = 5;
inline constexpr int16_t kErrorHost = 9;
// Codes the error word may hold besides the ids.
inline constexpr int16_t kMemFullCode = -108;
inline constexpr int16_t kIoErrorCode = -36;
inline constexpr int16_t kFileErrorCode = 321;

// The render settings as they are handed in and out, by value.
struct RenderSettings {
  int16_t width = 640;
  int16_t height = 480;
  float frameRate = 30.0f;
  int16_t defaultInterpolation = kInterpLinear;
  int16_t word1 = 0;
  uint8_t multiprocessing = 1;
  uint8_t byte1 = 0;
  int16_t draftPreview = 1;
  int16_t word2 = 2;
  int16_t layerFetchMode = 0;
  int16_t word3 = 0;
  int16_t word4 = 0;
  uint8_t byte2 = 0;
  uint8_t preview = 0;
  uint8_t askHostQuality = 1;
};

class EffectContext {
 public:
  // Becomes the current context, takes its frame and duration from the
  // adapter (a duration of 0 becomes 30, the frame is clamped into
  // 0..duration), binds or makes the output image and creates the default
  // scene. A failure leaves a non-zero error word for MapError.
  explicit EffectContext(HostAdapter& adapter) noexcept;
  // Stops the pool, deletes the scene, frees the images and makes the
  // previous context current again.
  ~EffectContext();
  EffectContext(const EffectContext&) = delete;
  EffectContext& operator=(const EffectContext&) = delete;

  // Turns the error word into a message for the host: 0 stays 0; -108 shows
  // the memory message and answers -108; -36 shows message 5, any other
  // value message 9, and answers the word (then 5 or 9).
  int16_t MapError();
  // Writes the document into the adapter's document cell; the number of
  // bytes written, or the last memory error.
  int32_t Flatten();
  // Stores the frame; tells the host when `tell` is set.
  void SetFrame(int32_t frame, bool tell);
  // The composition size and frame rate: the adapter's when it knows them,
  // else the settings' (640 x 480 at 30).
  float CompWidth();
  float CompHeight();
  float CompFrameRate();
  // 0 wireframe, 1 draft, 2 best.
  int16_t RenderMode();
  void GetSettings(RenderSettings* out) const noexcept;
  void SetSettings(const RenderSettings* in) noexcept;
  void SetDraftPreview(int16_t value) noexcept;

  // The free functions on the current context.
  // Shows message `id` (verbatim, never used as a format), sets the
  // display-error-message flag and keeps `id` in the error word.
  static void ReportError(int16_t id);
  // Error 3, shown once per context however often it is reported.
  static void ReportMemoryError();
  // Shows a text of our own (verbatim, bounded) and keeps `code` in the
  // error word as shown.
  static void ReportText(const char* text, int16_t code);
  // The host's progress poll; a non-zero answer goes into the error word
  // and stops the caller (true).
  static bool CheckAbort();
  static bool CheckAbortWithImage(ImageBuffer& image);

  // The snapshots by their use. The track snapshot holds the values of the
  // track being rendered (read by the shapes, the face sources, the lighting
  // and the layer transform), the filter snapshot those of the filter being
  // applied (read by the filter kinds). The render command fills the third
  // as well, which nothing reads; the fourth is never filled.
  static constexpr int32_t kTrackSnapshot = 0;
  static constexpr int32_t kFilterSnapshot = 1;
  static constexpr int32_t kUnreadRenderSnapshot = 2;

  // What the renderers and the scene read and draw into.
  ParamSnapshot& Snapshot(int32_t i) noexcept { return snapshots_[i & 3]; }
  ImageBuffer& MatteImage() noexcept { return matte_; }
  ImageBuffer& WorkImage() noexcept { return work_; }
  ImageBuffer& OutputImage() noexcept { return output_; }
  TrackList* Scene() noexcept { return scene_; }
  HostAdapter& Adapter() noexcept { return adapter_; }
  int32_t Frame() const noexcept { return frame_; }
  int32_t Duration() const noexcept { return duration_; }
  int16_t ErrorWord() const noexcept { return error_; }
  // Sets the word as a code that has not been shown (or 0 to clear it).
  void SetErrorWord(int16_t word) noexcept;
  // Whether the error word was left by an abort poll.
  bool Aborted() const noexcept { return aborted_ != 0; }
  // Whether the error word's value has been shown to the host.
  bool ErrorShown() const noexcept { return shown_ != 0; }
  // After a render: an error word that was neither shown nor an abort is
  // reported through MapError, so no failure is dropped.
  void ReportLeftoverError();
  const uint8_t* DocumentName() const noexcept { return documentName_; }
  bool SettingsChanged() const noexcept { return settingsChanged_ != 0; }
  bool Multiprocessing() const noexcept { return multiprocessing_ != 0; }
  // The pool span jobs may go to: made on first use, and only while
  // multiprocessing is on and the machine has more than one processor.
  WorkerPool* ActivePool() noexcept;
  bool HasPool() const noexcept { return pool_ != nullptr; }
  // Whether this context became current (false only when the link to the
  // previous context could not be kept).
  bool IsCurrent() const noexcept;
  EffectContext* Previous() const noexcept { return previous_; }

 private:
  uint8_t noTellHost_ = 0;
  int32_t word0_ = 0;
  ImageBuffer matte_;
  ImageBuffer work_;
  ParamSnapshot snapshots_[4];
  TrackList* scene_ = nullptr;
  int32_t word1_ = 0;
  uint8_t documentName_[64] = {};
  int16_t error_ = 0;
  int32_t word2_ = 1;
  uint8_t byte0_ = 0;
  uint8_t settingsChanged_ = 0;
  // The settings.
  float width_ = 640.0f;
  float height_ = 480.0f;
  float frameRate_ = 30.0f;
  int16_t defaultInterpolation_ = kInterpLinear;
  int32_t settingsWord1_ = 0;
  uint8_t multiprocessing_ = 1;
  uint8_t settingsByte1_ = 0;
  int32_t draftPreview_ = 1;
  int32_t settingsWord2_ = 2;
  int32_t layerFetchMode_ = 0;
  int32_t settingsWord3_ = 0;
  int32_t settingsWord4_ = 0;
  uint8_t settingsByte2_ = 0;
  uint8_t preview_ = 0;
  uint8_t askHostQuality_ = 1;
  int16_t word3_ = 0;
  uint8_t byte1_ = 1;
  uint8_t byte2_ = 0;
  uint8_t byte3_ = 0;
  HostAdapter& adapter_;
  ImageBuffer output_;
  int32_t frame_ = 0;
  int32_t duration_ = 0;
  int32_t word4_ = 0;
  WorkerPool* pool_ = nullptr;
  // The context that was current before this one.
  EffectContext* previous_ = nullptr;
  uint8_t current_ = 0;
  // The call's composition size before this context replaced it.
  float savedCompWidth_ = 0.0f;
  float savedCompHeight_ = 0.0f;
  // Bookkeeping of the error word.
  uint8_t aborted_ = 0;
  uint8_t shown_ = 0;
  uint8_t memoryShown_ = 0;
};

// The current context, or null.
EffectContext* CurrentEffectContext() noexcept;

// Writes message `id` into the host's return message: the text of string
// 42000 + id, copied verbatim and bounded to 255 characters, after
// `prefix` and a blank when a prefix is given.
void WriteErrorMessage(int16_t id, const char* prefix);
// A document file error: the error word becomes 321; nothing is shown.
void ReportFileError(int16_t code, const uint8_t* fileName);
// The current context's render mode (best without a context).
int16_t CurrentRenderMode();
// Flattens the current context's document (0 without a context).
int32_t FlattenCurrentContext();

// The engine's services answered by the current effect context and its
// adapter. The DVE's entry binds them for each call.
HostServices& DveServices() noexcept;

// Binds the DVE's services (and the document's facts) to the current
// effect context for a scope, then restores the previous services and
// unbinds the document's facts.
class ScopedDveServices {
 public:
  ScopedDveServices() noexcept;
  ~ScopedDveServices();
  ScopedDveServices(const ScopedDveServices&) = delete;
  ScopedDveServices& operator=(const ScopedDveServices&) = delete;

 private:
  HostServices* previous_;
};

}  // namespace korvo
