// One image operation in a face source's filter list: a filter kind carried
// out by its filter node, under the filter's own keyframes.
#pragma once

#include <cstdint>
#include <memory>

#include "dve/scene_item.h"

namespace korvo {

class FaceSource;
class FilterNode;
class Stream;

// The newest filter record; only it is read.
inline constexpr uint16_t kFilterRecordVersion = 1;

class Filter : public SceneItem {
 public:
  // Kind 0 with its keys reset to two keyframes (times 0 and 1) and a plain
  // node.
  Filter(int16_t id, FaceSource* source) noexcept;
  // From a filter record.
  Filter(Stream& stream, FaceSource* source) noexcept;
  ~Filter() override;

  void SetId(int16_t id) noexcept override;
  void DrawListRow(TextPort& port, ShortPoint origin, int32_t unused) noexcept override;
  // Apply.
  void Render() noexcept override { Apply(); }
  uint8_t Kind() const noexcept override { return kind_; }

  // Nothing when disabled or when the keys do not cover the current frame;
  // otherwise the node works on the face source's work image.
  void Apply() noexcept;
  // The node of `kind` (reading its module record from `stream` when one is
  // given); a kind without a node becomes 0 with a plain node.
  void CreateNode(uint8_t kind, Stream* stream) noexcept;
  // The node's name as a length-prefixed string (256 bytes).
  void NodeName(uint8_t* out) noexcept;

  void Read(Stream& stream) noexcept;
  void Write(Stream& stream) noexcept;

  FilterNode* Node() noexcept { return node_.get(); }
  FaceSource* Source() noexcept { return source_; }
  void SetSource(FaceSource* source) noexcept { source_ = source; }

 private:
  struct NodeDeleter {
    void operator()(FilterNode* node) const noexcept;
  };

  uint8_t kind_ = 0;
  std::unique_ptr<FilterNode, NodeDeleter> node_;
  FaceSource* source_ = nullptr;  // not owned
};

}  // namespace korvo
