// Planes and cube faces reaching behind the camera: the part in front is
// drawn, with its border and shadow, and nothing of what lies behind.
// Each render is checked against rays cast from the camera through the
// output's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cube_geometry.h"
#include "engine/layer_transform.h"
#include "engine/param_ids.h"
#include "tests/dve_scene/scene_fixture.h"
#include "tests/support/camera_rays.h"
#include "tests/support/roads.h"

namespace korvo {
namespace {

using namespace param_id;

using testing::DrawOn;
using testing::EnteredFace;
using testing::kFastRoads;
using testing::Picture;
using testing::PictureOf;
using testing::RayVector;
using testing::Road;
using testing::SameOnRoadsAs;

// Layers of a smooth gradient: red grows with the column, green with the
// row, from 0 at the first to 255 at the last.
class GradientAdapter : public testing::FaceTestAdapter {
 public:
  using FaceTestAdapter::FaceTestAdapter;
  void GetLayerImage(int16_t, ImageBuffer& image) override {
    if (!image.Reallocate(ShortRect{0, 0, layerHeight, layerWidth})) return;
    for (int32_t r = 0; r < layerHeight; ++r) {
      for (int32_t c = 0; c < layerWidth; ++c) image.RowPixels(r)[c] = Gradient(r, c);
    }
  }
  Pixel Gradient(double row, double column) const {
    return Pixel(255, static_cast<uint8_t>(column * 255.0 / (layerWidth - 1)),
                 static_cast<uint8_t>(row * 255.0 / (layerHeight - 1)), 128);
  }
};

// Where the ray from the camera through an output point meets the plane
// of the layer transform (layer coordinates h, v), and whether it meets it
// in front of the camera.
struct RayHit {
  bool front = false;
  double h = 0.0, v = 0.0;
};

RayHit CastOnLayer(const LayerTransform& t, double h, double v) {
  const RayVector ex{t.m[0], t.m[1], t.m[2]};
  const RayVector ey{t.m[4], t.m[5], t.m[6]};
  const RayVector ray = testing::RayThrough(t, h, v);
  const RayVector rhs = testing::Sub(testing::Eye(t), {t.m[12], t.m[13], t.m[14]});
  // X ex + Y ey - s ray = rhs, by Cramer's rule.
  auto det = [](RayVector a, RayVector b, RayVector c) {
    return a.x * (b.y * c.z - b.z * c.y) - b.x * (a.y * c.z - a.z * c.y) +
           c.x * (a.y * b.z - a.z * b.y);
  };
  const RayVector negRay{-ray.x, -ray.y, -ray.z};
  const double D = det(ex, ey, negRay);
  RayHit hit;
  if (D == 0.0) return hit;
  hit.h = det(rhs, ey, negRay) / D;
  hit.v = det(ex, rhs, negRay) / D;
  const double s = det(ex, ey, rhs) / D;
  hit.front = s > 0.0;
  return hit;
}

struct LayerRect {
  double top, left, bottom, right;
  bool Holds(const RayHit& hit) const {
    return hit.front && hit.v >= top && hit.v <= bottom && hit.h >= left && hit.h <= right;
  }
};

// 1 when every point within 1.5 pixels of the pixel's centre is in,
// 0 when every one is out, -1 on an edge.
int Classify(const std::function<bool(double, double)>& in, int32_t y, int32_t x) {
  int inside = 0;
  for (const double dy : {-1.5, 0.0, 1.5}) {
    for (const double dx : {-1.5, 0.0, 1.5}) inside += in(x + 0.5 + dx, y + 0.5 + dy) ? 1 : 0;
  }
  return inside == 9 ? 1 : inside == 0 ? 0 : -1;
}

// Each output pixel of a width x height output by the rays through the
// half-pixel grid (h, v) = (i / 2 - 1.5, j / 2 - 1.5): 1 (inside) when every
// point of the grid within two pixels of its centre is in, 0 (outside) when
// none is, -1 on an edge.
std::vector<int8_t> ClassifyByRays(const std::function<bool(double, double)>& in, int32_t width,
                                   int32_t height) {
  const int32_t gridWidth = 2 * width + 9, gridHeight = 2 * height + 9;
  // The number of points in, summed over the rectangle before (i, j).
  std::vector<int32_t> sums(static_cast<size_t>(gridWidth + 1) * (gridHeight + 1));
  auto sum = [&](int32_t i, int32_t j) -> int32_t& {
    return sums[static_cast<size_t>(j) * (gridWidth + 1) + i];
  };
  for (int32_t j = 0; j < gridHeight; ++j) {
    for (int32_t i = 0; i < gridWidth; ++i) {
      const int hit = in(i * 0.5 - 1.5, j * 0.5 - 1.5) ? 1 : 0;
      sum(i + 1, j + 1) = hit + sum(i, j + 1) + sum(i + 1, j) - sum(i, j);
    }
  }
  std::vector<int8_t> classes(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int32_t i = 2 * x, j = 2 * y;
      const int32_t on = sum(i + 9, j + 9) - sum(i, j + 9) - sum(i + 9, j) + sum(i, j);
      classes[static_cast<size_t>(y) * width + x] = on == 81 ? 1 : on == 0 ? 0 : -1;
    }
  }
  return classes;
}

class CameraPlaneTest : public testing::SceneTest {
 protected:
  const GradientAdapter& Gradient() { return static_cast<const GradientAdapter&>(*adapter_); }

