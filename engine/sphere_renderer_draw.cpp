// The sphere renderer's drawing: SphereMeshRasterizer::Rasterize, which
// RenderSphere calls once the vertex grid is filled, draws every row of the
// destination (or of the shift's temporary) from the grid, by point
// sampling (bilinear or nearest) or by area sampling of each pixel's
// footprint through the area samplers or the crop sampler, with the
// outline's fade, the light and the opacity. The plain road, its SSE2
// steps, and the AVX2 kernels of sphere_renderer_avx2.cpp where
// simd::gAvx2 holds.
#include "engine/sphere_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <immintrin.h>

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "engine/crop_sampler.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/simd.h"
#include "engine/sphere_renderer_avx2.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

using sphere_kernels::BlendTapsOneAvx2;
using sphere_kernels::BlendTapsRunAvx2;
using sphere_kernels::OverOpaqueFourAvx2;

const Pixel kClear{0, 0, 0, 0};

inline int64_t PositiveMod64(int64_t a, int64_t b) noexcept {
  const int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// A source column taken back onto a source of `width` columns by the wrap
// kind; Front Only leaves it where it is.
inline int64_t WrapColumn(int64_t c, int64_t width, int32_t kind) noexcept {
  if (c >= 0 && c < width) return c;
  switch (kind) {
    case kSphereWraparound:
    case kSphereOneWayRepeat:
    case kSphereTile: return PositiveMod64(c, width);
    case kSphereBackAndForth: {
      const int64_t m = PositiveMod64(c, 2 * width);
      return m >= width ? 2 * width - 1 - m : m;
    }
    default: return c;
  }
}

// Pixel::OverWithOpacity, inline for the per-pixel loops.
inline void OverWithOpacityInline(Pixel& target, const Pixel& sample, int32_t opacity) noexcept {
  Pixel s = sample;
  if (opacity != 255) s.alpha = ClampToByte((static_cast<int64_t>(opacity) * s.alpha) >> 8);
  target.BlendOver(s);
}

inline float ClampTo(float x, float hi) noexcept {
  if (!(x > 0.0f)) return 0.0f;  // NaN too
  return x > hi ? hi : x;
}

// SampleVertex's blend of two neighbouring pixels on each of two rows
// with SSE2, two channels per register (BlendTapsOneAvx2 takes all four):
// the same three interpolations per channel in double.
inline Pixel BlendTapsSse2(const Pixel* upperTaps, const Pixel* lowerTaps, double rowFraction,
                           double columnFraction) noexcept {
  const __m128d fr = _mm_set1_pd(rowFraction);
  const __m128d fc = _mm_set1_pd(columnFraction);
  const __m128i zero = _mm_setzero_si128();
  const __m128i upper =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(upperTaps)), zero);
  const __m128i lower =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(lowerTaps)), zero);
  const __m128i p00 = _mm_unpacklo_epi16(upper, zero), p01 = _mm_unpackhi_epi16(upper, zero);
  const __m128i p10 = _mm_unpacklo_epi16(lower, zero), p11 = _mm_unpackhi_epi16(lower, zero);
  auto mix = [&](__m128i a, __m128i b, __m128i c, __m128i d) {
    const __m128d da = _mm_cvtepi32_pd(a), db = _mm_cvtepi32_pd(b);
    const __m128d dc = _mm_cvtepi32_pd(c), dd = _mm_cvtepi32_pd(d);
    const __m128d top = _mm_add_pd(da, _mm_mul_pd(fc, _mm_sub_pd(db, da)));
    const __m128d bottom = _mm_add_pd(dc, _mm_mul_pd(fc, _mm_sub_pd(dd, dc)));
    return _mm_cvttpd_epi32(_mm_add_pd(top, _mm_mul_pd(fr, _mm_sub_pd(bottom, top))));
  };
  const __m128i low = mix(p00, p01, p10, p11);
  const __m128i high = mix(_mm_shuffle_epi32(p00, 0xEE), _mm_shuffle_epi32(p01, 0xEE),
                           _mm_shuffle_epi32(p10, 0xEE), _mm_shuffle_epi32(p11, 0xEE));
  const __m128i ints = _mm_unpacklo_epi64(low, high);
  const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(ints, zero), zero);
  return Pixel::FromWord(static_cast<uint32_t>(_mm_cvtsi128_si32(packed)));
}

