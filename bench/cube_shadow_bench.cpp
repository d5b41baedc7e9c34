// The cube shadow's soft edge on a 1920 x 1080 frame: the sliding alpha blur
// against the plain box average, over the shadow softness' range of radii.
// The sliding blur's time stays flat as the radius grows.
#include <benchmark/benchmark.h>

#include "bench/bench_frame.h"
#include "engine/image_buffer.h"
#include "filters/matte.h"

namespace korvo {
namespace {

// A filled outline in the middle of the frame, as the cube shadow draws it.
void FillShadow(ImageBuffer& image) {
  image.Fill(Pixel(0, 0, 0, 0));
  for (int32_t y = 300; y < 780; ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 600; x < 1320; ++x) row[x].alpha = 153;
  }
}

// One blur of the shadow a frame (the filling untimed).
template <typename Blur>
void BlurShadowFrames(benchmark::State& state, Blur blur) {
  ImageBuffer image(kFrameRect);
  const int32_t radius = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    FillShadow(image);
    state.ResumeTiming();
    blur(image, radius);
    KeepOutput(image);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}

void BM_CubeShadowSlidingBlur(benchmark::State& state) {
  BlurShadowFrames(
      state, [](ImageBuffer& image, int32_t radius) { BlurAlphaSliding(image, radius, false); });
}
BENCHMARK(BM_CubeShadowSlidingBlur)->Arg(3)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond);

// The plain average for comparison (its cost grows with the radius).
void BM_CubeShadowBoxAverage(benchmark::State& state) {
  BlurShadowFrames(state,
                   [](ImageBuffer& image, int32_t radius) { BlurAlpha(image, radius, false); });
}
BENCHMARK(BM_CubeShadowBoxAverage)->Arg(3)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
