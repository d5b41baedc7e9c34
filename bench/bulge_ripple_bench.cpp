// The Bulge and the Ripple on a 1920 x 1080 frame, each at best quality
// (area sampling) and at draft (point sampling). The ripple is stretched
// once at 0 degrees (the quadrant grid shared by four pixels) and once at
// 30 degrees (the half-plane grid shared by two).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_frame.h"
#include "engine/fast_paths.h"
#include "engine/image_buffer.h"
#include "engine/pin_weights.h"
#include "engine/point_sampler.h"
#include "engine/trig.h"
#include "filters/bulge.h"
#include "filters/ripple.h"
#include "filters/waveform.h"

namespace korvo {
namespace {

// quality: 2 best, 1 draft.
void BM_Bulge1080p(benchmark::State& state) {
  const int32_t quality = static_cast<int32_t>(state.range(0));
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillFrame(input);
  for (auto _ : state) {
    // A lens of a quarter of the width, stretched, with a soft ring and the
    // edges pinned.
    RenderBulge(input, output, 0.1f, 0.2f, 0.25f, 30.0f, 1.5f, 30.0f, 1, 0.5f, 0.5f, 0, 0, quality);
    KeepOutput(output);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_Bulge1080p)->Arg(2)->Arg(1)->ArgName("quality")->Unit(benchmark::kMillisecond);

// The Bulge's row map alone over the frame, with the lens of BM_Bulge1080p
// (as the render derives it from those sliders; its rows span the frame);
// avx2: 1 the AVX2 road, 0 the SSE2 one.
void BM_BulgeRowMap1080p(benchmark::State& state) {
  const KernelChoiceScope kernels(state.range(0) != 0);
  ImageBuffer input(kFrameRect);
  FillFrame(input);
  PointSampler sampler;
  sampler.source = &input;
  sampler.width = kFrameWidth - 1;
  sampler.height = kFrameHeight - 1;
  BuildWaveTable(SineWaveTable(), kWaveSine, 0);
  AtanTable().BuildAtan();
  BuildPinWeights(1, kFrameHeight + 1, kFrameWidth + 1);
  const float R = 480.0f;
  const float h = static_cast<float>(std::sqrt(0.8) * kFrameWidth);
  const float p = static_cast<float>(std::sqrt(1.6) * kFrameWidth + h);
  std::vector<SamplePoint> row(kFrameWidth + 1);
  for (auto _ : state) {
    for (int32_t y = 0; y < kFrameHeight; ++y) {
      MapBulgeRow(y, 0, kFrameWidth - 1, 540.0f, 960.0f, h, R, p, 30.0f, 1.5f, 144.0f, 0, 1,
                  sampler, row.data());
      benchmark::DoNotOptimize(row.data());
    }
  }
  FreePinWeights();
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_BulgeRowMap1080p)->Arg(1)->Arg(0)->ArgName("avx2")->Unit(benchmark::kMillisecond);

// The point sampler's bilinear run alone, as the draft distortions call it:
// a row of positions waved and turned a little off the pixel grid, nearly
// all on the source (waved: 0 the grid moved by a fraction only). avx2: 1
// the four-point kernel, 0 the plain road.
void BM_PointBilinearRun1080p(benchmark::State& state) {
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillFrame(input);
  PointSampler sampler;
  sampler.source = &input;
  sampler.width = kFrameWidth;
  sampler.height = kFrameHeight;
  std::vector<SamplePoint> points(static_cast<size_t>(kFramePixels));
  for (int r = 0; r < kFrameHeight; ++r) {
    for (int c = 0; c < kFrameWidth; ++c) {
      SamplePoint& p = points[static_cast<size_t>(r) * kFrameWidth + c];
      const double k = static_cast<double>(state.range(1));
      p.v = static_cast<float>(r + 0.37 +
                               k * (0.05 * (c - kFrameWidth / 2) + 6.0 * std::sin(c * 0.03)));
      p.h = static_cast<float>(c + 0.61 -
                               k * (0.05 * (r - kFrameHeight / 2) + 6.0 * std::cos(r * 0.02)));
      sampler.MarkInBounds(p);
    }
  }
  const KernelChoiceScope kernels(state.range(0) != 0);
  for (auto _ : state) {
    for (int r = 0; r < kFrameHeight; ++r) {
      sampler.BilinearRun(points.data() + static_cast<size_t>(r) * kFrameWidth, kFrameWidth,
                          output.RowPixels(r));
    }
    KeepOutput(output);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_PointBilinearRun1080p)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->ArgNames({"avx2", "waved"})
    ->Unit(benchmark::kMillisecond);

// quality: 2 best, 1 draft; angle: the stretch angle.
void BM_Ripple1080p(benchmark::State& state) {
  const int32_t quality = static_cast<int32_t>(state.range(0));
  const float angle = static_cast<float>(state.range(1));
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillFrame(input);
  for (auto _ : state) {
    // Rings over most of the frame, twirled, edges pinned.
    RenderPlugInRipple(input, output, 0.02f, 0.01f, 0.05f, 0.3f, 1.2f, angle, 30.0f, kWaveSine, 1,
                       1, 0.5f, 0.5f, 1.0f, 0, 0, 0.0f, quality, 1);
    KeepOutput(output);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_Ripple1080p)
    ->Args({2, 0})
    ->Args({1, 0})
    ->Args({2, 30})
    ->Args({1, 30})
    ->ArgNames({"quality", "angle"})
    ->Unit(benchmark::kMillisecond);

// The Ripple with footprints as large as its sliders make them, at best
// quality on a 640 x 480 picture: case 0 the settings above, 1 radius 100,
// both wave heights 25, wave width 1, Intensity "Super" and Twirl "Hyper",
// 2 the same stretched 100 at 135 degrees, 3 the plug-in's default settings.
// Cases 1 and 2 should stay within a small factor of case 3's cost.
void BM_RippleLargeFootprints640x480(benchmark::State& state) {
  const ShortRect rect{0, 0, 480, 640};
  ImageBuffer input(rect);
  ImageBuffer output(rect);
  FillFrame(input);
  const int64_t which = state.range(0);
  for (auto _ : state) {
    if (which == 0) {
      RenderPlugInRipple(input, output, 0.02f, 0.01f, 0.05f, 0.3f, 1.2f, 30.0f, 30.0f, kWaveSine, 1,
                         1, 0.5f, 0.5f, 1.0f, 0, 0, 0.0f, 2, 1);
    } else if (which == 3) {
      RenderPlugInRipple(input, output, 0.03125f, 0.0f, 0.0625f, 0.25f, 1.0f, 90.0f, 0.0f,
                         kWaveSine, 1, kNoTwirl, 0.5f, 0.5f, 0.0f, 0, 0, 0.0f, 2, kIntensityNormal);
    } else {
      const float stretch = which == 2 ? RippleStretchFactor(100.0f) : 1.0f;
      const float angle = which == 2 ? 135.0f : 0.0f;
      RenderPlugInRipple(input, output, 0.25f, 0.25f, 0.01f, 1.0f, stretch, angle, 0.0f, kWaveSine,
                         1, kHyperTwirl, 0.5f, 0.5f, 1.0f, 0, 0, 0.0f, 2, kIntensitySuper);
    }
    KeepOutput(output);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{640} * 480);
}
BENCHMARK(BM_RippleLargeFootprints640x480)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->ArgName("case")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