  // The DVE's turn: X Scale 300, Camera Z 0.5, Spin 40 on a 640 x 480 layer.
  void TurnPastTheCamera() {
    Make<GradientAdapter>(640, 480, 640, 480);
    Set(kIdXScale, 300.0f);
    Set(kIdCameraZ, 0.5f);
    Set(kIdSpin, 40.0f);
  }
  LayerTransform Transform() {
    LayerTransform t;
    t.BuildForLayer();
    return t;
  }
  // Against the rays' classes of the output's pixels: the gradient's
  // picture (opaque, blue 128) on every pixel inside, nothing on every pixel
  // outside. Returns the number inside.
  int ExpectThePictureWhereTheRaysSayAndNothingElse(const std::vector<int8_t>& classes,
                                                    const std::string& name, int16_t mode) {
    const int32_t width = Output().Width(), height = Output().Height();
    int inside = 0, missing = 0, stray = 0, off = 0;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const int8_t on = classes[static_cast<size_t>(y) * width + x];
        const Pixel got = Out(y, x);
        if (on == 1) {
          ++inside;
          missing += got.alpha < 250 ? 1 : 0;
          off += got.alpha >= 250 && std::abs(got.blue - 128) > 2 ? 1 : 0;
        } else if (on == 0) {
          stray += got != kPixelTransparent ? 1 : 0;
        }
      }
    }
    EXPECT_EQ(missing, 0) << name << " mode " << mode;
    EXPECT_EQ(stray, 0) << name << " mode " << mode;
    EXPECT_EQ(off, 0) << name << " mode " << mode;
    return inside;
  }
  LayerRect FaceRect() {
    FloatQuad q;
    SceneTrack()->Face(0)->FaceQuad(q);
    return {q[0].v, q[0].h, q[2].v, q[2].h};
  }
};

TEST_F(CameraPlaneTest, ATurnPastTheCameraDrawsThePartInFrontWithItsPicture) {
  TurnPastTheCamera();
  const LayerTransform t = Transform();
  // The set-up: a corner behind the camera.
  FloatQuad corners;
  SceneTrack()->Face(0)->FaceQuad(corners);
  int behind = 0;
  for (const FloatPoint& p : corners) {
    Vector3 q;
    t.TransformPoint(q, p.h, p.v, 0.0f);
    behind += t.d + q.z <= 0.0f ? 1 : 0;
  }
  ASSERT_EQ(behind, 2);
  SceneTrack()->GetShape()->Render(false);

  const LayerRect face = FaceRect();
  auto onFace = [&](double h, double v) { return face.Holds(CastOnLayer(t, h, v)); };
  int covered = 0, empty = 0;
  for (int32_t y = 0; y < 480; ++y) {
    for (int32_t x = 0; x < 640; ++x) {
      const int c = Classify(onFace, y, x);
      if (c == 1) {
        EXPECT_GE(Out(y, x).alpha, 250) << y << " " << x;
        ++covered;
      } else if (c == 0) {
        EXPECT_EQ(Out(y, x), kPixelTransparent) << y << " " << x;
        ++empty;
      }
    }
  }
  // The plane runs from its left edge near column 69 off the right of the
  // output; left of it nothing.
  EXPECT_GT(covered, 200000);
  EXPECT_GT(empty, 20000);

  // The picture. The scan converter is exact at the outline's points and
  // interpolates between them along the edges and across the rows: the
  // plane's left edge and the output's right column, next to the cut, show
  // the columns and rows the rays meet; in between the columns grow from
  // left to right along every row (a level of rounding aside), and the
  // middle row, which the turn leaves in place, keeps its row throughout.
  auto near = [](const Pixel& got, const Pixel& want, int tolerance) {
    return std::abs(got.red - want.red) <= tolerance &&
           std::abs(got.green - want.green) <= tolerance;
  };
  int ends = 0;
  for (int32_t y = 0; y < 480; ++y) {
    int previous = -1;
    int32_t first = -1;
    for (int32_t x = 0; x < 640; ++x) {
      if (Classify(onFace, y, x) != 1) continue;
      const RayHit hit = CastOnLayer(t, x + 0.5, y + 0.5);
      const Pixel want = Gradient().Gradient(hit.v, hit.h);
      const Pixel got = Out(y, x);
      const bool leftEdge = first < 0 && hit.h - face.left < 4.0;
      if (leftEdge || x == 639) {
        EXPECT_TRUE(near(got, want, 4))
            << y << " " << x << ": " << int(got.red) << " " << int(got.green) << " for "
            << int(want.red) << " " << int(want.green);
        ++ends;
      }
      if (first < 0) first = x;
      if (y == 240) {
        EXPECT_NEAR(got.green, want.green, 1) << x;
      }
      EXPECT_GE(got.red + 2, previous) << y << " " << x;
      previous = std::max<int>(previous, got.red);
    }
  }
  EXPECT_GT(ends, 400);
}

