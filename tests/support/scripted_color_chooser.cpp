/*
 * Records every Choose call's parent, dialog mode and shown colour, then writes the scripted
 * answer back only when confirming.
 */
#include "tests/support/scripted_color_chooser.h"

namespace korvo::testing {

bool ScriptedColorChooser::Choose(void* parentWindow, bool showFullDialog,
                                  ChooserColor* color) noexcept {
  ++calls;
  lastParent = parentWindow;
  lastFullDialog = showFullDialog;
  lastShown = *color;
  if (!confirm_) return false;
  *color = answer_;
  return true;
}

}  // namespace korvo::testing
