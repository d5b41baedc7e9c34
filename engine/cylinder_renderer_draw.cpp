// The cylinder renderer's drawing: the row passes (RenderRows,
// RenderRolling, and RenderBothRolling for RenderCylinderBothSides) draw
// each destination row from the grid's cells, point-sampled at each
// pixel's own corner or area-sampled over its footprint (the area samplers,
// or the crop sampler for a crop), lit, faded at the silhouette and
// composited at the opacity; the interior a run at a time on the fast road.
#include "engine/cylinder_renderer.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVO_CYLINDER_AVX2 1
#endif

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "engine/crop_sampler.h"
#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "engine/lighting.h"
#include "engine/point_sampler.h"
#include "platform/numeric.h"

namespace korvo {

// ---------------------------------------------------------------------------
// Drawing the rows

void CylinderRenderer::ClearRun(Pixel* pixels, int64_t n) const noexcept {
  if (drawPass_ == 1) return;
  for (int64_t i = 0; i < n; ++i) pixels[i] = kPixelTransparent;
}

Pixel CylinderRenderer::SamplePixel(int32_t row, int32_t column, bool leftEdge, bool rightEdge,
                                    const CylinderGridPoint*& lightPoint) const noexcept {
  Pixel out;
  FloatQuad quad;
  SampleFootprintOfKind(out, source_, quad,
                        PrepareSample(row, column, leftEdge, rightEdge, lightPoint, out, quad));
  return out;
}

int32_t CylinderRenderer::PrepareSample(int32_t row, int32_t column, bool leftEdge, bool rightEdge,
                                        const CylinderGridPoint*& lightPoint, Pixel& out,
                                        FloatQuad quad) const noexcept {
  const CylinderGridPoint* p00 = GridRow(row) + column;
  const CylinderGridPoint* p01 = p00 + 1;
  const CylinderGridPoint* p10 = GridRow(row + 1) + column;
  const CylinderGridPoint* p11 = p10 + 1;
  lightPoint = p00;
  out = kPixelTransparent;

  if (!settings_.highPath) {
    if (p00->state == kCylinderInsideCrop) pointSampler_.Sample(p00->v, p00->u, out);
    return kFootprintSampled;
  }

  // Top-left, top-right, bottom-right, bottom-left.
  const CylinderGridPoint* corner[4] = {p00, p01, p11, p10};
  int32_t inCrop = 0;
  int32_t hits = 0;
  for (const CylinderGridPoint* c : corner) {
    if (c->state == kCylinderInsideCrop) ++inCrop;
    if (c->state != kCylinderNoHit) ++hits;
  }
  if (lightPoint->state == kCylinderNoHit) {
    for (const CylinderGridPoint* c : corner) {
      if (c->state != kCylinderNoHit) {
        lightPoint = c;
        break;
      }
    }
  }
  if ((leftEdge || rightEdge) && hits < 4) {
    // A silhouette pixel has its outer corners off the cylinder, and a
    // footprint of the inner ones alone has no width. It shows the rim: the
    // source at the mean of the corners on the cylinder, which the row's
    // edge alpha then fades by the pixel's coverage.
    if (hits == 0 || inCrop != hits) return kFootprintSampled;
    double v = 0.0;
    double u = 0.0;
    for (const CylinderGridPoint* c : corner) {
      if (c->state == kCylinderNoHit) continue;
      v += c->v;
      u += c->u;
    }
    BilinearSample(static_cast<float>(v / hits - 0.5), static_cast<float>(u / hits - 0.5), source_,
                   out);
    return kFootprintSampled;
  }
  const bool missing = hits < 4;
  for (int32_t i = 0; i < 4; ++i) quad[i] = {corner[i]->v, corner[i]->u};
  if (inCrop == 4) {
    if (!cropped_) {
      return p_.wrapping == kCylinderAround || p_.wrapping == kCylinderOneWay ? kFootprintWrapped
                                                                              : kFootprintPlain;
    }
    if (!extra_) return kFootprintPlain;
    cropSampler_.SampleFootprintWrapped(out, quad);
  } else if (inCrop > 0 && !missing) {
    if (!cropped_) return kFootprintBox;
    cropSampler_.BoxAverageFootprint(out, quad);
  }
  return kFootprintSampled;
}

void CylinderRenderer::DrawPixel(Pixel& out, int32_t row, int32_t column, bool leftEdge,
                                 bool rightEdge, uint8_t edgeAlpha, const SurfaceLight& light,
                                 int32_t pass) const noexcept {
  const CylinderGridPoint* lightPoint = nullptr;
  const Pixel pixel = SamplePixel(row, column, leftEdge, rightEdge, lightPoint);
  FinishPixel(out, pixel, lightPoint, leftEdge || rightEdge, edgeAlpha, light, pass);
}

void CylinderRenderer::FinishPixel(Pixel& out, Pixel pixel, const CylinderGridPoint* lightPoint,
                                   bool edge, uint8_t edgeAlpha, const SurfaceLight& light,
                                   int32_t pass) const noexcept {
  // A transparent sample stays transparent black: light would only tint
  // colour that nobody sees.
  if (pixel.alpha != 0 && light.lightingNeeded && lightPoint &&
      lightPoint->state != kCylinderNoHit) {
    if (light.ambientOnly) {
      light.ScaleBrightness(pixel);
    } else {
      light.Illuminate(pixel,
                       SurfacePoint{lightPoint->x, lightPoint->y, lightPoint->z, lightPoint->a});
    }
  }
  if (edge && edgeAlpha != 255) pixel.alpha = static_cast<uint8_t>((edgeAlpha * pixel.alpha) >> 8);
  if (pass == 1) {
    out.OverWithOpacity(pixel, settings_.opacityByte);
  } else {
    out = pixel;
  }
}

SurfaceLightBlock CylinderRenderer::LightBlock() const noexcept {
  SurfaceLightBlock block;
  block.ambient = p_.ambient;
  block.diffuse = p_.diffuse;
  block.specular = p_.specular;
  block.colour = p_.lightColour;
  block.lightX = p_.lightX;
  block.lightY = p_.lightY;
  block.lightZ = p_.lightZ;
  block.smoothness = p_.smoothness;
  block.applyMode = p_.specularMode;
  block.centre = ShortPoint(TruncToInt16(centreRow_), TruncToInt16(centreColumn_));
  block.fields = p_.fields != 0;
  block.viewerDistance = viewerDistance_;
  block.face = p_.face;
  block.radius = radius_;
  block.displacement = axialDisplacement_;
  block.cosTumble = cosTumble_;
  block.sinTumble = sinTumble_;
  return block;
}

void CylinderRenderer::RenderRows(ImageBuffer& target) noexcept {
  if (!valid_ || aborted_ || !grid_ || !target.HasPixels()) return;
  if (residentRows_ < gridRows_) return;  // a rolling renderer draws with RenderRolling
  const SurfaceLightBlock block = LightBlock();
  SurfaceLight light(block);
  // Without its power table the light drops the highlight; the user is told.
  if (!light.Setup(block)) Host().ReportMemoryError();
  const int32_t height = std::min<int32_t>(destHeight_, target.Height());
  // Footprints near the silhouette can be large.
  const SummedAreaScope tables(source_);
  for (int32_t r = 0; r < height; ++r) {
    if (Host().CheckAbortWithImage(destination_)) {
      aborted_ = true;
      return;
    }
    DrawRow(target, r, light);
  }
}

void CylinderRenderer::RenderRolling(ImageBuffer& target) noexcept {
  if (!valid_ || aborted_ || !grid_ || !target.HasPixels()) return;
  const SurfaceLightBlock block = LightBlock();
  SurfaceLight light(block);
  if (!light.Setup(block)) Host().ReportMemoryError();
  const int32_t height = std::min<int32_t>(destHeight_, target.Height());
  if (Host().CheckAbortWithImage(destination_)) {
    aborted_ = true;
    return;
  }
  SolveRow(0);
  const SummedAreaScope tables(source_);
  sourceApart_ = RunsMayRead(source_, target);
  for (int32_t r = 0; r < height; ++r) {
    // Row r + 1 of the grid first: it may widen row r's span.
    if (Host().CheckAbortWithImage(destination_)) {
      aborted_ = true;
      return;
    }
    SolveRow(r + 1);
    if (Host().CheckAbortWithImage(destination_)) {
      aborted_ = true;
      return;
    }
    DrawRow(target, r, light);
  }
}

namespace {

// A cell's footprint from its corners' (v, u) as (v, h): top-left,
// top-right, bottom-right, bottom-left (p00 and p10 the cell's upper and
// lower left corners, each followed by its right neighbour).
inline void CellQuad(const CylinderGridPoint* p00, const CylinderGridPoint* p10,
                     FloatQuad quad) noexcept {
#if defined(KORVO_CYLINDER_AVX2)
  const __m128 upper =
      _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p00[0].v)),
                   reinterpret_cast<const __m64*>(&p00[1].v));
  const __m128 lower =
      _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(&p10[1].v)),
                   reinterpret_cast<const __m64*>(&p10[0].v));
  _mm_storeu_ps(&quad[0].v, upper);
  _mm_storeu_ps(&quad[2].v, lower);
