// The ripple's AVX2 stages: the polar positions, the stretch, the push and
// the positions of a run of grid cells, four cells at a time in the plain
// road's order of operations. RippleContext::EvaluateCells (ripple.cpp)
// runs them between its table reads when simd::gAvx2 holds.
#include "filters/ripple_avx2.h"

#include <immintrin.h>

#include <cmath>

#include "filters/ripple.h"
#include "platform/compiler.h"

namespace korvo::ripple_kernels {
namespace {

__attribute__((target("avx2"))) inline __m256d Load4(const float* p) noexcept {
  return _mm256_cvtps_pd(_mm_loadu_ps(p));
}
__attribute__((target("avx2"))) inline void Store4(float* p, __m256d v) noexcept {
  _mm_storeu_ps(p, _mm256_cvtpd_ps(v));
}
// The arguments TableSin and TableCos read for the angle d. One sum,
// difference or product of two floats taken in double and rounded to float
// is the float operation's result (a double holds more than twice a
// float's bits plus two, so the second rounding cannot differ): such steps
// are taken in float here and below.
__attribute__((target("avx2"))) inline void StoreSinCosArgs(float* sinArg, float* cosArg,
                                                            __m256d d) noexcept {
  const __m128 s = _mm256_cvtpd_ps(d);
  _mm_storeu_ps(sinArg, s);
  _mm_storeu_ps(cosArg, _mm_add_ps(s, _mm_set1_ps(90.0f)));
}

}  // namespace

// The per-cell arithmetic of a grid row, staged between the table reads:
// the operations of the plain road (the row builders, DisplaceRun,
// FadeAndTwirl and the row renderers) in their order, four cells at a time.

// r and the angle in degrees (FastAtan2With of (u, x) from the atan table)
// of each cell; for the stretched rows the arguments of the sine and cosine
// of a - t, for the circles the waveform's argument.
__attribute__((target("avx2"))) void PolarAvx2(RippleCellRun& run, int32_t n,
                                               const CellConstants& c,
                                               const InverseTrigTable& atan) noexcept {
  // In three passes over the run: the chain from x to the angle is long, and
  // short loops let the processor overlap more cells.
  const __m256d uu = _mm256_mul_pd(_mm256_set1_pd(c.u), _mm256_set1_pd(c.u));
  const float yf = static_cast<float>(c.u);
  const __m128 y = _mm_set1_ps(yf);
  const __m128 ay = _mm_set1_ps(std::fabs(yf));
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 zeroF = _mm_setzero_ps();
  // The radius; the quotient of the smaller magnitude over the larger (a
  // float quotient is the double quotient rounded to float: a double holds
  // more than twice a float's bits, so the second rounding cannot differ).
  // The radius likewise in float where x x + u u is exact in float: for x
  // and u multiples of one half that is whenever the float sum (rounded
  // upward of 2^22 only when the exact sum is there too) lies below 2^22,
  // and then the float root is the double root rounded to float.
  const __m128 uuf = _mm_set1_ps(yf * yf);
  const __m128 exactBound = _mm_set1_ps(4194304.0f);  // 2^22
  const __m128 two = _mm_set1_ps(2.0f);
  const bool uHalves = static_cast<double>(yf) == c.u && std::nearbyint(2.0 * c.u) == 2.0 * c.u;
  for (int32_t k = 0; k < n; k += 4) {
    const __m128 xf = _mm_loadu_ps(run.x + k);
    const __m128 sum = _mm_add_ps(_mm_mul_ps(xf, xf), uuf);
    const __m128 twice = _mm_mul_ps(xf, two);
    const __m128 exact = _mm_and_ps(
        _mm_cmplt_ps(sum, exactBound),
        _mm_cmpeq_ps(twice, _mm_round_ps(twice, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)));
    if (uHalves && _mm_movemask_ps(exact) == 0xf) {
      _mm_storeu_ps(run.r + k, _mm_sqrt_ps(sum));
    } else {
      const __m256d x = _mm256_cvtps_pd(xf);
      _mm_storeu_ps(run.r + k,
                    _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(x, x), uu))));
    }
    const __m128 ax = _mm_andnot_ps(sign, xf);
    const __m128 steep = _mm_cmpgt_ps(ay, ax);
    _mm_storeu_ps(run.ratio + k,
                  _mm_div_ps(_mm_blendv_ps(ay, ax, steep), _mm_blendv_ps(ax, ay, steep)));
  }
  // The table at the quotient.
  const __m256d offset = _mm256_set1_pd(atan.offset);
  const __m256d scale = _mm256_set1_pd(atan.scale);
  const __m256d fixedOne = _mm256_set1_pd(65536.0);
  const __m128 fixedStepF = _mm_set1_ps(1.0f / 65536.0f);  // exact: a power of two
  const __m256d top = _mm256_set1_pd(static_cast<double>(InverseTrigTable::kLastIndex << 16));
  const __m256d zero = _mm256_setzero_pd();
  const __m128i byte = _mm_set1_epi32(255);
  const __m128i full = _mm_set1_epi32(256);
  const int* entries = atan.entry;
  const __m256i apart = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (int32_t k = 0; k < n; k += 4) {
    const __m256d ratio = Load4(run.ratio + k);
    __m256d scaled = _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(ratio, offset), scale), fixedOne);
    // Clamped before the conversion (a NaN quotient reads the lower end).
    scaled = _mm256_min_pd(_mm256_max_pd(scaled, zero), top);
    const __m128i h = _mm256_cvttpd_epi32(scaled);
    const __m128i index = _mm_srai_epi32(h, 16);
    const __m128i f = _mm_and_si128(_mm_srai_epi32(h, 8), byte);
    // Each entry with its right neighbour in one 64-bit read, then apart.
    const __m256i neighbours = _mm256_permutevar8x32_epi32(
        _mm256_i32gather_epi64(reinterpret_cast<const long long*>(entries), index, 4), apart);
    const __m128i e0 = _mm256_castsi256_si128(neighbours);
    const __m128i e1 = _mm256_extracti128_si256(neighbours, 1);
    const __m128i mixed = _mm_srai_epi32(
        _mm_add_epi32(_mm_mullo_epi32(e0, _mm_sub_epi32(full, f)), _mm_mullo_epi32(e1, f)), 8);
    // The atan of [0, 1] in 16.16 stays below 2^24: exact in float, and
    // scaled exactly by a power of two.
    _mm_storeu_ps(run.looked + k, _mm_mul_ps(_mm_cvtepi32_ps(mixed), fixedStepF));
  }
  // The angle in degrees from the looked-up value, then what reads it.
  const __m128 halfPi = _mm_set1_ps(1.5707964f);
  const __m128 pi = _mm_set1_ps(3.1415927f);
  static_assert(static_cast<double>(static_cast<float>(kDegreesPerRadian)) == kDegreesPerRadian);
  const __m128 perRadian = _mm_set1_ps(static_cast<float>(kDegreesPerRadian));
  // t is a whole number of degrees below 360: a float.
  const __m128 t = _mm_set1_ps(static_cast<float>(c.t));
  const __m128 quarter = _mm_set1_ps(90.0f);
  const __m256d kk = _mm256_set1_pd(c.k);
  const __m256d phase = _mm256_set1_pd(c.phase);
  const __m128 yNegative = _mm_cmplt_ps(y, zeroF);
  const bool circle = c.circle;
  for (int32_t k = 0; k < n; k += 4) {
    const __m128 xf = _mm_loadu_ps(run.x + k);
    const __m128 ax = _mm_andnot_ps(sign, xf);
    const __m128 steep = _mm_cmpgt_ps(ay, ax);
    const __m128 looked = _mm_loadu_ps(run.looked + k);
    const __m128 steepAngle = _mm_sub_ps(halfPi, looked);
    const __m128 flatAngle = _mm_and_ps(looked, _mm_cmpgt_ps(ax, zeroF));
    __m128 angle = _mm_blendv_ps(flatAngle, steepAngle, steep);
    angle = _mm_blendv_ps(angle, _mm_sub_ps(pi, angle), _mm_cmplt_ps(xf, zeroF));
    angle = _mm_blendv_ps(angle, _mm_xor_ps(angle, sign), yNegative);
    const __m128 af = _mm_mul_ps(angle, perRadian);
    _mm_storeu_ps(run.a + k, af);
    if (circle) {
      Store4(run.waveArg + k, _mm256_add_pd(_mm256_mul_pd(kk, Load4(run.r + k)), phase));
    } else {
      const __m128 d = _mm_sub_ps(af, t);
      _mm_storeu_ps(run.sinArg + k, d);
      _mm_storeu_ps(run.cosArg + k, _mm_add_ps(d, quarter));
    }
  }
}