TEST_F(CameraPlaneTest, TheTurnsBorderAndShadowFollowThePartInFront) {
  TurnPastTheCamera();
  Set(kIdBorderWidth, 20.0f);
  Set(kIdBorderOpacity, 100.0f);
  Set(kIdBorderSoftness, 0.0f);  // a hard border
  const Pixel borderColour(255, 0, 0, 255);
  Snapshot().SetSlotPixel(kIdBorderColor, borderColour);
  Set(kIdShadowIntensity, 60.0f);
  Set(kIdShadowDistance, 40.0f);
  Set(kIdShadowAngle, 135.0f);  // down and to the left
  Snapshot().SetSlotPixel(kIdShadowColor, Pixel(255, 0, 0, 0));
  Set(kIdShadowSoftness, 0.0f);
  SceneTrack()->GetShape()->Render(false);

  const LayerTransform t = Transform();
  const LayerRect face = FaceRect();
  const double b = Snapshot().BorderWidthPixels();
  ASSERT_GT(b, 10.0);
  const LayerRect border{face.top - b, face.left - b, face.bottom + b, face.right + b};
  FloatPoint offset[1] = {};
  Snapshot().OffsetPointsByShadow(offset, 1);
  ASSERT_LT(offset[0].h, -10.0f);
  ASSERT_GT(offset[0].v, 10.0f);
  auto onFace = [&](double h, double v) { return face.Holds(CastOnLayer(t, h, v)); };
  auto onBorder = [&](double h, double v) { return border.Holds(CastOnLayer(t, h, v)); };
  auto onShadow = [&](double h, double v) {
    return border.Holds(CastOnLayer(t, h - offset[0].h, v - offset[0].v));
  };
  int faces = 0, borders = 0, shadows = 0, empty = 0;
  for (int32_t y = 0; y < 480; ++y) {
    for (int32_t x = 0; x < 640; ++x) {
      const int inFace = Classify(onFace, y, x);
      const int inBorder = Classify(onBorder, y, x);
      const int inShadow = Classify(onShadow, y, x);
      const Pixel got = Out(y, x);
      if (inFace == 1) {
        EXPECT_GE(got.alpha, 250) << y << " " << x;
        ++faces;
      } else if (inBorder == 1 && inFace == 0) {
        EXPECT_EQ(got, borderColour) << y << " " << x;
        ++borders;
      } else if (inShadow == 1 && inBorder == 0) {
        EXPECT_TRUE(got.alpha > 0 && got.red == 0 && got.green == 0 && got.blue == 0)
            << y << " " << x;
        ++shadows;
      } else if (inShadow == 0 && inBorder == 0) {
        EXPECT_EQ(got, kPixelTransparent) << y << " " << x;
        ++empty;
      }
    }
  }
  EXPECT_GT(faces, 150000);
  EXPECT_GT(borders, 2000);
  EXPECT_GT(shadows, 2000);
  EXPECT_GT(empty, 2000);
}

// The shadow of a plane nearly edge-on to the camera, moved down and to
// the right: below the plane's far edge it shows the whole width of the
// output, up to its left column, where the cut of the shadow's outline
// (before the move) must lie far enough out.
TEST_F(CameraPlaneTest, TheShadowOfAPlaneNearlyEdgeOnReachesEveryColumn) {
  Make<GradientAdapter>(640, 480, 640, 480);
  SceneTrack()->Face(0)->SetHostFed(1);
  Set(kIdXScale, 300.0f);
  Set(kIdYScale, 300.0f);
  Set(kIdCameraZ, 0.5f);
  Set(kIdTumble, 89.9f);
  Set(kIdShadowIntensity, 60.0f);
  Set(kIdShadowDistance, 40.0f);
  Set(kIdShadowAngle, 45.0f);  // down and to the right
  Snapshot().SetSlotPixel(kIdShadowColor, Pixel(255, 0, 0, 0));
  Set(kIdShadowSoftness, 0.0f);
  SceneTrack()->GetShape()->Render(false);
  const LayerTransform t = Transform();
  const LayerRect face = FaceRect();
  FloatPoint offset[1] = {};
  Snapshot().OffsetPointsByShadow(offset, 1);
  ASSERT_GT(offset[0].h, 20.0f);
  ASSERT_GT(offset[0].v, 20.0f);
  auto onFace = [&](double h, double v) { return face.Holds(CastOnLayer(t, h, v)); };
  auto onShadow = [&](double h, double v) {
    return face.Holds(CastOnLayer(t, h - offset[0].h, v - offset[0].v));
  };
  int shadows = 0, empty = 0, leftShadows = 0;
  for (int32_t y = 0; y < 480; ++y) {
    for (int32_t x = 0; x < 640; ++x) {
      const int inFace = Classify(onFace, y, x);
      const int inShadow = Classify(onShadow, y, x);
      const Pixel got = Out(y, x);
      if (inFace == 0 && inShadow == 1) {
        EXPECT_TRUE(got.alpha > 0 && got.red == 0 && got.green == 0 && got.blue == 0)
            << y << " " << x;
        ++shadows;
        leftShadows += x < offset[0].h ? 1 : 0;
      } else if (inFace == 0 && inShadow == 0) {
        EXPECT_EQ(got, kPixelTransparent) << y << " " << x;
        ++empty;
      }
    }
  }
  EXPECT_GT(shadows, 10000);
  EXPECT_GT(leftShadows, 500);
  EXPECT_GT(empty, 100000);
}

TEST_F(CameraPlaneTest, TheWireframeOfATurnPastTheCameraOutlinesThePartInFront) {
  TurnPastTheCamera();
  Set(kIdBorderWidth, 20.0f);  // a hard border
  Set(kIdBorderSoftness, 0.0f);
  SetRenderMode(0);
  SceneTrack()->GetShape()->Render(false);
  const LayerTransform t = Transform();
  const LayerRect face = FaceRect();
  const double b = Snapshot().BorderWidthPixels();
  const LayerRect border{face.top - b, face.left - b, face.bottom + b, face.right + b};
  auto onFace = [&](double h, double v) { return face.Holds(CastOnLayer(t, h, v)); };
  auto onBorder = [&](double h, double v) { return border.Holds(CastOnLayer(t, h, v)); };
  // Every line lies on an edge of the face or of its border; both left
  // edges are drawn down the middle row.
  int lines = 0;
  for (int32_t y = 0; y < 480; ++y) {
    for (int32_t x = 0; x < 640; ++x) {
      if (Out(y, x) == kPixelTransparent) continue;
      EXPECT_EQ(Out(y, x), kPixelWhite) << y << " " << x;
      EXPECT_TRUE(Classify(onFace, y, x) == -1 || Classify(onBorder, y, x) == -1) << y << " " << x;
      ++lines;
    }
  }
  EXPECT_GT(lines, 1000);
  int crossings = 0;
  for (int32_t x = 0; x + 1 < 640; ++x) {
    crossings += Out(240, x) != kPixelWhite && Out(240, x + 1) == kPixelWhite ? 1 : 0;
  }
  EXPECT_EQ(crossings, 2);
}

