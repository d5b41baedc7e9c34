// What every single-effect plug-in shows the host through `main`: the about
// text, the global set-up answer and the render's first steps (that `main`
// is its one export is read from its symbol table by the deliverables test
// of tests/host).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/plugins/plugin_fixture.h"

namespace korvo::testing {
namespace {

TEST(PluginEntryTest, AboutShowsTheDisplayNameAndVersion) {
  // Every plug-in in kPlugins is tried; one that fails to load is skipped here rather than failed.
  for (const PluginInfo& p : kPlugins) {
    SCOPED_TRACE(p.deliverable);
    auto module = LoadPlugin(p.deliverable);
    if (!module->Loaded()) continue;
    FakeHost host;
    EXPECT_EQ(host.Call(module->Entry(), PF_Cmd_ABOUT), PF_Err_NONE);
    // The about message is read up to 256 characters and must be the display name followed by ",
    // v3.0" and two carriage returns.
    EXPECT_EQ(BoundedText(host.out.return_msg, 256), std::string(p.displayName) + ", v3.0\r\r");
    // An about request leaves the output flags at zero.
    EXPECT_EQ(host.out.out_flags, 0u);
  }
}

TEST(PluginEntryTest, GlobalSetupReportsVersionAndAddsItsFlags) {
  for (const PluginInfo& p : kPlugins) {
    SCOPED_TRACE(p.deliverable);
    auto module = LoadPlugin(p.deliverable);
    if (!module->Loaded()) continue;
    FakeHost host;
    // Setting a flag in advance shows whether the plug-in adds its flags with OR: 0x8000 must
    // survive next to the plug-in's own flags.
    host.out.out_flags = 0x8000;
    EXPECT_EQ(host.Call(module->Entry(), PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
    EXPECT_EQ(host.out.my_version, 0x00180600u);
    EXPECT_EQ(host.out.out_flags, 0x8000u | p.globalOutFlags);
    EXPECT_EQ(host.out.global_data, nullptr);
    // Global set-up must not call back into the host.
    EXPECT_TRUE(host.calls.empty());
  }
}

TEST(PluginEntryTest, CommandsWithoutHandlerLeaveTheHostAlone) {
  for (const PluginInfo& p : kPlugins) {
    SCOPED_TRACE(p.deliverable);
    auto module = LoadPlugin(p.deliverable);
    if (!module->Loaded()) continue;
    // None of these commands may do anything: -1 and 1000 lie outside the command range, and the
    // rest are commands the plug-in is expected to ignore.
    for (PF_Cmd command : {2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, -1, 1000}) {
      SCOPED_TRACE(command);
      FakeHost host;
      host.out.out_flags = 0x8000;
      const PF_OutData before = host.out;
      EXPECT_EQ(host.Call(module->Entry(), command), PF_Err_NONE);
      // The whole PF_OutData is compared byte for byte with its copy from before the call, so a
      // change to any field fails the check.
      EXPECT_EQ(std::memcmp(&before, &host.out, sizeof before), 0);
      EXPECT_TRUE(host.calls.empty());
    }
  }
}

TEST(PluginEntryTest, FailingFillLeavesTheOutputAsTheHostHadIt) {
  for (const PluginInfo& p : kPlugins) {
    SCOPED_TRACE(p.deliverable);
    auto module = LoadPlugin(p.deliverable);
    if (!module->Loaded()) continue;
    FakeHost host(6, 4);
    host.Call(module->Entry(), PF_Cmd_PARAMS_SETUP);
    host.UseAddedParams();
    host.ClearRecords();
    // The host's fill is made to fail; the render must still report no error.
    host.fillResult = PF_Err_OUT_OF_MEMORY;
    EXPECT_EQ(host.Call(module->Entry(), PF_Cmd_RENDER), PF_Err_NONE);
    // The fill was the one and only thing the plug-in asked of the host.
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], HostCall::kFill);
    // The bottom-right pixel of the 6 by 4 output still holds (255, 1, 2, 3), so nothing was drawn
    // after the failed fill.
    const PF_Pixel marker = host.OutputPixel(5, 3);
    EXPECT_EQ(marker.alpha, 255);
    EXPECT_EQ(marker.red, 1);
    EXPECT_EQ(marker.green, 2);
    EXPECT_EQ(marker.blue, 3);
  }
}

TEST(PluginEntryTest, RenderWithDefaultParametersFillsFirstAndReturns) {
  for (const PluginInfo& p : kPlugins) {
    SCOPED_TRACE(p.deliverable);
    auto module = LoadPlugin(p.deliverable);
    if (!module->Loaded()) continue;
    // Both qualities go through the same check, each with a fresh host.
    for (int32_t quality : {PF_Quality_LO, PF_Quality_HI}) {
      FakeHost host(12, 9);
      host.in.quality = quality;
      host.Call(module->Entry(), PF_Cmd_PARAMS_SETUP);
      host.UseAddedParams();
      host.ClearRecords();
      EXPECT_EQ(host.Call(module->Entry(), PF_Cmd_RENDER), PF_Err_NONE);
      ASSERT_FALSE(host.calls.empty());
      // The first call a render makes is the fill.
      EXPECT_EQ(host.calls[0], HostCall::kFill);
      // Whatever the effect checked out, it gave back.
      EXPECT_EQ(host.Count(HostCall::kCheckoutParam), host.Count(HostCall::kCheckinParam));
      // No world the effect created may outlive the render.
      EXPECT_EQ(host.LiveWorlds(), 0);
    }
  }
}

}  // namespace
}  // namespace korvo::testing
