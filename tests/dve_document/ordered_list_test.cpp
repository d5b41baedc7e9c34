#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dve/document_io.h"
#include "dve/filter_node.h"
#include "dve/keyframe_list.h"
#include "dve/ordered_list.h"
#include "dve/scene_filter.h"
#include "dve/scene_item.h"
#include "dve/track.h"
#include "host_interface/pstring.h"
#include "host_interface/read_budget.h"
#include "platform/memory.h"
#include "tests/dve_document/document_fixture.h"

namespace korvo {
namespace {

using Bytes = std::vector<uint8_t>;

// An item that logs its renders and its deletion by tag.
class Probe : public SceneItem {
 public:
  Probe(int tag, std::vector<int>* log) noexcept : SceneItem(0, nullptr), tag_(tag), log_(log) {}
  ~Probe() override { log_->push_back(-tag_); }
  void DrawListRow(TextPort&, ShortPoint, int32_t) noexcept override {}
  void Render() noexcept override { log_->push_back(tag_); }
  uint8_t Kind() const noexcept override { return 0; }
  int tag() const { return tag_; }

 private:
  int tag_;
  std::vector<int>* log_;
};

class ProbeList : public OrderedList {
 public:
  explicit ProbeList(std::vector<int>* log, int n) : log_(log) {
    for (int i = 1; i <= n; ++i) {
      EXPECT_TRUE(InsertItem(new Probe(i, log_), Count() + 1));
    }
    current_ = static_cast<int16_t>(n > 0 ? 1 : 0);
    Renumber();
  }
  void Read(Stream&) noexcept override {}
  void Write(Stream&) noexcept override {}
  void AddItem(bool) noexcept override {
    if (InsertItem(new Probe(100 + Count(), log_), Current() + 1)) {
      current_ = static_cast<int16_t>(current_ + 1);
      Renumber();
    }
  }
  std::vector<int> Tags() const {
    std::vector<int> tags;
    for (int16_t i = 1; i <= Count(); ++i) {
      const auto* p = static_cast<const Probe*>(ItemAt(i));
      EXPECT_NE(p, nullptr);
      EXPECT_EQ(p->Id(), i);
      tags.push_back(p->tag());
    }
    return tags;
  }

 private:
  std::vector<int>* log_;
};

TEST(OrderedList, DeleteCurrentKeepsOrMovesBackCurrent) {
  struct Case {
    int16_t current;
    std::vector<int> tags;
    int16_t after;
  };
  const Case cases[] = {
      {1, {2, 3}, 1},  // the first of three: current stays 1
      {2, {1, 3}, 1},
      {3, {1, 2}, 2},
      {0, {1, 2, 3}, 0},  // no current item: nothing
  };
  for (const Case& c : cases) {
    std::vector<int> log;
    ProbeList list(&log, 3);
    list.SetCurrent(c.current);
    if (c.current == 0) list.SetCurrent(1), list.DeleteAll(), log.clear();
    if (c.current == 0) continue;
    list.DeleteCurrent();
    EXPECT_EQ(list.Tags(), c.tags);
    EXPECT_EQ(list.Current(), c.after);
    EXPECT_EQ(log, std::vector<int>{-c.current});
  }
  std::vector<int> log;
  ProbeList one(&log, 1);
  one.DeleteCurrent();
  EXPECT_EQ(one.Count(), 0);
  EXPECT_EQ(one.Current(), 0);
  one.DeleteCurrent();
  EXPECT_EQ(one.Count(), 0);
}

TEST(OrderedList, ApplyAllRunsFromTheLastToTheFirstAndRestoresCurrent) {
  std::vector<int> log;
  ProbeList list(&log, 3);
  list.SetCurrent(2);
  list.ApplyAll();
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list.Current(), 2);
}

TEST(OrderedList, MoveCurrentLeavesCurrentOnTheMovedItem) {
  struct Case {
    int16_t current;
    int16_t position;
    std::vector<int> tags;
    int16_t after;
  };
  const Case cases[] = {
      {3, 1, {3, 1, 2, 4}, 1},   // before it
      {2, 2, {1, 2, 3, 4}, 2},   // onto itself
      {2, 3, {1, 2, 3, 4}, 2},   // just after itself: the same place
      {1, 4, {2, 3, 1, 4}, 3},   // further on: before the item at 4
      {1, 5, {2, 3, 4, 1}, 4},   // count + 1: the end
      {2, 99, {1, 3, 4, 2}, 4},  // clamped to count + 1
      {3, -4, {3, 1, 2, 4}, 1},  // clamped to 1
  };
  for (const Case& c : cases) {
    std::vector<int> log;
    ProbeList list(&log, 4);
    list.SetCurrent(c.current);
    list.MoveCurrent(c.position);
    EXPECT_EQ(list.Tags(), c.tags) << c.current << " to " << c.position;
    EXPECT_EQ(list.Current(), c.after) << c.current << " to " << c.position;
    EXPECT_TRUE(log.empty());
  }
}

TEST(OrderedList, SetCurrentItemAtAndDestruction) {
  std::vector<int> log;
  {
    ProbeList list(&log, 3);
    list.SetCurrent(9);
    EXPECT_EQ(list.Current(), 3);
    list.SetCurrent(-1);
    EXPECT_EQ(list.Current(), 1);
    EXPECT_EQ(list.ItemAt(0), nullptr);
    EXPECT_EQ(list.ItemAt(4), nullptr);
    EXPECT_EQ(list.TrackAt(1), nullptr);
    EXPECT_EQ(list.FilterAt(1), nullptr);
    list.Add(false);
    EXPECT_EQ(list.Tags(), (std::vector<int>{1, 103, 2, 3}));
    EXPECT_EQ(list.Current(), 2);
  }
  EXPECT_EQ(log, (std::vector<int>{-3, -2, -103, -1}));  // last to first
}

TEST(OrderedList, ResetCurrentKeysGivesTwoKeys) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  std::vector<int> log;
  ProbeList list(&log, 2);
  list.SetCurrent(2);
  list.ResetCurrentKeys();
  EXPECT_EQ(list.ItemAt(2)->Keys()->Count(), 2);
  EXPECT_EQ(list.ItemAt(1)->Keys()->Count(), 0);
}

