/*
 * Copies a string from the library's own table, found by group and number, into a length-prefixed
 * buffer; any failed lookup gives the empty string.
 */
#include "host_interface/string_resources.h"

#include <string>

#include "host_interface/pstring.h"
#include "platform/resources.h"

namespace korvo {

void GetIndexedString(int16_t group, int16_t number, uint8_t* destination,
                      int16_t maximum) noexcept {
  if (!destination) return;
  // The id is computed in 32 bits and then masked, so group 700, number 0 gives 70000, stored as
  // id 4464.
  const uint32_t id = static_cast<uint32_t>(static_cast<int32_t>(group) * 100 + number) & 0xffffu;
  std::string text;
  bool found = false;
  try {
    found = LoadOwnString(id, text);
  } catch (...) {
    found = false;  // no memory for the text: as if the string were missing
  }
  CToPString(found ? text.c_str() : "", destination, maximum);
}

void LoadResString(int16_t group, int16_t number, uint8_t* destination, int16_t maximum) noexcept {
  GetIndexedString(group, number, destination, maximum);
}

}  // namespace korvo
