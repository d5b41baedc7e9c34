/*
 * Draws a source image as a page rolling over a cylinder, one destination row at a time. The
 * constructor allocates six per-column arrays of width + 1 entries, then derives the fold matrix
 * and its inverse, the cylinder radius and the fold position. RenderPageCurl runs the rows only
 * when Ready reports that every allocation succeeded. For each row, RowGeometry maps every column
 * to a front and a flap page position and parks an edge alpha in the pixel arrays. ShadeFront and
 * ShadeFlap read that alpha, sample and shade, and Compose blends the two into the destination
 * row.
 */
#include "engine/page_curl.h"

#include <algorithm>
#include <cmath>

#include "engine/host_services.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

// halfArc_ is u times kHalfPi, so 2 * halfArc_ is u * pi, the half circumference the flap travels
// over the cylinder.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

// A tap of the bilinear or nearest sample: pixel (row - 1, column - 1) when
// it lies in the image, else the nearest edge pixel with its alpha cleared.
inline Pixel Tap(const ImageBuffer& image, int64_t row, int64_t column) noexcept {
  const int64_t height = image.Height();
  const int64_t width = image.Width();
  const bool inside = row >= 1 && row <= height && column >= 1 && column <= width;
  // Off-image taps still read a real pixel: row 0 clamps to pixel row 0, which is then returned
  // with alpha 0.
  const int64_t r = std::clamp<int64_t>(row - 1, 0, height - 1);
  const int64_t c = std::clamp<int64_t>(column - 1, 0, width - 1);
  Pixel p = image.RowPixels(static_cast<int32_t>(r))[c];
  if (!inside) p.alpha = 0;
  return p;
}

// f is a 16.16 fraction from 0 to 65536. For p = 20, q = 10, f = 32768: (-10 * 32768) >> 16 = -5,
// giving 15.
inline uint8_t Lerp16(uint8_t p, uint8_t q, int32_t f) noexcept {
  // Arithmetic shift of the signed difference: the result stays between p
  // and q.
  return static_cast<uint8_t>(p + (((static_cast<int32_t>(q) - p) * f) >> 16));
}

inline Pixel LerpPixel(const Pixel& p, const Pixel& q, int32_t f) noexcept {
  return Pixel(Lerp16(p.alpha, q.alpha, f), Lerp16(p.red, q.red, f), Lerp16(p.green, q.green, f),
               Lerp16(p.blue, q.blue, f));
}

}  // namespace

