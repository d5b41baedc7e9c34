// A colour chooser that answers as the test scripted it: confirm with a
// colour or cancel, recording what it was shown.
#pragma once

#include "platform/color_chooser.h"

namespace korvo::testing {

class ScriptedColorChooser final : public ColorChooser {
 public:
  // Installs itself for its lifetime.
  ScriptedColorChooser() noexcept { SetColorChooser(this); }
  ~ScriptedColorChooser() override { SetColorChooser(nullptr); }

  void ConfirmWith(ChooserColor color) noexcept {
    confirm_ = true;
    answer_ = color;
  }
  void Cancel() noexcept { confirm_ = false; }

  bool Choose(void* parentWindow, bool showFullDialog, ChooserColor* color) noexcept override;

  int calls = 0;
  void* lastParent = nullptr;
  bool lastFullDialog = false;
  ChooserColor lastShown{};

 private:
  bool confirm_ = false;
  ChooserColor answer_{};
};

}  // namespace korvo::testing
