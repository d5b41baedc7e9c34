// The Sphere plug-in through its `main` with the recording fake host: how
// it reads and converts its parameters, the two-sided render, and aborts.
#include <gtest/gtest.h>

#include <memory>

#include "engine/image_buffer.h"
#include "engine/sphere_renderer.h"
#include "plugin_framework/render_services.h"
#include "plugins/sphere/sphere_effect.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_services.h"

namespace korvo::testing {
namespace {

using Sphere = SphereEffect;

class SpherePluginTest : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 24;
  static constexpr int32_t kHeight = 16;

  void SetUp() override {
    ASSERT_TRUE(module_.Loaded()) << module_.Error();
    host_.in.quality = PF_Quality_HI;
    host_.Call(module_.Entry(), PF_Cmd_PARAMS_SETUP);
    ASSERT_EQ(host_.out.num_params, Sphere::kParamCount);
    host_.UseAddedParams();
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        host_.InputPixel(x, y) = PF_Pixel{255, uint8_t(x * 10 + 5), uint8_t(y * 15 + 3),
                                          uint8_t((x * 37 + y * 91) & 0xff)};
      }
    }
  }

  void Render() {
    host_.ClearRecords();
    host_.out.out_flags = 0;
    host_.Call(module_.Entry(), PF_Cmd_RENDER);
  }

  PF_ParamDef& Param(int32_t index) { return host_.Params()[index]; }
  void Slider(int32_t index, double value) {
    Param(index).u.fd.value = static_cast<PF_Fixed>(value * 65536.0);
  }
  void Angle(int32_t index, double degrees) {
    Param(index).u.ad.value = static_cast<PF_Fixed>(degrees * 65536.0);
  }
  // Popups count from 1.
  void Item(int32_t index, int32_t item) { Param(index).u.pd.value = item; }
  // A point in layer pixels.
  void Point(int32_t index, double x, double y) {
    Param(index).u.td.x_value = static_cast<PF_Fixed>(x * 65536.0);
    Param(index).u.td.y_value = static_cast<PF_Fixed>(y * 65536.0);
  }

  std::unique_ptr<ImageBuffer> Input() {
    auto image = std::make_unique<ImageBuffer>();
    PF_LayerDef& layer = host_.InputParam().u.ld;
    EXPECT_TRUE(image->Wrap(static_cast<int16_t>(layer.width), static_cast<int16_t>(layer.height),
                            layer.rowbytes, layer.data, 0));
    return image;
  }
  std::unique_ptr<ImageBuffer> Output() {
    auto image = std::make_unique<ImageBuffer>(ShortRect(0, 0, kHeight, kWidth));
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const PF_Pixel& p = host_.OutputPixel(x, y);
        image->RowPixels(y)[x] = Pixel(p.alpha, p.red, p.green, p.blue);
      }
    }
    return image;
  }
  static bool Same(const ImageBuffer& a, const ImageBuffer& b) {
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x)
        if (!(a.RowPixels(y)[x] == b.RowPixels(y)[x])) return false;
    return true;
  }
  static int32_t CountOpaque(const ImageBuffer& image) {
    int32_t n = 0;
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) n += image.RowPixels(y)[x].alpha == 255 ? 1 : 0;
    return n;
  }
  bool OutputAllTransparent() {
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const PF_Pixel& p = host_.OutputPixel(x, y);
        if (p.alpha || p.red || p.green || p.blue) return false;
      }
    }
    return true;
  }

  PluginModule module_{DefaultPluginDir(), "KorvoFXSphere"};
  FakeHost host_{kWidth, kHeight};
};

TEST_F(SpherePluginTest, ANewInstanceRendersBothSides) {
  EXPECT_EQ(Param(Sphere::kRenderFace).u.pd.value, 3);
  Render();
  auto both = Output();
  EXPECT_EQ(host_.out.out_flags, 0u);
  Item(Sphere::kRenderFace, 1);
  Render();
  auto outside = Output();
  Item(Sphere::kRenderFace, 2);
  Render();
  auto inside = Output();
  EXPECT_FALSE(Same(*both, *outside));
  EXPECT_FALSE(Same(*both, *inside));
  // The outside lies over the inside with its alpha scaled by 254/256.
  int32_t compared = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      const Pixel o = outside->RowPixels(y)[x];
      const Pixel i = inside->RowPixels(y)[x];
      const Pixel b = both->RowPixels(y)[x];
      if (o.alpha != 255 || i.alpha != 255) continue;
      ++compared;
      EXPECT_EQ(b.alpha, 255);
      EXPECT_EQ(b.red, uint8_t(i.red + (((o.red - i.red) * 253) >> 8))) << y << ", " << x;
      EXPECT_EQ(b.green, uint8_t(i.green + (((o.green - i.green) * 253) >> 8)));
      EXPECT_EQ(b.blue, uint8_t(i.blue + (((o.blue - i.blue) * 253) >> 8)));
    }
  }
  EXPECT_GT(compared, 50);
  // The corners are off the sphere.
  EXPECT_EQ(both->RowPixels(0)[0], kPixelTransparent);
}

