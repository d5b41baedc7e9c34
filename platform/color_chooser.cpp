/*
 * Keeps a global pointer to the colour chooser in use, which defaults to one that always reports a
 * cancel; installing null restores that default.
 */
#include "platform/color_chooser.h"

namespace korvo {

namespace {

class CancellingChooser final : public ColorChooser {
 public:
  bool Choose(void*, bool, ChooserColor*) noexcept override { return false; }
};

CancellingChooser g_platformChooser;
ColorChooser* g_chooser = &g_platformChooser;

}  // namespace

ColorChooser& CurrentColorChooser() noexcept { return *g_chooser; }

void SetColorChooser(ColorChooser* chooser) noexcept {
  g_chooser = chooser ? chooser : &g_platformChooser;
}

}  // namespace korvo