// OverWithOpacityInline of n samples onto target[0..n), four at a time
// with AVX2 where all four pixels are opaque.
void OverWithOpacityRun(Pixel* target, const Pixel* samples, int32_t n, int32_t opacity) noexcept {
  int32_t k = 0;
  if (simd::gAvx2 && opacity >= 0 && opacity < 255) {
    for (; k + 4 <= n; k += 4) {
      if (target[k].alpha == 255 && target[k + 1].alpha == 255 && target[k + 2].alpha == 255 &&
          target[k + 3].alpha == 255) {
        OverOpaqueFourAvx2(target + k, samples + k, opacity);
      } else {
        for (int32_t j = k; j < k + 4; ++j) OverWithOpacityInline(target[j], samples[j], opacity);
      }
    }
  }
  for (; k < n; ++k) OverWithOpacityInline(target[k], samples[k], opacity);
}

}  // namespace

// ---------------------------------------------------------------------------
// Samplers

void SphereMeshRasterizer::BilinearTaps(float row, float column, Taps& taps) const noexcept {
  const int64_t r0 = FloorToInt32(row);
  const int64_t c0 = FloorToInt32(column);
  const double fr = static_cast<double>(row) - static_cast<double>(r0);
  const double fc = static_cast<double>(column) - static_cast<double>(c0);
  taps.weight[0] = (1.0 - fr) * (1.0 - fc);
  taps.weight[1] = fc * (1.0 - fr);
  taps.weight[2] = fr * (1.0 - fc);
  taps.weight[3] = fr * fc;
  taps.rowFraction = fr;
  taps.columnFraction = fc;
  taps.row0 = r0;
  // A picture wrapped whole round the sphere (the pole rule) closes at its
  // pole: below its last row lies that row again, as the bottom band reads
  // it, not a transparent edge that would darken and thin the pole's
  // pixels.
  taps.row1 = texture_.poleRule && r0 == sourceHeight_ - 1 ? r0 : r0 + 1;
  const int64_t width = sourceWidth_;
  taps.column0 = width > 0 ? WrapColumn(c0, width, wrapKind_) : c0;
  taps.column1 = width > 0 ? WrapColumn(c0 + 1, width, wrapKind_) : c0 + 1;
}

void SphereMeshRasterizer::SampleBilinear(const SphereVertex& vertex, Pixel& out) const noexcept {
  if (!vertex.valid || !vertex.written || !source_.HasPixels()) {
    out = kPixelTransparent;
    return;
  }
  if (antialiasLevel_ == 2) {
    SampleNearestWrapped(vertex.row, vertex.column, out);
    return;
  }
  Taps t;
  BilinearTaps(vertex.row, vertex.column, t);
  const int64_t W = sourceWidth_, H = sourceHeight_;
  auto on = [&](int64_t r, int64_t c) { return r >= 0 && r < H && c >= 0 && c < W; };
  const bool inside = t.row0 >= 0 && t.row1 < H && t.column0 >= 0 && t.column1 < W;
  if (!inside &&
      !(vertex.column >= 0.0f && vertex.column < W && vertex.row >= 0.0f && vertex.row < H)) {
    out = kPixelTransparent;
    return;
  }
  auto read = [&](int64_t r, int64_t c) {
    return on(r, c) ? source_.RowPixels(static_cast<int32_t>(r))[c] : kPixelTransparent;
  };
  const Pixel p[4] = {read(t.row0, t.column0), read(t.row0, t.column1), read(t.row1, t.column0),
                      read(t.row1, t.column1)};
  // The weighted sum of the four taps, formed as two interpolations across
  // and one down: the same value, but a uniform area keeps its value exactly
  // (summed weights that fall a hair short of 1 would turn 255 into 254).
  auto mix = [&](uint8_t Pixel::*channel) {
    const double a = p[0].*channel, b = p[1].*channel, c = p[2].*channel, d = p[3].*channel;
    const double top = a + t.columnFraction * (b - a);
    const double bottom = c + t.columnFraction * (d - c);
    return TruncToByte(top + t.rowFraction * (bottom - top));
  };
  out.alpha = mix(&Pixel::alpha);
  out.red = mix(&Pixel::red);
  out.green = mix(&Pixel::green);
  out.blue = mix(&Pixel::blue);
}

