#include "engine/lighting.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVO_LIGHT_AVX2 1
#endif

#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "engine/param_ids.h"
#include "platform/memory.h"
#include "platform/numeric.h"
#include "engine/simd.h"

namespace korvo {
namespace {

using namespace param_id;  // the face light's engine ids

// 8-bit products scaled by >> 8 saturate at 255 from 255 << 8 on.
inline uint8_t ScaledChannel(int64_t t) noexcept {
  if (t >= 65280) return 255;
  return ClampToByte(t >> 8);
}

bool IsWhite(const Pixel& p) noexcept { return p.red == 255 && p.green == 255 && p.blue == 255; }

#if defined(KORVO_LIGHT_AVX2)
// What Illuminate reads of the light, as the vector code uses it.
struct LightConstants {
  double baseX, baseY, baseZ;
  double viewerX, viewerY, viewerZ;
  double cosTumble, sinTumble;
  double radius;
  double diffuseLevel, specularLevel, ambientLevel;
  double red, green, blue;  // the light's colour
  const int32_t* powerTable;  // null: no highlight
  bool fields, diffuse, coloured, difference, highlight;
  // Half the cosine below which the power table gives 0 (entries 0 up to
  // the first non-zero one), 0 when none is; and 1 / r^2 for the estimate.
  double darkBelow, inverseRadiusSquared;
  int32_t ambient;  // the ambient level as an integer
  bool integerPixels;  // the ambient level within kIntegerLevel
};

// Levels (ambient, diffuse, specular) of at most this size keep every
// value ApplyToPixel forms below 2^31: (255 d + 256 ambient) 255 + 256 s 255.
constexpr int32_t kIntegerLevel = 8192;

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
      const __m256i byte = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(t, 16), zero),
                                            byteMask);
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
      const __m256i byte = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(t, 8), zero),
                                            byteMask);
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

// Illuminate of a run of pixels (a multiple of four, at most kLightRun) at
// their points: Levels' vectors, lengths and quotients formed by the same
// operations in the same order, the table lookup and ApplyToPixel's integer
// arithmetic in doubles, where every value it forms is an integer below
// 2^50 and so exact. In four passes over the run (vectors and lengths,
// quotients, table, pixels), so that the long chain of one point's
// arithmetic overlaps with its neighbours'.
constexpr int32_t kLightRun = 64;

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
      d = _mm_and_si128(SaturatingTruncAvx2(quotient),
                        _mm256_castsi256_si128(
                            _mm256_permutevar8x32_epi32(_mm256_castpd_si256(lit), lowHalves)));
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
      const __m128i mixed = _mm_srai_epi32(
          _mm_add_epi32(_mm_mullo_epi32(f, t1),
                        _mm_mullo_epi32(_mm_sub_epi32(_mm_set1_epi32(256), f), t0)),
          8);
      const __m256d lookup = _mm256_cvtps_pd(_mm256_cvtpd_ps(
          _mm256_mul_pd(_mm256_cvtepi32_pd(mixed), _mm256_set1_pd(1.0 / 65536.0))));
      s = _mm_and_si128(
          SaturatingTruncAvx2(_mm256_mul_pd(lookup, _mm256_set1_pd(k.specularLevel))),
          _mm_load_si128(reinterpret_cast<const __m128i*>(seenMask + i)));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(specular + i), s);
  }
  // ApplyToPixel: eight at a time in integers where they are exact, else
  // four at a time in doubles.
  const double lightChannels[3] = {k.red, k.green, k.blue};
  for (int32_t i = 0; i < count; i += 4) {
    if (k.integerPixels && count - i >= 8 && ApplyEightAvx2(k, diffuse + i, specular + i,
                                                            pixels + i)) {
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
            _mm256_add_pd(_mm256_mul_pd(light, dd), _mm256_set1_pd(k.ambientLevel * 256.0)),
            value);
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
#endif

}  // namespace

// ---------------------------------------------------------------------------
// Over operators

