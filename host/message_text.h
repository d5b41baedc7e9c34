// How the host's messages quote what they are given (names, values, paths,
// a plug-in's own texts): every message stays one line, nothing in it
// reaches a terminal as a control character, and a long value is cut the
// same way whatever its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvo::host {

// The UTF-8 character that starts at byte `at` of `text`: its length in
// bytes (1 to 4), its code point in `codePoint`. 0 when the bytes there
// are no UTF-8 character: a byte that only continues one, a sequence cut
// short, overlong or past U+10FFFF, or a UTF-16 surrogate.
size_t Utf8CharacterAt(const std::string& text, size_t at, uint32_t* codePoint);

// Walks `text`: `character(codePoint, bytes)` for each UTF-8 character,
// `stray(byte)` for each byte that is no part of one.
template <typename Character, typename Stray>
void ForEachCharacter(const std::string& text, Character&& character, Stray&& stray) {
  for (size_t i = 0; i < text.size();) {
    uint32_t codePoint = 0;
    const size_t n = Utf8CharacterAt(text, i, &codePoint);
    if (n == 0) {
      stray(static_cast<unsigned char>(text[i]));
      ++i;
    } else {
      character(codePoint, std::string_view(text).substr(i, n));
      i += n;
    }
  }
}

// A byte that is no part of a UTF-8 character as messages write it: "\x9b"
// and the like.
std::string StrayByteText(unsigned char byte);

// `text` with its control characters written out as bash's $'...' writes
// them, so that a line that holds it stays one line and a terminal takes
// nothing in it for a command: "\n", "\r", "\t", other C0 controls and DEL
// as "\x1b" and the like, the C1 controls U+0080 .. U+009F as "\u009b"
// and the like, and every byte that is no part of a UTF-8 character as
// "\x9b" and the like (in a terminal of 8-bit characters, bytes 0x80 ..
// 0x9f are controls too). Every other character is kept as it is.
std::string OneLine(const std::string& text);

// A value as a message quotes it: whole up to 200 characters; a longer one
// as its first and last 80 characters around "[... N characters left out
// ...]", cut between characters, never inside one. A UTF-8 character
// counts as one, and so does each byte that is no part of one.
std::string Shown(const std::string& text);

// The value Shown in double quotes.
std::string Quoted(const std::string& text);

// A value Shown and then written OneLine, as a message writes it: for what
// the host prints that comes from elsewhere (a plug-in's path and names)
// outside a message.
std::string ShownOnOneLine(const std::string& text);

// An error or warning as korvo-host prints it on stderr: "korvo-host: ",
// the message OneLine, and a newline.
std::string ErrorLine(const std::string& message);

// Room for the words of an error the system has none for.
struct SpareWords {
  char text[32];
};

// The system's words for `error` (an errno value), as every message gives a
// reason: the C locale's, whatever locale a plug-in sets ("No such file or
// directory"), and "Unknown error N" for a number the system does not know
// (written into `spare`). Safe in a signal handler: it takes no memory and
// no lock.
const char* SystemWords(int error, SpareWords* spare);
// The same as a string.
std::string SystemWords(int error);

}  // namespace korvo::host
