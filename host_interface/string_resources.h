// Strings of the library's own string table, addressed by group and number:
// the resource id is group x 100 + number, taken modulo 65536. A missing
// string (or a library without a table) gives the empty string.
#pragma once

#include <cstdint>

namespace korvo {

// Stores the string (at most `maximum` characters, never more than 255) in
// the length-prefixed buffer `destination`.
void GetIndexedString(int16_t group, int16_t number, uint8_t* destination,
                      int16_t maximum) noexcept;
// The same operation under the framework's name.
void LoadResString(int16_t group, int16_t number, uint8_t* destination, int16_t maximum) noexcept;

}  // namespace korvo
