// The atan2 run with AVX2, eight points at a time: FastAtan2Run
// (trig.cpp) takes it when simd::gAvx2 holds.
#include "engine/trig_avx2.h"

#if defined(__x86_64__)
namespace korvo::trig_kernels {

__attribute__((target("avx2"))) void FastAtan2RunAvx2(const InverseTrigTable& atan, const float* y,
                                                      const float* x, float* angles,
                                                      int32_t n) noexcept {
  int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    _mm256_storeu_ps(angles + k,
                     FastAtan2Avx2(atan, _mm256_loadu_ps(y + k), _mm256_loadu_ps(x + k)));
  }
  for (; k < n; ++k) angles[k] = FastAtan2With(atan, y[k], x[k]);
}

}  // namespace korvo::trig_kernels
#endif
