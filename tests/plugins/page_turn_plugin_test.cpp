// The Page Turn plug-in through its `main`, with the recording fake host.
#include <gtest/gtest.h>

#include <vector>

#include "engine/image_buffer.h"
#include "engine/page_curl.h"
#include "tests/plugins/plugin_fixture.h"
#include "tests/support/fake_services.h"

namespace korvo::testing {
namespace {

// Parameter indices in the order Page Turn adds them, after the input layer at 0.
enum : int32_t {
  kFlapTransparency = 1,
  kFlapRadius = 2,
  kOffset = 3,
  kDirection = 4,
  kLight = 5,
  kShadow = 6,
  kBackImage = 7,
};

class PageTurnPluginTest : public PluginTest<16, 12> {
 protected:
  // The 8 is the input plus the seven added parameters.
  PageTurnPluginTest() : PluginTest("KorvoFXPageTurn", 8, &CoarseSteps) {}

  // The checkout made, and its check-in with the same record.
  void ExpectBalanced() {
    // Each render is expected to make exactly one checkout, of the back image layer at the
    // render's own time, step and scale, and to check in the very parameter that the checkout
    // returned.
    ASSERT_EQ(host_.checkouts.size(), 1u);
    EXPECT_EQ(host_.checkouts[0].index, kBackImage);
    EXPECT_EQ(host_.checkouts[0].whatTime, host_.in.what_time);
    EXPECT_EQ(host_.checkouts[0].timeStep, host_.in.time_step);
    EXPECT_EQ(host_.checkouts[0].timeScale, host_.in.time_scale);
    ASSERT_EQ(host_.checkins.size(), 1u);
    EXPECT_EQ(host_.checkins[0].param, host_.checkouts[0].param);
  }
};

TEST_F(PageTurnPluginTest, OffsetZeroGivesTheInputBack) {
  // With no offset the page is not turned, so every direction at either quality must give the
  // input back unchanged.
  SetSlider(kOffset, 0.0);
  for (int32_t quality : {PF_Quality_LO, PF_Quality_HI}) {
    for (double direction : {0.0, 90.0, 135.0, 300.0}) {
      host_.in.quality = quality;
      SetAngle(kDirection, direction);
      EXPECT_TRUE(Equal(RenderPixels(), InputPixels())) << quality << " " << direction;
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
    // The plug-in's render must match a direct engine render pixel for pixel: quality 2 at best
    // and 1 at draft, with the same light, shadow, offset and radius values.
    EXPECT_EQ(DifferencesFromDirect([&](ImageBuffer& input, ImageBuffer& expected) {
                expected.Fill(kPixelTransparent);
                RenderPageCurl(quality == PF_Quality_HI ? 2 : 1, 0, input, input, expected, 40, 70,
                               20, 45, 30, 0);
              }),
              0)
        << quality;
  }
}

TEST_F(PageTurnPluginTest, ABackLayerShowsOnTheFlapAndIsCheckedIn) {
  SetSlider(kLight, 0.0);
  SetSlider(kFlapRadius, 10.0);  // a thin roll: the flap lies flat over the page
  const std::vector<PF_Pixel> ownBack = RenderPixels();
  ExpectBalanced();
  // The back layer is the size of the page and opaque blue, so blue pixels in the output can only
  // come from the flap.
  host_.SetCheckoutLayer(kBackImage, kLayerWidth, kLayerHeight, PF_Pixel{255, 0, 0, 255});
  const std::vector<PF_Pixel> blueBack = RenderPixels();
  ExpectBalanced();
  int blue = 0;
  for (const PF_Pixel& p : blueBack) blue += SamePixel(p, PF_Pixel{255, 0, 0, 255}) ? 1 : 0;
  EXPECT_GT(blue, 0);
  // The blue back must change the picture compared with the input's own back.
  EXPECT_FALSE(Equal(ownBack, blueBack));
}

TEST_F(PageTurnPluginTest, ABackLayerThatCannotBeBoundFallsBackToTheInput) {
  const std::vector<PF_Pixel> ownBack = RenderPixels();
  host_.SetCheckoutLayer(kBackImage, 5000, 1, PF_Pixel{255, 0, 0, 255});  // too wide
  // The too-wide layer is still checked out and checked in once, but the picture must equal the
  // one drawn with the input as the back.
  EXPECT_TRUE(Equal(RenderPixels(), ownBack));
  ExpectBalanced();
}

TEST_F(PageTurnPluginTest, AFailingCheckoutRendersNothingAndChecksNothingIn) {
  // When the checkout fails there is nothing to check in, no progress is polled, and the output is
  // left fully transparent.
  host_.checkoutResult = PF_Err_OUT_OF_MEMORY;
  Render();
  EXPECT_TRUE(OutputAllTransparent());
  EXPECT_EQ(host_.checkouts.size(), 1u);
  EXPECT_EQ(host_.checkins.size(), 0u);
  EXPECT_EQ(host_.Count(HostCall::kProgress), 0);
}

TEST_F(PageTurnPluginTest, FlapTransparencyZeroHidesTheFlap) {
  SetSlider(kFlapRadius, 10.0);
  SetSlider(kFlapTransparency, 0.0);
  const std::vector<PF_Pixel> hidden = RenderPixels();
  // The same page with a back layer that is not there to see.
  SetSlider(kFlapTransparency, 100.0);
  // The back colour here has alpha 0.
  host_.SetCheckoutLayer(kBackImage, kLayerWidth, kLayerHeight, PF_Pixel{0, 255, 255, 255});
  EXPECT_TRUE(Equal(RenderPixels(), hidden));
  // A visible flap changes the picture.
  host_.SetCheckoutLayer(kBackImage, kLayerWidth, kLayerHeight, PF_Pixel{255, 0, 200, 0});
  EXPECT_FALSE(Equal(RenderPixels(), hidden));
}

}  // namespace
}  // namespace korvo::testing