void SphereMeshRasterizer::SampleVertex(const SphereVertex& vertex, Pixel& out) const noexcept {
  const Pixel* upper;
  const Pixel* lower;
  double rowFraction, columnFraction;
  if (!PrepareBlend(vertex, out, upper, lower, rowFraction, columnFraction)) return;
  out = simd::gAvx2 ? BlendTapsOneAvx2(upper, lower, rowFraction, columnFraction)
                    : BlendTapsSse2(upper, lower, rowFraction, columnFraction);
}

inline bool SphereMeshRasterizer::PrepareBlend(const SphereVertex& vertex, Pixel& out,
                                               const Pixel*& upper, const Pixel*& lower,
                                               double& rowFraction,
                                               double& columnFraction) const noexcept {
  SphereVertex v = vertex;
  // The validity rule once more on the copy (under the pole rule it draws a
  // top-band column toward the middle a second time).
  v.valid = v.written && texture_.Validate(v.row, v.column) ? 1 : 0;
  if (!FastPaths::enabled || antialiasLevel_ != 1 || !v.valid || !source_.HasPixels() ||
      !(v.row >= 0.0f && v.column >= 0.0f && v.row < static_cast<float>(sourceHeight_ - 1) &&
        v.column < static_cast<float>(sourceWidth_ - 1))) {
    SampleBilinear(v, out);
    return false;
  }
  // Inside the source: the floor is the truncation, the four taps lie on
  // the source unwrapped, and each channel is SampleBilinear's three
  // interpolations in double, four channels per register with AVX2, two
  // without; the sums lie in 0..255, so the truncation and the saturating
  // packs are TruncToByte.
  const int32_t r0 = static_cast<int32_t>(v.row);
  const int32_t c0 = static_cast<int32_t>(v.column);
  rowFraction = static_cast<double>(v.row) - static_cast<double>(r0);
  columnFraction = static_cast<double>(v.column) - static_cast<double>(c0);
  upper = source_.RowPixels(r0) + c0;
  lower = source_.RowPixels(r0 + 1) + c0;
  return true;
}

void SphereMeshRasterizer::SampleVertexRun(int64_t r, int64_t from, int32_t n,
                                           Pixel* out) const noexcept {
  constexpr int32_t kRun = 64;
  const Pixel* upper[kRun];
  const Pixel* lower[kRun];
  double rowFraction[kRun], columnFraction[kRun];
  int32_t index[kRun];
  for (int32_t start = 0; start < n; start += kRun) {
    const int32_t count = std::min(kRun, n - start);
    int32_t m = 0;
    for (int32_t k = 0; k < count; ++k) {
      if (PrepareBlend(Vertex(r, from + start + k), out[start + k], upper[m], lower[m],
                       rowFraction[m], columnFraction[m])) {
        index[m++] = start + k;
      }
    }
    // The reads of the run's taps, apart from the work that finds them.
    if (simd::gAvx2) {
      BlendTapsRunAvx2(upper, lower, rowFraction, columnFraction, index, m, out);
    } else {
      for (int32_t j = 0; j < m; ++j) {
        out[index[j]] = BlendTapsSse2(upper[j], lower[j], rowFraction[j], columnFraction[j]);
      }
    }
  }
}

void SphereMeshRasterizer::SampleNearestWrapped(float row, float column,
                                                Pixel& out) const noexcept {
  const int64_t W = sourceWidth_, H = sourceHeight_;
  const int64_t r = TruncToInt32(static_cast<double>(row) + 0.5);
  int64_t c = TruncToInt32(static_cast<double>(column) + 0.5);
  if (!source_.HasPixels() || W <= 0) {
    out = kPixelTransparent;
    return;
  }
  if (!(r >= 0 && r < H && c >= 0 && c < W)) {
    if (wrapKind_ == kSphereWraparound || wrapKind_ == kSphereFrontOnly) {
      out = kPixelTransparent;
      return;
    }
    c = WrapColumn(c, W, wrapKind_);
  }
  out = (r >= 0 && r < H && c >= 0 && c < W) ? source_.RowPixels(static_cast<int32_t>(r))[c]
                                             : kPixelTransparent;
}

