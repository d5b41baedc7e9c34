/*
 * Checks how a WarpField of source positions turns into a rendered image. A field has one more row
 * and column than its source (9 by 7 gives 8 rows and 10 columns). The tests write positions
 * through Row and mark valid spans with MarkSpan. BlendWithIdentity then pulls cells toward their
 * own pixel using the pin weights that BuildPinWeights sets up. Render resamples only where a row
 * and the row after it are both valid. The tests also cover halving a field once, stopping through
 * the fake services' polls, and an object whose allocation failed, which ignores every later call.
 */
#include "filters/warp_field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/pin_weights.h"
#include "platform/memory.h"
#include "tests/filters/distortion_fixture.h"
#include "tests/support/fake_services.h"
#include "tests/support/roads.h"

namespace korvo {
namespace {

using testing::At;
using testing::MakeImage;
using testing::PatternImage;
using testing::SameOnEveryRoad;
using testing::SamePixels;
using testing::SamplerFor;

// Every cell at its own pixel (rows scaled by rowScale), every row marked.
void FillIdentity(WarpField& field, double rowScale = 1.0) {
  // Loops run to Rows and Columns, so the extra row and column get positions too; v holds the row
  // (scaled) and h the column, and a rowScale of 2 puts field row i at frame row 2i.
  for (int32_t i = 0; i < field.Rows(); ++i) {
    for (int32_t j = 0; j < field.Columns(); ++j) {
      field.Row(i)[j] = {static_cast<float>(i * rowScale), static_cast<float>(j)};
    }
    // Marking 0 to Columns - 1 makes each whole row valid, so Render can resample everywhere.
    field.MarkSpan(i, 0, field.Columns() - 1);
  }
}

// Every cell reads `columns` further right.
void ShiftRight(WarpField& field, float columns) {
  // Only h moves, so the last cells point past the right edge.
  for (int32_t i = 0; i < field.Rows(); ++i)
    for (int32_t j = 0; j < field.Columns(); ++j) field.Row(i)[j].h += columns;
}

class WarpFieldTest : public ::testing::Test {
 protected:
  // Pin weights are built by free functions, not by a field, so they are freed after each test so
  // one test's table cannot reach the next.
  void TearDown() override { FreePinWeights(); }
  // Counts polls and can stop at a chosen poll; the abort and pin tests read both.
  testing::FakeServices services_;
};

TEST(DistortionSamplingModeTest, QualityByAntialias) {
  // Quality 2 with antialias 0 is the only area case; quality 1 or 0 with antialias 2 gives
  // nearest; every other pair, out-of-range antialias 7 and -1 included, falls back to bilinear.
  struct Case {
    int32_t quality, antialias, mode;
  } cases[] = {{2, 0, kDistortionSampleArea},     {2, 1, kDistortionSampleBilinear},
               {2, 2, kDistortionSampleBilinear}, {1, 0, kDistortionSampleBilinear},
               {1, 1, kDistortionSampleBilinear}, {1, 2, kDistortionSampleNearest},
               {0, 2, kDistortionSampleNearest},  {2, 7, kDistortionSampleBilinear},
               {1, -1, kDistortionSampleBilinear}};
  for (const Case& c : cases) {
    EXPECT_EQ(DistortionSamplingMode(c.quality, c.antialias), c.mode)
        << c.quality << "/" << c.antialias;
  }
}

TEST_F(WarpFieldTest, IdentityPositionsReproduceTheSourceInEveryMode) {
  auto source = PatternImage(9, 7);
  for (int32_t mode :
       {kDistortionSampleArea, kDistortionSampleBilinear, kDistortionSampleNearest}) {
    // A new field for each mode, so no mode sees positions another render touched.
    WarpField field(SamplerFor(*source), *source, 0);
    ASSERT_TRUE(field.Ok());
    EXPECT_EQ(field.Rows(), 8);
    EXPECT_EQ(field.Columns(), 10);
    FillIdentity(field);
    auto out = MakeImage(9, 7);
    // With every cell on its own pixel, area, bilinear and nearest must all reproduce the source
    // exactly.
    field.Render(*out, mode);
    EXPECT_TRUE(SamePixels(*source, *out)) << mode;
  }
}

TEST_F(WarpFieldTest, RowsWithoutAValidNextRowAreCopied) {
  auto source = PatternImage(6, 5);
  WarpField field(SamplerFor(*source), *source, 0);
  FillIdentity(field);
  // Every cell reads one column to the right, but row 3 is never marked.
  ShiftRight(field, 1.0f);
  // A second field, because FillIdentity has already marked every row of the first one; copying
  // the cells lets row 3 stay unmarked.
  WarpField partial(SamplerFor(*source), *source, 0);
  for (int32_t i = 0; i < partial.Rows(); ++i) {
    for (int32_t j = 0; j < partial.Columns(); ++j) partial.Row(i)[j] = field.Row(i)[j];
    if (i != 3) partial.MarkSpan(i, 0, partial.Columns() - 1);
  }
  auto out = MakeImage(6, 5);
  partial.Render(*out, kDistortionSampleNearest);
  for (int32_t x = 0; x < 6; ++x) {
    EXPECT_EQ(At(*out, 2, x), At(*source, 2, x)) << x;  // row 3 is not valid
    EXPECT_EQ(At(*out, 3, x), At(*source, 3, x)) << x;  // row 3 itself is not valid
    // Row 1 reads one column right; at x = 5 the read lands on column 6, past the edge of the
    // 6-wide source, so it must be transparent.
    const Pixel shifted = x + 1 < 6 ? At(*source, 1, x + 1) : kPixelTransparent;
    EXPECT_EQ(At(*out, 1, x), shifted) << x;
  }
}

TEST_F(WarpFieldTest, OnlyTheCommonSpanOfTwoRowsIsResampled) {
  auto source = PatternImage(8, 3);
  WarpField field(SamplerFor(*source), *source, 0);
  FillIdentity(field);
  ShiftRight(field, 1.0f);
  // Row 0 spans 2 to 6 and row 1 spans 3 to 7, so the common span is 3 to 6.
  field.MarkSpan(0, 2, 6);
  field.MarkSpan(1, 3, 7);
  auto out = MakeImage(8, 3);
  field.Render(*out, kDistortionSampleNearest);
  // Columns 3..5 of row 0 are resampled; column 6 closes the span.
  for (int32_t x = 0; x < 8; ++x) {
    // For example, x = 2 lies outside the span and copies source column 2, while x = 3 reads
    // column 4.
    const bool resampled = x >= 3 && x < 6;
    EXPECT_EQ(At(*out, 0, x), At(*source, 0, resampled ? x + 1 : x)) << x;
  }
}

TEST_F(WarpFieldTest, PointBoundsAreCheckedBeforeSampling) {
  auto source = PatternImage(5, 4);
  WarpField field(SamplerFor(*source), *source, 0);
  FillIdentity(field);
  // A v of -0.3 is out of bounds even though nearest rounding would land on row 0, so the bounds
  // check must come before rounding.
  field.Row(0)[2] = {-0.3f, 2.0f};  // nearest would read row 0
  field.Row(0)[3] = {0.3f, 3.0f};
  auto out = MakeImage(5, 4);
  field.Render(*out, kDistortionSampleNearest);
  EXPECT_EQ(At(*out, 0, 2), kPixelTransparent);
  EXPECT_EQ(At(*out, 0, 3), At(*source, 0, 3));
}

TEST_F(WarpFieldTest, PinningPullsCellsTowardTheirOwnPixel) {
  auto source = PatternImage(7, 7);
  WarpField field(SamplerFor(*source), *source, 0);
  FillIdentity(field);
  for (int32_t i = 0; i < field.Rows(); ++i)
    for (int32_t j = 0; j < field.Columns(); ++j) field.Row(i)[j] = {i + 2.0f, j + 4.0f};
  ASSERT_TRUE(BuildPinWeights(1, field.Rows(), field.Columns()));  // "Pin Edges", n = 8
  field.BlendWithIdentity();
  // Column and row 0: fully pinned. Column 1 (w1 = 0.5), row 2 (w1 = 1).
  EXPECT_EQ(field.Row(0)[0].v, 0.0f);
  EXPECT_EQ(field.Row(0)[0].h, 0.0f);
  // Cell (2, 1) keeps half its offset: 1 + 4 * 0.5 = 3 across and 2 + 2 * 0.5 = 3 down, while the
  // interior cell (3, 4) keeps all of it.
  EXPECT_EQ(field.Row(2)[1].h, 1.0f + 4.0f * 0.5f);
  EXPECT_EQ(field.Row(2)[1].v, 2.0f + 2.0f * 0.5f);
  EXPECT_EQ(field.Row(3)[4].v, 5.0f);
  EXPECT_EQ(field.Row(3)[4].h, 8.0f);
  // One poll per field row in the pin pass.
  EXPECT_EQ(services_.polls, field.Rows());
}

TEST_F(WarpFieldTest, FieldRowsAreHalvedExactlyOnce) {
  auto source = PatternImage(6, 5);
  // A mode 0 table sized 6 by 7, matching the field built below.
  ASSERT_TRUE(BuildPinWeights(0, 6, 7));
  for (bool pinPass : {false, true}) {
    WarpField field(SamplerFor(*source, 1), *source, 1);
    FillIdentity(field, 2.0);  // frame rows
    if (pinPass) field.BlendWithIdentity();
    // Only the pin pass halves field rows, so a field is still pending exactly when the pin pass
    // was skipped.
    EXPECT_EQ(field.FieldPending(), !pinPass);
    auto out = MakeImage(6, 5);
    field.Render(*out, kDistortionSampleNearest);
    EXPECT_TRUE(SamePixels(*source, *out)) << pinPass;
    EXPECT_FALSE(field.FieldPending());
    // A second halving would move field row 4 from source row 4 to row 2, and the render would no
    // longer match the source.
    field.Render(*out, kDistortionSampleNearest);  // no second halving
    EXPECT_TRUE(SamePixels(*source, *out)) << pinPass;
  }
}

TEST_F(WarpFieldTest, AbortInThePinPassStopsTheRender) {
  auto source = PatternImage(6, 5);
  ASSERT_TRUE(BuildPinWeights(1, 6, 7));
  WarpField field(SamplerFor(*source), *source, 0);
  FillIdentity(field);
  // Stopping at the first poll aborts the pin pass.
  services_.stopAtPoll = 1;
  field.BlendWithIdentity();
  EXPECT_TRUE(field.Aborted());
  auto out = testing::FilledImage(6, 5, Pixel(9, 9, 9, 9));
  field.Render(*out, kDistortionSampleBilinear);
  // After an abort in the pin pass, Render leaves the destination's fill as it was, with two polls
  // counted in all.
  EXPECT_EQ(At(*out, 2, 2), Pixel(9, 9, 9, 9));
  EXPECT_EQ(services_.polls, 2);
}

TEST_F(WarpFieldTest, AbortInTheRenderClearsTheDestination) {
  auto source = PatternImage(6, 5);
  WarpField field(SamplerFor(*source), *source, 0);
  FillIdentity(field);
  // Here the stop falls inside Render, and the destination ends up transparent rather than left as
  // it was.
  services_.stopAtPoll = 3;
  auto out = MakeImage(6, 5);
  field.Render(*out, kDistortionSampleBilinear);
  EXPECT_TRUE(field.Aborted());
  EXPECT_EQ(At(*out, 0, 0), kPixelTransparent);
  EXPECT_EQ(services_.polls, 4);
}

TEST_F(WarpFieldTest, DifferentSizesAndFailedAllocations) {
  auto source = PatternImage(4, 3);
  WarpField field(SamplerFor(*source), *source, 0);
  FillIdentity(field);
  auto out = testing::FilledImage(7, 5, Pixel(9, 9, 9, 9));
  // A 4 by 3 source drawn into 7 by 5: the shared area matches the source and the rest is
  // transparent.
  field.Render(*out, kDistortionSampleArea);
  testing::ExpectCommonAreaThenTransparent(*out, *source);

  for (int64_t k : {0, 1, 2, 3}) {
    // Each pass arms one failure and disarms it with -1 right after construction, so only the
    // constructor's allocations can fail.
    ArmAllocationFailure(k);
    WarpField failed(SamplerFor(*source), *source, 0);
    ArmAllocationFailure(-1);
    EXPECT_FALSE(failed.Ok()) << k;
    // A field whose allocation failed must ignore marking, pinning and rendering; the filled
    // destination shows that nothing was written.
    failed.MarkSpan(0, 0, 3);
    failed.BlendWithIdentity();
    auto untouched = testing::FilledImage(4, 3, Pixel(9, 9, 9, 9));
    failed.Render(*untouched, kDistortionSampleNearest);
    EXPECT_EQ(At(*untouched, 1, 1), Pixel(9, 9, 9, 9));
  }
}

// A row reads as zeros until written, whether it is reached through Row or
// marked first, and marking a written row keeps its positions.
TEST_F(WarpFieldTest, RowsReadAsZerosUntilWritten) {
  auto source = PatternImage(5, 4);
  WarpField field(SamplerFor(*source), *source, 0);
  ASSERT_TRUE(field.Ok());
  // Marking row 1 before writing anything must not put positions into it; 5 is the last of the 6
  // columns.
  field.MarkSpan(1, 0, 5);
  for (int32_t i = 0; i < field.Rows(); ++i) {
    for (int32_t j = 0; j < field.Columns(); ++j) {
      ASSERT_EQ(field.Row(i)[j].v, 0.0f) << i << "," << j;
      ASSERT_EQ(field.Row(i)[j].h, 0.0f) << i << "," << j;
    }
  }
  field.Row(2)[3] = {1.5f, 2.5f};
  field.MarkSpan(2, 0, 5);
  EXPECT_EQ(field.Row(2)[3].v, 1.5f);
  EXPECT_EQ(field.Row(2)[3].h, 2.5f);
  // A narrower span on a row that is already written still leaves its positions alone.
  field.MarkSpan(2, 1, 4);
  EXPECT_EQ(field.Row(2)[3].h, 2.5f);
}

// The pin pass four cells at a time (AVX2) leaves every position's bits as
// the plain pass does: random positions (NaN, infinities, huge, -0
// included), spans, pin modes and pending fields.
TEST_F(WarpFieldTest, FastPinPassMatchesThePlainOne) {
  std::mt19937 rng(77);
  auto value = [&]() -> float {
    switch (rng() % 16) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return std::numeric_limits<float>::infinity();
      case 2: return -3e38f;
      case 3: return -0.0f;
      default: return std::uniform_real_distribution<float>(-200.0f, 200.0f)(rng);
    }
  };
  for (int n = 0; n < 300; ++n) {
    // Widths 1 to 40 and heights 1 to 12, so the field has H + 1 rows and W + 1 columns and often
    // ends partway through a group of four.
    const int32_t W = 1 + static_cast<int32_t>(rng() % 40);
    const int32_t H = 1 + static_cast<int32_t>(rng() % 12);
    const uint8_t fields = static_cast<uint8_t>(rng() % 2);
    auto source = MakeImage(W, H);
    // Pin tables sometimes shorter than the field: cells past them keep
    // their column.
    const int32_t pinColumns = rng() % 4 == 0 ? 1 + static_cast<int32_t>(rng() % (W + 1)) : W + 1;
    // Pin modes 0 to 10.
    ASSERT_TRUE(BuildPinWeights(static_cast<int32_t>(rng() % 11), H + 1, pinColumns));
    std::vector<WarpPosition> cells(static_cast<size_t>(H + 1) * (W + 1));
    for (WarpPosition& c : cells) c = {value(), value()};
    std::vector<int32_t> spans;
    for (int32_t i = 0; i <= H; ++i) {
      // Ends range from -1 to W + 1, so spans can start before column 0 or end past the last
      // column; in one row in five the start is -1 and the row stays unmarked.
      const int32_t a = static_cast<int32_t>(rng() % (W + 3)) - 1;
      const int32_t b = static_cast<int32_t>(rng() % (W + 3)) - 1;
      spans.push_back(rng() % 5 == 0 ? -1 : std::min(a, b));
      spans.push_back(std::max(a, b));
    }
    // Each call builds a fresh field from the same cells, spans and table, so every road that
    // SameOnEveryRoad runs starts from the same input.
    auto pinned = [&] {
      WarpField field(SamplerFor(*source, fields), *source, fields);
      EXPECT_TRUE(field.Ok());
      for (int32_t i = 0; i <= H; ++i) {
        // Copying raw bytes carries NaNs and -0 into the field exactly.
        std::memcpy(field.Row(i), cells.data() + static_cast<size_t>(i) * (W + 1),
                    static_cast<size_t>(W + 1) * sizeof(WarpPosition));
      }
      for (int32_t i = 0; i <= H; ++i) {
        if (spans[2 * i] >= 0) field.MarkSpan(i, spans[2 * i], spans[2 * i + 1]);
      }
      field.BlendWithIdentity();
      // The result is compared as bits, two words per position, so NaN matches NaN and -0 differs
      // from +0, which float comparison cannot show.
      std::vector<uint32_t> bits(cells.size() * 2);
      for (int32_t i = 0; i <= H; ++i) {
        std::memcpy(bits.data() + static_cast<size_t>(i) * 2 * (W + 1), field.Row(i),
                    static_cast<size_t>(W + 1) * sizeof(WarpPosition));
      }
      return bits;
    };
    ASSERT_TRUE(SameOnEveryRoad(pinned)) << "case " << n;
    // The table is freed before the next case builds one with other sizes.
    FreePinWeights();
  }
}

}  // namespace
}  // namespace korvo
