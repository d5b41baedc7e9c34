// The render command's road through the scene, over the DVE's command
// context, host adapter and effect context on a fake host.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "dve/ordered_list.h"
#include "dve/shape.h"
#include "dve/track.h"
#include "tests/dve_host/dve_fixture.h"

namespace korvo::testing {
namespace {

class RenderRoadTest : public ::testing::Test {
 protected:
  RenderRoadTest() : host(16, 12) {
    SetUpDveParams(host);
    scope_ = std::make_unique<ScopedParamCall>(CallOf(host, pointers));
  }
  // The three objects of a render call, built in the entry's order.
  void Build() {
    command = std::make_unique<CommandContext>(PF_Cmd_RENDER, &host.in, &host.out, pointers.data(),
                                               &host.Output(), nullptr);
    ASSERT_EQ(command->Status(), 0);
    adapter = std::make_unique<DveHostAdapter>(*command);
    effect = std::make_unique<EffectContext>(*adapter);
    ASSERT_EQ(effect->ErrorWord(), 0);
  }
  void TearDown() override {
    effect.reset();
    adapter.reset();
    command.reset();
  }
  Track* CurrentTrack() { return effect->Scene()->TrackAt(effect->Scene()->Current()); }

  ScopedDveServices services;
  FakeHost host;
  std::vector<PF_ParamDef*> pointers;
  std::unique_ptr<CommandContext> command;
  std::unique_ptr<DveHostAdapter> adapter;
  std::unique_ptr<EffectContext> effect;

 private:
  std::unique_ptr<ScopedParamCall> scope_;
};

TEST_F(RenderRoadTest, DrawsTheCurrentTracksPassOnItsRenderShape) {
  host.FillInput({255, 100, 150, 200});
  Build();
  // Whatever the track was, the render gives it the context's shape anew.
  CurrentTrack()->SetShapeKind(kShapeMask);
  effect->Snapshot(0).flags ^= kSnapshotLockPivot;
  EXPECT_EQ(command->Render(), 0);
  EXPECT_EQ(CurrentTrack()->Kind(), kShapeFlat3D);
  ASSERT_NE(CurrentTrack()->GetShape(), nullptr);
  EXPECT_EQ(CurrentTrack()->GetShape()->KindId(), kShapeFlat3D);
  // The default track has no keys: its pass is drawn directly.
  EXPECT_EQ(host.OutputPixel(8, 6).red, 100);
  EXPECT_GT(host.OutputPixel(8, 6).alpha, 0);
  // Exported into the first, second and third snapshots alike, at time 0.
  EXPECT_EQ(std::memcmp(&effect->Snapshot(0).slots, &effect->Snapshot(1).slots,
                        sizeof effect->Snapshot(0).slots),
            0);
  EXPECT_EQ(std::memcmp(&effect->Snapshot(0).slots, &effect->Snapshot(2).slots,
                        sizeof effect->Snapshot(0).slots),
            0);
  EXPECT_EQ(effect->Snapshot(0).time, 0.0f);
  EXPECT_EQ(effect->Frame(), 0);
  // The lock bit follows the checkbox.
  EXPECT_EQ((effect->Snapshot(0).flags & kSnapshotLockPivot) != 0, command->LockToCenterChecked());
  RenderSettings settings;
  effect->GetSettings(&settings);
  EXPECT_EQ(settings.multiprocessing, 0);
  EXPECT_EQ(settings.preview, 0);
  EXPECT_EQ(settings.askHostQuality, 1);
  EXPECT_EQ(effect->RenderMode(), kRenderBest);
}

TEST_F(RenderRoadTest, LowQualityRendersInDraftAndWireframeOnlyThere) {
  struct Case {
    int32_t quality;
    int32_t wireframe;
    int16_t mode;
  };
  const Case cases[] = {{PF_Quality_LO, 0, kRenderDraft},
                        {PF_Quality_LO, 1, kRenderWireframe},
                        {PF_Quality_HI, 1, kRenderBest}};
  for (const Case& c : cases) {
    TearDown();
    host.in.quality = c.quality;
    host.Params()[kDveWireframe].u.bd.value = c.wireframe;
    Build();
    command->Render();
    EXPECT_EQ(effect->RenderMode(), c.mode) << c.quality << " " << c.wireframe;
    RenderSettings settings;
    effect->GetSettings(&settings);
    EXPECT_EQ(settings.preview, c.quality == PF_Quality_LO ? 1 : 0);
  }
}

TEST_F(RenderRoadTest, TheResultIsTheContextsErrorWord) {
  Build();
  effect->SetErrorWord(kFileErrorCode);  // left by an earlier step of the call
  EXPECT_EQ(command->Render(), kFileErrorCode);
}

}  // namespace
}  // namespace korvo::testing
