/*
 * Builds, runs and stores one filter: a kind, a FilterNode that does the work and the keyframes of
 * its SceneItem base. Both constructors try to leave a node in place, a plain one for kind 0 or
 * when the record gave none. The record holds version, id, enabled byte, keys, kind and the node's
 * own record; Read stops at the first failure, keeping what it had already taken.
 */
#include "dve/scene_filter.h"

#include <new>

#include "dve/effect_context.h"
#include "dve/filter_node.h"
#include "dve/keyframe_list.h"
#include "dve/text_port.h"
#include "host_interface/document_context.h"
#include "host_interface/pstring.h"
#include "host_interface/read_budget.h"
#include "host_interface/stream.h"

namespace korvo {

void Filter::NodeDeleter::operator()(FilterNode* node) const noexcept { delete node; }

Filter::Filter(int16_t id, FaceSource* source) noexcept : SceneItem(id, nullptr), source_(source) {
  ChargeReadItem(sizeof(Filter));
  if (keys_) keys_->Reset();
  // The nothrow allocation can leave node_ null; Apply then does nothing.
  node_.reset(new (std::nothrow) FilterNode(nullptr, this));
}

Filter::Filter(Stream& stream, FaceSource* source) noexcept
    : SceneItem(FromRecord{}), source_(source) {
  ChargeReadItem(sizeof(Filter));
  Read(stream);
  // A record that ended early still leaves a filter that does nothing.
  if (!node_) {
    // Kind 0 keeps the written kind in step with the plain node.
    kind_ = 0;
    node_.reset(new (std::nothrow) FilterNode(nullptr, this));
  }
}

// The node goes first: it may still look at its owner's keys.
Filter::~Filter() { node_.reset(); }

void Filter::SetId(int16_t id) noexcept { id_ = id; }

void Filter::Apply() noexcept {
  EffectContext* ctx = CurrentEffectContext();
  if (!ctx || !Enabled() || !keys_ || !node_) return;
  if (!keys_->CoversFrame(ctx->Frame())) return;
  node_->Apply();
}

void Filter::CreateNode(uint8_t kind, Stream* stream) noexcept {
  FilterNode* node = CreateFilterNode(kind, this, stream);
  // A kind CreateFilterNode does not make (null) becomes 0, and a plain node reads from the same
  // stream; only a node that was made replaces the old one.
  if (node) {
    kind_ = kind;
  } else {
    kind_ = 0;
    node = new (std::nothrow) FilterNode(stream, this);
  }
  if (node) node_.reset(node);
}

void Filter::NodeName(uint8_t* out) noexcept {
  if (!out) return;
  out[0] = 0;
  if (node_) node_->Name(out);
}

void Filter::Read(Stream& stream) noexcept {
  if (!stream.ok()) return;
  const uint16_t version = stream.ReadU16();
  if (!stream.ok() ||
      !AcceptRecordVersion(stream, version, kFilterRecordVersion, kFilterRecordVersion)) {
    return;
  }
  StreamVersionGuard guard(stream, version);
  const int16_t id = stream.ReadI16();
  const uint8_t enabled = stream.ReadU8();
  // Id and enabled are taken only when both were read.
  if (!stream.ok()) return;
  id_ = id;
  enabled_ = enabled;
  if (!ReadKeys(stream)) return;
  const uint8_t kind = stream.ReadU8();
  if (!stream.ok()) return;
  CreateNode(kind, &stream);
}

void Filter::Write(Stream& stream) noexcept {
  stream.WriteU16(kFilterRecordVersion);
  stream.WriteI16(id_);
  stream.WriteU8(enabled_);
  WriteKeys(stream);
  stream.WriteU8(kind_);
  // A plain node's record stands in when there is no node, so every record ends with a node
  // record.
  if (node_) {
    node_->Write(stream);
  } else {
    FilterNode plain(nullptr, this);
    plain.Write(stream);
  }
}

void Filter::DrawListRow(TextPort& port, ShortPoint origin, int32_t) noexcept {
  DrawListRowStart(port, origin, "Filter ");
  PString text;
  NodeName(text);
  port.DrawString(text);
  port.RestoreFont();
}

}  // namespace korvo
