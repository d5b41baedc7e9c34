#include "host/message_text.h"

#include <cstdio>

namespace korvo::host {

namespace {

constexpr size_t kShownWhole = 200;  // characters shown whole
constexpr size_t kShownEnd = 80;     // characters kept at each end of a longer value

bool StartsACharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

}  // namespace

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7f) {
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

std::string Shown(const std::string& text) {
  size_t characters = 0;
  for (const char c : text) characters += StartsACharacter(c) ? 1 : 0;
  if (characters <= kShownWhole) return text;
  // The byte where character `n` starts (text.size() past the last).
  auto start = [&](size_t n) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i)
      if (StartsACharacter(text[i]) && seen++ == n) return i;
    return text.size();
  };
  const size_t headEnd = start(kShownEnd), tailStart = start(characters - kShownEnd);
  return text.substr(0, headEnd) + "[... " + std::to_string(characters - 2 * kShownEnd) +
         " characters left out ...]" + text.substr(tailStart);
}

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  quoted += Shown(text);
  quoted += '"';
  return quoted;
}

std::string ErrorLine(const std::string& message) {
  return "korvo-host: " + OneLine(message) + "\n";
}

}  // namespace korvo::host
