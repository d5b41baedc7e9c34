// How the host's messages quote what they are given (names, values, paths,
// a plug-in's own texts): every message stays one line, and a long value is
// cut the same way whatever its length.
#pragma once

#include <string>

namespace korvo::host {

// `text` with its control characters written out ("\n", "\r", "\t", else
// "\x1b" and the like), so that a line that holds it stays one line. Every
// other byte is kept as it is.
std::string OneLine(const std::string& text);

// A value as a message quotes it: whole up to 200 characters; a longer one
// as its first and last 80 characters around "[... N characters left out
// ...]", cut between UTF-8 characters, never inside one. Characters are
// counted as UTF-8 (a byte that does not continue a character starts one).
std::string Shown(const std::string& text);

// The value Shown in double quotes.
std::string Quoted(const std::string& text);

// An error or warning as korvo-host prints it on stderr: "korvo-host: ",
// the message on one line, and a newline.
std::string ErrorLine(const std::string& message);

}  // namespace korvo::host
