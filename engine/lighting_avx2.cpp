// The light's AVX2 kernel: Illuminate of a run of pixels, four at a time,
// with ApplyToPixel's arithmetic in doubles or, where the levels allow, in
// 32-bit integers. SurfaceLight::IlluminateRun (lighting.cpp) calls it
// when simd::gAvx2 holds.
#include "engine/lighting_avx2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "engine/lighting.h"

namespace korvo::lighting_kernels {
namespace {

// ApplyToPixel of eight pixels in 32-bit integers, exact where the ambient
// level and every diffuse and specular level lie within kIntegerLevel (false
// with the pixels untouched otherwise). Saturating at 255 << bits is the
// clamp of the shifted value, so a clamp after the shift is all it takes.
__attribute__((target("avx2"))) inline bool ApplyEightAvx2(const LightConstants& k,
                                                           const int32_t* diffuse,
                                                           const int32_t* specular,
                                                           Pixel* pixels) noexcept {
  const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(diffuse));
  const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(specular));
  // Compared both ways: the absolute value of INT32_MIN (a saturated
  // level) is INT32_MIN.
  const __m256i limit = _mm256_set1_epi32(kIntegerLevel);
  const __m256i minusLimit = _mm256_set1_epi32(-kIntegerLevel);
  const __m256i large = _mm256_or_si256(
      _mm256_or_si256(_mm256_cmpgt_epi32(d, limit), _mm256_cmpgt_epi32(minusLimit, d)),
      _mm256_or_si256(_mm256_cmpgt_epi32(s, limit), _mm256_cmpgt_epi32(minusLimit, s)));
  if (!_mm256_testz_si256(large, large)) return false;
  const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  const __m256i byteMask = _mm256_set1_epi32(0xff);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i highlight = _mm256_slli_epi32(s, 8);
  const bool specularOn = k.specularLevel != 0.0;
  __m256i out = _mm256_and_si256(words, byteMask);  // alpha stays
  if (k.coloured) {
    const __m256i e = _mm256_set1_epi32(k.ambient * 256);
    const int32_t lightChannels[3] = {static_cast<int32_t>(k.red), static_cast<int32_t>(k.green),
                                      static_cast<int32_t>(k.blue)};
    for (int channel = 0; channel < 3; ++channel) {
      const int shift = 8 * (channel + 1);
      const __m256i value =
          _mm256_and_si256(_mm256_srl_epi32(words, _mm_cvtsi32_si128(shift)), byteMask);
      const __m256i light = _mm256_set1_epi32(lightChannels[channel]);
      __m256i t = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(light, d), e), value);
      if (specularOn) {
        const __m256i h = _mm256_mullo_epi32(highlight, light);
        t = k.difference ? _mm256_abs_epi32(_mm256_sub_epi32(t, h)) : _mm256_add_epi32(t, h);
      }
      const __m256i byte =
          _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(t, 16), zero), byteMask);
      out = _mm256_or_si256(out, _mm256_sll_epi32(byte, _mm_cvtsi32_si128(shift)));
    }
  } else {
    const __m256i m = _mm256_add_epi32(_mm256_set1_epi32(k.ambient), d);
    for (int channel = 0; channel < 3; ++channel) {
      const int shift = 8 * (channel + 1);
      const __m256i value =
          _mm256_and_si256(_mm256_srl_epi32(words, _mm_cvtsi32_si128(shift)), byteMask);
      __m256i t = _mm256_mullo_epi32(m, value);
      if (specularOn) t = _mm256_add_epi32(t, highlight);
      const __m256i byte =
          _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(t, 8), zero), byteMask);
      out = _mm256_or_si256(out, _mm256_sll_epi32(byte, _mm_cvtsi32_si128(shift)));
    }
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(pixels), out);
  return true;
}

// (a.x b.x + a.y b.y) + a.z b.z, as the plain road sums it.
__attribute__((target("avx2"))) inline __m256d Dot3Avx2(__m256d ax, __m256d ay, __m256d az,
                                                        __m256d bx, __m256d by,
                                                        __m256d bz) noexcept {
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ax, bx), _mm256_mul_pd(ay, by)),
                       _mm256_mul_pd(az, bz));
}

