#include "host_interface/param_snapshot.h"

namespace korvo {

void ParamValueSlot::Clear() noexcept {
  std::memset(value, 0, sizeof value);
  kind = 0;
  extra[0] = extra[1] = 0;
}

void ParamValueSlot::LoadDefault(int16_t id) noexcept {
  kind = 0;
  extra[0] = extra[1] = 0;
  const ParamDescriptor& row = ParamDescriptorTable::Row(id);
  if (IsColorDescriptor(id)) {
    SetPixel(row.colour);
  } else {
    SetFloat(row.defaultValue);
  }
}

float ParamValueSlot::AsFloat() const noexcept {
  float v;
  std::memcpy(&v, value, 4);
  return v;
}

Pixel ParamValueSlot::AsPixel() const noexcept {
  Pixel p;
  std::memcpy(static_cast<void*>(&p), value, 4);
  return p;
}

ParamValueSlot ParamSnapshot::scratch_;

ParamValueSlot& ParamSnapshot::Slot(int16_t id) noexcept {
  if (ParamDescriptorTable::ValidId(id)) return slots[id];
  scratch_.Clear();
  return scratch_;
}

const ParamValueSlot& ParamSnapshot::Slot(int16_t id) const noexcept {
  static const ParamValueSlot kEmpty;
  return ParamDescriptorTable::ValidId(id) ? slots[id] : kEmpty;
}

void ParamSnapshot::SetSlotBits(int16_t id, const void* in4) noexcept {
  if (ParamDescriptorTable::ValidId(id)) slots[id].SetBits(in4);
}

void ParamSnapshot::SetSlotKind(int16_t id, int16_t kind) noexcept {
  if (ParamDescriptorTable::ValidId(id)) slots[id].SetKind(kind);
}

void ParamSnapshot::SetSlotFloat(int16_t id, float v) noexcept {
  if (ParamDescriptorTable::ValidId(id)) slots[id].SetFloat(v);
}

void ParamSnapshot::SetSlotPixel(int16_t id, const Pixel& p) noexcept {
  if (ParamDescriptorTable::ValidId(id)) slots[id].SetPixel(p);
}

}  // namespace korvo
