/*
 * Converts and combines length-prefixed strings, C strings and std::string, and turns integers
 * into text and back. Every write is limited to 255 characters plus the length byte, so a 256-byte
 * buffer always holds the result.
 */
#include "host_interface/pstring.h"

#include <cstdio>
#include <cstring>

namespace korvo {

void PStringToC(const uint8_t* source, char* buffer, int16_t capacity) noexcept {
  if (!buffer || capacity < 1) return;
  int n = source ? source[0] : 0;
  // Leaves room for the terminating zero: length 10 with capacity 5 copies 4 characters.
  if (n > capacity - 1) n = capacity - 1;
  if (n > 0) std::memcpy(buffer, source + 1, static_cast<size_t>(n));
  buffer[n] = '\0';
}

void CToPString(const char* source, uint8_t* destination, int16_t maximum) noexcept {
  if (!destination) return;
  // Negative maxima copy nothing and maxima above 255 are capped, so the length always fits the
  // length byte.
  int limit = maximum < 0 ? 0 : (maximum > kPStringMaxChars ? kPStringMaxChars : maximum);
  int n = 0;
  if (source) {
    while (n < limit && source[n] != '\0') ++n;
    if (n > 0) std::memcpy(destination + 1, source, static_cast<size_t>(n));
  }
  destination[0] = static_cast<uint8_t>(n);
}

void AppendPString(uint8_t* destination, const uint8_t* source) noexcept {
  if (!destination || !source) return;
  const int have = destination[0];
  int add = source[0];
  // Example: 250 characters plus 10 gives 255, and only the first 5 are appended.
  if (add > kPStringMaxChars - have) add = kPStringMaxChars - have;
  if (add <= 0) return;
  // memmove: appending a string to itself reads what it writes.
  std::memmove(destination + 1 + have, source + 1, static_cast<size_t>(add));
  destination[0] = static_cast<uint8_t>(have + add);
}

void CopyPString(const uint8_t* source, uint8_t* destination) noexcept {
  if (!source || !destination) return;
  // memmove because source and destination may overlap; length byte and characters move together.
  std::memmove(destination, source, static_cast<size_t>(source[0]) + 1);
}

void PStringToCString(const uint8_t* source, std::string& out) {
  if (!source) {
    out.clear();
    return;
  }
  out.assign(reinterpret_cast<const char*>(source + 1), source[0]);
}

void IntToPString(int32_t value, uint8_t* destination) noexcept {
  if (!destination) return;
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
  // The full "%d" length is passed as the maximum, so no digits are lost; the longest int32 text
  // has 11 characters and fits in 16 bytes.
  CToPString(text, destination, static_cast<int16_t>(n < 0 ? 0 : n));
}

void PStringToInt(const uint8_t* source, int32_t* result) noexcept {
  if (!result) return;
  if (!source) {
    *result = 0;
    return;
  }
  const int n = source[0];
  const uint8_t* c = source + 1;
  int i = 0;
  while (i < n && (c[i] == ' ' || c[i] == '\t' || c[i] == '\n' || c[i] == '\r' || c[i] == '\v' ||
                   c[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  if (i < n && (c[i] == '+' || c[i] == '-')) {
    negative = c[i] == '-';
    ++i;
  }
  // The magnitude is held wide and capped, so huge digit runs saturate at
  // the int32 limits instead of overflowing.
  int64_t v = 0;
  for (; i < n && c[i] >= '0' && c[i] <= '9'; ++i) {
    v = v * 10 + (c[i] - '0');
    // The cap is one past INT32_MAX, so "-2147483648" gives exactly INT32_MIN while larger
    // positive runs are clamped below.
    if (v > 2147483648LL) v = 2147483648LL;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  *result = static_cast<int32_t>(v);
}

}  // namespace korvo
