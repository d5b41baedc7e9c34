// In-place operations that make or shape an image's alpha plane: colour keys,
// matte-colour removal, an alpha box blur, a shaded bevel and a feathered
// rectangle matte with square or rounded corners. All are plain functions;
// the field query and the progress call go through the bound host services.
//
// Rectangles are in the image's pixel coordinates counted from its top-left
// pixel; bottom and right are exclusive except for the ring rectangles of the
// outlines, whose four lines lie on their own coordinates.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo {

// Corner styles of SoftRectMatte; any other value draws no rings.
enum CornerStyle : int16_t {
  kCornerSquare = 0,
  kCornerRound = 1,
};

// Alpha 0 where |R - KR| + |G - KG| + |B - KB| <= trunc(tolerance) * 6,
// else 255; inverted on request. Colours stay.
void KeyByColourDistance(ImageBuffer& image, Pixel key, float tolerance, bool invert) noexcept;

// The Chroma keyer: takes the key colour's share out of every pixel and
// keeps the rest as a partly transparent foreground. The six values are the
// effect's sliders (0..200, black 0..100). Invert changes only the colours.
void KeyWithSpillSuppression(ImageBuffer& image, Pixel key, bool invert, float blue, float density,
                             float green, float red, float lightness, float black) noexcept;

// Un-mixes the matte colour from semi-transparent pixels.
void RemoveMatteColour(ImageBuffer& image, Pixel matte) noexcept;

// Alpha 255 where the colour's length differs from the key's by at least
// tolerance percent of 255 (over the square root of 2), else 0.
void KeyByMagnitudeDistance(ImageBuffer& image, Pixel key, float tolerance, bool invert) noexcept;

// Alpha 255 where the colour is at least as long as the key, else 0.
void KeyByMagnitude(ImageBuffer& image, Pixel key, bool invert) noexcept;

// Alpha 0 where the colour points the key's way (cosine above
// 1 - value / 1000), else a falloff by the difference in length.
void KeyByDirection(ImageBuffer& image, Pixel key, float value, bool invert) noexcept;

// Removes one pixel from the edge of every opaque area. Reports the memory
// error and leaves the image alone when its mask cannot be had.
void ErodeMatte(ImageBuffer& image) noexcept;

// Box average of the alpha plane, in place (each average sees the new values
// before it), horizontally over 2 * radius either side, then vertically
// (half that when fields are rendered).
void BlurAlpha(ImageBuffer& image, int32_t radius, bool onlyNonZero) noexcept;
// The same averages from running window sums, so the cost does not grow
// with the radius; polls the host once per row and stops there when asked
// (false; the image is then partly blurred).
bool BlurAlphaSliding(ImageBuffer& image, int32_t radius, bool onlyNonZero) noexcept;
// The same, every row and column visited: the plain road BlurAlphaSliding
// is held to (it visits only where a non-zero alpha reaches).
bool BlurAlphaSlidingWhole(ImageBuffer& image, int32_t radius, bool onlyNonZero) noexcept;

// Multiplies R, G and B on the rectangle's border by a factor per side.
void ShadeRectEdges(ImageBuffer& image, ShortRect rect, float left, float top, float right,
                    float bottom) noexcept;

// A shaded frame of trunc(depth) + 1 rings lit from the angle (degrees).
void DrawBevel(ImageBuffer& image, ShortRect rect, float depth, float amount, float angle) noexcept;

// Feathers alpha from the outer rectangle inwards; the widths are fractions
// of the image height.
void SoftRectMatte(ImageBuffer& image, ShortRect outer, int16_t cornerStyle, bool multiply,
                   bool invert, float left, float top, float right, float bottom) noexcept;

// One ring of the feathered matte: value v by the matte law on the ring's
// four lines, limited to the outer rectangle and the image.
void DrawRectMatteOutline(ImageBuffer& image, bool multiply, bool invert, ShortRect outer,
                          ShortRect ring, uint8_t v) noexcept;

// Corner points of the inner rectangle: top-left, top-right, bottom-right,
// bottom-left, each (row, column).
struct MatteCorners {
  ShortPoint topLeft;
  ShortPoint topRight;
  ShortPoint bottomRight;
  ShortPoint bottomLeft;
};

// A ring with rounded corners: arcs of the radius round the corners, then
// the straight lines between them.
void DrawRoundRectMatteOutline(ImageBuffer& image, bool multiply, bool invert, ShortRect outer,
                               ShortRect ring, uint8_t v, int32_t radius,
                               const MatteCorners& corners) noexcept;

// The points of four quarter circles of radius r round the corners (moved
// one pixel inwards), as (row, column). The list is allocated with
// AllocBytes and freed by the caller with FreeBytes; 0 points and a null
// list when r is not positive or the list cannot be had.
int32_t MidpointCirclePoints(int32_t r, const MatteCorners& corners, ShortPoint** points) noexcept;

}  // namespace korvo
