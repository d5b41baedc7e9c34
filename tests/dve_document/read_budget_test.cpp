// The document read budget: what the library writes always reads back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dve/face_source.h"
#include "dve/keyframe_list.h"
#include "dve/ordered_list.h"
#include "dve/scene_filter.h"
#include "dve/track.h"
#include "host_interface/param_snapshot.h"
#include "host_interface/read_budget.h"
#include "host_interface/stream.h"
#include "tests/dve_document/document_fixture.h"

namespace korvo {
namespace {

using Bytes = std::vector<uint8_t>;

void DeleteAllKeys(KeyframeList* keys) {
  while (keys && keys->Count() > 0) keys->DeleteCurrent();
}

// Every filter of every face of `track` without keys.
void DeleteFaceFilterKeys(Track& track) {
  for (int32_t f = 0; f < kFaceSetSize; ++f) {
    FilterList* filters = track.Face(f) ? track.Face(f)->Filters() : nullptr;
    for (int32_t i = 1; filters && i <= filters->Count(); ++i)
      DeleteAllKeys(filters->FilterAt(static_cast<int16_t>(i))->Keys());
  }
}

Bytes WriteList(TrackList& tracks) {
  int16_t status = -1;
  // Steps of 8 MB: the longest record here is 39 MB.
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { tracks.Write(s); }, &status, 8 << 20);
  EXPECT_EQ(status, 0);
  return bytes;
}

// Documents the library writes that build the most for their size: a
// track of as many keys as a list can count; tracks whose keys were all
// deleted, in their faces' filters too (a record of 372 bytes each); a
// face whose filter list holds as many filters without keys as a list can
// count (28 bytes each). Each reads back whole within its own budget and
// writes the same bytes again.
TEST(ReadBudget, DocumentsTheLibraryWritesReadBack) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  struct Case {
    const char* what;
    void (*make)(TrackList&);
  };
  const Case cases[] = {
      {"a track of 32,767 keys",
       [](TrackList& tracks) {
         KeyframeList* keys = tracks.TrackAt(1)->Keys();
         // Every key at time 0 (a read puts times on frames), told apart
         // by a slot.
         ParamSnapshot key;
         key.time = 0.0f;
         for (int32_t i = 0; i < KeyframeList::kMaxKeyframes; ++i) {
           key.slots[0].SetFloat(static_cast<float>(i));
           ASSERT_TRUE(keys->AppendKeyframe(key));
         }
         keys->SetCurrent(KeyframeList::kMaxKeyframes);
       }},
      {"4,000 tracks without keys",
       [](TrackList& tracks) {
         Track& first = *tracks.TrackAt(1);
         DeleteAllKeys(first.Keys());
         DeleteFaceFilterKeys(first);
         // More of the same track, each made from its record.
         const Bytes record = test::WriteToBytes([&](Stream& s) { first.Write(s); });
         while (tracks.Count() < 4000) {
           MemoryReadStream in(record.data(), static_cast<int32_t>(record.size()));
           auto* track = new Track(in);
           ASSERT_TRUE(in.ok());
           ASSERT_TRUE(tracks.InsertItem(track, tracks.Count() + 1));
         }
         tracks.Renumber();
       }},
      {"32,767 filters without keys",
       [](TrackList& tracks) {
         // The face's list made of copies of a filter without keys,
         // numbered as the library numbers them.
         FilterList one(nullptr);
         DeleteAllKeys(one.FilterAt(1)->Keys());
         const Bytes single = test::WriteToBytes([&](Stream& s) { one.Write(s); });
         const Bytes filter(single.begin() + 6, single.end());
         Bytes list = {0, 1, 0x7F, 0xFF, 0, 1};
         for (int32_t i = 1; i <= INT16_MAX; ++i) {
           const size_t at = list.size();
           list.insert(list.end(), filter.begin(), filter.end());
           list[at + 2] = static_cast<uint8_t>(i >> 8);
           list[at + 3] = static_cast<uint8_t>(i);
         }
         MemoryReadStream in(list.data(), static_cast<int32_t>(list.size()));
         FilterList* filters = tracks.TrackAt(1)->Face(0)->Filters();
         filters->Read(in);
         ASSERT_TRUE(in.ok());
         ASSERT_EQ(filters->Count(), INT16_MAX);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TrackList tracks;
    c.make(tracks);
    const Bytes bytes = WriteList(tracks);
    MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    TrackList back(in);
    EXPECT_EQ(in.status(), 0);
    EXPECT_EQ(back.Count(), tracks.Count());
    if (back.Count() != tracks.Count()) continue;
    EXPECT_TRUE(*back.TrackAt(1)->Keys() == *tracks.TrackAt(1)->Keys());
    EXPECT_TRUE(WriteList(back) == bytes);
  }
}

// One track reads whole whatever its keys' records hold: a list of 32,767
// keys whose records carry no slots (11 bytes each, 1,176 in memory) fits
// the fixed allowance of its read.
TEST(ReadBudget, AnyOneTrackReadsWhole) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  TrackList tracks;
  const Bytes plain = WriteList(tracks);
  // The default track's list record (no keys) starts after the list's
  // header and the track's version, id, second byte, name, invert-matte
  // and enabled bytes.
  const size_t keysAt = 6 + 2 + 2 + 1 + 1 + plain[11] + 1 + 1;
  ASSERT_EQ(Bytes(plain.begin() + static_cast<std::ptrdiff_t>(keysAt),
                  plain.begin() + static_cast<std::ptrdiff_t>(keysAt + 4)),
            (Bytes{0, 2, 0, 0}));
  constexpr int32_t kKeys = KeyframeList::kMaxKeyframes;
  Bytes bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(keysAt));
  const Bytes list = {0, 2, kKeys >> 8, kKeys & 0xFF, 0, 1, 1, 0, 1};
  bytes.insert(bytes.end(), list.begin(), list.end());
  for (int32_t i = 0; i < kKeys; ++i) {
    // Version 1, second byte, flags 3, time 0.0, no slot bytes.
    const Bytes key = {0, 1, 0, 0, 3, 0, 0, 0, 0, 0, 0};
    bytes.insert(bytes.end(), key.begin(), key.end());
  }
  bytes.insert(bytes.end(), plain.begin() + static_cast<std::ptrdiff_t>(keysAt + 9), plain.end());
  ASSERT_LT(bytes.size(), 380u * 1024u);

  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  TrackList back(in);
  EXPECT_EQ(in.status(), 0);
  ASSERT_EQ(back.Count(), 1);
  const KeyframeList* keys = back.TrackAt(1)->Keys();
  ASSERT_EQ(keys->Count(), kKeys);
  EXPECT_EQ(keys->Current(), 1);
  EXPECT_EQ(keys->Keyframe(kKeys)->flags, 3);
}

}  // namespace
}  // namespace korvo
