// The Page Turn plug-in through its `main`, with the recording fake host.
#include <gtest/gtest.h>

#include <vector>

#include "engine/image_buffer.h"
#include "engine/page_curl.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_services.h"

namespace korvo::testing {
namespace {

enum : int32_t {
  kFlapTransparency = 1,
  kFlapRadius = 2,
  kOffset = 3,
  kDirection = 4,
  kLight = 5,
  kShadow = 6,
  kBackImage = 7,
};

bool Same(const PF_Pixel& a, const PF_Pixel& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

class PageTurnPluginTest : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 16;
  static constexpr int32_t kHeight = 12;

  void SetUp() override {
    ASSERT_TRUE(module_.Loaded()) << module_.Error();
    host_.Call(module_.Entry(), PF_Cmd_PARAMS_SETUP);
    ASSERT_EQ(host_.out.num_params, 8);
    host_.UseAddedParams();
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) host_.InputPixel(x, y) = InputAt(x, y);
  }
  static PF_Pixel InputAt(int32_t x, int32_t y) {
    return PF_Pixel{255, uint8_t(x * 16), uint8_t(y * 20), uint8_t((x * 37 + y * 11) & 0xff)};
  }
  std::vector<PF_Pixel> Render() {
    host_.ClearRecords();
    host_.out.out_flags = 0;
    host_.Call(module_.Entry(), PF_Cmd_RENDER);
    std::vector<PF_Pixel> pixels;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) pixels.push_back(host_.OutputPixel(x, y));
    return pixels;
  }
  std::vector<PF_Pixel> Input() {
    std::vector<PF_Pixel> pixels;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) pixels.push_back(InputAt(x, y));
    return pixels;
  }
  static bool Equal(const std::vector<PF_Pixel>& a, const std::vector<PF_Pixel>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!Same(a[i], b[i])) return false;
    return true;
  }
  void SetSlider(int32_t index, double value) {
    host_.Params()[index].u.fd.value = static_cast<PF_Fixed>(value * 65536.0);
  }
  void SetAngle(int32_t index, double degrees) {
    host_.Params()[index].u.ad.value = static_cast<PF_Fixed>(degrees * 65536.0);
  }
  // The checkout made, and its check-in with the same record.
  void ExpectBalanced() {
    ASSERT_EQ(host_.checkouts.size(), 1u);
    EXPECT_EQ(host_.checkouts[0].index, kBackImage);
    EXPECT_EQ(host_.checkouts[0].whatTime, host_.in.what_time);
    EXPECT_EQ(host_.checkouts[0].timeStep, host_.in.time_step);
    EXPECT_EQ(host_.checkouts[0].timeScale, host_.in.time_scale);
    ASSERT_EQ(host_.checkins.size(), 1u);
    EXPECT_EQ(host_.checkins[0].param, host_.checkouts[0].param);
  }

  PluginModule module_{DefaultPluginDir(), "KorvoFXPageTurn"};
  FakeHost host_{kWidth, kHeight};
};

TEST_F(PageTurnPluginTest, OffsetZeroGivesTheInputBack) {
  SetSlider(kOffset, 0.0);
  for (int32_t quality : {PF_Quality_LO, PF_Quality_HI}) {
    for (double direction : {0.0, 90.0, 135.0, 300.0}) {
      host_.in.quality = quality;
      SetAngle(kDirection, direction);
      EXPECT_TRUE(Equal(Render(), Input())) << quality << " " << direction;
      ExpectBalanced();
    }
  }
}

TEST_F(PageTurnPluginTest, RendersTheCurlOfItsParameters) {
  // The host shows the engine's direction plus 90.
  SetAngle(kDirection, 90.0);
  SetSlider(kLight, 40.0);
  SetSlider(kShadow, 70.0);
  SetSlider(kFlapTransparency, 80.0);
  SetSlider(kOffset, 45.0);
  SetSlider(kFlapRadius, 30.0);
  for (int32_t quality : {PF_Quality_LO, PF_Quality_HI}) {
    host_.in.quality = quality;
    const std::vector<PF_Pixel> got = Render();

    FakeServices services;
    ImageBuffer input(ShortRect(0, 0, kHeight, kWidth));
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const PF_Pixel p = InputAt(x, y);
        input.RowPixels(y)[x] = Pixel(p.alpha, p.red, p.green, p.blue);
      }
    }
    ImageBuffer expected(ShortRect(0, 0, kHeight, kWidth));
    expected.Fill(kPixelTransparent);
    RenderPageCurl(quality == PF_Quality_HI ? 2 : 1, 0, input, input, expected, 40, 70, 20, 45,
                   30, 0);
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const Pixel e = expected.GetPixel(y, x);
        EXPECT_TRUE(Same(got[y * kWidth + x], PF_Pixel{e.alpha, e.red, e.green, e.blue}))
            << quality << ": " << x << "," << y;
      }
    }
  }
}

TEST_F(PageTurnPluginTest, ABackLayerShowsOnTheFlapAndIsCheckedIn) {
  SetSlider(kLight, 0.0);
  SetSlider(kFlapRadius, 10.0);  // a thin roll: the flap lies flat over the page
  const std::vector<PF_Pixel> ownBack = Render();
  ExpectBalanced();
  host_.SetCheckoutLayer(kBackImage, kWidth, kHeight, PF_Pixel{255, 0, 0, 255});
  const std::vector<PF_Pixel> blueBack = Render();
  ExpectBalanced();
  int blue = 0;
  for (const PF_Pixel& p : blueBack) blue += Same(p, PF_Pixel{255, 0, 0, 255}) ? 1 : 0;
  EXPECT_GT(blue, 0);
  EXPECT_FALSE(Equal(ownBack, blueBack));
}

TEST_F(PageTurnPluginTest, ABackLayerThatCannotBeBoundFallsBackToTheInput) {
  const std::vector<PF_Pixel> ownBack = Render();
  host_.SetCheckoutLayer(kBackImage, 5000, 1, PF_Pixel{255, 0, 0, 255});  // too wide
  EXPECT_TRUE(Equal(Render(), ownBack));
  ExpectBalanced();
}

TEST_F(PageTurnPluginTest, AFailingCheckoutRendersNothingAndChecksNothingIn) {
  host_.checkoutResult = PF_Err_OUT_OF_MEMORY;
  const std::vector<PF_Pixel> out = Render();
  for (const PF_Pixel& p : out) EXPECT_TRUE(Same(p, PF_Pixel{0, 0, 0, 0}));
  EXPECT_EQ(host_.checkouts.size(), 1u);
  EXPECT_EQ(host_.checkins.size(), 0u);
  EXPECT_EQ(host_.Count(HostCall::kProgress), 0);
}

TEST_F(PageTurnPluginTest, FlapTransparencyZeroHidesTheFlap) {
  SetSlider(kFlapRadius, 10.0);
  SetSlider(kFlapTransparency, 0.0);
  const std::vector<PF_Pixel> hidden = Render();
  // The same page with a back layer that is not there to see.
  SetSlider(kFlapTransparency, 100.0);
  host_.SetCheckoutLayer(kBackImage, kWidth, kHeight, PF_Pixel{0, 255, 255, 255});
  EXPECT_TRUE(Equal(Render(), hidden));
  // A visible flap changes the picture.
  host_.SetCheckoutLayer(kBackImage, kWidth, kHeight, PF_Pixel{255, 0, 200, 0});
  EXPECT_FALSE(Equal(Render(), hidden));
}

}  // namespace
}  // namespace korvo::testing