// TruncToInt32 of four doubles: NaN gives 0, the rest saturates.
__attribute__((target("avx2"))) inline __m128i SaturatingTruncAvx2(__m256d x) noexcept {
  const __m256d ordered = _mm256_cmp_pd(x, x, _CMP_ORD_Q);
  const __m256d clamped =
      _mm256_min_pd(_mm256_max_pd(_mm256_and_pd(x, ordered), _mm256_set1_pd(-2147483648.0)),
                    _mm256_set1_pd(2147483647.0));
  return _mm256_cvttpd_epi32(clamped);
}

// Channel c (0 alpha .. 3 blue) of four pixels as doubles.
__attribute__((target("avx2"))) inline __m256d ChannelAvx2(__m128i pixels, int shift) noexcept {
  return _mm256_cvtepi32_pd(
      _mm_and_si128(_mm_srl_epi32(pixels, _mm_cvtsi32_si128(shift)), _mm_set1_epi32(0xff)));
}

// clamp(floor(t / 2^bits), 0, 255): the plain road's saturating shift of an
// integer t, exact here because every t is an integer below 2^53.
__attribute__((target("avx2"))) inline __m128i ShiftedByteAvx2(__m256d t, double scale) noexcept {
  const __m256d q = _mm256_floor_pd(_mm256_mul_pd(t, _mm256_set1_pd(scale)));
  return _mm256_cvttpd_epi32(
      _mm256_min_pd(_mm256_max_pd(q, _mm256_setzero_pd()), _mm256_set1_pd(255.0)));
}

}  // namespace

