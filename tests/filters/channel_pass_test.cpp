/*
 * Tests the channel pass: how the extraction codes map a pixel to one byte, how restoring copies
 * unnamed channels back from the source over the processed destination, and how the mix and alpha
 * modes rebuild rows from per-channel codes. Each case builds small images with the colortest
 * helpers, runs one pass and compares pixels. The last test arms one allocation failure at a time
 * while a pass is being built and checks that the failure is reported once and that later row
 * calls write nothing.
 */
#include "filters/channel_pass.h"

#include <gtest/gtest.h>

#include <vector>

#include "filters/color_processor.h"
#include "platform/memory.h"
#include "tests/filters/color_test_images.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using colortest::At;
using colortest::MakeImage;
using colortest::MakeRow;

// Pins both ends and the middle pair of the table so that any change to its values fails here
// before it shows up in the extraction results below.
TEST(ChannelPassTest, TentTable) {
  EXPECT_EQ(kTentTable[0], 0);
  EXPECT_EQ(kTentTable[1], 2);
  EXPECT_EQ(kTentTable[127], 254);
  EXPECT_EQ(kTentTable[128], 254);
  EXPECT_EQ(kTentTable[254], 2);
  EXPECT_EQ(kTentTable[255], 0);
}

TEST(ChannelPassTest, ExtractEverySource) {
  const Pixel p(200, 10, 100, 40);
  // Here luma is (770 + 15000 + 1160) >> 8 = 16930 >> 8 = 66, so the inverted-luma entry expects
  // 189.
  const int luma = (77 * 10 + 150 * 100 + 29 * 40) >> 8;
  // Pixel takes alpha first, so p has red 10, green 100, blue 40 and alpha 200; the expectations
  // list the codes in order: the channels, luma, white, black, the inverted colours and luma, then
  // four values derived from the channels.
  const int expected[kChannelSourceCount] = {10,  100, 40,         200, luma, 255, 0,  245,
                                             155, 215, 255 - luma, 20,  200,  80,  110};
  for (int code = 0; code < kChannelSourceCount; ++code) {
    // Each code gets a fresh row seeded with 77, so a code that wrote nothing would fail rather
    // than pass on a previous value.
    uint8_t row[1] = {77};
    ExtractChannel(row, &p, code, 1);
    EXPECT_EQ(row[0], expected[code]) << "code " << code;
  }
  uint8_t row[1] = {77};
  ExtractChannel(row, &p, 15, 1);
  EXPECT_EQ(row[0], 77);  // an unknown code writes nothing
}

// The destination after an inverting table pass over every pixel.
std::unique_ptr<ImageBuffer> Inverted(const ImageBuffer& source) {
  auto out = MakeImage(source.Width(), source.Height());
  for (int y = 0; y < source.Height(); ++y) {
    for (int x = 0; x < source.Width(); ++x) {
      const Pixel s = At(source, x, y);
      out->RowPixels(y)[x] = Pixel(s.alpha, 255 - s.red, 255 - s.green, 255 - s.blue);
    }
  }
  return out;
}

// The source is (90, 10, 20, 30) and the inverted destination is (90, 245, 235, 225): the named
// channels keep 245, 235 or 225 and the others return to 10, 20 or 30. Difference gives |245 − 10|
// = 235 and so on, while the alpha, RGB and unknown codes leave the destination as it is.
TEST(ChannelPassTest, RestoreKeepsOnlyTheNamedChannels) {
  auto source = MakeRow({Pixel(90, 10, 20, 30)});
  const struct {
    int channels;
    Pixel expected;
  } cases[] = {
      {kChannelsRed, Pixel(90, 245, 20, 30)},
      {kChannelsGreen, Pixel(90, 10, 235, 30)},
      {kChannelsBlue, Pixel(90, 10, 20, 225)},
      {kChannelsRedGreen, Pixel(90, 245, 235, 30)},
      {kChannelsRedBlue, Pixel(90, 245, 20, 225)},
      {kChannelsGreenBlue, Pixel(90, 10, 235, 225)},
      {kChannelsDifference, Pixel(90, 235, 215, 195)},
      {kChannelsRgb, Pixel(90, 245, 235, 225)},
      {kChannelsAlpha, Pixel(90, 245, 235, 225)},
      {42, Pixel(90, 245, 235, 225)},
  };
  for (const auto& c : cases) {
    // The destination is rebuilt for each case because Run writes into it.
    auto destination = Inverted(*source);
    ChannelPass pass(*source, *destination, c.channels);
    EXPECT_TRUE(pass.IsOk());
    pass.Run();
    EXPECT_EQ(At(*destination, 0, 0), c.expected) << "channels " << c.channels;
  }
}

