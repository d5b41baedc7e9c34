// The point sampler's AVX2 kernels: the blend of one point's four
// neighbours (PointSampler::BlendAvx2) and the bilinear run four points at
// a time (PointSampler::BilinearRunAvx2), on the gather and blend of
// bilinear_avx2.h. PointSampler::Bilinear and BilinearRun
// (point_sampler.h, point_sampler.cpp) call them when simd::gAvx2 holds.
#include "engine/point_sampler.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>

#include "engine/bilinear_avx2.h"
#endif

namespace korvo {

#if defined(__x86_64__)
namespace {

const Pixel kClear{0, 0, 0, 0};

}  // namespace

__attribute__((target("avx2"))) void PointSampler::BlendAvx2(const Pixel* top, const Pixel* below,
                                                             double fx, double fy,
                                                             Pixel& out) noexcept {
  // (1 - fx, fx) times (1 - fy) and times fy: w00, w01 and w10, w11, each
  // rounded to float as Bilinear does, then widened again.
  const __m128d across = _mm_setr_pd(1.0 - fx, fx);
  const __m128 upperPair = _mm_cvtpd_ps(_mm_mul_pd(across, _mm_set1_pd(1.0 - fy)));
  const __m128 lowerPair = _mm_cvtpd_ps(_mm_mul_pd(across, _mm_set1_pd(fy)));
  const __m256d w = _mm256_cvtps_pd(_mm_movelh_ps(upperPair, lowerPair));
  out = BlendOnePointAvx2(w, top, below);
}
__attribute__((target("avx2"))) void PointSampler::BilinearRunAvx2(const SamplePoint* points,
                                                                   int32_t count,
                                                                   Pixel* out) const noexcept {
  // Bilinear's tests, four points at a time: in bounds, 0 <= v < height and
  // 0 <= h < width (NaN fails), and all four neighbours on the sampler and
  // the source. Any point of a group that fails takes the single path.
  const __m128 zero = _mm_setzero_ps();
  const __m128 heights = _mm_set1_ps(static_cast<float>(height));
  const __m128 widths = _mm_set1_ps(static_cast<float>(width));
  const __m128i lastRow =
      _mm_set1_epi32(std::min(height, static_cast<int32_t>(source->Height())) - 1);
  const __m128i lastColumn =
      _mm_set1_epi32(std::min(width, static_cast<int32_t>(source->Width())) - 1);
  const uint8_t* base = source->Base();
  const intptr_t rowBytes = source->RowBytes();
  const __m256d one = _mm256_set1_pd(1.0);
  // A block of groups at a time, in three passes: the weights and offsets
  // of every group, the neighbours, then the blends. Each pass's chain per
  // group is short, so the processor overlaps many groups instead of
  // waiting on one long chain.
  constexpr int32_t kGroups = 16;
  struct Group {
    __m256d w[4];
    __m256i pairs[2];
    alignas(32) int64_t at[4];
  };
  alignas(32) Group groups[kGroups];
  bool fast[kGroups];
  int32_t i = 0;
  while (i + 4 <= count) {
    const int32_t n = std::min(kGroups, (count - i) / 4);
    for (int32_t g = 0; g < n; ++g) {
      const SamplePoint* p = points + i + 4 * g;
      const __m128 v = _mm_setr_ps(p[0].v, p[1].v, p[2].v, p[3].v);
      const __m128 h = _mm_setr_ps(p[0].h, p[1].h, p[2].h, p[3].h);
      const __m128i r0 = _mm_cvttps_epi32(v);
      const __m128i c0 = _mm_cvttps_epi32(h);
      const __m128 inside = _mm_and_ps(
          _mm_and_ps(_mm_cmp_ps(v, zero, _CMP_GE_OQ), _mm_cmp_ps(h, zero, _CMP_GE_OQ)),
          _mm_and_ps(_mm_cmp_ps(v, heights, _CMP_LT_OQ), _mm_cmp_ps(h, widths, _CMP_LT_OQ)));
      const __m128i neighbours =
          _mm_and_si128(_mm_cmpgt_epi32(lastRow, r0), _mm_cmpgt_epi32(lastColumn, c0));
      const bool all = p[0].inBounds && p[1].inBounds && p[2].inBounds && p[3].inBounds;
      fast[g] = all && _mm_movemask_ps(_mm_and_ps(inside, _mm_castsi128_ps(neighbours))) == 0xF;
      if (!fast[g]) continue;
      // Bilinear's weights: the fractions in double, the four products
      // rounded to float. v - r0 is exact in float (r0 = 0, or
      // r0 <= v < 2 r0), so it is the double difference.
      const __m256d fy = _mm256_cvtps_pd(_mm_sub_ps(v, _mm_cvtepi32_ps(r0)));
      const __m256d fx = _mm256_cvtps_pd(_mm_sub_ps(h, _mm_cvtepi32_ps(c0)));
      const __m256d gx = _mm256_sub_pd(one, fx);
      const __m256d gy = _mm256_sub_pd(one, fy);
      Group& group = groups[g];
      group.w[0] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(gx, gy)));
      group.w[1] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(fx, gy)));
      group.w[2] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(gx, fy)));
      group.w[3] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(fx, fy)));
      _mm256_store_si256(reinterpret_cast<__m256i*>(group.at),
                         NeighbourOffsetsAvx2(r0, c0, rowBytes));
    }
    for (int32_t g = 0; g < n; ++g) {
      if (!fast[g]) continue;
      Group& group = groups[g];
      const uint8_t* const top[4] = {base + group.at[0], base + group.at[1], base + group.at[2],
                                     base + group.at[3]};
      group.pairs[0] = NeighbourPairsAvx2(top, 0);
      group.pairs[1] = NeighbourPairsAvx2(top, rowBytes);
    }
    for (int32_t g = 0; g < n; ++g, i += 4) {
      if (fast[g]) {
        const Group& group = groups[g];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         BlendNeighbourPairsAvx2(group.pairs[0], group.pairs[1], group.w[0],
                                                 group.w[1], group.w[2], group.w[3]));
        continue;
      }
      for (int32_t k = i; k < i + 4; ++k) {
        if (points[k].inBounds) {
          Bilinear(points[k].v, points[k].h, out[k]);
        } else {
          out[k] = kClear;
        }
      }
    }
  }
  for (; i < count; ++i) {
    if (points[i].inBounds) {
      Bilinear(points[i].v, points[i].h, out[i]);
    } else {
      out[i] = kClear;
    }
  }
}
#else
void PointSampler::BlendAvx2(const Pixel*, const Pixel*, double, double, Pixel&) noexcept {}
void PointSampler::BilinearRunAvx2(const SamplePoint*, int32_t, Pixel*) const noexcept {}
#endif

}  // namespace korvo
