// A small text-drawing layer over a TextDevice with the calls of a
// pen-position model: move the pen, choose a font by name, size and style,
// draw where the pen stands, measure, restore the previous font. The item
// list rows of tracks and filters draw through it.
//
// Two values belong to the whole library: the font scale, calibrated at the
// first font choice so that the list's reference text fits a fixed width,
// and the resolved font name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text_device.h"

namespace korvo {

// Style bits of a font choice.
enum TextStyle : int16_t {
  kTextPlain = 0,
  kTextBold = 1,
  kTextItalic = 2,
};

// The list font and its reference text.
inline constexpr char kListFontName[] = "Geneva";
inline constexpr int16_t kListFontSize = 10;
inline constexpr char kCalibrationText[] = "Param X";
// The reference text must end narrower than this many pixels.
inline constexpr int32_t kCalibrationWidth = 48;
// Calibration gives up after this many passes, keeping the last scale.
inline constexpr int32_t kMaxCalibrationPasses = 16;

class TextPort {
 public:
  // Draws on `device` (null: every operation does nothing). The previous
  // font, which RestoreFont selects back, is the one the device has
  // selected now.
  explicit TextPort(TextDevice* device) noexcept;
  TextPort(TextDevice* device, FontId previousFont) noexcept;
  // Puts the previous font back when the port's own font is still selected,
  // then deletes the port's font.
  ~TextPort();
  TextPort(const TextPort&) = delete;
  TextPort& operator=(const TextPort&) = delete;

  void MoveTo(int16_t x, int16_t y) noexcept;
  // The length-prefixed name through the bounded C-string conversion, then
  // SetFontByName. False when no font was made.
  bool SetFont(const uint8_t* name, int16_t size, int16_t style) noexcept;
  // Calibrates the scale, drops the port's earlier font, and selects a new
  // point font of trunc((size - 1) x scale) tenths of the resolved face
  // (the device's default face when the name does not resolve). A font that
  // cannot be made leaves the device's font as it is; false then.
  bool SetFontByName(const char* name, int16_t size, int16_t style) noexcept;
  void RestoreFont() noexcept;
  // Draws at the pen with a transparent background.
  void DrawString(const uint8_t* text) noexcept;
  // Width in pixels in the current font; 0 without a device.
  int16_t StringWidth(const uint8_t* text) noexcept;

  TextDevice* Device() const noexcept { return device_; }
  FontId Font() const noexcept { return font_; }
  FontId PreviousFont() const noexcept { return previous_; }

 private:
  TextDevice* device_ = nullptr;
  FontId font_ = 0;
  FontId previous_ = 0;
};

// Sets the library's font scale once: starting from 10, the list font is
// chosen and the reference text measured; while it is 48 pixels or wider the
// scale shrinks by 47 / width. At most 16 passes (the last scale stays); a
// font that cannot be made ends the calibration. Nothing once calibrated, or
// without a device.
void CalibrateFontScale(TextPort& port) noexcept;
// 0.0 until calibrated.
float FontScale() noexcept;
// Forgets the calibration (the next font choice calibrates again).
void ResetFontScale() noexcept;

// A "FONTNAME" resource in the library's resource container: its data is
// the requested font name, a zero byte, then the face name to use.
inline constexpr uint32_t kResourceTypeFontName = 0x464E544E;  // "FNTN"

// The face name for a requested font from the library's own "FONTNAME"
// resources, with " Bold" and " Italic" appended by the style bits; null when
// the library carries no such resource (it carries none). The answer stays
// valid until the next call.
const char* ResolveFontName(const char* name, int16_t style) noexcept;
// The same lookup in a given resource container.
const char* ResolveFontNameIn(const uint8_t* container, size_t size, const char* name,
                              int16_t style) noexcept;

}  // namespace korvo
