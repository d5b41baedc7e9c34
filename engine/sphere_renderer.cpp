// The sphere renderer: the conditioning of its arguments, the set-up (the
// texture map, the light, the window of grid points), the vertex grid from
// the intersection table, and the drawing of its quads with the bilinear,
// area and crop samplers; the plain road, its SSE2 steps, and the choice of
// the AVX2 kernels of sphere_renderer_avx2.cpp where simd::gAvx2 holds.
// Over a thousand lines: the set-up, the grid and the drawing are members
// of one rasterizer and share its state; its vector kernels are in a file
// of their own.
#include "engine/sphere_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include "engine/box_sum.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/lighting.h"
#include "engine/shift_job.h"
#include "engine/simd.h"
#include "engine/sphere_renderer_avx2.h"
#include "engine/sphere_renderer_kernels.h"
#include "engine/trig.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

using sphere_kernels::BlendTapsOneAvx2;
using sphere_kernels::BlendTapsRunAvx2;
using sphere_kernels::kPi;
using sphere_kernels::LightRunAvx2;
using sphere_kernels::OverOpaqueFourAvx2;
using sphere_kernels::RunLight;
using sphere_kernels::TableRowAvx2;
using sphere_kernels::TurnRunAvx2;
using sphere_kernels::VertexRunOut;

constexpr double kDegreesToRadians = 0.017453292;
// The percentage factor of the opacity, as the single-precision 0.01: it is
// what makes 100 % come out as 254.
constexpr double kOpacityPercent = static_cast<double>(0.01f);
const Pixel kClear{0, 0, 0, 0};

// Larger intersection tables (3 GiB) are refused as memory the call cannot
// have.
constexpr int64_t kMaxTableEntries = int64_t{1} << 28;

// Pixel distances beyond any frame: a larger sphere is taken as this large
// in the integer bookkeeping of rows and columns, which keeps every sum of
// them far from overflow.
constexpr double kMaxReach = 1e12;

inline int64_t Reach(double x) noexcept { return SaturatingTrunc<int64_t>(std::min(x, kMaxReach)); }

// Grid points kept round the outline beyond its radius: the ramps reach two
// pixels out, the quads one more.
constexpr int64_t kWindowMargin = 4;

inline int32_t ClampWrapKind(int32_t kind) noexcept {
  return (kind >= kSphereWraparound && kind <= kSphereTile) ? kind : kSphereWraparound;
}

inline bool RepeatKind(int32_t kind) noexcept {
  return kind == kSphereOneWayRepeat || kind == kSphereBackAndForth || kind == kSphereTile;
}

inline bool IsWhite(const Pixel& p) noexcept {
  return p.red == 255 && p.green == 255 && p.blue == 255;
}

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
    case kSphereTile:
      return PositiveMod64(c, width);
    case kSphereBackAndForth: {
      const int64_t m = PositiveMod64(c, 2 * width);
      return m >= width ? 2 * width - 1 - m : m;
    }
    default:
      return c;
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