PageCurlRenderer::PageCurlRenderer(int16_t quality, int16_t hasBack, const ImageBuffer& source,
                                   const ImageBuffer& back, ImageBuffer& destination, float light,
                                   float shadow, float flapTransparency, float offset,
                                   float flapRadius, float direction) noexcept
    : source_(source),
      back_(hasBack && back.HasPixels() ? &back : &source),
      destination_(destination),
      quality_(quality),
      hasBack_(hasBack) {
  // A source without pixels still gives one-entry arrays; RenderRows then returns before drawing.
  const int32_t width = source.HasPixels() ? source.Width() : 0;
  const int32_t height = source.HasPixels() ? source.Height() : 0;
  columns_ = width + 1;
  rows_ = height + 1;
  const size_t n = static_cast<size_t>(columns_);
  flapPositions_ = AllocArray<CurlPosition>(n);
  frontPositions_ = AllocArray<CurlPosition>(n);
  flapPixels_ = AllocArray<Pixel>(n);
  frontPixels_ = AllocArray<Pixel>(n);
  shadowLevels_ = AllocZeroedArray<int16_t>(n);
  highlightLevels_ = AllocZeroedArray<int16_t>(n);
  // RowGeometry writes only the alpha of these entries, so the colours start from a default Pixel.
  if (flapPixels_) std::fill(flapPixels_, flapPixels_ + n, Pixel());
  if (frontPixels_) std::fill(frontPixels_, frontPixels_ + n, Pixel());

  // Percent to factor: light 50 gives 0.5, so a highlight profile entry of 100 adds 50 to each
  // channel.
  lightFactor_ = static_cast<float>(static_cast<double>(light) * 0.01);
  shadowFactor_ = static_cast<float>(static_cast<double>(shadow) * 0.01);
  // A multiplier of the flap's alpha: 255 keeps it, 1 hides it.
  // Clamped before the subtraction: a saturated transparency stays defined.
  const int32_t hidden =
      std::clamp(TruncToInt32(static_cast<double>(flapTransparency) * 2.55), 0, 255);
  // Transparency 40 gives trunc(102.0) = 102 hidden and a factor of 153, which ShadeFlap applies
  // to alpha as (alpha * 153) >> 8.
  backOpacity_ = static_cast<uint16_t>(255 - hidden);

  const double halfWidth = (static_cast<double>(width) + 1.0) / 2.0;
  const double halfHeight = (static_cast<double>(height) + 1.0) / 2.0;
  toFold_.SetIdentity();
  // Puts the page centre ((W + 1) / 2, (H + 1) / 2) at the fold frame's origin, then turns by the
  // direction in radians.
  toFold_.Translate(static_cast<float>(-halfWidth), static_cast<float>(-halfHeight));
  toFold_.Scale(1.0f, 1.0f);
  toFold_.Rotate(static_cast<float>(static_cast<double>(direction) * kDegreesToRadians));
  fromFold_ = toFold_;
  // A direction that is no number turns nothing back into the page.
  inverted_ = std::isfinite(direction) && fromFold_.Invert();

  const double w1 = static_cast<double>(width) + 1.0;
  const double h1 = static_cast<double>(height) + 1.0;
  // For W = 299, H = 399: w1 = 300, h1 = 400, r = 500, and t = 250 is the half diagonal.
  const double r = std::sqrt(w1 * w1 + h1 * h1);
  const double t = r / 2.0;
  // A negative radius is no cylinder at all; so is one that is not a number.
  double radiusPercent = flapRadius;
  if (!(radiusPercent > 0.0) || !std::isfinite(radiusPercent)) radiusPercent = 0.0;
  radius_ = static_cast<float>(t * radiusPercent * 0.01);
  halfArc_ = static_cast<float>(static_cast<double>(radius_) * kHalfPi);
  // At radius 0 this is infinite but unused: RowGeometry's d <= 0 case comes first, so the
  // cylinder case needs d > 0 and d <= 0 at once.
  inverseRadius_ = static_cast<float>(1.0 / static_cast<double>(radius_));
  // With t = 250 and a radius of 50: offset 0 puts the fold at 250, a half diagonal from the
  // centre, and offset 100 moves it to 250 - 550 = -300.
  fold_ = static_cast<float>(t - (r + radius_) * static_cast<double>(offset) * 0.01);
  boundRight_ = static_cast<float>(w1);
  boundBottom_ = static_cast<float>(h1);
}

PageCurlRenderer::~PageCurlRenderer() {
  FreeBytes(flapPositions_);
  FreeBytes(frontPositions_);
  FreeBytes(flapPixels_);
  FreeBytes(frontPixels_);
  FreeBytes(shadowLevels_);
  FreeBytes(highlightLevels_);
}

bool PageCurlRenderer::Ready() const noexcept {
  return flapPositions_ && frontPositions_ && flapPixels_ && frontPixels_ && shadowLevels_ &&
         highlightLevels_;
}

Vector2 PageCurlRenderer::ToFold(float x, float y) const noexcept {
  Vector2 out;
  toFold_.TransformPoint(out, Vector3{x, y, 1.0f});
  return out;
}

bool PageCurlRenderer::InBounds(double x, double y) const noexcept {
  // Written so that NaN falls outside.
  return x >= 0.0 && x < boundRight_ && y >= 0.0 && y < boundBottom_;
}

CurlPosition PageCurlRenderer::FromFold(double foldX, double foldY) const noexcept {
  CurlPosition none{kCurlNoPosition, 0.0f, 1.0f};
  if (!inverted_) return none;
  Vector2 page;
  fromFold_.TransformPoint(page,
                           Vector3{static_cast<float>(foldX), static_cast<float>(foldY), 1.0f});
  if (!InBounds(page.x, page.y)) return none;
  return CurlPosition{page.x, page.y, 1.0f};
}

