// Shapes: the kind table, names and defaults, the shape record, the plane of
// a face, the arguments the solids and the page turn hand their renderers,
// the cube's depth, face order and shadow, and empty faces.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "dve/face_set.h"
#include "engine/param_ids.h"
#include "filters/matte.h"
#include "host_interface/mem_handle.h"
#include "host_interface/param_call.h"
#include "host_interface/stream.h"
#include "tests/dve_scene/scene_fixture.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using namespace param_id;

using testing::RecordingRenderers;

// Compares a slot by its raw bits rather than as a float, so every bit of the slot must match.
uint32_t Word(const ParamValueSlot& slot) {
  uint32_t w = 0;
  slot.CopyBits(&w);
  return w;
}
using testing::Str;

// The light that SetLightPositionAndCrop sets, as the sphere's and the
// cylinder's parameters carry it in this scene.
template <typename RendererParams>
void ExpectLightOf(const RendererParams& p, Pixel colour) {
  // The light position matches fractions of the 16 x 12 output: 0.25 x 16 = 4, 0.5 x 12 = 6, 2 x
  // 16 = 32.
  EXPECT_EQ(p.ambient, 70.0f);
  EXPECT_EQ(p.diffuse, 20.0f);
  EXPECT_EQ(p.specular, 30.0f);
  EXPECT_EQ(p.lightColour, colour);
  EXPECT_EQ(p.lightX, 4.0f);
  EXPECT_EQ(p.lightY, 6.0f);
  EXPECT_EQ(p.lightZ, 32.0f);
  EXPECT_FLOAT_EQ(p.smoothness, 2.0f);
}

// Its crop, in the face's pixels.
template <typename RendererParams>
void ExpectCropOf(const RendererParams& p) {
  // In the 8 x 6 layer's pixels: 0.125 x 8 = 1, 0.5 x 6 = 3, 0.75 x 8 = 6, 1 x 6 = 6.
  EXPECT_EQ(p.cropLeft, 1.0f);
  EXPECT_EQ(p.cropTop, 3.0f);
  EXPECT_EQ(p.cropRight, 6.0f);
  EXPECT_EQ(p.cropBottom, 6.0f);
}

class ShapeTest : public testing::SceneTest {
 protected:
  // Switches track 1 to `kind` and returns the shape the track then holds.
  Shape* Use(uint8_t kind) {
    SceneTrack()->SetShapeKind(kind);
    return SceneTrack()->GetShape();
  }
  FaceSource* FaceAt(int i) { return SceneTrack()->Face(i); }
  // The light (ambient 70, diffuse 20, specular 30, `colour`, at 0.25, 0.5,
  // 2, smoothness 5), the position (0.75, 0.25) and the crop (0.125, 0.5,
  // 0.75, 1) the solid shapes' tests read.
  void SetLightPositionAndCrop(Pixel colour) {
    Set(kIdAmbient, 70.0f);
    Set(kIdDiffuse, 20.0f);
    Set(kIdSpecular, 30.0f);
    Snapshot().SetSlotPixel(kIdLightColor, colour);
    Set(kIdLightX, 0.25f);
    Set(kIdLightY, 0.5f);
    Set(kIdLightZ, 2.0f);
    Set(kIdLightFalloff, 5.0f);
    // Position 0.75 x 16 = 12 and 0.25 x 12 = 3, which give the expected centre offsets 12 - 8 = 4
    // and 3 - 6 = -3.
    Set(kIdPositionX, 0.75f);
    Set(kIdPositionY, 0.25f);
    Set(kIdCropLeft, 0.125f);
    Set(kIdCropTop, 0.5f);
    Set(kIdCropRight, 0.75f);
    Set(kIdCropBottom, 1.0f);
  }
};

// ---------------------------------------------------------------------------
// Kinds, names, defaults

TEST_F(ShapeTest, CreateShapeKnowsTheSixKindsAndNoOther) {
  struct Case {
    int32_t kind;
    const char* name;
    int16_t faces;
  };
  const Case cases[] = {{0, "Flat 3D", 1},  {1, "Cube", 6},     {2, "Sphere", 2},
                        {3, "Cylinder", 2}, {4, "PageTurn", 2}, {5, "Mask", 1}};
  for (const Case& c : cases) {
    // A null stream gives a fresh shape with its default settings.
    std::unique_ptr<Shape> shape(CreateShape(c.kind, SceneTrack(), nullptr));
    ASSERT_NE(shape, nullptr) << c.kind;
    EXPECT_EQ(shape->KindId(), c.kind);
    PString name = {0};
    shape->Name(name);
    EXPECT_EQ(Str(name), c.name);
    EXPECT_EQ(shape->FaceCount(), c.faces);
    // Every kind starts render-enabled, with extra bytes 0 and 1 both at 1.
    EXPECT_EQ(shape->RenderEnabled(), 1);
    EXPECT_EQ(shape->ExtraByte(0), 1);
    EXPECT_EQ(shape->ExtraByte(1), 1);
  }
  // Kinds past the table, negative ones included, give no shape.
  for (int32_t kind : {6, -1, 255, 1000}) {
    EXPECT_EQ(CreateShape(kind, SceneTrack(), nullptr), nullptr) << kind;
  }
}

