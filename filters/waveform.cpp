#include "filters/waveform.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/simd.h"

namespace korvo {

const WaveformKind kChaosSpectrumKinds[kChaosSpectrumCount] = {
    WaveformKind(8),  WaveformKind(9),  WaveformKind(10), WaveformKind(11), WaveformKind(12),
    WaveformKind(13), WaveformKind(14), WaveformKind(15), WaveformKind(16), WaveformKind(17),
    WaveformKind(18), WaveformKind(19), WaveformKind(20), WaveformKind(21)};

namespace {

// Zero at load: neither table counts as built until a render builds it.
WaveTable g_sineTable;
WaveTable g_distortionTable;

// The shapes were tuned with single-precision constants; their values are
// part of every table entry.
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr float kInv360 = 1.0f / 360.0f;
constexpr float kInv180 = 1.0f / 180.0f;
constexpr float kInv90 = 1.0f / 90.0f;
constexpr float kInv45 = 1.0f / 45.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;

double ShapeValue(uint32_t kind, double d) noexcept {
  const double a = d * static_cast<double>(kTwoPi) * static_cast<double>(kInv360);
  auto s = [a](double k) { return std::sin(k * a); };
  auto circle = [](double d0, double d) { return std::sqrt(8100.0 - (d - d0) * (d - d0)) * kInv90; };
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
      return std::sqrt(32400.0 - (d - 180) * (d - 180)) * kInv90 - 1.0;
    case 6:  // Uncircle
      return d <= 180 ? 1.0 - circle(90, d) : -1.0 + circle(270, d);
    case 7:  // Half Sine
      return 2.0 * std::sin(d * static_cast<double>(kPi) * static_cast<double>(kInv360)) - 1.0;
    case 8:
      return (s(1) + 0.5 * s(2)) * kTwoThirds;
    case 9:
      return (s(1) + 0.25 * s(3)) * 0.8f;
    case 10:
      return (s(1) + 0.25 * s(2)) * 0.8f;
    case 11:
      return (s(1) + 0.25 * s(2) + 0.25 * s(3)) * 0.6451613f;
    case 12:
      return (s(1) + 0.125 * s(3) + static_cast<double>(0.06f) * s(5)) * 0.8438819f;
    case 13:
      return (s(1) + 0.5 * s(3)) * kTwoThirds;
    case 14:
      return (s(1) + 0.5 * s(2) + 0.5 * s(4)) * 0.5f;
    case 15:
      return (s(1) + s(2)) * 0.5f;
    case 16:
      return (s(2) + 0.5 * s(1)) * kTwoThirds;
    case 17:
      return (s(3) + 0.5 * s(1)) * kTwoThirds;
    case 18:
      return (s(1) + s(3)) * 0.5f;
    case 19:
      return (s(1) + 0.5 * s(2) + 0.5 * s(3)) * 0.5f;
    case 20:
      return (s(1) + 0.5 * s(3) + 0.5 * s(5)) * 0.5f;
    case 21:
      return (s(1) + 0.5 * s(3) + 0.5 * s(5) + 0.5 * s(7)) * 0.4f;
    case 22:
      return d < 180 ? (d - 180) * kInv180 : 0.0;
    case 23:
      return d < 90 ? (d - 90) * kInv90 : 0.0;
    case 24:
      return d < 45 ? (d - 45) * kInv45 : 0.0;
    default:  // 0 and anything unknown
      return s(1);
  }
}

void FillShape(WaveTable& table, uint32_t kind) noexcept {
  for (int32_t i = 0; i <= 361; ++i) {
    const double d = i % 360;
    const float v = static_cast<float>(ShapeValue(kind, d));
    table.entries[1 + i] = TruncToInt32(static_cast<double>(v) * 65536.0);
  }
  table.entries[361] = table.entries[1];
}

// The 8-bit weight of a cross-fade: trunc(x * 65536) >> 8.
int32_t CrossFadeWeight(float x) noexcept { return ToFixed16(x) >> 8; }

int32_t Mix(int32_t a, int32_t b, int32_t c) noexcept {
  // 64-bit so that a weight outside 0..256 cannot overflow; in range the
  // result is the 32-bit product's.
  return static_cast<int32_t>((static_cast<int64_t>(a) * (256 - c) + static_cast<int64_t>(b) * c) >> 8);
}

}  // namespace

WaveTable& SineWaveTable() noexcept { return g_sineTable; }
WaveTable& DistortionWaveTable() noexcept { return g_distortionTable; }

WaveTable& BuildWaveTable(WaveTable& table, uint32_t kind, uint8_t force) noexcept {
  if (table.Built() && force == 0) return table;
  FillShape(table, kind);
  table.entries[0] = (table.entries[0] & ~0xff) | 1;
  return table;
}