#else
  quad[0] = {p00[0].v, p00[0].u};
  quad[1] = {p00[1].v, p00[1].u};
  quad[2] = {p10[1].v, p10[1].u};
  quad[3] = {p10[0].v, p10[0].u};
#endif
}

}  // namespace

void CylinderRenderer::DrawInterior(Pixel* out, int32_t r, int64_t from, int64_t to,
                                    const SurfaceLight& light, int32_t pass) const noexcept {
  // DrawPixel for columns from..to, a run at a time: the footprints of the
  // run are sampled together (SampleFootprints, SampleFootprintsWrapped),
  // then lit and written by FinishRun.
  constexpr int32_t kRun = kInteriorRun;
  Pixel samples[kRun];
  const CylinderGridPoint* lightPoints[kRun];
  FloatQuad quads[kRun];
  int32_t kinds[kRun];
  const bool fast = FastPaths::enabled;
  // The common cells need no PrepareSample counting: an uncropped one with
  // every corner in the crop (its kind and light point are known), and one
  // with every corner on the cylinder outside the crop (transparent).
  const bool plainCells = fast && settings_.highPath && !cropped_;
  const bool fastCells = fast && settings_.highPath;
  const int32_t wholeKind = p_.wrapping == kCylinderAround || p_.wrapping == kCylinderOneWay
                                ? kFootprintWrapped
                                : kFootprintPlain;
  const CylinderGridPoint* top = GridRow(r);
  const CylinderGridPoint* below = GridRow(r + 1);
  SurfacePoint points[kRun];  // the light points of whole cells, when lit as a run
  const bool litRun = light.lightingNeeded && !light.ambientOnly;
  for (int64_t start = from; start <= to; start += kRun) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kRun, to - start + 1));
    int32_t wholeCells = 0;
    if (plainCells) {
      // Mostly every corner of the run is in the crop: one test for the
      // run, then its cells without a test each.
      int32_t notIn = 0;
      for (int32_t k = 0; k <= n; ++k) {
        notIn |= (top[start + k].state ^ 1) | (below[start + k].state ^ 1);
      }
      if (notIn == 0) {
        WholeCells(top + start, below + start, n, lightPoints, quads, litRun ? points : nullptr);
        wholeCells = n;
      }
    }
    for (int32_t k = wholeCells; k < n; ++k) {
      const int64_t c = start + k;
      if (fastCells) {
        const CylinderGridPoint* p00 = top + c;
        const CylinderGridPoint* p10 = below + c;
        static_assert(kCylinderOutsideCrop == 0 && kCylinderInsideCrop == 1);
        if ((p00[0].state | p00[1].state | p10[0].state | p10[1].state) == 0) {
          // On the cylinder but wholly outside the crop: transparent.
          lightPoints[k] = p00;
          samples[k] = kPixelTransparent;
          kinds[k] = kFootprintSampled;
          continue;
        }
        if (plainCells && ((p00[0].state ^ 1) | (p00[1].state ^ 1) | (p10[0].state ^ 1) |
                           (p10[1].state ^ 1)) == 0) {
          // The sampler writes the sample; the corners' (v, u) are the
          // quad's (v, h), top-left, top-right, bottom-right, bottom-left.
          lightPoints[k] = p00;
          if (litRun) points[k] = SurfacePoint{p00->x, p00->y, p00->z, p00->a};
          CellQuad(p00, p10, quads[k]);
          kinds[k] = wholeKind;
          ++wholeCells;
          continue;
        }
      }
      kinds[k] = PrepareSample(r, static_cast<int32_t>(c), false, false, lightPoints[k], samples[k],
                               quads[k]);
    }
    if (wholeCells == n) {
      // One kind throughout: sampled in place, or straight into the row
      // when they are stored as they are (FinishRun would only copy them).
      Pixel* into = fast && pass == 0 && !light.lightingNeeded ? out + start : samples;
      if (wholeKind == kFootprintPlain) {
        SampleFootprints(into, source_, quads, n);
      } else {
        SampleFootprintsWrapped(into, source_, quads, n);
      }
      if (into != samples) continue;
    } else {
      SampleFootprintsByKind(samples, source_, quads, kinds, n);
    }
    // With every cell whole, points[k] is lightPoints[k]'s point.
    FinishRun(out + start, samples, lightPoints, n, light, pass,
              litRun && wholeCells == n ? points : nullptr);
  }
}