TEST(TrackList, TheDefaultSceneIsOneTrackWithoutKeys) {
  TrackList list;
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Current(), 1);
  Track* track = list.TrackAt(1);
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(track->Id(), 0);
  EXPECT_EQ(track->Keys()->Count(), 0);
  EXPECT_EQ(list.FilterAt(1), nullptr);
  uint8_t name[256];
  list.Name(name);
  std::string text;
  PStringToCString(name, text);
  EXPECT_EQ(text, "Tracks:");
}

TEST(TrackList, AddingTracksNewAndDuplicated) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  TrackList list;
  list.TrackAt(1)->SetShapeKind(kShapeSphere);
  list.TrackAt(1)->SetInvertMatte(1);
  list.AddItem(false);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Current(), 2);
  EXPECT_EQ(list.TrackAt(2)->Keys()->Count(), 2);  // a new track's keys are reset
  EXPECT_EQ(list.TrackAt(1)->Id(), 1);             // renumbered
  list.SetCurrent(1);
  list.Add(true);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Current(), 2);
  Track* copy = list.TrackAt(2);
  EXPECT_NE(copy, list.TrackAt(1));
  EXPECT_EQ(copy->Kind(), kShapeSphere);
  EXPECT_EQ(copy->InvertMatte(), 1);
  EXPECT_EQ(copy->Id(), 2);
  // The copy is deep: its record is the original's but for the id.
  const Bytes original = test::WriteToBytes([&](Stream& s) { list.TrackAt(1)->Write(s); });
  copy->SetId(1);
  const Bytes copied = test::WriteToBytes([&](Stream& s) { copy->Write(s); });
  EXPECT_EQ(copied, original);
}

TEST(TrackList, ACopyThatCannotBeWrittenAddsNothing) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  TrackList list;
  ArmAllocationFailure(0);  // the copy's handle
  list.AddItem(true);
  ArmAllocationFailure(-1);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Current(), 1);
}

TEST(TrackList, RecordWritesReadsAndWritesTheSameBytes) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  TrackList list;
  list.AddItem(false);
  list.TrackAt(2)->SetShapeKind(kShapeCylinder);
  list.SetCurrent(1);
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { list.Write(s); });
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{0, 1, 0, 2, 0, 1}));
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  TrackList back(in);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in.position(), static_cast<int32_t>(bytes.size()));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Current(), 1);
  EXPECT_EQ(back.TrackAt(2)->Kind(), kShapeCylinder);
  EXPECT_EQ(test::WriteToBytes([&](Stream& s) { back.Write(s); }), bytes);
}