void SphereMeshRasterizer::SampleQuadWith(const CropSampler* crop, const SphereVertex* corners[4],
                                          Pixel& out) const noexcept {
  FloatQuad quad;
  const bool written =
      corners[0]->written & corners[1]->written & corners[2]->written & corners[3]->written;
  SampleFootprintOfKind(out, source_, quad,
                        FastPaths::enabled && written ? PrepareWrittenQuad(crop, corners, out, quad)
                                                      : PrepareQuad(crop, corners, out, quad));
}

// The footprint's sampling by the pole rule, the wrap kind and how many
// corners are valid; the footprint is clamped onto the source (by
// clampQuad) only for the samplers that do not clip.
template <typename Clamp>
inline int32_t SphereMeshRasterizer::SampleByRule(const CropSampler* crop, int32_t validCount,
                                                  Clamp&& clampQuad, Pixel& out,
                                                  FloatQuad quad) const noexcept {
  if (texture_.poleRule) {
    clampQuad();
    if (wrapKind_ == kSphereTile) {
      if (crop) {
        crop->BoxAverageFootprintWrapped(out, quad);
      } else {
        BoxAverageFootprintWrapped(out, source_, quad);
      }
    } else if (crop) {
      crop->SampleFootprintWrapped(out, quad);
    } else {
      return kFootprintWrapped;
    }
    return kFootprintSampled;
  }
  if (validCount == 4) {
    clampQuad();
    if (wrapKind_ == kSphereOneWayRepeat) {
      if (!crop) return kFootprintWrapped;
      crop->SampleFootprintWrapped(out, quad);
    } else {
      return kFootprintPlain;
    }
  } else if (validCount > 0) {
    if (crop) {
      crop->BoxAverageFootprint(out, quad);
    } else {
      BoxAverageFootprint(out, source_, quad);
    }
  } else {
    out = kClear;
  }
  return kFootprintSampled;
}

int32_t SphereMeshRasterizer::PrepareQuad(const CropSampler* crop, const SphereVertex* corners[4],
                                          Pixel& out, FloatQuad quad) const noexcept {
  // A corner the vertex pass never reached has no position: it takes the
  // place of one that has, so that it neither widens the footprint nor
  // counts as a sample of its own.
  const SphereVertex* known = nullptr;
  for (int i = 0; i < 4; ++i) {
    if (corners[i]->written) {
      known = corners[i];
      break;
    }
  }
  if (!known) {
    out = kClear;
    return kFootprintSampled;
  }
  const SphereVertex* c[4];
  int32_t validCount = 0;
  for (int i = 0; i < 4; ++i) {
    c[i] = corners[i]->written ? corners[i] : known;
    if (c[i]->valid) ++validCount;
  }
  // Top-left, top-right, bottom-right, bottom-left.
  quad[0] = {c[0]->row, c[0]->column};
  quad[1] = {c[1]->row, c[1]->column};
  quad[2] = {c[3]->row, c[3]->column};
  quad[3] = {c[2]->row, c[2]->column};
  const float W = static_cast<float>(sourceWidth_), H = static_cast<float>(sourceHeight_);
  // The samplers that do not clip get a footprint on the source.
  auto clampQuad = [&]() {
    for (int32_t i = 0; i < 4; ++i) {
      quad[i].v = ClampTo(quad[i].v, H);
      quad[i].h = ClampTo(quad[i].h, W);
    }
  };
  return SampleByRule(crop, validCount, clampQuad, out, quad);
}