void CylinderRenderer::WholeCells(const CylinderGridPoint* top, const CylinderGridPoint* below,
                                  int32_t n, const CylinderGridPoint** lightPoints,
                                  FloatQuad* quads, SurfacePoint* points) noexcept {
  for (int32_t k = 0; k < n; ++k) {
    const CylinderGridPoint* p00 = top + k;
    const CylinderGridPoint* p10 = below + k;
    lightPoints[k] = p00;
    CellQuad(p00, p10, quads[k]);
#if defined(KORVO_CYLINDER_AVX2)
    // x, y, z, a lie together as a SurfacePoint.
    if (points) _mm_storeu_ps(&points[k].x, _mm_loadu_ps(&p00->x));
#else
    if (points) points[k] = SurfacePoint{p00->x, p00->y, p00->z, p00->a};
#endif
  }
}

void CylinderRenderer::FinishRun(Pixel* out, Pixel* samples,
                                 const CylinderGridPoint* const* lightPoints, int32_t n,
                                 const SurfaceLight& light, int32_t pass,
                                 const SurfacePoint* points) const noexcept {
  // FinishPixel of n interior pixels (no edge fade): the light of the lit
  // ones together, then the writes.
  if (!FastPaths::enabled) {
    for (int32_t k = 0; k < n; ++k) {
      FinishPixel(out[k], samples[k], lightPoints[k], false, 255, light, pass);
    }
    return;
  }
  if (light.lightingNeeded && light.ambientOnly) {
    for (int32_t k = 0; k < n; ++k) {
      const CylinderGridPoint* lp = lightPoints[k];
      if (samples[k].alpha != 0 && lp && lp->state != kCylinderNoHit) {
        light.ScaleBrightness(samples[k]);
      }
    }
  } else if (light.lightingNeeded) {
    bool opaque = points != nullptr;  // no transparent sample
    for (int32_t k = 0; k < n && opaque; ++k) opaque = samples[k].alpha != 0;
    if (opaque) {
      light.IlluminateRun(samples, points, n);  // every pixel lit: in place
    } else {
      SurfacePoint litPoints[kInteriorRun];
      int32_t index[kInteriorRun];
      Pixel lit[kInteriorRun];
      int32_t m = 0;
      for (int32_t k = 0; k < n; ++k) {
        const CylinderGridPoint* lp = lightPoints[k];
        if (samples[k].alpha == 0 || !lp || lp->state == kCylinderNoHit) continue;
        litPoints[m] = SurfacePoint{lp->x, lp->y, lp->z, lp->a};
        lit[m] = samples[k];
        index[m++] = k;
      }
      light.IlluminateRun(lit, litPoints, m);
      for (int32_t j = 0; j < m; ++j) samples[index[j]] = lit[j];
    }
  }
  if (pass == 1) {
    OverWithOpacityRun(out, samples, n, settings_.opacityByte);
  } else {
    for (int32_t k = 0; k < n; ++k) out[k] = samples[k];
  }
}

