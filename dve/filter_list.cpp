/*
 * Keeps a face's ordered list of filters: a new list starts with one filter at position 1, and a
 * stream-built list reads its items through the record reader. The two callbacks at the top turn
 * each record into a Filter owned by the list's FaceSource and back. Positions run from 1 to
 * count_, and current_ marks the filter after which AddItem inserts.
 */
#include <new>

#include "dve/document_io.h"
#include "dve/keyframe_list.h"
#include "dve/ordered_list.h"
#include "dve/scene_filter.h"
#include "host_interface/pstring.h"
#include "host_interface/stream.h"

namespace korvo {
namespace {

// Record-reader callback: the owner arrives untyped and is cast back to the FaceSource that
// ReadFilterList passes; null when allocation fails.
SceneItem* ReadFilter(Stream& stream, void* owner) noexcept {
  return new (std::nothrow) Filter(stream, static_cast<FaceSource*>(owner));
}

void WriteFilter(SceneItem& item, Stream& stream) noexcept {
  static_cast<Filter&>(item).Write(stream);
}

}  // namespace

FilterList::FilterList(FaceSource* owner) noexcept : owner_(owner) {
  Filter* filter = new (std::nothrow) Filter(1, owner_);
  // When insertion fails the filter is deleted here so the list never keeps a half-added item.
  if (filter && InsertItem(filter, 1)) {
    current_ = 1;
  } else {
    delete filter;
  }
}

FilterList::FilterList(Stream& stream, FaceSource* owner) noexcept : owner_(owner) {
  ReadFilterList(stream, *this);
}

void FilterList::Read(Stream& stream) noexcept { ReadFilterList(stream, *this); }

void FilterList::Write(Stream& stream) noexcept { WriteFilterList(stream, *this); }

Filter* FilterList::FilterAt(int16_t index) noexcept { return static_cast<Filter*>(ItemAt(index)); }

void FilterList::AddItem(bool) noexcept {
  Filter* filter = new (std::nothrow) Filter(count_, owner_);
  if (!filter) return;
  // The new filter goes right after the current one and becomes current; if insertion fails it is
  // freed and current_ stays as it was.
  if (!InsertItem(filter, current_ + 1)) {
    delete filter;
    return;
  }
  current_ = static_cast<int16_t>(current_ + 1);
  Renumber();
  if (filter->Keys()) filter->Keys()->Reset();
}

void FilterList::Name(uint8_t* out) noexcept { CToPString("Filters:", out, kPStringMaxChars); }

bool FilterList::HasFilterKind() const noexcept {
  // Positions are 1-based, so the loop runs through count_ inclusive.
  for (int32_t i = 1; i <= count_; ++i) {
    const SceneItem* item = ItemAt(static_cast<int16_t>(i));
    if (item && item->Kind() != 0) return true;
  }
  return false;
}

void WriteFilterList(Stream& stream, FilterList& list) noexcept {
  list.WriteRecord(stream, WriteFilter);
}

void ReadFilterList(Stream& stream, FilterList& list) noexcept {
  list.ReadRecord(stream, ReadFilter, list.Owner());
}

}  // namespace korvo