// Illuminate of a run of pixels (a multiple of four, at most kLightRun) at
// their points: Levels' vectors, lengths and quotients formed by the same
// operations in the same order, the table lookup and ApplyToPixel's integer
// arithmetic in doubles, where every value it forms is an integer below
// 2^50 and so exact. In four passes over the run (vectors and lengths,
// quotients, table, pixels), so that the long chain of one point's
// arithmetic overlaps with its neighbours'.
__attribute__((target("avx2"))) void IlluminateRunAvx2(const LightConstants& k,
                                                       const SurfacePoint* points, Pixel* pixels,
                                                       int32_t count) noexcept {
  alignas(32) int32_t diffuse[kLightRun];
  alignas(32) int32_t specular[kLightRun];
  alignas(32) double cosine[kLightRun];  // the specular cosine, 0 where none is seen
  alignas(32) int32_t seenMask[kLightRun];
  // The dot products and lengths, from the first pass for the second.
  alignas(32) double nlRun[kLightRun];
  alignas(32) double lengthLRun[kLightRun];
  alignas(32) double nvRun[kLightRun];
  alignas(32) double lengthVRun[kLightRun];
  alignas(32) double vlRun[kLightRun];
  const __m256d zero = _mm256_setzero_pd();
  const __m256i lowHalves = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (int32_t i = 0; i < count; i += 4) {
    // Four points of four floats: transposed into x, y, z and a.
    __m128 r0 = _mm_loadu_ps(&points[i].x);
    __m128 r1 = _mm_loadu_ps(&points[i + 1].x);
    __m128 r2 = _mm_loadu_ps(&points[i + 2].x);
    __m128 r3 = _mm_loadu_ps(&points[i + 3].x);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    const __m256d px = _mm256_cvtps_pd(r0);
    const __m256d yIn = _mm256_cvtps_pd(r1);
    const __m256d pz = _mm256_cvtps_pd(r2);
    const __m256d pa = _mm256_cvtps_pd(r3);
    const __m256d y = k.fields ? _mm256_mul_pd(yIn, _mm256_set1_pd(2.0)) : yIn;
    // Rounded to float as the plain road's Vector3 stores them.
    const __m256d py = _mm256_cvtps_pd(_mm256_cvtpd_ps(y));
    const __m256d nx = px;
    const __m256d ny = _mm256_cvtps_pd(
        _mm256_cvtpd_ps(_mm256_sub_pd(y, _mm256_mul_pd(_mm256_set1_pd(k.cosTumble), pa))));
    const __m256d nz = _mm256_cvtps_pd(
        _mm256_cvtpd_ps(_mm256_sub_pd(pz, _mm256_mul_pd(_mm256_set1_pd(k.sinTumble), pa))));
    const __m256d lx = _mm256_sub_pd(_mm256_set1_pd(k.baseX), px);
    const __m256d ly = _mm256_sub_pd(_mm256_set1_pd(k.baseY), py);
    const __m256d lz = _mm256_sub_pd(_mm256_set1_pd(k.baseZ), pz);
    _mm256_store_pd(nlRun + i, Dot3Avx2(nx, ny, nz, lx, ly, lz));
    _mm256_store_pd(lengthLRun + i, _mm256_sqrt_pd(Dot3Avx2(lx, ly, lz, lx, ly, lz)));
    if (k.highlight) {
      const __m256d vx = _mm256_sub_pd(_mm256_set1_pd(k.viewerX), px);
      const __m256d vy = _mm256_sub_pd(_mm256_set1_pd(k.viewerY), py);
      const __m256d vz = _mm256_sub_pd(_mm256_set1_pd(k.viewerZ), pz);
      _mm256_store_pd(nvRun + i, Dot3Avx2(nx, ny, nz, vx, vy, vz));
      _mm256_store_pd(lengthVRun + i, _mm256_sqrt_pd(Dot3Avx2(vx, vy, vz, vx, vy, vz)));
      _mm256_store_pd(vlRun + i, Dot3Avx2(vx, vy, vz, lx, ly, lz));
    }
  }
  const __m256d r = _mm256_set1_pd(k.radius);
  for (int32_t i = 0; i < count; i += 4) {
    const __m256d nl = _mm256_load_pd(nlRun + i);
    const __m256d lengthL = _mm256_load_pd(lengthLRun + i);
    // Levels gives nothing unless n.l > 0, |l| > 0 and the radius is not 0.
    const __m256d lit = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(nl, zero, _CMP_GT_OQ),
                                                    _mm256_cmp_pd(lengthL, zero, _CMP_GT_OQ)),
                                      _mm256_cmp_pd(r, zero, _CMP_NEQ_UQ));
    __m128i d = _mm_setzero_si128();
    if (k.diffuse) {
      const __m256d quotient = _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(k.diffuseLevel), nl),
                                             _mm256_mul_pd(r, lengthL));
      d = _mm_and_si128(
          SaturatingTruncAvx2(quotient),
          _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(lit), lowHalves)));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(diffuse + i), d);
    if (k.highlight) {
      const __m256d nv = _mm256_load_pd(nvRun + i);
      const __m256d lengthV = _mm256_load_pd(lengthVRun + i);
      const __m256d vl = _mm256_load_pd(vlRun + i);
      if (k.darkBelow > 0.0) {
        // The cosine is (2 n.l n.v / r^2 - v.l) / (|l| |v|). Where that is
        // plainly below darkBelow for all four (margins far beyond the
        // roundings of either form), the quotients would give a cosine
        // whose table entries are 0: no highlight, without them.
        const __m256d a = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), nl), nv),
                                        _mm256_set1_pd(k.inverseRadiusSquared));
        const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
        const __m256d error =
            _mm256_mul_pd(_mm256_add_pd(_mm256_and_pd(a, absMask), _mm256_and_pd(vl, absMask)),
                          _mm256_set1_pd(1e-12));
        const __m256d limit =
            _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(k.darkBelow), lengthL), lengthV);
        const __m256d dark =
            _mm256_cmp_pd(_mm256_add_pd(_mm256_sub_pd(a, vl), error), limit, _CMP_LT_OQ);
        if (_mm256_movemask_pd(dark) == 15) {
          _mm256_store_pd(cosine + i, zero);
          _mm_store_si128(reinterpret_cast<__m128i*>(seenMask + i), _mm_setzero_si128());
          continue;
        }
      }
      const __m256d first =
          _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), nl), nv),
                        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(r, r), lengthL), lengthV));
      __m256d c = _mm256_sub_pd(first, _mm256_div_pd(vl, _mm256_mul_pd(lengthV, lengthL)));
      // 0 unless n.v >= 0, then 0 unless above 0 (NaN too).
      c = _mm256_and_pd(c, _mm256_cmp_pd(nv, zero, _CMP_GE_OQ));
      c = _mm256_and_pd(c, _mm256_cmp_pd(c, zero, _CMP_GT_OQ));
      _mm256_store_pd(cosine + i, c);
      const __m256d seen = _mm256_and_pd(lit, _mm256_cmp_pd(lengthV, zero, _CMP_GT_OQ));
      _mm_store_si128(reinterpret_cast<__m128i*>(seenMask + i),
                      _mm256_castsi256_si128(
                          _mm256_permutevar8x32_epi32(_mm256_castpd_si256(seen), lowHalves)));
    }
  }
  for (int32_t i = 0; i < count; i += 4) {
    __m128i s = _mm_setzero_si128();
    if (k.highlight) {
      // SpecularTableLookup of the float cosine: in [0, 1], in 16.16
      // hundredths.
      const __m256d x = _mm256_min_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_load_pd(cosine + i))),
                                      _mm256_set1_pd(1.0));
      const __m128i a = _mm256_cvttpd_epi32(
          _mm256_mul_pd(_mm256_mul_pd(x, _mm256_set1_pd(100.0)), _mm256_set1_pd(65536.0)));
      const __m128i index = _mm_and_si128(_mm_srli_epi32(a, 16), _mm_set1_epi32(0xffff));
      const __m128i f = _mm_and_si128(_mm_srli_epi32(a, 8), _mm_set1_epi32(0xff));
      const __m128i t0 = _mm_i32gather_epi32(k.powerTable, index, 4);
      const __m128i t1 = _mm_i32gather_epi32(k.powerTable + 1, index, 4);
      const __m128i mixed =
          _mm_srai_epi32(_mm_add_epi32(_mm_mullo_epi32(f, t1),
                                       _mm_mullo_epi32(_mm_sub_epi32(_mm_set1_epi32(256), f), t0)),
                         8);
      const __m256d lookup = _mm256_cvtps_pd(
          _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(mixed), _mm256_set1_pd(1.0 / 65536.0))));
      s = _mm_and_si128(SaturatingTruncAvx2(_mm256_mul_pd(lookup, _mm256_set1_pd(k.specularLevel))),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(seenMask + i)));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(specular + i), s);
  }
  // ApplyToPixel: eight at a time in integers where they are exact, else
  // four at a time in doubles.
  const double lightChannels[3] = {k.red, k.green, k.blue};
  for (int32_t i = 0; i < count; i += 4) {
    if (k.integerPixels && count - i >= 8 &&
        ApplyEightAvx2(k, diffuse + i, specular + i, pixels + i)) {
      i += 4;
      continue;
    }
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
    const __m256d dd =
        _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(diffuse + i)));
    const __m256d highlight = _mm256_mul_pd(
        _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(specular + i))),
        _mm256_set1_pd(256.0));
    __m128i out = _mm_and_si128(words, _mm_set1_epi32(0xff));  // alpha stays
    for (int channel = 0; channel < 3; ++channel) {
      const __m256d value = ChannelAvx2(words, 8 * (channel + 1));
      __m128i byte;
      if (k.coloured) {
        const __m256d light = _mm256_set1_pd(lightChannels[channel]);
        __m256d t = _mm256_mul_pd(
            _mm256_add_pd(_mm256_mul_pd(light, dd), _mm256_set1_pd(k.ambientLevel * 256.0)), value);
        if (k.specularLevel != 0.0) {
          const __m256d h = _mm256_mul_pd(highlight, light);
          t = k.difference ? _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(t, h))
                           : _mm256_add_pd(t, h);
        }
        byte = ShiftedByteAvx2(t, 1.0 / 65536.0);
      } else {
        __m256d t = _mm256_mul_pd(_mm256_add_pd(_mm256_set1_pd(k.ambientLevel), dd), value);
        if (k.specularLevel != 0.0) t = _mm256_add_pd(t, highlight);
        byte = ShiftedByteAvx2(t, 1.0 / 256.0);
      }
      out = _mm_or_si128(out, _mm_sll_epi32(byte, _mm_cvtsi32_si128(8 * (channel + 1))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + i), out);
  }
}

}  // namespace korvo::lighting_kernels
#endif