// The stretch's factor G of each cell and its waveform argument.
__attribute__((target("avx2"))) void StretchAvx2(RippleCellRun& run, int32_t n,
                                                 const CellConstants& c) noexcept {
  const __m256d s2 = _mm256_set1_pd(c.s2);
  const __m256d phase = _mm256_set1_pd(c.phase);
  const __m256d kk = _mm256_set1_pd(c.k);
  for (int32_t k = 0; k < n; k += 4) {
    const __m256d s = Load4(run.sn + k);
    const __m256d co = Load4(run.cs + k);
    const __m256d G = _mm256_sqrt_pd(_mm256_div_pd(
        s2, _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(s2, s), s), _mm256_mul_pd(co, co))));
    _mm256_storeu_pd(run.G + k, G);
    Store4(run.waveArg + k,
           _mm256_add_pd(phase, _mm256_div_pd(_mm256_mul_pd(kk, Load4(run.r + k)), G)));
  }
}

// The push of each cell (the fade beyond R, the twirl; beyond D none when
// stretched), then m, da and the arguments of the turned angle's sine and
// cosine.
__attribute__((target("avx2"))) void PushAvx2(RippleCellRun& run, int32_t n,
                                              const CellConstants& c) noexcept {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d D = _mm256_set1_pd(c.D);
  const __m128 Df = _mm_set1_ps(static_cast<float>(c.D));  // D is a float
  const __m256d R = _mm256_set1_pd(c.R);
  const __m256d fadeSpan = _mm256_sub_pd(D, R);
  const __m256d Hr = _mm256_set1_pd(c.Hr);
  const __m256d Ha = _mm256_set1_pd(c.Ha);
  const __m256d K1 = _mm256_set1_pd(c.K1);
  const __m256d K2 = _mm256_set1_pd(c.K2);
  const __m256d perRadian = _mm256_set1_pd(kDegreesPerRadian);
  const __m256d tenth = _mm256_set1_pd(static_cast<double>(0.1f));
  const __m256d sign = _mm256_set1_pd(-0.0);
  for (int32_t k = 0; k < n; k += 4) {
    const __m256d r = Load4(run.r + k);
    const __m256d w = Load4(run.w + k);
    __m256d radial;
    __m256d angular;
    if (c.circle) {
      radial = _mm256_mul_pd(Hr, w);
      angular = _mm256_xor_pd(_mm256_mul_pd(Ha, w), sign);
    } else {
      radial = _mm256_mul_pd(_mm256_mul_pd(Hr, w), _mm256_loadu_pd(run.G + k));
      angular = _mm256_mul_pd(Ha, w);
    }
    const __m256d outside = _mm256_cmp_pd(r, R, _CMP_GT_OQ);
    // The fade (a division) only where a cell lies beyond R.
    if (_mm256_movemask_pd(outside) != 0) {
      __m256d f = _mm256_div_pd(_mm256_sub_pd(D, r), fadeSpan);
      if (c.clampFade) f = _mm256_blendv_pd(f, zero, _mm256_cmp_pd(f, zero, _CMP_LT_OQ));
      __m256d fadedAngular = _mm256_mul_pd(angular, f);
      for (int32_t level = 0; level < c.twirl; ++level)
        fadedAngular = _mm256_mul_pd(fadedAngular, f);
      radial = _mm256_blendv_pd(radial, _mm256_mul_pd(radial, f), outside);
      angular = _mm256_blendv_pd(angular, fadedAngular, outside);
    }
    switch (c.twirl) {
      case kTwirl: angular = _mm256_mul_pd(angular, K1); break;
      case kSuperTwirl:
        angular = _mm256_mul_pd(angular, _mm256_mul_pd(K1, _mm256_mul_pd(K2, r)));
        break;
      case kHyperTwirl: {
        const __m256d grow = _mm256_mul_pd(K2, r);
        angular = _mm256_mul_pd(angular, _mm256_mul_pd(K1, _mm256_mul_pd(grow, grow)));
        break;
      }
      default:
        angular = _mm256_blendv_pd(zero, _mm256_div_pd(_mm256_mul_pd(angular, perRadian), r),
                                   _mm256_cmp_pd(r, tenth, _CMP_GT_OQ));
        break;
    }
    // Rounded to the cell's floats; beyond D a stretched cell is zero.
    __m256d radialF = _mm256_cvtps_pd(_mm256_cvtpd_ps(radial));
    __m128 angularF = _mm256_cvtpd_ps(angular);
    if (!c.circle) {
      const __m256d beyond = _mm256_cmp_pd(r, D, _CMP_GE_OQ);
      radialF = _mm256_blendv_pd(radialF, zero, beyond);
      angularF =
          _mm_blendv_ps(angularF, _mm_setzero_ps(), _mm_cmpge_ps(_mm_loadu_ps(run.r + k), Df));
    }
    _mm256_storeu_pd(run.m + k, _mm256_add_pd(r, radialF));
    _mm_storeu_ps(run.da + k, angularF);
    // The turned angle a + da, one float step.
    const __m128 turned = _mm_add_ps(_mm_loadu_ps(run.a + k), angularF);
    _mm_storeu_ps(run.sinArg + k, turned);
    _mm_storeu_ps(run.cosArg + k, _mm_add_ps(turned, _mm_set1_ps(90.0f)));
  }
}

