// The Brightness-Contrast render at 1920 x 1080: the full driver with a soft
// luma selection, and a plain table pass over the whole frame beside a frame
// copy, so that the cost of the table and of the selection show against the
// memory floor.
#include <benchmark/benchmark.h>

#include "bench/bench_frame.h"
#include "engine/image_buffer.h"
#include "filters/color_processor.h"
#include "filters/pixel_selector.h"
#include "plugins/brightness_contrast/bc_render_driver.cpp"

namespace korvo {
namespace {

constexpr int64_t kFrameBytes = kFramePixels * 4;

// A frame whose bytes vary, so that the selection takes every branch.
void FillVariedFrame(ImageBuffer& image) {
  for (int32_t y = 0; y < kFrameHeight; ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < kFrameWidth; ++x) {
      row[x] = Pixel(255, static_cast<uint8_t>(x + y), static_cast<uint8_t>(x * 3),
                     static_cast<uint8_t>(y * 5 + x));
    }
  }
}

void BM_BcSoftLuma1080p(benchmark::State& state) {
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillVariedFrame(input);
  SelectionArgs selection;
  selection.mode = kMatteLuma;
  selection.start = 40;
  selection.end = 200;
  selection.blend = 30;
  for (auto _ : state) {
    RenderBrightnessContrast(input, output, selection, 0, 20, 30, 0, false);
    KeepOutput(output);
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_BcSoftLuma1080p)->Unit(benchmark::kMillisecond);

void BM_BcTablePass1080p(benchmark::State& state) {
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillVariedFrame(input);
  PixelSelector selector(false, SelectionArgs{}, input);
  ColorProcessor processor(input, output, 0, color_kind::kBrightnessContrast, selector, false);
  processor.BuildBrightnessContrastTable(20, 30);
  for (auto _ : state) {
    processor.ApplyHardColor();
    KeepOutput(output);
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_BcTablePass1080p)->Unit(benchmark::kMillisecond);

void BM_BcFrameCopy1080p(benchmark::State& state) {
  ImageBuffer input(kFrameRect);
  ImageBuffer output(kFrameRect);
  FillVariedFrame(input);
  for (auto _ : state) {
    output.CopyPixels(input);
    KeepOutput(output);
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_BcFrameCopy1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