void Pixel::OverWithOpacity(const Pixel& src, int32_t opacity) noexcept {
  Pixel s = src;
  if (opacity != 255) s.alpha = ClampToByte((static_cast<int64_t>(opacity) * s.alpha) >> 8);
  BlendOver(s);
}

void OverWithOpacityRun(Pixel* out, const Pixel* src, int64_t count, int32_t opacity) noexcept {
  int64_t i = 0;
#if defined(KORVO_LIGHT_AVX2)
  if (opacity == 255 && FastPaths::enabled) {
    // At full opacity an opaque source replaces the target and a clear one
    // leaves it: four at a time where all four are one or the other.
    const __m128i alphaMask = _mm_set1_epi32(0xff);
    for (; count - i >= 4; i += 4) {
      const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i alpha = _mm_and_si128(words, alphaMask);
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, alphaMask)) == 0xffff) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), words);
        continue;
      }
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_setzero_si128())) == 0xffff) continue;
      for (int64_t k = i; k < i + 4; ++k) out[k].OverWithOpacity(src[k], opacity);
    }
  }
#endif
  for (; i < count; ++i) out[i].OverWithOpacity(src[i], opacity);
}

// ---------------------------------------------------------------------------
// LightContext

void LightContext::Setup(const LayerTransform* t, const Vector3* n) noexcept {
  transform = t;
  normal = n;
  HostServices& host = Host();
  SnapshotView view;
  if (!host.CurrentSnapshot(view)) {
    // No parameters to light by: leave every pixel as it is.
    ambient = 256;
    diffuse = specular = sharpness = 0;
    lightColour = Pixel{255, 255, 255, 255};
    ambientOnly = diffuseOnly = specularFlag = coloured = 0;
    lightPosition = Vector3{};
    return;
  }
  ambient = TruncToInt32(static_cast<double>(view.Value(kIdAmbient)) * 2.56);
  diffuse = TruncToInt32(static_cast<double>(view.Value(kIdDiffuse)) * 0.64);
  specular = TruncToInt32(static_cast<double>(view.Value(kIdSpecular)) * 0.64);
  sharpness = TruncToInt32(static_cast<double>(view.Value(kIdLightFalloff)) * 0.1);
  lightColour = view.Colour(kIdLightColor);
  ambientOnly = (ambient != 256 && diffuse == 0 && specular == 0) ? 1 : 0;
  diffuseOnly = (diffuse != 0 && specular == 0) ? 1 : 0;
  specularFlag = specular != 0 ? 1 : 0;
  coloured = IsWhite(lightColour) ? 0 : 1;

  double outW = 0.0, outH = 0.0;
  if (ImageBuffer* output = host.OutputImage()) {
    const ShortRect b = output->Bounds();
    outW = static_cast<double>(b.right) - b.left;
    outH = static_cast<double>(b.bottom) - b.top;
  }
  lightPosition.x = static_cast<float>(view.Value(kIdLightX) * outW);
  lightPosition.y = static_cast<float>(view.Value(kIdLightY) * outH);
  lightPosition.z = static_cast<float>(view.Value(kIdLightZ) * outW);
}

void LightContext::ScaleAmbient(Pixel& p) const noexcept {
  const int64_t a = ambient;
  p.red = ScaledChannel(p.red * a);
  p.green = ScaledChannel(p.green * a);
  p.blue = ScaledChannel(p.blue * a);
}

void LightContext::AddLevel(Pixel& p, int32_t level) const noexcept {
  const int64_t a = ambient;
  const int64_t L = level;
  if (coloured) {
    p.red = ScaledChannel(p.red * a + L * lightColour.red);
    p.green = ScaledChannel(p.green * a + L * lightColour.green);
    p.blue = ScaledChannel(p.blue * a + L * lightColour.blue);
  } else {
    p.red = ScaledChannel(p.red * a + L * 256);
    p.green = ScaledChannel(p.green * a + L * 256);
    p.blue = ScaledChannel(p.blue * a + L * 256);
  }
}

