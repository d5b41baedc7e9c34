// Full-frame renders of the cylinder (both sides, best quality) and the page
// curl (best and draft) at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "engine/cylinder_renderer.h"
#include "engine/image_buffer.h"
#include "engine/page_curl.h"

namespace korvo {
namespace {

constexpr int16_t kWidth = 1920;
constexpr int16_t kHeight = 1080;

void Pattern(ImageBuffer& image) {
  for (int r = 0; r < image.Height(); ++r) {
    Pixel* row = image.RowPixels(r);
    for (int c = 0; c < image.Width(); ++c) {
      const bool check = ((r / 60) + (c / 60)) & 1;
      row[c] = Pixel(255, static_cast<uint8_t>(c * 255 / kWidth), static_cast<uint8_t>(r * 255 / kHeight),
                     check ? 220 : 40);
    }
  }
}

// "Both Sides" as the Cylinder plug-in draws it at its defaults: the inside,
// then the outside over it, lit, with the footprint sampler.
void BM_CylinderBothSidesBest1080p(benchmark::State& state) {
  ImageBuffer source(ShortRect(0, 0, kHeight, kWidth));
  ImageBuffer destination(ShortRect(0, 0, kHeight, kWidth));
  Pattern(source);
  CylinderParams p;
  p.tumble = 20.0f;
  p.spin = 15.0f;
  p.perspective = 4.0f;
  p.antialias = kCylinderAntialiasHigh;
  p.quality = 2;
  p.diffuse = 40.0f;
  p.specular = 30.0f;
  p.lightX = kWidth / 2;
  p.lightZ = kWidth / 2;
  p.smoothness = 5.0f;
  p.cropRight = kWidth;
  p.cropBottom = kHeight;
  for (auto _ : state) {
    p.face = kCylinderInside;
    p.pass = 0;
    RenderCylinder(source, destination, p);
    p.face = kCylinderOutside;
    p.pass = 1;
    RenderCylinder(source, destination, p);
    benchmark::DoNotOptimize(destination.Base());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_CylinderBothSidesBest1080p)->Unit(benchmark::kMillisecond);

// The Page Turn at its host defaults (offset 50, radius 50, light 30,
// shadow 50, direction 45), with a back image; quality 2 bilinear, 1 nearest.
void BM_PageTurn1080p(benchmark::State& state) {
  ImageBuffer source(ShortRect(0, 0, kHeight, kWidth));
  ImageBuffer back(ShortRect(0, 0, kHeight, kWidth));
  ImageBuffer destination(ShortRect(0, 0, kHeight, kWidth));
  Pattern(source);
  back.Fill(Pixel(255, 40, 60, 200));
  const int16_t quality = static_cast<int16_t>(state.range(0));
  for (auto _ : state) {
    RenderPageCurl(quality, 1, source, back, destination, 30.0f, 50.0f, 0.0f, 50.0f, 50.0f, 45.0f);
    benchmark::DoNotOptimize(destination.Base());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PageTurn1080p)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
