// Tracks and filters: trails, the track matte, the mask track's matte, the
// track record's versions, filter gating and the list rows.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dve/face_set.h"
#include "dve/filter_node.h"
#include "dve/filter_operations.h"
#include "dve/keyframe_list.h"
#include "dve/scene_filter.h"
#include "dve/text_port.h"
#include "engine/param_ids.h"
#include "filters/matte.h"
#include "host_interface/mem_handle.h"
#include "host_interface/stream.h"
#include "tests/dve_scene/scene_fixture.h"
#include "tests/support/recording_text_device.h"

namespace korvo {
namespace {

using namespace param_id;

using testing::RecordingShape;
using testing::ShapeRender;
using testing::Str;

// Fixture for track tests: Recorded swaps in a shape that logs each pass into log_, and AlphaOf
// flattens an image's alpha so it can be compared with a logged matte.
class TrackTest : public testing::SceneTest {
 protected:
  // The scene's track with a recording shape and keys at times 0 and 1
  // holding `values` (linear).
  Track* Recorded(std::vector<std::pair<int16_t, float>> values = {}) {
    // The track keeps its default faces and settings; only the shape and keys are replaced.
    Track* track = SceneTrack();
    track->AdoptShape(new RecordingShape(track, &log_));
    track->Keys()->Reset();
    // Keyframes 1 and 2 get the same values, so linear interpolation holds every listed slot
    // constant across the keyed span.
    for (int k = 1; k <= 2; ++k) {
      ParamSnapshot* key = track->Keys()->Keyframe(k);
      for (auto [id, v] : values) {
        key->SetSlotFloat(id, v);
        key->SetSlotKind(id, kInterpLinear);
      }
    }
    return track;
  }
  // Rows run top to bottom, so pixel (x, y) lands at index y * Width() + x. This is the same
  // layout the tests use to index matteAlpha.
  std::vector<uint8_t> AlphaOf(ImageBuffer& image) {
    std::vector<uint8_t> a;
    for (int32_t y = 0; y < image.Height(); ++y) {
      for (int32_t x = 0; x < image.Width(); ++x) a.push_back(image.RowPixels(y)[x].alpha);
    }
    return a;
  }

  std::vector<ShapeRender> log_;
};

// ---------------------------------------------------------------------------
// Trails

TEST_F(TrackTest, TrailsOfTwoAndAHalfDrawThreeFramesOldestFaintest) {
  // Slot 20 is the trail count and slot 2 the opacity. With a trail of 2.5 the render steps back
  // two whole frames from 10. Each pass's opacity is scaled by (2.5 + 1 - age) / 3.5, so frame 8
  // (age 2) draws at 80 * 1.5 / 3.5, about 34.3.
  Track* track = Recorded({{20, 2.5f}, {2, 80.0f}});
  Context().SetFrame(10, false);
  track->Render();
  ASSERT_EQ(log_.size(), 3u);
  const int32_t frames[3] = {8, 9, 10};
  const double factors[3] = {1.5 / 3.5, 2.5 / 3.5, 1.0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log_[i].frame, frames[i]);
    EXPECT_FLOAT_EQ(log_[i].opacity, static_cast<float>(80.0 * factors[i])) << i;
  }
  // Rendering the trail changes the context's frame for each pass, but it must leave the frame
  // back at 10 afterwards.
  EXPECT_EQ(Context().Frame(), 10);
}

TEST_F(TrackTest, TrailsNeverReachBeforeFrameZero) {
  // A trail of 20 at frame 2 is cut off at frame 0, so only ages 2, 1 and 0 draw. Frame 0 (age 2)
  // gets 100 * 19 / 21.
  Track* track = Recorded({{20, 20.0f}, {2, 100.0f}});
  Context().SetFrame(2, false);
  track->Render();
  ASSERT_EQ(log_.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log_[i].frame, i);
    EXPECT_FLOAT_EQ(log_[i].opacity, static_cast<float>(100.0 * (21.0 - (2 - i)) / 21.0));
  }
  // A trail count beyond any float range still ends (and draws the frames
  // there are).
  log_.clear();
  // With a count near the float limit, stepping back from frame 3 still stops at frame 0. That
  // gives exactly four passes, for frames 0 through 3.
  Track* huge = Recorded({{20, 3e38f}, {2, 100.0f}});
  Context().SetFrame(3, false);
  huge->Render();
  EXPECT_EQ(log_.size(), 4u);
}

