// The Brightness-Contrast effect rendered through `main` with the recording
// fake host: the built plug-in for its behaviour, and the same effect built
// into this program where a test needs to make an allocation fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/host_services.h"
#include "platform/memory.h"
#include "plugin_framework/framework_services.h"
#include "plugin_framework/plugin_errors.h"
#include "plugin_framework/plugin_globals.h"
#include "plugin_framework/plugin_effect.h"
#include "tests/plugins/plugin_fixture.h"

// The effect compiled in, its command runner renamed so that it cannot meet
// another library's in this program.
#define RunCommand BrightnessContrastTestRunCommand
#include "plugins/brightness_contrast/brightness_contrast_effect.cpp"
#undef RunCommand
#include "plugins/brightness_contrast/bc_render_driver.cpp"
#include "plugins/brightness_contrast/brightness_contrast_render.cpp"
#include "plugins/brightness_contrast/further_filters.cpp"

namespace korvo {
namespace {

using testing::FakeHost;
using testing::LoadPlugin;
using Bc = BrightnessContrastEffect;

PF_Err InProcessMain(PF_Cmd command, PF_InData* in, PF_OutData* out, PF_ParamDef** params,
                     PF_LayerDef* output, void* extra) {
  return PlugIn::Entry(&BrightnessContrastTestRunCommand, command, in, out, params, output, extra);
}

bool operator==(const PF_Pixel& a, const PF_Pixel& b) {
  return a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// A host with the effect's parameters at their defaults and an input whose
// every pixel differs in every byte.
class BcHost {
 public:
  BcHost(PF_EntryFunc entry, int32_t width, int32_t height) : entry_(entry), host(width, height) {
    host.Call(entry_, PF_Cmd_PARAMS_SETUP);
    host.UseAddedParams();
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) host.InputPixel(x, y) = Input(x, y);
    }
  }

  static PF_Pixel Input(int32_t x, int32_t y) {
    const int v = (y * 37 + x * 11) & 255;
    return PF_Pixel{static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v),
                    static_cast<uint8_t>((v * 7 + 3) & 255), static_cast<uint8_t>((v * 13) & 255)};
  }

  PF_ParamDef& Param(int16_t index) { return host.Params()[index]; }
  void Slider(int16_t index, double value) {
    Param(index).u.fd.value = static_cast<PF_Fixed>(value * 65536.0);
  }
  void Popup(int16_t index, int32_t zeroBasedItem) { Param(index).u.pd.value = zeroBasedItem + 1; }
  void Point(double x, double y) {
    Param(Bc::kCenter).u.td.x_value = static_cast<PF_Fixed>(x * 65536.0);
    Param(Bc::kCenter).u.td.y_value = static_cast<PF_Fixed>(y * 65536.0);
  }

  void Render() {
    host.ClearRecords();
    host.Call(entry_, PF_Cmd_RENDER);
  }

  PF_EntryFunc entry_;
  FakeHost host;
};

// --------------------------------------------------------------- renders

class BcRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadPlugin("KorvoFX_BC");
    ASSERT_TRUE(module_->Loaded());
  }
  PF_EntryFunc Main() const { return module_->Entry(); }

  std::unique_ptr<testing::PluginModule> module_;
};

TEST_F(BcRenderTest, DefaultsGiveTheInputBackByteForByte) {
  BcHost h(Main(), 13, 7);
  h.Render();
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 13; ++x)
      ASSERT_TRUE(h.host.OutputPixel(x, y) == BcHost::Input(x, y)) << x << "," << y;
  }
  EXPECT_EQ(h.host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
}

TEST_F(BcRenderTest, Contrast100IsAThresholdAt128WhateverTheBrightness) {
  for (double brightness : {-60.0, 0.0, 45.0}) {
    BcHost h(Main(), 16, 16);
    h.Slider(Bc::kContrast, 100);
    h.Slider(Bc::kBrightness, brightness);
    h.Render();
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const PF_Pixel in = BcHost::Input(x, y), out = h.host.OutputPixel(x, y);
        ASSERT_EQ(out.alpha, in.alpha);
        ASSERT_EQ(out.red, in.red < 128 ? 0 : 255) << in.red;
        ASSERT_EQ(out.green, in.green < 128 ? 0 : 255);
        ASSERT_EQ(out.blue, in.blue < 128 ? 0 : 255);
      }
    }
  }
}