void PageCurlRenderer::RowGeometry(int32_t y) noexcept {
  const CurlPosition none{kCurlNoPosition, 0.0f, 1.0f};
  const double c = fold_;
  const double u = radius_;
  for (int32_t x = 0; x < columns_; ++x) {
    shadowLevels_[x] = 0;
    highlightLevels_[x] = 0;
    const Vector2 f = ToFold(static_cast<float>(x), static_cast<float>(y));
    // d is how far the column lies past the fold line along the fold frame's X axis.
    const double d = static_cast<double>(f.x) - c;
    uint8_t edgeAlpha = 255;
    if (d <= 0.0) {
      // Flat: the page itself, and above it the page point that, rolled
      // over the cylinder and laid back, lands here.
      frontPositions_[x] = CurlPosition{static_cast<float>(x), static_cast<float>(y), 1.0f};
      // The flap point lies as far beyond the rolled half circumference as this point lies before
      // the fold. For u = 50 and d = -10, it sits at c + 157.08 + 10.
      flapPositions_[x] = FromFold(c + 2.0 * static_cast<double>(halfArc_) - d, f.y);
    } else if (d <= u) {
      // Over the cylinder: the front runs up its near side, the flap comes
      // back over the top.
      double g = d * static_cast<double>(inverseRadius_);
      if (!(g > 0.0)) g = 0.0;
      if (g > 1.0) g = 1.0;
      // phi is the angle at which the page meets the cylinder. Unrolled, the front lies u * phi
      // past the fold and the flap u * (pi - phi). For d = 25 and u = 50, phi = pi / 6, putting
      // the front at c + 26.18 and the flap at c + 130.9.
      const double phi = std::asin(g);
      frontPositions_[x] = FromFold(c + u * phi, f.y);
      flapPositions_[x] = FromFold(c + u * (static_cast<double>(kPi) - phi), f.y);
      // The last pixel before the cylinder's outline fades.
      if (u - d <= 1.0 && d < u) edgeAlpha = TruncToByte((u - d) * 255.0);
      // For g = 0.5 the index is 512, where the shadow profile holds 33; at shadow 100 that
      // darkens each channel by 33.
      const int32_t index = std::clamp(TruncToInt32(g * 1024.0), 0, kCurlProfileSize - 1);
      highlightLevels_[x] = TruncToInt16(
          static_cast<double>(kCurlHighlightProfile[static_cast<size_t>(index)]) * lightFactor_);
      shadowLevels_[x] = TruncToInt16(
          static_cast<double>(kCurlShadowProfile[static_cast<size_t>(index)]) * shadowFactor_);
    } else {
      // Beyond the cylinder (or no number at all): nothing.
      frontPositions_[x] = none;
      flapPositions_[x] = none;
    }
    // The edge alpha rides in the pixel arrays' alpha until ShadeFront and ShadeFlap read it,
    // before they overwrite the entry.
    frontPixels_[x].alpha = edgeAlpha;
    flapPixels_[x].alpha = edgeAlpha;
  }
}

void PageCurlRenderer::ShadeFront() noexcept {
  // Column 0 addresses no source pixel in 1-based coordinates, so shading starts at 1.
  for (int32_t x = 1; x < columns_; ++x) {
    const uint8_t edgeAlpha = frontPixels_[x].alpha;
    const CurlPosition& position = frontPositions_[x];
    if (position.x == kCurlNoPosition) {
      frontPixels_[x] = kPixelTransparent;
      continue;
    }
    Pixel p = Sample(source_, quality_, position.x, position.y);
    const int32_t s = shadowLevels_[x];
    p.red = ClampToByte(static_cast<int32_t>(p.red) - s);
    p.green = ClampToByte(static_cast<int32_t>(p.green) - s);
    p.blue = ClampToByte(static_cast<int32_t>(p.blue) - s);
    // For alpha 255 and an edge alpha of 102: (255 * 102) >> 8 = 101.
    if (edgeAlpha != 255) p.alpha = static_cast<uint8_t>((p.alpha * edgeAlpha) >> 8);
    frontPixels_[x] = p;
  }
}

