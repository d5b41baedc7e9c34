// Lines, outlines, the three composites and the box blur of ImageBuffer.
// The blur's plain and SSE2 roads are here; where simd::gAvx2 holds,
// BoxBlur first tries the AVX2 blur of image_buffer_draw_avx2.cpp.
#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "engine/exact_reciprocal.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "engine/image_buffer_draw_avx2.h"
#include "engine/lighting.h"
#include "engine/simd.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

// The matte alpha at a destination position, when a matte applies there.
// Positions the matte image does not cover are not matted.
class MatteReader {
 public:
  explicit MatteReader(bool wanted) noexcept {
    if (!wanted) return;
    ImageBuffer* matte = Host().MatteImage();
    if (matte && matte->HasPixels()) matte_ = matte;
  }
  // Row and column counted from the top-left pixel of the destination.
  const Pixel* Row(int32_t row) const noexcept {
    if (!matte_ || row < 0 || row >= matte_->Height()) return nullptr;
    return matte_->RowPixels(row);
  }
  int32_t Width() const noexcept { return matte_ ? matte_->Width() : 0; }

 private:
  ImageBuffer* matte_ = nullptr;
};

// The matte alpha at a column, or -1 where the matte image has no pixel.
inline int32_t MatteAlpha(const Pixel* matteRow, int32_t column, int32_t matteWidth) noexcept {
  if (!matteRow || column < 0 || column >= matteWidth) return -1;
  return matteRow[column].alpha;
}

// One row of CompositeLit without light and matte: the same arithmetic,
// with the opacity and mode tests hoisted and an opaque result stored
// straight (BlendOver of an opaque pixel is a store).
template <int kMode>
void CompositeRowUnlitMode(const Pixel* src, Pixel* dst, int32_t n, int32_t op) noexcept {
  for (int32_t i = 0; i < n; ++i) {
    Pixel p = src[i];
    const int32_t A = kMode == 0 ? 255 : (kMode == 2 ? 255 - p.alpha : p.alpha);
    const int32_t e = A == 255 ? op : (A * op) >> 8;
    p.alpha = e != 255 ? ClampToByte((e * A) >> 8) : static_cast<uint8_t>(A);
    if (p.alpha == 255) {
      dst[i] = p;
    } else {
      dst[i].BlendOver(p);
    }
  }
}

void CompositeRowUnlit(const Pixel* src, Pixel* dst, int32_t n, int32_t op,
                       int32_t alphaMode) noexcept {
  if (alphaMode == 2) {
    CompositeRowUnlitMode<2>(src, dst, n, op);
    return;
  }
  // Mode 0 takes every source pixel as opaque. An opaque source pixel lands
  // with alpha `laid`, and it is stored as it is when that alpha is 255 or
  // the destination pixel is clear: four pixels at a time when all four are
  // so, else one by one.
  const bool allOpaque = alphaMode == 0;
  const int32_t laid = op != 255 ? ClampToByte((op * 255) >> 8) : 255;
  int32_t i = 0;
  if (laid != 0) {
    const __m128i alphaMask = _mm_set1_epi32(0xFF);  // alpha is each word's first byte
    const __m128i laidAlpha = _mm_set1_epi32(laid);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
      const bool sourceOpaque = allOpaque || _mm_movemask_epi8(_mm_cmpeq_epi32(
                                                 _mm_and_si128(s, alphaMask), alphaMask)) == 0xFFFF;
      const bool stored = laid == 255 || _mm_movemask_epi8(_mm_cmpeq_epi32(
                                             _mm_and_si128(d, alphaMask), zero)) == 0xFFFF;
      if (sourceOpaque && stored) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_or_si128(_mm_andnot_si128(alphaMask, s), laidAlpha));
      } else if (allOpaque) {
        CompositeRowUnlitMode<0>(src + i, dst + i, 4, op);
      } else {
        CompositeRowUnlitMode<1>(src + i, dst + i, 4, op);
      }
    }
  }
  if (allOpaque) {
    CompositeRowUnlitMode<0>(src + i, dst + i, n - i, op);
  } else {
    CompositeRowUnlitMode<1>(src + i, dst + i, n - i, op);
  }
}

