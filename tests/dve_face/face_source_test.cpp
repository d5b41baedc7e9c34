// Face sources: kinds by track, the face record's versions, the geometry
// and orientation table, the routes of DrawFace, the update rules, border,
// shadow and matte drawing, and names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dve/effect_context.h"
#include "dve/face_source.h"
#include "dve/keyframe_list.h"
#include "dve/ordered_list.h"
#include "dve/track.h"
#include "engine/param_ids.h"
#include "filters/matte.h"
#include "dve/source_file_ref.h"
#include "host_interface/mem_handle.h"
#include "host_interface/pstring.h"
#include "host_interface/stream.h"
#include "platform/bitmap_resource.h"
#include "tests/dve_face/face_test_adapter.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using namespace param_id;

using testing::FaceTestAdapter;
using testing::LayerPixel;

class FaceSourceTest : public ::testing::Test {
 protected:
  // An effect context over an output of w x h whose host layers are
  // layerWidth x layerHeight; the track snapshot holds the defaults.
  void Make(int16_t w, int16_t h, int16_t layerWidth, int16_t layerHeight, int16_t inputLayers = 1,
            bool fields = false) {
    // Dropping the context first means it never outlasts the adapter it was built over, which the
    // next line replaces.
    context_.reset();
    adapter_ = std::make_unique<FaceTestAdapter>(w, h);
    adapter_->layerWidth = layerWidth;
    adapter_->layerHeight = layerHeight;
    adapter_->inputLayers = inputLayers;
    adapter_->fields = fields;
    context_.emplace(*adapter_);
    // Each test starts from default parameter values on snapshot 0; the Set calls in a test then
    // override single slots of that same snapshot.
    Snapshot().SetDefaults();
  }

  // services_ is the last member, so it would be destroyed before context_; resetting here makes
  // the context go while the services still exist.
  void TearDown() override { context_.reset(); }

  // Every Set and SetSlotPixel in these tests writes to snapshot 0, the one Make resets to
  // defaults.
  ParamSnapshot& Snapshot() { return context_->Snapshot(0); }
  void Set(int16_t id, float v) { Snapshot().SetSlotFloat(id, v); }
  ImageBuffer& Output() { return context_->OutputImage(); }
  // Arguments are (row, column), matching RowPixels, so Out(3, 4) is row 3, column 4.
  Pixel Out(int32_t row, int32_t column) { return Output().RowPixels(row)[column]; }

  void FillOutput(Pixel p) { Output().Fill(p); }

  // Flattens the output row by row into packed words, so a before/after check or a check that two
  // draws match is one vector comparison.
  std::vector<uint32_t> OutputWords() {
    std::vector<uint32_t> words;
    for (int32_t r = 0; r < Output().Height(); ++r) {
      for (int32_t c = 0; c < Output().Width(); ++c) words.push_back(Out(r, c).Word());
    }
    return words;
  }

  // These three settings together give render mode 0, the wireframe mode the outline and
  // soft-shape tests rely on; the ASSERT stops the test at once if that combination yields another
  // mode.
  void RenderInWireframe() {
    RenderSettings settings;
    context_->GetSettings(&settings);
    settings.preview = 1;
    settings.askHostQuality = 0;
    settings.draftPreview = 0;
    context_->SetSettings(&settings);
    ASSERT_EQ(context_->RenderMode(), 0);
  }

  std::unique_ptr<FaceTestAdapter> adapter_;
  std::optional<EffectContext> context_;
  ScopedDveServices services_;
};

// Points are compared with exact float equality, v (row) before h (column), for as many points as
// `expected` lists; a shorter list leaves the remaining corners unchecked.
void ExpectQuad(const FloatQuad quad, std::initializer_list<FloatPoint> expected) {
  int i = 0;
  for (const FloatPoint& p : expected) {
    EXPECT_EQ(quad[i].v, p.v) << "point " << i;
    EXPECT_EQ(quad[i].h, p.h) << "point " << i;
    ++i;
  }
}

// Reads a length-prefixed string: byte 0 is the character count and the characters follow, so a
// count of 0 gives an empty string.
std::string Text(const uint8_t* pstring) {
  return std::string(reinterpret_cast<const char*>(pstring + 1), pstring[0]);
}

// True only when all four channels are within the tolerance, for draws whose blending can round a
// channel off by a step or two.
bool Near(Pixel a, Pixel b, int tolerance) {
  return std::abs(a.alpha - b.alpha) <= tolerance && std::abs(a.red - b.red) <= tolerance &&
         std::abs(a.green - b.green) <= tolerance && std::abs(a.blue - b.blue) <= tolerance;
}

// ---------------------------------------------------------------------------
// Construction

TEST_F(FaceSourceTest, KindsFollowTheTrackThatMakesTheFace) {
  // One input layer, so tracks 1 and 2 below both resolve to layer 0.
  Make(8, 6, 8, 6, /*inputLayers=*/1);
  const size_t before = adapter_->registered.size();

  // A track-0 face's kind is 3 plus the layer it names (the round-trip test sets 3 + 7 for layer
  // 7), so face 4 gives kind 7; it is the only face in this test that lands in the adapter's
  // registered list.
  FaceSource layerFour(0, 4);
  EXPECT_EQ(layerFour.Kind(), 7);
  ASSERT_EQ(adapter_->registered.size(), before + 1);
  EXPECT_EQ(adapter_->registered.back(), &layerFour);

  FaceSource secondTrack(2, 0);  // one input layer: layer 0
  EXPECT_EQ(secondTrack.Kind(), kSourceLayer0);
  FaceSource firstTrack(1, 3);
  EXPECT_EQ(firstTrack.Kind(), kSourceLayer0);
  // Track 5 is none of 0, 1 or 2 and becomes a colour face.
  FaceSource colour(5, 0);
  EXPECT_EQ(colour.Kind(), kSourceColour);
  EXPECT_EQ(adapter_->registered.size(), before + 1) << "only track 0 announces its faces";

  // What every new face starts with.
  EXPECT_TRUE(colour.Dirty());
  // New faces start kept, not host-fed, with no frame noted (-1), black, orientation 0, and one
  // filter of which none is active.
  EXPECT_EQ(colour.Keep(), 1);
  EXPECT_EQ(colour.HostFed(), 0);
  EXPECT_EQ(colour.LastFrame(), -1);
  EXPECT_EQ(colour.Colour(), kPixelBlack);
  EXPECT_EQ(colour.Orientation(), 0);
  ASSERT_NE(colour.Filters(), nullptr);
  EXPECT_EQ(colour.FilterCount(), 1);
  EXPECT_FALSE(colour.HasActiveFilter());
}

TEST_F(FaceSourceTest, TracksOneAndTwoNameTheLayersTheHostHas) {
  Make(8, 6, 8, 6, /*inputLayers=*/2);
  // With two input layers track 1 names layer 0 (kind 3) and track 2 names layer 1 (kind 4); with
  // no input layers track 2 has nothing to name and falls back to a colour.
  EXPECT_EQ(FaceSource(1, 0).Kind(), 3);
  EXPECT_EQ(FaceSource(2, 0).Kind(), 4);
  Make(8, 6, 8, 6, /*inputLayers=*/0);
  EXPECT_EQ(FaceSource(2, 0).Kind(), kSourceColour) << "no layer to name";
}

// ---------------------------------------------------------------------------
// The face record

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  // Each int is narrowed to a byte, so a value above 255 wraps; the version test below splits
  // 0xffff into two bytes itself.
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST_F(FaceSourceTest, VersionFiveRecordRenumbersTheKindAndSkipsItsFilterBytes) {
  Make(8, 6, 8, 6);
  const std::vector<uint8_t> record = Bytes({
      0, 5,                    // version
      0, 0,                    // track id
      0, 1,                    // face index
      2,                       // host-fed and matte opaque
      2,                       // old kind 2: a movie
      0, 0,    0,    7,        // movie start
      0, 0,    0,    3,        // movie offset
      2, 0xaa, 0xbb,           // two filter bytes, skipped
      0, 2,    0,    0, 0, 0,  // file reference: form 2, no path
  });
  // A position equal to the record size shows the reader consumed every byte, the two skipped
  // filter bytes included, and read nothing past them.
  MemoryReadStream stream(record.data(), static_cast<int32_t>(record.size()));
  FaceSource face(stream);
  EXPECT_EQ(stream.status(), 0);
  EXPECT_EQ(stream.position(), static_cast<int32_t>(record.size()));
  EXPECT_EQ(face.Kind(), kSourceMovie);
  EXPECT_EQ(face.FaceIndex(), 1);
  // In version 5 the one flags byte 2 sets both host-fed and matte opaque.
  EXPECT_EQ(face.HostFed(), 1);
  EXPECT_EQ(face.MatteOpaque(), 1);
  EXPECT_EQ(face.MovieStart(), 7);
  EXPECT_EQ(face.MovieOffset(), 3);
  EXPECT_TRUE(face.Dirty());
  EXPECT_EQ(face.FilterCount(), 1) << "older records get one filter of kind None";
  // The stream's version is back to 0 once the face is read.
  EXPECT_EQ(stream.version(), 0) << "the version being read is put back";
}

