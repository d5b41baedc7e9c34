// The composites' fast row kernels against their plain per-pixel road on
// random pictures: runs of clear, opaque and part-transparent pixels, every
// opacity class and alpha mode, widths that are not a multiple of four,
// clipped and offset rectangles.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/image_buffer.h"
#include "tests/support/fake_services.h"
#include "tests/support/roads.h"

namespace korvo {
namespace {

// Alpha in runs, so that whole blocks of clear and of opaque pixels occur.
void FillRandom(ImageBuffer& image, std::mt19937& rng) {
  // runAlpha is the alpha of the current run and run counts the pixels it still covers; starting
  // run at 0 makes the very first pixel draw a new run.
  uint8_t runAlpha = 0;
  int32_t run = 0;
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      // The counter is not reset per row, so runs carry across row ends; a draw of r covers r + 1
      // pixels (1 to 12).
      if (run-- <= 0) {
        run = static_cast<int32_t>(rng() % 12);
        // Kind 0 gives a clear run, 1 an opaque run, and 2 or 3 a random alpha, so half the runs
        // are usually part-transparent.
        const uint32_t kind = rng() % 4;
        runAlpha = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(rng());
      }
      // About one pixel in 16 takes its own random alpha, breaking single pixels out of a run.
      const uint8_t a = rng() % 16 == 0 ? static_cast<uint8_t>(rng()) : runAlpha;
      row[x] = Pixel(a, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()),
                     static_cast<uint8_t>(rng()));
    }
  }
}

using korvo::testing::PictureOf;
using korvo::testing::SameOnEveryRoad;

TEST(CompositeFastPaths, LitCompositeWithoutLightMatchesThePlainRoad) {
  korvo::testing::FakeServices services;
  std::mt19937 rng(14);
  // The bounds 0 and 255, values just inside them, and values outside 0..255.
  const int16_t opacities[] = {255, 254, 128, 1, 0, -7, 300};
  for (int trial = 0; trial < 400; ++trial) {
    // Widths 1 to 37, so most are not a multiple of four; heights 1 to 9.
    const int16_t w = static_cast<int16_t>(1 + rng() % 37);
    const int16_t h = static_cast<int16_t>(1 + rng() % 9);
    ImageBuffer source(ShortRect(0, 0, h, w));
    ImageBuffer background(
        ShortRect(0, 0, static_cast<int16_t>(h + 3), static_cast<int16_t>(w + 5)));
    FillRandom(source, rng);
    FillRandom(background, rng);
    ImageBuffer out(background.Bounds());
    // Top in -3..3 and left in -5..5: a negative offset pushes the destination past the
    // background's top or left edge.
    const int16_t top = static_cast<int16_t>(static_cast<int32_t>(rng() % 7) - 3);
    const int16_t left = static_cast<int16_t>(static_cast<int32_t>(rng() % 11) - 5);
    const ShortRect sourceRect(0, 0, h, w);
    const ShortRect destRect(top, left, static_cast<int16_t>(top + h),
                             static_cast<int16_t>(left + w));
    const int16_t opacity = opacities[rng() % 7];
    const int16_t mode = static_cast<int16_t>(rng() % 4);
    // The lambda copies the background into out before each composite, so every road starts from
    // the same pixels whatever an earlier road wrote.
    ASSERT_TRUE(SameOnEveryRoad([&] {
      out.CopyPixels(background);
      source.CompositeLit(out, sourceRect, destRect, opacity, mode, 0, nullptr);
      return PictureOf(out);
    })) << "trial "
        << trial << " opacity " << opacity << " mode " << mode << " size " << w << "x" << h;
  }
}

TEST(CompositeFastPaths, CentredCompositeMatchesThePlainRoad) {
  korvo::testing::FakeServices services;
  std::mt19937 rng(41);
  for (int trial = 0; trial < 400; ++trial) {
    const int16_t w = static_cast<int16_t>(1 + rng() % 37);
    const int16_t h = static_cast<int16_t>(1 + rng() % 9);
    ImageBuffer shape(ShortRect(0, 0, h, w));
    // The output is 1 to 41 wide and 1 to 11 high, so it may be smaller or larger than the shape
    // on either axis.
    const int16_t dw = static_cast<int16_t>(1 + rng() % 41);
    const int16_t dh = static_cast<int16_t>(1 + rng() % 11);
    ImageBuffer background(ShortRect(0, 0, dh, dw));
    FillRandom(shape, rng);
    FillRandom(background, rng);
    ImageBuffer out(background.Bounds());
    // Alpha is 255 half the time and random otherwise.
    Pixel colour(static_cast<uint8_t>(rng() % 2 == 0 ? 255 : rng()), static_cast<uint8_t>(rng()),
                 static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
    ASSERT_TRUE(SameOnEveryRoad([&] {
      out.CopyPixels(background);
      shape.CompositeCentered(out, colour, 0);
      return PictureOf(out);
    })) << "trial "
        << trial;
  }
}

}  // namespace
}  // namespace korvo