// The arguments of the sine and cosine of the mirrored angle 180 - a + da.
__attribute__((target("avx2"))) void MirroredArgsAvx2(RippleCellRun& run, int32_t n) noexcept {
  const __m256d half = _mm256_set1_pd(180.0);
  for (int32_t k = 0; k < n; k += 4) {
    StoreSinCosArgs(run.sinMirroredArg + k, run.cosMirroredArg + k,
                    _mm256_add_pd(_mm256_sub_pd(half, Load4(run.a + k)), Load4(run.da + k)));
  }
}

// Kept out of interprocedural analysis (noipa) for g++ 12: its loop reaches
// run.m (doubles) from a pointer stepping through the floats, a reference
// g++ takes for a null dereference, so that it overlooks the stores after
// it and may find the stage const and delete its call (it did when the stage
// shared a file with its caller). compiler_faults/gcc12_null_base_const.cpp
// shows it in a dozen lines.
__attribute__((target("avx2"), KORVO_NOIPA)) void PositionsAvx2(RippleCellRun& run, int32_t n,
                                                                const CellConstants& c,
                                                                bool mirrored) noexcept {
  const __m256d cyf = _mm256_set1_pd(c.cyf);
  const __m256d cxf = _mm256_set1_pd(c.cxf);
  for (int32_t k = 0; k < n; k += 4) {
    const __m256d m = _mm256_loadu_pd(run.m + k);
    const __m256d ms = _mm256_mul_pd(m, Load4(run.sinTurned + k));
    const __m256d mc = _mm256_mul_pd(m, Load4(run.cosTurned + k));
    Store4(run.upperV + k, _mm256_sub_pd(cyf, ms));
    Store4(run.upperH + k, _mm256_add_pd(cxf, mc));
    Store4(run.lowerV + k, _mm256_add_pd(cyf, ms));
    Store4(run.lowerH + k, _mm256_sub_pd(cxf, mc));
    if (mirrored) {
      const __m256d mbs = _mm256_mul_pd(m, Load4(run.sinMirrored + k));
      const __m256d mbc = _mm256_mul_pd(m, Load4(run.cosMirrored + k));
      Store4(run.upperMirroredV + k, _mm256_sub_pd(cyf, mbs));
      Store4(run.upperMirroredH + k, _mm256_add_pd(cxf, mbc));
      Store4(run.lowerMirroredV + k, _mm256_add_pd(cyf, mbs));
      Store4(run.lowerMirroredH + k, _mm256_sub_pd(cxf, mbc));
    }
  }
}

}  // namespace korvo::ripple_kernels