TEST_F(ShapeTest, FaceNamesAndFacesAShapeDoesNotHave) {
  struct Case {
    int32_t kind;
    int16_t face;
    const char* name;  // null: the string is left as it was
  };
  const Case cases[] = {
      {0, 0, "Front"},  {0, 1, nullptr},   {5, 0, "Front"},  {1, 0, "Front"},  {1, 1, "Back"},
      {1, 2, "Left"},   {1, 3, "Top"},     {1, 4, "Right"},  {1, 5, "Bottom"}, {1, 6, nullptr},
      {1, -1, nullptr}, {2, 0, "Outside"}, {2, 1, "Inside"}, {2, 2, nullptr},  {3, 0, "Outside"},
      {3, 1, "Inside"}, {4, 0, "Front"},   {4, 1, "Flap"},   {4, 2, nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Shape> shape(CreateShape(c.kind, SceneTrack(), nullptr));
    PString name;
    // The string is filled first, so a call that writes nothing can be told from one that writes.
    CToPString("untouched", name, 255);
    shape->FaceName(c.face, name);
    EXPECT_EQ(Str(name), c.name ? c.name : "untouched") << c.kind << " face " << c.face;
  }
}

TEST_F(ShapeTest, ApplyDefaultsResetsTheSnapshotAndSetsEachShapesOwnValues) {
  struct Value {
    int16_t id;
    float v;
  };
  struct Case {
    int32_t kind;
    std::vector<Value> values;
  };
  const Case cases[] = {
      {0, {}},
      {5, {}},
      {1, {{19, 1.7578125f}, {18, 1.0f}, {48, 0.3296875f}, {6, 22.0f}, {7, 24.0f}, {5, -29.0f}}},
      {2, {{102, 70.0f}, {6, 40.0f}, {7, 150.0f}, {5, 10.0f}}},
      {3, {{97, 80.0f}, {99, 75.0f}, {6, 28.0f}, {7, 95.0f}}},
      {4, {{46, 50.0f}, {6, -12.0f}, {7, 8.0f}}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Shape> shape(CreateShape(c.kind, SceneTrack(), nullptr));
    ParamSnapshot snapshot;
    // Every slot gets a sentinel value and linear interpolation, so any slot that `ApplyDefaults`
    // skipped would show up.
    for (int16_t id = 0; id < kParamIdCount; ++id) {
      snapshot.SetSlotFloat(id, 12345.0f);
      snapshot.SetSlotKind(id, kInterpLinear);
    }
    shape->ApplyDefaults(snapshot);
    ParamSnapshot expected;
    expected.SetDefaults();
    // Each kind's own values are laid over the plain defaults; every other slot must equal the
    // default.
    for (const Value& v : c.values) expected.SetSlotFloat(v.id, v.v);
    for (int16_t id = 0; id < kParamIdCount; ++id) {
      EXPECT_EQ(Word(snapshot.Slot(id)), Word(expected.Slot(id))) << c.kind << " id " << id;
      // The interpolation kind is reset to 0 in every slot as well.
      EXPECT_EQ(snapshot.Slot(id).kind, 0) << c.kind << " id " << id;
    }
  }
}

// ---------------------------------------------------------------------------
// Record

TEST_F(ShapeTest, SettingsRecordRoundTripsAndRefusesOtherVersions) {
  MemHandle* handle = nullptr;
  {
    std::unique_ptr<Shape> shape(CreateShape(2, SceneTrack(), nullptr));
    // Bytes 0 and 7 carry values other than the defaults, so the round trip is visible.
    shape->Settings()[0] = 3;
    shape->Settings()[7] = 9;
    HandleStream out(&handle);
    shape->WriteSettings(out);
    ASSERT_TRUE(out.ok());
  }
  ASSERT_NE(handle, nullptr);
  // The shared module record, then 5 bytes of shape record.
  ASSERT_EQ(GetHandleSize(handle), kModuleRecordBytes + 5);
  const uint8_t* bytes = static_cast<const uint8_t*>(handle->data);
  const uint8_t shapeRecord[5] = {0, 1, 1, 1, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bytes[kModuleRecordBytes + i], shapeRecord[i]) << i;
  {
    MemoryReadStream in(handle);
    // Reading from the stream restores the settings bytes written above.
    std::unique_ptr<Shape> shape(CreateShape(2, SceneTrack(), &in));
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(shape->Settings()[0], 3);
    EXPECT_EQ(shape->Settings()[7], 9);
  }
  // Version 2 of the shape record: status 5, the bytes stay as they were.
  static_cast<uint8_t*>(handle->data)[kModuleRecordBytes + 1] = 2;
  {
    MemoryReadStream in(handle);
    std::unique_ptr<Shape> shape(CreateShape(2, SceneTrack(), &in));
    // A version it does not know leaves the stream with a format error, yet a shape is still made,
    // render-enabled as by default.
    EXPECT_EQ(in.status(), kRecordFormatErr);
    EXPECT_EQ(shape->RenderEnabled(), 1);
  }
  DisposeHandle(handle);
}

// ---------------------------------------------------------------------------
// PlaneFromQuad

TEST(PlaneFromQuadTest, UnitNormalOfTheFirstThreePoints) {
  // The normal is the unit cross product of (p1 - p0) and (p2 - p0), and `length` is its
  // magnitude: (4,0,0) x (4,3,0) = (0,0,12), so the length is 12.
  PlaneRecord r;
  r.points[0] = {0, 0, 0};
  r.points[1] = {4, 0, 0};
  r.points[2] = {4, 3, 0};
  PlaneFromQuad(r);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.normal.x, 0.0f);
  EXPECT_EQ(r.normal.y, 0.0f);
  EXPECT_EQ(r.normal.z, 1.0f);
  EXPECT_EQ(r.length, 12.0f);
  r.points[2] = {0, 0, 5};  // (4,0,0) x (0,0,5) = (0,-20,0)
  PlaneFromQuad(r);
  EXPECT_EQ(r.normal.y, -1.0f);
  EXPECT_EQ(r.length, 20.0f);
}

TEST(PlaneFromQuadTest, ADegenerateFaceHasNoNormalAndNoNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Coincident points, collinear points and non-finite coordinates each fail: the record is marked
  // invalid and its normal is zeroed.
  const Vector3 cases[][3] = {
      {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}},    // one point
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},    // on a line
      {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}},  // not a number
      {{0, 0, 0}, {inf, 0, 0}, {0, 1, 0}},  // infinite
  };
  for (const auto& c : cases) {
    PlaneRecord r;
    for (int k = 0; k < 3; ++k) r.points[k] = c[k];
    PlaneFromQuad(r);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.normal.x, 0.0f);
    EXPECT_EQ(r.normal.y, 0.0f);
    EXPECT_EQ(r.normal.z, 0.0f);
  }
}

