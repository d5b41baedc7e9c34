// The Bulge plug-in through its `main`, with the recording fake host.
#include <gtest/gtest.h>

#include "filters/bulge.h"
#include "tests/plugins/plugin_fixture.h"

namespace korvo::testing {
namespace {

// These are the plug-in's parameter indices, with 0 left for the input layer, which makes the ten
// given to the fixture.
enum : int32_t {
  kCenter = 1,
  kHeight = 2,
  kPerspective = 3,
  kRadius = 4,
  kTaper = 5,
  kStretch = 6,
  kStretchAngle = 7,
  kPinMode = 8,
  kAntialias = 9,
};

class BulgePluginTest : public DistortionPluginTest {
 protected:
  BulgePluginTest() : DistortionPluginTest("KorvoFXBulge", 10) {}

  // Every parameter at a value of its own.
  void SetDistinctValues() {
    SetPoint(kCenter, 0.375, 0.625);
    SetHundredths(kHeight, 0.125);
    SetHundredths(kPerspective, 0.375);
    SetHundredths(kRadius, 0.3125);
    SetHundredths(kTaper, 25.0);
    SetSlider(kStretch, 4.0);
    SetAngle(kStretchAngle, 120.0);  // the engine angle is 30
    SetItem(kPinMode, 5);            // "Pin Left"
  }
};

// Each parameter reaches its own argument of the renderer.
TEST_F(BulgePluginTest, ParametersReachTheRendererInOrder) {
  // The direct render must match the plug-in's output exactly. The antialias popup item, less one,
  // reaches its own argument. The last argument follows the host quality: 2 at high, 1 at low,
  // whatever the item.
  SetDistinctValues();
  struct Case {
    int32_t quality;
    int32_t antialiasItem;
    int32_t factor;
  } cases[] = {{PF_Quality_HI, 2, 2}, {PF_Quality_LO, 1, 1}, {PF_Quality_HI, 1, 2}};
  for (const Case& c : cases) {
    host_.in.quality = c.quality;
    SetItem(kAntialias, c.antialiasItem);
    EXPECT_EQ(DifferencesFromDirect([&](ImageBuffer& input, ImageBuffer& expected) {
                RenderBulge(input, expected, 0.125f, 0.375f, 0.3125f, 30.0f,
                            BulgeStretchFactor(4.0f), 25.0f, 4, 0.375f, 0.625f, c.antialiasItem - 1,
                            0, c.factor);
              }),
              0)
        << "antialias item " << c.antialiasItem;
    // The output must also differ from the input in more than 50 places, so the match cannot come
    // from an effect that leaves the image untouched.
    EXPECT_GT(InputDifferences(), 50);
  }
}

TEST_F(BulgePluginTest, StretchZeroIsACircle) {
  SetDistinctValues();
  // At stretch 0 the render must equal one given a stretch factor of exactly 1.0.
  SetSlider(kStretch, 0.0);
  EXPECT_EQ(DifferencesFromDirect([&](ImageBuffer& input, ImageBuffer& expected) {
              RenderBulge(input, expected, 0.125f, 0.375f, 0.3125f, 30.0f, 1.0f, 25.0f, 4, 0.375f,
                          0.625f, 0, 0, 2);
            }),
            0);
}

TEST_F(BulgePluginTest, AnAbortAtRowKLeavesATransparentOutput) {
  SetDistinctValues();
  // Stopping at progress call 5 records six calls. The output must stay fully transparent, and the
  // flags must come back exactly as expected.
  host_.stopProgressAt = 5;
  Render();
  EXPECT_EQ(host_.progress.size(), 6u);
  EXPECT_TRUE(OutputAllTransparent());
  EXPECT_EQ(host_.out.out_flags, 0x205u);
}

TEST_F(BulgePluginTest, ASmallerInputLeavesTheRestTransparent) {
  SetDistinctValues();
  // Only the input layer shrinks to 20 x 14, and the output keeps its size. The expected image
  // therefore starts transparent, and pixels past the input's width (x 25) or height (y 20) keep
  // alpha 0.
  PF_LayerDef& layer = host_.InputParam().u.ld;
  layer.width = 20;
  layer.height = 14;
  EXPECT_EQ(DifferencesFromDirect([&](ImageBuffer& input, ImageBuffer& expected) {
              expected.Fill(kPixelTransparent);
              RenderBulge(input, expected, 0.125f, 0.375f, 0.3125f, 30.0f, BulgeStretchFactor(4.0f),
                          25.0f, 4, 0.375f, 0.625f, 0, 0, 2);
            }),
            0);
  EXPECT_EQ(host_.OutputPixel(25, 3).alpha, 0);
  EXPECT_EQ(host_.OutputPixel(3, 20).alpha, 0);
}

}  // namespace
}  // namespace korvo::testing
