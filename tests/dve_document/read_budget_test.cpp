// The document read budget: what the library writes always reads back,
// and each of the three places where a read stops for its budget stops it
// on its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "dve/face_set.h"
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

// Documents the library writes that build the most for their size:
// tracks whose keys were all deleted, in their faces' filters too (a
// record of 372 bytes each); a face whose filter list holds as many
// filters without keys as a list can count (28 bytes each). Each reads
// back whole within its own budget and writes the same bytes again.
TEST(ReadBudget, DocumentsTheLibraryWritesReadBack) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  struct Case {
    const char* what;
    void (*make)(TrackList&);
  };
  const Case cases[] = {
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

// A track of as many keys as a list can count (a record of 39 MB) reads
// back with every key as it was written.
TEST(ReadBudget, ATrackOfTheMostKeysReadsBack) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  TrackList tracks;
  KeyframeList* keys = tracks.TrackAt(1)->Keys();
  // Every key at time 0 (a read puts times on frames), told apart by a slot.
  ParamSnapshot key;
  key.time = 0.0f;
  for (int32_t i = 0; i < KeyframeList::kMaxKeyframes; ++i) {
    key.slots[0].SetFloat(static_cast<float>(i));
    ASSERT_TRUE(keys->AppendKeyframe(key));
  }
  keys->SetCurrent(KeyframeList::kMaxKeyframes);
  const Bytes bytes = WriteList(tracks);
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  TrackList back(in);
  EXPECT_EQ(in.status(), 0);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_TRUE(*back.TrackAt(1)->Keys() == *keys);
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

// A read whose budget is spent as it starts: the budget a test holds,
// charged to its limit, which the read shares. The first thing the read
// builds spends it, and the read stops at the next place that looks.
class SpentBudget {
 public:
  SpentBudget() : budget_(0) {
    ChargeReadBytes(budget_.Budget().MaxBytes() - budget_.Budget().Bytes());
  }
  bool Spent() const { return budget_.Budget().Spent(); }

 private:
  ScopedReadBudget budget_;
};

// A list stops after the item that spent the budget: of four filters, the
// first is kept, the other three are not read.
TEST(ReadBudget, AListStopsAfterTheItemThatSpentIt) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  FilterList filters(nullptr);
  for (int i = 0; i < 3; ++i) filters.AddItem(false);
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { filters.Write(s); });
  const size_t record = (bytes.size() - 6) / 4;
  ASSERT_EQ(bytes.size(), 6 + 4 * record);

  SpentBudget budget;
  EXPECT_FALSE(budget.Spent());
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  FilterList back(in, nullptr);
  EXPECT_TRUE(budget.Spent());
  EXPECT_EQ(in.status(), kMemFullErr);
  EXPECT_EQ(back.Count(), 1);
  EXPECT_EQ(static_cast<size_t>(in.ReadableBytes()), 3 * record);
}

// A face set stops before the face after the one that spent the budget,
// and keeps the faces it had. Its faces hold no filters, so no list looks
// at the budget inside them.
TEST(ReadBudget, AFaceSetStopsBeforeTheNextFace) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  FaceSet faces;
  for (int16_t i = 0; i < kFaceSetSize; ++i) {
    auto* face = new FaceSource(3, i);
    while (face->Filters()->Count() > 0) face->Filters()->DeleteCurrent();
    ASSERT_TRUE(faces.ReplaceFace(face, i));
  }
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { faces.Write(s); });
  const size_t record = (bytes.size() - 6) / kFaceSetSize;
  ASSERT_EQ(bytes.size(), 6 + kFaceSetSize * record);

  FaceSet back;
  FaceSource* const kept = new FaceSource(3, 0);
  ASSERT_TRUE(back.ReplaceFace(kept, 0));
  SpentBudget budget;
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  back.Read(in);
  EXPECT_TRUE(budget.Spent());
  EXPECT_EQ(in.status(), kMemFullErr);
  EXPECT_EQ(static_cast<size_t>(in.ReadableBytes()), (kFaceSetSize - 1) * record);
  EXPECT_EQ(back.Face(0), kept);
  EXPECT_EQ(back.Face(1), nullptr);
}

// An old track (versions 1 to 6) stops before its six face records when
// the budget is spent; each of them would bring a default filter with its
// keys.
TEST(ReadBudget, AnOldTrackStopsBeforeItsFaces) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  // Version 1: id 4, an empty version-1 key list, six version-1 faces of 8
  // bytes (track 4, face i, fed from the host, kind 0).
  Bytes bytes = {0, 1, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0};
  for (uint8_t face = 0; face < kFaceSetSize; ++face) {
    const Bytes record = {0, 1, 0, 4, 0, face, 1, 0};
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  SpentBudget budget;
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  Track track(in);
  EXPECT_TRUE(budget.Spent());
  EXPECT_EQ(in.status(), kMemFullErr);
  EXPECT_EQ(in.ReadableBytes(), kFaceSetSize * 8);
}

}  // namespace
}  // namespace korvo
