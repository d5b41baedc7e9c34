// A text device for tests: it keeps every call, answers widths from a script
// or a simple per-character rule, and watches the font bookkeeping (a font
// deleted while selected, a font used after deletion, fonts left alive).
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "platform/text_device.h"

namespace korvo::testing {

class RecordingTextDevice : public TextDevice {
 public:
  struct CreatedFont {
    FontId id = 0;
    int32_t tenths = 0;
    bool hasFace = false;
    std::string face;
  };
  struct DrawnText {
    std::string text;
    int32_t x = 0;
    int32_t y = 0;
    FontId font = 0;
    int32_t background = kTextOpaque;
    int32_t penX = 0;
    int32_t penY = 0;
  };

  // The font the device starts with (never deleted by the port).
  static constexpr FontId kStockFont = 1000;

  // Widths answered by TextWidth, first to last; when they run out, each
  // character is `pixelsPerChar` wide.
  std::deque<int32_t> scriptedWidths;
  int32_t pixelsPerChar = 0;
  // Every font creation fails.
  bool failCreate = false;

  void MoveTo(int32_t x, int32_t y) override {
    penX = x;
    penY = y;
    log.push_back("MoveTo " + std::to_string(x) + " " + std::to_string(y));
  }
  FontId CreatePointFont(int32_t tenths, const char* faceName) override {
    log.push_back("CreatePointFont " + std::to_string(tenths));
    if (failCreate) return 0;
    CreatedFont font;
    font.id = next_++;
    font.tenths = tenths;
    font.hasFace = faceName != nullptr;
    if (faceName) font.face = faceName;
    created.push_back(font);
    alive.insert(font.id);
    return font.id;
  }
  void DeleteFont(FontId font) override {
    log.push_back("DeleteFont " + std::to_string(font));
    if (font == 0) return;
    if (font == selected) deletedWhileSelected = true;
    if (!alive.erase(font)) badFontUse = true;
  }
  FontId SelectFont(FontId font) override {
    log.push_back("SelectFont " + std::to_string(font));
    if (font != kStockFont && font != 0 && !alive.count(font)) badFontUse = true;
    const FontId before = selected;
    selected = font;
    return before;
  }
  FontId SelectedFont() const override { return selected; }
  int32_t SetBackground(int32_t mode) override {
    const int32_t before = background;
    background = mode;
    return before;
  }
  void TextOut(int32_t x, int32_t y, const char* text, int32_t count) override {
    DrawnText d;
    d.text.assign(text, static_cast<size_t>(count < 0 ? 0 : count));
    d.x = x;
    d.y = y;
    d.font = selected;
    d.background = background;
    d.penX = penX;
    d.penY = penY;
    drawn.push_back(d);
    log.push_back("TextOut " + d.text);
  }
  int32_t TextWidth(const char* text, int32_t count) override {
    (void)text;
    ++widthQueries;
    if (!scriptedWidths.empty()) {
      const int32_t w = scriptedWidths.front();
      scriptedWidths.pop_front();
      return w;
    }
    return count * pixelsPerChar;
  }

  // The texts drawn, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const DrawnText& d : drawn) out.push_back(d.text);
    return out;
  }
  const CreatedFont* Font(FontId id) const {
    for (const CreatedFont& f : created) {
      if (f.id == id) return &f;
    }
    return nullptr;
  }

  FontId selected = kStockFont;
  int32_t background = kTextOpaque;
  int32_t penX = 0;
  int32_t penY = 0;
  int32_t widthQueries = 0;
  bool deletedWhileSelected = false;
  bool badFontUse = false;
  std::vector<CreatedFont> created;
  std::set<FontId> alive;
  std::vector<DrawnText> drawn;
  std::vector<std::string> log;

 private:
  FontId next_ = 1;
};

}  // namespace korvo::testing