// Whether every entry of a built table lies within +-2^22 (the acos and
// atan tables do, by far), as the vertex kernels' table lookup
// (sphere_renderer_avx2.cpp) needs.
bool TableFitsInt32(const InverseTrigTable& t) noexcept {
  if (!t.built) return false;
  for (int32_t i = 0; i <= InverseTrigTable::kEntries; ++i) {
    if (t.entry[i] <= -(1 << 22) || t.entry[i] >= (1 << 22)) return false;
  }
  return true;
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

double SpherePosMod(double x, double period) noexcept {
  if (x >= 0.0) return std::fmod(x, period);
  return period - std::fmod(-x, period);
}

// ---------------------------------------------------------------------------
// Texture mapping

void SphereTextureMap::Map(double latitude, double longitude, float& row,
                           float& column) const noexcept {
  const double dv = latitude - latitudeOffset;
  const double du = longitude - longitudeOffset;
  const double rows = rowsPerRadian;
  const double columns = columnsPerRadian;
  const double width = sourceWidth;
  double r = dv * rows;
  double c = du * columns;
  if (cropDiffers) r += cropOffsetV;
  switch (wrapKind) {
    case kSphereOneWayRepeat:
      if (!cropDiffers) {
        c = WrapToPeriod(static_cast<float>(du * columns), sourceWidth);
      } else {
        c = SpherePosMod(du, longitudePeriod) * columns + cropOffsetU;
      }
      break;
    case kSphereBackAndForth:
      if (!cropDiffers) {
        const double e = SpherePosMod(du * columns, 2.0 * width);
        c = e < width ? e : 2.0 * width - e - 0.01;
      } else {
        const double p = longitudePeriod;
        double e = SpherePosMod(du, 2.0 * p);
        if (e >= p) e = 2.0 * p - e;
        c = e * columns + cropOffsetU;
      }
      break;
    case kSphereTile:
      c = SpherePosMod(du, longitudePeriod) * columns;
      r = SpherePosMod(dv, latitudePeriod) * rows;
      if (cropDiffers) {
        c += cropLeft;
        r += cropTop;
      }
      break;
    default:  // Wraparound, Front Only
      if (cropDiffers) c += cropOffsetU;
      break;
  }
  row = static_cast<float>(r);
  column = static_cast<float>(c);
}

bool SphereTextureMap::Validate(float& row, float& column) const noexcept {
  const double h = sourceHeight;
  if (!cropDiffers && !poleRule) {
    return row >= 0.0f && row <= h && column >= 0.0f && column <= sourceWidth;
  }
  if (!cropDiffers) {
    // The pole rule: the half-pixel bands at the top and bottom converge to
    // the middle column.
    if (row >= 0.5f && row <= h - 0.5) return true;
    if (!(row == row) || !(column == column)) return false;
    double r = row;
    if (r < 0.0) r = 0.0;
    if (r > h) r = h;
    const double mid = middleColumn;
    double c = column;
    if (r >= 0.5) {
      c = ((r - (h - 0.5)) * mid + (h - r) * c) / 0.5;
      if (antialiasLevel != 0) r = h - 1.0;
    } else {
      c = (r * c + (0.5 - r) * mid) / 0.5;
    }
    row = static_cast<float>(r);
    column = static_cast<float>(c);
    return true;
  }
  if (!poleRule) {
    return row >= cropTop && row <= cropBottom && column >= cropLeft && column <= cropRight;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Set-up

SphereSetup PrepareSphere(const ImageBuffer& source, const ImageBuffer& destination,
                          const SphereParams& p) noexcept {
  SphereSetup s;
  const int32_t W = source.HasPixels() ? source.Width() : 0;
  const int32_t H = source.HasPixels() ? source.Height() : 0;
  const int32_t dw = destination.HasPixels() ? destination.Width() : 0;
  const int32_t dh = destination.HasPixels() ? destination.Height() : 0;

  s.wrapKind = ClampWrapKind(p.wrapKind);
  s.face = p.face == kSphereInside ? kSphereInside : kSphereOutside;

  // Opacity: 100 % gives 254, so an opaque sphere composited over still
  // lets a trace of the background through, as it always has.
  int32_t opacity = TruncToInt32(static_cast<double>(p.opacity) * 255.0 * kOpacityPercent);
  s.opacity = static_cast<int16_t>(std::clamp(opacity, 0, 254));

  // Crop: left and top rounded, right and bottom rounded up, all kept on the
  // source.
  double left = p.cropLeft, top = p.cropTop, right = p.cropRight, bottom = p.cropBottom;
  if (!(left > 0.0)) left = 0.0;
  if (!(top > 0.0)) top = 0.0;
  left = std::round(left);
  top = std::round(top);
  if (!(right < W)) right = W;
  if (!(bottom < H)) bottom = H;
  right = std::ceil(right);
  bottom = std::ceil(bottom);
  s.cropLeft = static_cast<float>(left);
  s.cropTop = static_cast<float>(top);
  s.cropRight = static_cast<float>(right);
  s.cropBottom = static_cast<float>(bottom);

  // Best quality with High samples whole footprints; Low in draft samples the
  // nearest pixel; everything else bilinearly.
  const int32_t antialias = std::clamp(p.antialias, 0, 2);
  int32_t level = antialias;
  if (p.quality == 2 && antialias == 0) {
    s.areaSampling = true;
  } else if (level == 0) {
    level = 1;
  }
  if (p.quality == 2 && level == 2) level = 1;
  s.antialiasLevel = level;

  s.halfHeight = TruncToInt32(dh * 0.5);
  s.halfWidth = TruncToInt32(dw * 0.5);

  // Nothing to wrap or nowhere to draw: decided before any division.
  if (W <= 0 || H <= 0 || dw <= 0 || dh <= 0 || !(right > left) || !(bottom > top)) return s;

  const bool fields = p.fields != 0;
  double r0 = H * 0.5;
  if (fields) r0 *= 2.0;
  double size = p.size;
  if (!(size >= 0.01)) size = 0.01;
  double wrap = p.wrap;
  if (!(wrap > 0.0)) wrap = 0.0;
  if (wrap > 1.0) wrap = 1.0;
  s.a = static_cast<float>((wrap + 0.01) * 0.990099);
  const double a = s.a;

  s.radius = static_cast<float>((a + 0.975 * (1.0 - a)) * 2.0 * r0 * size / (kPi * a));
  const double e = std::exp(static_cast<double>(p.perspective) * 1.014 * 0.9) / 32.0;
  s.eyeDistance = static_cast<float>((std::exp(1.25 * e) + 0.25) * s.radius);
  const double R = s.radius, D = s.eyeDistance;
  s.silhouetteRadius = static_cast<float>(D * std::tan(std::asin(R / D)));

  s.rowsPerRadian = static_cast<float>(H / (kPi * a));
  s.latitudeOffset = static_cast<float>((1.0 - a) * kPi / 2.0);
  const bool fullCircle = s.wrapKind == kSphereWraparound || s.wrapKind == kSphereTile;
  double S = (fullCircle ? 1.0025 : 0.996) * H / (kPi * a);
  if (fields) S *= 2.0;
  if (fullCircle) {
    s.columnsPerRadian = static_cast<float>(W / (2.0 * kPi) + S * (1.0 - a));
    s.longitudeOffset = static_cast<float>(kPi - W / (2.0 * s.columnsPerRadian));
  } else {
    s.columnsPerRadian = static_cast<float>(W / kPi + S * (1.0 - a));
    s.longitudeOffset = static_cast<float>(kPi / 2.0 - W / (2.0 * s.columnsPerRadian));
  }

  const float sr = s.silhouetteRadius;
  s.drawable = std::isfinite(s.radius) && s.radius > 0.0f && std::isfinite(s.eyeDistance) &&
               s.eyeDistance > s.radius && std::isfinite(sr) && sr > 0.0f &&
               std::isfinite(s.columnsPerRadian) && std::isfinite(s.rowsPerRadian);
  return s;
}

// ---------------------------------------------------------------------------
// Construction

SphereMeshRasterizer::SphereMeshRasterizer(const SphereSetup& setup, const SphereParams& p,
                                           const ImageBuffer& source,
                                           ImageBuffer& destination) noexcept
    : source_(source), destination_(destination) {
  destWidth_ = destination.Width();
  destHeight_ = destination.Height();
  sourceWidth_ = source.Width();
  sourceHeight_ = source.Height();
  gridColumns_ = destWidth_ + 1;
  gridRows_ = destHeight_ + 1;
  areaSampling_ = setup.areaSampling;
  antialiasLevel_ = setup.antialiasLevel;
  wrapKind_ = setup.wrapKind;
  face_ = setup.face;
  fields_ = p.fields != 0;
  blendOver_ = p.blendOver != 0;
  opacity_ = setup.opacity;
  radius_ = setup.radius;
  eyeDistance_ = setup.eyeDistance;
  silhouetteRadius_ = setup.silhouetteRadius;
  if (!setup.drawable || destWidth_ <= 0 || destHeight_ <= 0) return;

  // Centre. A sphere exactly in the middle of a same-size, even-sided
  // destination sits on the half size; otherwise the centre is rounded and,
  // with area sampling, the fraction is left to a sub-pixel shift.
  const double exactColumn = static_cast<double>(p.centreDx) + destWidth_ / 2.0;
  const double exactRow = static_cast<double>(p.centreDy) + destHeight_ / 2.0;
  centredInPlace_ = std::fabs(static_cast<double>(p.centreDx)) < 0.01 &&
                    std::fabs(static_cast<double>(p.centreDy)) < 0.01 && destWidth_ % 2 == 0 &&
                    destHeight_ % 2 == 0 && destWidth_ == sourceWidth_ &&
                    destHeight_ == sourceHeight_;
  if (centredInPlace_) {
    centreRow_ = setup.halfHeight;
    centreColumn_ = setup.halfWidth;
  } else {
    centreColumn_ = SaturatingRound<int32_t>(exactColumn);
    centreRow_ = SaturatingRound<int32_t>(exactRow);
    const double fx = exactColumn - centreColumn_;
    const double fy = exactRow - centreRow_;
    // A saturated centre is far off the frame; its "fraction" is no shift.
    const bool shiftable = std::fabs(fx) < 1.0 && std::fabs(fy) < 1.0;
    subPixel_ = areaSampling_ && shiftable && (std::fabs(fx) > 0.01 || std::fabs(fy) > 0.01);
    if (subPixel_) {
      shiftX_ = static_cast<float>(fx);
      shiftY_ = static_cast<float>(fy);
      blendOver_ = false;  // the temporary is written whole; the shift composites it
    }
  }

  // The grid starts zeroed: a vertex the pass never reaches stays invalid.
  // Only the part round the outline is kept (the pass writes nothing
  // elsewhere, and the rasterizer reads nothing elsewhere): a small sphere
  // on a large frame does not pay for the whole frame's grid.
  {
    const double sr = silhouetteRadius_;
    const int64_t across = Reach(sr) + kWindowMargin;
    const int64_t down = Reach(fields_ ? sr * 0.5 : sr) + kWindowMargin;
    const int64_t cc = centreColumn_, cr = centreRow_;
    windowLeft_ = std::clamp<int64_t>(cc - across, 0, destWidth_);
    windowTop_ = std::clamp<int64_t>(cr - down, 0, destHeight_);
    const int64_t right = std::clamp<int64_t>(cc + across, 0, destWidth_);
    const int64_t bottom = std::clamp<int64_t>(cr + down, 0, destHeight_);
    windowColumns_ = std::max<int64_t>(right - windowLeft_ + 1, 1);
    windowRows_ = std::max<int64_t>(bottom - windowTop_ + 1, 1);
  }
  grid_ = AllocZeroedArray<SphereVertex>(static_cast<size_t>(windowColumns_) *
                                         static_cast<size_t>(windowRows_));
  spans_ = AllocZeroedArray<SphereRowSpan>(static_cast<size_t>(gridRows_));
  if (!grid_ || !spans_) {
    Host().ReportMemoryError();
    return;
  }

  SphereTextureMap& t = texture_;
  t.wrapKind = wrapKind_;
  t.sourceWidth = sourceWidth_;
  t.sourceHeight = sourceHeight_;
  t.antialiasLevel = antialiasLevel_;
  // The pole rule compares the wrap as it is stored: only a complete wrap.
  t.poleRule = (setup.a == 1.0f || wrapKind_ == kSphereTile) && wrapKind_ != kSphereFrontOnly;
  t.middleColumn = static_cast<float>(sourceWidth_ / 2);
  t.latitudeOffset = setup.latitudeOffset;
  t.longitudeOffset = setup.longitudeOffset;

  const double spinBase = (wrapKind_ == kSphereWraparound || wrapKind_ == kSphereTile)
                              ? static_cast<double>(p.spin) + 90.0
                              : static_cast<double>(p.spin) + 180.0;
  rotation_.BuildRotation(
      static_cast<float>((static_cast<double>(p.tumble) + 90.0) * kDegreesToRadians),
      static_cast<float>(static_cast<double>(p.rotate) * kDegreesToRadians),
      static_cast<float>(spinBase * kDegreesToRadians));

  valid_ = true;
  acosDivisor_ = static_cast<float>(static_cast<double>(radius_) * 1.001);

  // Crop.
  const double W = sourceWidth_, H = sourceHeight_;
  t.cropLeft = setup.cropLeft;
  t.cropTop = setup.cropTop;
  t.cropRight = setup.cropRight;
  t.cropBottom = setup.cropBottom;
  const double cropWidth = static_cast<double>(t.cropRight) - t.cropLeft;
  const double cropHeight = static_cast<double>(t.cropBottom) - t.cropTop;
  t.cropDiffers = std::fabs(cropWidth - W) > 0.01 || std::fabs(cropHeight - H) > 0.01;
  double columns = setup.columnsPerRadian;
  double rows = setup.rowsPerRadian;
  const double a = setup.a;
  if (RepeatKind(wrapKind_)) {
    columns *= cropWidth / W;
    rows *= cropHeight / H;
    t.cropOffsetU = t.cropLeft;
    t.cropOffsetV = t.cropTop;
  } else {
    columns *= cropWidth / W * a + 1.0 - a;
    rows *= cropHeight / H * a + 1.0 - a;
    t.cropOffsetU = static_cast<float>(a * t.cropLeft);
    t.cropOffsetV = static_cast<float>(a * t.cropTop);
  }
  t.columnsPerRadian = static_cast<float>(columns);
  t.rowsPerRadian = static_cast<float>(rows);
  t.longitudePeriod = static_cast<float>(cropWidth / t.columnsPerRadian);
  t.latitudePeriod = static_cast<float>(cropHeight / t.rowsPerRadian);

  // Light. Intensities of 100 % are 256; the inside face takes ambient
  // light only.
  ambient_ = TruncToInt32(static_cast<double>(p.ambient) * 2.56);
  diffuseI_ = TruncToInt32(static_cast<double>(p.diffuse) * 2.56);
  specularI_ = TruncToInt32(static_cast<double>(p.specular) * 2.56);
  lightingNeeded_ = p.ambient != 100.0f || p.diffuse != 0.0f || p.specular != 0.0f;
  if (face_ == kSphereInside) diffuseI_ = specularI_ = 0;
  lightColour_ = p.lightColour;
  specularMode_ = p.specularMode == 1 ? 1 : 0;
  const double yScale = fields_ ? 2.0 : 1.0;
  light_ = Vector3{static_cast<float>(static_cast<double>(centreColumn_) - p.lightX),
                   static_cast<float>((static_cast<double>(centreRow_) - p.lightY) * yScale),
                   static_cast<float>(static_cast<double>(p.lightZ) + radius_)};
  eye_ =
      Vector3{static_cast<float>(centreColumn_ - static_cast<double>(setup.halfWidth)),
              static_cast<float>(centreRow_ - static_cast<double>(setup.halfHeight)), eyeDistance_};
  if (diffuseI_ != 0 || specularI_ != 0) {
    difference_ = specularMode_ == 1;
    coloured_ = !IsWhite(lightColour_) || (difference_ && specularI_ != 0);
    if (specularI_ != 0) {
      powerTable_ = AllocArray<int32_t>(kPowerTableSize);
      if (!powerTable_) {
        // Drawing without the highlight would pass a failure off as a render.
        Host().ReportMemoryError();
        valid_ = false;
      } else {
        FillPowerTable(powerTable_, p.smoothness);
      }
    }
  }

  AcosTable().BuildAcos();
  AtanTable().BuildAtan();
}

SphereMeshRasterizer::~SphereMeshRasterizer() {
  FreeBytes(grid_);
  FreeBytes(spans_);
  FreeBytes(powerTable_);
}

// ---------------------------------------------------------------------------
// Vertex pass

void SphereMeshRasterizer::ComputeRowSpans() noexcept {
  const int64_t dw = destWidth_, dh = destHeight_;
  const int64_t cr = centreRow_, cc = centreColumn_;
  const double sr = silhouetteRadius_;
  const double e = fields_ ? sr * 0.5 : sr;
  const double yScale = fields_ ? 2.0 : 1.0;

  for (int64_t r = 0; r <= dh; ++r) spans_[r] = SphereRowSpan{};
  firstRow_ = std::max<int64_t>(0, cr - Reach(e));
  const double bottom = e + static_cast<double>(cr);
  lastRow_ = bottom < 0.0 ? -1 : std::min<int64_t>(dh, Reach(bottom));
  if (firstRow_ > dh || lastRow_ < 0) return;

  for (int64_t r = firstRow_; r <= lastRow_; ++r) {
    SphereRowSpan& s = spans_[r];
    s.covered = s.inDisc = 1;
    const double o = std::fabs(static_cast<double>(r - cr)) * yScale;
    const double t = std::sqrt(std::max(0.0, sr * sr - o * o));
    s.firstColumn = cc - Reach(t);
    s.lastColumn = Reach(t + static_cast<double>(cc));
    if (centredInPlace_) s.firstColumn = std::max<int64_t>(s.firstColumn, 0);
    s.lastColumn = std::min(s.lastColumn, dw);
    if (s.lastColumn < s.firstColumn) s.covered = s.inDisc = 0;
  }

  if (firstRow_ > 0) {
    const SphereRowSpan& f = spans_[firstRow_];
    SphereRowSpan& s = spans_[firstRow_ - 1];
    s.covered = 1;
    s.inDisc = 0;
    s.leftRampStart = f.firstColumn - 1;
    s.leftRampEnd = std::min(f.lastColumn + 1, dw);
  }
  if (lastRow_ < dh) {
    const SphereRowSpan& l = spans_[lastRow_];
    SphereRowSpan& s = spans_[lastRow_ + 1];
    if (areaSampling_) {
      s.rampBelow = 1;
    } else {
      s.covered = 1;
    }
    s.inDisc = 0;
    s.leftRampStart = l.firstColumn - 1;
    s.leftRampEnd = std::min(l.lastColumn + 1, dw);
  }

  for (int64_t r = firstRow_; r <= lastRow_; ++r) {
    SphereRowSpan& s = spans_[r];
    const int64_t n = r < cr ? r + 1 : r - 1;
    if (r == cr || n < 0 || n > dh) {
      s.leftRampStart = s.leftRampEnd = s.firstColumn - 1;
      s.rightRampStart = s.rightRampEnd = s.lastColumn + 1;
    } else {
      const SphereRowSpan& nb = spans_[n];
      s.leftRampStart = nb.firstColumn - 1;
      s.leftRampEnd = s.firstColumn - 1;
      s.rightRampStart = s.lastColumn + 1;
      s.rightRampEnd = std::min(nb.lastColumn + 1, dw);
    }
  }

  if (!areaSampling_) return;
  const int64_t from = std::max<int64_t>(firstRow_ - 1, 0);
  const int64_t to = std::min<int64_t>(lastRow_, dh - 1);
  for (int64_t r = from; r <= to; ++r) {
    SphereRowSpan& s = spans_[r];
    const SphereRowSpan& n = spans_[r + 1];
    const bool thisDisc = s.inDisc != 0, nextDisc = n.inDisc != 0;
    if (thisDisc && nextDisc && s.lastColumn != s.firstColumn && n.lastColumn != n.firstColumn) {
      s.covered = 1;
      s.quadInterior = 1;
      s.quadInteriorStart = std::max(s.firstColumn, n.firstColumn);
      s.quadInteriorEnd = std::min(s.lastColumn, n.lastColumn);
      s.quadLeftRampStart = std::min(s.firstColumn, n.firstColumn) - 1;
      s.quadRightRampEnd = std::min(std::max(s.lastColumn, n.lastColumn) + 1, dw);
    } else {
      s.quadInterior = 0;
      s.covered = 1;
      if (thisDisc && nextDisc) {
        s.quadLeftRampStart = std::min(s.firstColumn, n.firstColumn) - 1;
        s.quadRightRampEnd = std::max(s.lastColumn, n.lastColumn) + 1;
      } else if (thisDisc) {
        s.quadLeftRampStart = s.firstColumn - 1;
        s.quadRightRampEnd = s.lastColumn + 1;
      } else if (nextDisc) {
        s.quadLeftRampStart = n.firstColumn - 1;
        s.quadRightRampEnd = n.lastColumn + 1;
      } else {
        s.covered = 0;
        s.quadLeftRampStart = s.quadRightRampEnd = 0;
      }
      s.quadInteriorStart = s.quadRightRampEnd;
    }
    s.quadLeftRampStart = std::max<int64_t>(s.quadLeftRampStart, 0);
  }
}

bool SphereMeshRasterizer::FillTable(const HitTable& table) noexcept {
  const double R = radius_, D = eyeDistance_;
  const double D2 = D * D, R2 = R * R;
  const bool inside = face_ == kSphereInside;
  for (int64_t i = table.iMin; i <= table.iMax; ++i) {
    // One poll per table row, as every long loop polls per row.
    if (Host().CheckAbort()) {
      stopped_ = true;
      return false;
    }
    const int64_t jTo = std::min(i, table.jMax);
    if (i == 0) {
      // The centre: the offsets keep its arctangent defined.
      if (table.jMin == 0) {
        table.At(0, 0) = TablePoint{0.001f, 0.001f, static_cast<float>(inside ? -R : R)};
      }
      continue;
    }
    const double di = static_cast<double>(i);
    const double d2i = D2 * di;
    if (FastPaths::enabled && simd::gAvx2 && jTo >= table.jMin) {
      // The row in chunks; the kernel writes each chunk's last group whole.
      constexpr int64_t kChunk = 256;
      alignas(16) float xs[kChunk + 4], ys[kChunk + 4], zs[kChunk + 4];
      for (int64_t from = table.jMin; from <= jTo; from += kChunk) {
        const int64_t to = std::min(jTo, from + kChunk - 1);
        TableRowAvx2(di, D, D2, R2, inside, from, to, xs, ys, zs);
        for (int64_t j = from; j <= to; ++j) {
          table.At(i, j) = TablePoint{xs[j - from], ys[j - from], zs[j - from]};
        }
      }
      continue;
    }
    for (int64_t j = table.jMin; j <= jTo; ++j) {
      const double dj = static_cast<double>(j);
      const double q = di * di + dj * dj + D2;
      const double root = std::sqrt(std::max(0.0, d2i * d2i - (D2 - R2) * q * di * di));
      const double hit = (inside ? d2i + root : d2i - root) / q;
      table.At(i, j) = TablePoint{static_cast<float>(dj * hit / di), static_cast<float>(hit),
                                  static_cast<float>((1.0 - hit / di) * D)};
    }
  }
  return true;
}

void SphereMeshRasterizer::LightVertex(SphereVertex& v, float x, float y, float z) const noexcept {
  int32_t diffuse = 0, specular = 0;
  if (lightingNeeded_ && (diffuseI_ != 0 || specularI_ != 0)) {
    const double px = x, py = y, pz = z;
    const double lx = light_.x - px, ly = light_.y - py, lz = light_.z - pz;
    const double pl = px * lx + py * ly + pz * lz;
    const double lengthL = std::sqrt(lx * lx + ly * ly + lz * lz);
    const double R = radius_;
    if (pl > 0.0 && lengthL > 0.0) {
      if (diffuseI_ != 0) diffuse = TruncToInt32(diffuseI_ * pl / (lengthL * R));
      if (specularI_ != 0 && powerTable_) {
        const double vx = eye_.x - px, vy = eye_.y - py, vz = eye_.z - pz;
        const double lengthV = std::sqrt(vx * vx + vy * vy + vz * vz);
        if (lengthV > 0.0) {
          const double pv = px * vx + py * vy + pz * vz;
          const double lv = lx * vx + ly * vy + lz * vz;
          double cosine = 2.0 * pl * pv / (lengthL * R * lengthV * R) - lv / (lengthL * lengthV);
          // Kept on the table: no cosine reads past its last entry.
          if (!(cosine > 0.0)) cosine = 0.0;
          if (cosine > 1.0) cosine = 1.0;
          specular = TruncToInt32(
              static_cast<double>(SpecularTableLookup(powerTable_, static_cast<float>(cosine))) *
              specularI_);
        }
      }
    }
  }
  v.diffuse = diffuse;
  v.specular = specular;
}

void SphereMeshRasterizer::MapVertex(SphereVertex& v, const Vector3& turned, double longitude,
                                     double cosLatitude) const noexcept {
  if (!(cosLatitude > -1.0)) cosLatitude = -1.0;  // NaN too; kept on the table
  if (cosLatitude > 1.0) cosLatitude = 1.0;
  const double latitude = AcosTable().Lookup(static_cast<float>(cosLatitude));
  float row, column;
  texture_.Map(latitude, longitude, row, column);
  v.written = (std::isfinite(row) && std::isfinite(column) && std::isfinite(turned.x) &&
               std::isfinite(turned.y) && std::isfinite(turned.z))
                  ? 1
                  : 0;
  v.valid = v.written && texture_.Validate(row, column) ? 1 : 0;
  v.row = row;
  v.column = column;
}

void SphereMeshRasterizer::SetVertex(int64_t r, int64_t c, float x, float y, float z) noexcept {
  if (!InWindow(r, c)) return;  // never: the window holds the outline's reach
  SphereVertex& v = At(r, c);
  LightVertex(v, x, y, z);
  Vector3 turned;
  rotation_.Rotate(turned, x, y, z);
  InverseTrigTable& atan = AtanTable();
  if (!atan.built) atan.BuildAtan();
  MapVertex(v, turned, kPi - FastAtan2With(atan, turned.y, turned.x),
            static_cast<double>(turned.z) / acosDivisor_);
}

void SphereMeshRasterizer::SetVertexRun(int64_t r, const int64_t* columns, const float* x,
                                        const float* y, const float* z, int32_t n) noexcept {
  // SetVertex's arithmetic a stage at a time over the run, so that the
  // rotations and the latitude quotients of neighbouring points are
  // computed side by side (the same operations in the same order).
  float tx[kVertexRun], ty[kVertexRun], tz[kVertexRun];
  double cosLatitude[kVertexRun];
  const float* m = rotation_.m;
  for (int32_t k = 0; k < n; ++k) {
    const double X = x[k], Y = y[k], Z = z[k];
    tx[k] = static_cast<float>(X * m[0] + Y * m[4] + Z * m[8]);
    ty[k] = static_cast<float>(X * m[1] + Y * m[5] + Z * m[9]);
    tz[k] = static_cast<float>(X * m[2] + Y * m[6] + Z * m[10]);
  }
  const double divisor = acosDivisor_;
  for (int32_t k = 0; k < n; ++k) cosLatitude[k] = static_cast<double>(tz[k]) / divisor;
  float ratio[kVertexRun];
  for (int32_t k = 0; k < n; ++k) ratio[k] = FastAtan2Ratio(ty[k], tx[k]);
  InverseTrigTable& atan = AtanTable();
  if (!atan.built) atan.BuildAtan();
  for (int32_t k = 0; k < n; ++k) {
    if (!InWindow(r, columns[k])) continue;  // never: the window holds the outline's reach
    SphereVertex& v = At(r, columns[k]);
    LightVertex(v, x[k], y[k], z[k]);
    Vector3 turned;
    turned.x = tx[k];
    turned.y = ty[k];
    turned.z = tz[k];
    MapVertex(v, turned, kPi - FastAtan2FromRatio(atan, ty[k], tx[k], ratio[k]), cosLatitude[k]);
  }
}

void SphereMeshRasterizer::StoreVertexRun(SphereVertex* line, const int32_t* offsets,
                                          const float* x, const float* y, const float* z,
                                          int32_t n) noexcept {
  static_assert(kVertexRun <= VertexRunOut::kCapacity);
  VertexRunOut out;
  TurnRunAvx2(rotation_.m, acosDivisor_, AtanTable(), AcosTable(), texture_, x, y, z, n, out);
  const bool lit = lightingNeeded_ && (diffuseI_ != 0 || specularI_ != 0);
  int32_t diffuse[VertexRunOut::kCapacity] = {}, specular[VertexRunOut::kCapacity] = {};
  if (lit) {
    const RunLight light{light_.x, light_.y, light_.z, eye_.x,    eye_.y,
                         eye_.z,   radius_,  diffuseI_, specularI_, powerTable_};
    LightRunAvx2(light, x, y, z, n, diffuse, specular);
  }
  if (texture_.wrapKind == kSphereWraparound || texture_.wrapKind == kSphereFrontOnly) {
    // The kernel mapped every point: each vertex's position and light
    // terms go out as one 16-byte store, its two flags as one more; the
    // points the pole rule moves are then done again one by one.
    static_assert(offsetof(SphereVertex, row) == 0 && offsetof(SphereVertex, column) == 4 &&
                  offsetof(SphereVertex, diffuse) == 8 && offsetof(SphereVertex, specular) == 12 &&
                  offsetof(SphereVertex, valid) == 16 && offsetof(SphereVertex, written) == 17);
    for (int32_t k = 0; k < n; k += 4) {
      const __m128 rows = _mm_loadu_ps(out.row + k), columns = _mm_loadu_ps(out.column + k);
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diffuse + k));
      const __m128i sp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(specular + k));
      const __m128i rc01 = _mm_castps_si128(_mm_unpacklo_ps(rows, columns));
      const __m128i rc23 = _mm_castps_si128(_mm_unpackhi_ps(rows, columns));
      const __m128i ds01 = _mm_unpacklo_epi32(d, sp), ds23 = _mm_unpackhi_epi32(d, sp);
      const __m128i v[4] = {_mm_unpacklo_epi64(rc01, ds01), _mm_unpackhi_epi64(rc01, ds01),
                            _mm_unpacklo_epi64(rc23, ds23), _mm_unpackhi_epi64(rc23, ds23)};
      const int32_t lanes = std::min<int32_t>(4, n - k);
      for (int32_t j = 0; j < lanes; ++j) {
        SphereVertex* target = &line[offsets[k + j]];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target), v[j]);
        const uint8_t flags = out.flags[k + j];
        target->valid = (flags & VertexRunOut::kValid) ? 1 : 0;
        target->written = flags & VertexRunOut::kWritten;
      }
    }
    for (int32_t k = 0; k < n; ++k) {
      if (!(out.flags[k] & VertexRunOut::kValidateScalar)) continue;
      SphereVertex& v = line[offsets[k]];
      float row = out.row[k], column = out.column[k];
      v.valid = texture_.Validate(row, column) ? 1 : 0;
      v.row = row;
      v.column = column;
    }
    return;
  }
  for (int32_t k = 0; k < n; ++k) {
    SphereVertex& v = line[offsets[k]];
    v.diffuse = diffuse[k];
    v.specular = specular[k];
    const uint8_t flags = out.flags[k];
    // Every point is mapped here (kMapScalar).
    float row, column;
    texture_.Map(out.latitude[k], out.longitude[k], row, column);
    v.written =
        ((flags & VertexRunOut::kWritten) && std::isfinite(row) && std::isfinite(column)) ? 1 : 0;
    v.valid = v.written && texture_.Validate(row, column) ? 1 : 0;
    v.row = row;
    v.column = column;
  }
}