// BlendOver of one colour word `laid` (alpha `as`, 0 < as < 255) over four
// opaque destination pixels: each colour channel moves by the arithmetic
// shift of (laid - dst) x as, alpha stays 255. The products reach 16 bits
// and a sign, so they are formed as 32-bit pairs from mullo and mulhi.
inline __m128i OverOpaque(__m128i d, __m128i laid, int32_t as) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a16 = _mm_set1_epi16(static_cast<int16_t>(as));
  const __m128i c16 = _mm_unpacklo_epi8(laid, zero);  // every pixel alike
  auto half = [&](__m128i d16) {
    const __m128i diff = _mm_sub_epi16(c16, d16);
    const __m128i lo = _mm_mullo_epi16(diff, a16);
    const __m128i hi = _mm_mulhi_epi16(diff, a16);
    const __m128i p0 = _mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 8);
    const __m128i p1 = _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 8);
    return _mm_add_epi16(d16, _mm_packs_epi32(p0, p1));
  };
  const __m128i blended =
      _mm_packus_epi16(half(_mm_unpacklo_epi8(d, zero)), half(_mm_unpackhi_epi8(d, zero)));
  const __m128i alphaMask = _mm_set1_epi32(0xFF);
  return _mm_or_si128(_mm_andnot_si128(alphaMask, blended), _mm_and_si128(d, alphaMask));
}

// BlendOver of one colour word `laid` (alpha `as`, 0 < as < 255) over four
// destination pixels of one alpha `da` (0 < da < 255): e = (255 - as) da
// >> 8, alpha as + e, each channel (laid as + dst e) / (as + e). The
// numerators stay below 2^16 and the divisors below 2^8, so the correctly
// rounded float quotient truncates to the integer one.
inline __m128i OverPartial(__m128i d, Pixel laid, int32_t as, int32_t da) noexcept {
  const int32_t e = ((255 - as) * da) >> 8;
  const int32_t a = as + e;
  const __m128i zero = _mm_setzero_si128();
  const __m128i e16 = _mm_set1_epi16(static_cast<int16_t>(e));
  const __m128i laid16 =
      _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(laid.Word())), zero),
                      _mm_set1_epi16(static_cast<int16_t>(as)));
  const __m128 divisor = _mm_set1_ps(static_cast<float>(a));
  auto half = [&](__m128i d16) {
    const __m128i n = _mm_add_epi16(laid16, _mm_mullo_epi16(d16, e16));  // below 2^16, unsigned
    const __m128i q0 =
        _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(n, zero)), divisor));
    const __m128i q1 =
        _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(n, zero)), divisor));
    return _mm_packs_epi32(q0, q1);
  };
  const __m128i blended =
      _mm_packus_epi16(half(_mm_unpacklo_epi8(d, zero)), half(_mm_unpackhi_epi8(d, zero)));
  const __m128i alphaMask = _mm_set1_epi32(0xFF);
  return _mm_or_si128(_mm_andnot_si128(alphaMask, blended), _mm_set1_epi32(a));
}