inline int32_t SphereMeshRasterizer::PrepareWrittenQuad(const CropSampler* crop,
                                                        const SphereVertex* corners[4], Pixel& out,
                                                        FloatQuad quad) const noexcept {
  const SphereVertex* c[4] = {corners[0], corners[1], corners[2], corners[3]};
  const int32_t validCount =
      (c[0]->valid ? 1 : 0) + (c[1]->valid ? 1 : 0) + (c[2]->valid ? 1 : 0) + (c[3]->valid ? 1 : 0);
  quad[0] = {c[0]->row, c[0]->column};
  quad[1] = {c[1]->row, c[1]->column};
  quad[2] = {c[3]->row, c[3]->column};
  quad[3] = {c[2]->row, c[2]->column};
  auto clampQuad = [&]() {
    // ClampTo on each value: max with 0 first (NaN and -0 give +0), then
    // min with the extent.
    const __m128 hi =
        _mm_setr_ps(static_cast<float>(sourceHeight_), static_cast<float>(sourceWidth_),
                    static_cast<float>(sourceHeight_), static_cast<float>(sourceWidth_));
    const __m128 zero = _mm_setzero_ps();
    float* q = &quad[0].v;
    static_assert(sizeof(FloatPoint) == 2 * sizeof(float));
    _mm_storeu_ps(q, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(q), zero), hi));
    _mm_storeu_ps(q + 4, _mm_min_ps(_mm_max_ps(_mm_loadu_ps(q + 4), zero), hi));
  };
  return SampleByRule(crop, validCount, clampQuad, out, quad);
}

void SphereMeshRasterizer::SampleQuad(const SphereVertex& topLeft, const SphereVertex& topRight,
                                      const SphereVertex& bottomLeft,
                                      const SphereVertex& bottomRight, Pixel& out) const noexcept {
  const SphereVertex* corners[4] = {&topLeft, &topRight, &bottomLeft, &bottomRight};
  if (texture_.cropDiffers) {
    const CropSampler crop(source_, texture_.cropLeft, texture_.cropTop, texture_.cropRight,
                           texture_.cropBottom);
    SampleQuadWith(&crop, corners, out);
  } else {
    SampleQuadWith(nullptr, corners, out);
  }
}

uint8_t SphereMeshRasterizer::EdgeAlpha(int64_t r, int64_t c) const noexcept {
  const double dy = std::fabs(static_cast<double>(r) + 0.5 - centreRow_) * (fields_ ? 2.0 : 1.0);
  const double dx = static_cast<double>(c) + 0.5 - centreColumn_;
  return EdgeFade(silhouetteRadius_, std::sqrt(dx * dx + dy * dy));
}

uint8_t SphereMeshRasterizer::EdgeFade(double silhouetteRadius, double distance) noexcept {
  return ClampToByte(TruncToInt32((silhouetteRadius + 0.7 - distance) * 182.0));
}

void SphereMeshRasterizer::ApplyLight(Pixel& pixel, const SphereVertex& vertex) const noexcept {
  if (!lightingNeeded_) return;
  const int64_t d = vertex.diffuse;
  const int64_t s = vertex.specular;
  const bool withSpecular = specularI_ != 0;
  uint8_t* channels[3] = {&pixel.red, &pixel.green, &pixel.blue};
  if (coloured_) {
    const int64_t e = static_cast<int64_t>(ambient_) * 256;
    const uint8_t light[3] = {lightColour_.red, lightColour_.green, lightColour_.blue};
    for (int i = 0; i < 3; ++i) {
      const int64_t q = *channels[i];
      const int64_t lc = light[i];
      int64_t v = (e + d * lc) * q;
      if (withSpecular) {
        const int64_t highlight = s * 256 * lc;
        if (difference_) {
          v = v - highlight;
          if (v < 0) v = -v;
        } else {
          v += highlight;
        }
      }
      *channels[i] = v > 0xFEFFFF ? 255 : ClampToByte(v >> 16);
    }
    return;
  }
  const int64_t k = static_cast<int64_t>(ambient_) + d;
  for (int i = 0; i < 3; ++i) {
    int64_t v = k * *channels[i];
    if (withSpecular) v += s * 256;
    *channels[i] = v >= 65280 ? 255 : ClampToByte(v >> 8);
  }
}

