// When the summed-area scope builds its table, whom it serves, and that a
// table never serves an image whose pixels it was not built from.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "tests/engine/area_sampler_reference.h"
#include "tests/engine/core_test_helpers.h"

namespace korvo {
namespace {

using testing::Rect;
using testing::Str;

constexpr int32_t kOne = 65536;
// A box that reads more than any image has: without a forecast it earns
// the table at once.
constexpr int64_t kEarned = int64_t{1} << 40;

void FillPattern(ImageBuffer& image, int seed) {
  testing::FillBy(image, [seed](int r, int c) {
    return Pixel(static_cast<uint8_t>(200 + seed), static_cast<uint8_t>(r * 5 + seed),
                 static_cast<uint8_t>(c * 3), static_cast<uint8_t>(r + c + 7 * seed));
  });
}

// Large boxes whose pixels number `perSourcePixel` times the source's.
LargeBoxReads BoxesReading(const ImageBuffer& source, int64_t perSourcePixel) {
  LargeBoxReads reads;
  reads.pixels = perSourcePixel * source.Width() * source.Height();
  return reads;
}

// A forecast decides, not the pixels read: boxes that would read the
// source ten times over do not pay for the table, whatever the first of
// them reads; a thousand times do, and the table comes with the next box.
TEST(SummedAreaScopeTest, AForecastDecidesTheTable) {
  ImageBuffer a(Rect(50, 60));
  FillPattern(a, 0);
  {
    SummedAreaScope scope(a);
    scope.Foresee(BoxesReading(a, 10));
    EXPECT_EQ(SummedAreaScope::TableFor(a, kEarned), nullptr);
    EXPECT_EQ(SummedAreaScope::Built(a), nullptr);
  }
  {
    SummedAreaScope scope(a);
    scope.Foresee(BoxesReading(a, 1000));
    EXPECT_EQ(SummedAreaScope::Built(a), nullptr);  // not before a box needs it
    const SummedAreaTable* table = SummedAreaScope::TableFor(a, 1);
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(SummedAreaScope::Built(a), table);
  }
  // Many boxes of few pixels each cost more from the table than they save.
  {
    SummedAreaScope scope(a);
    LargeBoxReads reads = BoxesReading(a, 1000);
    reads.boxes = reads.pixels / 16;
    scope.Foresee(reads);
    EXPECT_EQ(SummedAreaScope::TableFor(a, kEarned), nullptr);
  }
}

// A scope of a source an enclosing scope serves joins it: the faces of one
// render share one table (built once, freed with the outer scope), and
// their forecasts add up. A scope of another source in between does not
// stop the joining.
TEST(SummedAreaScopeTest, ScopesOfOneSourceShareOneTable) {
  ImageBuffer a(Rect(50, 60)), b(Rect(40, 30));
  FillPattern(a, 0);
  FillPattern(b, 1);
  SummedAreaScope outer(a);
  const SummedAreaTable* first = nullptr;
  {
    SummedAreaScope face(a);
    face.Foresee(BoxesReading(a, 1000));
    first = SummedAreaScope::TableFor(a, 1);
    ASSERT_NE(first, nullptr);
  }
  EXPECT_EQ(SummedAreaScope::Built(a), first);
  {
    const SummedAreaScope other(b);
    const SummedAreaScope face(a);
    EXPECT_EQ(SummedAreaScope::TableFor(a, 1), first);
    Pixel fast, ref;
    BoxAverage(fast, a, 2 * kOne + 99, 50 * kOne + 7, kOne + 1000, 40 * kOne);
    reference::BoxAverage(ref, a, 2 * kOne + 99, 50 * kOne + 7, kOne + 1000, 40 * kOne);
    EXPECT_EQ(Str(fast), Str(ref));
  }
  EXPECT_EQ(SummedAreaScope::Built(a), first);

  // Two faces whose boxes pay for the table only together.
  SummedAreaScope render(b);
  for (int face = 0; face < 2; ++face) {
    SummedAreaScope faceScope(b);
    faceScope.Foresee(BoxesReading(b, 40));
    const SummedAreaTable* table = SummedAreaScope::TableFor(b, 0);
    if (face == 0) {
      EXPECT_EQ(table, nullptr);
    } else {
      EXPECT_NE(table, nullptr);
    }
  }
}

TEST(SummedAreaScopeTest, RefusedTablesAreNotBuilt) {
  ImageBuffer a(Rect(50, 60));
  FillPattern(a, 0);
  SummedAreaScope scope(a);
  scope.Foresee(BoxesReading(a, 1000));
  {
    const RefuseSummedAreaTables refuse;
    EXPECT_EQ(SummedAreaScope::TableFor(a, kEarned), nullptr);
  }
  EXPECT_NE(SummedAreaScope::TableFor(a, kEarned), nullptr);
}

// An image reallocated to another size while a scope is open (keeping its
// pixels' address when it shrinks, moving them when it grows) is no longer
// described by the table built from it: no table serves it, and its boxes
// are its own.
TEST(SummedAreaScopeTest, ATableDoesNotServeItsImageReallocatedToAnotherSize) {
  struct Case {
    int height, width;
  } cases[] = {{30, 20}, {70, 90}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + "x" + std::to_string(c.width));
    ImageBuffer image(Rect(50, 60));
    FillPattern(image, 0);
    SummedAreaScope scope(image);
    ASSERT_NE(SummedAreaScope::TableFor(image, kEarned), nullptr);
    ASSERT_TRUE(image.Reallocate(Rect(c.height, c.width)));
    FillPattern(image, 3);
    EXPECT_EQ(SummedAreaScope::TableFor(image, kEarned), nullptr);
    EXPECT_EQ(SummedAreaScope::Built(image), nullptr);
    // Four footprints: the run samplers take them as a group.
    const FloatQuad quads[4] = {{{1.5f, 0.25f}, {1.5f, 19.5f}, {29.0f, 19.5f}, {29.0f, 0.25f}},
                                {{0.0f, 2.0f}, {0.0f, 18.0f}, {20.0f, 18.0f}, {20.0f, 2.0f}},
                                {{4.25f, 1.0f}, {4.25f, 17.0f}, {27.5f, 17.0f}, {27.5f, 1.0f}},
                                {{0.5f, 0.5f}, {0.5f, 19.0f}, {25.0f, 19.0f}, {25.0f, 0.5f}}};
    Pixel fast[4];
    BoxAverageFootprints(fast, image, quads, 4);
    for (int k = 0; k < 4; ++k) {
      Pixel ref;
      reference::BoxAverageFootprint(ref, image, quads[k]);
      EXPECT_EQ(Str(fast[k]), Str(ref)) << "footprint " << k;
    }
    Pixel one, ref;
    BoxAverage(one, image, kOne / 2, 19 * kOne, kOne / 4, 28 * kOne + 5);
    reference::BoxAverage(ref, image, kOne / 2, 19 * kOne, kOne / 4, 28 * kOne + 5);
    EXPECT_EQ(Str(one), Str(ref));
  }
}

}  // namespace
}  // namespace korvo
