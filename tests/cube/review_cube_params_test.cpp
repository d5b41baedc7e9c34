// The engine defaults of the Cube's own parameter classes: Distance 1.0
// and not keyed; Tumble 22 and Spin 26 degrees, their slot's kind left as
// it was.
#include <gtest/gtest.h>

#include "dve/cube_context.h"
#include "engine/param_ids.h"
#include "host_interface/param_snapshot.h"

namespace korvo {
namespace {

using namespace param_id;

ParamValueSlot Keyed(float v) {
  ParamValueSlot slot;
  slot.SetFloat(v);
  slot.SetKind(kInterpHold);
  return slot;
}

TEST(CubeReviewParams, EngineDefaultsOfDistanceTumbleAndSpin) {
  const CubeDistanceParam distance(3, 1, "Distance", kIdDistance);
  const CubeTumbleParam tumble(7, 1, "Tumble", kIdTumble);
  const CubeSpinParam spin(8, 1, "Spin", kIdSpin);
  ParamValueSlot slot = Keyed(7.5f);
  distance.EngineDefault(slot, 19);
  EXPECT_FLOAT_EQ(slot.AsFloat(), 1.0f);
  EXPECT_EQ(slot.kind, kInterpNotKeyed);
  slot = Keyed(7.5f);
  tumble.EngineDefault(slot, 6);
  EXPECT_FLOAT_EQ(slot.AsFloat(), 22.0f);
  EXPECT_EQ(slot.kind, kInterpHold);
  slot = Keyed(7.5f);
  spin.EngineDefault(slot, 7);
  EXPECT_FLOAT_EQ(slot.AsFloat(), 26.0f);
  EXPECT_EQ(slot.kind, kInterpHold);
}

}  // namespace
}  // namespace korvo