// Old kinds map 0 to 3 (layer 0), 1 to 4 (layer 1), 3 to 1 and 4 to 2; old kind 4 is the colour in
// the version 3 test, so new kind 2 is kSourceColour and 1 is kSourcePicture.
TEST_F(FaceSourceTest, OldKindNumbersMapToTheNewOnes) {
  Make(8, 6, 8, 6, /*inputLayers=*/2);
  struct Case {
    int oldKind;
    int kind;
  };
  // A version 1 record is eight bytes: version, track and face index as 16-bit words, a flags
  // byte, then the old kind.
  for (const Case c : {Case{0, 3}, Case{1, 4}, Case{3, 1}, Case{4, 2}}) {
    // Version 1: no movie fields, no filters; a picture has its legacy
    // file reference (volume, directory, 64-byte name).
    std::vector<uint8_t> record = Bytes({0, 1, 0, 0, 0, 0, 0, c.oldKind});
    // Only a picture carries its legacy reference (2 + 4 + 64 zero bytes) and only a colour its
    // four colour bytes; layers end at the kind, and the position check proves the reader takes
    // exactly these.
    if (c.kind == kSourcePicture) record.resize(record.size() + 2 + 4 + 64, 0);
    if (c.kind == kSourceColour) {
      for (int b : {0x30, 0x20, 0x10, 0x00}) record.push_back(static_cast<uint8_t>(b));
    }
    MemoryReadStream stream(record.data(), static_cast<int32_t>(record.size()));
    FaceSource face(stream);
    EXPECT_EQ(stream.status(), 0) << c.oldKind;
    EXPECT_EQ(stream.position(), static_cast<int32_t>(record.size())) << c.oldKind;
    EXPECT_EQ(face.Kind(), c.kind) << c.oldKind;
  }
}

// Version 3 has the movie fields but no filters; the 32-bit word before the colour is skipped, and
// the colour's stored alpha 0 comes back as 255.
TEST_F(FaceSourceTest, VersionThreeColourSkipsAWordAndForcesAlpha) {
  Make(8, 6, 8, 6);
  const std::vector<uint8_t> record = Bytes({
      0,    3,    0,    9,    0, 2, 0,     // version 3, track 9, face 2, not host-fed
      4,                                   // old kind 4: a colour
      0,    0,    0,    0,    0, 0, 0, 0,  // movie start and offset
      1,    2,    3,    4,                 // the word before the colour
      0x30, 0x20, 0x10, 0x00,              // blue, green, red, alpha
  });
  MemoryReadStream stream(record.data(), static_cast<int32_t>(record.size()));
  FaceSource face(stream);
  EXPECT_EQ(stream.status(), 0);
  EXPECT_EQ(stream.position(), static_cast<int32_t>(record.size()));
  EXPECT_EQ(face.Kind(), kSourceColour);
  EXPECT_EQ(face.TrackId(), 9);
  // Pixel takes alpha, red, green, blue, so the stored bytes 0x30, 0x20, 0x10 read back as red
  // 0x10, green 0x20, blue 0x30.
  EXPECT_EQ(face.Colour(), Pixel(255, 0x10, 0x20, 0x30));
}

// Only the 2-byte version is read before the reader gives up: position 2, stream status 5 and the
// context's error word 5, with the face left at track 0.
TEST_F(FaceSourceTest, RecordVersionsOutsideOneToSevenStopWithError5) {
  Make(8, 6, 8, 6);
  for (int version : {0, 8, 0xffff}) {
    context_->SetErrorWord(0);
    const std::vector<uint8_t> record = Bytes({version >> 8, version & 0xff, 0, 4, 0, 3, 1, 1});
    MemoryReadStream stream(record.data(), static_cast<int32_t>(record.size()));
    FaceSource face(stream);
    EXPECT_EQ(stream.status(), 5) << version;
    EXPECT_EQ(stream.position(), 2) << version;
    EXPECT_EQ(context_->ErrorWord(), 5) << version;
    EXPECT_EQ(face.TrackId(), 0) << "nothing more is read";
  }
}

// The writing faces and stream live in an inner scope, so they are gone before the handle is read
// back.
TEST_F(FaceSourceTest, VersionSevenRoundTripsAndClampsALayerBeyondTheInputs) {
  Make(8, 6, 8, 6, /*inputLayers=*/1);
  MemHandle* handle = nullptr;
  {
    FaceSource layer(0, 0);
    // Kind 10 names layer 7; it is written as it stands and only clamped to layer 0 (kind 3) when
    // read inside a context with one input layer.
    layer.SetKind(3 + 7);  // layer 7
    layer.SetOrientation(4);
    layer.SetHostFed(1);
    layer.SetKeep(0);
    layer.SetMovieStart(-2);
    FaceSource colour(4, 5);
    // Written with alpha 9, the colour reads back with alpha 255 (checked below), as in the
    // version 3 record.
    colour.SetColour(Pixel(9, 10, 20, 30));
    HandleStream out(&handle);
    layer.Write(out);
    colour.Write(out);
    ASSERT_EQ(out.status(), 0);
  }
  ASSERT_NE(handle, nullptr);
  MemoryReadStream in(handle);
  FaceSource layer(in);
  FaceSource colour(in);
  EXPECT_EQ(in.status(), 0);
  EXPECT_EQ(in.position(), in.size());
  EXPECT_EQ(layer.Kind(), 3) << "layer 7 with one input layer is layer 0";
  EXPECT_EQ(layer.Orientation(), 4);
  EXPECT_EQ(layer.HostFed(), 1);
  // In version 7 host-fed and matte opaque are separate: host-fed 1 is written here, yet matte
  // opaque reads back 0.
  EXPECT_EQ(layer.MatteOpaque(), 0);
  EXPECT_EQ(layer.Keep(), 0);
  EXPECT_EQ(layer.MovieStart(), -2);
  EXPECT_EQ(layer.FilterCount(), 1);
  EXPECT_EQ(colour.Kind(), kSourceColour);
  EXPECT_EQ(colour.TrackId(), 4);
  EXPECT_EQ(colour.FaceIndex(), 5);
  EXPECT_EQ(colour.Colour(), Pixel(255, 10, 20, 30));
  DisposeHandle(handle);
}

// No fixture here, so no EffectContext exists while reading and there is no input-layer count to
// clamp by.
TEST(FaceRecordWithoutHost, KeepsTheLayerItNames) {
  // Outside a render (a document copied or read on its own) nothing says
  // how many layers there are: the record comes back as it was written.
  MemHandle* handle = nullptr;
  {
    FaceSource face(0, 5);
    // Kind 8 is 3 + 5: face index 5 on track 0 names layer 5.
    EXPECT_EQ(face.Kind(), 8);
    HandleStream out(&handle);
    face.Write(out);
    ASSERT_EQ(out.status(), 0);
  }
  MemoryReadStream in(handle);
  FaceSource back(in);
  EXPECT_EQ(in.status(), 0);
  EXPECT_EQ(back.Kind(), 8);
  EXPECT_EQ(back.FaceIndex(), 5);
  DisposeHandle(handle);
}

// Two records are written back to back, then both are read from every prefix of the bytes, lengths
// 0 to size - 1; each prefix must leave the stream in error, so no cut record reads as complete.
TEST_F(FaceSourceTest, EveryTruncatedRecordFailsTheStream) {
  Make(8, 6, 8, 6, /*inputLayers=*/2);
  MemHandle* handle = nullptr;
  {
    FaceSource colour(4, 2);
    colour.SetColour(Pixel(255, 1, 2, 3));
    FaceSource picture(4, 3);
    picture.SetKind(kSourcePicture);
    uint8_t path[256];
    CToPString("C:\\clips\\card.bmp", path, 255);
    picture.FileRef()->SetPath(path);
    HandleStream out(&handle);
    colour.Write(out);
    picture.Write(out);
    ASSERT_EQ(out.status(), 0);
  }
  // The handle's bytes are read in place; GetHandleSize gives their count.
  const uint8_t* bytes = static_cast<const uint8_t*>(handle->data);
  const int32_t size = GetHandleSize(handle);
  for (int32_t n = 0; n < size; ++n) {
    MemoryReadStream in(bytes, n);
    FaceSource first(in);
    FaceSource second(in);
    EXPECT_NE(in.status(), 0) << "a record cut at byte " << n;
  }
  MemoryReadStream whole(bytes, size);
  FaceSource colour(whole);
  FaceSource picture(whole);
  EXPECT_EQ(whole.status(), 0);
  EXPECT_EQ(colour.Colour(), Pixel(255, 1, 2, 3));
  EXPECT_EQ(picture.Kind(), kSourcePicture);
  PString name;
  picture.DisplayName(name);
  // The display name is the path's file name without directory or extension: "C:\clips\card.bmp"
  // gives "card".
  EXPECT_EQ(Text(name), "card");
  DisposeHandle(handle);
}

