// Loads a built single-effect plug-in and runs its `main` against the
// recording fake host.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/image_buffer.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_services.h"
#include "tests/support/image_compare.h"

namespace korvo::testing {

struct PluginInfo {
  const char* deliverable;
  const char* displayName;
  int16_t numParams;
  uint32_t globalOutFlags;
};

inline constexpr PluginInfo kPlugins[] = {
    {"KorvoFXSphere", "Korvo FX Sphere", 21, 0x05},
    {"KorvoFXCylinder", "Korvo FX Cylinder", 22, 0x05},
    {"KorvoFXPageTurn", "Korvo FX Page Turn", 8, 0x05},
    {"KorvoFXRipple", "Korvo FX Ripple", 17, 0x05},
    {"KorvoFXBulge", "Korvo FX Bulge", 10, 0x05},
    {"KorvoFXWave", "Korvo FX Wave", 13, 0x05},
    {"KorvoFX_BC", "Korvo FX Brightness-Contrast", 15, 0x05},
    {"KorvoFXChroma", "Korvo FX Chroma", 9, 0x41},
};

// The module, loaded for the test; fails the test when it cannot be loaded.
inline std::unique_ptr<PluginModule> LoadPlugin(const std::string& deliverable) {
  auto module = std::make_unique<PluginModule>(DefaultPluginDir(), deliverable);
  EXPECT_TRUE(module->Loaded()) << module->Error();
  return module;
}

// A plug-in whose parameters were set up as a host does (every value at its
// default), over a Width x Height input layer whose pixel (x, y) is
// inputAt(x, y): a rule that tells pixels apart, so that a test sees where
// the plug-in read.
template <int32_t Width, int32_t Height>
class PluginTest : public ::testing::Test {
 protected:
  static constexpr int32_t kLayerWidth = Width;
  static constexpr int32_t kLayerHeight = Height;
  using InputRule = PF_Pixel (*)(int32_t x, int32_t y);

  PluginTest(const char* deliverable, int32_t numParams, InputRule inputAt)
      : module_(DefaultPluginDir(), deliverable), numParams_(numParams), inputAt_(inputAt) {}

  void SetUp() override {
    ASSERT_TRUE(module_.Loaded()) << module_.Error();
    host_.Call(module_.Entry(), PF_Cmd_PARAMS_SETUP);
    ASSERT_EQ(host_.out.num_params, numParams_);
    host_.UseAddedParams();
    for (int32_t y = 0; y < Height; ++y)
      for (int32_t x = 0; x < Width; ++x) host_.InputPixel(x, y) = inputAt_(x, y);
  }

  void Render() {
    host_.ClearRecords();
    host_.out.out_flags = 0;
    host_.Call(module_.Entry(), PF_Cmd_RENDER);
  }
  // Renders and answers the output pixels, row by row.
  std::vector<PF_Pixel> RenderPixels() {
    Render();
    return OutputPixels();
  }
  std::vector<PF_Pixel> OutputPixels() {
    std::vector<PF_Pixel> pixels;
    for (int32_t y = 0; y < Height; ++y)
      for (int32_t x = 0; x < Width; ++x) pixels.push_back(host_.OutputPixel(x, y));
    return pixels;
  }
  // The input as it was set up (not read back from the layer, so that a
  // plug-in that wrote into its input does not pass for one that left it).
  std::vector<PF_Pixel> InputPixels() const {
    std::vector<PF_Pixel> pixels;
    for (int32_t y = 0; y < Height; ++y)
      for (int32_t x = 0; x < Width; ++x) pixels.push_back(inputAt_(x, y));
    return pixels;
  }
  static bool Equal(const std::vector<PF_Pixel>& a, const std::vector<PF_Pixel>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!SamePixel(a[i], b[i])) return false;
    return true;
  }

  // The host's input layer as an image (borrowed pixels; the layer's own
  // size, which a test may have made smaller).
  std::unique_ptr<ImageBuffer> Input() {
    auto image = std::make_unique<ImageBuffer>();
    PF_LayerDef& layer = host_.InputParam().u.ld;
    EXPECT_TRUE(image->Wrap(static_cast<int16_t>(layer.width), static_cast<int16_t>(layer.height),
                            layer.rowbytes, layer.data, 0));
    return image;
  }
  // The output world copied into an image.
  std::unique_ptr<ImageBuffer> Output() {
    auto image = Blank();
    for (int32_t y = 0; y < Height; ++y) {
      for (int32_t x = 0; x < Width; ++x) {
        const PF_Pixel& p = host_.OutputPixel(x, y);
        image->RowPixels(y)[x] = Pixel(p.alpha, p.red, p.green, p.blue);
      }
    }
    return image;
  }
  // An image of the output's size for a direct render.
  static std::unique_ptr<ImageBuffer> Blank() {
    return std::make_unique<ImageBuffer>(ShortRect(0, 0, Height, Width));
  }