TEST(TrackList, CountsAndVersionsAreCheckedAndNoItemIsNull) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  TrackList list;
  list.AddItem(false);
  const Bytes good = test::WriteToBytes([&](Stream& s) { list.Write(s); });
  struct Case {
    size_t offset;
    uint8_t hi, lo;
    int16_t status;
    int16_t count;
    int16_t current;
  };
  const Case cases[] = {
      {0, 0, 2, kRecordFormatErr, 0, 0},        // version 2: an empty list
      {2, 0xFF, 0xFE, kRecordFormatErr, 0, 0},  // count -2
      {2, 0x7F, 0xFF, kEofErr, 2, 2},           // 32767 announced, two there
      {4, 0, 7, 0, 2, 2},                       // current clamped
      {4, 0, 0, 0, 2, 1},
  };
  for (const Case& c : cases) {
    Bytes bytes = good;
    bytes[c.offset] = c.hi;
    bytes[c.offset + 1] = c.lo;
    MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
    TrackList back;
    back.Read(in);
    EXPECT_EQ(in.status(), c.status) << c.offset;
    EXPECT_EQ(back.Count(), c.count) << c.offset;
    EXPECT_EQ(back.Current(), c.current) << c.offset;
    for (int16_t i = 1; i <= back.Count(); ++i) EXPECT_NE(back.TrackAt(i), nullptr);
  }
}

TEST(TrackList, EveryTruncationIsRefused) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  TrackList list;
  list.AddItem(false);
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { list.Write(s); });
  // The record is long: each cut reads a stream over the record's own bytes
  // (the stream keeps inside its size) instead of a copy of the prefix.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    MemoryReadStream in(bytes.data(), static_cast<int32_t>(cut));
    TrackList back(in);
    ASSERT_FALSE(in.ok()) << "a record cut after " << cut << " of " << bytes.size()
                          << " bytes read as whole";
    EXPECT_LE(back.Count(), 1);
    for (int16_t i = 1; i <= back.Count(); ++i) EXPECT_NE(back.TrackAt(i), nullptr);
  }
}

// A track list record of `count` version-1 tracks of 60 bytes each: id,
// an empty version-1 key list and six version-1 faces of 8 bytes (fed from
// the host, kind 0), each of which builds its default filter and keys.
Bytes VersionOneTracks(int32_t count) {
  Bytes b = {0, 1, static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), 0, 1};
  for (int32_t t = 1; t <= count; ++t) {
    const Bytes track = {0,
                         1,
                         static_cast<uint8_t>(t >> 8),
                         static_cast<uint8_t>(t),  // version, id
                         0,
                         1,
                         0,
                         0,
                         0,
                         0,
                         0,
                         0};  // no keys
    b.insert(b.end(), track.begin(), track.end());
    for (uint8_t face = 0; face < 6; ++face) {
      const Bytes record = {0, 1, static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t), 0, face,
                            1, 0};
      b.insert(b.end(), record.begin(), record.end());
    }
  }
  return b;
}

// A document of 32,766 version-1 tracks is under 2 MB but would build about
// a gigabyte of defaults (some 30 KB for each track's 60 bytes): its read
// stops with -108 once it has built what a document of its size may (64 MB
// and 32 bytes a byte, some 127 MB: about 4,300 of the tracks), and the
// list holds the tracks read till then.
TEST(TrackList, AReadStopsWhenItBuildsMoreThanItsSizeAllows) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  const Bytes bytes = VersionOneTracks(32766);
  ASSERT_EQ(bytes.size(), 6u + 32766u * 60u);
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  TrackList list;
  {
    // The budget the read makes for itself, held here to look at.
    ScopedReadBudget budget(in.ReadableBytes());
    list.Read(in);
    EXPECT_TRUE(budget.Budget().Spent());
    EXPECT_LE(budget.Budget().Bytes(), budget.Budget().MaxBytes() + 64 * 1024);
    EXPECT_LE(budget.Budget().Items(), budget.Budget().MaxItems() + 16);
  }
  EXPECT_EQ(in.status(), kMemFullErr);
  EXPECT_GT(list.Count(), 3000);
  EXPECT_LT(list.Count(), 32766 / 6);
  EXPECT_EQ(list.Current(), 1);
  EXPECT_EQ(list.TrackAt(list.Count())->Id(), list.Count());
  EXPECT_EQ(CurrentReadBudget(), nullptr);

  // The read without a budget of its own makes one: the same stop, but for
  // the track that the room its list's array started with may decide (the
  // list above had a track before, a new one has room for four).
  MemoryReadStream again(bytes.data(), static_cast<int32_t>(bytes.size()));
  TrackList other(again);
  EXPECT_EQ(again.status(), kMemFullErr);
  EXPECT_NEAR(other.Count(), list.Count(), 1);
}

