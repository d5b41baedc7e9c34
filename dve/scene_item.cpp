#include "dve/scene_item.h"

#include <new>

#include "dve/keyframe_list.h"

namespace korvo {

void SceneItem::KeysDeleter::operator()(KeyframeList* keys) const noexcept { delete keys; }

SceneItem::SceneItem() noexcept : SceneItem(0, nullptr) {}

SceneItem::SceneItem(int16_t id, KeyframeList* keys) noexcept
    : id_(id), keys_(keys ? keys : new (std::nothrow) KeyframeList()) {}

SceneItem::~SceneItem() = default;

void SceneItem::SetId(int16_t id) noexcept { id_ = id; }

void SceneItem::ReplaceKeys(KeyframeList* keys) noexcept {
  if (keys) keys_.reset(keys);
}

}  // namespace korvo
