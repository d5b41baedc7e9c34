// A layer world: binds one host image (the output world, the input layer or
// a layer parameter checked out of the host) to an ImageBuffer for one call,
// and gives back what it took when it is destroyed: a checked-out parameter
// is checked in, a world the host made for it is disposed; host pixels are
// never freed.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "platform/pf.h"

namespace korvo {

// Status codes of the binding.
inline constexpr int32_t kWorldAttachFailed = 512;  // could not wrap, make or copy
inline constexpr int32_t kWorldNoPixels = 516;      // no pixel data, or checked out twice

// Shown when the host hands over a world the engine cannot address: a clear
// message instead of a render that silently draws nothing. One for each way
// a shape can be refused.
inline constexpr const char kWorldTooWideMessage[] =
    "This image is too large for Korvo FX: images can be at most 4095 pixels wide.";
inline constexpr const char kWorldTooTallMessage[] =
    "This image is too large for Korvo FX: images can be at most 32767 pixels tall.";
inline constexpr const char kWorldRowBytesMessage[] =
    "Korvo FX cannot read this image: its row bytes must hold its width (4 bytes a pixel) and be "
    "at most 16383.";

// Whether a world with pixels has a shape no image can borrow (wider than
// 4095 pixels, taller than a 16-bit count, row bytes the readers cannot step
// by): binding it fails for its shape, not for want of memory.
bool HostWorldShapeRefused(const PF_LayerDef* world) noexcept;
// Whether a world has pixels to show: pixel data, rows and columns.
bool HostWorldShowsPixels(const PF_LayerDef* world) noexcept;
// The message that says why such a world was refused; null for a world
// whose shape is fine (or that has no pixels).
const char* RefusedWorldMessage(const PF_LayerDef* world) noexcept;

// Copies `text` verbatim (never used as a format, bounded to 255
// characters) into the current call's return message with the host's string
// copy, and sets the display-error-message flag. Nothing without out-data.
void WriteReturnMessage(const char* text) noexcept;

class KFXWorld {
 public:
  // An empty world; `copyMode` makes attaching take a private copy.
  explicit KFXWorld(bool copyMode = false) noexcept;
  // The framework's form: attaches `hostWorld` at once (copy mode when
  // mode is 1). A failed attach leaves the world not valid and its image
  // empty.
  KFXWorld(PF_LayerDef* hostWorld, int32_t mode) noexcept;
  ~KFXWorld();
  KFXWorld(const KFXWorld&) = delete;
  KFXWorld& operator=(const KFXWorld&) = delete;

  // 0, 516 (no pixel data, or in copy mode none to copy: no rows or no
  // columns), 512 (refused: wider than 4095 pixels, row bytes outside
  // 1..16383, or the host had no memory for the copy's world), the host's
  // new-world answer when it failed otherwise, or the host's copy result.
  int32_t AttachHostWorld(PF_LayerDef* hostWorld) noexcept;
  // Checks layer parameter `paramIndex` out of the host at the call's time
  // and binds it; a parameter set to no layer gives an image of the
  // downsampled size filled with the colour of parameter `colourIndex`
  // (alpha 255; opaque black when colourIndex <= 0). A second make on the
  // same world is refused with 516 and a message to the host.
  int32_t MakeKFXWorld(int16_t paramIndex, int16_t colourIndex) noexcept;
  ImageBuffer& Image() noexcept { return image_; }
  const ImageBuffer& Image() const noexcept { return image_; }
  // Copies the text verbatim (bounded, never used as a format) into the
  // host's return message, sets the display-error-message flag, answers code.
  int32_t ReportMessage(const char* text, int32_t code) noexcept;

  bool Valid() const noexcept { return valid_ != 0; }
  bool CheckedOut() const noexcept { return checkedOut_ != 0; }
  bool SolidColour() const noexcept { return solidColour_ != 0; }
  Pixel FillColour() const noexcept { return fillColour_; }
  bool CopyMode() const noexcept { return copyMode_ != 0; }
  void SetCopyMode(bool on) noexcept { copyMode_ = on ? 1 : 0; }
  bool Made() const noexcept { return made_ != 0; }
  const PF_ParamDef& Definition() const noexcept { return definition_; }

 private:
  uint8_t valid_ = 0;
  PF_ParamDef definition_{};
  uint8_t checkedOut_ = 0;
  uint8_t solidColour_ = 0;
  Pixel fillColour_{};
  ImageBuffer image_;
  uint8_t copyMode_ = 0;
  PF_LayerDef ownWorld_{};
  uint8_t made_ = 0;
  // The in-data of the call that checked out or made something, for giving
  // it back.
  PF_InData* host_ = nullptr;
};

}  // namespace korvo
