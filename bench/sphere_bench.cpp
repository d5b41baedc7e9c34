// The Sphere with the plug-in's defaults on a 1920 x 1080 frame: both faces
// (the inside, then the outside over it), at best quality with High
// antialias (footprint sampling) and at draft (bilinear). The vertex pass is
// also timed alone, and a lit, turned sphere shows the cost of the light.
#include <benchmark/benchmark.h>

#include "bench/bench_frame.h"
#include "engine/box_sum.h"
#include "engine/image_buffer.h"
#include "engine/sphere_renderer.h"
#include "host/test_card.h"
#include "host_interface/param_snapshot.h"
#include "platform/numeric.h"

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

// Both faces as the plug-in draws them: the inside, then the outside over
// it, the two sharing one scope of summed-area tables.
void RenderBothSides(const ImageBuffer& input, ImageBuffer& output, SphereParams& p) {
  const SummedAreaScope tables(input);
  p.face = kSphereInside;
  p.blendOver = 0;
  if (RenderSphere(input, output, p) == 0) {
    p.face = kSphereOutside;
    p.blendOver = 1;
    RenderSphere(input, output, p);
  }
}

// quality: 2 best, 1 draft.
void BM_SphereBothSides1080p(benchmark::State& state) {
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillFrame(input);
  SphereParams p = Defaults(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    RenderBothSides(input, output, p);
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

// A slider or angle the host was given as `text`: its 16.16 value as the
// plug-in reads it.
float HostValue(double value) { return static_cast<float>(FromFixed16(ToFixed16(value))); }

// korvo-host's 1920 x 1080 test card (`korvo-host sample --width 1920
// --height 1080`).
void FillTestCard(ImageBuffer& image) {
  const host::HostImage card = host::MakeTestCard(image.Width(), image.Height());
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    const PF_Pixel* from = card.Row(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      row[x] = Pixel(from[x].alpha, from[x].red, from[x].green, from[x].blue);
    }
  }
}

// What the plug-in passes at best quality for `Wrap %=95.60
// Perspective=18.05 Spin=5.82 Antialias=1 "Ambient Light=168.21" "Light
// Color=#578DCA" Smoothness=88.23 Size=80.97 Rotate=-306.89`, the rest at
// their defaults: a nearly whole wrap whose footprints near the rim and the
// poles are large, a case that reads large boxes without reading enough of
// them to pay for a summed-area table of the 1080p source.
SphereParams LargeRimCase() {
  SphereParams p = Defaults(2);
  p.wrap = static_cast<float>(static_cast<double>(HostValue(95.60)) * 0.01);
  p.size = static_cast<float>(static_cast<double>(HostValue(80.97)) * 0.01);
  p.perspective =
      static_cast<float>(static_cast<double>(Lerp(HostValue(18.05), p.wrap, 100.0f)) * 0.05);
  p.tumble = Lerp(0.0f, p.wrap, 0.0f);
  p.rotate = Lerp(HostValue(-306.89), p.wrap, 0.0f);
  p.spin = Lerp(HostValue(5.82), p.wrap, 0.0f);
  p.ambient = HostValue(168.21);
  p.lightColour = Pixel(255, 0x57, 0x8d, 0xca);
  p.smoothness = static_cast<float>((static_cast<double>(HostValue(88.23)) + 1.0) / 3.0);
  return p;
}

// The case above on the test card; both: 0 the outside alone, 1 both
// sides as the plug-in draws them; table: 1 as the
// renderer decides the table, 0 with the table refused, 2 with it built
// whatever it costs (a forecast of boxes that would pay for it), to show
// what it saves or costs.
void BM_SphereLargeRim1080p(benchmark::State& state) {
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillTestCard(input);
  SphereParams p = LargeRimCase();
  const bool bothSides = state.range(0) != 0;
  const RefuseSummedAreaTables refuse(state.range(1) == 0);
  LargeBoxReads paying;
  paying.pixels = state.range(1) == 2 ? int64_t{1} << 50 : 0;
  for (auto _ : state) {
    SummedAreaScope tables(input);
    if (paying.pixels > 0) tables.Foresee(paying);
    if (bothSides) {
      RenderBothSides(input, output, p);
    } else {
      p.face = kSphereOutside;
      p.blendOver = 0;
      RenderSphere(input, output, p);
    }
    KeepOutput(output);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_SphereLargeRim1080p)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({1, 2})
    ->ArgNames({"both", "table"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