TEST_F(BcRenderTest, ChannelsChangeOnlyTheirChannels) {
  // Brightness -100 divides by 201: every changed byte drops to 0 or 1.
  struct Case {
    int channels;
    bool red, green, blue, alpha;
  } cases[] = {{1, true, false, false, false},
               {2, false, true, false, false},
               {6, false, true, true, false},
               {8, false, false, false, true},
               {0, true, true, true, false}};
  for (const auto& c : cases) {
    BcHost h(Main(), 9, 9);
    h.Slider(Bc::kBrightness, -100);
    h.Popup(Bc::kChannels, c.channels);
    h.Render();
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 9; ++x) {
        const PF_Pixel in = BcHost::Input(x, y), out = h.host.OutputPixel(x, y);
        auto dark = [](uint8_t v) { return static_cast<uint8_t>(v / 201.0 + 0.5); };
        ASSERT_EQ(out.red, c.red ? dark(in.red) : in.red) << "channels " << c.channels;
        ASSERT_EQ(out.green, c.green ? dark(in.green) : in.green) << "channels " << c.channels;
        ASSERT_EQ(out.blue, c.blue ? dark(in.blue) : in.blue) << "channels " << c.channels;
        ASSERT_EQ(out.alpha, c.alpha ? dark(in.alpha) : in.alpha) << "channels " << c.channels;
      }
    }
  }
}

TEST_F(BcRenderTest, DifferenceShowsWhatTheTableChanged) {
  BcHost h(Main(), 5, 5);
  h.Slider(Bc::kBrightness, 100);
  h.Popup(Bc::kChannels, 7);
  h.Render();
  for (int x = 0; x < 5; ++x) {
    const PF_Pixel in = BcHost::Input(x, 2), out = h.host.OutputPixel(x, 2);
    const int red = std::min(255, in.red * 201);
    EXPECT_EQ(out.red, red - in.red);
    EXPECT_EQ(out.alpha, in.alpha);
  }
}

TEST_F(BcRenderTest, MixAndASoftLumaSelection) {
  BcHost h(Main(), 16, 16);
  h.Slider(Bc::kContrast, -100);  // everything selected turns grey 128
  h.Slider(Bc::kMix, 50);
  h.Render();
  const PF_Pixel in = BcHost::Input(3, 4), out = h.host.OutputPixel(3, 4);
  EXPECT_EQ(out.red, (128 * 128 + in.red * 128) >> 8);
  EXPECT_EQ(out.alpha, in.alpha);  // blended with itself

  // Luma 0..75 (the default range) with a ramp at its end: "Blend" 10 reads
  // back as 6553 / 65536 (the slider's host value / 100 in 16.16), so the
  // ramp is 0.09999 x 300, truncated: 29.
  BcHost s(Main(), 16, 16);
  s.Slider(Bc::kContrast, -100);
  s.Popup(Bc::kChoosePixelsBy, kMatteLuma);
  s.Slider(Bc::kBlend, 10);  // 0.10 x 300
  s.Render();
  int untouched = 0, full = 0, ramped = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const PF_Pixel i = BcHost::Input(x, y), o = s.host.OutputPixel(x, y);
      const int luma = (77 * i.red + 150 * i.green + 29 * i.blue) >> 8;
      if (luma > 75) {
        ASSERT_TRUE(o == i);
        ++untouched;
      } else if (luma <= 75 - 29) {
        ASSERT_EQ(o.red, 128);
        ++full;
      } else {
        const int w = ((75 - luma) * 256) / 29;
        ASSERT_EQ(o.red, (128 * w + i.red * (256 - w)) >> 8);
        ++ramped;
      }
    }
  }
  EXPECT_GT(untouched, 0);
  EXPECT_GT(full, 0);
  EXPECT_GT(ramped, 0);
}

TEST_F(BcRenderTest, HueAndAngleTakeTheAngleParameters) {
  // Angle 0..90 degrees (host 90..180) around the centre: the lower right
  // quarter. Range Start / End must not matter.
  BcHost h(Main(), 11, 11);
  h.Slider(Bc::kContrast, -100);
  h.Popup(Bc::kChoosePixelsBy, kMatteAngle);
  h.Slider(Bc::kRangeEnd, 0);
  h.Point(5, 5);
  h.Render();
  EXPECT_EQ(h.host.OutputPixel(9, 5).red, 128);                  // 0 degrees
  EXPECT_EQ(h.host.OutputPixel(8, 8).red, 128);                  // 45
  EXPECT_TRUE(h.host.OutputPixel(5, 9) == BcHost::Input(5, 9));  // 90: the end
  EXPECT_TRUE(h.host.OutputPixel(2, 2) == BcHost::Input(2, 2));  // 225
}

