/*
 * Draws and measures length-prefixed text through a TextDevice, each TextPort owning at most one
 * point font of its own. SetFont converts the name and hands it to SetFontByName, which first runs
 * the library-wide calibration and then swaps the port's font for one sized from the shared scale
 * and a face resolved from the library's FONTNAME resources. Calibration works by re-entering the
 * same port: CalibrateFontScale stores a trial scale before each SetFont, so the inner
 * SetFontByName finds the scale set and goes straight on. RestoreFont and the destructor give the
 * device back the font it had before.
 */
#include "dve/text_port.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host_interface/pstring.h"
#include "platform/numeric.h"
#include "platform/resources.h"

namespace korvo {

namespace {

// Tenths of a point per unit of font size; 0 until the first font choice
// calibrates it, then kept for the life of the library.
float g_fontScale = 0.0f;

// A function-local static that ResolveFontNameIn assigns into and returns the c_str of, which is
// why each answer lasts only until the next lookup.
std::string& ResolvedFontName() {
  static std::string name;
  return name;
}

// The lengths must match before any byte is compared, and only ASCII a to z are folded to
// capitals, so "geneva" equals "GENEVA" but not "GENEVA ".
bool SameNameIgnoringCase(const uint8_t* a, size_t n, const char* b) noexcept {
  if (std::strlen(b) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = a[i];
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TextPort::TextPort(TextDevice* device) noexcept
    : device_(device), previous_(device ? device->SelectedFont() : 0) {}

TextPort::TextPort(TextDevice* device, FontId previousFont) noexcept
    : device_(device), previous_(previousFont) {}

TextPort::~TextPort() {
  if (!device_ || font_ == 0) return;
  // A font must not be deleted while the device still draws with it.
  if (device_->SelectedFont() == font_) device_->SelectFont(previous_);
  device_->DeleteFont(font_);
}

void TextPort::MoveTo(int16_t x, int16_t y) noexcept {
  if (device_) device_->MoveTo(x, y);
}

bool TextPort::SetFont(const uint8_t* name, int16_t size, int16_t style) noexcept {
  char buffer[kPStringBytes] = {};
  if (name) PStringToC(name, buffer, kPStringBytes);
  return SetFontByName(buffer, size, style);
}

bool TextPort::SetFontByName(const char* name, int16_t size, int16_t style) noexcept {
  if (!device_) return false;
  // Calibration must come first because it picks fonts through this same port; the font it leaves
  // in font_ is deleted just below, after the device is switched back to the previous font so that
  // no selected font is deleted.
  CalibrateFontScale(*this);
  if (font_ != 0) {
    device_->SelectFont(previous_);
    device_->DeleteFont(font_);
    font_ = 0;
  }
  const char* face = ResolveFontName(name, style);
  // Example: size 10 at a scale of 10 gives trunc(9 x 10) = 90 tenths, a 9-point font.
  const int32_t tenths =
      TruncToInt32((static_cast<double>(size) - 1.0) * static_cast<double>(g_fontScale));
  const FontId font = device_->CreatePointFont(tenths, face);
  if (font == 0) return false;
  font_ = font;
  device_->SelectFont(font);
  return true;
}

void TextPort::RestoreFont() noexcept {
  if (device_) device_->SelectFont(previous_);
}

void TextPort::DrawString(const uint8_t* text) noexcept {
  if (!device_ || !text) return;
  const int32_t before = device_->SetBackground(kTextTransparent);
  // Only the text[0] bytes after the length byte are passed, so the string needs no terminator.
  device_->TextOut(0, 0, reinterpret_cast<const char*>(text + 1), text[0]);
  device_->SetBackground(before);
}

int16_t TextPort::StringWidth(const uint8_t* text) noexcept {
  if (!device_ || !text) return 0;
  const int32_t width = device_->TextWidth(reinterpret_cast<const char*>(text + 1), text[0]);
  return TruncToInt16(width);
}

void CalibrateFontScale(TextPort& port) noexcept {
  if (g_fontScale != 0.0f || !port.Device()) return;
  uint8_t font[kPStringBytes];
  uint8_t reference[kPStringBytes];
  CToPString(kListFontName, font, kPStringMaxChars);
  CToPString(kCalibrationText, reference, kPStringMaxChars);
  float x = 10.0f;
  // Example: at scale 10 the reference text measures 60 pixels, so the next pass tries 47 / 60 x
  // 10 = 7.83; the first width below 48 keeps the scale in use. Each pass reselects the list font,
  // so font_ holds the last trial font afterwards.
  for (int32_t pass = 0; pass < kMaxCalibrationPasses; ++pass) {
    g_fontScale = x;
    // The port's own calibration call returns at once: the scale is set.
    if (!port.SetFont(font, kListFontSize, kTextPlain)) return;
    const int32_t w = port.StringWidth(reference);
    if (w < kCalibrationWidth) return;
    const double next = 47.0 / static_cast<double>(w) * static_cast<double>(g_fontScale);
    const float nextScale = static_cast<float>(next);
    // w is at least 48 here, but a product that is not positive, or is NaN or infinite, stops the
    // loop and keeps the last trial scale in g_fontScale.
    if (!(nextScale > 0.0f) || !std::isfinite(nextScale)) return;
    x = nextScale;
  }
}

float FontScale() noexcept { return g_fontScale; }

void ResetFontScale() noexcept { g_fontScale = 0.0f; }

const char* ResolveFontNameIn(const uint8_t* container, size_t size, const char* name,
                              int16_t style) noexcept {
  if (!container || !name) return nullptr;
  try {
    std::vector<ResourceEntry> entries;
    if (!ParseResourceContainer(container, size, &entries)) return nullptr;
    for (const ResourceEntry& entry : entries) {
      if (entry.type != kResourceTypeFontName) continue;
      const uint8_t* data = entry.bytes.data;
      const size_t n = entry.bytes.size;
      // An entry needs a zero byte between the requested name and the face and is skipped without
      // one. Example: data "TITLE\0Serif\0" asked for "title" with the bold and italic bits gives
      // "Serif Bold Italic"; a second zero ends the face, otherwise the entry's end does. A
      // std::bad_alloc from the list or the string is caught below and gives null.
      const void* zero = data ? std::memchr(data, 0, n) : nullptr;
      if (!zero) continue;
      const size_t nameLength = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
      if (!SameNameIgnoringCase(data, nameLength, name)) continue;
      const uint8_t* face = data + nameLength + 1;
      size_t faceLength = n - nameLength - 1;
      if (const void* end = std::memchr(face, 0, faceLength)) {
        faceLength = static_cast<size_t>(static_cast<const uint8_t*>(end) - face);
      }
      std::string& resolved = ResolvedFontName();
      resolved.assign(reinterpret_cast<const char*>(face), faceLength);
      if (style & kTextBold) resolved += " Bold";
      if (style & kTextItalic) resolved += " Italic";
      return resolved.c_str();
    }
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

const char* ResolveFontName(const char* name, int16_t style) noexcept {
  const ResourceView own = OwnResourceSection();
  if (!own.data) return nullptr;
  return ResolveFontNameIn(own.data, own.size, name, style);
}

}  // namespace korvo