void CylinderRenderer::DrawInteriorPoints(Pixel* out, int32_t r, int64_t from, int64_t to,
                                          const SurfaceLight& light, int32_t pass) const noexcept {
  // DrawPixel for columns from..to on the point-sampled path, a run at a
  // time: each pixel is its own top-left corner's sample, lit with the run.
  Pixel samples[kInteriorRun];
  const CylinderGridPoint* lightPoints[kInteriorRun];
  const CylinderGridPoint* top = GridRow(r);
  for (int64_t start = from; start <= to; start += kInteriorRun) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(kInteriorRun, to - start + 1));
    for (int32_t k = 0; k < n; ++k) {
      const CylinderGridPoint* p00 = top + start + k;
      lightPoints[k] = p00;
      samples[k] = kPixelTransparent;
      if (p00->state == kCylinderInsideCrop) pointSampler_.Sample(p00->v, p00->u, samples[k]);
    }
    FinishRun(out + start, samples, lightPoints, n, light, pass);
  }
}

void CylinderRenderer::DrawRow(ImageBuffer& target, int32_t r, const SurfaceLight& light) noexcept {
  DrawRowInto(target.RowPixels(r), std::min<int32_t>(destWidth_, target.Width()), r, light,
              nullptr);
}

void CylinderRenderer::DrawRowInto(Pixel* out, int32_t width, int32_t r, const SurfaceLight& light,
                                   const Pixel* cover) noexcept {
  const bool pointPath = !settings_.highPath;
  const int32_t pass = drawPass_;
  const int64_t cc = centreColumn_;
  const CylinderRowEdge& edge = rows_[r];
  if (!edge.hit) {
    ClearRun(out, width);
    return;
  }
  int64_t left = -1;   // left silhouette pixel
  int64_t right = -1;  // right silhouette pixel
  int64_t from = 0;    // interior
  int64_t to = width - 1;
  if (edge.edge && edge.first < width) {
    left = edge.first;
    from = left + 1;
    const int64_t mirrored = 2 * cc - left - 1;
    bool single = false;
    if (mirrored < left) {
      to = left;  // the silhouette closes on the centre column: one pixel
      single = true;
    } else if (mirrored <= width - 1) {
      right = mirrored;
      to = mirrored - 1;
    }
    ClearRun(out, left);
    if (pointPath) {
      ClearRun(out + left, 1);
    } else {
      DrawPixel(out[left], r, static_cast<int32_t>(left), true, single, edge.alpha, light, pass);
    }
  }
  auto interior = [&](int64_t a, int64_t b) {
    if (sourceApart_ && settings_.highPath) {
      DrawInterior(out, r, a, b, light, pass);
    } else if (sourceApart_ && FastPaths::enabled) {
      DrawInteriorPoints(out, r, a, b, light, pass);
    } else {
      for (int64_t c = a; c <= b; ++c)
        DrawPixel(out[c], r, static_cast<int32_t>(c), false, false, 255, light, pass);
    }
  };
  if (!cover) {
    interior(from, to);
  } else {
    // The runs of interior pixels that the cover does not hide.
    int64_t c = from;
    while (c <= to) {
      while (c <= to && cover[c].alpha == 255) ++c;
      int64_t end = c;
      while (end <= to && cover[end].alpha != 255) ++end;
      if (c <= to) interior(c, end - 1);
      c = end;
    }
  }
  int64_t after = to + 1;
  if (right >= 0) {
    if (pointPath) {
      ClearRun(out + right, 1);
    } else {
      DrawPixel(out[right], r, static_cast<int32_t>(right), false, true, edge.alpha, light, pass);
    }
    after = right + 1;
  }
  if (after < from) after = from;
  if (after < width) ClearRun(out + after, width - after);
}

