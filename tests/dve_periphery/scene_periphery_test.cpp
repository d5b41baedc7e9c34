// The periphery inside a real effect context: filter lists of every kind on a
// face, the list rows of tracks and filters, and a scene whose track carries
// filters on all six faces through its record, Flatten and a render pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dve/effect_context.h"
#include "dve/face_set.h"
#include "dve/face_source.h"
#include "dve/filter_node.h"
#include "dve/keyframe_list.h"
#include "dve/ordered_list.h"
#include "dve/scene_filter.h"
#include "dve/text_port.h"
#include "dve/track.h"
#include "host_interface/mem_handle.h"
#include "host_interface/param_snapshot.h"
#include "host_interface/stream.h"
#include "tests/dve_face/face_test_adapter.h"
#include "tests/dve_periphery/byte_builder.h"
#include "tests/dve_periphery/recording_operations.h"
#include "tests/support/recording_text_device.h"

namespace korvo {
namespace {

using testing::FaceTestAdapter;
using testing::RecordingTextDevice;

// Values that make every kind do something on a small image: a bevel and a
// blur that reach a pixel, the rest at their initial values.
void SetWorkingValues(Filter& filter) {
  // Keyframes are numbered from 1, so the loop runs to Count() inclusive, and every keyframe gets
  // the same values with linear interpolation.
  KeyframeList* keys = filter.Keys();
  ASSERT_NE(keys, nullptr);
  for (int32_t k = 1; k <= keys->Count(); ++k) {
    ParamSnapshot* key = keys->Keyframe(k);
    key->SetSlotFloat(66, 0.2f);  // bevel depth: 0.2 x 12 rows
    key->SetSlotKind(66, kInterpLinear);
    key->SetSlotFloat(69, 150.0f);  // blur: trunc(16 x 150 x 0.001) = 2
    key->SetSlotKind(69, kInterpLinear);
    key->SetSlotFloat(131, 30.0f);  // a hue shift for the HSL passes
    key->SetSlotKind(131, kInterpLinear);
    key->SetSlotFloat(116, 10.0f);  // a brightness, so colour correct runs its profile too
    key->SetSlotKind(116, kInterpLinear);
  }
}

// Every kind but None once, appended after the list's first filter.
void AddOneFilterOfEachKind(FaceSource& face) {
  // ASSERT failures in this helper return only from the helper, so the calling test carries on
  // unless it checks for fatal failures.
  FilterList* list = face.Filters();
  ASSERT_NE(list, nullptr);
  // Starts at 1 to skip registry entry 0.
  for (int32_t i = 1; i < kFilterKindCount; ++i) {
    list->AddItem(false);
    // Reads the new filter back through Current(), so the loop depends on AddItem leaving the
    // added item current.
    Filter* filter = list->FilterAt(list->Current());
    ASSERT_NE(filter, nullptr);
    filter->CreateNode(static_cast<uint8_t>(FilterKindRegistry()[i].kind), nullptr);
    ASSERT_EQ(filter->Kind(), FilterKindRegistry()[i].kind);
    SetWorkingValues(*filter);
  }
}

// Holds the adapter and context in optionals so that SetUp can build them in order. The context is
// built on the adapter, and TearDown drops the context first.
class PeripheryScene : public ::testing::Test {
 protected:
  void SetUp() override {
    // Font scale is reset on both sides so no scale set by one test leaks into the next.
    ResetFontScale();
    adapter.emplace(16, 12);
    context.emplace(*adapter);
    context->Snapshot(0).SetDefaults();
  }
  void TearDown() override {
    context.reset();
    ResetFontScale();
  }

