// The page-curl renderer: draws a source image as a page being turned. The
// page before a straight fold line lies flat; beyond it the page rolls over
// a cylinder lying along the fold line, and its back comes over the top as a
// flap. The flap shows a back image (or the page itself), may be made partly
// transparent, and is brightened by a highlight profile across the cylinder;
// the front is darkened by a shadow profile where it runs up the cylinder.
//
// The renderer works row by row in 1-based source pixel coordinates: column
// x = 1..W and row y = 1..H address source pixel (y - 1, x - 1). One 2-D
// matrix turns a page position into the fold's frame (X across the fold
// line, along the direction of travel; Y along it) and its inverse turns a
// fold-frame position back into the page.
#pragma once

#include <array>
#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "engine/trig.h"

namespace korvo {

// Entries of the two profiles, indexed by trunc(g x 1024) for g, the
// distance past the fold line over the cylinder's radius, in [0, 1].
inline constexpr int32_t kCurlProfileSize = 1025;
using CurlProfile = std::array<float, kCurlProfileSize>;

namespace curl_detail {

struct Anchor {
  int32_t index;
  int32_t value;
};

// Whole numbers, linear between the anchors and rounded half up: the
// profile passes exactly through every anchor, keeps the runs between equal
// anchors flat, and is monotonic wherever the anchors are.
template <size_t N>
constexpr void Interpolate(CurlProfile& table, const Anchor (&anchors)[N]) {
  for (size_t a = 0; a + 1 < N; ++a) {
    const int64_t i0 = anchors[a].index;
    const int64_t i1 = anchors[a + 1].index;
    const int64_t v0 = anchors[a].value;
    const int64_t v1 = anchors[a + 1].value;
    const int64_t span = i1 - i0;
    for (int64_t i = i0; i <= i1; ++i) {
      const int64_t scaled = v0 * span + (v1 - v0) * (i - i0);  // never negative
      table[static_cast<size_t>(i)] = static_cast<float>((2 * scaled + span) / (2 * span));
    }
  }
}

constexpr CurlProfile BuildHighlight() {
  CurlProfile table{};
  constexpr Anchor anchors[] = {
      {0, 0},    {242, 0},   {243, 1},   {256, 1},  {300, 7},  {400, 30},  {500, 60},  {600, 87},
      {680, 98}, {699, 100}, {745, 100}, {800, 94}, {900, 73}, {1000, 43}, {1022, 36}, {1024, 36},
  };
  Interpolate(table, anchors);
  return table;
}

constexpr CurlProfile BuildShadow() {
  CurlProfile table{};
  // One step per 16 entries over the first part of the cylinder.
  for (int32_t i = 0; i <= 400; ++i) table[static_cast<size_t>(i)] = static_cast<float>(i / 16);
  constexpr Anchor anchors[] = {
      {400, 25}, {512, 33}, {768, 54}, {960, 77}, {1000, 86}, {1020, 94}, {1023, 97}, {1024, 100},
  };
  Interpolate(table, anchors);
  return table;
}

}  // namespace curl_detail

// How bright the flap grows across the cylinder (0..100, a percentage of the
// light): dark where the page starts to rise, full over the upper middle.
inline constexpr CurlProfile kCurlHighlightProfile = curl_detail::BuildHighlight();
// How dark the front grows as it runs up the cylinder (0..100).
inline constexpr CurlProfile kCurlShadowProfile = curl_detail::BuildShadow();

// A page position (x, y, 1); x = kCurlNoPosition for none.
struct CurlPosition {
  float x = 0.0f;
  float y = 0.0f;
  float w = 1.0f;
};
inline constexpr float kCurlNoPosition = 1e10f;

// Draws the curl. quality 2 samples bilinearly, any other value the nearest
// pixel. With hasBack set the flap shows `back` (the page itself when `back`
// has no pixels). light and shadow scale the two profiles (percent);
// flapTransparency 0 leaves the flap as it is and 100 hides it; offset is
// how far (percent) the fold has travelled; flapRadius the cylinder's
// radius in percent of the page's half diagonal; direction (degrees) the
// way the fold travels. Rows and columns beyond the smaller of the source
// and the destination are not drawn.
void RenderPageCurl(int16_t quality, int16_t hasBack, const ImageBuffer& source,
                    const ImageBuffer& back, ImageBuffer& destination, float light, float shadow,
                    float flapTransparency, float offset, float flapRadius,
                    float direction) noexcept;

class PageCurlRenderer {
 public:
  PageCurlRenderer(int16_t quality, int16_t hasBack, const ImageBuffer& source,
                   const ImageBuffer& back, ImageBuffer& destination, float light, float shadow,
                   float flapTransparency, float offset, float flapRadius,
                   float direction) noexcept;
  ~PageCurlRenderer();
  PageCurlRenderer(const PageCurlRenderer&) = delete;
  PageCurlRenderer& operator=(const PageCurlRenderer&) = delete;