TEST(ChannelPassTest, DifferenceOfAnUnchangedPixelIsBlackWithTheSourceAlpha) {
  auto source = MakeRow({Pixel(77, 10, 200, 30)});
  auto destination = MakeRow({Pixel(12, 10, 200, 30)});
  // The source alpha 77 and the destination alpha 12 differ, so the result shows which of the two
  // the difference keeps.
  ChannelPass pass(*source, *destination, kChannelsDifference);
  pass.Run();
  EXPECT_EQ(At(*destination, 0, 0), Pixel(12, 0, 0, 0));  // alpha is never touched
}

// The source is 3 × 4 and the destination 5 × 2, so only the 3 × 2 overlap is restored; column 3
// lies past the source's width and keeps its 9s.
TEST(ChannelPassTest, RestoreWorksOverTheCommonArea) {
  auto source = MakeImage(3, 4, Pixel(1, 2, 3, 4));
  auto destination = MakeImage(5, 2, Pixel(9, 9, 9, 9));
  ChannelPass pass(*source, *destination, kChannelsRed);
  pass.Run();
  EXPECT_EQ(At(*destination, 2, 1), Pixel(9, 9, 3, 4));
  EXPECT_EQ(At(*destination, 3, 1), Pixel(9, 9, 9, 9));
}

TEST(ChannelPassTest, RecomposeAndExtractAlpha) {
  auto source = MakeRow({Pixel(40, 10, 20, 30), Pixel(200, 255, 128, 0)});
  auto destination = MakeImage(2, 1);
  // Each entry names the source code for red, green, blue and alpha in turn, so codes 0 to 3
  // rebuild the pixel unchanged.
  const int32_t identity[4] = {0, 1, 2, 3};
  ChannelPass same(*source, *destination, identity, color_kind::kChannelMix);
  ASSERT_TRUE(same.IsOk());
  Pixel out[2];
  same.RecomposeRow(source->RowPixels(0), out, 2);
  EXPECT_EQ(out[0], At(*source, 0, 0));
  EXPECT_EQ(out[1], At(*source, 1, 0));

  // Green feeds all three colours: the first pixel's green 20 gives (40, 20, 20, 20) and the
  // second's 128 gives grey 128.
  const int32_t grey[4] = {1, 1, 1, 3};
  ChannelPass g(*source, *destination, grey, color_kind::kChannelMix);
  g.RecomposeRow(source->RowPixels(0), out, 2);
  EXPECT_EQ(out[0], Pixel(40, 20, 20, 20));
  EXPECT_EQ(out[1], Pixel(200, 128, 128, 128));

  // Codes outside the sources take the row's own channel.
  const int32_t odd[4] = {-1, 99, 2, 15};
  ChannelPass o(*source, *destination, odd, color_kind::kChannelMix);
  o.RecomposeRow(source->RowPixels(0), out, 2);
  EXPECT_EQ(out[0], At(*source, 0, 0));

  // Code 14 only replaces alpha in this mode: alpha 40 becomes 80 and alpha 200 becomes 110, and
  // the colours pass through.
  const int32_t tent[4] = {14, 14, 14, 14};
  ChannelPass a(*source, *destination, tent, color_kind::kChannelAlpha);
  a.ExtractAlphaRow(source->RowPixels(0), out, 2);
  EXPECT_EQ(out[0], Pixel(80, 10, 20, 30));
  EXPECT_EQ(out[1], Pixel(110, 255, 128, 0));
}

TEST(ChannelPassTest, ExtractionAllocationFailure) {
  auto source = MakeRow({Pixel(), Pixel()});
  auto destination = MakeImage(2, 1);
  const int32_t codes[4] = {0, 1, 2, 3};
  // Makes each of the first four allocations fail in turn while the pass is built; arming −1 stops
  // the failures before the assertions run.
  for (int k = 0; k < 4; ++k) {
    // The fake services live for one iteration, so memoryErrors counts only this construction's
    // failure.
    testing::FakeServices services;
    ArmAllocationFailure(k);
    ChannelPass pass(*source, *destination, codes, color_kind::kChannelMix);
    ArmAllocationFailure(-1);
    EXPECT_TRUE(pass.Failed());
    EXPECT_EQ(services.memoryErrors, 1);
    // Seeding the row with ones shows that a failed pass writes nothing.
    Pixel out[2] = {Pixel(1, 1, 1, 1), Pixel(1, 1, 1, 1)};
    pass.RecomposeRow(source->RowPixels(0), out, 2);
    EXPECT_EQ(out[0], Pixel(1, 1, 1, 1));
  }
}

}  // namespace
}  // namespace korvo