// ---------------------------------------------------------------------------
// Geometry

TEST(FaceOrientation, TheSixOrientationsOnAFourByTwoSource) {
  // Corners as {v, h} of a source 4 wide and 2 tall. In the table, out[0] takes the source's
  // top-right for 1 (mirrored across), bottom-left for 2 (mirrored down), bottom-right for 3
  // (both); 4 and 5 are the two quarter turns, and the out-of-range 6 and -1 give the same as 0.
  const FloatPoint tl{0, 0}, tr{0, 4}, br{2, 4}, bl{2, 0};
  struct Case {
    int16_t orientation;
    FloatPoint p[4];
  };
  const Case cases[] = {
      {0, {tl, tr, br, bl}}, {1, {tr, tl, bl, br}}, {2, {bl, br, tr, tl}}, {3, {br, bl, tl, tr}},
      {4, {bl, tl, tr, br}}, {5, {tr, br, bl, tl}}, {6, {tl, tr, br, bl}}, {-1, {tl, tr, br, bl}},
  };
  for (const Case& c : cases) {
    FloatQuad out;
    OrientQuad(c.orientation, tl, tr, br, bl, out);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(out[i].v, c.p[i].v) << "orientation " << c.orientation << " point " << i;
      EXPECT_EQ(out[i].h, c.p[i].h) << "orientation " << c.orientation << " point " << i;
    }
  }
}

// Orientation 4 on a 4 x 2 layer puts the source's bottom-left (2, 0) first, matching case 4 of
// the table above.
TEST_F(FaceSourceTest, TextureQuadLaysTheBottomLeftCornerOnTopLeftInOrientationFour) {
  Make(8, 6, 4, 2);
  FaceSource face(0, 0);
  face.SetOrientation(4);
  FloatQuad quad;
  face.TextureQuad(quad);
  ExpectQuad(quad, {{2, 0}, {0, 0}, {0, 4}, {2, 4}});
}

// The 4 x 2 layer sits centred in 8 x 6 at rows 2 to 4, columns 2 to 6; the crops keep source rows
// 1 to 2 and columns 1 to 3, so the face quad spans rows 3 to 4, columns 3 to 5, the border adds 1
// pixel on each side, the texture is the crop in source coordinates, and CropRect is (top, left,
// bottom, right) = (1, 1, 2, 3).
TEST_F(FaceSourceTest, FaceCropAndBorderQuadsWithCrop) {
  Make(8, 6, 4, 2);
  Set(kIdCropLeft, 0.25f);
  Set(kIdCropTop, 0.5f);
  Set(kIdCropRight, 0.75f);
  Set(kIdCropBottom, 1.0f);
  Set(kIdBorderWidth, 80.0f);  // 80 x 8 / 640 = 1 output pixel
  FaceSource face(0, 0);
  FloatQuad quad;
  face.FaceQuad(quad);  // the 4 x 2 source centred at (2, 2), cropped
  ExpectQuad(quad, {{3, 3}, {3, 5}, {4, 5}, {4, 3}});
  face.BorderQuad(quad);
  ExpectQuad(quad, {{2, 2}, {2, 6}, {5, 6}, {5, 2}});
  face.TextureQuad(quad);
  ExpectQuad(quad, {{1, 1}, {1, 3}, {2, 3}, {2, 1}});
  ShortRect crop;
  face.CropRect(crop);
  EXPECT_EQ(crop, ShortRect(1, 1, 2, 3));
}

// Left 40, top 30 and right 280 come out whole; bottom 200/240 x 240 falls a hair short of 200 yet
// must give 200.
TEST_F(FaceSourceTest, CropRectTakesAFloatFractionAsTheWholePixelItNames) {
  // 200 / 240 as a float is a hair below 5 / 6: x 240 gives 199.99999.
  Make(320, 240, 320, 240);
  Set(kIdCropLeft, 40.0f / 320.0f);
  Set(kIdCropTop, 30.0f / 240.0f);
  Set(kIdCropRight, 280.0f / 320.0f);
  Set(kIdCropBottom, 200.0f / 240.0f);
  // Proves the float product really is below 200, so the test exercises the near miss and not an
  // exact 200.
  ASSERT_LT(static_cast<double>(200.0f / 240.0f) * 240.0, 200.0);
  FaceSource face(0, 0);
  ShortRect crop;
  face.CropRect(crop);
  EXPECT_EQ(crop, ShortRect(30, 40, 200, 280));
  // A fraction that is plainly short of the next pixel is still truncated.
  Set(kIdCropBottom, 199.5f / 240.0f);
  face.CropRect(crop);
  EXPECT_EQ(crop.bottom, 199);
}

// With fields the 2-row layer takes 4 frame rows in a 12-row frame, so its top is (12 - 4) / 2 =
// 4; crop top 0.5 of 4 rows moves the face quad's top to 6 and leaves its bottom at 8, while
// columns stay 2 to 6.
TEST_F(FaceSourceTest, FieldsDoubleTheVerticalPlacement) {
  Make(8, 6, 4, 2, 1, /*fields=*/true);
  Set(kIdCropTop, 0.5f);
  FaceSource face(0, 0);
  FloatQuad quad;
  face.FaceQuad(quad);  // frame height 12, source height 4: top at 4
  ExpectQuad(quad, {{6, 2}, {6, 6}, {8, 6}, {8, 2}});
  face.TextureQuad(quad);  // the texture keeps the source's own rows
  ExpectQuad(quad, {{1, 0}, {1, 4}, {2, 4}, {2, 0}});
  Set(kIdBorderWidth, 80.0f);  // 1 pixel on every side, fields or not
  face.BorderQuad(quad);
  ExpectQuad(quad, {{5, 1}, {5, 7}, {9, 7}, {9, 1}});
}

// A layer the size of the output makes a face quad equal to the output rectangle, so it neither
// differs from the output nor needs mapping; moving one corner half a pixel makes both true.
TEST_F(FaceSourceTest, DefaultFaceQuadIsTheOutputRectangle) {
  Make(8, 6, 8, 6);
  FaceSource face(0, 0);
  FloatQuad quad;
  face.FaceQuad(quad);
  ExpectQuad(quad, {{0, 0}, {0, 8}, {6, 8}, {6, 0}});
  EXPECT_FALSE(face.DiffersFromOutput(quad));
  FloatQuad texture;
  face.TextureQuad(texture);
  EXPECT_FALSE(face.NeedsMapping(quad, texture));
  quad[1].h = 8.5f;
  EXPECT_TRUE(face.DiffersFromOutput(quad));
  EXPECT_TRUE(face.NeedsMapping(quad, texture)) << "no longer axis-aligned";
}

// Each case starts from defaults and moves one parameter id off its default; that one change alone
// must force mapping.
TEST_F(FaceSourceTest, NeedsMappingCases) {
  Make(8, 6, 8, 6);
  FaceSource face(0, 0);
  FloatQuad quad, texture;
  face.FaceQuad(quad);
  face.TextureQuad(texture);
  struct Case {
    int16_t id;
    float value;
  };
  for (const Case c :
       {Case{0, 50}, Case{1, 101}, Case{19, 1}, Case{7, 30}, Case{6, -1}, Case{5, 90}}) {
    Snapshot().SetDefaults();
    Set(c.id, c.value);
    EXPECT_TRUE(face.NeedsMapping(quad, texture)) << "id " << c.id;
  }
  Snapshot().SetDefaults();
  FloatQuad half;
  face.TextureQuad(half);
  half[0].h = 0.5f;
  // A texture corner at h 0.5 forces mapping even with an unchanged face quad.
  EXPECT_TRUE(face.NeedsMapping(quad, half)) << "a texture corner off the pixel grid";
  face.SetOrientation(1);
  EXPECT_TRUE(face.NeedsMapping(quad, texture));
  FaceSource second(0, 1);
  // Face index 1 with the same quads still needs mapping.
  EXPECT_TRUE(second.NeedsMapping(quad, texture)) << "only face 0 is copied rectangle to rectangle";
}

// ---------------------------------------------------------------------------
// DrawFace

TEST_F(FaceSourceTest, DefaultFaceIsCopiedStraightWithItsAlpha) {
  // The work image holds layer 0; clearing alpha at (0, 0) over a red output shows whether a
  // straight copy happened: every output pixel must equal the layer's, and (0, 0) must keep alpha
  // 0 rather than show red.
  Make(8, 6, 8, 6);
  FaceSource face(0, 0);
  face.UpdateAndFilter();
  ImageBuffer& work = face.WorkImage();
  ASSERT_TRUE(work.HasPixels());
  work.RowPixels(0)[0].alpha = 0;
  FillOutput(Pixel(255, 255, 0, 0));
  FloatQuad quad;
  face.FaceQuad(quad);
  face.DrawFace(work, Output(), quad, nullptr, 0, false);
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t c = 0; c < 8; ++c) {
      Pixel expected = LayerPixel(0, r, c);
      if (r == 0 && c == 0) expected.alpha = 0;
      ASSERT_EQ(Out(r, c), expected) << r << ", " << c;
    }
  }
}