TEST_F(CameraPlaneTest, AMaskTurnedPastTheCameraCoversThePartInFront) {
  TurnPastTheCamera();
  FaceSource* face = SceneTrack()->Face(0);
  face->RenderMatte();
  const ImageBuffer& matte = Context().MatteImage();
  ASSERT_TRUE(matte.HasPixels());
  const LayerTransform t = Transform();
  const LayerRect rect = FaceRect();
  auto onFace = [&](double h, double v) { return rect.Holds(CastOnLayer(t, h, v)); };
  int covered = 0, empty = 0;
  for (int32_t y = 0; y < 480; ++y) {
    for (int32_t x = 0; x < 640; ++x) {
      const int c = Classify(onFace, y, x);
      const uint8_t alpha = matte.RowPixels(y)[x].alpha;
      if (c == 1) {
        EXPECT_GE(alpha, 250) << y << " " << x;
        ++covered;
      } else if (c == 0) {
        EXPECT_EQ(alpha, 0) << y << " " << x;
        ++empty;
      }
    }
  }
  EXPECT_GT(covered, 200000);
  EXPECT_GT(empty, 20000);
}

TEST_F(CameraPlaneTest, ATurnPastTheCameraGivesTheSameBytesOnThePlainRoad) {
  // Soft border and soft shadow, lit, in best and in draft quality; each
  // render in a fresh scene.
  for (const int16_t mode : {2, 1}) {
    auto render = [&] {
      TurnPastTheCamera();
      Set(kIdBorderWidth, 20.0f);
      Set(kIdShadowIntensity, 60.0f);
      Set(kIdShadowDistance, 40.0f);
      Set(kIdDiffuse, 80.0f);
      SetRenderMode(mode);
      SceneTrack()->GetShape()->Render(false);
      return PictureOf(Output());
    };
    const Picture plain = DrawOn(Road::kPlain, render);
    EXPECT_TRUE(SameOnRoadsAs(plain, render, kFastRoads, "the plain road")) << mode;
    int drawn = 0;
    for (const Pixel& p : plain.pixels) drawn += p == kPixelTransparent ? 0 : 1;
    EXPECT_GT(drawn, 200000) << mode;
  }
}

// Planes nearly edge-on to the camera: the near edge the guard sees is so
// near that it projects millions of pixels out. The host's own layer is
// drawn by its alpha, as the DVE's host road draws it.
TEST_F(CameraPlaneTest, APlaneNearlyEdgeOnToTheCameraCoversItsInteriorAndNothingElse) {
  struct Case {
    float tumble, xScale, cameraZ;
  };
  std::vector<Case> cases;
  for (const float tumble : {89.5f, 89.8f, 89.9f, 89.99f, 89.999f}) {
    for (const float xScale : {150.0f, 300.0f}) {
      for (const float cameraZ : {0.5f, 1.0f}) cases.push_back({tumble, xScale, cameraZ});
    }
  }
  // A turn past the camera whose nearest depth the guard's bottom corners
  // see.
  cases.push_back({-60.0f, 300.0f, 0.5f});
  // Turns whose far edge stays just in front of the camera (it reaches the
  // camera at 26.39 degrees for X Scale 300 and Camera Z 0.5, at 62.73 for
  // X Scale 300 and Camera Z 1 or X Scale 150 and Camera Z 0.5): the edge
  // projects tens of thousands to millions of pixels out.
  for (const float tumble : {26.0f, 26.3f, 26.38f, 26.385f, 26.389f, 62.7f, 62.73f, 62.733f}) {
    for (const float xScale : {150.0f, 300.0f}) {
      for (const float cameraZ : {0.5f, 1.0f}) cases.push_back({tumble, xScale, cameraZ});
    }
  }
  for (const Case& c : cases) {
    const std::string name = "Tumble " + std::to_string(c.tumble) + " X Scale " +
                             std::to_string(c.xScale) + " Camera Z " + std::to_string(c.cameraZ);
    bool reachesPast = false;
    int inside = 0;
    std::vector<int8_t> classes;
    for (const int16_t mode : {2, 1}) {
      Make<GradientAdapter>(640, 480, 640, 480);
      SceneTrack()->Face(0)->SetHostFed(1);
      Set(kIdXScale, c.xScale);
      Set(kIdYScale, c.xScale);
      Set(kIdCameraZ, c.cameraZ);
      Set(kIdTumble, c.tumble);
      SetRenderMode(mode);
      SceneTrack()->GetShape()->Render(false);
      if (mode == 2) {
        const LayerTransform t = Transform();
        const LayerRect face = FaceRect();
        classes = ClassifyByRays(
            [&](double h, double v) { return face.Holds(CastOnLayer(t, h, v)); }, 640, 480);
        FloatQuad corners;
        SceneTrack()->Face(0)->FaceQuad(corners);
        for (const FloatPoint& p : corners) {
          Vector3 q;
          t.TransformPoint(q, p.h, p.v, 0.0f);
          reachesPast = reachesPast || t.d + q.z <= 0.0f;
        }
      }
      int missing = 0, stray = 0, drawn = 0;
      inside = 0;
      for (int32_t y = 0; y < 480; ++y) {
        for (int32_t x = 0; x < 640; ++x) {
          const int8_t on = classes[static_cast<size_t>(y) * 640 + x];
          const Pixel got = Out(y, x);
          drawn += got != kPixelTransparent ? 1 : 0;
          if (on == 1) {
            ++inside;
            missing += got.alpha < 250 ? 1 : 0;
          } else if (on == 0) {
            stray += got != kPixelTransparent ? 1 : 0;
          }
        }
      }
      EXPECT_EQ(missing, 0) << name << " mode " << mode;
      EXPECT_EQ(stray, 0) << name << " mode " << mode;
      EXPECT_GE(drawn, 640) << name << " mode " << mode;
    }
    // Reaching past the camera the plane covers the top half (or, turned
    // the other way, a wedge of the bottom); in front of it, a band at most
    // a few rows high along the middle row.
    if (reachesPast) {
      EXPECT_GT(inside, 12000) << name;
    }
  }
}