// ---------------------------------------------------------------------------
// Renderer arguments

TEST_F(ShapeTest, SphereHandsEveryArgumentToTheRenderer) {
  RecordingRenderers rec;
  // Fields on the adapter arrive at the renderer as `p.fields` 1.
  adapter_->fields = true;
  Shape* shape = Use(2);
  shape->Settings()[0] = 3;  // wrap kind
  shape->Settings()[1] = 2;  // antialias
  shape->Settings()[3] = 1;  // specular mode
  // Size 80 reaches the renderer as 0.8. Tumble, rotate and spin are each scaled by the wrap of
  // 0.6: 40 gives 24, 10 gives 6, 150 gives 90.
  Set(kIdSphereSize, 80.0f);
  Set(kIdSphereWrap, 60.0f);  // wrap 0.6
  Set(kIdSpherePerspective, 30.0f);
  Set(kIdTumble, 40.0f);
  Set(kIdRotate, 10.0f);
  Set(kIdSpin, 150.0f);
  SetLightPositionAndCrop(Pixel(255, 10, 20, 30));
  shape->Render(false);
  // Wrap below 100 with a second face: the inside first, then the outside.
  ASSERT_EQ(rec.spheres.size(), 2u);
  EXPECT_EQ(rec.spheres[0].params.face, 1);
  EXPECT_EQ(rec.spheres[1].params.face, 0);
  const SphereParams& p = rec.spheres[1].params;
  // `ShortRect` is (top, left, bottom, right): the 8 x 6 layer as source, the 16 x 12 output as
  // destination.
  EXPECT_EQ(rec.spheres[1].sourceBounds, ShortRect(0, 0, 6, 8));
  EXPECT_EQ(rec.spheres[1].destinationBounds, ShortRect(0, 0, 12, 16));
  EXPECT_EQ(p.wrapKind, 3);
  EXPECT_FLOAT_EQ(p.size, 0.8f);
  EXPECT_FLOAT_EQ(p.wrap, 0.6f);
  EXPECT_FLOAT_EQ(p.perspective, 2.9f);  // (30 x 0.6 + 0.4 x 100) x 0.05
  EXPECT_FLOAT_EQ(p.tumble, 24.0f);      // toward the default 0
  EXPECT_FLOAT_EQ(p.rotate, 6.0f);
  EXPECT_FLOAT_EQ(p.spin, 90.0f);
  EXPECT_EQ(p.antialias, 2);
  EXPECT_EQ(p.fields, 1);
  ExpectLightOf(p, Pixel(255, 10, 20, 30));
  EXPECT_EQ(p.specularMode, 1);
  EXPECT_EQ(p.centreDx, 4.0f);   // 12 - 16 / 2
  EXPECT_EQ(p.centreDy, -3.0f);  // 3 - 12 / 2
  EXPECT_EQ(p.reservedFloat, 0.0f);
  ExpectCropOf(p);
  EXPECT_EQ(p.blendOver, 1);
  EXPECT_EQ(p.opacity, 100.0f);
  EXPECT_EQ(p.quality, 2);
  EXPECT_EQ(p.reservedPointer, nullptr);
}

TEST_F(ShapeTest, SphereWithoutInsideDrawsTheOutsideOnly) {
  RecordingRenderers rec;
  Use(2);
  Set(kIdSphereWrap, 100.0f);
  Set(kIdOpacity, 100.0f);
  Use(2)->Render(false);
  ASSERT_EQ(rec.spheres.size(), 1u);
  EXPECT_EQ(rec.spheres[0].params.face, 0);
  // Without a layer on face 1 the inside is never needed.
  // A face's pixels are fetched once per call: a second render refetches.
  rec.spheres.clear();
  Set(kIdSphereWrap, 50.0f);
  // Face 0 is marked dirty so the second render fetches it again.
  FaceAt(0)->SetDirty(true);
  // With no layer kept on face 1, the inside pass is skipped even at wrap 50.
  FaceAt(1)->SetKeep(0);
  Use(2)->Render(false);
  ASSERT_EQ(rec.spheres.size(), 1u);
  EXPECT_EQ(rec.spheres[0].params.face, 0);
}

