/*
 * Checks the wave tables that the distortion filters read. Each table holds a built flag in the
 * low byte of entry 0, then 16.16 fixed-point values for whole degrees 0..359 in entries 1..360,
 * followed by two entries that repeat degrees 0 and 1. The tests cover building each kind, the
 * exact entries, interpolated lookup (single and in runs, with the eight-wide kernel on and off),
 * cross-fades, the chaos morph, the kind/morph blend, the shared distortion tables and the ripple
 * intensity scaling. Comparisons start at entry 1, so the flag never counts.
 */
#include "filters/waveform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/fast_paths.h"

namespace korvo {
namespace {

// A zeroed table with a forced build (last argument 1), so the result never depends on the flag.
WaveTable Built(uint32_t kind) {
  WaveTable t{};
  BuildWaveTable(t, kind, 1);
  return t;
}

// The table value at a whole degree, as a float.
float At(const WaveTable& t, int degree) { return t.entries[1 + degree] / 65536.0f; }

// Entry 0 is skipped so that cross-faded tables, whose flag stays as it was, can equal built ones.
bool SameValues(const WaveTable& a, const WaveTable& b) {
  for (int k = 1; k < kWaveTableSize; ++k) {
    if (a.entries[k] != b.entries[k]) return false;
  }
  return true;
}

// A set flag makes a non-forced build return early. Entry 5 stays at its planted 12345 until the
// forced build rewrites it.
TEST(WaveTableTest, NonForcedBuildKeepsABuiltTable) {
  WaveTable t{};
  t.entries[0] = 0x101;  // only the low byte is the flag
  t.entries[5] = 12345;
  BuildWaveTable(t, kWaveSquare, 0);
  EXPECT_EQ(t.entries[5], 12345);
  BuildWaveTable(t, kWaveSquare, 1);
  // Entry 5 is degree 4, where the square wave is +1. In 16.16, +1 is 65536.
  EXPECT_EQ(t.entries[5], 65536);
  EXPECT_TRUE(t.Built());

  WaveTable fresh{};
  EXPECT_FALSE(fresh.Built());
  BuildWaveTable(fresh, kWaveSine, 0);
  EXPECT_TRUE(fresh.Built());
  EXPECT_EQ(fresh.entries[0] & 0xff, 1);
}

// Kinds past the known range, from 25 up to the largest uint32, all give the sine's entries.
TEST(WaveTableTest, UnknownKindsBuildTheSine) {
  const WaveTable sine = Built(kWaveSine);
  EXPECT_TRUE(SameValues(Built(25), sine));
  EXPECT_TRUE(SameValues(Built(0xffffffffu), sine));
  EXPECT_EQ(sine.entries[1 + 0], 0);
  EXPECT_EQ(sine.entries[1 + 90], 65536);
  EXPECT_EQ(sine.entries[1 + 270], -65536);
  // The two extra entries repeat 0 and 1 degrees.
  EXPECT_EQ(sine.entries[361], sine.entries[1]);
  EXPECT_EQ(sine.entries[362], sine.entries[2]);
}

struct ShapePoint {
  uint32_t kind;
  int degree;
  float value;
};

// The tolerance of 2e-5 allows about one 16.16 step of rounding. For example, the sawtooth at 359
// degrees is -1 + 359/180 = 179/180.
TEST(WaveTableTest, ShapesAtTheirTellingPoints) {
  const ShapePoint cases[] = {
      {kWaveTriangle, 0, -1.0f},
      {kWaveTriangle, 90, 0.0f},
      {kWaveTriangle, 180, 1.0f},
      {kWaveTriangle, 270, 0.0f},
      {kWaveSquare, 180, 1.0f},
      {kWaveSquare, 181, -1.0f},
      {kWaveSquare, 0, 1.0f},
      {kWaveSawtooth, 0, -1.0f},
      {kWaveSawtooth, 180, 0.0f},
      {kWaveSawtooth, 359, 179.0f / 180},
      {kWaveCircle, 0, 0.0f},
      {kWaveCircle, 90, 1.0f},
      {kWaveCircle, 270, -1.0f},
      {kWaveSemicircle, 0, -1.0f},
      {kWaveSemicircle, 180, 1.0f},
      {kWaveUncircle, 0, 1.0f},
      {kWaveUncircle, 90, 0.0f},
      {kWaveUncircle, 270, 0.0f},
      {kWaveHalfSine, 0, -1.0f},
      {kWaveHalfSine, 180, 1.0f},
      {kWaveHalfSine, 90, 0.41421356f},
      {8, 90, 2.0f / 3},
      {13, 90, 1.0f / 3},
      {15, 45, 0.85355339f},
      {11, 90, 0.75f * 0.6451613f},
      {12, 90, 0.935f * 0.8438819f},
      {21, 90, 0.2f},
      {kWaveRamp180, 0, -1.0f},
      {kWaveRamp180, 90, -0.5f},
      {kWaveRamp180, 180, 0.0f},
      {kWaveRamp90, 0, -1.0f},
      {kWaveRamp90, 90, 0.0f},
      {kWaveRamp45, 0, -1.0f},
      {kWaveRamp45, 45, 0.0f},
      {kWaveRamp45, 300, 0.0f},
  };
  // Each case builds its table afresh, so no case depends on another.
  for (const ShapePoint& c : cases) {
    EXPECT_NEAR(At(Built(c.kind), c.degree), c.value, 2e-5)
        << "kind " << c.kind << " at " << c.degree;
  }
  // The sawtooth's 360-degree entry starts the next period again.
  EXPECT_EQ(Built(kWaveSawtooth).entries[361], -65536);
}

// Entries whose last 16.16 step depends on working in double precision
// (in single precision each of these comes out one step off).
TEST(WaveTableTest, EntriesPinnedToTheStep) {
  // Exact entries, checked as integers rather than as floats.
  const struct {
    uint32_t kind;
    int degree;
    int32_t entry;
  } cases[] = {
      {0, 218, -40348},  {5, 138, 61917},   {5, 222, 61917},   {7, 94, 30323},    {8, 307, -55891},
      {10, 217, -18952}, {10, 256, -44717}, {11, 96, 29798},   {11, 251, -27712}, {11, 299, -45390},
      {12, 350, -15602}, {13, 193, -23575}, {13, 292, -31623}, {13, 344, -28277}, {14, 190, 10444},
      {14, 266, -34924}, {14, 356, -9081},  {15, 355, -8545},  {16, 353, -13231}, {17, 75, -9793},
      {17, 177, 7977},   {17, 255, 9793},   {18, 285, -8480},  {19, 184, -3412},  {19, 199, -14322},
      {19, 343, -31474}, {20, 102, 26989},  {20, 190, -26432}, {21, 353, -25301},
  };
  // The expected values must match to the last 16.16 step, so no tolerance is used.
  for (const auto& c : cases)
    EXPECT_EQ(Built(c.kind).entries[1 + c.degree], c.entry)
        << "kind " << c.kind << " at " << c.degree;
}

// Every kind from 0 to 24 must stay within ±65536, that is ±1.0, at every entry, including the two
// wrap entries.
TEST(WaveTableTest, EverySpectrumStaysInsideOne) {
  for (uint32_t kind = 0; kind <= 24; ++kind) {
    const WaveTable t = Built(kind);
    for (int k = 1; k < kWaveTableSize; ++k) {
      EXPECT_LE(std::abs(t.entries[k]), 65536) << "kind " << kind << " entry " << k;
    }
  }
}

// The run of lookups the per-point maps use: every value as the single
// lookup gives it, with the eight-wide kernel (where the CPU has it) and
// without, on several table kinds and on angles at whole turns (positive
// and negative), a hair from them, at the lookup limit and past it, NaN and
// infinities, and in runs of any length.
TEST(WaveTableLookupTest, RunMatchesSingleLookups) {
  // A fixed seed makes the random angles and the shuffle repeat from run to run.
  std::mt19937 rng(26);
  // Groups of eight from the start: NaN and -0 beside ordinary angles, then
  // angles within a turn of 0 up to a hair from it (the kernel's short road
  // for a group all within a turn), then whole turns and their neighbours.
  std::vector<float> degrees = {std::numeric_limits<float>::quiet_NaN(),
                                10.0f,
                                -20.5f,
                                30.0f,
                                -0.0f,
                                1.0f,
                                2.0f,
                                3.0f,
                                std::nextafter(360.0f, 0.0f),
                                -std::nextafter(360.0f, 0.0f),
                                359.99998f,
                                -359.99998f,
                                -1e-30f,
                                -0.5f / 65536.0f,
                                -1.0f / 65536.0f,
                                1.0f / 65536.0f,
                                -180.0f,
                                180.0f,
                                -90.0f,
                                270.0f,
                                -270.0f,
                                0.00390625f,
                                -0.00390625f,
                                -179.99998f};
  // This adds 181 whole turns, from -32400 to +32400 degrees, each with its nearest float below
  // and above: 543 values in all.
  for (int turn = -90; turn <= 90; ++turn) {
    const float whole = static_cast<float>(turn * 360);
    degrees.push_back(whole);
    degrees.push_back(std::nextafter(whole, -1e9f));
    degrees.push_back(std::nextafter(whole, 1e9f));
  }
  // The lookup limit and the float just past it, on both sides, plus huge values, -0, both
  // infinities and NaN.
  for (float special :
       {kWaveLookupLimit, -kWaveLookupLimit, std::nextafter(kWaveLookupLimit, 1e9f),
        -std::nextafter(kWaveLookupLimit, 1e9f), 1e20f, -1e20f, -0.0f,
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN()}) {
    degrees.push_back(special);
  }
  std::uniform_real_distribution<float> anywhere(-40000.0f, 40000.0f);
  std::uniform_real_distribution<float> near(-720.0f, 720.0f);
  for (int i = 0; i < 20000; ++i) degrees.push_back((i & 1) ? anywhere(rng) : near(rng));
  // The shuffle starts after the 24 hand-placed angles and the 543 turn values, so those keep
  // their groups of eight. Only the specials and the random angles are mixed.
  std::shuffle(degrees.begin() + 24 + 3 * 181, degrees.end(), rng);
  for (bool wide : {true, false}) {
    const KernelChoiceScope kernels(wide);
    for (uint32_t kind :
         {kWaveSine, kWaveTriangle, kWaveSquare, kWaveSawtooth, kWaveSpectrum1, kWaveRamp45}) {
      const WaveTable t = Built(kind);
      // These run lengths cover empty, shorter than a group, exactly eight, a group plus a tail,
      // and the whole list. This exercises both full groups and partial ones.
      for (int32_t n : {0, 1, 3, 7, 8, 9, 17, 64, static_cast<int32_t>(degrees.size())}) {
        // The extra slot holds the sentinel 7.0, checked after the run.
        std::vector<float> values(static_cast<size_t>(n) + 1, 7.0f);
        WaveTableLookupRun(degrees.data(), values.data(), n, t);
        for (int32_t k = 0; k < n; ++k) {
          const float single = WaveTableLookup(degrees[k], t);
          // The bits are compared, so a sign difference on zero or a NaN payload counts as a
          // mismatch. A float equality test would instead fail on every NaN.
          const bool same = std::memcmp(&single, &values[k], sizeof(float)) == 0;
          ASSERT_TRUE(same) << "kind " << kind << " at " << degrees[k] << ": " << values[k]
                            << " for " << single;
        }
        EXPECT_EQ(values[n], 7.0f);  // nothing written past the run
      }
    }
  }
}

// Multiples of 360 reduce to degree 0, entry 1, which is -65536 for the sawtooth.
TEST(WaveTableLookupTest, WholeTurnsReadTheFirstEntry) {
  const WaveTable saw = Built(kWaveSawtooth);
  EXPECT_EQ(WaveTableLookup(0.0f, saw), -1.0f);
  EXPECT_EQ(WaveTableLookup(360.0f, saw), -1.0f);
  EXPECT_EQ(WaveTableLookup(-360.0f, saw), -1.0f);
  EXPECT_EQ(WaveTableLookup(720.0f, saw), -1.0f);
}

// At 359.5 degrees the index is 359 and the weight is 128 of 256 toward entries[361]. For the
// sawtooth that entry restarts at -65536, so the result is the mean of about 0.994 and -1, roughly
// -0.0028.
TEST(WaveTableLookupTest, InterpolatesOnEightBits) {
  const WaveTable saw = Built(kWaveSawtooth);
  const int32_t at359 = saw.entries[1 + 359];
  const float expected = static_cast<float>((at359 * 128 + (-65536) * 128) >> 8) / 65536.0f;
  EXPECT_EQ(WaveTableLookup(359.5f, saw), expected);
  EXPECT_NEAR(WaveTableLookup(359.5f, saw), (179.0f / 180 - 1.0f) / 2, 1e-4);
  // A quarter of a degree is weight 64 of 256.
  const WaveTable tri = Built(kWaveTriangle);
  // At 10.25 degrees, entry 10 gets weight 192 and entry 11 gets weight 64. The sum is shifted
  // right by 8 before scaling.
  const int32_t v = (tri.entries[1 + 10] * 192 + tri.entries[1 + 11] * 64) >> 8;
  EXPECT_EQ(WaveTableLookup(10.25f, tri), v / 65536.0f);
  // Negative angles count from 360 down.
  EXPECT_EQ(WaveTableLookup(-90.0f, Built(kWaveSine)), -1.0f);
}

// 36000.5 is exactly 100 turns plus 0.5. Infinities and NaN all land on entry 1.
TEST(WaveTableLookupTest, HugeAndNonFiniteAnglesStayInTheTable) {
  const WaveTable saw = Built(kWaveSawtooth);
  EXPECT_EQ(WaveTableLookup(36000.5f, saw), WaveTableLookup(0.5f, saw));
  // Below -32000 the reduction lands 0.01 short of the period.
  EXPECT_EQ(WaveTableLookup(-36000.0f, saw), WaveTableLookup(359.99f, saw));
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(WaveTableLookup(inf, saw), -1.0f);
  EXPECT_EQ(WaveTableLookup(-inf, saw), -1.0f);
  EXPECT_EQ(WaveTableLookup(std::nanf(""), saw), -1.0f);
  EXPECT_EQ(WaveTableLookup(3.0e38f, saw), WaveTableLookup(std::fmod(3.0e38f, 360.0f), saw));
}

// At weight 0.5 each entry is floor((a + b) / 2). For example, a sum of -3 gives -2, where
// truncation would give -1.
TEST(WaveCrossFadeTest, HalfWeightIsTheMeanRoundedDown) {
  WaveTable mixed{};
  CrossFadeWaveKinds(mixed, kWaveSquare, kWaveSawtooth, 0.5f);
  const WaveTable a = Built(kWaveSquare);
  const WaveTable b = Built(kWaveSawtooth);
  bool sawOddNegative = false;
  for (int k = 1; k < kWaveTableSize; ++k) {
    const int64_t sum = static_cast<int64_t>(a.entries[k]) + b.entries[k];
    // The int64 sum avoids overflow when two ±65536 entries are added.
    EXPECT_EQ(mixed.entries[k], static_cast<int32_t>(std::floor(sum / 2.0))) << k;
    sawOddNegative |= sum < 0 && sum % 2 != 0;
  }
  EXPECT_TRUE(sawOddNegative);  // the rounding direction was exercised
  EXPECT_FALSE(mixed.Built());  // cross-fades leave the flag alone

  // This is the same cross-fade, but the second side is given as a built table instead of a kind.
  // Weights 0 and 1 reproduce each end exactly.
  WaveTable other{};
  CrossFadeWaveTable(other, kWaveSquare, b, 0.5f);
  EXPECT_TRUE(SameValues(other, mixed));
  CrossFadeWaveTable(other, kWaveSquare, b, 0.0f);
  EXPECT_TRUE(SameValues(other, a));
  CrossFadeWaveTable(other, kWaveSquare, b, 1.0f);
  EXPECT_TRUE(SameValues(other, b));
}

// Chaos is held between 1 and 14, and NaN reads as 1. Chaos n reads kind n + 7, so 1.5 is the even
// mix of kinds 8 and 9.
TEST(WaveMorphTest, ChaosWalksTheSpectra) {
  const WaveTable s1 = Built(kWaveSpectrum1);
  const WaveTable s14 = Built(kWaveSpectrum14);
  struct Case {
    float chaos;
    const WaveTable* expected;
  } cases[] = {{1.0f, &s1},
               {0.3f, &s1},
               {-50.0f, &s1},
               {std::nanf(""), &s1},
               {14.0f, &s14},
               {20.0f, &s14},
               {std::numeric_limits<float>::infinity(), &s14}};
  for (const Case& c : cases) {
    WaveTable t{};
    MorphWaveTable(t, c.chaos);
    EXPECT_TRUE(SameValues(t, *c.expected)) << "chaos " << c.chaos;
  }
  WaveTable half{};
  MorphWaveTable(half, 1.5f);
  WaveTable mean{};
  CrossFadeWaveKinds(mean, 8, 9, 0.5f);
  EXPECT_TRUE(SameValues(half, mean));
}

// A fraction within 0.0005 of a whole number snaps to that spectrum. At 13.9 the fraction comes
// from chaos minus 1, so fmod(12.9, 1) reproduces its float rounding. The mix is then 20 and 21,
// not 21 and a kind past the list.
TEST(WaveMorphTest, FractionsNearAWholeSnap) {
  WaveTable t{};
  MorphWaveTable(t, 3.0005f);
  EXPECT_TRUE(SameValues(t, Built(10)));
  MorphWaveTable(t, 3.9995f);
  EXPECT_TRUE(SameValues(t, Built(11)));
  // Just below the last spectrum the fraction mixes 13 and 14 without
  // reading past the list.
  MorphWaveTable(t, 13.9f);
  WaveTable expected{};
  CrossFadeWaveKinds(expected, 20, 21, std::fmod(12.9f, 1.0f));
  EXPECT_TRUE(SameValues(t, expected));
}

// With chaos 5 the morph is kind 12. A blend within 0.0005 of 0 or 1 snaps to the plain kind or to
// the morph. Anything between cross-fades the kind toward the morph by the blend.
TEST(WaveMorphTest, ChaosBlendChoosesBetweenKindAndMorph) {
  WaveTable t{};
  BuildBlendedWaveTable(t, kWaveSquare, 5.0f, 0.0005f);
  EXPECT_TRUE(SameValues(t, Built(kWaveSquare)));
  BuildBlendedWaveTable(t, kWaveSquare, 5.0f, 0.9995f);
  EXPECT_TRUE(SameValues(t, Built(12)));
  BuildBlendedWaveTable(t, kWaveSquare, 5.0f, 0.25f);
  WaveTable expected{};
  CrossFadeWaveTable(expected, kWaveSquare, Built(12), 0.25f);
  EXPECT_TRUE(SameValues(t, expected));
}

// The shared sine table is checked built after the first set-up. The distortion table follows each
// call's kind, chaos and blend: full blend at chaos 14 gives Spectrum 14, and zero blend gives the
// plain triangle.
TEST(WaveTablesTest, DistortionSetUpBuildsSineOnceAndWaveformEveryTime) {
  PrepareDistortionWaveTables(kWaveSquare, 1.0f, 0.0f);
  EXPECT_TRUE(SineWaveTable().Built());
  EXPECT_TRUE(SameValues(SineWaveTable(), Built(kWaveSine)));
  EXPECT_TRUE(SameValues(DistortionWaveTable(), Built(kWaveSquare)));
  PrepareDistortionWaveTables(kWaveTriangle, 14.0f, 1.0f);
  EXPECT_TRUE(SameValues(DistortionWaveTable(), Built(kWaveSpectrum14)));
  PrepareDistortionWaveTables(kWaveTriangle, 14.0f, 0.0f);
  EXPECT_TRUE(SameValues(DistortionWaveTable(), Built(kWaveTriangle)));
}

// Intensity 0 scales the heights by 0.1 and leaves the width alone. 2 scales the heights by 10 and
// the width by 5. 3 scales all by 100. 1, 4 and -1 leave every value as it was.
TEST(RippleIntensityTest, ScalesHeightsAndWidth) {
  struct Case {
    int32_t intensity;
    float height, angular, width;
  } cases[] = {{0, 0.1f, 0.2f, 3.0f},       {1, 1.0f, 2.0f, 3.0f}, {2, 10.0f, 20.0f, 15.0f},
               {3, 100.0f, 200.0f, 300.0f}, {4, 1.0f, 2.0f, 3.0f}, {-1, 1.0f, 2.0f, 3.0f}};
  for (const Case& c : cases) {
    float h = 1.0f, a = 2.0f, w = 3.0f;
    ApplyRippleIntensity(c.intensity, h, a, w);
    EXPECT_FLOAT_EQ(h, c.height) << c.intensity;
    EXPECT_FLOAT_EQ(a, c.angular) << c.intensity;
    EXPECT_FLOAT_EQ(w, c.width) << c.intensity;
  }
}

}  // namespace
}  // namespace korvo