// One row of CompositeCentered without a matte. A source alpha of 0 lays
// nothing; four source pixels of one alpha lay one colour word, stored over
// clear destination pixels and blended over four of one alpha at a time;
// anything else goes pixel by pixel.
void CenteredRowNoMatte(const Pixel* src, Pixel* dst, int32_t n, Pixel colour) noexcept {
  const __m128i alphaMask = _mm_set1_epi32(0xFF);  // alpha is each word's first byte
  const __m128i zero = _mm_setzero_si128();
  auto lay = [&](int32_t k) {
    const int32_t sa = src[k].alpha;
    Pixel laid = colour;
    if (sa != 255) laid.alpha = static_cast<uint8_t>((sa * colour.alpha) >> 8);
    dst[k].BlendOver(laid);
  };
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i a =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), alphaMask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, zero)) == 0xFFFF) continue;
    const int32_t sa = src[i].alpha;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_set1_epi32(sa))) == 0xFFFF) {
      Pixel laid = colour;
      if (sa != 255) laid.alpha = static_cast<uint8_t>((sa * colour.alpha) >> 8);
      const int32_t as = laid.alpha;
      if (as == 0) continue;
      const __m128i laidWords = _mm_set1_epi32(static_cast<int>(laid.Word()));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
      const __m128i da = _mm_and_si128(d, alphaMask);
      if (as == 255 || _mm_movemask_epi8(_mm_cmpeq_epi32(da, zero)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), laidWords);
        continue;
      }
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(da, alphaMask)) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), OverOpaque(d, laidWords, as));
        continue;
      }
      const int32_t dAlpha = dst[i].alpha;
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(da, _mm_set1_epi32(dAlpha))) == 0xFFFF) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), OverPartial(d, laid, as, dAlpha));
        continue;
      }
    }
    for (int32_t k = i; k < i + 4; ++k) lay(k);
  }
  for (; i < n; ++i) lay(i);
}

inline void Put(Pixel* row, int32_t column, uint32_t value) noexcept {
  row[column] = Pixel::FromWord(value);
}

// Destination rows and columns [r0, r1) x [c0, c1) in the destination's
// bounds coordinates, and the first source row and column they read.
struct Clip {
  int32_t r0, r1, c0, c1;
  int32_t sourceRow, sourceColumn;
  bool Empty() const noexcept { return r1 <= r0 || c1 <= c0; }
};

