// Flatten through the effect context when memory runs out part way: the
// answer is never the size of a document cut short.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dve/ordered_list.h"
#include "dve_fixture.h"
#include "platform/memory.h"

namespace korvo::testing {
namespace {

TEST(DveReviewFlatten, AGrowthRefusedAnywhereIsAnsweredAsAFailureNotASize) {
  FakeHost host(16, 12);
  SetUpDveParams(host);
  std::vector<PF_ParamDef*> pointers;
  ScopedParamCall scope(CallOf(host, pointers));
  ScopedDveServices services;
  CommandContext command(PF_Cmd_RENDER, &host.in, &host.out, pointers.data(), &host.Output(),
                         nullptr);
  DveHostAdapter adapter(command);
  EffectContext effect(adapter);
  // Tracks enough that the document outgrows the stream's first handle.
  ASSERT_NE(effect.Scene(), nullptr);
  for (int i = 0; i < 4; ++i) effect.Scene()->AddItem(false);
  const int32_t whole = effect.Flatten();
  ASSERT_GT(whole, 2000);
  int refused = 0;
  for (int64_t successes = 0; successes < 64; ++successes) {
    // A fresh cell each time, so that the first handle is made again.
    if (MemHandle** cell = adapter.DocumentHandleCell()) {
      DisposeHandle(*cell);
      *cell = nullptr;
    }
    const int64_t before = InjectedAllocationFailures();
    ArmAllocationFailure(successes);
    const int32_t answer = effect.Flatten();
    ArmAllocationFailure(-1);
    if (InjectedAllocationFailures() == before) {
      EXPECT_EQ(answer, whole);
      break;
    }
    ++refused;
    EXPECT_LE(answer, 0) << "a document cut short after " << successes << " allocations";
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace korvo::testing