// A zero trail scales by (0 + 1 - 0) / 1 = 1, so the opacity must come through exactly, not just
// within float tolerance.
TEST_F(TrackTest, NoTrailDrawsOnePassAtFullOpacity) {
  Track* track = Recorded({{20, 0.0f}, {2, 70.0f}});
  Context().SetFrame(5, false);
  track->Render();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].frame, 5);
  EXPECT_EQ(log_[0].opacity, 70.0f);
}

TEST_F(TrackTest, RenderDrawsNothingWithoutKeysDisabledOrOutsideTheKeys) {
  // The default scene's track has no keyframes.
  Track* track = SceneTrack();
  track->AdoptShape(new RecordingShape(track, &log_));
  track->Render();
  EXPECT_TRUE(log_.empty());

  // Recorded() without values still gives the two keys, so only the disabled flag can stop this
  // render.
  track = Recorded();
  track->SetEnabled(false);
  track->Render();
  EXPECT_TRUE(log_.empty());

  track->SetEnabled(true);
  track->Keys()->Keyframe(2)->time = 0.5f;  // keys end at frame 15 of 30
  // Frame 20 lies after the shortened keys, so nothing draws. Frame 15 is the last key's own
  // frame, which counts as inside.
  Context().SetFrame(20, false);
  track->Render();
  EXPECT_TRUE(log_.empty());
  Context().SetFrame(15, false);
  track->Render();
  EXPECT_EQ(log_.size(), 1u);
}

// ---------------------------------------------------------------------------
// Track matte

TEST_F(TrackTest, DefaultCropMakesNoMatte) {
  // With no crop or softness set, neither the pass nor the context holds a matte.
  Track* track = Recorded();
  track->RenderPass();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_FALSE(log_[0].matteReady);
  EXPECT_FALSE(log_[0].matteHasPixels);
  EXPECT_FALSE(Context().MatteImage().HasPixels());
}

TEST_F(TrackTest, CropMakesAMatteForThePassAndFreesIt) {
  Track* track = Recorded();
  Set(kIdTrackCropLeft, 0.25f);  // left quarter of the 16-wide output cut away
  // A quarter of 16 columns is 4, so columns 0 to 3 get alpha 0 and the rest 255.
  track->RenderPass();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].matteReady);
  ASSERT_EQ(log_[0].matteAlpha.size(), 16u * 12u);
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      EXPECT_EQ(log_[0].matteAlpha[y * 16 + x], x < 4 ? 0 : 255) << y << " " << x;
    }
  }
  // The matte lives only for the pass; the context's image is empty again after RenderPass
  // returns.
  EXPECT_FALSE(Context().MatteImage().HasPixels());
  // The invert byte turns it round.
  log_.clear();
  // Inverted, column 0 becomes 255 and column 4 becomes 0.
  track->SetInvertMatte(1);
  track->RenderPass();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].matteAlpha[0], 255);
  EXPECT_EQ(log_[0].matteAlpha[4], 0);
}

TEST_F(TrackTest, EachCropOrSoftnessIdTurnsTheMatteOn) {
  const std::pair<int16_t, float> cases[] = {{31, 0.1f}, {32, 0.1f}, {33, 0.9f}, {34, 0.9f},
                                             {35, 0.1f}, {36, 0.1f}, {37, 0.1f}, {38, 0.1f}};
  for (auto [id, v] : cases) {
    // The scene and log are rebuilt for every case, so a slot set in an earlier case cannot keep
    // the matte on for a later one.
    Make(16, 12);
    log_.clear();
    Track* track = Recorded();
    Set(id, v);
    track->RenderPass();
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_TRUE(log_[0].matteReady) << id;
  }
}