// The clip of destRect against the destination's bounds, cut further so
// that the source rows and columns read stay inside the source.
Clip ClipToRect(const ShortRect& D, const ShortRect& R, const ShortRect& Q, int32_t sourceWidth,
                int32_t sourceHeight) noexcept {
  Clip c;
  c.r0 = std::max<int32_t>(R.top, D.top);
  c.r1 = std::min<int32_t>(R.bottom, D.bottom);
  c.c0 = std::max<int32_t>(R.left, D.left);
  c.c1 = std::min<int32_t>(R.right, D.right);
  c.sourceRow = Q.top + std::max<int32_t>(D.top - R.top, 0);
  c.sourceColumn = Q.left + std::max<int32_t>(D.left - R.left, 0);
  // Source before its first row or column: skip those destination pixels.
  if (c.sourceRow < 0) {
    c.r0 -= c.sourceRow;
    c.sourceRow = 0;
  }
  if (c.sourceColumn < 0) {
    c.c0 -= c.sourceColumn;
    c.sourceColumn = 0;
  }
  // Past its last row or column: stop there.
  c.r1 = std::min<int32_t>(c.r1, c.r0 + (sourceHeight - c.sourceRow));
  c.c1 = std::min<int32_t>(c.c1, c.c0 + (sourceWidth - c.sourceColumn));
  return c;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lines

void ImageBuffer::DrawLine(ShortPoint from, ShortPoint to, uint32_t value) noexcept {
  if (!HasPixels()) return;
  // 32-bit deltas: 16-bit ones would wrap for points far apart.
  int32_t vA = from.v, hA = from.h, vB = to.v, hB = to.h;
  int32_t dh = hB - hA, dv = vB - vA;
  const bool hMajor = std::abs(dh) >= std::abs(dv);
  if ((hMajor && dh < 0) || (!hMajor && dv < 0)) {
    std::swap(vA, vB);
    std::swap(hA, hB);
    dh = -dh;
    dv = -dv;
  }
  const int32_t width = Width(), height = Height();
  const int32_t hStart = std::max(std::min(hA, hB), 0);
  const int32_t hEnd = std::min(std::max(hA, hB) + 1, width);
  const int32_t vStart = std::max(std::min(vA, vB), 0);
  const int32_t vEnd = std::min(std::max(vA, vB) + 1, height);
  if (dh == 0) {
    if (hStart <= hA && hA < hEnd)
      for (int32_t v = vStart; v < vEnd; ++v) Put(RowPixels(v), hA, value);
    return;
  }
  if (dv == 0) {
    if (vStart <= vA && vA < vEnd) {
      Pixel* row = RowPixels(vA);
      for (int32_t h = hStart; h < hEnd; ++h) Put(row, h, value);
    }
    return;
  }
  if (hMajor) {
    const float slope = static_cast<float>(static_cast<double>(dv) / dh);
    for (int32_t h = hStart; h < hEnd; ++h) {
      const int32_t v = vB - TruncToInt32(static_cast<double>(hB - h) * slope);
      if (vStart <= v && v < vEnd) Put(RowPixels(v), h, value);
    }
  } else {
    const float slope = static_cast<float>(static_cast<double>(dh) / dv);
    for (int32_t v = vStart; v < vEnd; ++v) {
      const int32_t h = hB - TruncToInt32(static_cast<double>(vB - v) * slope);
      if (hStart <= h && h < hEnd) Put(RowPixels(v), h, value);
    }
  }
}

void ImageBuffer::DrawQuadOutline(const FloatQuad quad, uint32_t value) noexcept {
  DrawOutline(quad, 4, value);
}

void ImageBuffer::DrawOutline(const FloatPoint* points, int32_t count, uint32_t value) noexcept {
  if (!points) return;
  for (int32_t i = 0; i < count; ++i) {
    const FloatPoint& a = points[i];
    const FloatPoint& b = points[(i + 1) % count];
    DrawLine(ShortPoint::FromFloat(a.v, a.h), ShortPoint::FromFloat(b.v, b.h), value);
  }
}

// ---------------------------------------------------------------------------
// Composites

void ImageBuffer::CompositeCentered(ImageBuffer& destination, Pixel colour,
                                    int16_t matteFlag) const noexcept {
  if (!HasPixels() || !destination.HasPixels()) return;
  const ShortRect D = destination.Bounds();
  const ShortRect S = Bounds();
  const int32_t Sw = S.Width(), Sh = S.Height();
  const int32_t Dw = D.Width(), Dh = D.Height();
  const int32_t pTop = D.top + (Dh - Sh) / 2;
  const int32_t pLeft = D.left + (Dw - Sw) / 2;
  const int32_t r0 = std::max<int32_t>(D.top, pTop);
  const int32_t r1 = std::min<int32_t>(D.bottom, pTop + Sh);
  const int32_t c0 = std::max<int32_t>(D.left, pLeft);
  const int32_t c1 = std::min<int32_t>(D.right, pLeft + Sw);
  if (r1 <= r0 || c1 <= c0) return;
  const int32_t sourceRow = std::max<int32_t>(D.top - pTop, 0);
  const int32_t sourceColumn = std::max<int32_t>(D.left - pLeft, 0);
  const MatteReader matte(matteFlag != 0);
  const int32_t matteWidth = matte.Width();
  for (int32_t r = r0; r < r1; ++r) {
    const Pixel* src = RowPixels(sourceRow + (r - r0)) + sourceColumn;
    Pixel* dst = destination.RowPixels(r - D.top);
    const Pixel* matteRow = matte.Row(r - D.top);
    if (!matteRow && FastPaths::enabled) {
      CenteredRowNoMatte(src, dst + (c0 - D.left), c1 - c0, colour);
      continue;
    }
    for (int32_t c = c0; c < c1; ++c) {
      int32_t a = src[c - c0].alpha;
      const int32_t m = MatteAlpha(matteRow, c - D.left, matteWidth);
      if (m >= 0) a = (a * m) >> 8;
      Pixel laid = colour;
      if (a != 255) laid.alpha = static_cast<uint8_t>((a * colour.alpha) >> 8);
      dst[c - D.left].BlendOver(laid);
    }
  }
}

void ImageBuffer::CompositeLit(ImageBuffer& destination, ShortRect sourceRect, ShortRect destRect,
                               int16_t opacity, int16_t alphaMode, int16_t matteFlag,
                               LightContext* light) const noexcept {
  if (!HasPixels() || !destination.HasPixels()) return;
  const ShortRect D = destination.Bounds();
  const Clip clip = ClipToRect(D, destRect, sourceRect, Width(), Height());
  if (clip.Empty()) return;
  const bool lit = light != nullptr && light->LightingOn();
  const MatteReader matte(matteFlag != 0);
  const int32_t matteWidth = matte.Width();
  const int32_t op = opacity;
  for (int32_t r = clip.r0; r < clip.r1; ++r) {
    const Pixel* src = RowPixels(clip.sourceRow + (r - clip.r0)) + clip.sourceColumn;
    Pixel* dst = destination.RowPixels(r - D.top);
    const Pixel* matteRow = matte.Row(r - D.top);
    if (!lit && !matteRow && FastPaths::enabled) {
      CompositeRowUnlit(src, dst + (clip.c0 - D.left), clip.c1 - clip.c0, op, alphaMode);
      continue;
    }
    for (int32_t c = clip.c0; c < clip.c1; ++c) {
      Pixel p = src[c - clip.c0];
      if (lit) light->ShadeFlat(p, static_cast<float>(r), static_cast<float>(c));
      const int32_t A = alphaMode == 0 ? 255 : (alphaMode == 2 ? 255 - p.alpha : p.alpha);
      int32_t e = A == 255 ? op : (A * op) >> 8;
      const int32_t m = MatteAlpha(matteRow, c - D.left, matteWidth);
      if (m >= 0 && m != 255) e = (e * m) >> 8;
      // The source alpha enters twice for modes other than 0: once through
      // e and once here. Faces have always been composited so.
      p.alpha = e != 255 ? ClampToByte((e * A) >> 8) : static_cast<uint8_t>(A);
      dst[c - D.left].BlendOver(p);
    }
  }
}

void ImageBuffer::CopyAlphaToRect(ImageBuffer& destination, ShortRect sourceRect,
                                  ShortRect destRect, int16_t opacity, bool invert) const noexcept {
  if (!HasPixels() || !destination.HasPixels()) return;
  const ShortRect D = destination.Bounds();
  const Clip clip = ClipToRect(D, destRect, sourceRect, Width(), Height());
  if (clip.Empty()) return;
  for (int32_t r = clip.r0; r < clip.r1; ++r) {
    const Pixel* src = RowPixels(clip.sourceRow + (r - clip.r0)) + clip.sourceColumn;
    Pixel* dst = destination.RowPixels(r - D.top);
    for (int32_t c = clip.c0; c < clip.c1; ++c) {
      int32_t a = src[c - clip.c0].alpha;
      if (invert) a = 255 - a;
      if (opacity != 255) a = (a * opacity) >> 8;
      dst[c - D.left].alpha = ClampToByte(a);
    }
  }
}

// ---------------------------------------------------------------------------
// Box blur

namespace {

struct ChannelSums {
  int32_t a = 0, r = 0, g = 0, b = 0;
  void Add(const Pixel& p) noexcept {
    a += p.alpha;
    r += p.red;
    g += p.green;
    b += p.blue;
  }
  void Subtract(const Pixel& p) noexcept {
    a -= p.alpha;
    r -= p.red;
    g -= p.green;
    b -= p.blue;
  }
  Pixel Mean(uint32_t n) const noexcept {
    return Pixel(
        ClampToByte(static_cast<uint32_t>(a) / n), ClampToByte(static_cast<uint32_t>(r) / n),
        ClampToByte(static_cast<uint32_t>(g) / n), ClampToByte(static_cast<uint32_t>(b) / n));
  }
};

// One pass along a line of n pixels (in[i * step]): output i (for i below
// outCount) is the mean of the inputs within `reach` of it, the window
// shrinking at both ends. The window slides: the pixel entering is added and
// the one leaving subtracted, so the cost does not grow with the reach.
void BlurLine(const Pixel* in, intptr_t inStep, Pixel* out, intptr_t outStep, int32_t n,
              int32_t outCount, int32_t reach) noexcept {
  ChannelSums sums;
  const int32_t firstRight = std::min(reach, n - 1);
  for (int32_t k = 0; k <= firstRight; ++k) sums.Add(in[k * inStep]);
  for (int32_t i = 0; i < outCount; ++i) {
    const int32_t lo = std::max(i - reach, 0);
    const int32_t hi = std::min(i + reach, n - 1);
    out[i * outStep] = sums.Mean(static_cast<uint32_t>(hi - lo + 1));
    if (i + 1 + reach <= n - 1) sums.Add(in[(i + 1 + reach) * inStep]);
    if (i - reach >= 0) sums.Subtract(in[(i - reach) * inStep]);
  }
}

#if defined(__SSE2__)

// The fast blur: each pixel's four channel sums in one register, the
// quotient of each by the window's count in single precision. A sum is at
// most 255 x 32767 and the count at most 32767, both exact as floats; the
// float quotient truncates to the integer quotient, since a quotient that
// is not a whole number lies at least 1/count (more than half a float step
// below 256) from the next one.
inline __m128i Channels(const Pixel& p) noexcept {
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p.Word())), zero),
                            zero);
}