void LightContext::ShadeAt(Pixel& pixel, const Vector3& p) const noexcept {
  if (!normal) return;
  const double dx = static_cast<double>(p.x) - lightPosition.x;
  const double dy = static_cast<double>(p.y) - lightPosition.y;
  const double dz = static_cast<double>(p.z) - lightPosition.z;
  const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // A light on the face itself has no direction: no level.
  double cosine = 0.0;
  if (length > 0.0 && std::isfinite(length)) {
    cosine = (dx * normal->x + dy * normal->y + dz * normal->z) / length;
  }
  if (diffuseOnly) {
    AddLevel(pixel, TruncToInt32(std::fabs(cosine) * diffuse));
  } else if (specularFlag) {
    double c = cosine;
    // Repeated squaring settles on 0 or 1 within a few dozen steps, so a
    // huge sharpness costs no more than that.
    for (int32_t i = 0; i < sharpness; ++i) {
      const double next = c * c;
      if (next == c) break;
      c = next;
    }
    AddLevel(pixel, TruncToInt32(c * specular));
  }
}

void LightContext::ShadeFootprint(Pixel& pixel, float v, float dv, float u,
                                  float du) const noexcept {
  if (ambientOnly) {
    ScaleAmbient(pixel);
    return;
  }
  if (!transform) return;
  Vector3 p;
  transform->TransformPoint(p, static_cast<float>(u + du / 2.0), static_cast<float>(v + dv / 2.0),
                            0.0f);
  ShadeAt(pixel, p);
}

void LightContext::ShadePoint(Pixel& pixel, float v, float u) const noexcept {
  if (ambientOnly) {
    ScaleAmbient(pixel);
    return;
  }
  if (!transform) return;
  Vector3 p;
  transform->TransformPoint(p, u, v, 0.0f);
  ShadeAt(pixel, p);
}

void LightContext::ShadeFlat(Pixel& pixel, float a, float b) const noexcept {
  if (ambientOnly) {
    ScaleAmbient(pixel);
    return;
  }
  ShadeAt(pixel, Vector3{b, a, 0.0f});
}

// ---------------------------------------------------------------------------
// SurfaceLight

void FillPowerTable(int32_t* table, float exponent) noexcept {
  if (!table) return;
  const double k = exponent;
  for (int32_t i = 0; i < kPowerTableSize; ++i) {
    double p = std::pow(static_cast<double>(i) * 0.01, k);
    if (!(p <= 1.0)) p = std::isnan(p) ? 0.0 : 1.0;
    table[i] = TruncToInt32(p * 65536.0);
  }
}

float SpecularTableLookup(const int32_t* table, float x) noexcept {
  if (!table) return 0.0f;
  double c = x;
  if (!(c > 0.0)) c = 0.0;  // NaN too
  if (c > 1.0) c = 1.0;
  const int64_t a = static_cast<int64_t>(c * 100.0 * 65536.0);
  const int64_t i = (a >> 16) & 0xffff;
  const int64_t f = (a >> 8) & 0xff;
  const int64_t mixed = (f * table[i + 1] + (256 - f) * table[i]) >> 8;
  return static_cast<float>(static_cast<double>(mixed) / 65536.0);
}

SurfaceLight::SurfaceLight(const SurfaceLightBlock& b) noexcept {
  applyMode = b.applyMode;
  lightX = b.lightX;
  lightY = b.lightY;
  lightZ = b.lightZ;
  colour = b.colour;
  smoothness = b.smoothness;
  centreV = b.centre.v;
  centreH = b.centre.h;
  base = Vector3{};
  viewer = Vector3{};
  lightingNeeded = (b.ambient != 100.0f || b.diffuse != 0.0f || b.specular != 0.0f) ? 1 : 0;
  ambientOnly = (b.diffuse == 0.0f && b.specular == 0.0f) ? 1 : 0;
  AcosTable().BuildAcos();
  AtanTable().BuildAtan();
}