// The current track's three key flag bytes are the corner styles of three
// soft mattes: a face's soft border, a face's blended edges and the track's
// crop matte. Squaring one byte's corners changes its own matte and no
// other.
TEST_F(TrackTest, EachKeyFlagSetsTheCornersOfItsOwnMatte) {
  // A 32 x 24 output and layer give the border, blend and crop ramps enough pixels for corner
  // shapes to differ.
  Make(32, 24, 32, 24);
  Set(kIdBorderWidth, 80.0f);      // a 4-pixel border ...
  Set(kIdBorderSoftness, 100.0f);  // ... wholly soft
  for (int16_t id = kIdBlendLeft; id <= kIdBlendBottom; ++id) Set(id, 0.25f);  // blended face edges
  for (int16_t id = kIdTrackSoftLeft; id <= kIdTrackSoftBottom; ++id)
    Set(id, 0.25f);  // soft track crop edges
  Track* track = Recorded();
  // The key flags are read from the scene's current track, so the recorded track must be the
  // current one.
  ASSERT_EQ(Context().Scene()->TrackAt(Context().Scene()->Current()), track);
  FaceSource face(0, 0);
  // The face is filtered again and its work alpha set to 255 first. That way each call starts from
  // the same image, and only the drawing under test changes the alpha.
  auto faceMatte = [&](const std::function<void(ImageBuffer&)>& draw) {
    face.UpdateAndFilter();
    ImageBuffer& work = face.WorkImage();
    work.SetAlpha(255);
    draw(work);
    return AlphaOf(work);
  };
  // Each case pairs a matte with the index of the flag that should style its corners and a
  // function that produces its alpha.
  const struct {
    const char* matte;
    int flag;
    std::function<std::vector<uint8_t>()> alphas;
  } cases[] = {
      {"soft border", KeyframeList::kFlagBorderCorners,
       [&] {
         return faceMatte([&](ImageBuffer& work) {
           FloatQuad quad;
           face.BorderQuad(quad);
           face.DrawBorder(work, quad, 0, false);
         });
       }},
      {"blended edges", KeyframeList::kFlagBlendCorners,
       [&] { return faceMatte([&](ImageBuffer& work) { face.SoftenEdges(work); }); }},
      {"track crop", KeyframeList::kFlagCropCorners,
       [&] {
         log_.clear();
         track->RenderPass();
         // If the pass is not logged exactly once, the empty result fails the size check or the
         // comparison, rather than indexing an empty log.
         return log_.size() == 1 ? log_[0].matteAlpha : std::vector<uint8_t>{};
       }},
  };
  for (const auto& c : cases) {
    // The baseline has every flag rounded. Below, each flag is squared in turn while the others
    // stay round.
    for (int i = 0; i < KeyframeList::kFlagCount; ++i) track->Keys()->SetFlag(i, kCornerRound);
    const std::vector<uint8_t> round = c.alphas();
    ASSERT_EQ(round.size(), 32u * 24u) << c.matte;
    for (int squared = 0; squared < KeyframeList::kFlagCount; ++squared) {
      for (int i = 0; i < KeyframeList::kFlagCount; ++i) {
        track->Keys()->SetFlag(i, i == squared ? kCornerSquare : kCornerRound);
      }
      // The alpha must differ from the baseline exactly when the squared flag is this matte's own
      // flag.
      EXPECT_EQ(c.alphas() != round, squared == c.flag) << c.matte << ", flag " << squared;
    }
  }
}

// Fixture for a track followed by a mask track whose coverage is already in the context's matte.
class MaskedTrackTest : public TrackTest {
 protected:
  // Two tracks: the first records, the second is an enabled mask; the
  // matte already holds the mask's coverage (alpha 200 everywhere).
  void SetUp() override {
    TrackTest::SetUp();
    // Adding one track to the one-track scene puts the mask second, at TrackAt(2).
    Context().Scene()->Add(false);
    ASSERT_EQ(Context().Scene()->Count(), 2);
    first_ = Recorded();
    mask_ = Context().Scene()->TrackAt(2);
    mask_->SetShapeKind(kShapeMask);
    ASSERT_EQ(first_->Id(), 1);
    ImageBuffer& matte = Context().MatteImage();
    // The matte is sized to the output bounds; a matte of any other bounds is ignored, as a later
    // test shows.
    ASSERT_TRUE(matte.Allocate(Output().Bounds()));
    // The first Pixel component is alpha, so every matte pixel holds alpha 200.
    matte.Fill(Pixel(200, 0, 0, 0));
  }
  Track* first_ = nullptr;
  Track* mask_ = nullptr;
};

TEST_F(MaskedTrackTest, TheNextMaskTracksMatteIsUsed) {
  first_->RenderPass();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].matteReady);
  // With no crop on the first track, the mask's coverage reaches the pass unchanged.
  EXPECT_EQ(log_[0].matteAlpha, std::vector<uint8_t>(16 * 12, 200));
}

