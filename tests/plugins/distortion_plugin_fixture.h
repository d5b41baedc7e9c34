// Drives a distortion plug-in through its `main` with the recording fake
// host, and renders the same distortion directly for comparison.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/image_buffer.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_services.h"

namespace korvo::testing {

class DistortionPluginTest : public ::testing::Test {
 protected:
  static constexpr int32_t kLayerWidth = 32;
  static constexpr int32_t kLayerHeight = 24;

  DistortionPluginTest(const char* deliverable, int32_t numParams)
      : module_(DefaultPluginDir(), deliverable), numParams_(numParams) {}

  void SetUp() override {
    ASSERT_TRUE(module_.Loaded()) << module_.Error();
    host_.Call(module_.Entry(), PF_Cmd_PARAMS_SETUP);
    ASSERT_EQ(host_.out.num_params, numParams_);
    host_.UseAddedParams();
    // Red and green tell where a pixel was read; blue varies from pixel to
    // pixel so that nearest and bilinear reads differ.
    for (int32_t y = 0; y < kLayerHeight; ++y) {
      for (int32_t x = 0; x < kLayerWidth; ++x) {
        host_.InputPixel(x, y) =
            PF_Pixel{255, uint8_t(x * 4), uint8_t(y * 4), uint8_t((x * 37 + y * 91) & 0xff)};
      }
    }
  }

  void Render() {
    host_.ClearRecords();
    host_.out.out_flags = 0;
    host_.Call(module_.Entry(), PF_Cmd_RENDER);
  }

  // The host's input layer as an image (borrowed pixels).
  std::unique_ptr<ImageBuffer> Input() {
    auto image = std::make_unique<ImageBuffer>();
    PF_LayerDef& layer = host_.InputParam().u.ld;
    EXPECT_TRUE(image->Wrap(static_cast<int16_t>(layer.width), static_cast<int16_t>(layer.height),
                            layer.rowbytes, layer.data, 0));
    return image;
  }
  static std::unique_ptr<ImageBuffer> Blank() {
    return std::make_unique<ImageBuffer>(ShortRect(0, 0, kLayerHeight, kLayerWidth));
  }

  // The number of output pixels that differ from `expected`.
  int32_t OutputDifferences(const ImageBuffer& expected) {
    int32_t differences = 0;
    for (int32_t y = 0; y < kLayerHeight; ++y) {
      for (int32_t x = 0; x < kLayerWidth; ++x) {
        const PF_Pixel& p = host_.OutputPixel(x, y);
        const Pixel q = expected.RowPixels(y)[x];
        if (p.alpha != q.alpha || p.red != q.red || p.green != q.green || p.blue != q.blue) ++differences;
      }
    }
    return differences;
  }
  int32_t InputDifferences() {
    int32_t differences = 0;
    for (int32_t y = 0; y < kLayerHeight; ++y) {
      for (int32_t x = 0; x < kLayerWidth; ++x) {
        const PF_Pixel& p = host_.OutputPixel(x, y);
        const PF_Pixel& q = host_.InputPixel(x, y);
        if (p.alpha != q.alpha || p.red != q.red || p.green != q.green || p.blue != q.blue) ++differences;
      }
    }
    return differences;
  }
  bool OutputAllTransparent() {
    for (int32_t y = 0; y < kLayerHeight; ++y) {
      for (int32_t x = 0; x < kLayerWidth; ++x) {
        const PF_Pixel& p = host_.OutputPixel(x, y);
        if (p.alpha || p.red || p.green || p.blue) return false;
      }
    }
    return true;
  }

  // Sliders in hundredths take the engine value times 100.
  void SetHundredths(int32_t index, double value) {
    host_.Params()[index].u.fd.value = static_cast<PF_Fixed>(value * 100.0 * 65536.0);
  }
  void SetSlider(int32_t index, double value) {
    host_.Params()[index].u.fd.value = static_cast<PF_Fixed>(value * 65536.0);
  }
  void SetAngle(int32_t index, double degrees) {
    host_.Params()[index].u.ad.value = static_cast<PF_Fixed>(degrees * 65536.0);
  }
  // Popups count their items from 1.
  void SetItem(int32_t index, int32_t item) { host_.Params()[index].u.pd.value = item; }
  // A point as fractions of the layer.
  void SetPoint(int32_t index, double fx, double fy) {
    host_.Params()[index].u.td.x_value = static_cast<PF_Fixed>(fx * kLayerWidth * 65536.0);
    host_.Params()[index].u.td.y_value = static_cast<PF_Fixed>(fy * kLayerHeight * 65536.0);
  }

  PluginModule module_;
  FakeHost host_{kLayerWidth, kLayerHeight};
  int32_t numParams_;
};

}  // namespace korvo::testing