void PageCurlRenderer::ShadeFlap() noexcept {
  for (int32_t x = 1; x < columns_; ++x) {
    const uint8_t edgeAlpha = flapPixels_[x].alpha;
    const CurlPosition& position = flapPositions_[x];
    if (position.x == kCurlNoPosition) {
      flapPixels_[x] = kPixelTransparent;
      continue;
    }
    Pixel p = Sample(*back_, quality_, position.x, position.y);
    // The flap transparency applies before the highlight and the edge fade.
    if (backOpacity_ < 255) p.alpha = static_cast<uint8_t>((p.alpha * backOpacity_) >> 8);
    const int32_t h = highlightLevels_[x];
    p.red = ClampToByte(static_cast<int32_t>(p.red) + h);
    p.green = ClampToByte(static_cast<int32_t>(p.green) + h);
    p.blue = ClampToByte(static_cast<int32_t>(p.blue) + h);
    if (edgeAlpha != 255) p.alpha = static_cast<uint8_t>((p.alpha * edgeAlpha) >> 8);
    flapPixels_[x] = p;
  }
}

void PageCurlRenderer::Compose(Pixel* row) noexcept {
  // Columns beyond both the source width and the destination width are skipped.
  const int32_t last = std::min<int32_t>(columns_ - 1, destination_.Width());
  for (int32_t x = 1; x <= last; ++x) {
    Pixel out = frontPixels_[x];
    out.BlendOver(flapPixels_[x]);
    // The composite is also kept in frontPixels_, where FrontPixels shows it.
    frontPixels_[x] = out;
    row[x - 1] = out;
  }
}

bool PageCurlRenderer::RenderRows() noexcept {
  // Nothing to draw counts as finished; only an abort gives false.
  if (!Ready() || !destination_.HasPixels() || !source_.HasPixels()) return true;
  const int32_t lastRow = std::min<int32_t>(rows_ - 1, destination_.Height());
  for (int32_t y = 1; y <= lastRow; ++y) {
    // The poll runs before a row is touched, so rows already written stay in the destination.
    if (Host().CheckAbortWithImage(destination_)) return false;
    RowGeometry(y);
    ShadeFront();
    ShadeFlap();
    Compose(destination_.RowPixels(y - 1));
  }
  return true;
}

Pixel PageCurlRenderer::Sample(const ImageBuffer& image, int16_t quality, float x,
                               float y) noexcept {
  if (!image.HasPixels() || image.Width() <= 0 || image.Height() <= 0 || std::isnan(x) ||
      std::isnan(y)) {
    return kPixelTransparent;
  }
  if (quality != 2) {
    // Truncation: x = 3.7 reads column 3, which is pixel 2; x = -0.5 truncates to 0, which lies
    // off the image and gives alpha 0.
    return Tap(image, SaturatingTrunc<int32_t>(y), SaturatingTrunc<int32_t>(x));
  }
  const double fx = std::floor(static_cast<double>(x));
  const double fy = std::floor(static_cast<double>(y));
  const int64_t ix = SaturatingTrunc<int32_t>(fx);
  const int64_t iy = SaturatingTrunc<int32_t>(fy);
  // Fractions in 16.16, rounded to the nearest 1/65536.
  const int32_t wx = std::isfinite(fx) ? SaturatingRound<int32_t>((x - fx) * 65536.0) : 0;
  const int32_t wy = std::isfinite(fy) ? SaturatingRound<int32_t>((y - fy) * 65536.0) : 0;
  const Pixel top = LerpPixel(Tap(image, iy, ix), Tap(image, iy, ix + 1), wx);
  const Pixel bottom = LerpPixel(Tap(image, iy + 1, ix), Tap(image, iy + 1, ix + 1), wx);
  return LerpPixel(top, bottom, wy);
}

void RenderPageCurl(int16_t quality, int16_t hasBack, const ImageBuffer& source,
                    const ImageBuffer& back, ImageBuffer& destination, float light, float shadow,
                    float flapTransparency, float offset, float flapRadius,
                    float direction) noexcept {
  PageCurlRenderer renderer(quality, hasBack, source, back, destination, light, shadow,
                            flapTransparency, offset, flapRadius, direction);
  // If any per-column array is missing, the memory error is reported and the destination is left
  // as it is.
  if (!renderer.Ready()) {
    Host().ReportMemoryError();
    return;
  }
  renderer.RenderRows();
}

}  // namespace korvo
