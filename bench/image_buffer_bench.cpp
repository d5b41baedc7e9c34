// Whole-frame copies and fills of the image buffer at 1920 x 1080: the floor
// under every render, which copies or clears the output at least once.
#include <benchmark/benchmark.h>

#include "engine/image_buffer.h"

namespace korvo {
namespace {

constexpr int16_t kFrameWidth = 1920;
constexpr int16_t kFrameHeight = 1080;

void BM_CopyPixels1080p(benchmark::State& state) {
  ImageBuffer source(ShortRect(0, 0, kFrameHeight, kFrameWidth));
  ImageBuffer destination(ShortRect(0, 0, kFrameHeight, kFrameWidth));
  source.Fill(Pixel(255, 10, 20, 30));
  for (auto _ : state) {
    destination.CopyPixels(source);
    benchmark::DoNotOptimize(destination.Base());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kFrameWidth} * kFrameHeight * 4);
}
BENCHMARK(BM_CopyPixels1080p)->Unit(benchmark::kMillisecond);

void BM_FillTransparent1080p(benchmark::State& state) {
  ImageBuffer image(ShortRect(0, 0, kFrameHeight, kFrameWidth));
  for (auto _ : state) {
    image.Fill(kPixelTransparent);
    benchmark::DoNotOptimize(image.Base());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kFrameWidth} * kFrameHeight * 4);
}
BENCHMARK(BM_FillTransparent1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
