// A device that draws text with a pen-position model: fonts are created by
// face name and size in tenths of a point, selected in and out, and strings
// are drawn and measured in the selected font. The item-list drawing of the
// DVE's document draws through it. This platform has no font rendering of its
// own: the null device below draws nothing and measures 0.
#pragma once

#include <cstdint>

namespace korvo {

// A font object of a device; 0 is no font.
using FontId = uint32_t;

// Background modes of text drawing.
enum TextBackground : int32_t {
  kTextOpaque = 0,
  kTextTransparent = 1,
};

class TextDevice {
 public:
  virtual ~TextDevice() = default;
  virtual void MoveTo(int32_t x, int32_t y) = 0;
  // A font of the face (null: the device's default face) at the size in
  // tenths of a point; 0 when it cannot be made.
  virtual FontId CreatePointFont(int32_t tenths, const char* faceName) = 0;
  // Deletes a font this device made (0 is ignored).
  virtual void DeleteFont(FontId font) = 0;
  // Selects a font and answers the one selected before.
  virtual FontId SelectFont(FontId font) = 0;
  virtual FontId SelectedFont() const = 0;
  // Sets the background mode and answers the one before.
  virtual int32_t SetBackground(int32_t mode) = 0;
  // Draws `count` characters at (x, y) in the selected font.
  virtual void TextOut(int32_t x, int32_t y, const char* text, int32_t count) = 0;
  // The width in pixels of `count` characters in the selected font.
  virtual int32_t TextWidth(const char* text, int32_t count) = 0;
};

// Accepts every call and keeps only the selection state: fonts are made
// (so that selecting and restoring work), nothing is drawn, every width is 0.
class NullTextDevice final : public TextDevice {
 public:
  void MoveTo(int32_t, int32_t) override {}
  FontId CreatePointFont(int32_t tenths, const char* faceName) override;
  void DeleteFont(FontId) override {}
  FontId SelectFont(FontId font) override;
  FontId SelectedFont() const override { return selected_; }
  int32_t SetBackground(int32_t mode) override;
  void TextOut(int32_t, int32_t, const char*, int32_t) override {}
  int32_t TextWidth(const char*, int32_t) override { return 0; }

 private:
  FontId next_ = 1;
  FontId selected_ = 0;
  int32_t background_ = kTextOpaque;
};

}  // namespace korvo