// Previews and other small frames: a plane turned until a corner is just
// in front of the camera. The scan converter spreads the card's last rows
// over an outline reaching hundreds of times the frame's width out, less
// than 1/256 of a source row to each output row, and every such row must
// still be drawn. The windows open where the corner reaches the camera:
// for Tumble at sin = Camera Z x width / (scale x height / 2), for Spin at
// sin = 2 x Camera Z / scale.
TEST_F(CameraPlaneTest, APlaneWhoseCornerNearlyReachesTheCameraIsWholeOnEveryFrameSize) {
  struct Frame {
    int16_t width, height;
  };
  const Frame frames[] = {{32, 24}, {64, 48}, {128, 96}, {160, 120}, {320, 240},
                          {24, 32}, {48, 64}, {96, 128}, {120, 160}, {240, 320}};
  struct Setting {
    float xScale, cameraZ;
  };
  const Setting settings[] = {{300.0f, 0.5f}, {200.0f, 0.5f}, {300.0f, 1.0f}};
  const double before[] = {1.0, 0.3, 0.1, 0.03, 0.01, 0.003, 0.001, 0.0003, 0.0001, 0.00001};
  int64_t inside = 0;
  for (const Frame& frame : frames) {
    for (const Setting& setting : settings) {
      for (const int16_t axis : {6, 7}) {  // Tumble, Spin
        const double scale = setting.xScale / 100.0;
        const double sine = axis == 6 ? setting.cameraZ * frame.width / (scale * frame.height / 2.0)
                                      : 2.0 * setting.cameraZ / scale;
        if (sine >= 1.0) continue;
        const double edge = std::asin(sine) * 180.0 / M_PI;
        for (const double gap : before) {
          const float angle = static_cast<float>(edge - gap);
          const std::string name =
              std::to_string(frame.width) + " x " + std::to_string(frame.height) +
              (axis == 6 ? " Tumble " : " Spin ") + std::to_string(angle) + " X Scale " +
              std::to_string(setting.xScale) + " Camera Z " + std::to_string(setting.cameraZ);
          std::vector<int8_t> classes;
          for (const int16_t mode : {2, 1}) {
            Make<GradientAdapter>(frame.width, frame.height, frame.width, frame.height);
            SceneTrack()->Face(0)->SetHostFed(1);
            Set(kIdXScale, setting.xScale);
            Set(kIdYScale, setting.xScale);
            Set(kIdCameraZ, setting.cameraZ);
            Set(axis, angle);
            SetRenderMode(mode);
            if (classes.empty()) {
              const LayerTransform t = Transform();
              const LayerRect face = FaceRect();
              classes = ClassifyByRays(
                  [&](double h, double v) { return face.Holds(CastOnLayer(t, h, v)); }, frame.width,
                  frame.height);
            }
            SceneTrack()->GetShape()->Render(false);
            inside += ExpectThePictureWhereTheRaysSayAndNothingElse(classes, name, mode);
          }
        }
      }
    }
  }
  EXPECT_GT(inside, 500000);
}

// ---------------------------------------------------------------------------
// The cube

class CameraPlaneCubeTest : public CameraPlaneTest {
 protected:
  // A cube of six colour faces on a width x height output.
  void MakeColourCube(int16_t width, int16_t height) {
    Make(width, height, width, height);
    SceneTrack()->SetShapeKind(1);
    for (int i = 0; i < 6; ++i) {
      FaceSource* face = SceneTrack()->Face(i);
      face->SetKind(kSourceColour);
      face->SetColour(kColours[i]);
      face->SetDirty(true);
    }
  }
  // On a 160 x 120 output, turned by 40 degrees.
  void SetUp() override {
    MakeColourCube(160, 120);
    Set(kIdCubeDepth, 0.5f);
    Set(kIdCubeDisplacement, 0.0f);
    Set(kIdShadowIntensity, 0.0f);
    Set(kIdSpin, 40.0f);
  }
  CubeGeometry Box() {
    FloatQuad front;
    SceneTrack()->Face(0)->FaceQuad(front);
    CubeGeometry cube;
    cube.Build(front, static_cast<float>(80.0 * Get(kIdXScale) * 0.01));
    return cube;
  }
  static constexpr Pixel kColours[6] = {Pixel(255, 255, 0, 0),   Pixel(255, 0, 0, 255),
                                        Pixel(255, 0, 255, 0),   Pixel(255, 255, 255, 0),
                                        Pixel(255, 0, 255, 255), Pixel(255, 255, 0, 255)};
};

