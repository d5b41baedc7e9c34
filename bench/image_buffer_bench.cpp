// Whole-frame copies and fills of the image buffer at 1920 x 1080: the floor
// under every render, which copies or clears the output at least once.
#include <benchmark/benchmark.h>

#include "bench/bench_frame.h"
#include "engine/image_buffer.h"

namespace korvo {
namespace {

void BM_CopyPixels1080p(benchmark::State& state) {
  ImageBuffer source(kFrameRect);
  ImageBuffer destination(kFrameRect);
  source.Fill(Pixel(255, 10, 20, 30));
  for (auto _ : state) {
    destination.CopyPixels(source);
    KeepOutput(destination);
  }
  state.SetBytesProcessed(state.iterations() * kFramePixels * 4);
}
BENCHMARK(BM_CopyPixels1080p)->Unit(benchmark::kMillisecond);

void BM_FillTransparent1080p(benchmark::State& state) {
  ImageBuffer image(kFrameRect);
  for (auto _ : state) {
    image.Fill(kPixelTransparent);
    KeepOutput(image);
  }
  state.SetBytesProcessed(state.iterations() * kFramePixels * 4);
}
BENCHMARK(BM_FillTransparent1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