// Renders through `main` and directly with the values the effect should
// have made of its parameters; both must agree.
TEST_F(SpherePluginTest, ParametersReachTheRendererConverted) {
  FakeServices services;  // for the direct render
  Point(Sphere::kCenter, 15.0, 7.0);
  Slider(Sphere::kWrapPercent, 75.0);
  Slider(Sphere::kSize, 90.0);
  Slider(Sphere::kPerspective, 50.0);
  Angle(Sphere::kTumble, 20.0);
  Angle(Sphere::kSpin, 10.0);
  Angle(Sphere::kRotate, -40.0);
  Item(Sphere::kWrapping, 5);    // Tile
  Item(Sphere::kRenderFace, 1);  // Outside
  Item(Sphere::kAntialias, 2);   // Med
  Point(Sphere::kCropTopLeft, 3.0, 2.0);
  Point(Sphere::kCropBotRight, 21.0, 12.0);
  Point(Sphere::kLightXY, 6.0, 4.0);
  Slider(Sphere::kLightZ, 50.0);  // hundredths: 0.5
  Slider(Sphere::kAmbientLight, 80.0);
  Param(Sphere::kLightColor).u.cd.value = PF_Pixel{255, 255, 200, 100};
  Slider(Sphere::kDiffuseLight, 60.0);
  Slider(Sphere::kSpecularLight, 40.0);
  Slider(Sphere::kSmoothness, 20.0);
  Item(Sphere::kSpecularMode, 2);  // Difference
  Render();
  EXPECT_EQ(host_.out.out_flags, 0u);

  SphereParams p;
  p.wrapKind = kSphereTile;
  p.size = 0.9f;
  p.wrap = 0.75f;
  p.perspective = static_cast<float>(double(Lerp(50.0f, 0.75f, 100.0f)) * 0.05);
  p.tumble = LerpToDefault(20.0f, 0.75f, 6);
  p.spin = LerpToDefault(10.0f, 0.75f, 7);
  p.rotate = LerpToDefault(-40.0f, 0.75f, 5);
  EXPECT_FLOAT_EQ(p.tumble, 15.0f);
  EXPECT_FLOAT_EQ(p.perspective, 3.125f);
  p.antialias = 1;
  p.face = kSphereOutside;
  p.ambient = 80.0f;
  p.diffuse = 60.0f;
  p.specular = 40.0f;
  p.lightColour = Pixel(255, 255, 200, 100);
  p.lightX = 6.0f;
  p.lightY = 4.0f;
  p.lightZ = 0.5f * kWidth;
  p.smoothness = 7.0f;
  p.specularMode = 1;
  p.centreDx = 3.0f;
  p.centreDy = -1.0f;
  p.reservedFloat = 1.0f;
  p.cropLeft = 3.0f;
  p.cropTop = 2.0f;
  p.cropRight = 21.0f;
  p.cropBottom = 12.0f;
  p.blendOver = 0;
  p.opacity = 100.0f;
  p.quality = 2;
  auto input = Input();
  auto expected = std::make_unique<ImageBuffer>(ShortRect(0, 0, kHeight, kWidth));
  ASSERT_EQ(RenderSphere(*input, *expected, p), 0);
  EXPECT_TRUE(Same(*Output(), *expected));
  EXPECT_GT(CountOpaque(*expected), 40);
}

TEST_F(SpherePluginTest, NoWrapIgnoresTheAnglesAndThePerspective) {
  Slider(Sphere::kWrapPercent, 0.0);
  Item(Sphere::kRenderFace, 1);
  Render();
  auto flat = Output();
  Angle(Sphere::kTumble, 30.0);
  Angle(Sphere::kSpin, 40.0);
  Angle(Sphere::kRotate, 50.0);
  Slider(Sphere::kPerspective, 5.0);
  Render();
  EXPECT_TRUE(Same(*Output(), *flat));
  // With a complete wrap the same angles turn the sphere.
  Slider(Sphere::kWrapPercent, 100.0);
  Render();
  auto turned = Output();
  Angle(Sphere::kTumble, 0.0);
  Angle(Sphere::kSpin, 0.0);
  Angle(Sphere::kRotate, 0.0);
  Render();
  EXPECT_FALSE(Same(*Output(), *turned));
}

TEST_F(SpherePluginTest, AnAbortDuringTheInsidePassLeavesTheOutsideOut) {
  Item(Sphere::kRenderFace, 2);  // inside alone
  Render();
  const int64_t insidePolls = static_cast<int64_t>(host_.progress.size());
  Item(Sphere::kRenderFace, 3);
  Render();
  const int64_t bothPolls = static_cast<int64_t>(host_.progress.size());
  ASSERT_GT(insidePolls, kHeight);
  ASSERT_GT(bothPolls, insidePolls + kHeight);
  for (int64_t k : {int64_t{0}, insidePolls / 2, insidePolls - 1}) {
    SCOPED_TRACE(k);
    host_.stopProgressAt = k;
    Render();
    EXPECT_EQ(static_cast<int64_t>(host_.progress.size()), k + 1);  // no outside pass
    EXPECT_EQ(host_.out.out_flags, 0x205u);
    EXPECT_TRUE(OutputAllTransparent());
  }
}

TEST_F(SpherePluginTest, TheDefaultCropIsTheWholeLayer) {
  FakeServices services;
  Item(Sphere::kRenderFace, 1);
  Render();
  SphereParams p;
  p.wrapKind = kSphereWraparound;
  p.size = 1.0f;
  p.wrap = 1.0f;
  p.perspective = 4.0f;  // "Perspective" 80
  p.ambient = 100.0f;
  p.lightX = 12.0f;
  p.lightY = 8.0f;
  p.lightZ = 0.5f * kWidth;
  p.smoothness = 17.0f / 3.0f;
  p.reservedFloat = 1.0f;
  p.cropRight = kWidth;
  p.cropBottom = kHeight;
  p.quality = 2;
  auto input = Input();
  auto expected = std::make_unique<ImageBuffer>(ShortRect(0, 0, kHeight, kWidth));
  ASSERT_EQ(RenderSphere(*input, *expected, p), 0);
  EXPECT_TRUE(Same(*Output(), *expected));
  // Draft quality renders differently (bilinear instead of footprints).
  host_.in.quality = PF_Quality_LO;
  Render();
  EXPECT_FALSE(Same(*Output(), *expected));
}

}  // namespace
}  // namespace korvo::testing