TEST_F(BcRenderTest, GeometryFollowsTheDownsampledLayer) {
  // A 40 x 20 layer: at full size a disc of radius 0.25 x 40 = 10 around
  // (20, 10); rendered at half size the world is 20 x 10, the disc radius
  // 0.25 x 20 = 5 around (10, 5).
  for (int half : {0, 1}) {
    const int w = half ? 20 : 40, hgt = half ? 10 : 20;
    BcHost h(Main(), w, hgt);
    if (half) {
      h.host.in.width = 40;
      h.host.in.height = 20;
      h.host.in.downsample_x = {1, 2};
      h.host.in.downsample_y = {1, 2};
    }
    h.Slider(Bc::kContrast, -100);
    h.Popup(Bc::kChoosePixelsBy, kMattePoint);
    h.Point(w / 2, hgt / 2);
    h.Render();
    const int r = w / 4;
    EXPECT_EQ(h.host.OutputPixel(w / 2 + r, hgt / 2).red, 128) << "half " << half;
    EXPECT_TRUE(h.host.OutputPixel(w / 2 + r + 1, hgt / 2) == BcHost::Input(w / 2 + r + 1, hgt / 2))
        << "half " << half;
    EXPECT_EQ(h.host.OutputPixel(w / 2, 0).red, 128) << "half " << half;  // r >= the half height
  }
}

TEST_F(BcRenderTest, AnOddLayerWidthTruncatesWhenHalved) {
  // 101 wide at 1/2: the layer is 50 wide, not 51, so "Range End" 1.0
  // reaches 50 pixels. The world is made wider than that to show the edge.
  BcHost h(Main(), 60, 3);
  h.host.in.width = 101;
  h.host.in.height = 6;
  h.host.in.downsample_x = {1, 2};
  h.host.in.downsample_y = {1, 2};
  h.Slider(Bc::kContrast, -100);
  h.Popup(Bc::kChoosePixelsBy, kMattePoint);
  h.Slider(Bc::kRangeEnd, 100);
  h.Point(0, 1);
  h.Render();
  EXPECT_EQ(h.host.OutputPixel(50, 1).red, 128);
  EXPECT_TRUE(h.host.OutputPixel(51, 1) == BcHost::Input(51, 1));
}

TEST_F(BcRenderTest, PopupValuesOutsideTheirItemsAreClamped) {
  BcHost h(Main(), 7, 7);
  h.Slider(Bc::kBrightness, -100);
  h.Param(Bc::kChannels).u.pd.value = 40;        // past "Alpha": alpha only
  h.Param(Bc::kChoosePixelsBy).u.pd.value = 99;  // past "Angle": 0..90 degrees from the centre
  h.Render();
  const PF_Pixel right = BcHost::Input(5, 3), upLeft = BcHost::Input(1, 1);
  PF_Pixel darkRight = right;
  darkRight.alpha = static_cast<uint8_t>(right.alpha / 201.0 + 0.5);
  EXPECT_TRUE(h.host.OutputPixel(5, 3) == darkRight);
  EXPECT_TRUE(h.host.OutputPixel(1, 1) == upLeft);

  h.Param(Bc::kChannels).u.pd.value = -7;       // before "RGB"
  h.Param(Bc::kChoosePixelsBy).u.pd.value = 0;  // before "All"
  h.Render();
  const PF_Pixel out = h.host.OutputPixel(1, 1);
  EXPECT_EQ(out.alpha, upLeft.alpha);
  EXPECT_EQ(out.red, static_cast<uint8_t>(upLeft.red / 201.0 + 0.5));
}

// ------------------------------------------------------ further filters

