// An effect context over a small output for the scene tests, a shape that
// records its renders, and renderers that record their arguments.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dve/effect_context.h"
#include "dve/face_source.h"
#include "dve/ordered_list.h"
#include "dve/shape.h"
#include "dve/track.h"
#include "engine/image_buffer.h"
#include "engine/param_ids.h"
#include "host_interface/param_snapshot.h"
#include "host_interface/pstring.h"
#include "tests/dve_face/face_test_adapter.h"

namespace korvo::testing {

// Fixture that owns a host adapter and an effect context built over it; `Make` tears both down and
// builds them again, so a test can change the output or layer size part way through.
class SceneTest : public ::testing::Test {
 protected:
  // An output of w x h; host layers of layerWidth x layerHeight (drawn by
  // Adapter); the track snapshot at the descriptor defaults.
  template <typename Adapter = FaceTestAdapter>
  void Make(int16_t w, int16_t h, int16_t layerWidth = 8, int16_t layerHeight = 6) {
    // The old context goes first because each context is built over `*adapter_`. Resetting it
    // before the adapter is replaced means no context outlives the adapter it was made from.
    context_.reset();
    // `adapter_` is a `unique_ptr<FaceTestAdapter>`, so any `Adapter` given here must derive from
    // `FaceTestAdapter`.
    adapter_ = std::make_unique<Adapter>(w, h);
    // The layer size is set before the context is built over the adapter.
    adapter_->layerWidth = layerWidth;
    adapter_->layerHeight = layerHeight;
    context_.emplace(*adapter_);
    // Runs on the fresh context, so every `Make` starts the track snapshot from the defaults and
    // drops any values set earlier.
    Snapshot().SetDefaults();
  }
  // The default scene is a 16 x 12 output with 8 x 6 layers; tests that need other sizes call
  // `Make` again.
  void SetUp() override { Make(16, 12); }
  // `services_` is declared last, so it is destroyed first. Resetting the context here tears it
  // down while the services are still in place.
  void TearDown() override { context_.reset(); }

  EffectContext& Context() { return *context_; }
  // Slot 0 is the snapshot the shapes read, for example `RecordingShape` reads its opacity from
  // here.
  ParamSnapshot& Snapshot() { return context_->Snapshot(0); }
  void Set(int16_t id, float v) { Snapshot().SetSlotFloat(id, v); }
  float Get(int16_t id) { return Snapshot().Slot(id).AsFloat(); }
  ImageBuffer& Output() { return context_->OutputImage(); }
  // The row comes first, matching `RowPixels(row)[column]`.
  Pixel Out(int32_t row, int32_t column) { return Output().RowPixels(row)[column]; }
  Track* SceneTrack(int16_t index = 1) { return context_->Scene()->TrackAt(index); }

  // The packed words of every output pixel, row by row, so two whole outputs can be compared with
  // a single `==`.
  std::vector<uint32_t> OutputWords() {
    std::vector<uint32_t> words;
    for (int32_t r = 0; r < Output().Height(); ++r) {
      for (int32_t c = 0; c < Output().Width(); ++c) words.push_back(Out(r, c).Word());
    }
    return words;
  }

  // Mode 2 turns preview off, mode 1 asks for a draft preview, and mode 0 is a preview without
  // draft (the wireframe mode the cube shadow test uses). `askHostQuality` 0 keeps the host's
  // quality from overriding these settings.
  void SetRenderMode(int16_t mode) {
    RenderSettings settings;
    context_->GetSettings(&settings);
    settings.askHostQuality = 0;
    settings.preview = mode == 2 ? 0 : 1;
    settings.draftPreview = mode == 1 ? 1 : 0;
    context_->SetSettings(&settings);
    // Confirms the context derives exactly the requested mode from these three settings.
    ASSERT_EQ(context_->RenderMode(), mode);
  }