TEST_F(CameraPlaneCubeTest, TheFacesInFrontOfTheCameraAreDrawnAndNothingBehindIt) {
  struct Row {
    float positionX, xScale, cameraZ, distance;
    int crossing;  // the visible face the camera plane cuts
  };
  // Brought so near that the camera plane cuts the box while the camera
  // stays outside it: the front face across the middle, then a smaller
  // cube to the left whose right face is cut.
  const Row rows[] = {{0.5f, 100.0f, 0.3f, -0.2f, kCubeFront},
                      {0.2f, 50.0f, 0.3f, -0.3f, kCubeRight}};
  for (const Row& row : rows) {
    Output().Fill(kPixelTransparent);
    Set(kIdPositionX, row.positionX);
    Set(kIdXScale, row.xScale);
    Set(kIdCameraZ, row.cameraZ);
    Set(kIdDistance, row.distance);
    const CubeGeometry cube = Box();
    ASSERT_FALSE(cube.FaceProjects(row.crossing)) << row.crossing;
    ASSERT_TRUE(cube.FaceVisible(row.crossing)) << row.crossing;
    SceneTrack()->GetShape()->Render(false);
    int seen[kCubeFaceCount] = {}, empty = 0;
    for (int32_t y = 0; y < 120; ++y) {
      for (int32_t x = 0; x < 160; ++x) {
        int face = -3;
        bool same = true;
        for (const double dy : {-1.5, 0.0, 1.5}) {
          for (const double dx : {-1.5, 0.0, 1.5}) {
            const int f = EnteredFace(cube, x + 0.5 + dx, y + 0.5 + dy);
            ASSERT_NE(f, -2) << "the camera is outside the box";
            same = same && (face == -3 || f == face);
            face = f;
          }
        }
        if (!same) continue;
        const Pixel got = Out(y, x);
        if (face < 0) {
          EXPECT_EQ(got, kPixelTransparent) << y << " " << x;
          ++empty;
          continue;
        }
        // Opaque as the scan converter's area samples leave it.
        const Pixel want = kColours[face];
        EXPECT_TRUE(got.alpha >= 250 && got.red == want.red && got.green == want.green &&
                    got.blue == want.blue)
            << y << " " << x << " face " << face;
        ++seen[face];
      }
    }
    EXPECT_GT(seen[row.crossing], 2000) << row.crossing;
    EXPECT_GT(empty, 500) << row.crossing;
  }
}

// A thin box whose front face is nearly edge-on to a camera a little
// below it: the face reaches past the camera (or, with X Scale 150 and
// Camera Z 1, lies in front of it) and covers the lower part of the output.
TEST_F(CameraPlaneCubeTest, AFaceNearlyEdgeOnToTheCameraCoversItsInteriorAndNothingElse) {
  // Which face (or none, 6) the ray through (h, v) = (i / 2 - 1.5,
  // j / 2 - 1.5) enters, counted over the rectangle before (i, j) for each:
  // a pixel shows a face (nothing) when every point of this grid within two
  // pixels of its centre does.
  constexpr int32_t kGridWidth = 2 * 640 + 9, kGridHeight = 2 * 480 + 9;
  constexpr int32_t kKinds = kCubeFaceCount + 1;
  std::vector<int32_t> sums(static_cast<size_t>(kGridWidth + 1) * (kGridHeight + 1) * kKinds);
  auto sum = [&](int32_t i, int32_t j, int32_t kind) -> int32_t& {
    return sums[(static_cast<size_t>(j) * (kGridWidth + 1) + i) * kKinds + kind];
  };
  for (const float tumble : {89.5f, 89.8f, 89.9f, 89.99f, 89.999f}) {
    for (const float xScale : {150.0f, 300.0f}) {
      for (const float cameraZ : {0.5f, 1.0f}) {
        const std::string name = "Tumble " + std::to_string(tumble) + " X Scale " +
                                 std::to_string(xScale) + " Camera Z " + std::to_string(cameraZ);
        for (const int16_t mode : {2, 1}) {
          MakeColourCube(640, 480);
          Set(kIdCubeDepth, 0.05f);
          Set(kIdCubeDisplacement, 0.0f);
          Set(kIdShadowIntensity, 0.0f);
          Set(kIdXScale, xScale);
          Set(kIdYScale, xScale);
          Set(kIdTumble, tumble);
          Set(kIdCameraY, 260.0f / 480.0f);
          Set(kIdCameraZ, cameraZ);
          SetRenderMode(mode);
          SceneTrack()->GetShape()->Render(false);
          if (mode == 2) {
            FloatQuad front;
            SceneTrack()->Face(0)->FaceQuad(front);
            CubeGeometry cube;
            cube.Build(front, static_cast<float>(0.05 * 640.0 * xScale * 0.01));
            ASSERT_TRUE(cube.FaceVisible(kCubeFront)) << name;
            for (int32_t j = 0; j < kGridHeight; ++j) {
              for (int32_t i = 0; i < kGridWidth; ++i) {
                const int entered = EnteredFace(cube, i * 0.5 - 1.5, j * 0.5 - 1.5);
                ASSERT_NE(entered, -2) << name << ": the camera is outside the box";
                const int kind = entered < 0 ? kCubeFaceCount : entered;
                for (int k = 0; k < kKinds; ++k) {
                  sum(i + 1, j + 1, k) =
                      (k == kind ? 1 : 0) + sum(i, j + 1, k) + sum(i + 1, j, k) - sum(i, j, k);
                }
              }
            }
          }
          int wrong = 0, shown = 0, empty = 0;
          for (int32_t y = 0; y < 480; ++y) {
            for (int32_t x = 0; x < 640; ++x) {
              const int32_t i = 2 * x, j = 2 * y;
              int kind = -1;
              for (int k = 0; k < kKinds && kind < 0; ++k) {
                const int32_t n =
                    sum(i + 9, j + 9, k) - sum(i, j + 9, k) - sum(i + 9, j, k) + sum(i, j, k);
                if (n == 81) kind = k;
              }
              if (kind < 0) continue;
              const Pixel got = Out(y, x);
              if (kind == kCubeFaceCount) {
                wrong += got != kPixelTransparent ? 1 : 0;
                ++empty;
                continue;
              }
              const Pixel want = kColours[kind];
              wrong += got.alpha >= 250 && got.red == want.red && got.green == want.green &&
                               got.blue == want.blue
                           ? 0
                           : 1;
              ++shown;
            }
          }
          EXPECT_EQ(wrong, 0) << name << " mode " << mode;
          EXPECT_GT(shown, 3000) << name << " mode " << mode;
          EXPECT_GT(empty, 100000) << name << " mode " << mode;
        }
      }
    }
  }
}