void CylinderRenderer::RenderBothRolling(CylinderRenderer& outside, ImageBuffer& target) noexcept {
  CylinderRenderer& inside = *this;
  const SurfaceLightBlock insideBlock = inside.LightBlock();
  SurfaceLight insideLight(insideBlock);
  if (!insideLight.Setup(insideBlock)) Host().ReportMemoryError();
  const SurfaceLightBlock outsideBlock = outside.LightBlock();
  SurfaceLight outsideLight(outsideBlock);
  const bool outsideLightFailed = !outsideLight.Setup(outsideBlock);
  const int32_t height = std::min<int32_t>(destHeight_, target.Height());
  const int32_t width = std::min<int32_t>(destWidth_, target.Width());
  Pixel cover[kBothSidesMaxWidth];
  // The polls are the two passes' (one, then two a row, each), in another
  // order: a host that stops at its n-th poll stops both at the n-th. The
  // outside pass would report its light's failure once the inside pass had
  // made all its polls.
  const int64_t insidePolls = 1 + 2 * static_cast<int64_t>(height);
  int64_t polls = 0;
  auto stop = [&]() {
    if (Host().CheckAbortWithImage(destination_)) {
      aborted_ = true;
      return true;
    }
    if (++polls == insidePolls && outsideLightFailed) Host().ReportMemoryError();
    return false;
  };
  if (stop()) return;
  inside.SolveRow(0);
  if (stop()) return;
  outside.SolveRow(0);
  const SummedAreaScope tables(source_);
  inside.sourceApart_ = RunsMayRead(source_, target);
  outside.sourceApart_ = inside.sourceApart_;
  for (int32_t r = 0; r < height; ++r) {
    if (stop()) return;
    inside.SolveRow(r + 1);
    if (stop()) return;
    if (stop()) return;
    outside.SolveRow(r + 1);
    if (stop()) return;
    // The outside row first (stored, not composited): where it is opaque
    // the inside is hidden and not drawn.
    outside.DrawRowInto(cover, width, r, outsideLight, nullptr);
    Pixel* out = target.RowPixels(r);
    DrawRowInto(out, width, r, insideLight, outside.settings_.opacityByte == 255 ? cover : nullptr);
    OverWithOpacityRun(out, cover, width, outside.settings_.opacityByte);
  }
}

}  // namespace korvo