TEST_F(MaskedTrackTest, TheSoftEdgeMultipliesTheMaskKeptInTheMatte) {
  Set(kIdTrackSoftLeft, 0.25f);  // a left ramp of 3 pixels (a quarter of the height)
  first_->RenderPass();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_TRUE(log_[0].matteReady);
  // The ramp alphas 0, 85 and 170 are multiplied by the mask's 200 and shifted right by 8. That
  // gives 0, 17000 >> 8 = 66 and 34000 >> 8 = 132.
  const uint8_t ramp[3] = {0, (85 * 200) >> 8, (170 * 200) >> 8};
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      EXPECT_EQ(log_[0].matteAlpha[y * 16 + x], x < 3 ? ramp[x] : 200) << y << " " << x;
    }
  }
}

TEST_F(MaskedTrackTest, ADisabledMaskOrAMatteOfOtherBoundsIsNotUsed) {
  mask_->SetEnabled(false);
  first_->RenderPass();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_FALSE(log_[0].matteReady);
  mask_->SetEnabled(true);
  // A 5 x 5 matte does not match the 16 x 12 output, so even an enabled mask's matte is left
  // unused.
  ASSERT_TRUE(Context().MatteImage().Allocate(ShortRect(0, 0, 5, 5)));
  log_.clear();
  first_->RenderPass();
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_FALSE(log_[0].matteReady);
}

TEST_F(MaskedTrackTest, AMaskTrackDrawsOnlyItsCoverage) {
  // Face 0 is the host layer 8 x 6, centred on the 16 x 12 output.
  Context().MatteImage().Free();
  // The matte is freed first so the mask's pass must build its own coverage.
  mask_->RenderPass();
  EXPECT_TRUE(log_.empty());
  ASSERT_TRUE(Context().MatteImage().HasPixels());
  // The layer spans columns 4 to 11 and rows 3 to 8, so (8, 6) is covered and (0, 0) is not.
  EXPECT_GT(Context().MatteImage().RowPixels(6)[8].alpha, 0);
  EXPECT_EQ(Context().MatteImage().RowPixels(0)[0].alpha, 0);
  // A mask pass writes only to the matte; every output pixel stays transparent.
  for (uint32_t w : OutputWords()) EXPECT_EQ(w, kPixelTransparent.Word());
}

// ---------------------------------------------------------------------------
// Track record

MemHandle* WriteTo(const std::function<void(Stream&)>& write) {
  MemHandle* handle = nullptr;
  HandleStream out(&handle);
  write(out);
  EXPECT_TRUE(out.ok());
  return handle;
}

// The record in `handle`, cut short (every third trial) or with one to four
// bytes changed.
std::vector<uint8_t> Damaged(MemHandle* handle, int trial, std::mt19937& rng) {
  const int32_t size = GetHandleSize(handle);
  const auto* bytes = static_cast<const uint8_t*>(handle->data);
  std::vector<uint8_t> damaged(bytes, bytes + size);
  if (trial % 3 == 0) {
    // rng() % size is at most size - 1, so a cut record is always at least one byte short and may
    // be empty.
    damaged.resize(rng() % damaged.size());
  } else {
    // trial % 4 runs 0 to 3, giving one to four changed bytes; positions may repeat.
    for (int k = 0; k < 1 + trial % 4; ++k)
      damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
  }
  return damaged;
}

