/*
 * Tests the framework's render services: frame angles and quality taken from the host's in-data,
 * numeric helpers, table trigonometry, overlap copying between images, and the framework's host
 * adapter. Tests that read the current call publish an in-data record through
 * PlugIn::StoreHostArgs by way of CallScope, which clears it again at the end of its scope so that
 * later tests see no call in progress. Expected values come from worked cases rather than from the
 * formulas under test.
 */
#include "plugin_framework/render_services.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "engine/image_buffer.h"
#include "filters/waveform.h"
#include "plugin_framework/plugin_globals.h"

namespace korvo {
namespace {

// Publishes an in-data record as the current call's for one test.
class CallScope {
 public:
  // Publishes the record as a render call, with this scope's own out-data, so the services can
  // read it for as long as the scope lives.
  explicit CallScope(PF_InData& in) {
    PlugIn::StoreHostArgs(PF_Cmd_RENDER, &in, &out_, nullptr, nullptr, nullptr);
  }
  // Clearing the stored arguments on exit stops a later test from reading a record that has left
  // the stack.
  ~CallScope() { PlugIn::StoreHostArgs(0, nullptr, nullptr, nullptr, nullptr, nullptr); }

 private:
  // Value-initialised and kept as a member so that the out-data pointer handed to StoreHostArgs
  // stays valid while the scope lives.
  PF_OutData out_{};
};

TEST(FrameAngleTest, FrameNumberTimesAFullTurnPerTimeScale) {
  // The angle is x times 360 times the frame (time / step, truncated toward zero) over the scale.
  // For example, 29 / 2 gives frame 14, and 14 * 360 / 30 is 168. INT_MIN / -1 is 2^31, which
  // overflows 32 bits, and 2^31 * 360 / 2^31 gives 360.
  struct Case {
    float x;
    int32_t time, step;
    uint32_t scale;
    float angle;
  } cases[] = {
      {1.0f, 30, 1, 30, 360.0f},
      {1.0f, 29, 2, 30, 168.0f},    // frame 14 (toward zero)
      {1.0f, -29, 2, 30, -168.0f},  // frame -14
      {0.5f, 60, 1, 30, 360.0f},
      {1.0f, 30, 0, 30, 0.0f},                // no time step
      {1.0f, 30, 1, 0, 0.0f},                 // no time scale
      {0.0f, 1000, 1, 30, 0.0f},              // Frequency 0 stands still
      {1.0f, INT_MIN, -1, 1u << 31, 360.0f},  // the one quotient past 32 bits
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(FrameAngleAt(c.x, c.time, c.step, c.scale), c.angle)
        << c.x << " " << c.time << "/" << c.step << " scale " << c.scale;
  }
}

TEST(FrameAngleTest, ReadsTheCurrentCall) {
  // Clears any call left published, so the next line sees no call in progress.
  PlugIn::StoreHostArgs(0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(PlugIn::FrameAngle(1.0f), 0.0f);  // no call in progress
  PF_InData in{};
  in.what_time = 29;
  in.time_step = 2;
  in.time_scale = 30;
  CallScope call(in);
  EXPECT_FLOAT_EQ(PlugIn::FrameAngle(1.0f), 168.0f);
  // The record is changed after the scope was opened, and the test expects the new scale of 0 to
  // be seen, so FrameAngle must read the published record at each call.
  in.time_scale = 0;
  EXPECT_EQ(PlugIn::FrameAngle(1.0f), 0.0f);
}

TEST(QualityTest, LevelAndFactorFromTheHostQuality) {
  struct Case {
    int32_t quality;
    int16_t level;
    int32_t factor;
  } cases[] = {{0, 1, 1}, {1, 2, 2}, {2, 2, 1}, {-1, 2, 1}};
  for (const Case& c : cases) {
    PF_InData in{};
    in.quality = c.quality;
    CallScope call(in);
    EXPECT_EQ(PlugIn::QualityLevel(), c.level) << c.quality;
    EXPECT_EQ(PlugIn::QualityFactor(), c.factor) << c.quality;
    EXPECT_FALSE(PlugIn::FieldRendering());
  }
}

TEST(RenderServicesTest, BlendsAndNumbers) {
  // LerpToDefault(90, 0.25, 6) gives 90 * 0.25. Lerp(10, 0.25, 2) moves from its third argument
  // toward its first: 2 + (10 - 2) * 0.25 is 4.
  EXPECT_FLOAT_EQ(LerpToDefault(90.0f, 0.25f, 6), 22.5f);
  EXPECT_FLOAT_EQ(LerpToDefault(90.0f, 1.0f, 6), 90.0f);
  EXPECT_FLOAT_EQ(Lerp(10.0f, 0.25f, 2.0f), 4.0f);
  // The fixed-point scale is 65536, so -1.5 gives -98304. Values too large for the range saturate
  // at INT32_MAX, and NaN gives 0.
  EXPECT_EQ(FloatToFixed(-1.5f), -98304);
  EXPECT_EQ(FloatToFixed(1.0e12f), INT32_MAX);
  EXPECT_EQ(FloatToFixed(std::nanf("")), 0);
  EXPECT_EQ(FixedToFloat(98304), 1.5f);
  EXPECT_EQ(FloatMax(1.0f, 2.0f), 2.0f);
  EXPECT_EQ(FloatMin(1.0f, 2.0f), 1.0f);
  EXPECT_EQ(FloatAbs(-3.0f), 3.0f);
  EXPECT_EQ(FloatAbs(3.0f), 3.0f);
}

TEST(RenderServicesTest, TableTrigonometry) {
  // The table functions read SineWaveTable, so it must be built before any of the calls below.
  BuildWaveTable(SineWaveTable(), kWaveSine, 0);
  EXPECT_EQ(TableCos(0.0f), 1.0f);
  EXPECT_EQ(TableSin(90.0f), 1.0f);
  EXPECT_EQ(TableSin(-90.0f), -1.0f);
  FloatPoint p;
  // An angle of 90 puts the whole radius into v, so v is the sine axis and h is the cosine axis.
  AngleRadiusToPoint(90.0f, 2.0f, p);
  EXPECT_EQ(p.v, 2.0f);
  EXPECT_NEAR(p.h, 0.0f, 1e-4);
  PolarToPoint({3.0f, 180.0f}, p);
  EXPECT_NEAR(p.v, 0.0f, 1e-4);
  EXPECT_EQ(p.h, -3.0f);
}

TEST(RenderServicesTest, CopyOverlapCopiesTheCommonTopLeftArea) {
  ImageBuffer source(ShortRect(0, 0, 50, 100));  // 100 x 50
  ImageBuffer target(ShortRect(0, 0, 80, 60));   // 60 x 80
  // Each source pixel stores its column in red and its row in green, so a copied target pixel
  // shows which source pixel it came from.
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) source.RowPixels(y)[x] = Pixel(255, uint8_t(x), uint8_t(y), 7);
  target.Fill(Pixel(1, 2, 3, 4));
  target.CopyOverlap(source);
  // GetPixel takes the row first. Row 49, column 59 lies inside both images, while row 50 and
  // below lie past the source's 50 rows and keep the fill.
  EXPECT_EQ(target.GetPixel(49, 59), Pixel(255, 59, 49, 7));
  EXPECT_EQ(target.GetPixel(0, 0), Pixel(255, 0, 0, 7));
  EXPECT_EQ(target.GetPixel(50, 0), Pixel(1, 2, 3, 4));
  EXPECT_EQ(target.GetPixel(79, 59), Pixel(1, 2, 3, 4));
}

TEST(HostAdapterTest, FrameworkAdapterAnswers) {
  // LiveCount counts adapters in existence, so it rises by one for the adapter in the block and
  // falls back when the block ends.
  const int32_t before = HostAdapter::LiveCount();
  {
    PlugInHostAdapter adapter;
    HostAdapter& a = adapter;
    EXPECT_EQ(HostAdapter::LiveCount(), before + 1);
    EXPECT_EQ(a.DocumentHandle(), nullptr);
    EXPECT_EQ(*a.DocumentHandleCell(), nullptr);
    EXPECT_EQ(a.CurrentFrame(), 0);
    EXPECT_EQ(a.DurationFrames(), 1);
    EXPECT_FALSE(a.RendersFields());
    EXPECT_FALSE(a.FieldOrder());
    EXPECT_FALSE(a.WantsOwnOutput());
    EXPECT_FALSE(a.AdoptsHostOutput());
    EXPECT_FALSE(a.Reserved11());
    EXPECT_TRUE(a.Reserved12());
    EXPECT_TRUE(a.CanCheckOutLayers());
    EXPECT_FALSE(a.KnowsCompSize());
    EXPECT_FALSE(a.SuppliesQuality());
    EXPECT_FALSE(a.SetHostFrame(5));
    EXPECT_FALSE(a.Reserved24(1));
    EXPECT_FALSE(a.Reserved25(1, 2));
    EXPECT_EQ(a.Reserved26(), 1);
    EXPECT_EQ(a.Reserved27(), 0);
    int32_t w = 7, h = 8;
    float rate = 9.0f;
    // CompSize fails here and leaves its out-arguments untouched.
    EXPECT_FALSE(a.CompSize(w, h, rate));
    EXPECT_EQ(w, 7);
    EXPECT_EQ(rate, 9.0f);
    int16_t size[2] = {0, 0};
    a.DefaultSize(size);
    EXPECT_EQ(size[0], 640);
    EXPECT_EQ(size[1], 480);
    EXPECT_FALSE(a.IsDraftQuality());
    EXPECT_EQ(a.InputLayerCount(), 0);
    int32_t out = 99;
    // Reserved34 writes 0 through its argument and hands the same pointer back.
    EXPECT_EQ(a.Reserved34(&out), &out);
    EXPECT_EQ(out, 0);
    EXPECT_FALSE(a.FlattenDocument(nullptr));
    EXPECT_EQ(a.Progress(1, 2), 0);

    // No image is set: the output image comes back untouched.
    ImageBuffer image;
    EXPECT_EQ(a.GetOutputImage(image), &image);
    EXPECT_FALSE(image.HasPixels());
    ImageBuffer shared(ShortRect(0, 0, 3, 4));
    // After SetImage, the output image borrows the shared image's pixels and size without owning
    // them.
    adapter.SetImage(&shared);
    a.GetOutputImage(image);
    EXPECT_EQ(image.Base(), shared.Base());
    EXPECT_EQ(image.Width(), 4);
    EXPECT_FALSE(image.OwnsPixels());
  }
  EXPECT_EQ(HostAdapter::LiveCount(), before);
}

TEST(HostAdapterTest, HostProgramNameHasNoFolderOrExtension) {
  uint8_t name[256] = {};
  // The name is length-prefixed: byte 0 holds the count, and the text follows it.
  HostAdapter::HostProgramName(name);
  ASSERT_GT(name[0], 0);
  const std::string text(reinterpret_cast<char*>(name + 1), name[0]);
  EXPECT_EQ(text.find('/'), std::string::npos);
  EXPECT_EQ(text, "korvo_tests_plugins");
}

}  // namespace
}  // namespace korvo