inline Pixel Quotient(__m128i sums, __m128 count) noexcept {
  const __m128i q = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(sums), count));
  const __m128i zero = _mm_setzero_si128();
  return Pixel::FromWord(
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, zero), zero))));
}

// BlurLine along one row (contiguous pixels). Where the window lies wholly
// inside the row its count is fixed and a pixel enters and one leaves at
// every step; the ends take the general step.
void BlurRow(const Pixel* in, Pixel* out, int32_t n, int32_t reach) noexcept {
  __m128i sums = _mm_setzero_si128();
  const int32_t firstRight = std::min(reach, n - 1);
  for (int32_t k = 0; k <= firstRight; ++k) sums = _mm_add_epi32(sums, Channels(in[k]));
  auto step = [&](int32_t i) {
    const int32_t lo = std::max(i - reach, 0);
    const int32_t hi = std::min(i + reach, n - 1);
    out[i] = Quotient(sums, _mm_set1_ps(static_cast<float>(hi - lo + 1)));
    if (i + 1 + reach <= n - 1) sums = _mm_add_epi32(sums, Channels(in[i + 1 + reach]));
    if (i - reach >= 0) sums = _mm_sub_epi32(sums, Channels(in[i - reach]));
  };
  // Steps reach .. n - 2 - reach both add and subtract with 2 reach + 1 pixels.
  const int32_t middleFirst = std::min(reach, n);
  const int32_t middleEnd = std::max(middleFirst, n - 1 - reach);
  int32_t i = 0;
  for (; i < middleFirst; ++i) step(i);
  const __m128 count = _mm_set1_ps(static_cast<float>(2 * reach + 1));
  for (; i < middleEnd; ++i) {
    out[i] = Quotient(sums, count);
    sums = _mm_sub_epi32(_mm_add_epi32(sums, Channels(in[i + 1 + reach])), Channels(in[i - reach]));
  }
  for (; i < n; ++i) step(i);
}