void SphereMeshRasterizer::FillDiscRowFast(const HitTable& table, int64_t row,
                                           int64_t mirrorRow) noexcept {
  // Rows and columns outside the window are never reached (the window
  // holds the outline's reach); the plain road skips them one by one.
  if (row < windowTop_ || row >= windowTop_ + windowRows_) return;
  const SphereRowSpan& s = spans_[row];
  const int64_t cc = centreColumn_;
  const int64_t dy = (static_cast<int64_t>(centreRow_) - row) * (fields_ ? 2 : 1);
  const int64_t ady = dy < 0 ? -dy : dy;
  const int64_t from = std::max<int64_t>({s.firstColumn, 0, windowLeft_});
  const int64_t to =
      std::min<int64_t>({s.lastColumn, destWidth_, windowLeft_ + windowColumns_ - 1});
  SphereVertex* line = &grid_[(row - windowTop_) * windowColumns_];
  SphereVertex* mirrorLine =
      mirrorRow >= 0 ? &grid_[(mirrorRow - windowTop_) * windowColumns_] : nullptr;
  const int64_t tableColumns = table.Columns();
  int32_t offsets[kVertexRun];
  // Zeroed: the four-at-a-time kernel reads a run's last group whole.
  alignas(16) float xs[kVertexRun] = {}, ys[kVertexRun] = {}, zs[kVertexRun] = {};
  alignas(16) float mirrorYs[kVertexRun] = {};
  int32_t n = 0;
  for (int64_t c = from; c <= to; ++c) {
    const int64_t dx = cc - c;
    const int64_t adx = dx < 0 ? -dx : dx;
    const bool wide = adx >= ady;
    const int64_t i = wide ? adx : ady, j = wide ? ady : adx;
    if (!table.Holds(i, j)) continue;  // beyond the outline's reach: left unwritten
    const TablePoint& p = table.points[(i - table.iMin) * tableColumns + (j - table.jMin)];
    const float a = wide ? p.y : p.x;
    const float b = wide ? p.x : p.y;
    xs[n] = dx < 0 ? -a : a;
    ys[n] = dy < 0 ? -b : b;
    mirrorYs[n] = dy > 0 ? -b : b;  // the mirror row's dy is -dy
    zs[n] = p.z;
    offsets[n] = static_cast<int32_t>(c - windowLeft_);
    if (++n == kVertexRun) {
      StoreVertexRun(line, offsets, xs, ys, zs, n);
      if (mirrorLine) StoreVertexRun(mirrorLine, offsets, xs, mirrorYs, zs, n);
      n = 0;
    }
  }
  if (n > 0) {
    StoreVertexRun(line, offsets, xs, ys, zs, n);
    if (mirrorLine) StoreVertexRun(mirrorLine, offsets, xs, mirrorYs, zs, n);
  }
}

