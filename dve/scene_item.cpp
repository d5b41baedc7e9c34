/*
 * Holds what every list item shares: an id, an enabled byte and an owned keyframe list, with
 * helpers that read and write the keys record and draw the start of a list row. Keys are allocated
 * with nothrow, so they are null only when that fails.
 */
#include "dve/scene_item.h"

#include <new>

#include "dve/effect_context.h"
#include "dve/keyframe_list.h"
#include "dve/text_port.h"
#include "host_interface/pstring.h"
#include "host_interface/stream.h"

namespace korvo {

void SceneItem::KeysDeleter::operator()(KeyframeList* keys) const noexcept { delete keys; }

SceneItem::SceneItem() noexcept : SceneItem(0, nullptr) {}

SceneItem::SceneItem(int16_t id, KeyframeList* keys) noexcept
    : id_(id), keys_(keys ? keys : new (std::nothrow) KeyframeList()) {}

SceneItem::SceneItem(FromRecord) noexcept
    : SceneItem(0, new (std::nothrow) KeyframeList(KeyframeList::Unreserved{})) {}

SceneItem::~SceneItem() = default;

void SceneItem::SetId(int16_t id) noexcept { id_ = id; }

void SceneItem::ReplaceKeys(KeyframeList* keys) noexcept {
  // A null list is ignored, so this never drops the keys; the old list is deleted.
  if (keys) keys_.reset(keys);
}

bool SceneItem::ReadKeys(Stream& stream) noexcept {
  KeyframeList* keys = new (std::nothrow) KeyframeList(stream);
  if (!keys) {
    // Only a failed allocation is reported here; a list made from a bad record still replaces the
    // keys.
    stream.SetStatus(kMemFullCode);
    return false;
  }
  ReplaceKeys(keys);
  return true;
}

void SceneItem::WriteKeys(Stream& stream) const noexcept {
  if (keys_) {
    keys_->Write(stream);
  } else {
    KeyframeList empty;
    empty.Write(stream);
  }
}

void SceneItem::DrawListRowStart(TextPort& port, ShortPoint origin,
                                 const char* label) const noexcept {
  PString text;
  CToPString(kListFontName, text, kPStringMaxChars);
  port.SetFont(text, kListFontSize, kTextPlain);
  // The row's text starts at origin plus (100, 12).
  port.MoveTo(static_cast<int16_t>(origin.h + 100), static_cast<int16_t>(origin.v + 12));
  CToPString(label, text, kPStringMaxChars);
  port.DrawString(text);
  IntToPString(id_, text);
  port.DrawString(text);
  CToPString(":  ", text, kPStringMaxChars);
  port.DrawString(text);
}

}  // namespace korvo
