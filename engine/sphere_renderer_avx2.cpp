// The sphere's AVX2 kernels: the intersection table's rows, the vertex
// pass four points at a time (the turn, the angles from the tables, the
// texture position and the light), the bilinear blend of the taps four
// channels at once and the opacity over four opaque pixels. Every kernel
// repeats the plain road's operations in its order; the vertex grid
// (sphere_renderer_grid.cpp) and the drawing (sphere_renderer_draw.cpp)
// call them when simd::gAvx2 holds.
#include "engine/sphere_renderer_avx2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstring>
#include <limits>

#include "engine/sphere_renderer.h"
#include "engine/trig.h"

namespace korvo::sphere_kernels {
namespace {

// The vertex pass four points at a time (AVX2). Every step is the scalar
// road's operation on the same operands in the same order: the rotation and
// the quotients in double rounded to float where the scalar code rounds,
// the table lookups' clamps done on the double before the truncation (the
// same index for NaN, huge and negative arguments), and their 64-bit
// interpolation done where it is exact (32-bit integers, or double, where
// every product and sum is an exact integer and the shift is a floor).

__attribute__((target("avx2"))) inline __m128 TableLookupAvx2(const InverseTrigTable& t,
                                                              __m128 x) noexcept {
  constexpr double kTop = static_cast<double>(InverseTrigTable::kLastIndex << 16);
  __m256d d = _mm256_add_pd(_mm256_cvtps_pd(x), _mm256_set1_pd(static_cast<double>(t.offset)));
  d = _mm256_mul_pd(d, _mm256_set1_pd(static_cast<double>(t.scale)));
  d = _mm256_mul_pd(d, _mm256_set1_pd(65536.0));
  d = _mm256_max_pd(d, _mm256_setzero_pd());  // NaN gives the second operand, 0
  d = _mm256_min_pd(d, _mm256_set1_pd(kTop));
  const __m128i h = _mm256_cvttpd_epi32(d);
  const __m128i i = _mm_srai_epi32(h, 16);
  const __m128i f = _mm_and_si128(_mm_srli_epi32(h, 8), _mm_set1_epi32(0xff));
  // Each lane's two neighbouring entries in one load (a gather is slower
  // than four loads on many CPUs).
  auto pair = [&t](int32_t index) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.entry + index));
  };
  const uint64_t low = static_cast<uint64_t>(_mm_cvtsi128_si64(i));
  const uint64_t high = static_cast<uint64_t>(_mm_extract_epi64(i, 1));
  const __m128 p01 = _mm_castsi128_ps(
      _mm_unpacklo_epi64(pair(static_cast<int32_t>(low)), pair(static_cast<int32_t>(low >> 32))));
  const __m128 p23 = _mm_castsi128_ps(
      _mm_unpacklo_epi64(pair(static_cast<int32_t>(high)), pair(static_cast<int32_t>(high >> 32))));
  const __m128i e0 = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i e1 = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
  // (e0 (256 - f) + e1 f) >> 8 is e0 + ((e1 - e0) f >> 8): 256 e0 is a
  // whole multiple of 256. With entries under 2^22 (TableFitsInt32) every
  // step fits 32 bits, and the result, under 2^24, is exact as a float, so
  // scaling it there by the power of two is the double quotient rounded.
  const __m128i mixed =
      _mm_add_epi32(e0, _mm_srai_epi32(_mm_mullo_epi32(_mm_sub_epi32(e1, e0), f), 8));
  return _mm_mul_ps(_mm_cvtepi32_ps(mixed), _mm_set1_ps(1.0f / 65536.0f));
}

// All ones where a lane is finite: x - x is 0 for a finite x, NaN otherwise.
__attribute__((target("avx2"))) inline __m128 FiniteAvx2(__m128 v) noexcept {
  return _mm_cmp_ps(_mm_sub_ps(v, v), _mm_setzero_ps(), _CMP_EQ_OQ);
}

// SaturatingTrunc<int32_t> of four doubles: NaN gives 0, the rest is
// clamped to the int32 range before the truncation.
__attribute__((target("avx2"))) inline __m128i SaturatingTruncAvx2(__m256d v) noexcept {
  v = _mm256_and_pd(v, _mm256_cmp_pd(v, v, _CMP_ORD_Q));
  v = _mm256_max_pd(v, _mm256_set1_pd(-2147483648.0));
  v = _mm256_min_pd(v, _mm256_set1_pd(2147483647.0));
  return _mm256_cvttpd_epi32(v);
}

