// The Sphere with the plug-in's defaults on a 1920 x 1080 frame: both faces
// (the inside, then the outside over it), at best quality with High
// antialias (footprint sampling) and at draft (bilinear). The vertex pass is
// also timed alone, and a lit, turned sphere shows the cost of the light.
#include <benchmark/benchmark.h>

#include "bench/bench_frame.h"
#include "engine/image_buffer.h"
#include "engine/sphere_renderer.h"

namespace korvo {
namespace {

// What the plug-in passes with its defaults ("Wrap %" 100, "Size" 100,
// "Perspective" 80, the light in the middle, ambient light only).
SphereParams Defaults(int32_t quality) {
  SphereParams p;
  p.wrapKind = kSphereWraparound;
  p.size = 1.0f;
  p.wrap = 1.0f;
  p.perspective = 4.0f;
  p.antialias = 0;
  p.ambient = 100.0f;
  p.lightX = kFrameWidth * 0.5f;
  p.lightY = kFrameHeight * 0.5f;
  p.lightZ = kFrameWidth * 0.5f;
  p.smoothness = 17.0f / 3.0f;
  p.reservedFloat = 1.0f;
  p.cropRight = kFrameWidth;
  p.cropBottom = kFrameHeight;
  p.opacity = 100.0f;
  p.quality = quality;
  return p;
}

// quality: 2 best, 1 draft.
void BM_SphereBothSides1080p(benchmark::State& state) {
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillFrame(input);
  SphereParams p = Defaults(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    p.face = kSphereInside;
    p.blendOver = 0;
    if (RenderSphere(input, output, p) == 0) {
      p.face = kSphereOutside;
      p.blendOver = 1;
      RenderSphere(input, output, p);
    }
    KeepOutput(output);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_SphereBothSides1080p)
    ->Arg(2)
    ->Arg(1)
    ->ArgName("quality")
    ->Unit(benchmark::kMillisecond);

// The outside alone; lit: diffuse and specular light, turned by all three
// angles.
void BM_SphereOutside1080p(benchmark::State& state) {
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillFrame(input);
  SphereParams p = Defaults(static_cast<int32_t>(state.range(0)));
  if (state.range(1)) {
    p.diffuse = 60.0f;
    p.specular = 40.0f;
    p.lightX = 600.0f;
    p.lightY = 300.0f;
    p.tumble = 20.0f;
    p.rotate = 10.0f;
    p.spin = 35.0f;
  }
  for (auto _ : state) {
    RenderSphere(input, output, p);
    KeepOutput(output);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_SphereOutside1080p)
    ->Args({2, 0})
    ->Args({1, 0})
    ->Args({2, 1})
    ->ArgNames({"quality", "lit"})
    ->Unit(benchmark::kMillisecond);

// The vertex pass alone (set-up, spans, intersection table, disc rows and
// edge ring) of the default outside.
void BM_SphereVertexPass1080p(benchmark::State& state) {
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillFrame(input);
  const SphereParams p = Defaults(2);
  const SphereSetup setup = PrepareSphere(input, output, p);
  for (auto _ : state) {
    SphereMeshRasterizer mesh(setup, p, input, output);
    benchmark::DoNotOptimize(mesh.BuildVertices());
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_SphereVertexPass1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