// Documents a user makes read whole within their budget: a scene of many
// new tracks, and an old document of a hundred version-1 tracks.
TEST(TrackList, OrdinaryDocumentsReadWithinTheirBudget) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  TrackList tracks;
  for (int i = 0; i < 40; ++i) tracks.AddItem(i % 2 == 1);
  const Bytes scene = test::WriteToBytes([&](Stream& s) { tracks.Write(s); });
  const Bytes old = VersionOneTracks(100);
  for (const Bytes* bytes : {&scene, &old}) {
    MemoryReadStream in(bytes->data(), static_cast<int32_t>(bytes->size()));
    TrackList back(in);
    EXPECT_EQ(in.status(), 0);
    EXPECT_EQ(back.Count(), bytes == &scene ? 41 : 100);
  }
}

TEST(FilterList, ANewListHasOneFilterWithTwoKeys) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  FilterList list(nullptr);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Current(), 1);
  Filter* filter = list.FilterAt(1);
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->Id(), 1);
  EXPECT_EQ(filter->Keys()->Count(), 2);
  EXPECT_EQ(filter->Kind(), 0);
  EXPECT_FALSE(list.HasFilterKind());
  EXPECT_EQ(list.TrackAt(1), nullptr);
  uint8_t name[256];
  list.Name(name);
  std::string text;
  PStringToCString(name, text);
  EXPECT_EQ(text, "Filters:");
  list.AddItem(false);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Current(), 2);
  EXPECT_EQ(list.FilterAt(2)->Keys()->Count(), 2);
  EXPECT_EQ(list.FilterAt(2)->Id(), 2);
}

TEST(FilterList, RecordRoundTripAndTruncation) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  FilterList list(nullptr);
  list.AddItem(false);
  list.FilterAt(2)->SetEnabled(false);
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { list.Write(s); });
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 6), (Bytes{0, 1, 0, 2, 0, 2}));
  MemoryReadStream in(bytes.data(), static_cast<int32_t>(bytes.size()));
  FilterList back(in, nullptr);
  ASSERT_TRUE(in.ok());
  ASSERT_EQ(back.Count(), 2);
  EXPECT_FALSE(back.FilterAt(2)->Enabled());
  EXPECT_EQ(test::WriteToBytes([&](Stream& s) { back.Write(s); }), bytes);
  test::ExpectEveryTruncationRefused(bytes, [](Stream& s) {
    FilterList partial(s, nullptr);
    EXPECT_LE(partial.Count(), 1);
    for (int16_t i = 1; i <= partial.Count(); ++i) EXPECT_NE(partial.FilterAt(i), nullptr);
  });
}