TEST_F(ShapeTest, CylinderHandsEveryArgumentToTheRenderer) {
  RecordingRenderers rec;
  Shape* shape = Use(3);
  shape->Settings()[1] = 4;  // wrapping 4 goes to the renderer as 1
  shape->Settings()[2] = 1;  // quarter turn
  shape->Settings()[3] = 2;  // antialias
  // Scale values go over as fractions: 50 gives 0.5, 90 gives 0.9, 75 gives 0.75. Tumble and spin
  // are scaled by the wrap of 0.8: 40 gives 32, 150 gives 120. The axial shift of 0.5 gives 0.4.
  Set(kIdCylinderReserved, 50.0f);
  Set(kIdCylinderWrap, 80.0f);  // wrap 0.8
  Set(kIdTumble, 40.0f);
  Set(kIdSpin, 150.0f);
  Set(kIdCylinderRadialScale, 90.0f);
  Set(kIdCylinderAxialScale, 75.0f);
  Set(kIdCylinderPerspective, 30.0f);
  Set(kIdCylinderAxialShift, 0.5f);
  SetLightPositionAndCrop(Pixel(255, 1, 2, 3));
  Set(kIdOpacity, 100.0f);
  shape->Render(false);
  // Tumble is not 0: the inside first.
  ASSERT_EQ(rec.cylinders.size(), 2u);
  EXPECT_EQ(rec.cylinders[0].params.face, 1);
  const CylinderParams& p = rec.cylinders[1].params;
  EXPECT_EQ(p.face, 0);
  EXPECT_EQ(p.reservedFlag, 0);
  EXPECT_FLOAT_EQ(p.reserved, 0.5f);
  EXPECT_EQ(p.wrapping, 1);
  EXPECT_FLOAT_EQ(p.tumble, 32.0f);
  EXPECT_FLOAT_EQ(p.spin, 120.0f);
  EXPECT_FLOAT_EQ(p.radialScale, 0.9f);
  EXPECT_FLOAT_EQ(p.axialScale, 0.75f);
  EXPECT_FLOAT_EQ(p.perspective, 2.2f);  // (30 x 0.8 + 0.2 x 100) x 0.05
  EXPECT_FLOAT_EQ(p.wrap, 0.8f);
  EXPECT_FLOAT_EQ(p.axialDisplacement, 0.4f);
  EXPECT_EQ(p.quarterTurn, 1);
  EXPECT_EQ(p.antialias, 2);
  ExpectLightOf(p, Pixel(255, 1, 2, 3));
  EXPECT_EQ(p.specularMode, 0);
  EXPECT_EQ(p.fields, 0);
  EXPECT_EQ(p.quality, 2);
  EXPECT_EQ(p.centreDx, 4.0f);
  EXPECT_EQ(p.centreDy, -3.0f);
  ExpectCropOf(p);
  EXPECT_EQ(p.pass, 1);
  EXPECT_EQ(p.opacity, 100.0f);
  // Other wrapping settings pass through.
  rec.cylinders.clear();
  // Both faces are marked dirty so the second render fetches them again.
  FaceAt(0)->SetDirty(true);
  FaceAt(1)->SetDirty(true);
  shape->Settings()[1] = 2;
  shape->Render(false);
  ASSERT_FALSE(rec.cylinders.empty());
  EXPECT_EQ(rec.cylinders[0].params.wrapping, 2);
}

TEST_F(ShapeTest, PageTurnHandsEveryArgumentAndDrawsTheFlapThroughFaceZerosQuad) {
  RecordingRenderers rec;
  Shape* shape = Use(4);
  Set(kIdCurlLight, 60.0f);
  Set(kIdCurlShadow, 70.0f);
  // `flapTransparency` of 69 is what the renderer receives.
  Set(kIdCurlFlapOpacity, 30.7f);  // flap transparency trunc(100 - 30.7) = 69
  Set(kIdCurlRadius, 20.0f);
  Set(kIdCurlOffset, 50.0f);
  Set(kIdCurlDirection, 45.0f);
  // Face 1 a colour: its own quad would be the whole output; it lands on
  // face 0's (the 8 x 6 layer centred on the 16 x 12 output).
  FaceAt(1)->SetKind(kSourceColour);
  FaceAt(1)->SetColour(Pixel(255, 200, 0, 0));
  FaceAt(1)->SetDirty(true);
  shape->Render(false);
  ASSERT_EQ(rec.curls.size(), 1u);
  const RecordingRenderers::CurlCall& c = rec.curls[0];
  EXPECT_EQ(c.quality, 2);
  EXPECT_EQ(c.hasBack, 1);
  EXPECT_EQ(c.light, 60.0f);
  EXPECT_EQ(c.shadow, 70.0f);
  EXPECT_EQ(c.flapTransparency, 69.0f);
  EXPECT_EQ(c.offset, 50.0f);
  EXPECT_EQ(c.flapRadius, 20.0f);
  EXPECT_EQ(c.direction, 45.0f);
  EXPECT_EQ(c.destinationBounds, ShortRect(0, 0, 12, 16));
  ASSERT_EQ(c.back.size(), 16u * 12u);
  ASSERT_EQ(c.front.size(), 16u * 12u);
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      // The 8 x 6 layer centred on the 16 x 12 output starts at column (16 - 8) / 2 = 4 and row
      // (12 - 6) / 2 = 3.
      const bool inQuad = y >= 3 && y < 9 && x >= 4 && x < 12;
      const Pixel back = Pixel::FromWord(c.back[y * 16 + x]);
      const Pixel front = Pixel::FromWord(c.front[y * 16 + x]);
      if (inQuad) {
        // Colours exactly; alphas as the face's opacity and alpha leave them.
        const Pixel layer = testing::LayerPixel(0, y - 3, x - 4);
        EXPECT_GT(back.alpha, 0) << y << " " << x;
        EXPECT_EQ(back.red, 200);
        EXPECT_EQ(back.green, 0);
        EXPECT_GT(front.alpha, 0) << y << " " << x;
        EXPECT_EQ(front.red, layer.red) << y << " " << x;
        EXPECT_EQ(front.green, layer.green) << y << " " << x;
        EXPECT_EQ(front.blue, layer.blue) << y << " " << x;
      } else {
        EXPECT_EQ(back.alpha, 0) << y << " " << x;
        EXPECT_EQ(front.alpha, 0) << y << " " << x;
      }
    }
  }
}