void CrossFadeWaveKinds(WaveTable& table, uint32_t kindA, uint32_t kindB, float x) noexcept {
  WaveTable a{};
  WaveTable b{};
  BuildWaveTable(a, kindA, 1);
  BuildWaveTable(b, kindB, 1);
  const int32_t c = CrossFadeWeight(x);
  for (int32_t k = 1; k < kWaveTableSize; ++k) table.entries[k] = Mix(a.entries[k], b.entries[k], c);
}

void CrossFadeWaveTable(WaveTable& table, uint32_t kind, const WaveTable& other, float x) noexcept {
  WaveTable own{};
  BuildWaveTable(own, kind, 1);
  const int32_t c = CrossFadeWeight(x);
  for (int32_t k = 1; k < kWaveTableSize; ++k) table.entries[k] = Mix(own.entries[k], other.entries[k], c);
}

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

void BuildBlendedWaveTable(WaveTable& table, uint32_t kind, float chaos, float chaosBlend) noexcept {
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
    default:
      break;
  }
}

void PrepareDistortionWaveTables(uint32_t kind, float chaos, float chaosBlend) noexcept {
  BuildWaveTable(SineWaveTable(), kWaveSine, 0);
  if (chaosBlend > 0.0f) {
    BuildBlendedWaveTable(DistortionWaveTable(), kind, chaos, chaosBlend);
  } else {
    BuildWaveTable(DistortionWaveTable(), kind, 1);
  }
}

#if defined(__x86_64__)
namespace {

// Four lookups: the scalar steps lane by lane. Angles within the lookup
// limit convert to 16.16 in range; a NaN reads 0. The remainder by the
// period comes from a quotient estimated in double and corrected once
// (|n| + period < 2^31, so the products stay in 32 bits); a negative
// angle's position is the period less the remainder of its magnitude, as
// in WaveTableLookup. False when a lane needs the wrap past the limit.
__attribute__((target("avx2"))) bool LookupFourAvx2(const float* degrees, float* values,
                                                   const WaveTable& table) noexcept {
  const __m128 x = _mm_loadu_ps(degrees);
  const __m128 limit = _mm_set1_ps(kWaveLookupLimit);
  const __m128 beyond = _mm_or_ps(_mm_cmpgt_ps(x, limit), _mm_cmplt_ps(x, _mm_sub_ps(_mm_setzero_ps(), limit)));
  if (_mm_movemask_ps(beyond)) return false;
  const __m128i isNumber = _mm_castps_si128(_mm_cmpord_ps(x, x));
  const __m256d scaled = _mm256_mul_pd(_mm256_cvtps_pd(x), _mm256_set1_pd(65536.0));
  const __m128i n = _mm_and_si128(_mm256_cvttpd_epi32(scaled), isNumber);
  const __m128i magnitude = _mm_abs_epi32(n);
  const __m128i period = _mm_set1_epi32(kWaveFixedPeriod);
  __m128i q = _mm256_cvttpd_epi32(
      _mm256_mul_pd(_mm256_cvtepi32_pd(magnitude), _mm256_set1_pd(1.0 / kWaveFixedPeriod)));
  __m128i r = _mm_sub_epi32(magnitude, _mm_mullo_epi32(q, period));
  // One step either way puts r into [0, period).
  r = _mm_add_epi32(r, _mm_and_si128(_mm_cmplt_epi32(r, _mm_setzero_si128()), period));
  r = _mm_sub_epi32(r, _mm_andnot_si128(_mm_cmplt_epi32(r, period), period));
  const __m128i negative = _mm_cmplt_epi32(n, _mm_setzero_si128());
  const __m128i p = _mm_blendv_epi8(r, _mm_sub_epi32(period, r), negative);
  const __m128i i = _mm_srli_epi32(p, 16);
  const __m128i f = _mm_and_si128(_mm_srli_epi32(p, 8), _mm_set1_epi32(255));
  const __m128i left = _mm_i32gather_epi32(table.entries + 1, i, 4);
  const __m128i right = _mm_i32gather_epi32(table.entries + 2, i, 4);
  const __m128i v = _mm_srai_epi32(
      _mm_add_epi32(_mm_mullo_epi32(left, _mm_sub_epi32(_mm_set1_epi32(256), f)),
                    _mm_mullo_epi32(right, f)),
      8);
  // float(v) / 65536 as WaveTableLookup: the same rounding to float, then an
  // exact scaling by a power of two.
  _mm_storeu_ps(values, _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(1.0f / 65536.0f)));
  return true;
}

}  // namespace
#endif

void WaveTableLookupRun(const float* degrees, float* values, int32_t n,
                        const WaveTable& table) noexcept {
  int32_t i = 0;
#if defined(__x86_64__)
  if (simd::gAvx2) {
    for (; i + 4 <= n; i += 4) {
      if (!LookupFourAvx2(degrees + i, values + i, table)) {
        for (int32_t k = i; k < i + 4; ++k) values[k] = WaveTableLookup(degrees[k], table);
      }
    }
  }
#endif
  for (; i < n; ++i) values[i] = WaveTableLookup(degrees[i], table);
}

}  // namespace korvo