bool SphereMeshRasterizer::FastRows() const noexcept {
  return FastPaths::enabled && simd::gAvx2 && TableFitsInt32(AtanTable()) &&
         TableFitsInt32(AcosTable());
}

void SphereMeshRasterizer::FillDiscRow(const HitTable& table, int64_t row) noexcept {
  if (fastRows_) {
    FillDiscRowFast(table, row);
    return;
  }
  const SphereRowSpan& s = spans_[row];
  const int64_t cc = centreColumn_;
  const int64_t dy = (static_cast<int64_t>(centreRow_) - row) * (fields_ ? 2 : 1);
  const int64_t ady = dy < 0 ? -dy : dy;
  const int64_t from = std::max<int64_t>(s.firstColumn, 0);
  const int64_t to = std::min<int64_t>(s.lastColumn, destWidth_);
  const bool runs = gRowRuns;
  int64_t columns[kVertexRun];
  float xs[kVertexRun], ys[kVertexRun], zs[kVertexRun];
  int32_t n = 0;
  for (int64_t c = from; c <= to; ++c) {
    const int64_t dx = cc - c;
    const int64_t adx = dx < 0 ? -dx : dx;
    const int64_t i = std::max(adx, ady), j = std::min(adx, ady);
    if (!table.Holds(i, j)) continue;  // beyond the outline's reach: left unwritten
    const TablePoint& p = table.At(i, j);
    float x, y;
    if (adx >= ady) {
      x = dx < 0 ? -p.y : p.y;
      y = dy < 0 ? -p.x : p.x;
    } else {
      x = dx < 0 ? -p.x : p.x;
      y = dy < 0 ? -p.y : p.y;
    }
    if (!runs) {
      SetVertex(row, c, x, y, p.z);
      continue;
    }
    columns[n] = c;
    xs[n] = x;
    ys[n] = y;
    zs[n] = p.z;
    if (++n == kVertexRun) {
      SetVertexRun(row, columns, xs, ys, zs, n);
      n = 0;
    }
  }
  if (n > 0) SetVertexRun(row, columns, xs, ys, zs, n);
}

