// The system's colour dialog, behind an interface: this platform has no
// dialog, so the default chooser answers "cancelled"; tests put in a chooser
// that scripts the user's answer.
#pragma once

#include <cstdint>

namespace korvo {

struct ChooserColor {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
};

class ColorChooser {
 public:
  virtual ~ColorChooser() = default;
  // Shows the dialog on `color` (the full dialog when asked); true with the
  // chosen colour in `color` when the user confirms, false (colour
  // untouched) when the dialog is cancelled.
  virtual bool Choose(void* parentWindow, bool showFullDialog, ChooserColor* color) noexcept = 0;
};

// The chooser in use: the platform's own unless a test installed another.
ColorChooser& CurrentColorChooser() noexcept;
// Installs a chooser (not owned); null puts the platform's own back.
void SetColorChooser(ColorChooser* chooser) noexcept;

}  // namespace korvo
