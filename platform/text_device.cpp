#include "platform/text_device.h"

namespace korvo {

FontId NullTextDevice::CreatePointFont(int32_t, const char*) {
  // Fonts are numbered only so that selection and restoring can be followed.
  const FontId font = next_;
  next_ = next_ == UINT32_MAX ? 1 : next_ + 1;
  return font;
}

FontId NullTextDevice::SelectFont(FontId font) {
  const FontId before = selected_;
  selected_ = font;
  return before;
}

int32_t NullTextDevice::SetBackground(int32_t mode) {
  const int32_t before = background_;
  background_ = mode;
  return before;
}

}  // namespace korvo
