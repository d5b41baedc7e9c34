// The items of the DVE's scene lists: tracks (a shape drawn with six face
// sources) and filters (one image operation in a face source's list). Both
// carry an id, an enabled byte and their own parameter keyframes.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/pixel.h"

namespace korvo {

class KeyframeList;
class Stream;
class TextPort;

class SceneItem {
 public:
  // Id 0, enabled, a new empty keyframe list.
  SceneItem() noexcept;
  // Takes the keys; null gives a new empty list.
  SceneItem(int16_t id, KeyframeList* keys) noexcept;
  virtual ~SceneItem();
  SceneItem(const SceneItem&) = delete;
  SceneItem& operator=(const SceneItem&) = delete;

  virtual void SetId(int16_t id) noexcept;
  // One row of an item list, drawn with the text port from `origin` (the
  // third argument is not read).
  virtual void DrawListRow(TextPort& port, ShortPoint origin, int32_t unused) noexcept = 0;
  // A track renders itself (with trails); a filter applies itself.
  virtual void Render() noexcept = 0;
  // The track's shape kind or the filter's kind.
  virtual uint8_t Kind() const noexcept = 0;

  int16_t Id() const noexcept { return id_; }
  bool Enabled() const noexcept { return enabled_ != 0; }
  void SetEnabled(bool enabled) noexcept { enabled_ = enabled ? 1 : 0; }
  // Never null unless a list could not be allocated.
  KeyframeList* Keys() noexcept { return keys_.get(); }
  const KeyframeList* Keys() const noexcept { return keys_.get(); }
  // Replaces the keys (null keeps the old ones).
  void ReplaceKeys(KeyframeList* keys) noexcept;

 protected:
  // For an item about to be read from its record: id 0, enabled, and an
  // empty key list without room reserved, since the record's list takes
  // its place.
  struct FromRecord {};
  explicit SceneItem(FromRecord) noexcept;
  // Reads a keyframe list record in place of the keys. False, with the
  // stream failed, when no list could be made.
  bool ReadKeys(Stream& stream) noexcept;
  // The keys' record, or an empty list's when there are none.
  void WriteKeys(Stream& stream) const noexcept;
  // The start of a list row: the list font, then `label`, the id and ":  "
  // from `origin`.
  void DrawListRowStart(TextPort& port, ShortPoint origin, const char* label) const noexcept;

  struct KeysDeleter {
    void operator()(KeyframeList* keys) const noexcept;
  };

  int16_t id_ = 0;
  uint8_t enabled_ = 1;
  std::unique_ptr<KeyframeList, KeysDeleter> keys_;
};

}  // namespace korvo