// BlurLine down every column at once, a row at a time: `sums` holds one
// register per column.
void BlurColumns(const ImageBuffer& in, ImageBuffer& out, int32_t n, int32_t outCount,
                 int32_t columns, int32_t reach, __m128i* sums) noexcept {
  for (int32_t c = 0; c < columns; ++c) sums[c] = _mm_setzero_si128();
  const int32_t firstBelow = std::min(reach, n - 1);
  for (int32_t k = 0; k <= firstBelow; ++k) {
    const Pixel* row = in.RowPixels(k);
    for (int32_t c = 0; c < columns; ++c) sums[c] = _mm_add_epi32(sums[c], Channels(row[c]));
  }
  for (int32_t i = 0; i < outCount; ++i) {
    const int32_t lo = std::max(i - reach, 0);
    const int32_t hi = std::min(i + reach, n - 1);
    const __m128 count = _mm_set1_ps(static_cast<float>(hi - lo + 1));
    Pixel* target = out.RowPixels(i);
    const bool entering = i + 1 + reach <= n - 1;
    const bool leaving = i - reach >= 0;
    const Pixel* enter = entering ? in.RowPixels(i + 1 + reach) : nullptr;
    const Pixel* leave = leaving ? in.RowPixels(i - reach) : nullptr;
    if (entering && leaving) {
      for (int32_t c = 0; c < columns; ++c) {
        target[c] = Quotient(sums[c], count);
        sums[c] = _mm_sub_epi32(_mm_add_epi32(sums[c], Channels(enter[c])), Channels(leave[c]));
      }
      continue;
    }
    for (int32_t c = 0; c < columns; ++c) {
      target[c] = Quotient(sums[c], count);
      if (entering) sums[c] = _mm_add_epi32(sums[c], Channels(enter[c]));
      if (leaving) sums[c] = _mm_sub_epi32(sums[c], Channels(leave[c]));
    }
  }
}