Vector3 SphereMeshRasterizer::LimbPoint(double dx, double dy, double silhouetteRadius,
                                        double radius, double eyeDistance) noexcept {
  const double rho = std::sqrt(dx * dx + dy * dy);
  const double P = dx * rho / silhouetteRadius;
  const double O = dy * rho / silhouetteRadius;
  const double k = radius * radius / eyeDistance;
  const double Q = radius / std::sqrt(P * P + O * O + k * k);
  return Vector3{static_cast<float>(P * Q), static_cast<float>(O * Q), static_cast<float>(k * Q)};
}

void SphereMeshRasterizer::FillEdgeRing() noexcept {
  const int64_t dw = destWidth_, dh = destHeight_;
  const int64_t cc = centreColumn_, cr = centreRow_;
  const int64_t from = std::max<int64_t>(firstRow_ - 1, 0);
  const int64_t to = std::min<int64_t>(lastRow_ + 1, dh);
  for (int64_t r = from; r <= to; ++r) {
    const SphereRowSpan& s = spans_[r];
    if (!s.covered && !s.rampBelow) continue;
    const bool discRow = r >= firstRow_ && r <= lastRow_;
    // The left ramp, and its mirror image about the centre column (the
    // right ramp), each clamped to the row.
    const int64_t leftFrom = s.leftRampStart - 1;
    const int64_t leftTo = discRow ? std::min(s.leftRampEnd, dw) : std::min(cc, dw);
    const double dy = static_cast<double>(cr - r) * (fields_ ? 2.0 : 1.0);
    auto put = [&](int64_t c) {
      const Vector3 p =
          LimbPoint(static_cast<double>(cc - c), dy, silhouetteRadius_, radius_, eyeDistance_);
      SetVertex(r, c, p.x, p.y, p.z);
    };
    for (int64_t c = std::max<int64_t>(leftFrom, 0); c <= leftTo; ++c) put(c);
    const int64_t mirrorFrom = std::max<int64_t>(2 * cc - leftTo, 0);
    const int64_t mirrorTo = std::min<int64_t>(2 * cc - leftFrom, dw);
    for (int64_t c = mirrorFrom; c <= mirrorTo; ++c) {
      if (c != cc) put(c);
    }
  }
}