// A version 5 record has only the id, the second byte, the name, the keys and six faces. The
// invert byte, enabled flag and shape kind must therefore come out as their defaults.
TEST_F(TrackTest, VersionFiveRecordReadsSixFacesAndLeavesTheFlatPlane) {
  MemHandle* handle = WriteTo([&](Stream& s) {
    s.WriteU16(5);
    s.WriteI16(7);
    s.WriteU8(9);  // the second byte
    PString name;
    CToPString("Old", name, 255);
    s.WritePString(name);
    KeyframeList keys;
    keys.Reset();
    keys.Write(s);
    for (int16_t i = 0; i < 6; ++i) {
      FaceSource face(3, i);
      face.SetKind(kSourceColour);
      // Alpha 255 and red 10 * i let each face be told apart after reading.
      face.SetColour(Pixel(255, static_cast<uint8_t>(10 * i), 0, 0));
      face.Write(s);
    }
  });
  MemoryReadStream in(handle);
  Track track(in);
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(track.Id(), 7);
  EXPECT_EQ(track.SecondByte(), 9);
  EXPECT_EQ(Str(track.Name()), "Old");
  EXPECT_EQ(track.InvertMatte(), 0);
  EXPECT_TRUE(track.Enabled());
  EXPECT_EQ(track.Kind(), kShapeFlat3D);
  ASSERT_NE(track.GetShape(), nullptr);
  EXPECT_EQ(track.GetShape()->KindId(), kShapeFlat3D);
  EXPECT_EQ(track.Keys()->Count(), 2);
  for (int16_t i = 0; i < 6; ++i) {
    ASSERT_NE(track.Face(i), nullptr) << i;
    EXPECT_EQ(track.Face(i)->Kind(), kSourceColour);
    EXPECT_EQ(track.Face(i)->Colour().red, 10 * i);
  }
  // Every byte was read.
  in.ReadU8();
  EXPECT_EQ(in.status(), kEofErr);
  DisposeHandle(handle);
}

TEST_F(TrackTest, VersionSevenRoundTrips) {
  // The original is given settings away from their defaults so that each read-back value proves
  // the field was stored.
  Track original(4, nullptr);
  original.SetShapeKind(kShapeSphere);
  original.GetShape()->Settings()[0] = 2;
  PString name;
  CToPString("Spun", name, 255);
  original.SetName(name);
  original.SetInvertMatte(1);
  original.SetEnabled(false);
  original.SetSecondByte(3);
  original.Keys()->Reset();
  original.Face(1)->SetKind(kSourceColour);
  MemHandle* handle = WriteTo([&](Stream& s) { original.Write(s); });
  MemoryReadStream in(handle);
  Track copy(in);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(copy.Id(), 4);
  EXPECT_EQ(Str(copy.Name()), "Spun");
  EXPECT_EQ(copy.InvertMatte(), 1);
  EXPECT_FALSE(copy.Enabled());
  EXPECT_EQ(copy.SecondByte(), 3);
  EXPECT_EQ(copy.Kind(), kShapeSphere);
  EXPECT_EQ(copy.GetShape()->KindId(), kShapeSphere);
  EXPECT_EQ(copy.GetShape()->Settings()[0], 2);
  EXPECT_EQ(copy.Keys()->Count(), 2);
  EXPECT_EQ(copy.Face(1)->Kind(), kSourceColour);
  // The copy reports a face count of 2, the same as its sphere shape's.
  EXPECT_EQ(copy.Faces()->FaceCount(), 2);
  DisposeHandle(handle);
}

TEST_F(TrackTest, RecordVersionsOutsideOneToSevenFailWithFive) {
  // Version 0, version 8 and the largest u16 all lie outside 1 to 7.
  for (uint16_t version : {0, 8, 0xffff}) {
    MemHandle* handle = WriteTo([&](Stream& s) {
      s.WriteU16(version);
      s.WriteI16(5);
    });
    MemoryReadStream in(handle);
    Track track(in);
    EXPECT_EQ(in.status(), kRecordFormatErr) << version;
    // The id stays 0 although 5 follows the version, so reading stops at the bad version. The
    // shape and all six faces still exist.
    EXPECT_EQ(track.Id(), 0);
    EXPECT_NE(track.GetShape(), nullptr);
    for (int16_t i = 0; i < 6; ++i) EXPECT_NE(track.Face(i), nullptr);
    DisposeHandle(handle);
  }
}

TEST_F(TrackTest, AShapeKindBeyondTheSixReadsAsTheFlatPlane) {
  Track original(2, nullptr);
  MemHandle* handle = WriteTo([&](Stream& s) { original.Write(s); });
  // The shape kind byte sits just before the 13-byte module record and the
  // 5-byte shape record at the end.
  const int32_t size = GetHandleSize(handle);
  // Overwriting the shape kind with 17, a value beyond the known kinds, tests the reader's
  // fallback.
  static_cast<uint8_t*>(handle->data)[size - kModuleRecordBytes - 5 - 1] = 17;
  MemoryReadStream in(handle);
  Track copy(in);
  EXPECT_TRUE(in.ok());
  EXPECT_EQ(copy.Kind(), kShapeFlat3D);
  ASSERT_NE(copy.GetShape(), nullptr);
  DisposeHandle(handle);
}

