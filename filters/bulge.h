// The lens bulge: inside a circle (an ellipse when stretched) around a centre
// the image swells toward the viewer, or pinches for a negative height, with
// an optional soft ring that fades back to the untouched image. The Bulge
// plug-in and the DVE's bulge filter both render through RenderBulge.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/point_sampler.h"

namespace korvo {

// An offset from the centre as radius and angle in degrees.
struct PolarOffset {
  float radius = 0.0f;
  float angle = 0.0f;
};

PolarOffset ToPolar(float dy, float dx) noexcept;

// Maps pixel (row, column) to the place it reads in the source, flagged in
// bounds when that place lies on the source (edges included). cy and cx are the centre in pixels, h the bulge
// height and p the lens depth in pixels (p already carries +h for a positive
// height), R the radius and T the taper ring in pixels, s the stretch (not
// below 0.1) along stretchAngle degrees. Needs the atan and sine tables, and
// the pin tables when pinMode is not 0.
SamplePoint MapBulgePoint(int32_t row, int32_t column, float cy, float cx, float h, float R,
                          float p, float stretchAngle, float s, float T, uint8_t field,
                          int32_t pinMode, const PointSampler& sampler) noexcept;
// MapBulgePoint for columns first..last of one row, into out[first..last]
// (the render's way: a stage at a time over runs of columns; the same values).
void MapBulgeRow(int32_t row, int32_t first, int32_t last, float cy, float cx, float h, float R,
                 float p, float stretchAngle, float s, float T, uint8_t field, int32_t pinMode,
                 const PointSampler& sampler, SamplePoint* out) noexcept;

// Renders the bulge of `source` into `destination`.
//   height       bulge strength; positive bulges out, negative pinches
//   perspective  lens depth
//   radius       fraction of the source width
//   stretchAngle degrees, the axis of the stretch
//   stretch      axis ratio (below 0.1 counts as 0.1)
//   taper        width of the soft outer ring, percent of the radius
//   pinMode      the "Pin Mode" popup read 0-based
//   centreX/Y    fractions of the source width and height
//   antialias    0 "High", 1 "Med", 2 "Low"
//   field        1 when one field of interlaced video is rendered
//   quality      2 is best quality, anything else draft
// Images of different sizes are rendered over their common top-left area;
// the rest of the destination becomes transparent.
void RenderBulge(const ImageBuffer& source, ImageBuffer& destination, float height,
                 float perspective, float radius, float stretchAngle, float stretch, float taper,
                 int32_t pinMode, float centreX, float centreY, int32_t antialias, uint8_t field,
                 int32_t quality) noexcept;

// The Bulge's "Stretch" slider as an axis ratio: 10 doubles the axis, -10
// halves it, 0 leaves a circle.
float BulgeStretchFactor(float slider) noexcept;

}  // namespace korvo
