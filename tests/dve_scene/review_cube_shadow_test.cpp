// The cube shadow's softness: its blur radius is output width / composition
// width x Shadow Softness x X Scale x 0.01 (twice the face shadow's factor),
// so the shadow laid down is the hard outline blurred by exactly that box.
#include <gtest/gtest.h>

#include "dve/shape.h"
#include "engine/param_ids.h"
#include "filters/matte.h"
#include "tests/dve_scene/scene_fixture.h"

namespace korvo {
namespace {

using namespace param_id;

class CubeShadowReviewTest : public testing::SceneTest {
 protected:
  void SetUp() override {
    Make(40, 30);
    SceneTrack()->SetShapeKind(1);
    Set(kIdShadowIntensity, 100.0f);
    Set(kIdShadowDistance, 0.0f);  // no offset
    Snapshot().SetSlotPixel(kIdShadowColor, Pixel(255, 0, 0, 0));
  }
  // The hard outline blurred by `radius`; laid over the transparent output
  // in opaque black it gives alpha (a x 255) >> 8, a full 255 staying 255.
  void Expected(const FloatPoint* outline, int32_t radius, ImageBuffer& image) {
    ASSERT_TRUE(image.Allocate(Output().Bounds()));
    image.Fill(Pixel(0, 0, 0, 0));
    image.DrawPolygon(outline, 6, kPixelBlack.Word(), 255, false, false);
    if (radius > 0) BlurAlpha(image, radius, false);
  }
};

TEST_F(CubeShadowReviewTest, SoftnessBlursByOnePercentOfSoftnessTimesScale) {
  const FloatPoint outline[6] = {{10, 12}, {10, 22}, {20, 22}, {20, 12}, {20, 12}, {20, 12}};
  auto* cube = static_cast<CubeShape*>(SceneTrack()->GetShape());
  // With no composition from the host the context's is 640 wide:
  // 40 / 640 x 64 x 100 x 0.01 = 4, and so on, truncated (63 gives 3.9375).
  ASSERT_EQ(Context().CompWidth(), 640.0f);
  for (auto [softness, radius] :
       {std::pair{0.0f, 0}, std::pair{64.0f, 4}, std::pair{32.0f, 2}, std::pair{63.0f, 3}}) {
    Output().Fill(kPixelTransparent);
    Set(kIdShadowSoftness, softness);
    ASSERT_TRUE(cube->DrawCubeShadow(outline, 6, false));
    ImageBuffer expected;
    Expected(outline, radius, expected);
    int32_t differ = 0, shaded = 0;
    for (int32_t y = 0; y < 30; ++y)
      for (int32_t x = 0; x < 40; ++x) {
        const int32_t a = expected.RowPixels(y)[x].alpha;
        const int32_t want = a == 255 ? 255 : (a * 255) >> 8;
        if (Out(y, x).alpha != want) ++differ;
        if (Out(y, x).alpha != 0) ++shaded;
      }
    EXPECT_EQ(differ, 0) << "softness " << softness;
    EXPECT_GE(shaded, 100) << softness;  // the 10 x 10 outline at least
  }
}

}  // namespace
}  // namespace korvo
