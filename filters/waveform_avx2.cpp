// The waveform table lookup of a run of angles with AVX2, eight at a time:
// WaveTableLookupRun (waveform.cpp) takes it when simd::gAvx2 holds.
#include "filters/waveform_avx2.h"

#if defined(__x86_64__)
namespace korvo::waveform_kernels {

// The run eight at a time; the last few through a padded copy. A group with
// an angle beyond the lookup limit is looked up one at a time.
__attribute__((target("avx2"))) void WaveTableLookupRunAvx2(const float* degrees, float* values,
                                                            int32_t n,
                                                            const WaveTable& table) noexcept {
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 v;
    if (WaveTableLookupEightAvx2(_mm256_loadu_ps(degrees + i), table, v)) {
      _mm256_storeu_ps(values + i, v);
    } else {
      for (int32_t k = i; k < i + 8; ++k) values[k] = WaveTableLookup(degrees[k], table);
    }
  }
  const int32_t rest = n - i;
  if (rest <= 0) return;
  alignas(32) float in[8] = {};
  alignas(32) float out[8];
  for (int32_t k = 0; k < rest; ++k) in[k] = degrees[i + k];
  __m256 v;
  if (WaveTableLookupEightAvx2(_mm256_load_ps(in), table, v)) {
    _mm256_store_ps(out, v);
    for (int32_t k = 0; k < rest; ++k) values[i + k] = out[k];
  } else {
    for (int32_t k = i; k < n; ++k) values[k] = WaveTableLookup(degrees[k], table);
  }
}

}  // namespace korvo::waveform_kernels
#endif