TEST_F(TrackTest, DamagedRecordsLeaveAUsableTrack) {
  Track original(3, nullptr);
  original.SetShapeKind(kShapeCube);
  original.Keys()->Reset();
  MemHandle* handle = WriteTo([&](Stream& s) { original.Write(s); });
  std::mt19937 rng(99);
  // Every third trial truncates and the rest change bytes. Each result must still have a shape, a
  // kind no greater than kShapeMask and six faces, and must render and write without failing.
  for (int trial = 0; trial < 1500; ++trial) {
    std::vector<uint8_t> damaged = Damaged(handle, trial, rng);
    MemoryReadStream in(damaged.data(), static_cast<int32_t>(damaged.size()));
    Track track(in);
    ASSERT_NE(track.GetShape(), nullptr) << trial;
    EXPECT_LE(track.Kind(), kShapeMask) << trial;
    for (int16_t i = 0; i < 6; ++i) ASSERT_NE(track.Face(i), nullptr) << trial;
    // What was read can be drawn and written again.
    track.RenderPass();
    MemHandle* again = WriteTo([&](Stream& s) { track.Write(s); });
    DisposeHandle(again);
  }
  DisposeHandle(handle);
}

// ---------------------------------------------------------------------------
// Filters

int gInverts = 0;

// Fixture that swaps the invert operation for a counter in gInverts and restores the previous
// table in TearDown.
class FilterTest : public testing::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    table_ = LibraryFilterOperations();
    table_.invert = [](const ImageBuffer&, ImageBuffer&, const SelectionArgs&, float, int32_t,
                       bool) noexcept { ++gInverts; };
    // The previous table is kept so TearDown can put it back and later tests see the library
    // operations.
    previous_ = SetFilterOperations(&table_);
    // The counter is global, so it is reset at the start of every test.
    gInverts = 0;
    face_ = SceneTrack()->Face(0);
    face_->UpdateAndFilter();  // the work image the filter works on
    ASSERT_TRUE(face_->WorkImage().HasPixels());
  }
  void TearDown() override {
    SetFilterOperations(previous_);
    SceneTest::TearDown();
  }
  FilterOperations table_;
  const FilterOperations* previous_ = nullptr;
  FaceSource* face_ = nullptr;
};

TEST_F(FilterTest, ANewFilterHasKindZeroTwoKeysAndDoesNothing) {
  // Kind 0 has no operation, so Apply must not reach invert.
  Filter filter(3, face_);
  EXPECT_EQ(filter.Kind(), 0);
  EXPECT_EQ(filter.Id(), 3);
  EXPECT_EQ(filter.Keys()->Count(), 2);
  EXPECT_EQ(filter.Source(), face_);
  filter.Apply();
  EXPECT_EQ(gInverts, 0);
}

TEST_F(FilterTest, AppliesOnlyWhenEnabledAndCoveredByItsKeys) {
  Filter filter(1, face_);
  filter.CreateNode(kFilterInvert, nullptr);
  ASSERT_EQ(filter.Kind(), kFilterInvert);
  filter.Apply();
  EXPECT_EQ(gInverts, 1);
  // Render goes through the same gating as Apply, so the count rises to 2.
  filter.Render();  // the list's slot applies too
  EXPECT_EQ(gInverts, 2);
  filter.SetEnabled(false);
  filter.Apply();
  EXPECT_EQ(gInverts, 2);
  filter.SetEnabled(true);
  // As with tracks, frame 20 is past the last key and frame 15 is on it.
  filter.Keys()->Keyframe(2)->time = 0.5f;  // keys end at frame 15
  Context().SetFrame(20, false);
  filter.Apply();
  EXPECT_EQ(gInverts, 2);
  Context().SetFrame(15, false);
  filter.Apply();
  EXPECT_EQ(gInverts, 3);
}

TEST_F(FilterTest, AKindWithoutANodeBecomesZero) {
  Filter filter(1, face_);
  // Each of these kinds has no node; the filter falls back to kind 0 but always keeps a node.
  for (uint8_t kind : {3, 7, 17, 24, 200}) {
    filter.CreateNode(kind, nullptr);
    EXPECT_EQ(filter.Kind(), 0) << int(kind);
    ASSERT_NE(filter.Node(), nullptr);
  }
}