// SampleVertex's blend of two neighbouring pixels on each of two rows, the
// four channels side by side in double: the same three interpolations per
// channel; the sums lie in 0..255, so the truncation and the saturating
// packs are TruncToByte.
__attribute__((target("avx2"))) inline Pixel BlendTapsAvx2(const Pixel* upper, const Pixel* lower,
                                                           double rowFraction,
                                                           double columnFraction) noexcept {
  const __m256i u = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upper)));
  const __m256i l = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lower)));
  const __m256d a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(u));
  const __m256d b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(u, 1));
  const __m256d c = _mm256_cvtepi32_pd(_mm256_castsi256_si128(l));
  const __m256d d = _mm256_cvtepi32_pd(_mm256_extracti128_si256(l, 1));
  const __m256d fc = _mm256_set1_pd(columnFraction), fr = _mm256_set1_pd(rowFraction);
  const __m256d top = _mm256_add_pd(a, _mm256_mul_pd(fc, _mm256_sub_pd(b, a)));
  const __m256d bottom = _mm256_add_pd(c, _mm256_mul_pd(fc, _mm256_sub_pd(d, c)));
  const __m128i ints =
      _mm256_cvttpd_epi32(_mm256_add_pd(top, _mm256_mul_pd(fr, _mm256_sub_pd(bottom, top))));
  const __m128i zero = _mm_setzero_si128();
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(ints, zero), zero);
  return Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(packed)));
}

// OverWithOpacity of four samples onto four opaque pixels (alpha 255):
// BlendOver's opaque branch, t + ((s - t) a >> 8) per colour channel with
// the shift arithmetic, alpha left at 255; a sample alpha of 0 leaves the
// pixel as it is, which the formula does too. Needs an opacity under 255
// (no sample alpha of 255).
// The first two pixels of t and s, one channel a lane; `spread` picks each
// lane's pixel's alpha.
__attribute__((target("avx2"))) inline __m256i OverOpaqueTwoAvx2(__m128i t, __m128i s,
                                                                 __m128i alpha,
                                                                 __m256i spread) noexcept {
  const __m256i t32 = _mm256_cvtepu8_epi32(t), s32 = _mm256_cvtepu8_epi32(s);
  const __m256i a = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(alpha), spread);
  const __m256i mixed = _mm256_add_epi32(
      t32, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(s32, t32), a), 8));
  return _mm256_blend_epi32(mixed, t32, 0x11);  // alpha stays
}

// Four mask bits, each spread to the lowest bit of its own byte (lane j to
// byte j in memory order).
constexpr uint32_t SpreadBits(int bits) {
  uint32_t v = 0;
  for (int j = 0; j < 4; ++j) v |= static_cast<uint32_t>((bits >> j) & 1) << (8 * j);
  return v;
}
constexpr uint32_t kSpreadBits[16] = {
    SpreadBits(0),  SpreadBits(1),  SpreadBits(2),  SpreadBits(3), SpreadBits(4),  SpreadBits(5),
    SpreadBits(6),  SpreadBits(7),  SpreadBits(8),  SpreadBits(9), SpreadBits(10), SpreadBits(11),
    SpreadBits(12), SpreadBits(13), SpreadBits(14), SpreadBits(15)};

}  // namespace

