/*
 * Keeps an ordered list of SceneItem pointers in a HandleArray, with its own 16-bit count and
 * 1-based current index. When owning_, the list deletes items in DeleteAll and DeleteCurrent.
 * DeleteCurrent and MoveCurrent renumber afterwards so each item's id matches its position.
 * ReadRecord builds items through a caller's reader and WriteRecord writes them through a caller's
 * writer.
 */
#include "dve/ordered_list.h"

#include "dve/keyframe_list.h"
#include "dve/scene_item.h"
#include "host_interface/document_context.h"
#include "host_interface/read_budget.h"
#include "host_interface/stream.h"

namespace korvo {

OrderedList::OrderedList() noexcept
    : items_(static_cast<int32_t>(sizeof(SceneItem*)), kInitialCapacity) {}

OrderedList::~OrderedList() { DeleteAll(); }

void OrderedList::DeleteAll() noexcept {
  for (int16_t i = count_; i >= 1; --i) {
    SceneItem* item = ItemAt(i);
    // A list that does not own its items only forgets the pointers.
    if (owning_) delete item;
  }
  items_.Delete(kLastIndex, 1);
  count_ = 0;
  current_ = 0;
}

SceneItem* OrderedList::ItemAt(int16_t index) const noexcept {
  SceneItem* item = nullptr;
  if (index < 1 || index > count_) return nullptr;
  // Copies the stored pointer's bytes out of the array.
  items_.GetCopy(index, &item);
  return item;
}

void OrderedList::SetCurrent(int16_t index) noexcept {
  current_ =
      count_ == 0 ? int16_t{0} : (index < 1 ? int16_t{1} : (index > count_ ? count_ : index));
}

bool OrderedList::InsertItem(SceneItem* item, int32_t position) noexcept {
  // The 16-bit count_ caps the list at INT16_MAX items.
  if (!item || count_ == INT16_MAX) return false;
  if (position < 1) position = 1;
  if (position > count_ + 1) position = count_ + 1;
  if (!items_.Insert(1, position, &item)) return false;
  ++count_;
  return true;
}

void OrderedList::DeleteCurrent() noexcept {
  // A list that does not own its items never deletes its current one.
  if (count_ <= 0 || !owning_ || current_ < 1 || current_ > count_) return;
  delete ItemAt(current_);
  items_.Delete(1, current_);
  --count_;
  Renumber();
  // For example, with count 3, deleting current 2 makes 1 current. Deleting current 1 keeps 1, now
  // the next item. Deleting the only item leaves 0.
  if (current_ > 1 || count_ == 0) --current_;
}

void OrderedList::MoveCurrent(int16_t position) noexcept {
  if (current_ < 1 || current_ > count_) return;
  const int32_t old = current_;
  int32_t p = position < 1 ? 1 : (position > count_ + 1 ? count_ + 1 : position);
  SceneItem* moved = ItemAt(current_);
  // For example, with items A B C D E, current 4 and position 2: MoveRange gives A B B C E, and
  // CopyIn gives A D B C E. With current 2 and position 5: A C D D E, then p becomes 4 and the
  // result is A C D B E.
  if (p < old) {
    // Items p..old-1 step up by one; the moved item takes p.
    items_.MoveRange(p, old - 1, p + 1);
  } else if (p > old + 1) {
    // Items old+1..p-1 step down by one; the moved item takes p - 1.
    items_.MoveRange(old + 1, p - 1, old);
    p -= 1;
  } else {
    // Positions old and old + 1 both leave the item where it is.
    p = old;  // at its own place already
  }
  items_.CopyIn(p, &moved);
  current_ = static_cast<int16_t>(p);
  Renumber();
}

// The base has no tracks, filters or name to give.
Track* OrderedList::TrackAt(int16_t) noexcept { return nullptr; }
Filter* OrderedList::FilterAt(int16_t) noexcept { return nullptr; }
void OrderedList::Name(uint8_t*) noexcept {}

void OrderedList::ResetCurrentKeys() noexcept {
  SceneItem* item = ItemAt(current_);
  if (item && item->Keys()) item->Keys()->Reset();
}

void OrderedList::ApplyAll() noexcept {
  const int16_t saved = current_;
  for (int16_t i = count_; i >= 1; --i) {
    // Each item renders with current_ set to its own index, from last to first; the old current is
    // restored afterwards.
    current_ = i;
    if (SceneItem* item = ItemAt(i)) item->Render();
  }
  current_ = saved;
}

void OrderedList::Renumber() noexcept {
  // A 32-bit index: at the full count a 16-bit one would wrap and never end.
  for (int32_t i = 1; i <= count_; ++i) {
    const auto index = static_cast<int16_t>(i);
    if (SceneItem* item = ItemAt(index)) item->SetId(index);
  }
}

void OrderedList::ReadRecord(Stream& stream, ItemReader make, void* context) noexcept {
  // The list is emptied before the version check, so a rejected record leaves it empty, unlike
  // KeyframeList::Read.
  DeleteAll();
  const uint16_t version = stream.ReadU16();
  if (!AcceptRecordVersion(stream, version, kListRecordVersion, kListRecordVersion)) return;
  StreamVersionGuard guard(stream, version);
  const int16_t count = stream.ReadI16();
  const int16_t current = stream.ReadI16();
  if (!stream.ok()) return;
  if (count < 0) {
    FailRecord(stream);
    return;
  }
  for (int16_t i = 0; i < count; ++i) {
    SceneItem* item = make(stream, context);
    if (!item) {
      stream.SetStatus(kMemFullErr);
      break;
    }
    // An item made while the stream failed is deleted rather than kept.
    if (!stream.ok() || !InsertItem(item, count_ + 1)) {
      delete item;
      stream.SetStatus(kMemFullErr);  // kept only when the stream was still good
      break;
    }
    // A read that has spent its budget stops here, keeping the items inserted so far.
    if (StopWhenReadBudgetSpent(stream)) break;
  }
  // The stored current is clamped to the items actually read.
  SetCurrent(current);
}

void OrderedList::WriteRecord(Stream& stream, ItemWriter write) noexcept {
  stream.WriteU16(kListRecordVersion);
  stream.WriteI16(count_);
  stream.WriteI16(current_);
  for (int32_t i = 1; i <= count_ && stream.ok(); ++i) {
    // The count was written up front; writing stops at the first failed stream state.
    if (SceneItem* item = ItemAt(static_cast<int16_t>(i))) write(*item, stream);
  }
}

}  // namespace korvo
