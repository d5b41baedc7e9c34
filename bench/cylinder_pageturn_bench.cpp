// Full-frame renders of the cylinder (both sides, best quality) and the page
// curl (best and draft) at 1920 x 1080.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_frame.h"
#include "engine/cylinder_renderer.h"
#include "engine/image_buffer.h"
#include "engine/page_curl.h"

namespace korvo {
namespace {

void Pattern(ImageBuffer& image) {
  for (int r = 0; r < image.Height(); ++r) {
    Pixel* row = image.RowPixels(r);
    for (int c = 0; c < image.Width(); ++c) {
      const bool check = ((r / 60) + (c / 60)) & 1;
      row[c] = Pixel(255, static_cast<uint8_t>(c * 255 / kFrameWidth),
                     static_cast<uint8_t>(r * 255 / kFrameHeight), check ? 220 : 40);
    }
  }
}

// The cylinder the benchmarks draw: best quality, high antialias, lit,
// spun 15 degrees, the axis turned `tumble` degrees towards the eye.
CylinderParams BestLitCylinder(float tumble) {
  CylinderParams p;
  p.tumble = tumble;
  p.spin = 15.0f;
  p.perspective = 4.0f;
  p.antialias = kCylinderAntialiasHigh;
  p.quality = 2;
  p.diffuse = 40.0f;
  p.specular = 30.0f;
  p.lightX = kFrameWidth / 2;
  p.lightZ = kFrameWidth / 2;
  p.smoothness = 5.0f;
  p.cropRight = kFrameWidth;
  p.cropBottom = kFrameHeight;
  return p;
}

// "Both Sides" as the Cylinder plug-in draws it at its defaults: the outside
// over the inside in one call (or, `twoPasses`, the inside then the outside
// over it), lit, with the footprint sampler; the axis turned `tumble`
// degrees towards the eye.
void CylinderBothSides(benchmark::State& state, float tumble, bool twoPasses = false) {
  ImageBuffer source(kFrameRect);
  ImageBuffer destination(kFrameRect);
  Pattern(source);
  CylinderParams p = BestLitCylinder(tumble);
  for (auto _ : state) {
    if (!twoPasses) {
      RenderCylinderBothSides(source, destination, p);
    } else {
      p.face = kCylinderInside;
      p.pass = 0;
      RenderCylinder(source, destination, p);
      p.face = kCylinderOutside;
      p.pass = 1;
      RenderCylinder(source, destination, p);
    }
    KeepOutput(destination);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
void BM_CylinderBothSidesBest1080p(benchmark::State& state) { CylinderBothSides(state, 20.0f); }
BENCHMARK(BM_CylinderBothSidesBest1080p)->Unit(benchmark::kMillisecond);

// The same with the axis upright: every grid row meets the same quadratic.
void BM_CylinderUprightBothSidesBest1080p(benchmark::State& state) {
  CylinderBothSides(state, 0.0f);
}
BENCHMARK(BM_CylinderUprightBothSidesBest1080p)->Unit(benchmark::kMillisecond);

// The same two faces as two RenderCylinder calls: the inside is sampled
// everywhere, also where the outside hides it.
void BM_CylinderBothSidesTwoPassesBest1080p(benchmark::State& state) {
  CylinderBothSides(state, 20.0f, true);
}
BENCHMARK(BM_CylinderBothSidesTwoPassesBest1080p)->Unit(benchmark::kMillisecond);
void BM_CylinderUprightBothSidesTwoPassesBest1080p(benchmark::State& state) {
  CylinderBothSides(state, 0.0f, true);
}
BENCHMARK(BM_CylinderUprightBothSidesTwoPassesBest1080p)->Unit(benchmark::kMillisecond);

// One face alone (stored), to tell the two passes' shares apart.
void CylinderOneFace(benchmark::State& state, int32_t face) {
  ImageBuffer source(kFrameRect);
  ImageBuffer destination(kFrameRect);
  Pattern(source);
  CylinderParams p = BestLitCylinder(20.0f);
  p.face = face;
  for (auto _ : state) {
    RenderCylinder(source, destination, p);
    KeepOutput(destination);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
void BM_CylinderInsideBest1080p(benchmark::State& state) {
  CylinderOneFace(state, kCylinderInside);
}
BENCHMARK(BM_CylinderInsideBest1080p)->Unit(benchmark::kMillisecond);
void BM_CylinderOutsideBest1080p(benchmark::State& state) {
  CylinderOneFace(state, kCylinderOutside);
}
BENCHMARK(BM_CylinderOutsideBest1080p)->Unit(benchmark::kMillisecond);

// The Page Turn at its host defaults (offset 50, radius 50, light 30,
// shadow 50, direction 45), with a back image; quality 2 bilinear, 1 nearest.
void BM_PageTurn1080p(benchmark::State& state) {
  ImageBuffer source(kFrameRect);
  ImageBuffer back(kFrameRect);
  ImageBuffer destination(kFrameRect);
  Pattern(source);
  back.Fill(Pixel(255, 40, 60, 200));
  const int16_t quality = static_cast<int16_t>(state.range(0));
  for (auto _ : state) {
    RenderPageCurl(quality, 1, source, back, destination, 30.0f, 50.0f, 0.0f, 50.0f, 50.0f, 45.0f);
    KeepOutput(destination);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_PageTurn1080p)->Arg(2)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
