// The cylinder's AVX2 pair kernels: where the rays of four column pairs
// meet the cylinder, their angles, source positions and states, formed in
// the scalar solver's order of operations. CylinderRenderer::SolvePairsFast
// (cylinder_renderer_grid.cpp) calls them when simd::gAvx2 holds.
#include "engine/cylinder_renderer_avx2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cmath>

#include "engine/cylinder_renderer.h"

namespace korvo::cylinder_kernels {
namespace {

// phi into (-pi, pi] as FinishPoint turns it, for the lanes within three
// half turns of 0; the others (finite, further out) are flagged in `slow`.
__attribute__((target("avx2"))) inline __m256d TurnAngleAvx2(__m256d phi, __m256d& slow) noexcept {
  const double piD = kPi;
  const __m256d pi = _mm256_set1_pd(piD);
  const __m256d minusPi = _mm256_set1_pd(-piD);
  const __m256d turn = _mm256_set1_pd(2.0 * piD);
  const __m256d threePi = _mm256_set1_pd(3.0 * piD);
  const __m256d minusThreePi = _mm256_set1_pd(-3.0 * piD);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  const __m256d finite =
      _mm256_cmp_pd(_mm256_and_pd(phi, absMask), _mm256_set1_pd(HUGE_VAL), _CMP_LT_OQ);
  const __m256d out = _mm256_and_pd(finite, _mm256_or_pd(_mm256_cmp_pd(phi, pi, _CMP_GT_OQ),
                                                         _mm256_cmp_pd(phi, minusPi, _CMP_LE_OQ)));
  const __m256d above =
      _mm256_and_pd(_mm256_cmp_pd(phi, pi, _CMP_GT_OQ), _mm256_cmp_pd(phi, threePi, _CMP_LT_OQ));
  const __m256d below = _mm256_and_pd(_mm256_cmp_pd(phi, minusPi, _CMP_LE_OQ),
                                      _mm256_cmp_pd(phi, minusThreePi, _CMP_GE_OQ));
  slow = _mm256_andnot_pd(_mm256_or_pd(above, below), out);
  __m256d turned = _mm256_blendv_pd(phi, _mm256_sub_pd(phi, turn), above);
  turned = _mm256_blendv_pd(turned, _mm256_add_pd(turned, turn), below);
  const __m256d again = _mm256_and_pd(out, _mm256_cmp_pd(turned, minusPi, _CMP_LE_OQ));
  return _mm256_blendv_pd(turned, _mm256_add_pd(turned, turn), again);
}

// The crop as four floats each.
struct CropBounds {
  __m128 top, bottom, left, right;
};

// FinishPoint's state from its floats.
__attribute__((target("avx2"))) inline __m128i PointStateAvx2(const CropBounds& crop, __m128 v,
                                                              __m128 u, __m128 allFinite) noexcept {
  const __m128 uFinite = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), u), _mm_set1_ps(HUGE_VALF));
  const __m128 finite = _mm_and_ps(allFinite, uFinite);
  const __m128 inCrop =
      _mm_and_ps(_mm_and_ps(_mm_cmple_ps(crop.top, v), _mm_cmple_ps(v, crop.bottom)),
                 _mm_and_ps(_mm_cmple_ps(crop.left, u), _mm_cmple_ps(u, crop.right)));
  const __m128i state =
      _mm_blendv_epi8(_mm_set1_epi32(kCylinderOutsideCrop), _mm_set1_epi32(kCylinderInsideCrop),
                      _mm_castps_si128(inCrop));
  return _mm_blendv_epi8(_mm_set1_epi32(kCylinderNoHit), state, _mm_castps_si128(finite));
}