TEST_F(ShapeTest, PageTurnWithoutEitherLayerCallsNothing) {
  RecordingRenderers rec;
  // With neither face keeping a layer, the page turn never calls the curl renderer.
  FaceAt(0)->SetKeep(0);
  FaceAt(1)->SetKeep(0);
  Use(4)->Render(false);
  EXPECT_TRUE(rec.curls.empty());
}

TEST_F(ShapeTest, SolidsAndThePageTurnDrawThroughTheEngineRenderers) {
  for (uint8_t kind : {kShapeSphere, kShapeCylinder, kShapePageTurn}) {
    // The layer is as large as the output, so the centre pixel (12, 16) lies inside whatever the
    // shape draws.
    Make(32, 24, 32, 24);
    Shape* shape = Use(kind);
    // Each shape runs at its own defaults, not at the snapshot's defaults.
    shape->ApplyDefaults(Snapshot());
    shape->Render(false);
    EXPECT_GT(Out(12, 16).alpha, 0) << int(kind);
    // The faces' images are given back.
    EXPECT_FALSE(FaceAt(0)->WorkImageBuffer().HasPixels()) << int(kind);
    EXPECT_FALSE(FaceAt(0)->SourceImage().HasPixels()) << int(kind);
    EXPECT_FALSE(FaceAt(1)->WorkImageBuffer().HasPixels()) << int(kind);
  }
}

// ---------------------------------------------------------------------------
// Empty faces

TEST_F(ShapeTest, EveryShapeToleratesEmptyFaces) {
  RecordingRenderers rec;
  for (uint8_t kind = 0; kind <= 5; ++kind) {
    Make(16, 12);
    Track* track = SceneTrack();
    track->SetShapeKind(kind);
    // All six face slots are emptied, whatever the kind's face count.
    for (int16_t i = 0; i < 6; ++i) track->Faces()->ReplaceFace(nullptr, i);
    const std::vector<uint32_t> before = OutputWords();
    track->GetShape()->Render(false);
    // The track's own pass must also leave the output as it was.
    track->RenderPass();
    EXPECT_EQ(OutputWords(), before) << int(kind);
  }
}

// ---------------------------------------------------------------------------
// Flat 3D

TEST_F(ShapeTest, FlatPlaneAtTheDefaultsShowsTheLayerInPlace) {
  // With the layer the size of the output, the defaults map each output pixel to the same layer
  // pixel.
  Make(8, 6, 8, 6);
  Use(0)->Render(false);
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(Out(y, x), testing::LayerPixel(0, y, x)) << y << x;
  }
}

TEST_F(ShapeTest, FlatPlaneDrawsShadowAndBorderOnlyWhenBothOfTheirValuesAreSet) {
  // An 8 x 6 layer on a 24 x 18 output: shadow and border fall outside it.
  auto render = [&](std::vector<std::pair<int16_t, float>> values) {
    Make(24, 18, 8, 6);
    // Border and shadow are zeroed, so the baseline shows the plane alone.
    Set(kIdBorderWidth, 0.0f);
    Set(kIdShadowIntensity, 0.0f);
    Set(kIdShadowDistance, 0.0f);
    for (auto [id, v] : values) Set(id, v);
    Use(0)->Render(false);
    return OutputWords();
  };
  const std::vector<uint32_t> plain = render({});
  EXPECT_EQ(render({{13, 60.0f}}), plain);
  EXPECT_EQ(render({{14, 50.0f}}), plain);
  // The output changes only when both ids 13 and 14 are set; the same holds for ids 10 and 11
  // below.
  EXPECT_NE(render({{13, 60.0f}, {14, 50.0f}}), plain);
  EXPECT_EQ(render({{10, 0.05f}, {11, 0.0f}}), plain);
  EXPECT_EQ(render({{10, 0.0f}, {11, 100.0f}}), plain);
  EXPECT_NE(render({{10, 0.05f}, {11, 100.0f}}), plain);
}