bool SphereMeshRasterizer::BuildVertices() noexcept {
  if (!valid_) return false;
  ComputeRowSpans();
  const int64_t dh = destHeight_, dw = destWidth_;
  if (firstRow_ > dh || lastRow_ < 0) return true;  // the sphere misses the frame

  // The offsets (dx, dy) from the centre that pixels of the disc rows can
  // have inside the frame, and within the outline's reach, decide which
  // entries the table needs: a sphere far off the frame needs few.
  const int64_t cc = centreColumn_, cr = centreRow_;
  const int64_t yScale = fields_ ? 2 : 1;
  const int64_t dxNear = cc < 0 ? -cc : (cc > dw ? cc - dw : 0);
  const int64_t dxFar = std::max(cc < 0 ? -cc : cc, std::abs(dw - cc));
  const int64_t dyNear =
      (cr < firstRow_ ? firstRow_ - cr : (cr > lastRow_ ? cr - lastRow_ : 0)) * yScale;
  const int64_t dyFar = std::max(std::abs(cr - firstRow_), std::abs(cr - lastRow_)) * yScale;
  HitTable table;
  table.iMin = std::max(dxNear, dyNear);
  table.iMax = std::min(std::max(dxFar, dyFar), Reach(silhouetteRadius_) + 1);
  table.jMin = std::min(dxNear, dyNear);
  table.jMax = std::min(std::min(dxFar, dyFar), table.iMax);
  if (table.iMax >= table.iMin && table.jMax >= table.jMin) {
    const int64_t rows = table.iMax - table.iMin + 1;
    const int64_t columns = table.Columns();
    if (rows <= kMaxTableEntries && columns <= kMaxTableEntries &&
        rows * columns <= kMaxTableEntries) {
      const int64_t entries = rows * columns;
      table.points = AllocArray<TablePoint>(static_cast<size_t>(entries));
    }
    if (!table.points) {
      Host().ReportMemoryError();
      return false;
    }
    if (!FillTable(table)) {
      FreeBytes(table.points);
      return false;
    }
  }

  // Row pairs about the centre row, from the middle outward; every row the
  // outline crosses is visited, also when the centre lies off the frame.
  const int64_t kFrom = std::max<int64_t>(0, std::max(firstRow_ - cr, cr - lastRow_));
  const int64_t kTo = std::max(cr - firstRow_, lastRow_ - cr);
  fastRows_ = FastRows();
  for (int64_t k = kFrom; k <= kTo; ++k) {
    if (Host().CheckAbort()) {
      stopped_ = true;
      break;
    }
    const int64_t pair[2] = {cr - k, cr + k};
    // The fast road takes the two rows together: they read the same table
    // entries (their points differ in the sign of y alone).
    auto drawable = [&](int64_t r) {
      return r >= firstRow_ && r <= lastRow_ && spans_[r].inDisc && r >= windowTop_ &&
             r < windowTop_ + windowRows_;
    };
    if (k > 0 && fastRows_ && drawable(pair[0]) && drawable(pair[1]) &&
        spans_[pair[0]].firstColumn == spans_[pair[1]].firstColumn &&
        spans_[pair[0]].lastColumn == spans_[pair[1]].lastColumn) {
      FillDiscRowFast(table, pair[0], pair[1]);
      continue;
    }
    for (int32_t m = 0; m < (k == 0 ? 1 : 2); ++m) {
      const int64_t r = pair[m];
      if (r < firstRow_ || r > lastRow_) continue;
      if (spans_[r].inDisc) FillDiscRow(table, r);
    }
  }
  FreeBytes(table.points);
  if (!stopped_) FillEdgeRing();
  return true;
}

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
  taps.row1 = r0 + 1;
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
                                                        const SphereVertex* corners[4],
                                                        Pixel& out,
                                                        FloatQuad quad) const noexcept {
  const SphereVertex* c[4] = {corners[0], corners[1], corners[2], corners[3]};
  const int32_t validCount = (c[0]->valid ? 1 : 0) + (c[1]->valid ? 1 : 0) +
                             (c[2]->valid ? 1 : 0) + (c[3]->valid ? 1 : 0);
  quad[0] = {c[0]->row, c[0]->column};
  quad[1] = {c[1]->row, c[1]->column};
  quad[2] = {c[3]->row, c[3]->column};
  quad[3] = {c[2]->row, c[2]->column};
  auto clampQuad = [&]() {
    // ClampTo on each value: max with 0 first (NaN and -0 give +0), then
    // min with the extent.
    const __m128 hi = _mm_setr_ps(static_cast<float>(sourceHeight_),
                                  static_cast<float>(sourceWidth_),
                                  static_cast<float>(sourceHeight_),
                                  static_cast<float>(sourceWidth_));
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
    const int32_t validKind = wrapKind_ == kSphereOneWayRepeat ? kFootprintWrapped : kFootprintPlain;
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
          const __m128 upper = _mm_loadh_pi(
              _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(&tl.row)),
              reinterpret_cast<const __m64*>(&tr.row));
          const __m128 lower = _mm_loadh_pi(
              _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(&br.row)),
              reinterpret_cast<const __m64*>(&bl.row));
          const int32_t kind = poleWrapped ? kFootprintWrapped : validKind;
          float* q = kind == kFootprintPlain ? &batch[plainCount][0].v : &wrapped[wrappedCount][0].v;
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
            (corners[0]->written & corners[1]->written & corners[2]->written &
             corners[3]->written)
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

