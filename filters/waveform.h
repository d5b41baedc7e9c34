// Periodic functions of an angle in degrees, read from a table instead of
// the maths library: one period sampled at every whole degree in 16.16 fixed
// point and read back with linear interpolation on 8 fractional bits. The
// distortions, the ellipse solver and the shaped mattes take every sine and
// every waveform value from here, so their results are quantised the same way
// on every machine.
#pragma once

#include <cstdint>

#include "engine/pixel.h"
#include "platform/numeric.h"

namespace korvo {

// Entry 0 is the built flag (only its low byte counts); entries 1..362 hold
// the values at the whole degrees 0..361, so that interpolation anywhere in
// [0, 360] has two neighbours without wrapping.
inline constexpr int32_t kWaveTableSize = 363;
inline constexpr int32_t kWaveFixedOne = 65536;
// 360 degrees in 16.16.
inline constexpr int32_t kWaveFixedPeriod = 360 * 65536;
// Angles up to this size survive the conversion to 16.16 in 32 bits.
inline constexpr float kWaveLookupLimit = 32000.0f;

struct WaveTable {
  int32_t entries[kWaveTableSize];

  bool Built() const noexcept { return (entries[0] & 0xff) == 1; }
};

// The shape of a table. 0..21 are the "WaveForm" popup's items read 0-based;
// 22..24 (one-sided ramps) have no popup item. Any other value is the sine.
enum WaveformKind : uint32_t {
  kWaveSine = 0,
  kWaveTriangle = 1,
  kWaveSquare = 2,
  kWaveSawtooth = 3,
  kWaveCircle = 4,
  kWaveSemicircle = 5,
  kWaveUncircle = 6,
  kWaveHalfSine = 7,
  kWaveSpectrum1 = 8,
  kWaveSpectrum14 = 21,
  kWaveRamp180 = 22,
  kWaveRamp90 = 23,
  kWaveRamp45 = 24,
};

// The 14 spectra in popup order, walked by the chaos value.
inline constexpr int32_t kChaosSpectrumCount = 14;
extern const WaveformKind kChaosSpectrumKinds[kChaosSpectrumCount];

// The "Intensity" popup read 0-based; 3 has no item but is honoured.
enum RippleIntensity : int32_t {
  kIntensityLow = 0,
  kIntensityNormal = 1,
  kIntensitySuper = 2,
  kIntensityHyper = 3,
};

// The plain sine, built on first use and kept until unload.
WaveTable& SineWaveTable() noexcept;
// The ripple's and the wave's waveform, rebuilt by every render of either.
WaveTable& DistortionWaveTable() noexcept;

// Fills the table with the kind unless it is built already and force is 0.
WaveTable& BuildWaveTable(WaveTable& table, uint32_t kind, uint8_t force) noexcept;
// The cross-fade of two freshly built kinds; x (0..1) weighs kind B. The
// built flag is left as it was.
void CrossFadeWaveKinds(WaveTable& table, uint32_t kindA, uint32_t kindB, float x) noexcept;
// The cross-fade of a freshly built kind with another table; x weighs the
// other table. The built flag is left as it was.
void CrossFadeWaveTable(WaveTable& table, uint32_t kind, const WaveTable& other, float x) noexcept;
// A continuous walk through the spectra: chaos 1..14 (clamped).
void MorphWaveTable(WaveTable& table, float chaos) noexcept;
// The kind mixed with the chaos morph; chaosBlend (0..1) weighs the morph.
void BuildBlendedWaveTable(WaveTable& table, uint32_t kind, float chaos, float chaosBlend) noexcept;

// The table's value at any angle in degrees. Non-finite angles read the
// value at 0 degrees.
inline float WaveTableLookup(float degrees, const WaveTable& table) noexcept {
  float x = degrees;
  if (x > kWaveLookupLimit || x < -kWaveLookupLimit) x = WrapToPeriod(x, 360);
  // Past the wrap x is NaN (read as 0) or within +-32000 (the wrap's result
  // lies in (-0.01, 360]), so x * 65536 is within +-2^31 and truncates in range.
  const double scaled = static_cast<double>(x) * 65536.0;
  const int32_t n = scaled == scaled ? static_cast<int32_t>(scaled) : 0;
  // 0 <= p <= one period: the entries i + 1 and i + 2 exist.
  const uint32_t period = static_cast<uint32_t>(kWaveFixedPeriod);
  const uint32_t p = n >= 0 ? static_cast<uint32_t>(n) % period
                            : period - (static_cast<uint32_t>(-static_cast<int64_t>(n)) % period);
  const int32_t i = static_cast<int32_t>(p >> 16);
  const int32_t f = static_cast<int32_t>((p >> 8) & 255);
  const int32_t v = (table.entries[i + 1] * (256 - f) + table.entries[i + 2] * f) >> 8;
  return static_cast<float>(v) / 65536.0f;
}

// WaveTableLookup of degrees[0..n-1] into values[0..n-1], the same values,
// eight at a time where the CPU has AVX2 (the per-point maps read their
// tables a run of points at a time).
void WaveTableLookupRun(const float* degrees, float* values, int32_t n,
                        const WaveTable& table) noexcept;

// Scales the heights and the wave width of the ripple and the wave by the
// intensity, before they become pixels.
void ApplyRippleIntensity(int32_t intensity, float& waveHeight, float& angularWaveHeight,
                          float& waveWidth) noexcept;

// What every ripple and wave render does first: the sine table (built once)
// and the waveform table (the kind, or its blend with the chaos morph when
// chaosBlend is above 0).
void PrepareDistortionWaveTables(uint32_t kind, float chaos, float chaosBlend) noexcept;

}  // namespace korvo
