// The DVE's entry through its `main` body: which objects each command
// builds and destroys, the about text, global set-up and set-down.
#include <gtest/gtest.h>

#include "dve_fixture.h"
#include "host_interface/host_adapter.h"
#include "host_interface/mem_handle.h"

namespace korvo::testing {
namespace {

struct DispatchCase {
  PF_Cmd command;
  const char* built;  // build events of one call
};

// 1, 4 and 11 build all three objects (global set-up before its status
// check); 5, 13, 14 and 15 the command context only; the rest nothing.
const DispatchCase kDispatch[] = {
    {0, ""},
    {1, "C+ A+ E+ E- A- C-"},
    {2, ""},
    {3, ""},
    {4, "C+ A+ E+ E- A- C-"},
    {5, "C+ C-"},
    {6, ""},
    {7, ""},
    {8, ""},
    {9, ""},
    {10, ""},
    {11, "C+ A+ E+ E- A- C-"},
    {12, ""},
    {13, "C+ C-"},
    {14, "C+ C-"},
    {15, "C+ C-"},
    {16, ""},
    {17, ""},
    {18, ""},
    {19, ""},
    {20, ""},
    {1000, ""},
    {-1, ""},
};

class DveDispatch : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DveDispatch, BuildsAndDestroysInOrder) {
  const DispatchCase& c = GetParam();
  FakeHost host(16, 12);
  if (c.command == PF_Cmd_RENDER) SetUpDveParams(host);
  BuildRecorder recorder;
  EXPECT_EQ(host.Call(&DveMain, c.command), PF_Err_NONE);
  EXPECT_EQ(recorder.Text(), c.built);
  // Everything built is gone again, and no context is left current.
  EXPECT_EQ(HostAdapter::LiveCount(), 0);
  EXPECT_EQ(CurrentEffectContext(), nullptr);
  EXPECT_EQ(CurrentParamCall().inData, nullptr);
  FreeGlobalDataOf(host);
}

INSTANTIATE_TEST_SUITE_P(Commands, DveDispatch, ::testing::ValuesIn(kDispatch),
                         [](const ::testing::TestParamInfo<DispatchCase>& info) {
                           const int c = info.param.command;
                           return c < 0 ? std::string("minus1") : "cmd" + std::to_string(c);
                         });

TEST(DveDispatch, NonZeroStatusBuildsNoAdapterAtParameterSetUpOrRender) {
  // A slot that the host's array lacks is not a status problem; a fill that
  // fails at render is: neither adapter nor effect context is built.
  FakeHost host(16, 12);
  SetUpDveParams(host);
  host.fillResult = PF_Err_OUT_OF_MEMORY;
  BuildRecorder recorder;
  EXPECT_EQ(host.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  EXPECT_EQ(recorder.Text(), "C+ C-");
  // Reported to the host: message 9 with the display flag (an empty text,
  // the DVE carries no string table).
  EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  EXPECT_EQ(Message(host), "");
}

TEST(DveDispatch, GlobalSetUpChecksTheStatusAfterBuildingTheEffectContext) {
  FakeHost host(16, 12);
  BuildRecorder recorder;
  host.Call(&DveMain, PF_Cmd_GLOBAL_SETUP);
  EXPECT_EQ(recorder.Text(), "C+ A+ E+ E- A- C-");
  FreeGlobalDataOf(host);
}

TEST(DveDispatch, CallWithoutRecordsDoesNothing) {
  BuildRecorder recorder;
  EXPECT_EQ(DveMain(PF_Cmd_RENDER, nullptr, nullptr, nullptr, nullptr, nullptr), PF_Err_NONE);
  EXPECT_EQ(recorder.Text(), "");
}

TEST(DveAbout, TextIsNameVersionAndCarriageReturn) {
  FakeHost host;
  host.Call(&DveMain, PF_Cmd_ABOUT);
  const std::string expected = "Korvo FX DVE, v3.0\r";
  EXPECT_EQ(Message(host), expected);
  ASSERT_EQ(host.sprintfs.size(), 1u);
  EXPECT_EQ(host.sprintfs[0].format, "%s, v%d.%d\r");
  EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
}

TEST(DveGlobalSetUp, ReportsVersionFlagsAndAZeroedBlock) {
  FakeHost host;
  host.out.out_flags = 0x4;  // what the host had set stays
  host.Call(&DveMain, PF_Cmd_GLOBAL_SETUP);
  EXPECT_EQ(host.out.my_version, 0x00180600u);
  EXPECT_EQ(host.out.out_flags, 0x8001u | 0x4u);
  ASSERT_NE(host.out.global_data, nullptr);
  auto* handle = reinterpret_cast<MemHandle*>(host.out.global_data);
  ASSERT_NE(handle->data, nullptr);
  EXPECT_GE(GetHandleSize(handle), 8);
  const auto* bytes = static_cast<const uint8_t*>(handle->data);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bytes[i], 0) << i;

  host.Call(&DveMain, PF_Cmd_GLOBAL_SETDOWN);
  EXPECT_EQ(host.out.global_data, nullptr);
}

TEST(DveGlobalSetUp, SetDownWithoutSetUpFreesNothing) {
  FakeHost host;
  EXPECT_EQ(host.Call(&DveMain, PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
  EXPECT_EQ(host.out.global_data, nullptr);
}

TEST(DveGlobalSetUp, VersionMatchesTheEffectVersionWord) {
  EXPECT_EQ(kDveVersion, PF_Version(3, 0, 0, PF_Stage_RELEASE, 0));
}

}  // namespace
}  // namespace korvo::testing
