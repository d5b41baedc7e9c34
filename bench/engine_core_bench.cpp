// Full-frame passes of the engine's samplers and blur at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_frame.h"
#include "engine/area_sampler.h"
#include "engine/box_sum.h"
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
      for (int c = 0; c < kFrameWidth; ++c)
        BilinearSample(v, static_cast<float>(c) + 0.61f, source, out[c]);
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
BENCHMARK(BM_FootprintRunPass2to1)
    ->ArgName("clipped")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Large clipped footprints (5 to 400 pixels each way) over a 640 x 480
// source, the table built in each pass (they foresee boxes that pay for
// it), as a strong distortion reads them:
// scattered (each box anywhere, every read a cache miss) or coherent (each
// box beside the one before). Their cost should not grow with their size.
void BM_LargeFootprints640x480(benchmark::State& state) {
  constexpr int kHeight = 480, kWidth = 640, kRows = 480;
  ImageBuffer source(ShortRect(0, 0, kHeight, kWidth));
  Noise(source);
  std::vector<Pixel> out(kWidth);
  const bool scattered = state.range(0) != 0;
  std::vector<FloatQuad> quads(static_cast<size_t>(kRows) * kWidth);
  uint32_t seed = 88172645u;
  auto next = [&]() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      const float v =
          scattered ? static_cast<float>(next() % 600) - 60.0f : r - 40.0f + 0.3f * (c % 7);
      const float h =
          scattered ? static_cast<float>(next() % 800) - 80.0f : c - 60.0f + 0.2f * (r % 5);
      const float dv = scattered ? 5.0f + static_cast<float>(next() % 39600) / 100.0f : 80.5f;
      const float dh = scattered ? 5.0f + static_cast<float>(next() % 39600) / 100.0f : 120.25f;
      FloatQuad& q = quads[static_cast<size_t>(r) * kWidth + c];
      q[0] = {v, h};
      q[1] = {v, h + dh};
      q[2] = {v + dv, h + dh};
      q[3] = {v + dv, h};
    }
  }
  // What their boxes read, as a renderer foresees it from its grid.
  LargeBoxReads reads;
  for (const FloatQuad& q : quads) {
    const float v[4] = {q[0].v, q[1].v, q[2].v, q[3].v};
    const float h[4] = {q[0].h, q[1].h, q[2].h, q[3].h};
    reads.AddCorners(v, h, kHeight, kWidth, 1, false);
  }
  for (auto _ : state) {
    SummedAreaScope tables(source);
    tables.Foresee(reads);
    for (int r = 0; r < kRows; ++r) {
      BoxAverageFootprints(out.data(), source, &quads[static_cast<size_t>(r) * kWidth], kWidth);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kRows} * kWidth);
}
BENCHMARK(BM_LargeFootprints640x480)
    ->ArgName("scattered")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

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