TEST_F(FilterTest, RecordRoundTripsAndRefusesOtherVersions) {
  Filter original(6, face_);
  original.CreateNode(kFilterInvert, nullptr);
  original.Node()->Settings()[2] = 1;
  original.SetEnabled(false);
  // The node setting and disabled flag differ from a new filter's, so the copy shows they were
  // written.
  MemHandle* handle = WriteTo([&](Stream& s) { original.Write(s); });
  {
    MemoryReadStream in(handle);
    Filter copy(in, face_);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(copy.Id(), 6);
    EXPECT_FALSE(copy.Enabled());
    EXPECT_EQ(copy.Kind(), kFilterInvert);
    EXPECT_EQ(copy.Node()->Settings()[2], 1);
    EXPECT_EQ(copy.Keys()->Count(), 2);
  }
  // Writing 2 into byte 1 of the header yields a record the reader must refuse with
  // kRecordFormatErr. The copy still ends up with a node and kind 0.
  static_cast<uint8_t*>(handle->data)[1] = 2;
  {
    MemoryReadStream in(handle);
    Filter copy(in, face_);
    EXPECT_EQ(in.status(), kRecordFormatErr);
    ASSERT_NE(copy.Node(), nullptr);
    EXPECT_EQ(copy.Kind(), 0);
  }
  DisposeHandle(handle);
}

TEST_F(FilterTest, DamagedRecordsLeaveAFilterWithANode) {
  Filter original(2, face_);
  original.CreateNode(kFilterBlur, nullptr);
  MemHandle* handle = WriteTo([&](Stream& s) { original.Write(s); });
  std::mt19937 rng(5);
  // 1000 seeded trials. Whatever is read must leave a node whose name can be produced.
  for (int trial = 0; trial < 1000; ++trial) {
    std::vector<uint8_t> damaged = Damaged(handle, trial, rng);
    MemoryReadStream in(damaged.data(), static_cast<int32_t>(damaged.size()));
    Filter filter(in, face_);
    ASSERT_NE(filter.Node(), nullptr) << trial;
    PString name;
    filter.NodeName(name);
  }
  DisposeHandle(handle);
}

// ---------------------------------------------------------------------------
// List rows

TEST_F(FilterTest, ListRowsDrawTheirPiecesInTheListFont) {
  testing::RecordingTextDevice device;
  {
    // The port lives in its own block, so it is destroyed before the device's record is inspected.
    TextPort port(&device);
    Filter filter(12, face_);
    filter.CreateNode(kFilterInvert, nullptr);
    filter.DrawListRow(port, ShortPoint(20, 5), 0);
  }
  // The filter row is drawn as four separate pieces: label, id, separator and node name. The first
  // piece starts at pen (105, 32) for row origin (20, 5).
  EXPECT_EQ(device.Texts(), (std::vector<std::string>{"Filter ", "12", ":  ", "Invert"}));
  EXPECT_EQ(device.drawn.front().penX, 105);
  EXPECT_EQ(device.drawn.front().penY, 32);
  EXPECT_FALSE(device.badFontUse);

  testing::RecordingTextDevice trackDevice;
  {
    TextPort port(&trackDevice);
    Track* track = SceneTrack();
    PString name;
    CToPString("Main", name, 255);
    track->SetName(name);
    track->DrawListRow(port, ShortPoint(0, 0), 0);
  }
  const std::vector<std::string> texts = trackDevice.Texts();
  // A track row has eight pieces: label, id, shape name, track name and face name, with a
  // separator between each pair.
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[0], "Track ");
  EXPECT_EQ(texts[1], "0");
  EXPECT_EQ(texts[2], ":  ");
  EXPECT_EQ(texts[3], "Flat 3D");
  EXPECT_EQ(texts[4], ":  ");
  EXPECT_EQ(texts[5], "Main");
  EXPECT_EQ(texts[6], ":  ");
  // The face's display name: the layer source's prefix and its number.
  EXPECT_EQ(texts[7].back(), '1');
  EXPECT_FALSE(trackDevice.badFontUse);
  // Track and filter rows must select the same list font.
  EXPECT_EQ(trackDevice.SelectedFont(), device.SelectedFont());
}

}  // namespace
}  // namespace korvo