// Each case builds a fresh context; id -1 sets no parameter, and matteFlag and forceAlpha are
// passed to DrawFace as they stand.
TEST_F(FaceSourceTest, EachReasonToCompositeStopsTheStraightCopy) {
  // A straight copy would carry the clear pixel's alpha 0 into the output;
  // every other route leaves red there or lays the pixel down opaque.
  struct Case {
    const char* name;
    int16_t id;
    float value;
    int16_t matteFlag;
    bool forceAlpha;
  };
  const Case cases[] = {
      {"matte", -1, 0, 1, false},     {"force alpha", -1, 0, 0, true},
      {"blend", 27, 0.25f, 0, false}, {"opacity", kIdOpacity, 50, 0, false},
      {"ambient", 52, 50, 0, false},  {"diffuse", 53, 10, 0, false},
      {"specular", 54, 10, 0, false}, {"spin", kIdSpin, 30, 0, false},
  };
  for (const Case& c : cases) {
    Make(8, 6, 8, 6);
    if (c.id >= 0) Set(c.id, c.value);
    FaceSource face(0, 0);
    face.UpdateAndFilter();
    ImageBuffer& work = face.WorkImage();
    work.RowPixels(0)[0].alpha = 0;
    FillOutput(Pixel(255, 255, 0, 0));
    FloatQuad quad;
    face.FaceQuad(quad);
    face.DrawFace(work, Output(), quad, nullptr, c.matteFlag, c.forceAlpha);
    // Any route other than the straight copy either leaves the red or lays the pixel down opaque,
    // so alpha at (0, 0) is nonzero.
    EXPECT_NE(Out(0, 0).alpha, 0) << c.name;
  }
}

// A 32 x 24 output leaves room for the corners; all four blend edges are 0.25, and the lambda
// switches corner style through keyframe flag 1 of the current track, rebuilds the work image,
// makes it opaque and softens it before sampling the top-left 6 x 6 alphas.
TEST_F(FaceSourceTest, SoftEdgesTakeTheirCornerStyleFromTheCurrentTrack) {
  Make(32, 24, 32, 24);
  for (int16_t id = kIdBlendLeft; id <= kIdBlendBottom; ++id) Set(id, 0.25f);
  KeyframeList* keys = context_->Scene()->TrackAt(context_->Scene()->Current())->Keys();
  ASSERT_NE(keys, nullptr);
  FaceSource face(0, 0);
  auto cornerAlphas = [&](uint8_t style) {
    keys->SetFlag(1, style);
    face.UpdateAndFilter();
    ImageBuffer& work = face.WorkImage();
    work.SetAlpha(255);
    face.SoftenEdges(work);
    std::vector<uint8_t> alphas;
    for (int32_t r = 0; r < 6; ++r)
      for (int32_t c = 0; c < 6; ++c) alphas.push_back(work.RowPixels(r)[c].alpha);
    return alphas;
  };
  const std::vector<uint8_t> square = cornerAlphas(kCornerSquare);
  const std::vector<uint8_t> round = cornerAlphas(kCornerRound);
  EXPECT_NE(square, round);
  EXPECT_LT(square[0], 255) << "the corner is feathered";
}

// A host-fed face goes through the lit composite: a fully clear source pixel leaves the red output
// untouched, and elsewhere red shows through enough to raise the red above the layer's own.
TEST_F(FaceSourceTest, HostFedFaceIsLaidOverByItsAlphaThroughTheLitComposite) {
  Make(8, 6, 8, 6);
  FaceSource face(0, 0);
  face.SetHostFed(1);
  face.UpdateAndFilter();
  ImageBuffer& work = face.WorkImage();
  work.RowPixels(0)[0].alpha = 0;
  const Pixel red(255, 255, 0, 0);
  FillOutput(red);
  FloatQuad quad;
  face.FaceQuad(quad);
  face.DrawFace(work, Output(), quad, nullptr, 0, false);
  EXPECT_EQ(Out(0, 0), red) << "a clear source pixel leaves the output";
  // Elsewhere the layer lies over red by its alpha: neither the one nor the
  // other.
  EXPECT_NE(Out(3, 4), red);
  EXPECT_NE(Out(3, 4), LayerPixel(0, 3, 4));
  EXPECT_GT(Out(3, 4).red, LayerPixel(0, 3, 4).red);
}

// Shifting every corner half a column puts the quad off the pixel grid; column 0 is then half
// covered, and a red between 60 and 220 there shows coverage blending.
TEST_F(FaceSourceTest, OffGridQuadIsScanConverted) {
  Make(8, 6, 8, 6);
  FaceSource face(0, 0);
  face.UpdateAndFilter();
  ImageBuffer& work = face.WorkImage();
  work.SetAlpha(255);
  const Pixel red(255, 255, 0, 0);
  FillOutput(red);
  FloatQuad quad;
  face.FaceQuad(quad);
  for (FloatPoint& p : quad) p.h += 0.5f;
  face.DrawFace(work, Output(), quad, nullptr, 0, false);
  // Column 0 is half covered: red and the layer mixed by the edge coverage,
  // which neither a copy nor the rectangle composite produces.
  const Pixel edge = Out(3, 0);
  EXPECT_GT(edge.red, 60);
  EXPECT_LT(edge.red, 220);
  EXPECT_NE(Out(3, 4), red);
}

TEST_F(FaceSourceTest, CroppedSourceIsNeverCopiedStraight) {
  // A 4 x 2 output and an 8 x 4 layer cropped to its middle: the face quad
  // is the whole output, but the texture starts at (1, 2).
  Make(4, 2, 8, 4);
  Set(kIdCropLeft, 0.25f);
  Set(kIdCropTop, 0.25f);
  Set(kIdCropRight, 0.75f);
  Set(kIdCropBottom, 0.75f);
  FaceSource face(0, 0);
  face.UpdateAndFilter();
  ImageBuffer& work = face.WorkImage();
  work.SetAlpha(255);
  FillOutput(kPixelBlack);
  FloatQuad quad, texture;
  face.FaceQuad(quad);
  face.TextureQuad(texture);
  // The face quad matches the output and needs no mapping, yet the texture starts at (1, 2), so a
  // straight copy would take the wrong pixels; output (r, c) must equal layer (r + 1, c + 2), made
  // opaque, within 2.
  ASSERT_FALSE(face.DiffersFromOutput(quad));
  ASSERT_FALSE(face.NeedsMapping(quad, texture));
  face.DrawFace(work, Output(), quad, nullptr, 0, false);
  for (int32_t r = 0; r < 2; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      Pixel expected = LayerPixel(0, r + 1, c + 2);
      expected.alpha = 255;
      EXPECT_TRUE(Near(Out(r, c), expected, 2)) << r << ", " << c;
    }
  }
}

// In wireframe only the quad's outline is drawn white: the corner (1, 1) turns white and the
// interior (2, 3) stays transparent.
TEST_F(FaceSourceTest, WireframeDrawsOnlyTheOutline) {
  Make(8, 6, 8, 6);
  FaceSource face(0, 0);
  face.UpdateAndFilter();
  ImageBuffer& work = face.WorkImage();
  FillOutput(kPixelTransparent);
  RenderInWireframe();
  FloatQuad quad = {{1, 1}, {1, 6}, {4, 6}, {4, 1}};
  face.DrawFace(work, Output(), quad, nullptr, 0, false);
  EXPECT_EQ(Out(1, 1), kPixelWhite);
  EXPECT_EQ(Out(2, 3), kPixelTransparent) << "the inside is not drawn";
}