// ---------------------------------------------------------------------------
// Entry

uint8_t RenderSphere(const ImageBuffer& source, ImageBuffer& destination,
                     const SphereParams& params) noexcept {
  if (!destination.HasPixels() || destination.Width() <= 0 || destination.Height() <= 0) return 0;
  const SphereSetup setup = PrepareSphere(source, destination, params);
  if (!setup.drawable) {
    // No image to wrap (or no sphere that could be seen): what the sphere
    // would leave off itself, transparent, or the destination untouched
    // when compositing.
    if (!params.blendOver) destination.Fill(kPixelTransparent);
    return 0;
  }
  SphereMeshRasterizer mesh(setup, params, source, destination);
  if (!mesh.Valid()) return 1;
  if (!mesh.BuildVertices()) return 1;
  if (!mesh.SubPixel() || mesh.Stopped()) {
    mesh.Rasterize(destination);
    return mesh.Stopped() ? 1 : 0;
  }
  ShiftJob job(destination, mesh.ShiftFractionX(), mesh.ShiftFractionY(), params.blendOver != 0,
               setup.opacity);
  if (!job.Ready()) return 1;  // the job reported the memory error
  mesh.Rasterize(job.Temporary());
  job.Run();
  return mesh.Stopped() ? 1 : 0;
}

