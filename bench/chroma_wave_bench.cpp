// The Chroma key and the Wave distortion on a 1920 x 1080 frame: the key at
// its defaults, the wave at best (area sampling) and draft (point sampling).
#include <benchmark/benchmark.h>

#include "bench/bench_frame.h"
#include "engine/image_buffer.h"
#include "filters/matte.h"
#include "filters/wave.h"
#include "filters/waveform.h"

namespace korvo {
namespace {

// A busy opaque frame with a bluish backdrop that the default key takes out.
void FillKeyedFrame(ImageBuffer& image) {
  FillFrame(image);
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      if (((x / 64) + (y / 64)) % 3 == 0) row[x] = Pixel(255, 60, 80, 160);
    }
  }
}

void BM_ChromaKey1080p(benchmark::State& state) {
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillKeyedFrame(input);
  for (auto _ : state) {
    output.CopyOverlap(input);
    KeyWithSpillSuppression(output, Pixel(255, 60, 80, 160), false, 100, 100, 100, 100, 100, 40);
    KeepOutput(output);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_ChromaKey1080p)->Unit(benchmark::kMillisecond);

// quality 2 with "High" samples areas; quality 1 with "High" bilinear; "Low"
// at draft the nearest pixel.
void BM_Wave1080p(benchmark::State& state) {
  const int32_t quality = static_cast<int32_t>(state.range(0));
  const int32_t antialias = static_cast<int32_t>(state.range(1));
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillKeyedFrame(input);
  for (auto _ : state) {
    RenderWave(input, output, 0.02f, 0.03125f, 0.0625f, 30.0f, 45.0f, kWaveSine, 1, 1.0f, antialias,
               0.0f, 0, quality, kIntensityNormal);
    KeepOutput(output);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_Wave1080p)
    ->ArgNames({"quality", "antialias"})
    ->Args({2, 0})
    ->Args({1, 0})
    ->Args({1, 2})
    ->Unit(benchmark::kMillisecond);

// The same wave travelling along the columns (angle 0) and along the rows
// (angle 90) at best quality: every row, or every column of a row, reads
// one waveform value.
void BM_WaveAxisAligned1080p(benchmark::State& state) {
  const float angle = static_cast<float>(state.range(0));
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillKeyedFrame(input);
  for (auto _ : state) {
    RenderWave(input, output, 0.02f, 0.03125f, 0.0625f, angle, 45.0f, kWaveSine, 1, 1.0f, 0, 0.0f,
               0, 2, kIntensityNormal);
    KeepOutput(output);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_WaveAxisAligned1080p)
    ->ArgName("angle")
    ->Arg(0)
    ->Arg(90)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