#endif

}  // namespace

void ImageBuffer::BoxBlur(const ImageBuffer& source, ImageBuffer& destination,
                          int16_t radius) noexcept {
  if (!source.HasPixels()) return;
  if (!Reallocate(source.Bounds()) || !HasPixels()) return;
  if (!destination.HasPixels()) return;
  const int32_t width = source.Width();
  const int32_t height = source.Height();
  // A negative radius blurs nothing.
  const int32_t r = std::max<int32_t>(radius, 0);
  // Fields: vertical distances count double, so the vertical reach halves.
  const int32_t reachV = Host().RendersFields() ? r : 2 * r;
  // A destination smaller than the source keeps what fits.
  const int32_t outWidth = std::min<int32_t>(width, destination.Width());
  const int32_t outHeight = std::min<int32_t>(height, destination.Height());
#if defined(__SSE2__)
  // Horizontal pass, source to scratch, then the vertical pass, scratch to
  // destination, a whole row at a time. Without memory for the column sums
  // the columns are blurred one by one below.
  if (simd::gAvx2 && draw_kernels::BoxBlurAvx2(source, *this, destination, 2 * r, reachV)) return;
  if (__m128i* sums = AllocArray<__m128i>(static_cast<size_t>(std::max(outWidth, 1)))) {
    for (int32_t row = 0; row < height; ++row) {
      BlurRow(source.RowPixels(row), RowPixels(row), width, 2 * r);
    }
    BlurColumns(*this, destination, height, outHeight, outWidth, reachV, sums);
    FreeBytes(sums);
    return;
  }
#endif
  // Horizontal pass, source to scratch.
  for (int32_t row = 0; row < height; ++row) {
    BlurLine(source.RowPixels(row), 1, RowPixels(row), 1, width, width, 2 * r);
  }
  // Vertical pass, scratch to destination.
  const intptr_t inStep = RowBytes() / static_cast<intptr_t>(sizeof(Pixel));
  const intptr_t outStep = destination.RowBytes() / static_cast<intptr_t>(sizeof(Pixel));
  for (int32_t column = 0; column < outWidth; ++column) {
    BlurLine(RowPixels(0) + column, inStep, destination.RowPixels(0) + column, outStep, height,
             outHeight, reachV);
  }
}

}  // namespace korvo