void SphereMeshRasterizer::Compose(const Pixel& sample, Pixel& target) const noexcept {
  if (blendOver_) {
    if (FastPaths::enabled) {
      OverWithOpacityInline(target, sample, opacity_);
      return;
    }
    target.OverWithOpacity(sample, opacity_);
  } else {
    target = sample;
  }
}

// ---------------------------------------------------------------------------
// Rasterizer

void SphereMeshRasterizer::Rasterize(ImageBuffer& target) noexcept {
  if (stopped_ || !valid_) return;
  if (!target.HasPixels() || target.Width() != destWidth_ || target.Height() != destHeight_) {
    return;
  }
  if (texture_.cropDiffers && areaSampling_) {
    const CropSampler crop(source_, texture_.cropLeft, texture_.cropTop, texture_.cropRight,
                           texture_.cropBottom);
    RasterizeRows(target, &crop);
  } else {
    RasterizeRows(target, nullptr);
  }
}

template <typename Finish>
void SphereMeshRasterizer::DrawQuadRun(int64_t r, int64_t from, int64_t end,
                                       const CropSampler* crop, Pixel* row,
                                       Finish&& finish) const noexcept {
  constexpr int32_t kRun = 64;
  Pixel samples[kRun];
  FloatQuad quads[kRun];
  int32_t kinds[kRun];
  FloatQuad batch[kRun];
  Pixel sampled[kRun];
  // The fast road reads the two grid rows straight, when the window holds
  // every corner of the run.
  if (FastPaths::enabled && end > from && InWindow(r, from) && InWindow(r + 1, end)) {
    FloatQuad wrapped[kRun];
    int32_t plainIndex[kRun], wrappedIndex[kRun];
    const int64_t topBase = (r - windowTop_) * windowColumns_ - windowLeft_;
    const int64_t bottomBase = topBase + windowColumns_;
    // The common quads, four written corners with no crop: under the pole
    // rule (but for Tile) every one is a wrapped footprint; without it, one
    // of four valid corners is a plain footprint (wrapped for One Way
    // Repeat). Their corners go straight into the batch, clamped as
    // PrepareWrittenQuad clamps them.
    const bool poleWrapped = texture_.poleRule && !crop && wrapKind_ != kSphereTile;
    const bool validOnly = !texture_.poleRule && !crop;
    const int32_t validKind =
        wrapKind_ == kSphereOneWayRepeat ? kFootprintWrapped : kFootprintPlain;
    const __m128 hi =
        _mm_setr_ps(static_cast<float>(sourceHeight_), static_cast<float>(sourceWidth_),
                    static_cast<float>(sourceHeight_), static_cast<float>(sourceWidth_));
    const __m128 zero = _mm_setzero_ps();
    for (int64_t start = from; start < end; start += kRun) {
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(kRun, end - start));
      int32_t plainCount = 0, wrappedCount = 0;
      for (int32_t k = 0; k < n; ++k) {
        const int64_t c = start + k;
        const SphereVertex& tl = grid_[topBase + c];
        const SphereVertex& tr = grid_[topBase + c + 1];
        const SphereVertex& bl = grid_[bottomBase + c];
        const SphereVertex& br = grid_[bottomBase + c + 1];
        if ((tl.written & tr.written & bl.written & br.written) &&
            (poleWrapped || (validOnly && (tl.valid & tr.valid & bl.valid & br.valid)))) {
          // Top-left, top-right, bottom-right, bottom-left; (row, column) each.
          static_assert(offsetof(SphereVertex, column) == offsetof(SphereVertex, row) + 4);
          const __m128 upper =
              _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(&tl.row)),
                           reinterpret_cast<const __m64*>(&tr.row));
          const __m128 lower =
              _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(&br.row)),
                           reinterpret_cast<const __m64*>(&bl.row));
          const int32_t kind = poleWrapped ? kFootprintWrapped : validKind;
          float* q =
              kind == kFootprintPlain ? &batch[plainCount][0].v : &wrapped[wrappedCount][0].v;
          _mm_storeu_ps(q, _mm_min_ps(_mm_max_ps(upper, zero), hi));
          _mm_storeu_ps(q + 4, _mm_min_ps(_mm_max_ps(lower, zero), hi));
          if (kind == kFootprintPlain) {
            plainIndex[plainCount++] = k;
          } else {
            wrappedIndex[wrappedCount++] = k;
          }
          continue;
        }
        const SphereVertex* corners[4] = {&grid_[topBase + c], &grid_[topBase + c + 1],
                                          &grid_[bottomBase + c], &grid_[bottomBase + c + 1]};
        FloatQuad quad;
        const int32_t kind =
            (corners[0]->written & corners[1]->written & corners[2]->written & corners[3]->written)
                ? PrepareWrittenQuad(crop, corners, samples[k], quad)
                : PrepareQuad(crop, corners, samples[k], quad);
        if (kind == kFootprintPlain) {
          std::memcpy(batch[plainCount], quad, sizeof(FloatQuad));
          plainIndex[plainCount++] = k;
        } else if (kind == kFootprintWrapped) {
          std::memcpy(wrapped[wrappedCount], quad, sizeof(FloatQuad));
          wrappedIndex[wrappedCount++] = k;
        }
      }
      if (plainCount > 0) {
        SampleFootprints(sampled, source_, batch, plainCount);
        for (int32_t j = 0; j < plainCount; ++j) samples[plainIndex[j]] = sampled[j];
      }
      if (wrappedCount == n) {
        SampleFootprintsWrapped(samples, source_, wrapped, n);
      } else if (wrappedCount > 0) {
        SampleFootprintsWrapped(sampled, source_, wrapped, wrappedCount);
        for (int32_t j = 0; j < wrappedCount; ++j) samples[wrappedIndex[j]] = sampled[j];
      }
      if (!row) {
        for (int32_t k = 0; k < n; ++k) finish(start + k, samples[k]);
      } else if (!blendOver_) {
        std::memcpy(static_cast<void*>(row + start), samples, sizeof(Pixel) * n);
      } else {
        OverWithOpacityRun(row + start, samples, n, opacity_);
      }
    }
    return;
  }
  for (int64_t start = from; start < end; start += kRun) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kRun, end - start));
    for (int32_t k = 0; k < n; ++k) {
      const int64_t c = start + k;
      const SphereVertex* corners[4] = {&Vertex(r, c), &Vertex(r, c + 1), &Vertex(r + 1, c),
                                        &Vertex(r + 1, c + 1)};
      kinds[k] = PrepareQuad(crop, corners, samples[k], quads[k]);
    }
    SampleFootprintsByKind(samples, source_, quads, kinds, n);
    for (int32_t k = 0; k < n; ++k) finish(start + k, samples[k]);
  }
}