TEST_F(ShapeTest, FlatPlaneBehindTheCameraDrawsNothing) {
  Make(8, 6, 8, 6);
  Set(kIdDistance, -10.0f);  // the plane far behind the camera
  Use(0)->Render(false);
  for (uint32_t w : OutputWords()) EXPECT_EQ(w, kPixelTransparent.Word());
}

// ---------------------------------------------------------------------------
// Cube

class CubeShapeTest : public ShapeTest {
 protected:
  // Six colour faces on a 40 x 30 output; a cube of depth 20 seen straight
  // on: the front alone is visible.
  void SetUp() override {
    // Depth 0.5 of the 40-pixel width is the depth of 20 named above.
    Make(40, 30);
    Use(1);
    const Pixel colours[6] = {Pixel(255, 255, 0, 0),   Pixel(255, 0, 0, 255),
                              Pixel(255, 0, 255, 0),   Pixel(255, 255, 255, 0),
                              Pixel(255, 0, 255, 255), Pixel(255, 255, 0, 255)};
    for (int i = 0; i < 6; ++i) {
      FaceAt(i)->SetKind(kSourceColour);
      FaceAt(i)->SetColour(colours[i]);
      FaceAt(i)->SetDirty(true);
    }
    Set(kIdCubeDepth, 0.5f);
    Set(kIdCubeDisplacement, 0.0f);
    Set(kIdShadowIntensity, 0.0f);
  }
  // The middle of the 40 x 30 output.
  Pixel Centre() { return Out(15, 20); }
};

TEST_F(CubeShapeTest, DepthZeroOrXScaleZeroDrawsNothing) {
  for (auto [depth, xScale] : {std::pair{0.0f, 100.0f}, std::pair{0.5f, 0.0f}}) {
    Output().Fill(kPixelTransparent);
    Set(kIdCubeDepth, depth);
    Set(kIdXScale, xScale);
    SceneTrack()->GetShape()->Render(false);
    for (uint32_t w : OutputWords())
      EXPECT_EQ(w, kPixelTransparent.Word()) << depth << " " << xScale;
  }
  // Restoring both values draws the red front again, so the empty output above came from depth 0
  // or X scale 0.
  Set(kIdCubeDepth, 0.5f);
  Set(kIdXScale, 100.0f);
  SceneTrack()->GetShape()->Render(false);
  EXPECT_EQ(Centre(), Pixel(255, 255, 0, 0));
}

TEST_F(CubeShapeTest, HiddenFacesAreDrawnFirstOnlyWhenTheyCanShow) {
  // Opaque, no displacement, nothing host-fed: only the front.
  SceneTrack()->GetShape()->Render(false);
  EXPECT_EQ(Centre(), Pixel(255, 255, 0, 0));
  // Half opacity: the back shows through the front.
  Output().Fill(kPixelTransparent);
  Set(kIdOpacity, 50.0f);
  SceneTrack()->GetShape()->Render(false);
  EXPECT_GT(Centre().blue, 40);
  EXPECT_GT(Centre().red, 40);
  // Drawn first, the back lies under the front: red (front) outweighs blue.
  EXPECT_GT(Centre().red, Centre().blue);
  // A host-fed visible face makes the cube see-through as well.
  Output().Fill(kPixelTransparent);
  Set(kIdOpacity, 100.0f);
  // Only the host-fed flag changes here; opacity is back at 100.
  FaceAt(0)->SetHostFed(1);
  SceneTrack()->GetShape()->Render(false);
  EXPECT_GT(Centre().blue, 0);
}

TEST_F(CubeShapeTest, ShadowBlurStopsAtTheRowTheHostAborts) {
  // The progress callback is stored as a plain function pointer, so the lambda cannot capture; its
  // counters are statics, shared with the test body.
  static int32_t polls = 0;
  static int32_t stopAt = -1;
  PF_InData in{};
  in.inter.progress = [](PF_ProgPtr, int32_t, int32_t) -> PF_Err {
    const int32_t k = polls++;
    // Poll indices 0, 1 and 2 return 0; index 3 returns 1, so with `stopAt` 3 there are 4 polls.
    return (stopAt >= 0 && k >= stopAt) ? 1 : 0;
  };
  ParamCall call;
  call.inData = &in;
  // Installs the call so the shadow blur's progress polls reach `in.inter.progress`.
  ScopedParamCall scoped(call);
  Set(kIdShadowIntensity, 60.0f);
  Set(kIdShadowDistance, 0.1f);
  Set(kIdShadowSoftness, 50.0f);
  polls = 0;
  stopAt = 3;
  SceneTrack()->GetShape()->Render(false);
  EXPECT_EQ(polls, 4);  // the fourth row's poll stopped it
  EXPECT_TRUE(Context().Aborted());
  // A stopped render leaves the output fully transparent.
  for (uint32_t w : OutputWords()) EXPECT_EQ(w, kPixelTransparent.Word());
  // Reset so the shared static stops no later poll.
  stopAt = -1;
}