SurfaceLight::~SurfaceLight() { FreeBytes(powerTable); }

bool SurfaceLight::Setup(const SurfaceLightBlock& b) noexcept {
  radius = b.radius;
  cosTumble = b.cosTumble;
  sinTumble = b.sinTumble;
  fields = b.fields ? 1 : 0;
  ambientLevel = TruncToInt32(static_cast<double>(b.ambient) * 2.56);
  if (b.face == 1) {
    diffuseLevel = 0;
    specularLevel = 0;
    ambientOnly = 1;
    if (ambientLevel == 256) lightingNeeded = 0;
  } else {
    diffuseLevel = TruncToInt32(static_cast<double>(b.diffuse) * 2.56);
    specularLevel = TruncToInt32(static_cast<double>(b.specular) * 2.56);
  }
  bool ok = true;
  if (lightingNeeded) {
    double lightV = lightY, centre = centreV;
    if (fields) {
      lightV *= 2.0;
      centre *= 2.0;
    }
    const double displacement = b.displacement;
    base.x = static_cast<float>(static_cast<double>(lightX) - centreH);
    base.y = static_cast<float>((lightV - centre) - cosTumble * displacement);
    base.z = static_cast<float>(static_cast<double>(radius) + lightZ - sinTumble * displacement);
    viewer.x = 0.0f;
    viewer.y = static_cast<float>(-cosTumble * displacement);
    viewer.z = b.viewerDistance;
    if (diffuseLevel != 0 || specularLevel != 0) coloured = IsWhite(colour) ? 0 : 1;
    if (specularLevel != 0) {
      if (!powerTable) powerTable = AllocArray<int32_t>(kPowerTableSize);
      if (powerTable) {
        FillPowerTable(powerTable, smoothness);
        difference = applyMode == 1 ? 1 : 0;
        if (applyMode == 1) coloured = 1;
      } else {
        specularLevel = 0;  // no table: no highlight
        ok = false;
      }
    }
  }
  return ok;
}

void SurfaceLight::Levels(const Vector3& p, const Vector3& n, int32_t& diffuseOut,
                          int32_t& specularOut) const noexcept {
  diffuseOut = 0;
  specularOut = 0;
  const double lx = static_cast<double>(base.x) - p.x;
  const double ly = static_cast<double>(base.y) - p.y;
  const double lz = static_cast<double>(base.z) - p.z;
  const double nl = n.x * lx + n.y * ly + n.z * lz;
  if (!(nl > 0.0)) return;
  const double lengthL = std::sqrt(lx * lx + ly * ly + lz * lz);
  const double r = radius;
  if (!(lengthL > 0.0) || !(r != 0.0)) return;
  if (diffuseLevel != 0) diffuseOut = TruncToInt32(diffuseLevel * nl / (r * lengthL));
  if (specularLevel != 0 && powerTable) {
    const double vx = static_cast<double>(viewer.x) - p.x;
    const double vy = static_cast<double>(viewer.y) - p.y;
    const double vz = static_cast<double>(viewer.z) - p.z;
    const double nv = n.x * vx + n.y * vy + n.z * vz;
    const double lengthV = std::sqrt(vx * vx + vy * vy + vz * vz);
    // A viewer on the surface sees no highlight.
    if (!(lengthV > 0.0)) return;
    double c = 0.0;
    if (nv >= 0.0) {
      const double vl = vx * lx + vy * ly + vz * lz;
      c = 2.0 * nl * nv / (r * r * lengthL * lengthV) - vl / (lengthV * lengthL);
    }
    if (!(c > 0.0)) c = 0.0;
    specularOut = TruncToInt32(
        static_cast<double>(SpecularTableLookup(powerTable, static_cast<float>(c))) * specularLevel);
  }
}