// A thin box (Cube Depth 1) whose front face, a picture, turns until its
// far edge is just in front of the camera: the edge projects hundreds of
// thousands of pixels out, and the best quality's footprints along it are
// far thinner than the box filter's 1/256-pixel steps. Solid faces lose
// none; the host's own layer is drawn by its alpha.
TEST_F(CameraPlaneCubeTest, APictureFaceWhoseEdgeIsJustInFrontOfTheCameraCoversItsInterior) {
  for (const float tumble : {26.3f, 26.38f}) {
    const std::string name = "Tumble " + std::to_string(tumble);
    Make<GradientAdapter>(640, 480, 640, 480);
    SceneTrack()->SetShapeKind(1);
    SceneTrack()->Face(0)->SetHostFed(1);
    for (int i = 1; i < 6; ++i) {
      FaceSource* face = SceneTrack()->Face(i);
      face->SetKind(kSourceColour);
      face->SetColour(kColours[i]);
      face->SetDirty(true);
    }
    Set(kIdCubeDepth, 0.01f);
    Set(kIdCubeDisplacement, 0.0f);
    Set(kIdShadowIntensity, 0.0f);
    Set(kIdDistance, 0.0f);
    Set(kIdSpin, 0.0f);
    Set(kIdXScale, 300.0f);
    Set(kIdYScale, 300.0f);
    Set(kIdCameraZ, 0.5f);
    Set(kIdTumble, tumble);
    SetRenderMode(2);
    SceneTrack()->GetShape()->Render(false);
    FloatQuad front;
    SceneTrack()->Face(0)->FaceQuad(front);
    CubeGeometry cube;
    cube.Build(front, static_cast<float>(Get(kIdCubeDepth) * 640.0 * Get(kIdXScale) * 0.01));
    // The set-up: the front face projects whole, a corner far beyond the
    // output.
    ASSERT_TRUE(cube.FaceVisible(kCubeFront)) << name;
    ASSERT_TRUE(cube.FaceProjects(kCubeFront)) << name;
    FloatQuad projected;
    Vector3 corners[4];
    cube.FaceQuad(kCubeFront, projected, corners);
    double reach = 0.0;
    for (const FloatPoint& p : projected) {
      reach =
          std::max({reach, std::abs(static_cast<double>(p.h)), std::abs(static_cast<double>(p.v))});
    }
    EXPECT_GT(reach, 1.0e5) << name;
    // Every pixel whose points within two pixels of its centre all enter
    // the box by the front face shows the picture (blue 128), not the back
    // face drawn under it (the host's layer makes the box see-through).
    int inside = 0, missing = 0;
    for (int32_t y = 0; y < 480; ++y) {
      for (int32_t x = 0; x < 640; ++x) {
        bool onFront = true;
        for (int dy = -4; dy <= 4 && onFront; ++dy) {
          for (int dx = -4; dx <= 4 && onFront; ++dx) {
            onFront = EnteredFace(cube, x + 0.5 + dx * 0.5, y + 0.5 + dy * 0.5) == kCubeFront;
          }
        }
        if (!onFront) continue;
        ++inside;
        const Pixel got = Out(y, x);
        missing += got.alpha >= 250 && std::abs(got.blue - 128) <= 2 ? 0 : 1;
      }
    }
    EXPECT_EQ(missing, 0) << name;
    EXPECT_EQ(inside, 640 * 480) << name;  // the face fills the output
  }
}