  std::unique_ptr<FaceTestAdapter> adapter_;
  std::optional<EffectContext> context_;
  ScopedDveServices services_;
};

// What one render of a recording shape saw.
struct ShapeRender {
  // Read from the current effect context at the moment of the render.
  int32_t frame = 0;
  float opacity = 0.0f;
  bool matteReady = false;
  bool matteHasPixels = false;
  // Stays empty when the matte had no pixels.
  std::vector<uint8_t> matteAlpha;  // row by row, when the matte had pixels
};

// Shape of kind 0 that draws nothing; each `Render` appends what it saw to a log owned by the
// test.
class RecordingShape : public Shape {
 public:
  RecordingShape(Track* owner, std::vector<ShapeRender>* log) : Shape(nullptr, owner), log_(log) {}
  void Render(bool matteReady) noexcept override {
    // The shape reads the global current context, not its owner track, so it sees whatever context
    // is current during the render.
    EffectContext* ctx = CurrentEffectContext();
    ShapeRender r;
    r.frame = ctx->Frame();
    r.opacity = ctx->Snapshot(0).Slot(param_id::kIdOpacity).AsFloat();
    r.matteReady = matteReady;
    ImageBuffer& matte = ctx->MatteImage();
    r.matteHasPixels = matte.HasPixels();
    if (r.matteHasPixels) {
      for (int32_t y = 0; y < matte.Height(); ++y) {
        for (int32_t x = 0; x < matte.Width(); ++x)
          r.matteAlpha.push_back(matte.RowPixels(y)[x].alpha);
      }
    }
    log_->push_back(r);
  }
  uint8_t KindId() const noexcept override { return 0; }

 private:
  std::vector<ShapeRender>* log_;
};

// The renderers' arguments, one record per call; the images are copied.
class RecordingRenderers : public SurfaceRenderers {
 public:
  // Binds itself as the surface renderers and keeps the binding it replaced; the destructor
  // restores it, so recorders must be destroyed in the reverse order they were made.
  RecordingRenderers() { previous_ = BindSurfaceRenderers(this); }
  ~RecordingRenderers() override { BindSurfaceRenderers(previous_); }
  // Copying is deleted so the previous binding is restored exactly once.
  RecordingRenderers(const RecordingRenderers&) = delete;
  RecordingRenderers& operator=(const RecordingRenderers&) = delete;

  struct SphereCall {
    ShortRect sourceBounds, destinationBounds;
    SphereParams params;
  };
  struct CylinderCall {
    ShortRect sourceBounds, destinationBounds;
    CylinderParams params;
  };
  struct CurlCall {
    int16_t quality, hasBack;
    std::vector<uint32_t> front, back;
    ShortRect destinationBounds;
    float light, shadow, flapTransparency, offset, flapRadius, direction;
  };

  uint8_t Sphere(const ImageBuffer& source, ImageBuffer& destination,
                 const SphereParams& params) noexcept override {
    spheres.push_back({source.Bounds(), destination.Bounds(), params});
    // Returns 0 for every call, so the shapes always see success.
    return 0;
  }
  uint8_t Cylinder(const ImageBuffer& source, ImageBuffer& destination,
                   const CylinderParams& params) noexcept override {
    cylinders.push_back({source.Bounds(), destination.Bounds(), params});
    return 0;
  }
  void PageCurl(int16_t quality, int16_t hasBack, const ImageBuffer& source,
                const ImageBuffer& back, ImageBuffer& destination, float light, float shadow,
                float flapTransparency, float offset, float flapRadius,
                float direction) noexcept override {
    // The pixel words are copied during the call because the shape may release these images as
    // soon as the call returns.
    CurlCall c{quality,  hasBack, Words(source),    Words(back), destination.Bounds(),
               light,    shadow,  flapTransparency, offset,      flapRadius,
               direction};
    curls.push_back(c);
  }

  static std::vector<uint32_t> Words(const ImageBuffer& image) {
    std::vector<uint32_t> w;
    // An image without pixels gives an empty vector, so a curl with no back records an empty
    // `back`.
    if (!image.HasPixels()) return w;
    for (int32_t y = 0; y < image.Height(); ++y) {
      for (int32_t x = 0; x < image.Width(); ++x) w.push_back(image.RowPixels(y)[x].Word());
    }
    return w;
  }

  std::vector<SphereCall> spheres;
  std::vector<CylinderCall> cylinders;
  std::vector<CurlCall> curls;

 private:
  SurfaceRenderers* previous_ = nullptr;
};

// Converts a Pascal-style string into a `std::string` so names can be compared with `EXPECT_EQ`.
inline std::string Str(const uint8_t* pstring) {
  std::string s;
  PStringToCString(pstring, s);
  return s;
}

}  // namespace korvo::testing