void SurfaceLight::Illuminate(Pixel& pixel, const SurfacePoint& point) const noexcept {
  const double y = fields ? static_cast<double>(point.y) * 2.0 : point.y;
  const Vector3 p{point.x, static_cast<float>(y), point.z};
  const Vector3 n{point.x, static_cast<float>(y - static_cast<double>(cosTumble) * point.a),
                  static_cast<float>(static_cast<double>(point.z) -
                                     static_cast<double>(sinTumble) * point.a)};
  int32_t d = 0, s = 0;
  Levels(p, n, d, s);
  ApplyToPixel(pixel, d, s);
}

void SurfaceLight::IlluminateRun(Pixel* pixels, const SurfacePoint* points,
                                 int32_t count) const noexcept {
  int32_t i = 0;
#if defined(KORVO_LIGHT_AVX2)
  if (simd::gAvx2 && count >= 4) {
    LightConstants k;
    k.baseX = base.x;
    k.baseY = base.y;
    k.baseZ = base.z;
    k.viewerX = viewer.x;
    k.viewerY = viewer.y;
    k.viewerZ = viewer.z;
    k.cosTumble = cosTumble;
    k.sinTumble = sinTumble;
    k.radius = radius;
    k.diffuseLevel = diffuseLevel;
    k.specularLevel = specularLevel;
    k.ambientLevel = ambientLevel;
    k.red = colour.red;
    k.green = colour.green;
    k.blue = colour.blue;
    k.powerTable = powerTable;
    k.fields = fields != 0;
    k.diffuse = diffuseLevel != 0;
    k.coloured = coloured != 0;
    k.difference = difference != 0;
    k.highlight = specularLevel != 0 && powerTable;
    k.ambient = ambientLevel;
    k.darkBelow = 0.0;
    k.inverseRadiusSquared = 0.0;
    if (k.highlight && FastPaths::enabled) {
      // A cosine c < (first - 1) / 100 reads entries below `first`, all 0.
      int32_t first = 0;
      while (first < kPowerTableSize && powerTable[first] == 0) ++first;
      const double r = radius;
      if (first >= 2) {
        k.darkBelow = 0.5 * (first - 1) / 100.0;
        k.inverseRadiusSquared = 1.0 / (r * r);
      }
    }
    k.integerPixels = FastPaths::enabled && ambientLevel >= -kIntegerLevel &&
                      ambientLevel <= kIntegerLevel;
    while (count - i >= 4) {
      const int32_t n = std::min(kLightRun, (count - i) & ~3);
      IlluminateRunAvx2(k, points + i, pixels + i, n);
      i += n;
    }
  }
#endif
  for (; i < count; ++i) Illuminate(pixels[i], points[i]);
}

void SurfaceLight::ApplyToPixel(Pixel& pixel, int32_t d, int32_t s) const noexcept {
  uint8_t* channels[3] = {&pixel.red, &pixel.green, &pixel.blue};
  if (coloured) {
    const uint8_t lightChannels[3] = {colour.red, colour.green, colour.blue};
    const int64_t E = static_cast<int64_t>(ambientLevel) * 256;
    for (int i = 0; i < 3; ++i) {
      const int64_t k = lightChannels[i];
      int64_t t = (k * d + E) * *channels[i];
      if (specularLevel != 0) {
        const int64_t highlight = static_cast<int64_t>(s) * 256 * k;
        t = difference ? (t >= highlight ? t - highlight : highlight - t) : t + highlight;
      }
      *channels[i] = t >= 16711680 ? 255 : ClampToByte(t >> 16);
    }
  } else {
    const int64_t m = static_cast<int64_t>(ambientLevel) + d;
    for (int i = 0; i < 3; ++i) {
      int64_t t = m * *channels[i];
      if (specularLevel != 0) t += static_cast<int64_t>(s) * 256;
      *channels[i] = ScaledChannel(t);
    }
  }
}

void SurfaceLight::ScaleBrightness(Pixel& p) const noexcept {
  const int64_t a = ambientLevel;
  p.red = ScaledChannel(p.red * a);
  p.green = ScaledChannel(p.green * a);
  p.blue = ScaledChannel(p.blue * a);
}

}  // namespace korvo
