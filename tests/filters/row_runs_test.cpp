// The distortions read a row's footprints (best quality) and bilinear
// points (draft) as runs: the renders must be the ones that reading one at a
// time gives, on random settings (pins, stretches, fields, heights that fold
// the picture).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "engine/area_sampler.h"
#include "filters/bulge.h"
#include "filters/ripple.h"
#include "filters/wave.h"
#include "filters/waveform.h"
#include "tests/filters/distortion_fixture.h"
#include "tests/support/fake_services.h"
#include "tests/support/roads.h"

namespace korvo {
namespace {

using testing::MakeImage;
using testing::PatternImage;
using testing::SamePixels;

// Renders with and without row runs and compares the two.
template <typename Render>
void ExpectRunsLikeSingles(Render&& render, int i) {
  const auto source = PatternImage(71, 53);
  // Some alpha, so that the clipped boxes' colour and alpha divide apart.
  for (int32_t y = 0; y < source->Height(); y += 3) source->RowPixels(y)[y % 71].alpha = 40;
  const auto runs = MakeImage(71, 53);
  const auto single = MakeImage(71, 53);
  {
    const testing::RowRunsScope rowRuns(true);
    render(*source, *runs);
  }
  {
    const testing::RowRunsScope rowRuns(false);
    render(*source, *single);
  }
  ASSERT_TRUE(SamePixels(*runs, *single)) << "case " << i;
}

class RowRunsTest : public ::testing::Test {
 protected:
  testing::FakeServices services_;
  std::mt19937 rng_{27};
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }
};

TEST_F(RowRunsTest, BulgeRendersLikeSingleSamples) {
  for (int i = 0; i < 40; ++i) {
    const float height = Uniform(-1.0f, 1.0f), perspective = Uniform(0.0f, 1.0f);
    const float radius = Uniform(0.05f, 0.9f), angle = Uniform(-180.0f, 180.0f);
    const float stretch = Uniform(0.3f, 3.0f), taper = Uniform(0.0f, 100.0f);
    const int32_t pin = static_cast<int32_t>(rng_() % 4);
    const float cx = Uniform(-0.2f, 1.2f), cy = Uniform(-0.2f, 1.2f);
    const uint8_t field = static_cast<uint8_t>(rng_() % 3);
    const int32_t quality = rng_() % 2 ? 2 : 1;
    ExpectRunsLikeSingles(
        [&](const ImageBuffer& in, ImageBuffer& out) {
          RenderBulge(in, out, height, perspective, radius, angle, stretch, taper, pin, cx, cy, 0,
                      field, quality);
        },
        i);
  }
}

TEST_F(RowRunsTest, WaveRendersLikeSingleSamples) {
  for (int i = 0; i < 40; ++i) {
    const float height = Uniform(0.0f, 0.3f), angular = Uniform(0.0f, 0.2f);
    const float width = Uniform(0.02f, 0.5f), angle = Uniform(-180.0f, 180.0f);
    const float phase = Uniform(0.0f, 360.0f);
    const int32_t pin = static_cast<int32_t>(rng_() % 4);
    const uint8_t field = static_cast<uint8_t>(rng_() % 3);
    const int32_t intensity = static_cast<int32_t>(rng_() % 3);
    const int32_t quality = rng_() % 2 ? 2 : 1;
    const int32_t antialias = static_cast<int32_t>(rng_() % 3);
    ExpectRunsLikeSingles(
        [&](const ImageBuffer& in, ImageBuffer& out) {
          RenderWave(in, out, height, angular, width, angle, phase, kWaveSine, pin, 1.0f, antialias,
                     0.0f, field, quality, intensity);
        },
        i);
  }
}

TEST_F(RowRunsTest, RippleRendersLikeSingleSamples) {
  for (int i = 0; i < 40; ++i) {
    const float height = Uniform(0.0f, 0.3f), angular = Uniform(0.0f, 0.3f);
    const float width = Uniform(0.01f, 0.5f), radius = Uniform(0.1f, 1.5f);
    const float stretch = Uniform(0.5f, 2.0f), angle = Uniform(-180.0f, 180.0f);
    const float phase = Uniform(0.0f, 360.0f);
    const int32_t pin = static_cast<int32_t>(rng_() % 4);
    const int32_t twirl = static_cast<int32_t>(rng_() % 4);
    const float cx = Uniform(0.0f, 1.0f), cy = Uniform(0.0f, 1.0f);
    const uint8_t field = static_cast<uint8_t>(rng_() % 3);
    const int32_t intensity = static_cast<int32_t>(rng_() % 3);
    const int32_t quality = rng_() % 2 ? 2 : 1;
    const int32_t antialias = static_cast<int32_t>(rng_() % 3);
    ExpectRunsLikeSingles(
        [&](const ImageBuffer& in, ImageBuffer& out) {
          RenderPlugInRipple(in, out, height, angular, width, radius, stretch, angle, phase,
                             kWaveSine, pin, twirl, cx, cy, 1.0f, antialias, field, 0.0f, quality,
                             intensity);
        },
        i);
  }
}

}  // namespace
}  // namespace korvo
