// Full-frame passes of the engine's samplers and blur at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_frame.h"
#include "engine/area_sampler.h"
#include "engine/image_buffer.h"

namespace korvo {
namespace {

void Noise(ImageBuffer& image) {
  uint32_t seed = 2463534242u;
  for (int r = 0; r < image.Height(); ++r) {
    Pixel* row = image.RowPixels(r);
    for (int c = 0; c < image.Width(); ++c) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      row[c] = Pixel::FromWord(seed | 0x80u);
    }
  }
}

// Every destination pixel sampled bilinearly between four source pixels, a
// row of mapped points at a time, as the renderers that map a row first
// read them.
void BM_BilinearPass1080p(benchmark::State& state) {
  ImageBuffer source(kFrameRect);
  ImageBuffer destination(kFrameRect);
  Noise(source);
  std::vector<float> vs(kFrameWidth), hs(kFrameWidth);
  for (auto _ : state) {
    for (int r = 0; r < kFrameHeight; ++r) {
      const float v = static_cast<float>(r) + 0.37f;
      for (int c = 0; c < kFrameWidth; ++c) {
        vs[c] = v;
        hs[c] = static_cast<float>(c) + 0.61f;
      }
      BilinearSampleRun(vs.data(), hs.data(), kFrameWidth, source, destination.RowPixels(r));
    }
    KeepOutput(destination);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_BilinearPass1080p)->Unit(benchmark::kMillisecond);

// The same pass one point per call.
void BM_BilinearPassPerPoint1080p(benchmark::State& state) {
  ImageBuffer source(kFrameRect);
  ImageBuffer destination(kFrameRect);
  Noise(source);
  for (auto _ : state) {
    for (int r = 0; r < kFrameHeight; ++r) {
      Pixel* out = destination.RowPixels(r);
      const float v = static_cast<float>(r) + 0.37f;
      for (int c = 0; c < kFrameWidth; ++c) BilinearSample(v, static_cast<float>(c) + 0.61f, source, out[c]);
    }
    KeepOutput(destination);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_BilinearPassPerPoint1080p)->Unit(benchmark::kMillisecond);

// A 3840 x 2160 source box-filtered down to 1920 x 1080: 2 x 2 footprints,
// offset by a fraction so that every box has partial edges.
void BM_FootprintPass2to1(benchmark::State& state) {
  ImageBuffer source(ShortRect(0, 0, 2 * kFrameHeight, 2 * kFrameWidth));
  ImageBuffer destination(kFrameRect);
  Noise(source);
  for (auto _ : state) {
    for (int r = 0; r < kFrameHeight; ++r) {
      Pixel* out = destination.RowPixels(r);
      const float v0 = 2.0f * r + 0.25f, v1 = v0 + 1.75f;
      for (int c = 0; c < kFrameWidth; ++c) {
        const float h0 = 2.0f * c + 0.25f, h1 = h0 + 1.75f;
        const FloatQuad q = {{v0, h0}, {v0, h1}, {v1, h1}, {v1, h0}};
        SampleFootprint(out[c], source, q);
      }
    }
    KeepOutput(destination);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_FootprintPass2to1)->Unit(benchmark::kMillisecond);

// The same footprints a row at a time, as the distortions and renderers
// hand them over (SampleFootprints), and clipped (BoxAverageFootprints).
void BM_FootprintRunPass2to1(benchmark::State& state) {
  ImageBuffer source(ShortRect(0, 0, 2 * kFrameHeight, 2 * kFrameWidth));
  ImageBuffer destination(kFrameRect);
  Noise(source);
  const std::unique_ptr<FloatQuad[]> quads(new FloatQuad[kFrameWidth]);
  const bool clipped = state.range(0) != 0;
  for (auto _ : state) {
    for (int r = 0; r < kFrameHeight; ++r) {
      const float v0 = 2.0f * r + 0.25f, v1 = v0 + 1.75f;
      for (int c = 0; c < kFrameWidth; ++c) {
        const float h0 = 2.0f * c + 0.25f, h1 = h0 + 1.75f;
        quads[c][0] = {v0, h0};
        quads[c][1] = {v0, h1};
        quads[c][2] = {v1, h1};
        quads[c][3] = {v1, h0};
      }
      if (clipped) {
        BoxAverageFootprints(destination.RowPixels(r), source, quads.get(), kFrameWidth);
      } else {
        SampleFootprints(destination.RowPixels(r), source, quads.get(), kFrameWidth);
      }
    }
    KeepOutput(destination);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_FootprintRunPass2to1)->ArgName("clipped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The box blur's cost should not grow with the radius.
void BM_BoxBlur1080p(benchmark::State& state) {
  ImageBuffer source(kFrameRect);
  ImageBuffer destination(kFrameRect);
  ImageBuffer scratch;
  Noise(source);
  for (auto _ : state) {
    scratch.BoxBlur(source, destination, static_cast<int16_t>(state.range(0)));
    KeepOutput(destination);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_BoxBlur1080p)->Arg(1)->Arg(16)->Arg(128)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
