// Where a face lies: its rectangle on the output, the cropped source
// rectangle and the orientation that lays it on the face, and the tests that
// decide whether a face can be copied rectangle to rectangle.
#include <cmath>

#include "dve/face_source.h"
#include "dve/face_source_env.h"
#include "engine/layer_transform.h"
#include "platform/numeric.h"

namespace korvo {

using namespace face_env;

namespace {

// The crop fractions of the track snapshot: left, top, right, bottom.
struct CropFractions {
  double left, top, right, bottom;
};

CropFractions Crop() noexcept {
  return {Param(kIdCropLeft), Param(kIdCropTop), Param(kIdCropRight), Param(kIdCropBottom)};
}

void SetQuad(FloatQuad out, double top, double left, double bottom, double right) noexcept {
  const float t = SaturatingToFloat(top);
  const float l = SaturatingToFloat(left);
  const float b = SaturatingToFloat(bottom);
  const float r = SaturatingToFloat(right);
  out[0] = {t, l};
  out[1] = {t, r};
  out[2] = {b, r};
  out[3] = {b, l};
}

bool IsWhole(float x) noexcept { return std::trunc(x) == x; }

int16_t SaturatedSum(int32_t a, int32_t b) noexcept {
  return SaturatingTrunc<int16_t>(static_cast<double>(a) + b);
}

}  // namespace

void OrientQuad(int16_t orientation, const FloatPoint& topLeft, const FloatPoint& topRight,
                const FloatPoint& bottomRight, const FloatPoint& bottomLeft,
                FloatQuad out) noexcept {
  // For each orientation, the source corner laid on the face's top-left,
  // top-right, bottom-right and bottom-left corners.
  const FloatPoint* corners[4] = {&topLeft, &topRight, &bottomRight, &bottomLeft};
  static constexpr int kOrder[6][4] = {
      {0, 1, 2, 3},  // as is
      {1, 0, 3, 2},  // mirrored left to right
      {3, 2, 1, 0},  // flipped top to bottom
      {2, 3, 0, 1},  // turned by 180 degrees
      {3, 0, 1, 2},  // a quarter turn clockwise
      {1, 2, 3, 0},  // a quarter turn counter-clockwise
  };
  const int row = (orientation >= 0 && orientation < 6) ? orientation : 0;
  FloatPoint ordered[4];
  for (int i = 0; i < 4; ++i) ordered[i] = *corners[kOrder[row][i]];
  for (int i = 0; i < 4; ++i) out[i] = ordered[i];
}

ShortRect QuadCornerRect(const FloatQuad quad) noexcept {
  return {SaturatingTrunc<int16_t>(quad[0].v), SaturatingTrunc<int16_t>(quad[0].h),
          SaturatingTrunc<int16_t>(quad[2].v), SaturatingTrunc<int16_t>(quad[2].h)};
}

void FaceSource::FaceQuad(FloatQuad out) noexcept {
  Update();
  const bool fields = RendersFields();
  const double width = OutputWidth();
  const double height = fields ? 2.0 * OutputHeight() : OutputHeight();
  ShortRect bounds;
  SourceBounds(bounds);
  const double sw = bounds.Width();
  const double sh = fields ? 2.0 * bounds.Height() : bounds.Height();
  // The source is centred on the output, then cropped.
  const double ox = (width - sw) * 0.5;
  const double oy = (height - sh) * 0.5;
  const CropFractions crop = Crop();
  SetQuad(out, oy + crop.top * sh, ox + crop.left * sw, oy + crop.bottom * sh,
          ox + crop.right * sw);
}

void FaceSource::BorderQuad(FloatQuad out) noexcept {
  FloatQuad face;
  FaceQuad(face);
  const double b = BorderWidthPixels();
  SetQuad(out, face[0].v - b, face[0].h - b, face[2].v + b, face[2].h + b);
}

void FaceSource::TextureQuad(FloatQuad out) noexcept {
  ShortRect bounds;
  SourceBounds(bounds);
  const double sw = bounds.Width();
  const double sh = bounds.Height();
  const CropFractions crop = Crop();
  const float xl = SaturatingToFloat(bounds.left + crop.left * sw);
  const float xr = SaturatingToFloat(bounds.left + crop.right * sw);
  const float yt = SaturatingToFloat(bounds.top + crop.top * sh);
  const float yb = SaturatingToFloat(bounds.top + crop.bottom * sh);
  OrientQuad(orientation_, FloatPoint{yt, xl}, FloatPoint{yt, xr}, FloatPoint{yb, xr},
             FloatPoint{yb, xl}, out);
}

bool FaceSource::PlaceQuad(const LayerTransform& transform, FloatQuad quad, const ClipGuard& guard,
                           ClippedQuad& clipped) noexcept {
  clipped.count = 0;
  Vector3 corners[4];
  for (int k = 0; k < 4; ++k) transform.TransformPoint(corners[k], quad[k].h, quad[k].v, 0.0f);
  if (transform.MapQuad(quad) && !ReachesFarBeyond(quad, 4)) return true;
  FloatQuad textureQuad;
  TextureQuad(textureQuad);
  transform.ClipQuadToGuard(corners, textureQuad, guard, clipped);
  return false;
}

namespace {

// A crop edge in whole pixels, truncated. A fraction is the float nearest
// to n / size, which may land a hair below n: within 1/1024 of a pixel it
// counts as n, so the feathered edge and the drawn edge are the same pixel.
int32_t CropEdge(double fraction, double size) noexcept {
  constexpr double kFloatNoise = 1.0 / 1024.0;
  return TruncToInt32(fraction * size + kFloatNoise);
}

}  // namespace

void FaceSource::CropRect(ShortRect& out) noexcept {
  ShortRect bounds;
  SourceBounds(bounds);
  const double sw = bounds.Width();
  const double sh = bounds.Height();
  const CropFractions crop = Crop();
  out = {SaturatedSum(bounds.top, CropEdge(crop.top, sh)),
         SaturatedSum(bounds.left, CropEdge(crop.left, sw)),
         SaturatedSum(bounds.top, CropEdge(crop.bottom, sh)),
         SaturatedSum(bounds.left, CropEdge(crop.right, sw))};
}

void FaceSource::WorkQuad(FloatQuad out) const noexcept {
  SetQuad(out, 0.0, 0.0, work_.Height(), work_.Width());
}

bool FaceSource::DiffersFromOutput(const FloatQuad quad) const noexcept {
  const float w = static_cast<float>(OutputWidth());
  const float h = static_cast<float>(OutputHeight());
  const bool same = quad[0].v == 0.0f && quad[0].h == 0.0f && quad[1].v == 0.0f && quad[1].h == w &&
                    quad[2].v == h && quad[2].h == w && quad[3].v == h && quad[3].h == 0.0f;
  return !same;
}

bool FaceSource::NeedsMapping(const FloatQuad quad, const FloatQuad textureQuad) const noexcept {
  if (Param(kIdXScale) != 100.0f || Param(kIdYScale) != 100.0f || Param(kIdDistance) != 0.0f ||
      Param(kIdSpin) != 0.0f || Param(kIdTumble) != 0.0f || Param(kIdRotate) != 0.0f) {
    return true;
  }
  if (quad[0].v != quad[1].v || quad[2].v != quad[3].v || quad[0].h != quad[3].h ||
      quad[1].h != quad[2].h) {
    return true;
  }
  for (const FloatPoint* q : {quad, textureQuad}) {
    if (!IsWhole(q[0].h) || !IsWhole(q[0].v) || !IsWhole(q[2].h) || !IsWhole(q[2].v)) return true;
  }
  return orientation_ != kOrientAsIs || faceIndex_ != 0;
}

}  // namespace korvo