uint8_t RenderSphere(const ImageBuffer& source, ImageBuffer& destination, int32_t wrapKind,
                     float size, float wrap, float perspective, float tumble, float rotate,
                     float spin, int32_t antialias, int32_t face, uint8_t fields, float ambient,
                     float diffuse, float specular, Pixel lightColour, float lightX, float lightY,
                     float lightZ, float smoothness, int32_t specularMode, float centreDx,
                     float centreDy, float reservedFloat, float cropLeft, float cropTop,
                     float cropRight, float cropBottom, uint8_t blendOver, float opacity,
                     int32_t quality, void* reservedPointer) noexcept {
  SphereParams p;
  p.wrapKind = wrapKind;
  p.size = size;
  p.wrap = wrap;
  p.perspective = perspective;
  p.tumble = tumble;
  p.rotate = rotate;
  p.spin = spin;
  p.antialias = antialias;
  p.face = face;
  p.fields = fields;
  p.ambient = ambient;
  p.diffuse = diffuse;
  p.specular = specular;
  p.lightColour = lightColour;
  p.lightX = lightX;
  p.lightY = lightY;
  p.lightZ = lightZ;
  p.smoothness = smoothness;
  p.specularMode = specularMode;
  p.centreDx = centreDx;
  p.centreDy = centreDy;
  p.reservedFloat = reservedFloat;
  p.cropLeft = cropLeft;
  p.cropTop = cropTop;
  p.cropRight = cropRight;
  p.cropBottom = cropBottom;
  p.blendOver = blendOver;
  p.opacity = opacity;
  p.quality = quality;
  p.reservedPointer = reservedPointer;
  return RenderSphere(source, destination, p);
}

}  // namespace korvo