LargeBoxReads SphereMeshRasterizer::ForeseeLargeBoxes() const noexcept {
  constexpr int64_t kStep = 8;
  LargeBoxReads reads;
  for (int64_t r = kStep / 2; r < destHeight_; r += kStep) {
    const SphereRowSpan& s = spans_[r];
    if (!s.covered) continue;
    const int64_t from = std::max<int64_t>(0, s.quadLeftRampStart);
    const int64_t to = std::min<int64_t>(destWidth_, s.quadRightRampEnd);
    for (int64_t c = from + kStep / 2; c < to; c += kStep) {
      const SphereVertex* corners[4] = {&Vertex(r, c), &Vertex(r, c + 1), &Vertex(r + 1, c),
                                        &Vertex(r + 1, c + 1)};
      // Corners the vertex pass never reached stand in for one it did, as
      // the samplers take them.
      const SphereVertex* known = nullptr;
      for (const SphereVertex* v : corners) known = known ? known : (v->written ? v : nullptr);
      if (!known) continue;
      float v[4], h[4];
      for (int32_t k = 0; k < 4; ++k) {
        const SphereVertex* at = corners[k]->written ? corners[k] : known;
        v[k] = at->row;
        h[k] = at->column;
      }
      // A footprint across the seam is summed by the general road.
      reads.AddCorners(v, h, sourceHeight_, sourceWidth_, kStep * kStep, true);
    }
  }
  return reads;
}

