// The scan converter on a full frame: a textured quad rotated by 30 degrees
// that covers a 1920 x 1080 destination, in best quality (area samples and
// edge coverage per pixel) and in draft quality (one nearest sample per
// pixel), inline and on the worker pool; and the sub-pixel shift of a frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/bench_frame.h"
#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "engine/shift_job.h"
#include "engine/worker_pool.h"

namespace korvo {
namespace {

// Services with a chosen render mode and, optionally, a pool.
class BenchServices final : public HostServices {
 public:
  explicit BenchServices(int16_t mode, WorkerPool* pool = nullptr) : mode_(mode), pool_(pool) {
    previous_ = BindHostServices(this);
  }
  ~BenchServices() override { BindHostServices(previous_); }
  bool CheckAbort() override { return false; }
  bool CheckAbortWithImage(ImageBuffer&) override { return false; }
  void ReportMemoryError() override {}
  int32_t Progress(int32_t, int32_t) override { return 0; }
  int16_t CurrentRenderMode() override { return mode_; }
  bool RendersFields() override { return false; }
  ImageBuffer* OutputImage() override { return nullptr; }
  ShortRect EmptyBufferBounds() override { return {}; }
  WorkerPool* ActiveWorkerPool() override { return pool_; }

 private:
  int16_t mode_;
  WorkerPool* pool_;
  HostServices* previous_ = nullptr;
};

void FillTexture(ImageBuffer& image) {
  for (int32_t r = 0; r < image.Height(); ++r) {
    Pixel* row = image.RowPixels(r);
    for (int32_t c = 0; c < image.Width(); ++c) {
      row[c] = Pixel(static_cast<uint8_t>(128 + (r ^ c) % 128), static_cast<uint8_t>(c * 7),
                     static_cast<uint8_t>(r * 5), static_cast<uint8_t>((r + c) * 3));
    }
  }
}

// A rectangle rotated by 30 degrees about the frame's centre, just large
// enough to cover the whole frame.
void RotatedCover(FloatQuad quad) {
  const double a = 30.0 * 0.017453292;
  const double c = std::cos(a);
  const double s = std::sin(a);
  const double halfW = (kFrameWidth * c + kFrameHeight * s) / 2.0;
  const double halfH = (kFrameWidth * s + kFrameHeight * c) / 2.0;
  const double cx = kFrameWidth / 2.0;
  const double cy = kFrameHeight / 2.0;
  const double corners[4][2] = {{-halfW, -halfH}, {halfW, -halfH}, {halfW, halfH}, {-halfW, halfH}};
  for (int i = 0; i < 4; ++i) {
    const double x = corners[i][0] * c - corners[i][1] * s + cx;
    const double y = corners[i][0] * s + corners[i][1] * c + cy;
    quad[i] = {static_cast<float>(y), static_cast<float>(x)};
  }
}

void RunQuad(benchmark::State& state, int16_t mode, bool usePool) {
  WorkerPool* pool = nullptr;
  WorkerPool ownPool(usePool ? ProcessorCount() : 0);
  if (usePool) pool = &ownPool;
  BenchServices services(mode, pool);
  ImageBuffer texture(kFrameRect);
  FillTexture(texture);
  ImageBuffer destination(kFrameRect);
  destination.Fill(kPixelTransparent);
  FloatQuad sourceQuad;
  RectToQuad(texture.Bounds(), sourceQuad);
  FloatQuad destQuad;
  RotatedCover(destQuad);
  for (auto _ : state) {
    destination.DrawQuad(texture, sourceQuad, destQuad, 255, 1, 0, false, kPixelBlack, 0, nullptr);
    KeepOutput(destination);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}

void BM_QuadBest1080pRotated30(benchmark::State& state) { RunQuad(state, kRenderBest, false); }
BENCHMARK(BM_QuadBest1080pRotated30)->Unit(benchmark::kMillisecond);

void BM_QuadDraft1080pRotated30(benchmark::State& state) { RunQuad(state, kRenderDraft, false); }
BENCHMARK(BM_QuadDraft1080pRotated30)->Unit(benchmark::kMillisecond);

void BM_QuadBest1080pRotated30Pool(benchmark::State& state) { RunQuad(state, kRenderBest, true); }
BENCHMARK(BM_QuadBest1080pRotated30Pool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShiftJob1080p(benchmark::State& state) {
  ImageBuffer destination(kFrameRect);
  destination.Fill(kPixelTransparent);
  ShiftJob job(destination, 0.3f, -0.6f, state.range(0) != 0, 200);
  if (!job.Ready()) {
    state.SkipWithError("no temporary image");
    return;
  }
  FillTexture(job.Temporary());
  for (auto _ : state) {
    job.Run();
    KeepOutput(destination);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_ShiftJob1080p)->Arg(0)->Arg(1)->ArgName("blend")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