// Lists of the largest counts a record holds and one less: every loop over
// the items (reading, searching, renumbering, writing) ends, with 32-bit
// indices where a 16-bit one would wrap at 32,767.
TEST(FilterList, TheLargestListsReadSearchRenumberAndWriteBack) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  FilterList plain(nullptr);
  FilterList blur(nullptr);
  blur.FilterAt(1)->CreateNode(kFilterBlur, nullptr);
  ASSERT_EQ(blur.FilterAt(1)->Kind(), kFilterBlur);
  // Filters without keys keep the records short.
  for (FilterList* list : {&plain, &blur}) {
    while (list->FilterAt(1)->Keys()->Count() > 0) list->FilterAt(1)->Keys()->DeleteCurrent();
  }
  constexpr size_t kListHeader = 6;  // version, count, current
  constexpr size_t kIdOffset = 2;    // a filter record's id follows its version
  const Bytes plainList = test::WriteToBytes([&](Stream& s) { plain.Write(s); });
  const Bytes blurList = test::WriteToBytes([&](Stream& s) { blur.Write(s); });
  const Bytes plainRecord(plainList.begin() + kListHeader, plainList.end());
  const Bytes blurRecord(blurList.begin() + kListHeader, blurList.end());

  struct Case {
    int32_t count;
    bool blurLast;  // the only filter of a kind is the last one
  };
  for (const Case c : {Case{32766, false}, Case{32767, false}, Case{32767, true}}) {
    // Every record read with id 0; written back numbered 1..count.
    Bytes read = {0, 1, static_cast<uint8_t>(c.count >> 8), static_cast<uint8_t>(c.count), 0, 1};
    Bytes numbered = read;
    for (int32_t i = 1; i <= c.count; ++i) {
      const Bytes& record = c.blurLast && i == c.count ? blurRecord : plainRecord;
      const size_t at = read.size();
      read.insert(read.end(), record.begin(), record.end());
      read[at + kIdOffset] = read[at + kIdOffset + 1] = 0;
      numbered.insert(numbered.end(), record.begin(), record.end());
      numbered[at + kIdOffset] = static_cast<uint8_t>(i >> 8);
      numbered[at + kIdOffset + 1] = static_cast<uint8_t>(i);
    }
    MemoryReadStream in(read.data(), static_cast<int32_t>(read.size()));
    FilterList list(in, nullptr);
    ASSERT_TRUE(in.ok()) << c.count;
    ASSERT_EQ(list.Count(), c.count);
    EXPECT_EQ(list.HasFilterKind(), c.blurLast) << c.count;
    EXPECT_EQ(list.FilterAt(static_cast<int16_t>(c.count))->Id(), 0);
    list.Renumber();
    EXPECT_EQ(list.FilterAt(1)->Id(), 1);
    EXPECT_EQ(list.FilterAt(static_cast<int16_t>(c.count))->Id(), c.count);
    int16_t status = -1;
    EXPECT_TRUE(test::WriteToBytes([&](Stream& s) { list.Write(s); }, &status, 1 << 20) == numbered)
        << c.count;
    EXPECT_EQ(status, 0);
  }
}

TEST(Document, RecordOpensWithVersionEightAndTheName) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  TrackList tracks;
  const uint8_t name[] = {2, 'a', 'b'};
  const Bytes bytes = test::WriteToBytes([&](Stream& s) { WriteDocument(s, name, &tracks); });
  const Bytes list = test::WriteToBytes([&](Stream& s) { tracks.Write(s); });
  ASSERT_EQ(bytes.size(), 5 + list.size());
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5), (Bytes{0x00, 0x08, 2, 'a', 'b'}));
  EXPECT_EQ(Bytes(bytes.begin() + 5, bytes.end()), list);
  uint8_t field[64] = {200};  // a length byte beyond the field: cut to 63
  for (int i = 1; i < 64; ++i) field[i] = static_cast<uint8_t>('A' + i % 26);
  const Bytes cut = test::WriteToBytes([&](Stream& s) { WriteDocument(s, field, nullptr); });
  ASSERT_EQ(cut.size(), 3u + 63u);
  EXPECT_EQ(cut[2], 63);
  EXPECT_EQ(Bytes(cut.begin() + 3, cut.end()), Bytes(field + 1, field + 64));
  const Bytes empty = test::WriteToBytes([&](Stream& s) { WriteDocument(s, nullptr, nullptr); });
  EXPECT_EQ(empty, (Bytes{0x00, 0x08, 0x00}));
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

TEST(Document, AGrowthRefusedAnywhereNeverEndsAsAWholeDocument) {
  test::ScopedDocumentContext scope(test::WithDuration(30));
  TrackList tracks;
  tracks.AddItem(false);
  const Bytes whole = test::WriteToBytes([&](Stream& s) { WriteDocument(s, nullptr, &tracks); });
  int refused = 0;
  for (int64_t successes = 0; successes < 64; ++successes) {
    const int64_t injectedBefore = InjectedAllocationFailures();
    int16_t status = 0;
    ArmAllocationFailure(successes);
    const Bytes bytes =
        test::WriteToBytes([&](Stream& s) { WriteDocument(s, nullptr, &tracks); }, &status);
    ArmAllocationFailure(-1);
    if (InjectedAllocationFailures() == injectedBefore) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(bytes, whole);
      break;
    }
    ++refused;
    EXPECT_EQ(status, kMemFullErr) << successes;
    EXPECT_NE(bytes, whole) << successes;
  }
  EXPECT_GT(refused, 3);
}

}  // namespace
}  // namespace korvo
