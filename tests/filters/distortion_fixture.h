// Small images for the distortion tests: a gradient whose pixels tell where
// they were read from, a busy pattern, and comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "engine/point_sampler.h"
#include "platform/memory.h"
#include "tests/support/fake_services.h"
#include "tests/support/image_compare.h"

namespace korvo::testing {

// Each gradient pixel step adds this much to red (per column) and green (per
// row), so a bilinear read at (v, h) gives green / kStep = v and red / kStep
// = h to within 1 / kStep.
inline constexpr int32_t kGradientStep = 4;

inline std::unique_ptr<ImageBuffer> MakeImage(int32_t width, int32_t height) {
  auto image = std::make_unique<ImageBuffer>(
      ShortRect(0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)));
  EXPECT_TRUE(image->HasPixels());
  return image;
}

inline void FillGradient(ImageBuffer& image) {
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      row[x] = Pixel(255, static_cast<uint8_t>(x * kGradientStep),
                     static_cast<uint8_t>(y * kGradientStep), 90);
    }
  }
}

// Opaque pixels that differ from all their neighbours.
inline void FillPattern(ImageBuffer& image) {
  uint32_t state = 12345;
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      state = state * 1103515245u + 12345u;
      const uint8_t r = static_cast<uint8_t>(state >> 16);
      const uint8_t g = static_cast<uint8_t>(state >> 24);
      row[x] = Pixel(255, r, g, static_cast<uint8_t>((x * 37 + y * 11) & 0xff));
    }
  }
}

inline std::unique_ptr<ImageBuffer> FilledImage(int32_t width, int32_t height, Pixel fill) {
  auto image = MakeImage(width, height);
  image->Fill(fill);
  return image;
}
inline std::unique_ptr<ImageBuffer> GradientImage(int32_t width, int32_t height) {
  auto image = MakeImage(width, height);
  FillGradient(*image);
  return image;
}
inline std::unique_ptr<ImageBuffer> PatternImage(int32_t width, int32_t height) {
  auto image = MakeImage(width, height);
  FillPattern(*image);
  return image;
}

// A sampler of the whole of `source` (one field of it when `field` is 1 or
// 2), transparent outside.
inline PointSampler SamplerFor(const ImageBuffer& source, uint8_t field = 0) {
  PointSampler s;
  s.source = &source;
  s.width = source.Width();
  s.height = source.Height();
  s.fields = field;
  s.outside = kPixelTransparent;
  return s;
}

inline Pixel At(const ImageBuffer& image, int32_t y, int32_t x) { return image.RowPixels(y)[x]; }

inline bool SamePixels(const ImageBuffer& a, const ImageBuffer& b) { return SameImage(a, b); }

// The largest difference of any channel of any pixel.
inline int32_t MaxChannelDifference(const ImageBuffer& a, const ImageBuffer& b) {
  int32_t worst = 0;
  for (int32_t y = 0; y < a.Height(); ++y) {
    for (int32_t x = 0; x < a.Width(); ++x) {
      const Pixel p = At(a, y, x);
      const Pixel q = At(b, y, x);
      const int32_t d[4] = {p.alpha - q.alpha, p.red - q.red, p.green - q.green, p.blue - q.blue};
      for (int32_t v : d) worst = std::max(worst, v < 0 ? -v : v);
    }
  }
  return worst;
}

// Where a gradient pixel was read from: (row, column).
struct ReadPosition {
  double v;
  double h;
};
inline ReadPosition Decode(const Pixel& p) {
  return {static_cast<double>(p.green) / kGradientStep, static_cast<double>(p.red) / kGradientStep};
}

// Checks every pixel of `out` (rendered from a gradient) whose expected read
// lies well inside the source: it is opaque (bilinear weights may sum just
// below 1) and decodes to that read. `expected(y, x)` answers where pixel
// (y, x) reads, or nothing where the test cannot tell. Answers how many of
// the checked pixels moved by more than a pixel.
template <typename ExpectedRead>
int32_t ExpectReadsAsComputed(const ImageBuffer& out, ExpectedRead expected) {
  const int32_t W = out.Width();
  const int32_t H = out.Height();
  int32_t moved = 0;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const std::optional<ReadPosition> want = expected(y, x);
      if (!want || want->v < 0.5 || want->v > H - 1.5 || want->h < 0.5 || want->h > W - 1.5)
        continue;
      const Pixel p = At(out, y, x);
      EXPECT_GE(p.alpha, 254) << y << "," << x;
      const ReadPosition got = Decode(p);
      EXPECT_NEAR(got.v, want->v, 0.3) << "row of " << y << "," << x;
      EXPECT_NEAR(got.h, want->h, 0.3) << "column of " << y << "," << x;
      if (std::hypot(want->v - y, want->h - x) > 1.0) ++moved;
    }
  }
  return moved;
}

// Every pixel of `image` is `value`.
inline void ExpectEvery(const ImageBuffer& image, Pixel value) {
  for (int32_t y = 0; y < image.Height(); ++y) {
    for (int32_t x = 0; x < image.Width(); ++x) ASSERT_EQ(At(image, y, x), value) << y << "," << x;
  }
}

// A destination of another size than the source: where both have pixels it
// holds `common` (the render at the source's size), elsewhere transparent.
inline void ExpectCommonAreaThenTransparent(const ImageBuffer& out, const ImageBuffer& common) {
  for (int32_t y = 0; y < out.Height(); ++y) {
    for (int32_t x = 0; x < out.Width(); ++x) {
      const Pixel want =
          (y < common.Height() && x < common.Width()) ? At(common, y, x) : kPixelTransparent;
      ASSERT_EQ(At(out, y, x), want)
          << out.Width() << "x" << out.Height() << " at " << y << "," << x;
    }
  }
}

// A render stopped at poll `stopAt`, which falls on destination row `k`:
// a host that only stops keeps the rows drawn before k (as in `full`) and
// leaves the rest untouched; the single-effect framework clears the whole
// destination. `render(destination)` renders into a destination of the
// size of `full`.
template <typename RenderInto>
void ExpectStopAtRow(FakeServices& services, RenderInto render, const ImageBuffer& full,
                     int64_t stopAt, int32_t k) {
  const Pixel sentinel(1, 2, 3, 4);
  auto kept = FilledImage(full.Width(), full.Height(), sentinel);
  services.polls = 0;
  services.stopAtPoll = stopAt;
  services.clearOnStop = false;
  render(*kept);
  EXPECT_EQ(services.polls, stopAt + 1);
  for (int32_t y = 0; y < full.Height(); ++y) {
    for (int32_t x = 0; x < full.Width(); ++x) {
      ASSERT_EQ(At(*kept, y, x), y < k ? At(full, y, x) : sentinel) << y << "," << x;
    }
  }
  auto cleared = FilledImage(full.Width(), full.Height(), sentinel);
  services.polls = 0;
  services.clearOnStop = true;
  render(*cleared);
  EXPECT_EQ(services.polls, stopAt + 1);
  ExpectEvery(*cleared, kPixelTransparent);
  services.stopAtPoll = -1;
}

// The distortions' tests: host services bound, and no allocation failure
// left armed for the next test.
class DistortionTest : public ::testing::Test {
 protected:
  void TearDown() override { ArmAllocationFailure(-1); }
  FakeServices services_;
};

}  // namespace korvo::testing