// Four pairs' floats into the run at i, with both points' states: a point
// is hit only when its v, x, y, z and u are all finite.
__attribute__((target("avx2"))) inline void StorePairGroupAvx2(PairRun& run, int32_t i,
                                                               const CropBounds& crop, __m128 vF,
                                                               __m128 xF, __m128 yF, __m128 zF,
                                                               __m128 aF, __m128 uLeft,
                                                               __m128 uRight) noexcept {
  const __m128 absF = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 infF = _mm_set1_ps(HUGE_VALF);
  const __m128 shared = _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(_mm_and_ps(vF, absF), infF),
                                              _mm_cmplt_ps(_mm_and_ps(xF, absF), infF)),
                                   _mm_and_ps(_mm_cmplt_ps(_mm_and_ps(yF, absF), infF),
                                              _mm_cmplt_ps(_mm_and_ps(zF, absF), infF)));
  _mm_store_ps(run.v + i, vF);
  _mm_store_ps(run.x + i, xF);
  _mm_store_ps(run.y + i, yF);
  _mm_store_ps(run.zF + i, zF);
  _mm_store_ps(run.a + i, aF);
  _mm_store_ps(run.uLeft + i, uLeft);
  _mm_store_ps(run.uRight + i, uRight);
  _mm_store_si128(reinterpret_cast<__m128i*>(run.stateLeft + i),
                  PointStateAvx2(crop, vF, uLeft, shared));
  _mm_store_si128(reinterpret_cast<__m128i*>(run.stateRight + i),
                  PointStateAvx2(crop, vF, uRight, shared));
}

}  // namespace