  // All six per-column arrays were allocated.
  bool Ready() const noexcept;
  // Every row, with an abort poll per row. False when stopped.
  bool RenderRows() noexcept;

  // The per-row steps: geometry of row y (1-based), then the front, the
  // flap, and their composite into destination row y - 1.
  void RowGeometry(int32_t y) noexcept;
  void ShadeFront() noexcept;
  void ShadeFlap() noexcept;
  void Compose(Pixel* row) noexcept;

  // One source sample at the 1-based position (x, y): bilinear (quality 2)
  // or nearest; taps off the image read the nearest edge pixel with alpha 0.
  // NaN (or an image without pixels) gives transparent.
  static Pixel Sample(const ImageBuffer& image, int16_t quality, float x, float y) noexcept;

  // For inspection.
  uint16_t BackOpacityFactor() const noexcept { return backOpacity_; }
  float RadiusU() const noexcept { return radius_; }
  float HalfArc() const noexcept { return halfArc_; }
  float FoldPosition() const noexcept { return fold_; }
  int32_t Columns() const noexcept { return columns_; }
  const CurlPosition* FrontPositions() const noexcept { return frontPositions_; }
  const CurlPosition* FlapPositions() const noexcept { return flapPositions_; }
  const Pixel* FrontPixels() const noexcept { return frontPixels_; }
  const Pixel* FlapPixels() const noexcept { return flapPixels_; }
  const int16_t* ShadowLevels() const noexcept { return shadowLevels_; }
  const int16_t* HighlightLevels() const noexcept { return highlightLevels_; }
  // The fold frame's coordinates of a page position.
  Vector2 ToFold(float x, float y) const noexcept;

 private:
  // A fold-frame position taken back into the page; none outside the page.
  CurlPosition FromFold(double foldX, double foldY) const noexcept;
  bool InBounds(double x, double y) const noexcept;

  const ImageBuffer& source_;
  const ImageBuffer* back_;
  ImageBuffer& destination_;
  Matrix3 toFold_;
  Matrix3 fromFold_;
  bool inverted_ = false;
  CurlPosition* flapPositions_ = nullptr;
  CurlPosition* frontPositions_ = nullptr;
  Pixel* flapPixels_ = nullptr;
  Pixel* frontPixels_ = nullptr;
  int16_t* shadowLevels_ = nullptr;
  int16_t* highlightLevels_ = nullptr;
  int16_t quality_;
  [[maybe_unused]] int16_t hasBack_;
  float lightFactor_;
  float shadowFactor_;
  uint16_t backOpacity_ = 255;
  float radius_ = 0.0f;         // u
  float halfArc_ = 0.0f;        // u pi / 2
  float inverseRadius_ = 0.0f;  // 1 / u
  float fold_ = 0.0f;           // c
  float boundRight_ = 0.0f;     // W + 1
  float boundBottom_ = 0.0f;    // H + 1
  int32_t rows_ = 0;            // H + 1
  int32_t columns_ = 0;         // W + 1
};

}  // namespace korvo
