// The waveforms: their tables, built per kind, and the lookups on them.
// Where simd::gAvx2 holds, WaveTableLookupRun takes the AVX2 run of
// waveform_avx2.cpp.
#include "filters/waveform.h"

#include <cmath>

#include "engine/simd.h"
#include "filters/waveform_avx2.h"

namespace korvo {

// The chaos walk's order: index n of MorphWaveTable picks kind 8 + n, so a chaos of 1 reads kind 8
// and a chaos of 14 reads kind 21.
const WaveformKind kChaosSpectrumKinds[kChaosSpectrumCount] = {
    WaveformKind(8),  WaveformKind(9),  WaveformKind(10), WaveformKind(11), WaveformKind(12),
    WaveformKind(13), WaveformKind(14), WaveformKind(15), WaveformKind(16), WaveformKind(17),
    WaveformKind(18), WaveformKind(19), WaveformKind(20), WaveformKind(21)};

namespace {

// Zero at load: neither table counts as built until a render builds it.
WaveTable g_sineTable;
// Rebuilt with force by every PrepareDistortionWaveTables call, while the sine table beside it is
// built only once.
WaveTable g_distortionTable;

// The shapes were tuned with single-precision constants; their values are
// part of every table entry.
constexpr float kTwoPi = 6.2831855f;
// Widened to double where used, so ShapeValue's angle carries the float rounding of these
// constants.
constexpr float kPi = 3.1415927f;
constexpr float kInv360 = 1.0f / 360.0f;
constexpr float kInv180 = 1.0f / 180.0f;
constexpr float kInv90 = 1.0f / 90.0f;
constexpr float kInv45 = 1.0f / 45.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;

// The value of a kind at whole degree d (FillShape passes 0..359), about -1..1; cases 8..21 sum
// sine harmonics s(k) = sin(k a). Triangle example: d = 0 gives -1, d = 90 gives 0, d = 180 gives
// 1, d = 270 gives 0.
double ShapeValue(uint32_t kind, double d) noexcept {
  const double a = d * static_cast<double>(kTwoPi) * static_cast<double>(kInv360);
  auto s = [a](double k) { return std::sin(k * a); };
  // A circle of radius 90 degrees centred at d0, divided by 90: 1 at d = d0, falling to 0 at d0 ±
  // 90.
  auto circle = [](double d0, double d) {
    return std::sqrt(8100.0 - (d - d0) * (d - d0)) * kInv90;
  };
  switch (kind) {
    case 1:  // Triangle
      return d <= 180 ? (d - 90) * kInv90 : (270 - d) * kInv90;
    case 2:  // Square
      return d <= 180 ? 1.0 : -1.0;
    case 3:  // Sawtooth
      return (d - 180) * kInv180;
    case 4:  // Circle
      return d <= 180 ? circle(90, d) : -circle(270, d);
    case 5:  // Semicircle
      // Radius 180 centred at 180: d = 180 gives 180 / 90 - 1 = 1, and d = 0 gives -1.
      return std::sqrt(32400.0 - (d - 180) * (d - 180)) * kInv90 - 1.0;
    case 6:  // Uncircle
      return d <= 180 ? 1.0 - circle(90, d) : -1.0 + circle(270, d);
    case 7:  // Half Sine
      return 2.0 * std::sin(d * static_cast<double>(kPi) * static_cast<double>(kInv360)) - 1.0;
    case 8: return (s(1) + 0.5 * s(2)) * kTwoThirds;
    case 9: return (s(1) + 0.25 * s(3)) * 0.8f;
    case 10: return (s(1) + 0.25 * s(2)) * 0.8f;
    case 11: return (s(1) + 0.25 * s(2) + 0.25 * s(3)) * 0.6451613f;
    case 12: return (s(1) + 0.125 * s(3) + static_cast<double>(0.06f) * s(5)) * 0.8438819f;
    case 13: return (s(1) + 0.5 * s(3)) * kTwoThirds;
    case 14: return (s(1) + 0.5 * s(2) + 0.5 * s(4)) * 0.5f;
    case 15: return (s(1) + s(2)) * 0.5f;
    case 16: return (s(2) + 0.5 * s(1)) * kTwoThirds;
    case 17: return (s(3) + 0.5 * s(1)) * kTwoThirds;
    case 18: return (s(1) + s(3)) * 0.5f;
    case 19: return (s(1) + 0.5 * s(2) + 0.5 * s(3)) * 0.5f;
    case 20: return (s(1) + 0.5 * s(3) + 0.5 * s(5)) * 0.5f;
    case 21: return (s(1) + 0.5 * s(3) + 0.5 * s(5) + 0.5 * s(7)) * 0.4f;
    // One-sided ramps: -1 at degree 0, rising to 0 at 180 (or 90, or 45), then 0 for the rest of
    // the period.
    case 22: return d < 180 ? (d - 180) * kInv180 : 0.0;
    case 23: return d < 90 ? (d - 90) * kInv90 : 0.0;
    case 24: return d < 45 ? (d - 45) * kInv45 : 0.0;
    default:  // 0 and anything unknown
      return s(1);
  }
}

// i runs to 361 with d = i % 360, so entries 361 and 362 repeat degrees 0 and 1, which lets
// interpolation just below 360 find its right neighbour.
void FillShape(WaveTable& table, uint32_t kind) noexcept {
  for (int32_t i = 0; i <= 361; ++i) {
    const double d = i % 360;
    const float v = static_cast<float>(ShapeValue(kind, d));
    // The shape value is rounded to float first, then scaled to 16.16: 1.0 becomes 65536 and -0.5
    // becomes -32768.
    table.entries[1 + i] = TruncToInt32(static_cast<double>(v) * 65536.0);
  }
  table.entries[361] = table.entries[1];
}

// The 8-bit weight of a cross-fade: trunc(x * 65536) >> 8.
int32_t CrossFadeWeight(float x) noexcept { return ToFixed16(x) >> 8; }

// c weighs b out of 256: c = 0 gives a, and c = 256 gives b. For example, a = 65536, b = 0 and c =
// 64 give 65536 * 192 >> 8 = 49152.
int32_t Mix(int32_t a, int32_t b, int32_t c) noexcept {
  // 64-bit so that a weight outside 0..256 cannot overflow; in range the
  // result is the 32-bit product's.
  return static_cast<int32_t>((static_cast<int64_t>(a) * (256 - c) + static_cast<int64_t>(b) * c) >>
                              8);
}

}  // namespace

// Each call returns the same static table, so every caller shares one sine.
WaveTable& SineWaveTable() noexcept { return g_sineTable; }
WaveTable& DistortionWaveTable() noexcept { return g_distortionTable; }

// With force 0, a built table is returned untouched. Setting the flag rewrites only the low byte
// of entry 0 and keeps its upper 24 bits.
WaveTable& BuildWaveTable(WaveTable& table, uint32_t kind, uint8_t force) noexcept {
  if (table.Built() && force == 0) return table;
  FillShape(table, kind);
  table.entries[0] = (table.entries[0] & ~0xff) | 1;
  return table;
}

// The two scratch tables are built with force. The loop starts at 1, so the output's entry 0 (its
// flag) is never written. For example, x = 0.25 gives a weight of 16384 >> 8 = 64.
void CrossFadeWaveKinds(WaveTable& table, uint32_t kindA, uint32_t kindB, float x) noexcept {
  WaveTable a{};
  WaveTable b{};
  BuildWaveTable(a, kindA, 1);
  BuildWaveTable(b, kindB, 1);
  const int32_t c = CrossFadeWeight(x);
  for (int32_t k = 1; k < kWaveTableSize; ++k)
    table.entries[k] = Mix(a.entries[k], b.entries[k], c);
}

void CrossFadeWaveTable(WaveTable& table, uint32_t kind, const WaveTable& other, float x) noexcept {
  WaveTable own{};
  BuildWaveTable(own, kind, 1);
  const int32_t c = CrossFadeWeight(x);
  for (int32_t k = 1; k < kWaveTableSize; ++k)
    table.entries[k] = Mix(own.entries[k], other.entries[k], c);
}

// h = chaos - 1 is clamped to 0..13 and split into n and f. For example, chaos 3.25 gives n = 2
// (kind 10), f = 0.25, and a weight of 64 toward kind 11. An f within 0.001 of 0 or 1 builds a
// single kind.
void MorphWaveTable(WaveTable& table, float chaos) noexcept {
  float h = static_cast<float>(static_cast<double>(chaos) - 1.0);
  // Written so that a NaN chaos counts as the first spectrum.
  if (!(h > 0.0f)) h = 0.0f;
  if (h >= 13.0f) h = 13.0f;
  const float f = std::fmod(h, 1.0f);
  const int32_t n = static_cast<int32_t>(h);  // h is 0..13 here
  const uint32_t kind1 = kChaosSpectrumKinds[n];
  if (f < 0.001f) {
    BuildWaveTable(table, kind1, 1);
    return;
  }
  // Only a fraction above 0 uses the next spectrum, and h below 13 has one.
  const uint32_t kind2 = kChaosSpectrumKinds[n + 1 < kChaosSpectrumCount ? n + 1 : n];
  if (f > 0.999f) {
    BuildWaveTable(table, kind2, 1);
  } else {
    CrossFadeWaveKinds(table, kind1, kind2, f);
  }
}

// Near 0 or 1, chaosBlend skips the cross-fade. Between those, the morph goes to a scratch table,
// which is then faded against a fresh build of the kind.
void BuildBlendedWaveTable(WaveTable& table, uint32_t kind, float chaos,
                           float chaosBlend) noexcept {
  if (chaosBlend < 0.001f) {
    BuildWaveTable(table, kind, 1);
  } else if (chaosBlend > 0.999f) {
    MorphWaveTable(table, chaos);
  } else {
    WaveTable morph{};
    MorphWaveTable(morph, chaos);
    CrossFadeWaveTable(table, kind, morph, chaosBlend);
  }
}

// Normal and any unlisted intensity leave all three values unchanged. Low scales only the heights.
// Each product is taken in double and rounded back to float.
void ApplyRippleIntensity(int32_t intensity, float& waveHeight, float& angularWaveHeight,
                          float& waveWidth) noexcept {
  auto scale = [](float& v, float f) { v = static_cast<float>(static_cast<double>(v) * f); };
  switch (intensity) {
    case kIntensityLow:
      scale(waveHeight, 0.1f);
      scale(angularWaveHeight, 0.1f);
      break;
    case kIntensitySuper:
      scale(waveHeight, 10.0f);
      scale(angularWaveHeight, 10.0f);
      scale(waveWidth, 5.0f);
      break;
    case kIntensityHyper:
      scale(waveHeight, 100.0f);
      scale(angularWaveHeight, 100.0f);
      scale(waveWidth, 100.0f);
      break;
    default: break;
  }
}

// A chaosBlend of 0, below 0 or NaN fails the test, so the plain kind is built.
void PrepareDistortionWaveTables(uint32_t kind, float chaos, float chaosBlend) noexcept {
  BuildWaveTable(SineWaveTable(), kWaveSine, 0);
  if (chaosBlend > 0.0f) {
    BuildBlendedWaveTable(DistortionWaveTable(), kind, chaos, chaosBlend);
  } else {
    BuildWaveTable(DistortionWaveTable(), kind, 1);
  }
}

// The scalar loop writes nothing when n is 0 or less.
void WaveTableLookupRun(const float* degrees, float* values, int32_t n,
                        const WaveTable& table) noexcept {
#if defined(__x86_64__)
  if (simd::gAvx2) {
    waveform_kernels::WaveTableLookupRunAvx2(degrees, values, n, table);
    return;
  }
#endif
  for (int32_t i = 0; i < n; ++i) values[i] = WaveTableLookup(degrees[i], table);
}

}  // namespace korvo