// The Cube on small frames, its six faces showing the picture: turned
// until its nearest corner is just in front of the camera, the box covers
// what the rays from the camera meet and nothing else, in both qualities.
TEST_F(CameraPlaneCubeTest, ABoxWhoseCornerNearlyReachesTheCameraIsWholeOnEveryFrameSize) {
  struct Frame {
    int16_t width, height;
  };
  const Frame frames[] = {{32, 24}, {64, 48}, {128, 96}, {320, 240},
                          {24, 32}, {48, 64}, {120, 160}};
  struct Setting {
    float xScale, cameraZ, spin, depth;
  };
  const Setting settings[] = {{300.0f, 0.5f, 26.0f, 1.0f},  {200.0f, 0.5f, 0.0f, 1.0f},
                              {300.0f, 1.0f, 26.0f, 1.0f},  {300.0f, 0.5f, 0.0f, 0.05f},
                              {300.0f, 0.5f, 26.0f, 0.05f}, {200.0f, 1.0f, 0.0f, 0.05f}};
  const double before[] = {1.0, 0.3, 0.1, 0.03, 0.01, 0.003, 0.001, 0.0001, 0.00001};
  int64_t inside = 0;
  for (const Frame& frame : frames) {
    for (const Setting& setting : settings) {
      auto setUp = [&](float tumble, int16_t mode) {
        Make<GradientAdapter>(frame.width, frame.height, frame.width, frame.height);
        SceneTrack()->SetShapeKind(1);
        for (int i = 0; i < 6; ++i) SceneTrack()->Face(i)->SetHostFed(1);
        Set(kIdCubeDepth, setting.depth);
        Set(kIdDistance, 0.0f);
        Set(kIdCubeDisplacement, 0.0f);
        Set(kIdShadowIntensity, 0.0f);
        Set(kIdXScale, setting.xScale);
        Set(kIdYScale, setting.xScale);
        Set(kIdCameraZ, setting.cameraZ);
        Set(kIdSpin, setting.spin);
        Set(kIdTumble, tumble);
        SetRenderMode(mode);
      };
      auto box = [&]() {
        FloatQuad front;
        SceneTrack()->Face(0)->FaceQuad(front);
        CubeGeometry cube;
        cube.Build(front,
                   static_cast<float>(Get(kIdCubeDepth) * frame.width * Get(kIdXScale) * 0.01));
        return cube;
      };
      // The nearest corner's depth (d + z) at a Tumble, and the Tumble at
      // which it reaches the camera, by halving.
      auto nearest = [&](double tumble) {
        setUp(static_cast<float>(tumble), 2);
        const CubeGeometry cube = box();
        double least = HUGE_VAL;
        for (const auto& face : cube.faces) {
          for (const Vector3& p : face) least = std::min(least, double{cube.transform.d} + p.z);
        }
        return least;
      };
      double lo = 0.0, hi = 90.0;
      if (!(nearest(lo) > 0.0) || !(nearest(hi) <= 0.0)) continue;
      for (int k = 0; k < 60; ++k) {
        const double mid = (lo + hi) / 2.0;
        (nearest(mid) > 0.0 ? lo : hi) = mid;
      }
      for (const double gap : before) {
        const float tumble = static_cast<float>(lo - gap);
        const std::string name =
            std::to_string(frame.width) + " x " + std::to_string(frame.height) + " Tumble " +
            std::to_string(tumble) + " X Scale " + std::to_string(setting.xScale) + " Camera Z " +
            std::to_string(setting.cameraZ) + " Spin " + std::to_string(setting.spin) + " Depth " +
            std::to_string(setting.depth);
        std::vector<int8_t> classes;
        for (const int16_t mode : {2, 1}) {
          setUp(tumble, mode);
          if (classes.empty()) {
            const CubeGeometry cube = box();
            classes =
                ClassifyByRays([&](double h, double v) { return EnteredFace(cube, h, v) >= 0; },
                               frame.width, frame.height);
          }
          SceneTrack()->GetShape()->Render(false);
          inside += ExpectThePictureWhereTheRaysSayAndNothingElse(classes, name, mode);
        }
      }
    }
  }
  EXPECT_GT(inside, 100000);
}

TEST_F(CameraPlaneCubeTest, ABoxCutByTheCameraPlaneCastsTheShadowOfItsPartInFront) {
  Set(kIdPositionX, 0.2f);
  Set(kIdXScale, 50.0f);
  Set(kIdCameraZ, 0.3f);
  Set(kIdDistance, -0.3f);
  Set(kIdShadowIntensity, 60.0f);
  Set(kIdShadowDistance, 60.0f);
  Set(kIdShadowAngle, 45.0f);  // down and to the right
  Set(kIdShadowSoftness, 0.0f);
  Snapshot().SetSlotPixel(kIdShadowColor, Pixel(255, 0, 0, 0));
  const CubeGeometry cube = Box();
  FloatPoint table[kCubeOutlinePoints];
  ASSERT_FALSE(cube.SilhouetteOutline(table));
  FloatPoint offset[1] = {};
  Snapshot().OffsetPointsByShadow(offset, 1);
  ASSERT_GT(offset[0].h, 5.0f);
  ASSERT_GT(offset[0].v, 5.0f);
  SceneTrack()->GetShape()->Render(false);
  int shadowed = 0, empty = 0;
  for (int32_t y = 0; y < 120; ++y) {
    for (int32_t x = 0; x < 160; ++x) {
      int onBox = 0, onShadow = 0;
      for (const double dy : {-1.5, 0.0, 1.5}) {
        for (const double dx : {-1.5, 0.0, 1.5}) {
          const double h = x + 0.5 + dx, v = y + 0.5 + dy;
          onBox += EnteredFace(cube, h, v) >= 0 ? 1 : 0;
          onShadow += EnteredFace(cube, h - offset[0].h, v - offset[0].v) >= 0 ? 1 : 0;
        }
      }
      const Pixel got = Out(y, x);
      if (onBox == 0 && onShadow == 9) {
        EXPECT_TRUE(got.alpha > 0 && got.red == 0 && got.green == 0 && got.blue == 0)
            << y << " " << x;
        ++shadowed;
      } else if (onBox == 0 && onShadow == 0) {
        EXPECT_EQ(got, kPixelTransparent) << y << " " << x;
        ++empty;
      }
    }
  }
  EXPECT_GT(shadowed, 300);
  EXPECT_GT(empty, 3000);
}

}  // namespace
}  // namespace korvo
