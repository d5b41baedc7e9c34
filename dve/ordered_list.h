// 1-based lists of owned scene items with a current index: the scene's
// tracks (TrackList) and the filters of one face source (FilterList).
// Every item is non-null; ids are the items' positions after any change.
#pragma once

#include <cstdint>

#include "dve/handle_array.h"

namespace korvo {

class FaceSource;
class Filter;
class SceneItem;
class Stream;
class Track;

// The list record's version; only it is read.
inline constexpr uint16_t kListRecordVersion = 1;

class OrderedList {
 public:
  static constexpr int32_t kInitialCapacity = 4;

  OrderedList() noexcept;
  // Deletes the items, last to first.
  virtual ~OrderedList();
  OrderedList(const OrderedList&) = delete;
  OrderedList& operator=(const OrderedList&) = delete;

  virtual int16_t Count() const noexcept { return count_; }
  // 1-based; 0 when there is none.
  virtual int16_t Current() const noexcept { return current_; }
  // Clamped into 1..count (0 for an empty list).
  virtual void SetCurrent(int16_t index) noexcept;
  // AddItem.
  virtual void Add(bool duplicate) noexcept { AddItem(duplicate); }
  // Deletes the current item; current moves back by one (stays 1 when the
  // first item went and items remain).
  virtual void DeleteCurrent() noexcept;
  virtual bool CanDelete() const noexcept { return true; }
  // Moves the current item to position p (clamped into 1..count+1, the
  // item then standing before the item that was at p); current stays on it.
  virtual void MoveCurrent(int16_t position) noexcept;
  virtual void Read(Stream& stream) noexcept = 0;
  virtual void Write(Stream& stream) noexcept = 0;
  // The track or filter at index; null outside 1..count or in the other
  // kind of list.
  virtual Track* TrackAt(int16_t index) noexcept;
  virtual Filter* FilterAt(int16_t index) noexcept;
  // A new item after the current one, which becomes current.
  virtual void AddItem(bool duplicate) noexcept = 0;
  // The list's heading (length-prefixed, 256 bytes); nothing in the base.
  virtual void Name(uint8_t* out) noexcept;
  // Resets the current item's keys to two keyframes.
  virtual void ResetCurrentKeys() noexcept;

  // Renders every item from the last to the first, each while it is
  // current; current is restored afterwards.
  void ApplyAll() noexcept;
  // Item i gets id i.
  void Renumber() noexcept;
  // The item at index, or null outside 1..count.
  SceneItem* ItemAt(int16_t index) const noexcept;
  bool Owning() const noexcept { return owning_ != 0; }

  // For the list readers and writers: every item deleted, count and
  // current 0.
  void DeleteAll() noexcept;
  // Inserts `item` (non-null) at `position` (clamped into 1..count+1)
  // without touching current; false (the caller keeps the item) when the
  // list is full or the array could not grow.
  bool InsertItem(SceneItem* item, int32_t position) noexcept;
  // Empties the list, then reads the list record, making each item with
  // `make` (null when it could not be made). A wrong version or a negative
  // count fails the stream with 5; an item that cannot be made or read
  // ends the read with the stream failed. The count is the number of items
  // read, current is clamped into 1..count.
  using ItemReader = SceneItem* (*)(Stream& stream, void* context) noexcept;
  void ReadRecord(Stream& stream, ItemReader make, void* context) noexcept;
  // The list record, each item written by `write`.
  using ItemWriter = void (*)(SceneItem& item, Stream& stream) noexcept;
  void WriteRecord(Stream& stream, ItemWriter write) noexcept;

 protected:
  uint8_t owning_ = 1;
  HandleArray items_;  // SceneItem*, pointer-sized
  int16_t count_ = 0;
  int16_t current_ = 0;
};

class TrackList : public OrderedList {
 public:
  // The default scene: one new track with id 0 and no keyframes.
  TrackList() noexcept;
  // From a track list record.
  explicit TrackList(Stream& stream) noexcept;

  void Read(Stream& stream) noexcept override;
  void Write(Stream& stream) noexcept override;
  Track* TrackAt(int16_t index) noexcept override;
  // With `duplicate` a deep copy of the current track (written and read
  // back through a stream; nothing is added when that fails), else a new
  // track with reset keys.
  void AddItem(bool duplicate) noexcept override;
  void Name(uint8_t* out) noexcept override;  // "Tracks:"
};

class FilterList : public OrderedList {
 public:
  // One new filter (id 1, two keyframes, kind 0) of `owner`.
  explicit FilterList(FaceSource* owner) noexcept;
  // From a filter list record; the filters belong to `owner`.
  FilterList(Stream& stream, FaceSource* owner) noexcept;

  void Read(Stream& stream) noexcept override;
  void Write(Stream& stream) noexcept override;
  Filter* FilterAt(int16_t index) noexcept override;
  // A new filter of the owner after the current one, its keys reset.
  void AddItem(bool duplicate) noexcept override;
  void Name(uint8_t* out) noexcept override;  // "Filters:"

  // True when any filter has a kind other than 0.
  bool HasFilterKind() const noexcept;
  FaceSource* Owner() const noexcept { return owner_; }

 private:
  FaceSource* owner_ = nullptr;  // not owned
};

}  // namespace korvo