// LightVertex's diffuse and specular terms of n points (n at most 64),
// four at a time: the same double operations in the same order, the
// conditions as masks, SpecularTableLookup's interpolation done in double
// (exact integers, the shift a floor). Lanes past n read spare entries.
__attribute__((target("avx2"))) void LightRunAvx2(const RunLight& l, const float* x, const float* y,
                                                  const float* z, int32_t n, int32_t* diffuse,
                                                  int32_t* specular) noexcept {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d R = _mm256_set1_pd(l.radius);
  const bool withSpecular = l.specular != 0 && l.powerTable;
  for (int32_t k = 0; k < n; k += 4) {
    const __m256d px = _mm256_cvtps_pd(_mm_loadu_ps(x + k));
    const __m256d py = _mm256_cvtps_pd(_mm_loadu_ps(y + k));
    const __m256d pz = _mm256_cvtps_pd(_mm_loadu_ps(z + k));
    const __m256d lx = _mm256_sub_pd(_mm256_set1_pd(l.lightX), px);
    const __m256d ly = _mm256_sub_pd(_mm256_set1_pd(l.lightY), py);
    const __m256d lz = _mm256_sub_pd(_mm256_set1_pd(l.lightZ), pz);
    const __m256d pl = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(px, lx), _mm256_mul_pd(py, ly)),
                                     _mm256_mul_pd(pz, lz));
    const __m256d lengthL = _mm256_sqrt_pd(_mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(lx, lx), _mm256_mul_pd(ly, ly)), _mm256_mul_pd(lz, lz)));
    const __m256d lit = _mm256_and_pd(_mm256_cmp_pd(pl, zero, _CMP_GT_OQ),
                                      _mm256_cmp_pd(lengthL, zero, _CMP_GT_OQ));
    const __m128i lit32 = _mm256_cvtpd_epi32(_mm256_and_pd(lit, _mm256_set1_pd(1.0)));
    const __m128i litMask = _mm_cmpeq_epi32(lit32, _mm_set1_epi32(1));
    __m128i d = _mm_setzero_si128();
    if (l.diffuse != 0) {
      d = SaturatingTruncAvx2(
          _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(static_cast<double>(l.diffuse)), pl),
                        _mm256_mul_pd(lengthL, R)));
      d = _mm_and_si128(d, litMask);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(diffuse + k), d);
    __m128i sp = _mm_setzero_si128();
    if (withSpecular) {
      const __m256d vx = _mm256_sub_pd(_mm256_set1_pd(l.eyeX), px);
      const __m256d vy = _mm256_sub_pd(_mm256_set1_pd(l.eyeY), py);
      const __m256d vz = _mm256_sub_pd(_mm256_set1_pd(l.eyeZ), pz);
      const __m256d lengthV = _mm256_sqrt_pd(_mm256_add_pd(
          _mm256_add_pd(_mm256_mul_pd(vx, vx), _mm256_mul_pd(vy, vy)), _mm256_mul_pd(vz, vz)));
      const __m256d pv = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(px, vx), _mm256_mul_pd(py, vy)),
                                       _mm256_mul_pd(pz, vz));
      const __m256d lv = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(lx, vx), _mm256_mul_pd(ly, vy)),
                                       _mm256_mul_pd(lz, vz));
      __m256d cosine = _mm256_sub_pd(
          _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), pl), pv),
                        _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(lengthL, R), lengthV), R)),
          _mm256_div_pd(lv, _mm256_mul_pd(lengthL, lengthV)));
      cosine = _mm256_max_pd(cosine, zero);  // NaN gives 0
      cosine = _mm256_min_pd(cosine, _mm256_set1_pd(1.0));
      // SpecularTableLookup of the float cosine (already on [0, 1]).
      const __m256d c = _mm256_cvtps_pd(_mm256_cvtpd_ps(cosine));
      const __m128i a = _mm256_cvttpd_epi32(
          _mm256_mul_pd(_mm256_mul_pd(c, _mm256_set1_pd(100.0)), _mm256_set1_pd(65536.0)));
      const __m128i i = _mm_and_si128(_mm_srli_epi32(a, 16), _mm_set1_epi32(0xffff));
      const __m128i f = _mm_and_si128(_mm_srli_epi32(a, 8), _mm_set1_epi32(0xff));
      const int32_t* t = l.powerTable;
      auto pair = [t](int32_t index) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t + index));
      };
      const __m128 p01 = _mm_castsi128_ps(
          _mm_unpacklo_epi64(pair(_mm_cvtsi128_si32(i)), pair(_mm_extract_epi32(i, 1))));
      const __m128 p23 = _mm_castsi128_ps(
          _mm_unpacklo_epi64(pair(_mm_extract_epi32(i, 2)), pair(_mm_extract_epi32(i, 3))));
      const __m128i e0 = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
      const __m128i e1 = _mm_castps_si128(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
      const __m256d sum =
          _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(f), _mm256_cvtepi32_pd(e1)),
                        _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(_mm_set1_epi32(256), f)),
                                      _mm256_cvtepi32_pd(e0)));
      const __m256d mixed = _mm256_floor_pd(_mm256_mul_pd(sum, _mm256_set1_pd(1.0 / 256.0)));
      const __m256d looked =
          _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(mixed, _mm256_set1_pd(1.0 / 65536.0))));
      sp = SaturatingTruncAvx2(
          _mm256_mul_pd(looked, _mm256_set1_pd(static_cast<double>(l.specular))));
      const __m256d seen = _mm256_and_pd(lit, _mm256_cmp_pd(lengthV, zero, _CMP_GT_OQ));
      const __m128i seen32 = _mm256_cvtpd_epi32(_mm256_and_pd(seen, _mm256_set1_pd(1.0)));
      sp = _mm_and_si128(sp, _mm_cmpeq_epi32(seen32, _mm_set1_epi32(1)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(specular + k), sp);
  }
}

