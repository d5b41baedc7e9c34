// The render handler: the transparent fill, binding the worlds, publishing
// the output image, and what it does when something is missing.
#include <gtest/gtest.h>

#include <string>

#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "host_interface/kfx_world.h"
#include "platform/memory.h"
#include "tests/framework/test_effect.h"
#include "tests/support/image_compare.h"

namespace korvo::testing {
namespace {

TEST_F(FrameworkTest, FailingFillSkipsTheWholeRender) {
  host.fillResult = 9;
  Run(PF_Cmd_RENDER);
  ASSERT_EQ(host.fills.size(), 1u);
  EXPECT_EQ(Script().renderCalls, 0);
  EXPECT_EQ(Script().paramsSetupCalls, 0);  // no parameter object was made
  EXPECT_EQ(host.Count(HostCall::kCopy), 0);
  EXPECT_EQ(host.Count(HostCall::kCheckoutParam), 0);
  EXPECT_TRUE(SamePixel(host.OutputPixel(3, 2), PF_Pixel{255, 1, 2, 3}));
  EXPECT_EQ(host.out.out_flags, 0u);
}

TEST_F(FrameworkTest, RenderFillsTheOutputTransparentAndHandsOverBothImages) {
  bool checked = false;
  Script().render = [&](PlugInEffect&, ImageBuffer& input, ImageBuffer& output) {
    EXPECT_EQ(input.Base(), reinterpret_cast<uint8_t*>(host.InputParam().u.ld.data));
    EXPECT_EQ(output.Base(), reinterpret_cast<uint8_t*>(host.Output().data));
    EXPECT_EQ(output.Width(), 8);
    EXPECT_EQ(output.Height(), 6);
    EXPECT_EQ(output.GetPixel(5, 7).Word(), 0u);  // transparent black already
    EXPECT_EQ(PlugIn::GetOutputImage(), &output);
    EXPECT_EQ(Host().OutputImage(), &output);
    checked = true;
    return 0;
  };
  Run(PF_Cmd_RENDER);
  ASSERT_TRUE(checked);
  const FillRecord& fill = host.fills.at(0);
  EXPECT_EQ(fill.effectRef, host.EffectRef());
  EXPECT_TRUE(fill.hasColor);
  EXPECT_TRUE(SamePixel(fill.color, PF_Pixel{0, 0, 0, 0}));
  EXPECT_FALSE(fill.hasRect);
  EXPECT_EQ(fill.world, &host.Output());
  EXPECT_EQ(PlugIn::GetOutputImage(), nullptr);  // only during the render
}

TEST_F(FrameworkTest, BaseRenderCopiesTheInputLayerWithTheHostsCopy) {
  host.InputPixel(2, 1) = PF_Pixel{255, 9, 8, 7};
  Run(PF_Cmd_RENDER);
  ASSERT_EQ(host.copies.size(), 1u);
  const CopyRecord& copy = host.copies[0];
  EXPECT_EQ(copy.src, &host.InputParam().u.ld);
  EXPECT_EQ(copy.dst, &host.Output());
  EXPECT_FALSE(copy.hasSrcRect);
  EXPECT_FALSE(copy.hasDstRect);
  EXPECT_TRUE(SamePixel(host.OutputPixel(2, 1), PF_Pixel{255, 9, 8, 7}));
  EXPECT_TRUE(SamePixel(host.OutputPixel(0, 0), PF_Pixel{255, 128, 128, 128}));
}

// A parameter object that is missing, and an effect that declares no
// parameters and so gets no table (the same path as a table that cannot be
// allocated): the effect is skipped with the memory message, and the output
// keeps the transparent fill.
TEST_F(FrameworkTest, RenderWithoutItsParameterObjectsSkipsTheEffect) {
  const struct {
    const char* what;
    int32_t nullEntry;
    int16_t numParams;
  } cases[] = {
      {"a missing parameter object", 2, TestEffectScript{}.numParams},
      {"no parameter table", TestEffectScript{}.nullEntry, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost fresh(8, 6);
    Script() = TestEffectScript{};
    Script().nullEntry = c.nullEntry;
    Script().numParams = c.numParams;
    fresh.Call(&TestMain, PF_Cmd_RENDER);
    EXPECT_EQ(Script().renderCalls, 0);
    EXPECT_EQ(BoundedText(fresh.out.return_msg, 256), "Memory Allocation Failure!");
    EXPECT_TRUE(SamePixel(fresh.OutputPixel(0, 0), PF_Pixel{0, 0, 0, 0}));
  }
}

TEST_F(FrameworkTest, InputWithoutPixelsLeavesAnEmptyImageAndTheRenderGoesOn) {
  bool empty = false;
  Script().render = [&](PlugInEffect& effect, ImageBuffer& input, ImageBuffer& output) {
    empty = !input.HasPixels();
    EXPECT_TRUE(output.HasPixels());
    return effect.PlugInEffect::Render(input, output);
  };
  host.InputParam().u.ld.data = nullptr;
  Run(PF_Cmd_RENDER);
  EXPECT_TRUE(empty);
  EXPECT_EQ(Script().renderCalls, 1);

  // No entry 0 at all in the host's array: the same.
  Script().renderCalls = 0;
  host.ClearRecords();
  host.SetNullParam(0);
  Run(PF_Cmd_RENDER);
  EXPECT_EQ(Script().renderCalls, 1);
  EXPECT_EQ(host.Count(HostCall::kCopy), 0);  // nothing to copy from
  EXPECT_TRUE(SamePixel(host.OutputPixel(0, 0), PF_Pixel{0, 0, 0, 0}));
}

struct RefusedShapeCase {
  const char* what;
  int32_t inputWidth;
  int32_t outputWidth;
  int32_t outputRowBytes;  // 0: as the host made it
  const char* message;     // what the user is told; null when the render runs
};

TEST_F(FrameworkTest, WorldsOfAShapeNoImageCanBorrowGetAMessageThatSaysWhy) {
  const RefusedShapeCase cases[] = {
      {"both 4095", 4095, 4095, 0, nullptr},
      {"output 4096", 4096, 4096, 0, kWorldTooWideMessage},
      {"input 5000", 5000, 4, 16, kWorldTooWideMessage},
      {"output rows shorter than its width", 4, 4, 12, kWorldRowBytesMessage},
      {"output rows of negative length", 4, 4, -16, kWorldRowBytesMessage},
  };
  for (const RefusedShapeCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host(1, 1);
    host.SetLayerSize(c.inputWidth, 1);
    host.Output().width = c.outputWidth;  // within the pixels the host made
    if (c.outputRowBytes != 0) host.Output().rowbytes = c.outputRowBytes;
    Script() = TestEffectScript{};
    host.Call(&TestMain, PF_Cmd_RENDER);
    EXPECT_EQ(Script().renderCalls, c.message ? 0 : 1);
    EXPECT_EQ(BoundedText(host.out.return_msg, 256), c.message ? c.message : "");
    EXPECT_EQ(host.out.out_flags, c.message ? 0x100u : 0u);
  }
}

TEST_F(FrameworkTest, WorldThatCannotBeBoundForWantOfMemoryShowsTheMemoryMessage) {
  ArmAllocationFailure(0);  // the output world's pixel description
  Run(PF_Cmd_RENDER);
  ArmAllocationFailure(-1);
  EXPECT_EQ(Script().renderCalls, 0);
  EXPECT_EQ(BoundedText(host.out.return_msg, 256), "Memory Allocation Failure!");
  EXPECT_EQ(host.out.out_flags, 0x100u);
}

}  // namespace
}  // namespace korvo::testing
