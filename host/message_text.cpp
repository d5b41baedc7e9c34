/*
 * Makes outside text fit for one-line messages. Utf8CharacterAt decodes one character strictly,
 * and the header's ForEachCharacter walks a text with it. OneLine escapes controls and stray
 * bytes, and Shown cuts long values by character count. Quoted, ShownOnOneLine and ErrorLine
 * combine the two. SystemWords gives an errno's words, writing into caller-provided room when the
 * system has none.
 */
#include "host/message_text.h"

#include <string.h>

#include <cstdio>

namespace korvo::host {

namespace {

constexpr size_t kShownWhole = 200;  // characters shown whole
constexpr size_t kShownEnd = 80;     // characters kept at each end of a longer value

// The length of the character or stray byte at `at`: what counts as one
// character.
size_t CharacterLength(const std::string& text, size_t at) {
  uint32_t ignored = 0;
  const size_t n = Utf8CharacterAt(text, at, &ignored);
  // A stray byte counts as one character, so every walk always moves forward.
  return n == 0 ? 1 : n;
}

}  // namespace

size_t Utf8CharacterAt(const std::string& text, size_t at, uint32_t* codePoint) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  uint32_t value = 0, least = 0;
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, value = lead & 0x1fu, least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0fu, least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  // Callers pass at < text.size(), so this subtraction cannot wrap.
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3fu);
  }
  // `least` refuses overlong forms: E0 80 80 decodes to 0, below 0x800, so it is three stray
  // bytes.
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  *codePoint = value;
  return length;
}

std::string StrayByteText(unsigned char byte) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
  return escaped;
}

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  ForEachCharacter(
      text,
      [&](uint32_t codePoint, std::string_view bytes) {
        char escaped[8];
        if (codePoint == '\n') {
          out += "\\n";
        } else if (codePoint == '\r') {
          out += "\\r";
        } else if (codePoint == '\t') {
          out += "\\t";
        } else if (codePoint < 0x20 || codePoint == 0x7f) {
          std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(codePoint));
          out += escaped;
        } else if (codePoint >= 0x80 && codePoint <= 0x9f) {
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(codePoint));
          out += escaped;
        } else {
          // The original bytes are appended, so a valid multibyte character passes through
          // unchanged.
          out += bytes;
        }
      },
      [&](unsigned char byte) { out += StrayByteText(byte); });
  return out;
}

std::string Shown(const std::string& text) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); i += CharacterLength(text, i)) ++characters;
  if (characters <= kShownWhole) return text;
  // The byte where character `n` starts (text.size() past the last).
  auto start = [&](size_t n) {
    size_t i = 0;
    for (size_t seen = 0; i < text.size() && seen < n; ++seen) i += CharacterLength(text, i);
    return i;
  };
  // For 250 characters: the head ends where character 80 starts, the tail starts at character 170,
  // and the marker says 90 are left out.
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

// The cut happens before escaping, so the count is of the raw characters and an escape is never
// split.
std::string ShownOnOneLine(const std::string& text) { return OneLine(Shown(text)); }

std::string ErrorLine(const std::string& message) {
  return "korvo-host: " + OneLine(message) + "\n";
}

const char* SystemWords(int error, SpareWords* spare) {
  if (const char* words = ::strerrordesc_np(error); words != nullptr) return words;
  // "Unknown error " and the number, digit by digit: snprintf is not safe
  // in a signal handler.
  static constexpr char kUnknown[] = "Unknown error ";
  char* out = spare->text;
  for (const char* c = kUnknown; *c != '\0'; ++c) *out++ = *c;
  if (error < 0) *out++ = '-';
  char digits[12];
  size_t n = 0;
  // In unsigned arithmetic, so that the most negative number has a magnitude.
  unsigned magnitude = error < 0 ? 0u - static_cast<unsigned>(error) : static_cast<unsigned>(error);
  // The do-while writes "0" for zero. Digits come out least significant first and are copied back
  // reversed.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
  // At most 14 + 1 + 10 characters and a NUL, within the 32 bytes of SpareWords.
  return spare->text;
}

std::string SystemWords(int error) {
  SpareWords spare;
  return SystemWords(error, &spare);
}

}  // namespace korvo::host