__attribute__((target("avx2"))) Pixel BlendTapsOneAvx2(const Pixel* upper, const Pixel* lower,
                                                       double rowFraction,
                                                       double columnFraction) noexcept {
  return BlendTapsAvx2(upper, lower, rowFraction, columnFraction);
}

// BlendTapsAvx2 of m prepared positions into out[index[j]].
__attribute__((target("avx2"))) void BlendTapsRunAvx2(
    const Pixel* const* upper, const Pixel* const* lower, const double* rowFraction,
    const double* columnFraction, const int32_t* index, int32_t m, Pixel* out) noexcept {
  for (int32_t j = 0; j < m; ++j) {
    out[index[j]] = BlendTapsAvx2(upper[j], lower[j], rowFraction[j], columnFraction[j]);
  }
}

// FillTable's hits of one table row i for j = from..to, four at a time: the
// same double operations in the same order, rounded to float where the
// scalar code rounds.
__attribute__((target("avx2"))) void TableRowAvx2(double di, double D, double D2, double R2,
                                                  bool inside, int64_t from, int64_t to, float* xs,
                                                  float* ys, float* zs) noexcept {
  const __m256d vdi = _mm256_set1_pd(di);
  const __m256d d2i = _mm256_set1_pd(D2 * di);
  const __m256d vD = _mm256_set1_pd(D), vD2 = _mm256_set1_pd(D2);
  const __m256d spread = _mm256_set1_pd(D2 - R2);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d steps = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  for (int64_t j = from, k = 0; j <= to; j += 4, k += 4) {
    // Exact: j is far below 2^53.
    const __m256d dj = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(j)), steps);
    const __m256d q =
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(vdi, vdi), _mm256_mul_pd(dj, dj)), vD2);
    const __m256d under = _mm256_sub_pd(
        _mm256_mul_pd(d2i, d2i), _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(spread, q), vdi), vdi));
    // std::max(0.0, under): NaN and -0 give +0, as maxpd gives its second
    // operand then.
    const __m256d root = _mm256_sqrt_pd(_mm256_max_pd(under, _mm256_setzero_pd()));
    const __m256d hit =
        _mm256_div_pd(inside ? _mm256_add_pd(d2i, root) : _mm256_sub_pd(d2i, root), q);
    _mm_storeu_ps(xs + k, _mm256_cvtpd_ps(_mm256_div_pd(_mm256_mul_pd(dj, hit), vdi)));
    _mm_storeu_ps(ys + k, _mm256_cvtpd_ps(hit));
    _mm_storeu_ps(zs + k,
                  _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(one, _mm256_div_pd(hit, vdi)), vD)));
  }
}

__attribute__((target("avx2"))) void OverOpaqueFourAvx2(Pixel* target, const Pixel* samples,
                                                        int32_t opacity) noexcept {
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
  const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples));
  const __m128i alpha = _mm_srli_epi32(
      _mm_mullo_epi32(_mm_and_si128(s, _mm_set1_epi32(0xff)), _mm_set1_epi32(opacity)), 8);
  const __m256i low = OverOpaqueTwoAvx2(t, s, alpha, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
  const __m256i high = OverOpaqueTwoAvx2(_mm_srli_si128(t, 8), _mm_srli_si128(s, 8), alpha,
                                         _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3));
  const __m128i low16 =
      _mm_packs_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
  const __m128i high16 =
      _mm_packs_epi32(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm_packus_epi16(low16, high16));
}

