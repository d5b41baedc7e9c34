// Length-prefixed strings: byte 0 holds the length n (0..255), bytes 1..n the
// characters, no terminating zero. Every buffer is kPStringBytes long and no
// operation here writes past it; conversions cut silently at the limits.
#pragma once

#include <cstdint>
#include <string>

namespace korvo {

inline constexpr int kPStringBytes = 256;
inline constexpr int kPStringMaxChars = 255;
using PString = uint8_t[kPStringBytes];

// min(n, capacity - 1) characters and a terminating zero; nothing for a
// capacity below 1.
void PStringToC(const uint8_t* source, char* buffer, int16_t capacity) noexcept;
// min(strlen, maximum) characters (maximum limited to 0..255); a null source
// gives the empty string.
void CToPString(const char* source, uint8_t* destination, int16_t maximum) noexcept;
// Appends as much of the source as fits into 255 characters.
void AppendPString(uint8_t* destination, const uint8_t* source) noexcept;
void CopyPString(const uint8_t* source, uint8_t* destination) noexcept;
void PStringToCString(const uint8_t* source, std::string& out);
// "%d" of the value.
void IntToPString(int32_t value, uint8_t* destination) noexcept;
// Leading white space, an optional sign, decimal digits up to the first other
// character (0 when there are none); saturates at the int32 limits. Nothing
// happens for a null result pointer.
void PStringToInt(const uint8_t* source, int32_t* result) noexcept;

}  // namespace korvo
