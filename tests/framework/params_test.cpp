// The parameter table of an effect and the parameter set-up handler.
#include <gtest/gtest.h>

#include "host_interface/host_param.h"
#include "platform/memory.h"
#include "tests/framework/test_effect.h"

namespace korvo::testing {
namespace {

// A parameter that counts its deletions.
class CountedParam : public LayerParam {
 public:
  explicit CountedParam(int32_t index) : LayerParam(index, 1, "") {}
  ~CountedParam() override { ++deleted; }
  static int32_t deleted;
};
int32_t CountedParam::deleted = 0;

class ParamTableTest : public FrameworkTest {
 protected:
  ParamTableTest() {
    CountedParam::deleted = 0;
    PF_ParamDef* params[] = {&host.InputParam()};
    PlugIn::StoreHostArgs(PF_Cmd_PARAMS_SETUP, &host.in, &host.out, params, &host.Output(),
                          nullptr);
  }
};

TEST_F(ParamTableTest, GetParamMakesTheTableAndAnswersNullOutsideIt) {
  TestEffect effect;
  EXPECT_FALSE(effect.HasParamTable());
  EXPECT_NE(effect.GetParam(0), nullptr);
  EXPECT_EQ(Script().paramsSetupCalls, 1);
  EXPECT_NE(effect.GetParam(3), nullptr);
  EXPECT_EQ(effect.GetParam(4), nullptr);  // index == NumParams
  EXPECT_EQ(effect.GetParam(-1), nullptr);
  // A second EnsureParams with a table present changes nothing.
  EXPECT_EQ(effect.EnsureParams(), 0);
  EXPECT_EQ(Script().paramsSetupCalls, 1);
}

TEST_F(ParamTableTest, SetParamOwnsWhatItIsGiven) {
  {
    TestEffect effect;
    ASSERT_EQ(effect.EnsureParams(), 0);
    // Out of range: refused, and the object does not leak.
    EXPECT_EQ(effect.SetParam(4, new CountedParam(4)), 1);
    EXPECT_EQ(CountedParam::deleted, 1);
    EXPECT_EQ(effect.SetParam(-1, new CountedParam(0)), 1);
    EXPECT_EQ(CountedParam::deleted, 2);
    // Over an existing entry: the old object goes.
    auto* first = new CountedParam(1);
    EXPECT_EQ(effect.SetParam(1, first), 0);
    EXPECT_EQ(effect.GetParam(1), first);
    EXPECT_EQ(effect.SetParam(1, new CountedParam(1)), 0);
    EXPECT_EQ(CountedParam::deleted, 3);
    // Storing the same object again keeps it.
    HostParam* same = effect.GetParam(1);
    EXPECT_EQ(effect.SetParam(1, same), 0);
    EXPECT_EQ(CountedParam::deleted, 3);
  }
  // The effect's destructor deletes what the table holds.
  EXPECT_EQ(CountedParam::deleted, 4);
}

TEST_F(ParamTableTest, SetParamWithoutTableIsRefused) {
  TestEffect effect;
  EXPECT_EQ(effect.SetParam(0, new CountedParam(0)), 1);
  EXPECT_EQ(CountedParam::deleted, 1);
  EXPECT_FALSE(effect.HasParamTable());
}

TEST_F(ParamTableTest, TableThatCannotBeAllocatedAnswers515) {
  TestEffect effect;
  ArmAllocationFailure(0);
  EXPECT_EQ(effect.EnsureParams(), 515);
  ArmAllocationFailure(-1);
  EXPECT_EQ(Script().paramsSetupCalls, 0);
}

TEST_F(FrameworkTest, ParamsSetupAddsEveryParameterButTheInputInOrder) {
  Run(PF_Cmd_PARAMS_SETUP);
  EXPECT_EQ(host.out.num_params, 4);
  ASSERT_EQ(host.addParams.size(), 3u);
  EXPECT_EQ(host.addParams[0].name, "P1");
  EXPECT_EQ(host.addParams[2].name, "P3");
  for (const AddParamRecord& r : host.addParams) {
    EXPECT_EQ(r.index, -1);
    EXPECT_EQ(r.effectRef, host.EffectRef());
  }
}

TEST_F(FrameworkTest, FailingAddParamStopsSetUpButReportsTheFullCount) {
  Script().numParams = 9;
  host.failAddParamAt = 3;  // the 5th parameter (index 4; index 0 is not added)
  host.addParamError = 7;
  Run(PF_Cmd_PARAMS_SETUP);
  ASSERT_EQ(host.addParams.size(), 4u);
  EXPECT_EQ(host.addParams.back().name, "P4");
  EXPECT_EQ(host.out.num_params, 9);
  // The handler's code is not a message.
  EXPECT_EQ(host.out.out_flags & 0x100u, 0u);
}

TEST_F(FrameworkTest, MissingParameterObjectStopsSetUpWithAMemoryMessage) {
  Script().numParams = 6;
  Script().nullEntry = 3;
  Run(PF_Cmd_PARAMS_SETUP);
  ASSERT_EQ(host.addParams.size(), 2u);  // P1, P2; nothing from the hole on
  EXPECT_EQ(host.out.num_params, 6);
  EXPECT_EQ(Message(), "Memory Allocation Failure!");
  EXPECT_EQ(host.out.out_flags, 0x100u);
}

TEST_F(FrameworkTest, ParamTableThatCannotBeMadeDeclaresOneParameter) {
  Script().numParams = 6;
  ArmAllocationFailure(0);
  Run(PF_Cmd_PARAMS_SETUP);
  ArmAllocationFailure(-1);
  EXPECT_EQ(host.out.num_params, 1);
  EXPECT_TRUE(host.addParams.empty());
  EXPECT_EQ(Script().paramsSetupCalls, 0);
  EXPECT_EQ(Message(), "Memory Allocation Failure!");
}

}  // namespace
}  // namespace korvo::testing