// The single-percent pins fit percent x 2.54 truncated (100 gives 254, 50 gives 127). The
// two-percent pins fit a x b x 255 x 0.0001 truncated (60 and 100 give 153, 100 and 100 give 255,
// 100 and 50 give 127.5, so 127). NaN and negatives give 0; huge values clamp to 255.
TEST(FaceOpacity, PinnedOpacities) {
  EXPECT_EQ(OpacityFromPercent(100.0f), 254);
  EXPECT_EQ(OpacityFromPercent(50.0f), 127);
  EXPECT_EQ(OpacityFromPercent(0.0f), 0);
  EXPECT_EQ(OpacityFromPercents(60.0f, 100.0f), 153) << "the default shadow";
  EXPECT_EQ(OpacityFromPercents(100.0f, 100.0f), 255);
  EXPECT_EQ(OpacityFromPercents(100.0f, 50.0f), 127);
  EXPECT_EQ(OpacityFromPercent(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(OpacityFromPercent(1e30f), 255);
  EXPECT_EQ(OpacityFromPercents(-5.0f, 100.0f), 0);
}

// ---------------------------------------------------------------------------
// Update rules

TEST_F(FaceSourceTest, HostLayerIsFetchedWhenDirtyOrEveryUpdateInFetchMode2) {
  // The first Update of a new, dirty face fetches layer 0 once and clears Dirty; a new frame alone
  // does not refetch, but SetDirty does.
  Make(8, 6, 8, 6);
  FaceSource face(0, 0);
  const int32_t start = adapter_->layerFetches;
  face.Update();
  EXPECT_EQ(adapter_->layerFetches, start + 1);
  EXPECT_FALSE(face.Dirty());
  EXPECT_EQ(adapter_->lastLayer, 0);
  context_->SetFrame(5, false);
  face.Update();
  EXPECT_EQ(adapter_->layerFetches, start + 1) << "a new frame alone fetches nothing";
  face.SetDirty(true);
  face.Update();
  EXPECT_EQ(adapter_->layerFetches, start + 2);

  // In fetch mode 2 each of the next two updates fetches again, taking the count from start + 2 to
  // start + 4.
  RenderSettings settings;
  context_->GetSettings(&settings);
  settings.layerFetchMode = 2;
  context_->SetSettings(&settings);
  face.Update();
  face.Update();
  // The host path does not note the frame, so fetch mode 2 fetches again.
  EXPECT_EQ(adapter_->layerFetches, start + 4);
}

// A colour face is filled at the output's 8 x 6 size with alpha forced to 255, stays dirty after
// Update, and so picks up a new colour on the next Update.
TEST_F(FaceSourceTest, ColourSourceIsRefilledOnEveryUpdate) {
  Make(8, 6, 8, 6);
  FaceSource face(5, 0);
  face.SetColour(Pixel(0, 200, 10, 20));
  face.Update();
  ASSERT_TRUE(face.SourceImage().HasPixels());
  EXPECT_EQ(face.SourceImage().Bounds(), ShortRect(0, 0, 6, 8));
  EXPECT_EQ(face.SourceImage().RowPixels(5)[7], Pixel(255, 200, 10, 20));
  EXPECT_TRUE(face.Dirty());
  face.SetColour(Pixel(255, 1, 2, 3));
  face.Update();
  EXPECT_EQ(face.SourceImage().RowPixels(0)[0], Pixel(255, 1, 2, 3));
}

// With viewLayers the source image views the host's layer store without owning it; after switching
// to a colour, the fill must go into a buffer of the face's own, leaving the host store's corner
// pixels as the layer's.
TEST_F(FaceSourceTest, AFillNeverWritesIntoTheHostsLayer) {
  Make(8, 6, 8, 6);
  adapter_->viewLayers = true;
  FaceSource face(0, 0);
  face.Update();
  ASSERT_TRUE(face.SourceImage().HasPixels());
  ASSERT_FALSE(face.SourceImage().OwnsPixels());
  face.SetKind(kSourceColour);
  face.SetColour(Pixel(255, 9, 9, 9));
  face.SetDirty(true);
  face.Update();
  EXPECT_EQ(face.SourceImage().RowPixels(0)[0], Pixel(255, 9, 9, 9));
  EXPECT_EQ(adapter_->layerStore.RowPixels(0)[0], LayerPixel(0, 0, 0)) << "the host's pixels";
  EXPECT_EQ(adapter_->layerStore.RowPixels(5)[7], LayerPixel(0, 5, 7));
}

// A movie or picture face with no file fails on its first Update: FileFailed is set,
// kFileErrorCode is reported and the source stays empty; a second Update and an UpdateIfFile
// report nothing more.
TEST_F(FaceSourceTest, FileSourcesReportTheirErrorOnceAndStayEmpty) {
  Make(8, 6, 8, 6);
  for (uint8_t kind : {kSourceMovie, kSourcePicture}) {
    FaceSource face(5, 0);
    face.SetKind(kind);
    context_->SetErrorWord(0);
    face.Update();
    EXPECT_TRUE(face.FileFailed()) << int(kind);
    EXPECT_EQ(context_->ErrorWord(), kFileErrorCode) << int(kind);
    EXPECT_FALSE(face.SourceImage().HasPixels());
    context_->SetErrorWord(0);
    face.Update();
    face.UpdateIfFile();
    EXPECT_EQ(context_->ErrorWord(), 0) << "reported once";
  }
}

// A 0 x 0 host layer gives no source pixels, so the bounds are the 8 x 6 output's.
TEST_F(FaceSourceTest, SourceBoundsFallBackToTheOutput) {
  Make(8, 6, 0, 0);  // the host gives no pixels
  FaceSource face(0, 0);
  ShortRect bounds;
  face.SourceBounds(bounds);
  EXPECT_EQ(bounds, ShortRect(0, 0, 6, 8));
}

// Built by hand, not with Make, because ownOutput and frame must be set before the context is
// made; the own output is 120 x 160 regardless of the 8 x 6 passed to the adapter.
TEST_F(FaceSourceTest, OwnOutputChecksLayersOutAndKeepsTheSource) {
  adapter_ = std::make_unique<FaceTestAdapter>(8, 6);
  adapter_->ownOutput = true;
  adapter_->frame = 4;
  context_.emplace(*adapter_);
  Snapshot().SetDefaults();
  ASSERT_EQ(Output().Bounds(), ShortRect(0, 0, 120, 160));
  RenderSettings settings;
  context_->GetSettings(&settings);
  settings.layerFetchMode = 1;
  context_->SetSettings(&settings);

  FaceSource face(0, 1);
  // With an own output and fetch mode 1, Update checks out layer 1 (face index 1) at frame 4
  // instead of fetching, and notes frame 4 as its last.
  face.Update();
  ASSERT_EQ(adapter_->checkOuts.size(), 1u);
  EXPECT_EQ(adapter_->checkOuts[0].frame, 4);
  EXPECT_EQ(adapter_->checkOuts[0].layer, 1);
  EXPECT_EQ(adapter_->layerFetches, 0);
  EXPECT_EQ(face.SourceImage().Bounds(), ShortRect(0, 0, 120, 160));
  EXPECT_EQ(face.SourceImage().RowPixels(119)[159], LayerPixel(1, 0, 0));
  EXPECT_EQ(face.LastFrame(), 4);
  EXPECT_FALSE(face.Dirty());
  face.WorkImage();
  // FreeImages drops the work image but leaves the checked-out source in place.
  face.FreeImages();
  EXPECT_FALSE(face.WorkImageBuffer().HasPixels());
  EXPECT_TRUE(face.SourceImage().HasPixels()) << "an own output keeps the source";

  // Without the fetch mode the layer is not checked out.
  settings.layerFetchMode = 0;
  context_->SetSettings(&settings);
  // In fetch mode 0 a dirty update makes no second check-out, yet still clears Dirty.
  face.SetDirty(true);
  face.Update();
  EXPECT_EQ(adapter_->checkOuts.size(), 1u);
  EXPECT_FALSE(face.Dirty());
}

// Traced: frame 10 from start 4 is 6 frames in, which at a movie rate of 15 against 30 is frame 3,
// and 100 movie frames last 200 composition frames. A positive offset adds to the index (6 + 5 =
// 11) while a negative one adds nothing, a frame past the end clamps to count - 1 = 99, an empty
// movie gives 0 and 0, and a zero, NaN or negative rate returns false with both outputs left at
// -1.
TEST(MovieTiming, FrameIndexAndLength) {
  struct Case {
    int32_t frame, start, offset, count;
    double compRate, movieRate;
    bool ok;
    int32_t index, length;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {10, 4, 0, 100, 30, 15, true, 3, 200},    // 6 frames in at half the rate
      {2, 4, 0, 100, 30, 30, true, 0, 100},     // before the start
      {10, 4, 5, 100, 30, 30, true, 11, 100},   // frames skipped at the start
      {10, 4, -5, 100, 30, 30, true, 6, 100},   // a negative offset skips nothing
      {500, 0, 0, 100, 30, 30, true, 99, 100},  // past the end: the last frame
      {5, 0, 0, 0, 30, 30, true, 0, 0},         // an empty movie
      {5, 0, 0, 100, 0, 30, false, -1, -1},     // composition rate 0
      {5, 0, 0, 100, 30, 0, false, -1, -1},     // movie rate 0
      {5, 0, 0, 100, nan, 30, false, -1, -1},  {5, 0, 0, 100, 30, -25, false, -1, -1},
  };
  for (const Case& c : cases) {
    int32_t index = -1, length = -1;
    EXPECT_EQ(MovieFrameIndex(c.frame, c.start, c.offset, c.count, c.compRate, c.movieRate, index,
                              length),
              c.ok)
        << c.frame << " " << c.compRate << " " << c.movieRate;
    EXPECT_EQ(index, c.index) << c.frame << " " << c.offset;
    EXPECT_EQ(length, c.length) << c.frame << " " << c.count;
  }
}

// ---------------------------------------------------------------------------
// Loading a picture

// A 32-bit bottom-up DIB whose pixel (row, column) is PicturePixel.
Pixel PicturePixel(int32_t row, int32_t column) {
  // Red carries the row, green the low byte of the column and blue a fixed 7, all opaque, so any
  // misplaced pixel shows up as a wrong red or green.
  return Pixel(255, static_cast<uint8_t>(row), static_cast<uint8_t>(column & 0xff), 7);
}

// A 40-byte BITMAPINFOHEADER: header size 40, width, a positive height (bottom-up), 1 plane and 32
// bits, with every other field zero; pixels follow in memory order as Pixel words.
std::vector<uint8_t> PictureDib(int32_t width, int32_t height) {
  std::vector<uint8_t> dib(40 + static_cast<size_t>(width) * height * 4, 0);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&dib[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&dib[at], &v, 2); };
  put32(0, 40);
  put32(4, static_cast<uint32_t>(width));
  put32(8, static_cast<uint32_t>(height));
  put16(12, 1);
  put16(14, 32);
  // Bottom-up means stored row 0 is picture row height - 1, so a loader that ignores the flip
  // gives red values in reverse.
  for (int32_t stored = 0; stored < height; ++stored) {
    for (int32_t c = 0; c < width; ++c) {
      const uint32_t w = PicturePixel(height - 1 - stored, c).Word();
      std::memcpy(&dib[40 + (static_cast<size_t>(stored) * width + c) * 4], &w, 4);
    }
  }
  return dib;
}

// The composition is as wide as the 640-pixel output, so the picture loads at scale 1: 3 x 2 with
// each pixel as written.
TEST_F(FaceSourceTest, PictureOfTheCompositionSizeIsLoadedAsItIs) {
  Make(640, 480, 8, 6);  // the composition is 640 x 480
  const std::vector<uint8_t> dib = PictureDib(3, 2);
  BitmapResource picture(ResourceView{dib.data(), dib.size()});
  FaceSource face(5, 0);
  face.LoadPicture(picture);
  ASSERT_EQ(face.SourceImage().Bounds(), ShortRect(0, 0, 2, 3));
  for (int32_t r = 0; r < 2; ++r) {
    for (int32_t c = 0; c < 3; ++c)
      EXPECT_EQ(face.SourceImage().RowPixels(r)[c], PicturePixel(r, c));
  }
}

// With fields a 5-row picture gives 2 field rows: frame 0 takes picture rows 0 and 2, and frame 1
// takes rows 1 and 3 (2r + frame).
TEST_F(FaceSourceTest, WithFieldsThePictureGivesTheFieldOfTheFrame) {
  Make(640, 480, 8, 6, 1, /*fields=*/true);
  const std::vector<uint8_t> dib = PictureDib(3, 5);
  for (int32_t frame : {0, 1}) {
    context_->SetFrame(frame, false);
    BitmapResource picture(ResourceView{dib.data(), dib.size()});
    FaceSource face(5, 0);
    face.LoadPicture(picture);
    ASSERT_EQ(face.SourceImage().Bounds(), ShortRect(0, 0, 2, 3)) << "5 rows halved";
    for (int32_t r = 0; r < 2; ++r) {
      EXPECT_EQ(face.SourceImage().RowPixels(r)[1], PicturePixel(2 * r + frame, 1)) << frame;
    }
  }
}

// An output twice the composition's width doubles the picture: 3 x 1 becomes 6 x 2, and 3000 x 1
// would be 6000 wide but stops at 4095 columns without reporting an error.
TEST_F(FaceSourceTest, ScaledPictureStopsAtTheWidestImage) {
  Make(1280, 2, 8, 6);  // twice the composition's width
  struct Case {
    int32_t width, height;
    ShortRect bounds;
  };
  for (const Case c :
       {Case{3, 1, ShortRect(0, 0, 2, 6)}, Case{3000, 1, ShortRect(0, 0, 2, 4095)}}) {
    const std::vector<uint8_t> dib = PictureDib(c.width, c.height);
    BitmapResource picture(ResourceView{dib.data(), dib.size()});
    FaceSource face(5, 0);
    context_->SetErrorWord(0);
    face.LoadPicture(picture);
    EXPECT_EQ(context_->ErrorWord(), 0) << c.width;
    ASSERT_TRUE(face.SourceImage().HasPixels()) << c.width;
    EXPECT_EQ(face.SourceImage().Bounds(), c.bounds) << c.width;
  }
}

// The scale is 4095 / 100 = 40.95: the 1-row picture becomes 40 rows, and the 1000-column edge
// (40950) is limited to 4095 before it is narrowed to 16 bits.
TEST_F(FaceSourceTest, ScaledPictureEdgeIsLimitedBeforeItIsNarrowed) {
  // 4095 / 100: a 1000-pixel edge would scale to 40950, beyond 16 bits.
  adapter_.reset();
  context_.reset();
  adapter_ = std::make_unique<FaceTestAdapter>(4095, 2);
  adapter_->compWidth = 100;
  context_.emplace(*adapter_);
  Snapshot().SetDefaults();
  const std::vector<uint8_t> dib = PictureDib(1000, 1);
  BitmapResource picture(ResourceView{dib.data(), dib.size()});
  FaceSource face(5, 0);
  face.LoadPicture(picture);
  EXPECT_EQ(context_->ErrorWord(), 0);
  EXPECT_EQ(face.SourceImage().Bounds(), ShortRect(0, 0, 40, 4095));
  // The picture is stretched into the limit: its last column ends there.
  EXPECT_EQ(face.SourceImage().RowPixels(39)[4094].green, PicturePixel(0, 999).green);
}

// 8 / 640 of 3 x 2 is 0.0375 x 0.025, a zero-sized image: the source stays empty and kErrorMemory
// is reported.
TEST_F(FaceSourceTest, PictureScaledToNothingReportsTheMemoryError) {
  Make(8, 6, 8, 6);  // 8 / 640 of a 3 x 2 picture is empty
  const std::vector<uint8_t> dib = PictureDib(3, 2);
  BitmapResource picture(ResourceView{dib.data(), dib.size()});
  FaceSource face(5, 0);
  face.LoadPicture(picture);
  EXPECT_FALSE(face.SourceImage().HasPixels());
  EXPECT_EQ(context_->ErrorWord(), kErrorMemory);
}

// ---------------------------------------------------------------------------
// Border, shadow, soft shapes

TEST_F(FaceSourceTest, NoBorderOfWidthZeroAndNoShadowAtDistanceZero) {
  // Width 0 with softness 0 draws no border, and distance 0 draws no shadow, so the output words
  // stay as filled.
  Make(16, 12, 8, 6);
  FaceSource face(0, 0);
  face.UpdateAndFilter();
  ImageBuffer& work = face.WorkImage();
  FloatQuad quad;
  face.BorderQuad(quad);
  FillOutput(Pixel(255, 0, 0, 255));
  const std::vector<uint32_t> before = OutputWords();

  Set(kIdBorderWidth, 0.0f);
  Set(kIdBorderSoftness, 0.0f);
  face.DrawBorder(work, quad, 0, false);
  EXPECT_EQ(OutputWords(), before);
  Set(kIdShadowIntensity, 60.0f);
  Set(kIdShadowDistance, 0.0f);
  face.DrawShadow(work, quad, 0, true);
  EXPECT_EQ(OutputWords(), before);

  // With a width and a distance both draw.
  Set(kIdBorderWidth, 80.0f);  // 2 pixels on a 16-pixel output
  face.BorderQuad(quad);
  face.DrawBorder(work, quad, 0, false);
  EXPECT_NE(OutputWords(), before);
  const std::vector<uint32_t> bordered = OutputWords();
  Set(kIdShadowDistance, 40.0f);
  Set(kIdShadowSoftness, 0.0f);
  face.DrawShadow(work, quad, 0, true);
  EXPECT_NE(OutputWords(), bordered);
}

TEST_F(FaceSourceTest, HardBorderFillsTheBorderQuadInItsColour) {
  // The 8 x 6 layer sits at rows 3 to 9, columns 4 to 12 of the 16 x 12 output, and a 2-pixel
  // border widens that to (1, 2) to (11, 14).
  Make(16, 12, 8, 6);
  Set(kIdBorderWidth, 80.0f);  // 2 pixels
  Set(kIdBorderSoftness, 0.0f);
  Set(kIdOpacity, 100.0f);
  // The border colour has alpha 0 and green 255; the draw still lays pure green, as the checks
  // below show.
  Snapshot().SetSlotPixel(kIdBorderColor, Pixel(0, 0, 255, 0));
  FaceSource face(0, 0);
  face.UpdateAndFilter();
  FloatQuad quad;
  face.BorderQuad(quad);  // (1, 2) to (11, 14)
  ExpectQuad(quad, {{1, 2}, {1, 14}, {11, 14}, {11, 2}});
  FillOutput(Pixel(255, 0, 0, 0));
  face.DrawBorder(face.WorkImage(), quad, 0, false);
  EXPECT_EQ(Out(0, 0), Pixel(255, 0, 0, 0)) << "outside the border quad";
  // Opacity 255 (100 x 100 x 255 x 0.0001): pure green inside.
  EXPECT_EQ(Out(5, 5).green, 255);
  EXPECT_EQ(Out(5, 5).red, 0);
}

TEST_F(FaceSourceTest, SoftBorderFeathersTheImageAndDrawsItInTheBorderColour) {
  // The 16 x 12 layer sits at rows 6 to 18, columns 8 to 24 of the 32 x 24 output; a 4-pixel
  // border gives (2, 4) to (22, 28).
  Make(32, 24, 16, 12);
  Set(kIdBorderWidth, 80.0f);  // 4 pixels
  Set(kIdBorderSoftness, 100.0f);
  Snapshot().SetSlotPixel(kIdBorderColor, Pixel(0, 0, 255, 0));
  FaceSource face(0, 0);
  face.UpdateAndFilter();
  ImageBuffer& work = face.WorkImage();
  FloatQuad quad;
  face.BorderQuad(quad);  // (2, 4) to (22, 28)
  ExpectQuad(quad, {{2, 4}, {2, 28}, {22, 28}, {22, 4}});
  FillOutput(Pixel(255, 0, 0, 0));
  face.DrawBorder(work, quad, 0, false);
  // The image's alpha is feathered from its edges ...
  EXPECT_LT(work.RowPixels(0)[0].alpha, work.RowPixels(6)[8].alpha);
  // ... and laid through the border quad in the border colour.
  EXPECT_EQ(Out(0, 0), Pixel(255, 0, 0, 0)) << "outside the border quad";
  EXPECT_GT(Out(12, 16).green, 200);
  EXPECT_EQ(Out(12, 16).red, 0);
  EXPECT_LT(Out(2, 4).green, Out(12, 16).green) << "the corner is feathered";
}

// With fields a row of the field stands for two of the frame: a soft
// border reaches half as many rows down as it would in a frame. A 4-pixel
// border, softness 100, on a 16 x 24 face with square corners; the matte
// takes both reaches in rows of the face's height: 4 / 16 x 24 = 6 columns
// across, 4 / 24 x 24 = 4 rows down, and 2 with fields (where its rings also
// step down only every second ring).
TEST_F(FaceSourceTest, SoftBorderWithFieldsHalvesItsVerticalSoftness) {
  using V = std::vector<int>;
  // Builds a 24-entry column: the top ramp, a run of 255 inside, then the bottom ramp (4 + 17 + 3
  // frame rows, or 3 + 19 + 2 with fields).
  auto ramp = [](V top, int inside, V bottom) {
    V column = top;
    column.insert(column.end(), static_cast<size_t>(inside), 255);
    column.insert(column.end(), bottom.begin(), bottom.end());
    return column;
  };
  const struct {
    bool fields;
    V column;
  } cases[] = {
      {false, ramp({85, 127, 170, 212}, 17, {212, 170, 127})},
      {true, ramp({42, 127, 212}, 19, {212, 127})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields ? "fields" : "frames");
    Make(32, 24, 16, 24, 1, c.fields);
    // Square corners, as the comment above the test sets out, so the sampled middle column and row
    // show only the edge ramps.
    context_->Scene()->TrackAt(context_->Scene()->Current())->Keys()->SetFlag(0, kCornerSquare);
    Set(kIdBorderWidth, 80.0f);  // 4 pixels
    Set(kIdBorderSoftness, 100.0f);
    FaceSource face(0, 0);
    face.UpdateAndFilter();
    ImageBuffer& work = face.WorkImage();
    ASSERT_EQ(work.Bounds(), ShortRect(0, 0, 24, 16));
    FloatQuad quad;
    face.BorderQuad(quad);
    face.DrawBorder(work, quad, 0, false);
    V column, row;
    // The soft border feathers the work image's alpha in place, so column 8 and row 12 are read
    // from the work image after DrawBorder; the row, 6 columns across, ramps in steps of about 42
    // from 0.
    for (int32_t y = 0; y < 24; ++y) column.push_back(work.RowPixels(y)[8].alpha);
    for (int32_t x = 0; x < 16; ++x) row.push_back(work.RowPixels(12)[x].alpha);
    EXPECT_EQ(column, c.column);
    EXPECT_EQ(row, (V{0, 42, 85, 127, 170, 212, 255, 255, 255, 255, 255, 212, 170, 127, 85, 42}));
  }
}

TEST_F(FaceSourceTest, ShadowFollowsTheImagesAlphaWhenForced) {
  // The 8 x 6 layer gives a face quad of rows 3 to 9, columns 4 to 12; a 1-pixel shadow to the
  // right covers columns 5 to 13.
  Make(16, 12, 8, 6);
  Set(kIdShadowIntensity, 100.0f);
  Set(kIdShadowDistance, 40.0f);  // 1 pixel on a 16-pixel output ...
  Set(kIdShadowAngle, 0.0f);      // ... to the right
  Set(kIdShadowSoftness, 0.0f);
  Snapshot().SetSlotPixel(kIdShadowColor, Pixel(0, 0, 0, 0));
  FaceSource face(0, 0);
  face.UpdateAndFilter();
  ImageBuffer& work = face.WorkImage();
  work.SetAlpha(255);
  work.RowPixels(2)[3].alpha = 0;  // a hole in the face
  FloatQuad quad;
  face.FaceQuad(quad);  // (3, 4) to (9, 12)
  const Pixel white(255, 255, 255, 255);
  FillOutput(white);
  // Only the shadow is drawn, so its shape follows the work image's alpha: (4, 12) past the face's
  // right edge goes black, and the hole at work (2, 3), output (5, 7), shows white at (5, 8).
  face.DrawShadow(work, quad, 0, true);
  EXPECT_EQ(Out(3, 4), white) << "left of the moved quad";
  EXPECT_TRUE(Near(Out(4, 12), Pixel(255, 0, 0, 0), 2)) << "the shadow past the right edge";
  EXPECT_TRUE(Near(Out(5, 8), white, 2)) << "the hole, moved one pixel right";
}

TEST_F(FaceSourceTest, SoftShapeBlursByHalfAPercentOfSoftnessTimesScale) {
  // Output as wide as the composition: radius = trunc(100 x 10 x 0.005) = 5,
  // so the blur reaches 2 x 5 = 10 pixels beyond the shape's left edge.
  adapter_ = std::make_unique<FaceTestAdapter>(64, 48);
  adapter_->compWidth = 64;
  context_.emplace(*adapter_);
  Snapshot().SetDefaults();
  FaceSource face(5, 0);
  // A colour face fills its source to the 64 x 48 output, giving a full texture for the soft
  // shape.
  face.Update();
  const Pixel white(255, 255, 255, 255);
  FillOutput(white);
  FloatQuad quad = {{4, 20}, {4, 44}, {44, 44}, {44, 20}};
  FloatQuad texture;
  face.TextureQuad(texture);
  face.DrawSoftShape(face.SourceImage(), texture, quad, kPixelBlack, 255, 10.0f, 0, false);
  // The quad's left edge is column 20 and the blur reaches 10 pixels, so column 10 is the first
  // touched and column 9 stays white.
  EXPECT_EQ(Out(24, 9), white);
  EXPECT_LT(Out(24, 10).red, 250);
  EXPECT_LT(Out(24, 30).red, 64) << "the middle of the shape stays dark";

  FillOutput(white);
  RenderInWireframe();
  face.DrawSoftShape(face.SourceImage(), texture, quad, kPixelBlack, 255, 10.0f, 0, false);
  EXPECT_EQ(Out(24, 30), white) << "no soft shapes in wireframe";
}

TEST_F(FaceSourceTest, SoftShapeStoppedDuringItsBlurIsNotLaidDown) {
  Make(64, 48, 8, 6);
  FaceSource face(5, 0);
  face.Update();
  const Pixel white(255, 255, 255, 255);
  FillOutput(white);
  FloatQuad quad = {{4, 20}, {4, 44}, {44, 44}, {44, 20}};
  FloatQuad texture;
  face.TextureQuad(texture);
  {
    // The host asks to stop from the first poll on: the blur ends early and
    // the half-made shape is never laid over the output.
    testing::FakeServices stopping;
    stopping.stopAtPoll = 0;
    face.DrawSoftShape(face.SourceImage(), texture, quad, kPixelBlack, 255, 10.0f, 0, false);
    EXPECT_GE(stopping.polls, 1);
  }
  EXPECT_EQ(Out(24, 30), white);
}

TEST_F(FaceSourceTest, EmptyFaceDrawsNothingAndDoesNotFail) {
  // With no host pixels the work image is empty, and every draw below, on either DrawFace route,
  // with a border, shadow, host-fed flag or matte, must leave the output unchanged.
  Make(8, 6, 0, 0);  // the host gives no pixels
  FaceSource face(0, 0);
  face.UpdateAndFilter();
  ImageBuffer& work = face.WorkImage();
  EXPECT_FALSE(work.HasPixels());
  Set(kIdBorderWidth, 80.0f);
  Set(kIdShadowDistance, 40.0f);
  FloatQuad quad;
  face.FaceQuad(quad);
  FillOutput(kPixelTransparent);
  const std::vector<uint32_t> before = OutputWords();
  face.DrawFace(work, Output(), quad, nullptr, 0, false);
  face.DrawFace(work, Output(), quad, nullptr, 1, true);
  face.DrawShadow(work, quad, 0, true);
  face.SetHostFed(1);
  face.DrawBorder(work, quad, 0, false);
  face.RenderMatte();
  EXPECT_EQ(OutputWords(), before);
  face.FreeImages();
}

// Every drawing operation ends, stays inside its images and converts no
// float out of range, whatever value a parameter holds: the output and the
// matte keep the output's bounds, nothing is reported, the face frees what
// it made, and the same values draw the same pixels again.
TEST_F(FaceSourceTest, HostileParameterValuesDrawSafely) {
  // Each value goes into one parameter at a time over defaults with a visible shadow and border,
  // then into all parameters at once.
  const float inf = std::numeric_limits<float>::infinity();
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f, -1.0f};
  const int16_t ids[] = {
      kIdXScale,      kIdYScale,      kIdOpacity,        kIdRotate,          kIdTumble,
      kIdSpin,        kIdBorderWidth, kIdBorderOpacity,  kIdShadowIntensity, kIdShadowDistance,
      kIdShadowAngle, kIdDistance,    kIdBorderSoftness, kIdShadowSoftness,  kIdCropLeft,
      kIdCropTop,     kIdCropRight,   kIdCropBottom,     kIdBlendLeft,       kIdBlendTop,
      kIdBlendRight,  kIdBlendBottom, kIdAmbient,        kIdDiffuse,         kIdSpecular};
  Make(16, 12, 8, 6);
  const ShortRect outputBounds(0, 0, 12, 16);
  // One full pass: quads, crop, shadow, border, face and matte, then FreeImages; the bounds, error
  // word and freed work image are checked each time.
  auto drawAll = [&](uint8_t hostFed) {
    FillOutput(kPixelTransparent);
    FaceSource face(0, 0);
    face.SetHostFed(hostFed);
    face.UpdateAndFilter();
    ImageBuffer& work = face.WorkImage();
    FloatQuad quad, border;
    face.FaceQuad(quad);
    face.BorderQuad(border);
    ShortRect crop;
    face.CropRect(crop);
    face.DrawShadow(work, border, 0, true);
    face.DrawBorder(work, border, 0, false);
    face.DrawFace(work, Output(), quad, nullptr, 0, false);
    face.RenderMatte();
    face.FreeImages();
    EXPECT_FALSE(face.WorkImage().HasPixels());
    EXPECT_EQ(Output().Bounds(), outputBounds);
    EXPECT_EQ(context_->MatteImage().Bounds(), outputBounds);
    EXPECT_EQ(context_->ErrorWord(), 0);
    return OutputWords();
  };
  for (float v : values) {
    for (int16_t id : ids) {
      SCOPED_TRACE(::testing::Message() << "id " << id << " = " << v);
      Snapshot().SetDefaults();
      Set(kIdShadowDistance, 40.0f);
      Set(kIdBorderWidth, 80.0f);
      Set(id, v);
      // Host-fed follows the id's parity, so across the list both DrawFace routes meet hostile
      // values.
      const uint8_t hostFed = static_cast<uint8_t>(id & 1);
      // Two passes with identical values must give identical pixels, so nothing depends on memory
      // a pass left behind.
      EXPECT_EQ(drawAll(hostFed), drawAll(hostFed));
    }
    SCOPED_TRACE(::testing::Message() << "every id = " << v);
    for (int16_t id : ids) Set(id, v);
    EXPECT_EQ(drawAll(0), drawAll(0));
    EXPECT_EQ(drawAll(1), drawAll(1));
  }
}