  std::optional<FaceTestAdapter> adapter;
  std::optional<EffectContext> context;
  ScopedDveServices services;
};

// Collects op names into a set, so repeats from one kind collapse. The expected set has no
// "plainBlur", so a recorded plain blur would fail the comparison.
TEST_F(PeripheryScene, AFilterOfEachKindRunsItsOperationThroughTheRealRoad) {
  FaceSource face(0, 0);
  AddOneFilterOfEachKind(face);
  std::set<std::string> ops;
  {
    // Installs the recording table and empties the list. Leaving the block puts the previous table
    // back before the comparison below.
    testing::ScopedRecordingOperations recording;
    face.UpdateAndFilter();
    for (const testing::RecordedCall& call : testing::RecordedCalls()) {
      ops.insert(call.op);
      EXPECT_EQ(call.destination, &face.WorkImageBuffer()) << call.op;
    }
  }
  const std::set<std::string> expected = {"bevel",
                                          "maskedBlur",
                                          "ripple",
                                          "wave",
                                          "bulge",
                                          "hsl",
                                          "profile",
                                          "invert",
                                          "brightnessContrast",
                                          "gamma",
                                          "twoColourMap",
                                          "threeColourMap",
                                          "levels",
                                          "channelMix",
                                          "channelAlpha",
                                          "spillKey",
                                          "colourDistanceKey",
                                          "magnitudeDistanceKey",
                                          "magnitudeKey",
                                          "removeMatteColour"};
  EXPECT_EQ(ops, expected);
}

// Counts the work image as changed if any pixel differs from the layer pixel at the same row and
// column.
TEST_F(PeripheryScene, AFilterListWithEveryKindChangesTheFacesWorkImage) {
  FaceSource face(0, 0);
  AddOneFilterOfEachKind(face);
  face.UpdateAndFilter();
  ImageBuffer& work = face.WorkImageBuffer();
  ASSERT_TRUE(work.HasPixels());
  ASSERT_EQ(work.Width(), 8);
  ASSERT_EQ(work.Height(), 6);
  bool changed = false;
  for (int32_t r = 0; r < 6; ++r) {
    for (int32_t c = 0; c < 8; ++c) {
      changed |= work.RowPixels(r)[c].Word() != testing::LayerPixel(0, r, c).Word();
    }
  }
  EXPECT_TRUE(changed);
  // A second run over the same face does the same work again.
  face.SetDirty(true);
  face.UpdateAndFilter();
  EXPECT_TRUE(face.WorkImageBuffer().HasPixels());
}

TEST_F(PeripheryScene, AFiltersListRowDrawsItsPiecesAndRestoresTheFont) {
  FaceSource face(9, 0);
  // The filter's index 3 is what the row prints after "Filter ".
  Filter filter(3, &face);
  filter.CreateNode(kFilterRipple, nullptr);
  RecordingTextDevice device;
  device.scriptedWidths = {47};
  TextPort port(&device);
  filter.DrawListRow(port, ShortPoint(10, 20), 0);
  EXPECT_EQ(device.Texts(), (std::vector<std::string>{"Filter ", "3", ":  ", "Ripple"}));
  // Every piece must be drawn with the same pen position and a 9-point font, whichever piece it
  // is.
  for (const RecordingTextDevice::DrawnText& d : device.drawn) {
    EXPECT_EQ(d.penX, 120);
    EXPECT_EQ(d.penY, 22);
    ASSERT_NE(device.Font(d.font), nullptr);
    EXPECT_EQ(device.Font(d.font)->tenths, 90);
  }
  // The row must leave the stock font selected, and the device must have seen no misuse or
  // deletion of a selected font.
  EXPECT_EQ(device.selected, RecordingTextDevice::kStockFont);
  EXPECT_FALSE(device.badFontUse);
  EXPECT_FALSE(device.deletedWhileSelected);
}

TEST_F(PeripheryScene, ATracksListRowDrawsItsPiecesWithEveryFontRestored) {
  Track* track = context->Scene()->TrackAt(1);
  ASSERT_NE(track, nullptr);
  RecordingTextDevice device;
  device.scriptedWidths = {47};
  TextPort port(&device);
  track->DrawListRow(port, ShortPoint(0, 0), 0);
  const std::vector<std::string> texts = device.Texts();
  // Checks only the label and separators; texts 3, 5 and 7 depend on the track's contents.
  ASSERT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[0], "Track ");
  EXPECT_EQ(texts[1], "0");
  EXPECT_EQ(texts[2], ":  ");
  EXPECT_EQ(texts[4], ":  ");
  EXPECT_EQ(texts[6], ":  ");
  // The face's name comes in a font of its own, chosen after the others.
  EXPECT_NE(device.drawn[7].font, device.drawn[0].font);
  EXPECT_EQ(device.selected, RecordingTextDevice::kStockFont);
  EXPECT_FALSE(device.badFontUse);
  EXPECT_FALSE(device.deletedWhileSelected);
}

TEST_F(PeripheryScene, AListRowOnTheNullDeviceDrawsNothing) {
  NullTextDevice null;
  TextPort port(&null);
  // Draws once through a null device and once through a port with no device at all. Neither may
  // leave a font selected.
  context->Scene()->TrackAt(1)->DrawListRow(port, ShortPoint(0, 0), 0);
  TextPort none(nullptr);
  context->Scene()->TrackAt(1)->DrawListRow(none, ShortPoint(0, 0), 0);
  EXPECT_EQ(null.SelectedFont(), 0u);
}

std::vector<uint8_t> TrackBytes(Track& track) {
  // Serialises the track through the shared byte builder with the track copy growth step.
  return testing::WrittenBytes([&](Stream& s) { track.Write(s); }, HandleStream::kTrackCopyGrowth);
}

TEST_F(PeripheryScene, ASceneWithFiltersOnSixFacesRoundTripsFlattensRendersAndDrawsItsRows) {
  // Six host layers, so that a face's layer survives the read as it is.
  adapter->inputLayers = 6;
  Track* track = context->Scene()->TrackAt(1);
  ASSERT_NE(track, nullptr);
  FaceSet* faces = track->Faces();
  ASSERT_NE(faces, nullptr);
  int32_t next = 1;
  // Gives each face three filters of different kinds. The kind walks the registry from 1 and wraps
  // without touching 0: when next is kFilterKindCount - 1, the modulo gives 0 and next becomes 1.
  for (int16_t f = 0; f < kFaceSetSize; ++f) {
    FaceSource* face = faces->Face(f);
    ASSERT_NE(face, nullptr);
    for (int32_t n = 0; n < 3; ++n) {
      face->Filters()->AddItem(false);
      Filter* filter = face->Filters()->FilterAt(face->Filters()->Current());
      filter->CreateNode(static_cast<uint8_t>(FilterKindRegistry()[next].kind), nullptr);
      // Writes n into settings byte 2 so the three filters on a face carry different bytes through
      // the round trip.
      filter->Node()->Settings()[2] = static_cast<uint8_t>(n);
      SetWorkingValues(*filter);
      next = next % (kFilterKindCount - 1) + 1;
    }
  }

  const std::vector<uint8_t> bytes = TrackBytes(*track);
  ASSERT_FALSE(bytes.empty());
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  Track back(in);
  EXPECT_EQ(in.status(), 0);
  // The read must consume exactly the written bytes, no fewer.
  EXPECT_EQ(in.position(), static_cast<int32_t>(bytes.size()));
  const std::vector<uint8_t> again = TrackBytes(back);
  EXPECT_EQ(again.size(), bytes.size());
  // Reports only the first differing byte, with both values, rather than one failure per byte.
  for (size_t i = 0; i < std::min(again.size(), bytes.size()); ++i) {
    if (again[i] != bytes[i]) {
      ADD_FAILURE() << "first difference at byte " << i << ": " << int(bytes[i]) << " then "
                    << int(again[i]);
      break;
    }
  }
  for (int16_t f = 0; f < kFaceSetSize; ++f) {
    ASSERT_NE(back.Face(f), nullptr);
    // Four, because the three added filters follow the list's first filter.
    EXPECT_EQ(back.Face(f)->Filters()->Count(), 4);
  }

  const int32_t flattened = context->Flatten();
  EXPECT_GT(flattened, static_cast<int32_t>(bytes.size()));
  MemHandle* document = adapter->document;
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(GetHandleSize(document), flattened);
  EXPECT_EQ(static_cast<const uint8_t*>(document->data)[0], 0);
  EXPECT_EQ(static_cast<const uint8_t*>(document->data)[1], 8);
  // The handle is disposed here and the adapter's pointer is cleared so nothing later uses the
  // freed handle.
  DisposeHandle(document);
  adapter->document = nullptr;

  track->RenderPass();
  bool drawn = false;
  ImageBuffer& out = context->OutputImage();
  for (int32_t r = 0; r < out.Height(); ++r) {
    // The pass counts as drawn if any output pixel has non-zero alpha.
    for (int32_t c = 0; c < out.Width(); ++c) drawn |= out.RowPixels(r)[c].alpha != 0;
  }
  EXPECT_TRUE(drawn);

  RecordingTextDevice device;
  device.pixelsPerChar = 5;
  TextPort port(&device);
  track->DrawListRow(port, ShortPoint(0, 0), 0);
  FilterList* filters = track->Face(0)->Filters();
  for (int16_t i = 1; i <= filters->Count(); ++i) {
    filters->FilterAt(i)->DrawListRow(port, ShortPoint(static_cast<int16_t>(16 * i), 0), 0);
  }
  // Eight pieces for the track row and four for each of the face's four filter rows.
  EXPECT_EQ(device.drawn.size(), 8u + 4u * 4u);
  EXPECT_EQ(device.selected, RecordingTextDevice::kStockFont);
  EXPECT_FALSE(device.badFontUse);
}

}  // namespace
}  // namespace korvo