TEST(BcFurtherFiltersTest, EachKindRunsAndOthersAreRefused) {
  ImageBuffer source(ShortRect(0, 0, 8, 8));
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const PF_Pixel p = BcHost::Input(x, y);
      source.RowPixels(y)[x] = Pixel(p.alpha, p.red, p.green, p.blue);
    }
  }
  FurtherFilterValues v;
  v.amount = 2;
  v.outputWidth = 1000;
  v.invertMode = 0;
  v.red = 40;
  v.outputLow = 255;  // levels and channel alpha invert
  v.outputHigh = 0;
  v.hueShift = 90;
  v.sources[0] = 1;
  v.channelCode = 1;
  SelectionArgs all;
  for (uint16_t kind : kFurtherFilterKinds) {
    ImageBuffer destination(ShortRect(0, 0, 8, 8));
    destination.Fill(Pixel(0, 0, 0, 0));
    EXPECT_TRUE(ApplyFurtherColourFilter(kind, source, destination, all, 0, v, false)) << kind;
    int changed = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x)
        changed += !(destination.RowPixels(y)[x] == source.RowPixels(y)[x]);
    }
    EXPECT_GT(changed, 0) << kind;
  }
  // Levels inverted on the colour channels; alpha untouched.
  ImageBuffer levels(ShortRect(0, 0, 8, 8));
  ApplyFurtherColourFilter(14, source, levels, all, 0, v, false);
  const Pixel s = source.RowPixels(2)[3], l = levels.RowPixels(2)[3];
  EXPECT_EQ(l, Pixel(s.alpha, 255 - s.red, 255 - s.green, 255 - s.blue));

  for (uint16_t kind : {0, 1, 8, 10, 17, 19, 999}) {
    ImageBuffer destination(ShortRect(0, 0, 8, 8));
    destination.Fill(Pixel(1, 2, 3, 4));
    EXPECT_FALSE(ApplyFurtherColourFilter(kind, source, destination, all, 0, v, false)) << kind;
    EXPECT_EQ(destination.RowPixels(4)[4], Pixel(1, 2, 3, 4));
  }
}

// Each kind does its own thing to a row of black, white, red and a
// half-transparent colour (not merely something).
TEST(BcFurtherFiltersTest, EachKindHasItsOwnEffect) {
  const Pixel black(255, 0, 0, 0), white(255, 255, 255, 255), red(255, 255, 0, 0),
      odd(200, 10, 100, 40);
  ImageBuffer source(ShortRect(0, 0, 1, 5));
  const Pixel row[5] = {black, white, red, odd, black};
  for (int x = 0; x < 5; ++x) source.RowPixels(0)[x] = row[x];
  SelectionArgs all;
  auto run = [&](uint16_t kind, const FurtherFilterValues& v) {
    ImageBuffer out(ShortRect(0, 0, 1, 5));
    out.Fill(Pixel(1, 2, 3, 4));
    EXPECT_TRUE(ApplyFurtherColourFilter(kind, source, out, all, 0, v, false)) << kind;
    std::vector<Pixel> pixels(out.RowPixels(0), out.RowPixels(0) + 5);
    return pixels;
  };
  auto grey = [](const Pixel& p) { return p.red == p.green && p.green == p.blue; };
  {  // blur: the white pixel spreads into its black neighbour and loses some of itself
    FurtherFilterValues v;
    v.amount = 1;
    v.outputWidth = 1000;  // a reach of two columns
    const auto out = run(color_kind::kBlur, v);
    EXPECT_GT(out[0].green, 0);
    EXPECT_LT(out[1].green, 255);
    EXPECT_GT(out[4].green, 0);
  }
  {  // invert, red, green and blue
    FurtherFilterValues v;
    v.invertMode = kInvertRgb;
    const auto out = run(color_kind::kInvert, v);
    EXPECT_EQ(out[1], black);
    EXPECT_EQ(out[3], Pixel(200, 245, 155, 215));
  }
  {  // gamma of red alone
    FurtherFilterValues v;
    v.red = 85;
    const auto out = run(color_kind::kGamma, v);
    EXPECT_NE(out[3].red, odd.red);
    EXPECT_EQ(out[3].green, odd.green);
    EXPECT_EQ(out[3].blue, odd.blue);
    EXPECT_EQ(out[3].alpha, odd.alpha);
  }
  {  // two colours: black to mid grey by luma
    const auto out = run(color_kind::kTwoColourMap, FurtherFilterValues{});
    EXPECT_EQ(out[0], black);
    EXPECT_TRUE(grey(out[1]) && out[1].red >= 127 && out[1].red <= 128) << int{out[1].red};
    EXPECT_TRUE(grey(out[2]) && out[2].red < out[1].red);
  }
  {  // three colours: black, mid grey, white
    const auto out = run(color_kind::kThreeColourMap, FurtherFilterValues{});
    EXPECT_EQ(out[0], black);
    EXPECT_TRUE(grey(out[1]) && out[1].red >= 254) << int{out[1].red};
    EXPECT_TRUE(grey(out[2]));
  }
  {  // levels: input 0..127 stretched over 0..255
    FurtherFilterValues v;
    v.inputHigh = 127;
    const auto out = run(color_kind::kLevels, v);
    EXPECT_EQ(out[3].alpha, 200);
    EXPECT_NEAR(out[3].red, 20, 1);
    EXPECT_NEAR(out[3].green, 201, 1);
    EXPECT_NEAR(out[3].blue, 80, 1);
    EXPECT_EQ(out[1], white);
  }
  {  // hue turned by 90 degrees: red becomes chartreuse; black and white stay
    FurtherFilterValues v;
    v.hueShift = 90;
    const auto out = run(color_kind::kHslAdjust, v);
    EXPECT_EQ(out[0], black);
    EXPECT_EQ(out[1], white);
    EXPECT_NEAR(out[2].red, 128, 1);
    EXPECT_EQ(out[2].green, 255);
    EXPECT_EQ(out[2].blue, 0);
  }
  {  // channel mix: red from blue, green from red, blue from green
    FurtherFilterValues v;
    v.sources[0] = kChannelBlue;
    v.sources[1] = kChannelRed;
    v.sources[2] = kChannelGreen;
    v.sources[3] = kChannelAlpha;
    const auto out = run(color_kind::kChannelMix, v);
    EXPECT_EQ(out[3], Pixel(200, 40, 10, 100));
    EXPECT_EQ(out[2], Pixel(255, 0, 255, 0));
  }
  {  // channel alpha: the inverted luma becomes the alpha; colours stay
    FurtherFilterValues v;
    v.channelCode = kChannelLuma;
    v.outputLow = 255;
    v.outputHigh = 0;
    const auto out = run(color_kind::kChannelAlpha, v);
    EXPECT_EQ(out[0], black);
    EXPECT_EQ(out[1], Pixel(0, 255, 255, 255));
    EXPECT_EQ(out[3], Pixel(255 - ((77 * 10 + 150 * 100 + 29 * 40) >> 8), 10, 100, 40));
  }
}