TEST_F(CubeShapeTest, ShadowLiesBesideTheCubeInTheShadowColour) {
  // Layer faces of 20 x 14: the front covers the middle of the output only.
  Make(40, 30, 20, 14);
  Use(1);
  Set(kIdCubeDepth, 0.5f);
  Set(kIdCubeDisplacement, 0.0f);
  Set(kIdShadowIntensity, 60.0f);
  Set(kIdShadowDistance, 96.0f);  // 6 output pixels on a 640-wide composition
  Set(kIdShadowAngle, 45.0f);
  Set(kIdShadowSoftness, 0.0f);
  Snapshot().SetSlotPixel(kIdShadowColor, Pixel(255, 0, 0, 0));
  SceneTrack()->GetShape()->Render(false);
  // Right of and below the front (rows 8..21, columns 10..29) the shadow
  // darkens the transparent output; above and left of it nothing.
  int shadowed = 0;
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      const Pixel p = Out(y, x);
      const bool front = y >= 8 && y < 22 && x >= 10 && x < 30;
      if (front) continue;
      if (p.alpha > 0) {
        EXPECT_TRUE(p.red == 0 && p.green == 0 && p.blue == 0) << y << " " << x;
        // At angle 45, shadow falls only to the right of or below the front.
        EXPECT_TRUE(y >= 22 || x >= 30) << y << " " << x;
        ++shadowed;
      }
    }
  }
  EXPECT_GT(shadowed, 20);
  // In wireframe there is no shadow.
  Make(40, 30, 20, 14);
  Use(1);
  Set(kIdCubeDepth, 0.5f);
  Set(kIdShadowIntensity, 60.0f);
  Set(kIdShadowDistance, 96.0f);
  // Mode 0 is the wireframe mode.
  SetRenderMode(0);
  SceneTrack()->GetShape()->Render(false);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      const Pixel p = Out(y, x);
      if (p.alpha > 0) {
        // A translucent black pixel would be shadow; none is allowed here.
        EXPECT_FALSE(p.red == 0 && p.green == 0 && p.blue == 0 && p.alpha < 255) << y << " " << x;
      }
    }
  }
}

TEST_F(CubeShapeTest, CubeShadowOpacityIsShadowTimesOpacityInBytes) {
  // A 10 x 10 outline, no offset, no blur, black: the outline's alpha is the
  // polygon's opacity trunc(60 x 100 x 255 x 0.0001) = 153, laid over the
  // transparent output in an opaque colour through the 8-bit product
  // (153 x 255) >> 8 = 152.
  Set(kIdShadowIntensity, 60.0f);
  Set(kIdShadowDistance, 0.0f);
  Set(kIdShadowSoftness, 0.0f);
  Snapshot().SetSlotPixel(kIdShadowColor,
                          Pixel(0, 0, 0, 0));  // the colour's alpha is forced to 255
  // Six points with the last corner repeated, to fill the count of 6 that is passed.
  const FloatPoint outline[6] = {{5, 5}, {5, 15}, {15, 15}, {15, 5}, {15, 5}, {15, 5}};
  auto* cube = static_cast<CubeShape*>(SceneTrack()->GetShape());
  EXPECT_TRUE(cube->DrawCubeShadow(outline, 6, false));
  // `Pixel`'s first argument is alpha.
  EXPECT_EQ(Out(10, 10), Pixel(152, 0, 0, 0));
  EXPECT_EQ(Out(2, 2), kPixelTransparent);
  // At half opacity the shadow halves too: trunc(60 x 50 x 0.0255) = 76.
  Output().Fill(kPixelTransparent);
  Set(kIdOpacity, 50.0f);
  EXPECT_TRUE(cube->DrawCubeShadow(outline, 6, false));
  // (76 x 255) >> 8 = 75.
  EXPECT_EQ(Out(10, 10).alpha, (76 * 255) >> 8);
}

// ---------------------------------------------------------------------------
// The cube shadow's sliding blur

TEST(SlidingBlurTest, MatchesTheAlphaBlurForEveryRadiusAndMode) {
  // Fake services that count progress polls and can be told to stop at one of them.
  korvo::testing::FakeServices services;
  // A fixed seed makes every trial repeatable.
  std::mt19937 rng(7);
  for (bool fields : {false, true}) {
    services.fields = fields;
    for (bool onlyNonZero : {false, true}) {
      // A negative radius, zero, and a radius far wider than the 31 x 23 image must all match the
      // plain alpha blur.
      for (int32_t radius : {-3, 0, 1, 2, 5, 17, 1000}) {
        ImageBuffer a(ShortRect(0, 0, 23, 31)), b(ShortRect(0, 0, 23, 31));
        for (int32_t y = 0; y < 23; ++y) {
          for (int32_t x = 0; x < 31; ++x) {
            // About a third of the pixels have zero alpha, so the `onlyNonZero` mode has pixels to
            // skip.
            const uint8_t v = (rng() % 3 == 0) ? 0 : static_cast<uint8_t>(rng());
            // Alpha is the first argument; the colour stays fixed so only the alpha can differ.
            a.RowPixels(y)[x] = b.RowPixels(y)[x] = Pixel(v, 1, 2, 3);
          }
        }
        BlurAlpha(a, radius, onlyNonZero);
        EXPECT_TRUE(BlurAlphaSliding(b, radius, onlyNonZero));
        for (int32_t y = 0; y < 23; ++y) {
          for (int32_t x = 0; x < 31; ++x) {
            ASSERT_EQ(a.GetPixel(y, x), b.GetPixel(y, x))
                << fields << onlyNonZero << " r " << radius << " at " << y << "," << x;
          }
        }
      }
    }
  }
}

