// The entry point and the command table: which commands reach a handler,
// what the effect object sees of the layer size, and what the host gets back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/framework/test_effect.h"

namespace korvo::testing {
namespace {

enum class Handler { kNone, kAbout, kGlobalSetup, kGlobalSetdown, kParamsSetup, kRender };

struct CommandCase {
  PF_Cmd command;
  Handler handler;
};

constexpr CommandCase kCommands[] = {
    {0, Handler::kAbout},         {1, Handler::kGlobalSetup}, {2, Handler::kNone},
    {3, Handler::kGlobalSetdown}, {4, Handler::kParamsSetup}, {5, Handler::kNone},
    {6, Handler::kNone},          {7, Handler::kNone},        {8, Handler::kNone},
    {9, Handler::kNone},          {10, Handler::kNone},       {11, Handler::kRender},
    {12, Handler::kNone},         {13, Handler::kNone},       {14, Handler::kNone},
    {15, Handler::kNone},         {16, Handler::kNone},       {17, Handler::kNone},
    {18, Handler::kNone},
};

TEST_F(FrameworkTest, EveryCommandBuildsOneEffectAndOnlyFiveHaveHandlers) {
  for (const CommandCase& c : kCommands) {
    SCOPED_TRACE(c.command);
    FakeHost fresh(8, 6);
    Script() = TestEffectScript{};
    fresh.out.out_flags = 0x8000;
    const PF_OutData before = fresh.out;

    EXPECT_EQ(fresh.Call(&TestMain, c.command), PF_Err_NONE);

    EXPECT_EQ(Script().constructed, 1);
    EXPECT_EQ(Script().destroyed, 1);
    EXPECT_EQ(Script().aboutCalls, c.handler == Handler::kAbout ? 1 : 0);
    EXPECT_EQ(Script().paramsSetupCalls,
              c.handler == Handler::kParamsSetup || c.handler == Handler::kRender ? 1 : 0);
    EXPECT_EQ(Script().renderCalls, c.handler == Handler::kRender ? 1 : 0);
    switch (c.handler) {
      case Handler::kNone:
      case Handler::kGlobalSetdown:
        // Nothing of the host's records changes and no callback is made.
        EXPECT_EQ(std::memcmp(&before, &fresh.out, sizeof before), 0);
        EXPECT_TRUE(fresh.calls.empty());
        break;
      case Handler::kAbout:
        EXPECT_EQ(BoundedText(fresh.out.return_msg, 256), "Korvo FX Test, v3.0\r\r");
        break;
      case Handler::kGlobalSetup: EXPECT_EQ(fresh.out.my_version, 0x00180600u); break;
      case Handler::kParamsSetup: EXPECT_EQ(fresh.out.num_params, 4); break;
      case Handler::kRender: EXPECT_EQ(fresh.Count(HostCall::kFill), 1); break;
    }
  }
}

TEST_F(FrameworkTest, AboutTextIsNameVersionAndTwoCarriageReturns) {
  Run(PF_Cmd_ABOUT);
  EXPECT_EQ(Message(), "Korvo FX Test, v3.0\r\r");
  // The about text goes through the host's formatted print, twice.
  ASSERT_EQ(host.sprintfs.size(), 2u);
  EXPECT_EQ(host.sprintfs[0].format, "%s, v%d.%d\r");
  EXPECT_EQ(host.sprintfs[1].format, "%s\r");
  EXPECT_EQ(host.sprintfs[1].buffer, host.out.return_msg);
}

TEST_F(FrameworkTest, GlobalSetupOrsItsFlagsIntoWhatTheHostSet) {
  host.out.out_flags = 0x8000 | PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  PF_Handle handle = reinterpret_cast<PF_Handle>(&host);
  host.out.global_data = handle;
  Run(PF_Cmd_GLOBAL_SETUP);
  EXPECT_EQ(host.out.my_version, 0x00180600u);
  EXPECT_EQ(host.out.out_flags, 0x8000u | 0x100u | 0x05u);
  EXPECT_EQ(host.out.global_data, handle);  // no global data of ours
}

TEST_F(FrameworkTest, GlobalSetdownFreesNothingItDidNotMake) {
  // A handle the framework never made stays as it is (and is not freed:
  // under the sanitizers a free of this address would be reported).
  int32_t notOurs = 7;
  void* cell = &notOurs;
  host.out.global_data = &cell;
  Run(PF_Cmd_GLOBAL_SETDOWN);
  EXPECT_EQ(host.out.global_data, &cell);
  EXPECT_EQ(notOurs, 7);
}

struct SizeCase {
  PF_Cmd command;
  int32_t width, height;
  PF_RationalScale x, y;
  int32_t expectWidth, expectHeight;
};

TEST_F(FrameworkTest, EffectSizeIsDownsampledForSequenceFrameAndRenderCommands) {
  const SizeCase cases[] = {
      // 101 x 1/2 = 50.5 is truncated, not rounded.
      {PF_Cmd_RENDER, 101, 60, {1, 2}, {1, 2}, 50, 30},
      {PF_Cmd_SEQUENCE_SETUP, 101, 60, {1, 2}, {1, 3}, 50, 20},
      {PF_Cmd_SEQUENCE_RESETUP, 101, 61, {1, 4}, {1, 2}, 25, 30},
      {PF_Cmd_FRAME_SETUP, 101, 60, {1, 2}, {1, 1}, 50, 60},
      // A denominator of 0 is no fraction at all: full size.
      {PF_Cmd_FRAME_SETUP, 101, 60, {1, 0}, {3, 0}, 101, 60},
      {PF_Cmd_RENDER, 101, 60, {0, 0}, {1, 2}, 101, 30},
      // Other commands see the layer size as the host gave it.
      {PF_Cmd_ABOUT, 101, 60, {1, 2}, {1, 2}, 101, 60},
      {PF_Cmd_PARAMS_SETUP, 101, 60, {1, 2}, {1, 2}, 101, 60},
      {PF_Cmd_FRAME_SETDOWN, 101, 60, {1, 2}, {1, 2}, 101, 60},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.command);
    Script() = TestEffectScript{};
    host.in.width = c.width;
    host.in.height = c.height;
    host.in.downsample_x = c.x;
    host.in.downsample_y = c.y;
    Run(c.command);
    EXPECT_EQ(Script().width, c.expectWidth);
    EXPECT_EQ(Script().height, c.expectHeight);
  }
}

TEST_F(FrameworkTest, DownsampledSizesAsFloatsAreNotTruncated) {
  float width = 0.0f, height = 0.0f;
  int32_t truncated = 0;
  Script().render = [&](PlugInEffect&, ImageBuffer&, ImageBuffer&) {
    width = PlugIn::DownsampledWidth();
    height = PlugIn::DownsampledHeight();
    truncated = PlugIn::DownsampledLayerWidth();
    return 0;
  };
  host.in.width = 101;
  host.in.height = 7;
  host.in.downsample_x = {1, 2};
  host.in.downsample_y = {2, 0};
  Run(PF_Cmd_RENDER);
  EXPECT_FLOAT_EQ(width, 50.5f);
  EXPECT_FLOAT_EQ(height, 7.0f);
  EXPECT_EQ(truncated, 50);
}

TEST_F(FrameworkTest, NothingCrossesTheEntryPoint) {
  Script().throwFromAbout = true;
  EXPECT_EQ(Run(PF_Cmd_ABOUT), PF_Err_NONE);
  // The effect object was unwound, and the next call works as usual.
  EXPECT_EQ(Script().destroyed, 1);
  Script() = TestEffectScript{};
  Run(PF_Cmd_ABOUT);
  EXPECT_EQ(Message(), "Korvo FX Test, v3.0\r\r");
}

TEST_F(FrameworkTest, CallWithoutHostRecordsDoesNothing) {
  EXPECT_EQ(TestMain(PF_Cmd_RENDER, nullptr, &host.out, nullptr, &host.Output(), nullptr), 0);
  EXPECT_EQ(TestMain(PF_Cmd_ABOUT, &host.in, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Script().constructed, 0);
  EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace korvo::testing