// ---------------------------------------------------------------------------
// RenderMatte

TEST_F(FaceSourceTest, MatteTakesTheSourceAlphaStraightWithoutFilters) {
  // Removing the one default filter (SetCurrent(1), then DeleteCurrent) leaves none, so
  // RenderMatte takes the source's alpha straight into an 8 x 6 matte.
  Make(8, 6, 8, 6);
  FaceSource face(0, 0);
  face.Filters()->SetCurrent(1);
  face.Filters()->DeleteCurrent();
  ASSERT_EQ(face.FilterCount(), 0);
  face.RenderMatte();
  ImageBuffer& matte = context_->MatteImage();
  ASSERT_TRUE(matte.HasPixels());
  EXPECT_EQ(matte.Bounds(), ShortRect(0, 0, 6, 8));
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t c = 0; c < 8; ++c) {
      EXPECT_EQ(matte.RowPixels(r)[c].alpha, LayerPixel(0, r, c).alpha) << r << ", " << c;
    }
  }
}

// A cropped face never has its matte copied straight from the source: the
// matte starts clear or opaque as the face asks, and inside the crop takes
// the source's alpha at opacity 254 from where the crop maps it.
TEST_F(FaceSourceTest, MatteOfACroppedFaceStartsClearOrOpaqueAndMapsTheCrop) {
  // A point expects a fixed alpha, or with -1 the layer's alpha at (fromRow, fromColumn) within 2.
  struct Point {
    int32_t row, column;
    int expected;  // an alpha, or -1 for the layer's alpha at (from row, from column)
    int32_t fromRow, fromColumn;
  };
  const struct {
    const char* what;
    int16_t width, height, layerWidth, layerHeight;
    float cropLeft, cropTop, cropRight, cropBottom;
    uint8_t opaque;
    bool withoutFilters;
    std::vector<Point> points;
  } cases[] = {
      {"left half cropped, clear",
       8,
       6,
       8,
       6,
       0.5f,
       0.0f,
       1.0f,
       1.0f,
       0,
       false,
       {{2, 1, 0, 0, 0}, {2, 5, -1, 2, 5}}},
      {"left half cropped, opaque",
       8,
       6,
       8,
       6,
       0.5f,
       0.0f,
       1.0f,
       1.0f,
       1,
       false,
       {{2, 1, 255, 0, 0}, {2, 5, -1, 2, 5}}},
      {"the middle of a larger layer, no filters",
       4,
       2,
       8,
       4,
       0.25f,
       0.25f,
       0.75f,
       0.75f,
       0,
       true,
       {{0, 0, -1, 1, 2}, {1, 3, -1, 2, 5}}},
  };
  // Left half cropped: output column 1 lies outside the crop and is 0 or 255 as matte opaque asks,
  // while column 5 maps to the same layer point. The middle of an 8 x 4 layer in a 4 x 2 output
  // maps output (0, 0) to layer (1, 2) and (1, 3) to (2, 5).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Make(c.width, c.height, c.layerWidth, c.layerHeight);
    Set(kIdCropLeft, c.cropLeft);
    Set(kIdCropTop, c.cropTop);
    Set(kIdCropRight, c.cropRight);
    Set(kIdCropBottom, c.cropBottom);
    FaceSource face(0, 0);
    face.SetMatteOpaque(c.opaque);
    if (c.withoutFilters) {
      face.Filters()->SetCurrent(1);
      face.Filters()->DeleteCurrent();
    }
    face.RenderMatte();
    ImageBuffer& matte = context_->MatteImage();
    ASSERT_TRUE(matte.HasPixels());
    for (const Point& p : c.points) {
      const int alpha = matte.RowPixels(p.row)[p.column].alpha;
      if (p.expected >= 0) {
        EXPECT_EQ(alpha, p.expected) << "outside the crop at " << p.row << ", " << p.column;
      } else {
        EXPECT_NEAR(alpha, LayerPixel(0, p.fromRow, p.fromColumn).alpha, 2)
            << p.row << ", " << p.column;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Names

TEST_F(FaceSourceTest, LayerNamesEndWithTheLayerNumber) {
  // Layer names are one-based: layer 0 ends in "1", kind 3 + 11 (layer 11) ends in "12", the name
  // stays within 63 characters, and a picture with no path gets an empty name.
  Make(8, 6, 8, 6);
  FaceSource face(0, 0);
  PString name;
  face.DisplayName(name);
  ASSERT_GE(name[0], 1);
  EXPECT_EQ(Text(name).back(), '1');
  face.SetKind(3 + 11);
  face.DisplayName(name);
  EXPECT_EQ(Text(name).substr(Text(name).size() - 2), "12");
  EXPECT_LE(name[0], 63);
  face.SetKind(kSourcePicture);
  face.DisplayName(name);
  EXPECT_EQ(name[0], 0) << "a file source without a path";
}

}  // namespace
}  // namespace korvo