// The blur visits only where a non-zero alpha reaches: sparse shapes in a
// larger image (clear borders on every side, shapes touching the edges,
// lone faint pixels whose averages truncate to 0) give the bytes of the
// whole-image pass and of the plain blur, with one poll per row and pass.
TEST(SlidingBlurTest, SparseShapesMatchTheWholeImagePass) {
  korvo::testing::FakeServices services;
  std::mt19937 rng(1414);
  for (int trial = 0; trial < 300; ++trial) {
    // Fields are on in about a quarter of the trials.
    services.fields = rng() % 4 == 0;
    const bool onlyNonZero = rng() % 3 == 0;
    const int32_t radii[] = {0, 1, 2, 3, 6, 11, 40};
    const int32_t radius = radii[rng() % 7];
    const int16_t w = static_cast<int16_t>(1 + rng() % 60);
    const int16_t h = static_cast<int16_t>(1 + rng() % 40);
    ImageBuffer a(ShortRect(0, 0, h, w)), b(ShortRect(0, 0, h, w)), c(ShortRect(0, 0, h, w));
    // Alpha 0 everywhere with a non-zero colour, so only the blobs carry alpha.
    a.Fill(Pixel(0, 5, 6, 7));
    const int32_t blobs = static_cast<int32_t>(rng() % 4);
    for (int32_t k = 0; k < blobs; ++k) {
      const int32_t x0 = static_cast<int32_t>(rng() % w), y0 = static_cast<int32_t>(rng() % h);
      // Blobs are clipped to the image, so they may touch its right and bottom edges.
      const int32_t x1 = std::min<int32_t>(w, x0 + 1 + static_cast<int32_t>(rng() % 12));
      const int32_t y1 = std::min<int32_t>(h, y0 + 1 + static_cast<int32_t>(rng() % 8));
      const uint32_t kind = rng() % 3;
      for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
          a.RowPixels(y)[x].alpha = kind == 0   ? 255
                                    : kind == 1 ? static_cast<uint8_t>(1 + rng() % 3)
                                                : static_cast<uint8_t>(rng());
    }
    b.CopyPixels(a);
    c.CopyPixels(a);
    services.polls = 0;
    EXPECT_TRUE(BlurAlphaSliding(b, radius, onlyNonZero));
    // Two passes, each with one poll per row, give 2 x h polls.
    EXPECT_EQ(services.polls, 2 * h);
    EXPECT_TRUE(BlurAlphaSlidingWhole(c, radius, onlyNonZero));
    BlurAlpha(a, radius, onlyNonZero);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        ASSERT_EQ(b.GetPixel(y, x), c.GetPixel(y, x))
            << "trial " << trial << " r " << radius << " at " << y << "," << x;
        ASSERT_EQ(b.GetPixel(y, x), a.GetPixel(y, x)) << "trial " << trial;
      }
    }
  }
}

// Stopped at any poll, the sparse blur leaves the image as the whole-image
// pass does.
TEST(SlidingBlurTest, SparseShapesStopWhereTheWholeImagePassStops) {
  korvo::testing::FakeServices services;
  // On a stop the image is left as it stands, so the partial results of the two passes can be
  // compared.
  services.clearOnStop = false;
  std::mt19937 rng(77);
  for (int trial = 0; trial < 200; ++trial) {
    const int16_t w = static_cast<int16_t>(1 + rng() % 30);
    const int16_t h = static_cast<int16_t>(1 + rng() % 20);
    const int32_t radius = static_cast<int32_t>(rng() % 5);
    ImageBuffer b(ShortRect(0, 0, h, w)), c(ShortRect(0, 0, h, w));
    b.Fill(Pixel(0, 0, 0, 0));
    const int32_t x0 = static_cast<int32_t>(rng() % w), y0 = static_cast<int32_t>(rng() % h);
    for (int32_t y = y0; y < std::min<int32_t>(h, y0 + 4); ++y)
      for (int32_t x = x0; x < std::min<int32_t>(w, x0 + 6); ++x)
        b.RowPixels(y)[x].alpha = static_cast<uint8_t>(rng());
    c.CopyPixels(b);
    // The stop index ranges from 0 to 2h. The top value lies past the last of the 2h polls, so
    // some trials run to the end.
    const int64_t stop = static_cast<int64_t>(rng() % (2 * h + 1));
    services.polls = 0;
    services.stopAtPoll = stop;
    const bool fast = BlurAlphaSliding(b, radius, false);
    // The count is reset so the whole-image pass stops at the same poll.
    services.polls = 0;
    const bool whole = BlurAlphaSlidingWhole(c, radius, false);
    // Both passes must also agree on whether they finished.
    ASSERT_EQ(fast, whole) << "trial " << trial;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(b.GetPixel(y, x), c.GetPixel(y, x)) << "trial " << trial << " stop " << stop;
  }
}

TEST(SlidingBlurTest, StopsAtTheRowTheHostAborts) {
  korvo::testing::FakeServices services;
  services.stopAtPoll = 5;
  services.clearOnStop = false;
  ImageBuffer image(ShortRect(0, 0, 10, 10));
  image.Fill(Pixel(255, 0, 0, 0));
  EXPECT_FALSE(BlurAlphaSliding(image, 4, false));
  // With `stopAtPoll` 5, the sixth poll stops the blur, which then returns false.
  EXPECT_EQ(services.polls, 6);
}

}  // namespace
}  // namespace korvo