// The turned points of n view-space points (n at most kCapacity), the
// latitude (from the acos table) and the longitude (pi less the table's
// atan2) of each, and, for Wraparound and Front Only, the texture position
// and its validity.
__attribute__((target("avx2"))) void TurnRunAvx2(const float* m, double divisor,
                                                 const InverseTrigTable& atanTable,
                                                 const InverseTrigTable& acosTable,
                                                 const SphereTextureMap& t, const float* x,
                                                 const float* y, const float* z, int32_t n,
                                                 VertexRunOut& out) noexcept {
  const __m256d m0 = _mm256_set1_pd(m[0]), m1 = _mm256_set1_pd(m[1]), m2 = _mm256_set1_pd(m[2]);
  const __m256d m4 = _mm256_set1_pd(m[4]), m5 = _mm256_set1_pd(m[5]), m6 = _mm256_set1_pd(m[6]);
  const __m256d m8 = _mm256_set1_pd(m[8]), m9 = _mm256_set1_pd(m[9]), m10 = _mm256_set1_pd(m[10]);
  const __m256d div = _mm256_set1_pd(divisor);
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 zero = _mm_setzero_ps();
  const bool mapHere = t.wrapKind == kSphereWraparound || t.wrapKind == kSphereFrontOnly;
  const __m256d latitudeOffset = _mm256_set1_pd(t.latitudeOffset);
  const __m256d longitudeOffset = _mm256_set1_pd(t.longitudeOffset);
  const __m256d rowsPerRadian = _mm256_set1_pd(t.rowsPerRadian);
  const __m256d columnsPerRadian = _mm256_set1_pd(t.columnsPerRadian);
  const __m256d cropOffsetV = _mm256_set1_pd(t.cropOffsetV);
  const __m256d cropOffsetU = _mm256_set1_pd(t.cropOffsetU);
  // The validity rule as a box [top, bottom] x [left, right]; under the pole
  // rule without a crop, positions outside the box go to the scalar rule,
  // which moves them.
  const bool allValid = t.cropDiffers && t.poleRule;
  const bool poleMoves = !t.cropDiffers && t.poleRule;
  __m128 top, bottom, left, right;
  if (!t.cropDiffers && !t.poleRule) {
    top = zero;
    bottom = _mm_set1_ps(static_cast<float>(t.sourceHeight));
    left = zero;
    right = _mm_set1_ps(static_cast<float>(t.sourceWidth));
  } else if (poleMoves) {
    top = _mm_set1_ps(0.5f);
    bottom = _mm_set1_ps(static_cast<float>(static_cast<double>(t.sourceHeight) - 0.5));
    left = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    right = _mm_set1_ps(std::numeric_limits<float>::infinity());
  } else {
    top = _mm_set1_ps(t.cropTop);
    bottom = _mm_set1_ps(t.cropBottom);
    left = _mm_set1_ps(t.cropLeft);
    right = _mm_set1_ps(t.cropRight);
  }
  // Stage by stage over the run, so that the long chain of one group of
  // four overlaps the next group's.
  alignas(16) float tx[VertexRunOut::kCapacity], ty[VertexRunOut::kCapacity],
      tz[VertexRunOut::kCapacity];
  alignas(16) float cosines[VertexRunOut::kCapacity], ratios[VertexRunOut::kCapacity];
  for (int32_t k = 0; k < n; k += 4) {
    // Lanes past n read and write the arrays' spare entries.
    const __m128 xf = _mm_loadu_ps(x + k), yf = _mm_loadu_ps(y + k), zf = _mm_loadu_ps(z + k);
    const __m256d X = _mm256_cvtps_pd(xf), Y = _mm256_cvtps_pd(yf), Z = _mm256_cvtps_pd(zf);
    const __m128 turnedX = _mm256_cvtpd_ps(_mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(X, m0), _mm256_mul_pd(Y, m4)), _mm256_mul_pd(Z, m8)));
    const __m128 turnedY = _mm256_cvtpd_ps(_mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(X, m1), _mm256_mul_pd(Y, m5)), _mm256_mul_pd(Z, m9)));
    const __m128 turnedZ = _mm256_cvtpd_ps(_mm256_add_pd(
        _mm256_add_pd(_mm256_mul_pd(X, m2), _mm256_mul_pd(Y, m6)), _mm256_mul_pd(Z, m10)));
    _mm_store_ps(tx + k, turnedX);
    _mm_store_ps(ty + k, turnedY);
    _mm_store_ps(tz + k, turnedZ);
    // The latitude's cosine kept on [-1, 1] (NaN to -1) and rounded to
    // float for the table.
    __m256d cosine = _mm256_div_pd(_mm256_cvtps_pd(turnedZ), div);
    cosine = _mm256_max_pd(cosine, _mm256_set1_pd(-1.0));  // NaN gives -1
    cosine = _mm256_min_pd(cosine, _mm256_set1_pd(1.0));
    _mm_store_ps(cosines + k, _mm256_cvtpd_ps(cosine));
    // The longitude's quotient: the smaller magnitude over the larger.
    const __m128 ay = _mm_andnot_ps(sign, turnedY), ax = _mm_andnot_ps(sign, turnedX);
    const __m128 steep = _mm_cmp_ps(ay, ax, _CMP_GT_OQ);
    const __m128 num = _mm_blendv_ps(ay, ax, steep);
    const __m128 den = _mm_blendv_ps(ax, ay, steep);
    _mm_store_ps(ratios + k,
                 _mm256_cvtpd_ps(_mm256_div_pd(_mm256_cvtps_pd(num), _mm256_cvtps_pd(den))));
  }
  alignas(16) float looked[VertexRunOut::kCapacity];
  for (int32_t k = 0; k < n; k += 4) {
    _mm256_storeu_pd(out.latitude + k,
                     _mm256_cvtps_pd(TableLookupAvx2(acosTable, _mm_load_ps(cosines + k))));
    _mm_store_ps(looked + k, TableLookupAvx2(atanTable, _mm_load_ps(ratios + k)));
  }
  for (int32_t k = 0; k < n; k += 4) {
    const __m128 turnedX = _mm_load_ps(tx + k), turnedY = _mm_load_ps(ty + k);
    const __m128 turnedZ = _mm_load_ps(tz + k);
    const __m128 ay = _mm_andnot_ps(sign, turnedY), ax = _mm_andnot_ps(sign, turnedX);
    const __m128 steep = _mm_cmp_ps(ay, ax, _CMP_GT_OQ);
    const __m128 angle = _mm_load_ps(looked + k);
    const __m128 fromSteep = _mm256_cvtpd_ps(
        _mm256_sub_pd(_mm256_set1_pd(static_cast<double>(1.5707964f)), _mm256_cvtps_pd(angle)));
    __m128 a = _mm_blendv_ps(angle, fromSteep, steep);
    a = _mm_and_ps(a, _mm_or_ps(steep, _mm_cmp_ps(ax, zero, _CMP_GT_OQ)));
    const __m128 mirrored = _mm256_cvtpd_ps(
        _mm256_sub_pd(_mm256_set1_pd(static_cast<double>(3.1415927f)), _mm256_cvtps_pd(a)));
    a = _mm_blendv_ps(a, mirrored, _mm_cmp_ps(turnedX, zero, _CMP_LT_OQ));
    a = _mm_xor_ps(a, _mm_and_ps(_mm_cmp_ps(turnedY, zero, _CMP_LT_OQ), sign));
    const __m256d lon = _mm256_sub_pd(_mm256_set1_pd(kPi), _mm256_cvtps_pd(a));
    const __m256d lat = _mm256_loadu_pd(out.latitude + k);

    const __m128 turnedFinite =
        _mm_and_ps(_mm_and_ps(FiniteAvx2(turnedX), FiniteAvx2(turnedY)), FiniteAvx2(turnedZ));
    int written = 0, valid = 0, validateScalar = 0;
    if (mapHere) {
      __m256d r = _mm256_mul_pd(_mm256_sub_pd(lat, latitudeOffset), rowsPerRadian);
      __m256d c = _mm256_mul_pd(_mm256_sub_pd(lon, longitudeOffset), columnsPerRadian);
      if (t.cropDiffers) {
        r = _mm256_add_pd(r, cropOffsetV);
        c = _mm256_add_pd(c, cropOffsetU);
      }
      const __m128 row = _mm256_cvtpd_ps(r), column = _mm256_cvtpd_ps(c);
      const __m128 w = _mm_and_ps(turnedFinite, _mm_and_ps(FiniteAvx2(row), FiniteAvx2(column)));
      written = _mm_movemask_ps(w);
      if (allValid) {
        valid = written;
      } else {
        const __m128 inBox = _mm_and_ps(
            _mm_and_ps(_mm_cmp_ps(row, top, _CMP_GE_OQ), _mm_cmp_ps(row, bottom, _CMP_LE_OQ)),
            _mm_and_ps(_mm_cmp_ps(column, left, _CMP_GE_OQ),
                       _mm_cmp_ps(column, right, _CMP_LE_OQ)));
        valid = written & _mm_movemask_ps(inBox);
        if (poleMoves) validateScalar = written & ~valid;
      }
      _mm_storeu_ps(out.row + k, row);
      _mm_storeu_ps(out.column + k, column);
    } else {
      written = _mm_movemask_ps(turnedFinite);
      _mm256_storeu_pd(out.longitude + k, lon);
    }
    const uint32_t flags = kSpreadBits[written] * VertexRunOut::kWritten |
                           kSpreadBits[valid] * VertexRunOut::kValid |
                           kSpreadBits[validateScalar] * VertexRunOut::kValidateScalar |
                           (mapHere ? 0u : 0x01010101u * VertexRunOut::kMapScalar);
    std::memcpy(out.flags + k, &flags, sizeof flags);
  }
}

}  // namespace korvo::sphere_kernels
#endif