__attribute__((target("avx2"))) void SolvePairsAvx2(const PairConstants& k, const double* invJs,
                                                    const double* invJ2s, int32_t count,
                                                    PairRun& run) noexcept {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d zero = _mm256_setzero_pd();
  // Negation flips the sign bit, as the plain road's unary minus does
  // (0 - x would turn -0 into +0).
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
  // The constants in registers: the stores to the run could alias k's
  // fields, which would have them read again each time round.
  const __m256d mm = _mm256_set1_pd(k.mm);
  const __m256d linear = _mm256_set1_pd(k.linear);
  const __m256d eVec = _mm256_set1_pd(k.e);
  const __m256d four = _mm256_set1_pd(4.0);
  const __m256d two = _mm256_set1_pd(2.0);
  const __m256d inverseR = _mm256_set1_pd(k.inverseR);
  const __m256d limit = _mm256_set1_pd(1.02);
  const __m256d rowY = _mm256_set1_pd(k.y);
  const __m256d d = _mm256_set1_pd(k.d);
  const __m256d minusOne = _mm256_set1_pd(-1.0);
  const bool inside = k.inside;
  uint64_t hits = 0;
  for (int32_t i = 0; i < count; i += 4) {
    const __m256d invJ = _mm256_loadu_pd(invJs + i);
    const __m256d invJ2 = _mm256_loadu_pd(invJ2s + i);
    const __m256d qa = _mm256_add_pd(one, _mm256_mul_pd(mm, invJ2));
    const __m256d qb = _mm256_mul_pd(linear, invJ);
    const __m256d disc =
        _mm256_sub_pd(_mm256_mul_pd(qb, qb), _mm256_mul_pd(_mm256_mul_pd(four, qa), eVec));
    const __m256d real = _mm256_cmp_pd(disc, zero, _CMP_GE_OQ);
    // Beyond the silhouette no pair has a root (the group's entries stay
    // unwritten: nothing reads them).
    if (_mm256_movemask_pd(real) == 0) continue;
    const __m256d root = _mm256_sqrt_pd(disc);
    const __m256d numerator =
        inside ? _mm256_sub_pd(_mm256_xor_pd(qb, signBit), root) : _mm256_sub_pd(root, qb);
    const __m256d t = _mm256_div_pd(numerator, _mm256_mul_pd(two, qa));
    const __m256d ratioRaw = _mm256_mul_pd(t, inverseR);
    const __m256d hit = _mm256_and_pd(
        real, _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_LE_OQ),
                            _mm256_cmp_pd(_mm256_and_pd(ratioRaw, absMask), limit, _CMP_LE_OQ)));
    hits |= static_cast<uint64_t>(_mm256_movemask_pd(hit)) << i;
    _mm256_store_pd(run.t + i, t);
    _mm256_store_pd(run.yp + i,
                    _mm256_mul_pd(_mm256_mul_pd(_mm256_xor_pd(t, signBit), rowY), invJ));
    _mm256_store_pd(run.z + i, _mm256_mul_pd(d, _mm256_add_pd(one, _mm256_mul_pd(t, invJ))));
    _mm256_store_pd(run.ratio + i, _mm256_min_pd(_mm256_max_pd(ratioRaw, minusOne), one));
  }
  run.hit = hits;
  run.slow = 0;
  if (hits == 0) return;
  uint32_t slow = 0;
  const int32_t* const entries = k.asin->entry;
  const __m256d tableOffset = _mm256_set1_pd(static_cast<double>(k.asin->offset));
  const __m256d tableScale = _mm256_set1_pd(static_cast<double>(k.asin->scale));
  const __m256d fixedOne = _mm256_set1_pd(65536.0);
  const __m256d fixedTop = _mm256_set1_pd(static_cast<double>(InverseTrigTable::kLastIndex << 16));
  const __m256d fixedStep = _mm256_set1_pd(1.0 / 65536.0);
  const __m256d pi = _mm256_set1_pd(static_cast<double>(kPi));
  const __m256d minusPi = _mm256_set1_pd(-static_cast<double>(kPi));
  const __m256d displacement = _mm256_set1_pd(k.displacement);
  const __m256d axialScale = _mm256_set1_pd(k.axialScale);
  const __m256d centreAlong = _mm256_set1_pd(k.centreAlong);
  const __m128i byteMask = _mm_set1_epi32(0xff);
  const __m128i weightOne = _mm_set1_epi32(256);
  const __m256i laneBits = _mm256_setr_epi64x(1, 2, 4, 8);
  const __m256d cosT = _mm256_set1_pd(k.cosT);
  const __m256d sinT = _mm256_set1_pd(k.sinT);
  const __m256d spin = _mm256_set1_pd(k.spin);
  const __m256d uScale = _mm256_set1_pd(k.uScale);
  const __m256d wrapFactor = _mm256_set1_pd(k.wrapFactor);
  const __m256d centreRound = _mm256_set1_pd(k.centreRound);
  const bool axialProduct = k.inverseAxialScale != 0.0;
  const bool wrapProduct = k.inverseWrapFactor != 0.0;
  const __m256d inverseAxialScale = _mm256_set1_pd(k.inverseAxialScale);
  const __m256d inverseWrapFactor = _mm256_set1_pd(k.inverseWrapFactor);
  const CropBounds crop{_mm_set1_ps(k.cropTop), _mm_set1_ps(k.cropBottom), _mm_set1_ps(k.cropLeft),
                        _mm_set1_ps(k.cropRight)};
  for (int32_t i = 0; i < count; i += 4) {
    if ((hits >> i & 15) == 0) continue;
    const __m256d yp = _mm256_load_pd(run.yp + i);
    const __m256d z = _mm256_load_pd(run.z + i);
    // The clamped ratio through the asin table, as InverseTrigTable::Lookup
    // reads it (lanes without a hit read entry 0).
    const __m256d ratioF = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_load_pd(run.ratio + i)));
    __m256d hd =
        _mm256_mul_pd(_mm256_mul_pd(_mm256_add_pd(ratioF, tableOffset), tableScale), fixedOne);
    hd = _mm256_min_pd(_mm256_max_pd(hd, zero), fixedTop);
    const __m128i h = _mm256_cvttpd_epi32(hd);
    const __m128i index = _mm_srai_epi32(h, 16);
    const __m128i f = _mm_and_si128(_mm_srai_epi32(h, 8), byteMask);
    const __m128i e0 = _mm_i32gather_epi32(entries, index, 4);
    const __m128i e1 = _mm_i32gather_epi32(entries + 1, index, 4);
    const __m128i mixed = _mm_srai_epi32(
        _mm_add_epi32(_mm_mullo_epi32(e0, _mm_sub_epi32(weightOne, f)), _mm_mullo_epi32(e1, f)), 8);
    // x / 65536 is x times 2^-16 exactly.
    __m256d phi =
        _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(mixed), fixedStep)));
    if (inside) {
      const __m256d back = _mm256_cmp_pd(
          _mm256_sub_pd(_mm256_mul_pd(z, cosT), _mm256_mul_pd(yp, sinT)), zero, _CMP_LT_OQ);
      phi = _mm256_blendv_pd(phi, _mm256_sub_pd(pi, phi), back);
    }
    _mm256_store_pd(run.ratio + i, phi);  // the angle now, for the last pass
  }
  for (int32_t i = 0; i < count; i += 4) {
    const int groupHits = static_cast<int>(hits >> i) & 15;
    if (groupHits == 0) continue;
    const __m256d hit = _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(groupHits), laneBits), laneBits));
    const __m256d t = _mm256_load_pd(run.t + i);
    const __m256d yp = _mm256_load_pd(run.yp + i);
    const __m256d z = _mm256_load_pd(run.z + i);
    const __m256d phi = _mm256_load_pd(run.ratio + i);
    // FinishPoint for both columns: they share y, z, a and v.
    const __m256d a = _mm256_add_pd(_mm256_mul_pd(yp, cosT), _mm256_mul_pd(z, sinT));
    const __m128 xF = _mm256_cvtpd_ps(t);
    const __m128 yF = _mm256_cvtpd_ps(yp);
    const __m128 zF = _mm256_cvtpd_ps(z);
    const __m128 aF = _mm256_cvtpd_ps(a);
    const __m256d along = _mm256_sub_pd(a, displacement);
    const __m128 vF = _mm256_cvtpd_ps(_mm256_add_pd(
        axialProduct ? _mm256_mul_pd(along, inverseAxialScale) : _mm256_div_pd(along, axialScale),
        centreAlong));
    __m256d phiLeft = _mm256_add_pd(phi, spin);
    __m256d phiRight = _mm256_add_pd(_mm256_xor_pd(phi, signBit), spin);
    // Mostly every angle lies in (-pi, pi] already.
    const __m256d outside =
        _mm256_or_pd(_mm256_or_pd(_mm256_cmp_pd(phiLeft, pi, _CMP_GT_OQ),
                                  _mm256_cmp_pd(phiLeft, minusPi, _CMP_LE_OQ)),
                     _mm256_or_pd(_mm256_cmp_pd(phiRight, pi, _CMP_GT_OQ),
                                  _mm256_cmp_pd(phiRight, minusPi, _CMP_LE_OQ)));
    if (k.turn && _mm256_movemask_pd(outside) != 0) {
      __m256d slowLeft, slowRight;
      phiLeft = TurnAngleAvx2(phiLeft, slowLeft);
      phiRight = TurnAngleAvx2(phiRight, slowRight);
      if (_mm256_movemask_pd(_mm256_and_pd(hit, _mm256_or_pd(slowLeft, slowRight))) != 0) {
        slow |= 1u << (i / 4);
      }
    }
    const __m256d roundLeft = _mm256_mul_pd(uScale, phiLeft);
    const __m256d roundRight = _mm256_mul_pd(uScale, phiRight);
    const __m128 uLeft =
        _mm256_cvtpd_ps(_mm256_add_pd(wrapProduct ? _mm256_mul_pd(roundLeft, inverseWrapFactor)
                                                  : _mm256_div_pd(roundLeft, wrapFactor),
                                      centreRound));
    const __m128 uRight =
        _mm256_cvtpd_ps(_mm256_add_pd(wrapProduct ? _mm256_mul_pd(roundRight, inverseWrapFactor)
                                                  : _mm256_div_pd(roundRight, wrapFactor),
                                      centreRound));
    StorePairGroupAvx2(run, i, crop, vF, xF, yF, zF, aF, uLeft, uRight);
  }
  run.slow = slow;
}