// -------------------------------------------------- in-process failures

TEST(BcInProcessTest, AllocationFailureShowsMessage3Once) {
  // Fail each allocation of a render in turn; those of the framework's own
  // world binding answer in their own way, those of the selection and the
  // processor show the memory message.
  int shown = 0;
  for (int k = 0; k < 24; ++k) {
    BcHost h(&InProcessMain, 8, 6);
    h.Slider(Bc::kContrast, -100);
    h.Popup(Bc::kChoosePixelsBy, kMatteLuma);
    h.Slider(Bc::kBlend, 10);
    h.Popup(Bc::kChannels, 1);
    h.host.ClearRecords();
    h.host.out.out_flags = 0;
    ArmAllocationFailure(k);
    h.host.Call(h.entry_, PF_Cmd_RENDER);
    ArmAllocationFailure(-1);
    if (std::string(h.host.out.return_msg) != "Memory Allocation Failure!") continue;
    ++shown;
    EXPECT_EQ(PlugIn::LatchedError(), 3) << k;
    EXPECT_EQ(h.host.out.out_flags, PF_OutFlag_DISPLAY_ERROR_MESSAGE) << k;
    // The output keeps the transparent fill made before the effect rendered.
    const PF_Pixel clear{0, 0, 0, 0};
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) ASSERT_TRUE(h.host.OutputPixel(x, y) == clear) << k;
    }
  }
  // At least the selector's two rows and the processor's row buffer.
  EXPECT_GE(shown, 3);
}

TEST(BcInProcessTest, ASecondMemoryReportInOneCallShowsNothingNew) {
  BcHost h(&InProcessMain, 8, 6);
  h.host.out.out_flags = 0;
  // Two selections fail in one call: the message is written by the first.
  BindFrameworkServices();
  PlugIn::StoreHostArgs(PF_Cmd_RENDER, &h.host.in, &h.host.out, nullptr, nullptr, nullptr);
  ImageBuffer image(ShortRect(0, 0, 2, 2));
  for (int i = 0; i < 2; ++i) {
    ArmAllocationFailure(0);
    PixelSelector s(false, SelectionArgs{}, image);
    ArmAllocationFailure(-1);
    EXPECT_TRUE(s.Failed());
    if (i == 0) std::strcpy(h.host.out.return_msg, "marker");  // what a second write would replace
  }
  EXPECT_STREQ(h.host.out.return_msg, "marker");
  EXPECT_EQ(PlugIn::LatchedError(), 3);
  PlugIn::StoreHostArgs(0, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(BcInProcessTest, RendersLikeThePlugIn) {
  BcHost h(&InProcessMain, 6, 4);
  h.Slider(Bc::kContrast, 100);
  h.Render();
  EXPECT_EQ(h.host.OutputPixel(0, 0).red, BcHost::Input(0, 0).red < 128 ? 0 : 255);
}

}  // namespace
}  // namespace korvo