  // The number of output pixels that differ from `expected`.
  int32_t OutputDifferences(const ImageBuffer& expected) {
    int32_t differences = 0;
    for (int32_t y = 0; y < Height; ++y) {
      for (int32_t x = 0; x < Width; ++x) {
        const Pixel q = expected.RowPixels(y)[x];
        differences +=
            SamePixel(host_.OutputPixel(x, y), PF_Pixel{q.alpha, q.red, q.green, q.blue}) ? 0 : 1;
      }
    }
    return differences;
  }
  // Renders through `main`, then the same input with `render(input,
  // expected)` called directly under the test's own services: the number of
  // output pixels that differ from the direct render.
  template <typename DirectRender>
  int32_t DifferencesFromDirect(DirectRender render) {
    Render();
    FakeServices services;
    auto input = Input();
    auto expected = Blank();
    render(*input, *expected);
    return OutputDifferences(*expected);
  }
  // The number of output pixels that differ from the input pixel at the same place.
  int32_t InputDifferences() {
    int32_t differences = 0;
    for (int32_t y = 0; y < Height; ++y)
      for (int32_t x = 0; x < Width; ++x)
        differences += SamePixel(host_.OutputPixel(x, y), host_.InputPixel(x, y)) ? 0 : 1;
    return differences;
  }
  bool OutputAllTransparent() {
    for (int32_t y = 0; y < Height; ++y)
      for (int32_t x = 0; x < Width; ++x)
        if (!SamePixel(host_.OutputPixel(x, y), PF_Pixel{0, 0, 0, 0})) return false;
    return true;
  }

  PF_ParamDef& Param(int32_t index) { return host_.Params()[index]; }
  // Sliders in hundredths take the engine value times 100.
  void SetHundredths(int32_t index, double value) {
    Param(index).u.fd.value = static_cast<PF_Fixed>(value * 100.0 * 65536.0);
  }
  void SetSlider(int32_t index, double value) {
    Param(index).u.fd.value = static_cast<PF_Fixed>(value * 65536.0);
  }
  void SetAngle(int32_t index, double degrees) {
    Param(index).u.ad.value = static_cast<PF_Fixed>(degrees * 65536.0);
  }
  // Popups count their items from 1.
  void SetItem(int32_t index, int32_t item) { Param(index).u.pd.value = item; }
  // A point in layer pixels.
  void SetPointPixels(int32_t index, double x, double y) {
    Param(index).u.td.x_value = static_cast<PF_Fixed>(x * 65536.0);
    Param(index).u.td.y_value = static_cast<PF_Fixed>(y * 65536.0);
  }
  // A point as fractions of the layer.
  void SetPoint(int32_t index, double fx, double fy) {
    SetPointPixels(index, fx * Width, fy * Height);
  }

  PluginModule module_;
  FakeHost host_{Width, Height};
  int32_t numParams_;
  InputRule inputAt_;
};

// Input rules: opaque pixels whose red grows with the column and green with
// the row (a test sees where the plug-in read), and whose blue differs
// between neighbours (nearest and bilinear reads differ).
// Four steps a pixel, for a 32 x 24 layer.
inline PF_Pixel FineSteps(int32_t x, int32_t y) {
  return PF_Pixel{255, uint8_t(x * 4), uint8_t(y * 4), uint8_t((x * 37 + y * 91) & 0xff)};
}
// Sixteen steps a column and twenty a row, for a 16 x 12 layer.
inline PF_Pixel CoarseSteps(int32_t x, int32_t y) {
  return PF_Pixel{255, uint8_t(x * 16), uint8_t(y * 20), uint8_t((x * 37 + y * 11) & 0xff)};
}

// The distortions (Bulge, Ripple) on a 32 x 24 layer.
class DistortionPluginTest : public PluginTest<32, 24> {
 protected:
  DistortionPluginTest(const char* deliverable, int32_t numParams)
      : PluginTest(deliverable, numParams, &FineSteps) {}
};

}  // namespace korvo::testing