// SolvePairsAvx2 for a row whose quadratic is the cached one: the roots,
// depths, x and u come from the cache (entries i .. i + count - 1 of
// `doubles` as t, z pairs and of `floats` as x, z, u left, u right); y, a, v
// and the states are the row's own, formed as SolvePairsAvx2 forms them.
__attribute__((target("avx2"))) void FinishCachedPairsAvx2(const PairConstants& k,
                                                           const double* invJs,
                                                           const double* doubles,
                                                           const float* floats, int32_t count,
                                                           uint64_t hits, PairRun& run) noexcept {
  const __m256d signBit = _mm256_set1_pd(-0.0);
  const __m256d rowY = _mm256_set1_pd(k.y);
  const __m256d cosT = _mm256_set1_pd(k.cosT);
  const __m256d sinT = _mm256_set1_pd(k.sinT);
  const __m256d displacement = _mm256_set1_pd(k.displacement);
  const __m256d axialScale = _mm256_set1_pd(k.axialScale);
  const __m256d centreAlong = _mm256_set1_pd(k.centreAlong);
  const bool axialProduct = k.inverseAxialScale != 0.0;
  const __m256d inverseAxialScale = _mm256_set1_pd(k.inverseAxialScale);
  const CropBounds crop{_mm_set1_ps(k.cropTop), _mm_set1_ps(k.cropBottom), _mm_set1_ps(k.cropLeft),
                        _mm_set1_ps(k.cropRight)};
  for (int32_t i = 0; i < count; i += 4) {
    if ((hits >> i & 15) == 0) continue;
    // t, z of four pairs: (t0 z0 t1 z1) (t2 z2 t3 z3) into (t0 t1 t2 t3), (z0 z1 z2 z3).
    const __m256d low = _mm256_loadu_pd(doubles + 2 * i);
    const __m256d high = _mm256_loadu_pd(doubles + 2 * i + 4);
    const __m256d t = _mm256_permute4x64_pd(_mm256_unpacklo_pd(low, high), 0xD8);
    const __m256d z = _mm256_permute4x64_pd(_mm256_unpackhi_pd(low, high), 0xD8);
    const __m256d invJ = _mm256_loadu_pd(invJs + i);
    const __m256d yp = _mm256_mul_pd(_mm256_mul_pd(_mm256_xor_pd(t, signBit), rowY), invJ);
    const __m256d a = _mm256_add_pd(_mm256_mul_pd(yp, cosT), _mm256_mul_pd(z, sinT));
    const __m128 yF = _mm256_cvtpd_ps(yp);
    const __m128 aF = _mm256_cvtpd_ps(a);
    const __m256d along = _mm256_sub_pd(a, displacement);
    const __m128 vF = _mm256_cvtpd_ps(_mm256_add_pd(
        axialProduct ? _mm256_mul_pd(along, inverseAxialScale) : _mm256_div_pd(along, axialScale),
        centreAlong));
    // x, z, u left, u right of four pairs, transposed.
    __m128 xF = _mm_loadu_ps(floats + 4 * i);
    __m128 zF = _mm_loadu_ps(floats + 4 * i + 4);
    __m128 uLeft = _mm_loadu_ps(floats + 4 * i + 8);
    __m128 uRight = _mm_loadu_ps(floats + 4 * i + 12);
    _MM_TRANSPOSE4_PS(xF, zF, uLeft, uRight);
    StorePairGroupAvx2(run, i, crop, vF, xF, yF, zF, aF, uLeft, uRight);
  }
}

}  // namespace korvo::cylinder_kernels
#endif