void SphereMeshRasterizer::RasterizeRows(ImageBuffer& target, const CropSampler* crop) noexcept {
  const int64_t dw = destWidth_;
  // Footprints near the rim can be large: a table of the source pays when
  // they read enough of it.
  SummedAreaScope tables(source_);
  if (areaSampling_) tables.Foresee(ForeseeLargeBoxes());
  const bool runs = RunsMayRead(source_, target);
  const bool fast = FastPaths::enabled;
  for (int64_t r = 0; r < destHeight_; ++r) {
    if (Host().CheckAbortWithImage(target)) {
      stopped_ = true;
      return;
    }
    Pixel* row = target.RowPixels(static_cast<int32_t>(r));
    const SphereRowSpan& s = spans_[r];
    // Every pixel of the row is visited once, left to right: cleared (or,
    // blending over, left alone) or drawn.
    int64_t cursor = 0;
    auto clearTo = [&](int64_t end) {
      end = std::clamp(end, cursor, dw);
      if (!blendOver_) {
        for (int64_t c = cursor; c < end; ++c) row[c] = kPixelTransparent;
      }
      cursor = end;
    };
    auto finish = [&](int64_t c, Pixel sample, bool ramp) {
      if (ramp) {
        const uint8_t a = EdgeAlpha(r, c);
        if (a != 255) sample.alpha = static_cast<uint8_t>((sample.alpha * a) >> 8);
      }
      if (lightingNeeded_) ApplyLight(sample, Vertex(r, c));
      // Compose, inline on the fast road.
      if (!blendOver_) {
        row[c] = sample;
      } else if (fast) {
        OverWithOpacityInline(row[c], sample, opacity_);
      } else {
        row[c].OverWithOpacity(sample, opacity_);
      }
    };
    auto drawTo = [&](int64_t end, bool ramp) {
      end = std::clamp(end, cursor, dw);
      if (areaSampling_ && runs) {
        // Without the fade and the light, finishing is composing.
        DrawQuadRun(r, cursor, end, crop, !ramp && !lightingNeeded_ ? row : nullptr,
                    [&](int64_t c, Pixel sample) { finish(c, sample, ramp); });
        cursor = end;
        return;
      }
      if (!areaSampling_ && runs && fast) {
        Pixel samples[64];
        for (int64_t start = cursor; start < end; start += 64) {
          const int32_t n = static_cast<int32_t>(std::min<int64_t>(64, end - start));
          SampleVertexRun(r, start, n, samples);
          if (ramp || lightingNeeded_) {
            for (int32_t k = 0; k < n; ++k) finish(start + k, samples[k], ramp);
          } else if (!blendOver_) {
            std::memcpy(static_cast<void*>(row + start), samples, sizeof(Pixel) * n);
          } else {
            OverWithOpacityRun(row + start, samples, n, opacity_);
          }
        }
        cursor = end;
        return;
      }
      for (int64_t c = cursor; c < end; ++c) {
        Pixel sample;
        if (areaSampling_) {
          const SphereVertex* corners[4] = {&Vertex(r, c), &Vertex(r, c + 1), &Vertex(r + 1, c),
                                            &Vertex(r + 1, c + 1)};
          SampleQuadWith(crop, corners, sample);
        } else {
          SampleVertex(Vertex(r, c), sample);
        }
        finish(c, sample, ramp);
      }
      cursor = end;
    };
    if (!s.covered) {
      clearTo(dw);
      continue;
    }
    if (areaSampling_) {
      clearTo(std::max<int64_t>(0, s.quadLeftRampStart));
      drawTo(std::min(dw, s.quadInteriorStart), true);
      if (s.quadInterior) {
        drawTo(std::min(dw, s.quadInteriorEnd - 1), false);
        drawTo(std::min(dw, s.quadRightRampEnd), true);
      }
    } else {
      clearTo(std::max<int64_t>(0, std::min(dw, s.leftRampStart)));
      drawTo(std::min(dw, s.leftRampEnd + 1), true);
      if (s.inDisc) {
        drawTo(std::min(dw, s.lastColumn + 1), false);
        drawTo(std::min(dw, s.rightRampEnd + 1), true);
      }
    }
    clearTo(dw);
  }
}

}  // namespace korvo
