/*
 * RenderWave maps each destination pixel, or in area mode each pixel corner, through a WaveMapping
 * to a source position and samples the source there, one row at a time. Before the loop it
 * prepares the area, the intensity, the atan and wave tables, the global pin weights and a
 * per-column projection, and packs them into the mapping. The fast road keeps corner rows in
 * coordinate arrays for the wave_rows.cpp entries; the plain road writes SamplePoint arrays. In
 * area mode a row's lower corners are reused as the next row's upper corners.
 */
#include "filters/wave.h"

#include <algorithm>
#include <utility>

#include "engine/box_sum.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/pin_weights.h"
#include "engine/trig.h"
#include "filters/warp_field.h"
#include "filters/wave_rows.h"
#include "filters/waveform.h"
#include "platform/memory.h"

namespace korvo {
namespace {

// Row y's share of the projection onto the direction of travel; a field row y is frame row 2y, so
// y = 3 in a field gives 6 times sin.
float RowTerm(int32_t y, bool field, double sin) noexcept {
  const double frameRow = field ? 2.0 * y : static_cast<double>(y);
  return static_cast<float>(frameRow * sin);
}

}  // namespace

void RenderWave(const ImageBuffer& source, ImageBuffer& destination, float waveHeight,
                float angularWaveHeight, float waveWidth, float waveAngle, float phase,
                uint32_t waveform, int32_t pinMode, float chaos, int32_t antialias,
                float chaosBlend, uint8_t field, int32_t quality, int32_t intensity) noexcept {
  const DistortionArea area = PrepareDistortionArea(source, destination);
  if (area.Empty()) return;
  const int32_t W = area.sourceWidth;
  const int32_t H = area.sourceHeight;
  const int32_t width = area.width;
  const int32_t height = area.height;

  // Intensity must adjust the three parameters before span, along and across are derived from them
  // below.
  ApplyRippleIntensity(intensity, waveHeight, angularWaveHeight, waveWidth);
  AtanTable().BuildAtan();
  const int32_t mode = DistortionSamplingMode(quality, antialias);
  PrepareDistortionWaveTables(waveform, chaos, chaosBlend);

  // Below one pixel (or not a number) the wavelength counts as one pixel:
  // half a period never spans less than a pixel.
  double span = static_cast<double>(W) * waveWidth;
  if (!(span >= 1.0)) span = 1.0;
  // Degrees of waveform per pixel of travel: W = 720 and waveWidth = 0.5 give span 360 and k =
  // 0.5.
  const float k = static_cast<float>(180.0 / span);
  // W / 2 is integer division: W = 101 gives 50, so a waveHeight of 0.1 gives along = 5 pixels.
  const float along = static_cast<float>(static_cast<double>(waveHeight) * (W / 2));
  const float across = static_cast<float>(static_cast<double>(angularWaveHeight) * (W / 2));
  // s and c are the sine and cosine of the angle from one table; angle 0 gives s = 0 and c = 1, so
  // only the column moves the wave.
  const float s = WaveTableLookup(waveAngle, SineWaveTable());
  const float c =
      WaveTableLookup(static_cast<float>(static_cast<double>(waveAngle) + 90.0), SineWaveTable());

  // W + 1 entries hold the width + 1 corners area mode maps per row, since the area's width never
  // exceeds W.
  SamplePoint* upper = AllocArray<SamplePoint>(static_cast<size_t>(W) + 1);
  SamplePoint* lower = AllocArray<SamplePoint>(static_cast<size_t>(W) + 1);
  float* projection = AllocArray<float>(static_cast<size_t>(W) + 1);
  auto release = [&]() {
    FreeBytes(upper);
    FreeBytes(lower);
    FreeBytes(projection);
  };
  // ClearOutsideArea has not run yet, so on this return the destination is still as it was.
  if (!upper || !lower || !projection) {
    Host().ReportMemoryError();
    release();
    return;
  }
  for (int32_t x = 0; x <= width; ++x)
    projection[x] = static_cast<float>(static_cast<double>(x) * c);
  // One weight per source corner, (H + 1) by (W + 1); on failure the render stops before the
  // destination is touched.
  if (!BuildPinWeights(pinMode, H + 1, W + 1)) {
    release();
    return;
  }

  const PointSampler sampler = DistortionSampler(
      source, area, field,
      mode == kDistortionSampleNearest ? kPointSampleNearest : kPointSampleBilinear);

  // The mapping points at locals (projection, sampler), so it lives only as long as this call.
  const WaveMapping map{projection,
                        &DistortionWaveTable(),
                        &sampler,
                        k,
                        phase,
                        along,
                        across,
                        c,
                        s,
                        field != 0,
                        pinMode != 0,
                        PinColumnWeights(),
                        PinColumnCount(),
                        PinRowWeights(),
                        PinRowCount()};

  // The fast road's corner rows, by coordinate; without them (or without
  // the CPU for it) the render takes the plain road.
  float* coordinates = nullptr;
  int32_t* insides = nullptr;
  if (FastPaths::enabled && WaveRowsFast()) {
    // Five strides of floats: v and h for the upper and lower corner rows, then the w row of
    // values; insides holds the two rows' flags.
    coordinates = AllocArray<float>(5 * (static_cast<size_t>(W) + 1));
    insides = AllocArray<int32_t>(2 * (static_cast<size_t>(W) + 1));
  }
  // If either buffer is missing the plain road is taken and releaseFast frees what was had.
  const bool fast = coordinates && insides;
  const size_t stride = static_cast<size_t>(W) + 1;
  WaveCornerRow upperCorners, lowerCorners;  // no arithmetic on null arrays
  if (fast) upperCorners = {coordinates, coordinates + stride, insides};
  if (fast) lowerCorners = {coordinates + 2 * stride, coordinates + 3 * stride, insides + stride};
  WaveRowValues values;
  values.w = fast ? coordinates + 4 * stride : nullptr;
  auto releaseFast = [&]() {
    FreeBytes(coordinates);
    FreeBytes(insides);
  };

  ClearOutsideArea(destination, area);
  // Footprints can be as large as the waves make them.
  const SummedAreaScope tables(source);
  // Whole rows are sampled in one call only when RunsMayRead allows it for this source and
  // destination.
  const bool runs = RunsMayRead(source, destination);
  for (int32_t y = 0; y < height; ++y) {
    // An abort stops before row y is written; the cleanup below still runs.
    if (Host().CheckAbortWithImage(destination)) break;
    Pixel* out = destination.RowPixels(y);
    const float r0 = RowTerm(y, map.field, s);
    if (mode != kDistortionSampleArea) {
      // Nearest on the fast road maps only into the corner arrays (out is null) and samples from
      // them.
      if (fast && runs && mode == kDistortionSampleNearest) {
        if (width > 0) MapWaveRowFast(map, y, 0, width - 1, r0, nullptr, lowerCorners, &values);
        SampleWaveNearest(out, sampler, lowerCorners, width);
        continue;
      }
      if (width > 0) {
        if (fast) {
          // The bilinear run reads the points themselves.
          MapWaveRowFast(map, y, 0, width - 1, r0, lower, WaveCornerRow{}, &values);
        } else {
          map.MapRow(y, 0, width - 1, r0, lower);
        }
      }
      // Bilinear with runs goes through BilinearRun; any other point mode falls to the per-pixel
      // loop.
      if (runs && mode != kDistortionSampleNearest) {
        sampler.BilinearRun(lower, width, out);
        continue;
      }
      for (int32_t x = 0; x < width; ++x) {
        const SamplePoint& p = lower[x];
        // A point off the source becomes transparent and is never sampled.
        if (!p.inBounds) {
          out[x] = kPixelTransparent;
        } else if (mode == kDistortionSampleNearest) {
          sampler.Nearest(p.v, p.h, out[x]);
        } else {
          sampler.Bilinear(p.v, p.h, out[x]);
        }
      }
      continue;
    }
    // Area: each pixel is the footprint of its four mapped corners. The
    // lower corners of a row are the upper corners of the next one.
    const float r1 = RowTerm(y + 1, map.field, s);
    // Row 0 maps its upper corners once; every later row maps only its lower corners, so height
    // rows cost height + 1 corner rows.
    if (fast && runs) {
      if (y == 0) MapWaveRowFast(map, y, 0, width, r0, nullptr, upperCorners, &values);
      MapWaveRowFast(map, y + 1, 0, width, r1, nullptr, lowerCorners, &values);
      SampleWaveCells(out, source, upperCorners, lowerCorners, width);
      // Swaps the pointers in the two structs, not the arrays, so the next row's upper corners are
      // this row's lower ones.
      std::swap(upperCorners, lowerCorners);
      continue;
    }
    if (y == 0) map.MapRow(y, 0, width, r0, upper);
    map.MapRow(y + 1, 0, width, r1, lower);
    // Cells 0..width - 1 read corners x and x + 1, which reach corner width.
    SampleCells(out, source, upper, lower, 0, width - 1, runs);
    std::swap(upper, lower);
  }

  // The abort break also reaches here, so every buffer and the global pin weights are freed.
  releaseFast();
  release();
  FreePinWeights();
}

}  // namespace korvo
