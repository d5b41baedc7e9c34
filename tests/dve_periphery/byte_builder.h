// Big-endian record bytes for reader tests, built field by field, and the
// bytes a writer produces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_interface/mem_handle.h"
#include "host_interface/stream.h"

namespace korvo::testing {

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& U8(uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Bytes& U16(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& U32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    return *this;
  }
  Bytes& Raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& Append(const Bytes& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  // A length byte and the characters, padded with zeros to `field` bytes.
  Bytes& PStringField(const std::string& s, size_t field, int lengthByte = -1) {
    const size_t start = b.size();
    b.push_back(static_cast<uint8_t>(lengthByte >= 0 ? lengthByte : static_cast<int>(s.size())));
    Raw(s);
    while (b.size() < start + field) b.push_back(0);
    return *this;
  }
  int32_t size() const { return static_cast<int32_t>(b.size()); }
  const uint8_t* data() const { return b.data(); }
};

// What `write(stream)` writes into a new handle grown by `growth` bytes at
// a time; the stream must end without error.
inline std::vector<uint8_t> WrittenBytes(const auto& write, int32_t growth) {
  MemHandle* handle = nullptr;
  int16_t status = 0;
  {
    HandleStream out(&handle, growth);
    write(out);
    status = out.status();
  }
  EXPECT_EQ(status, 0);
  std::vector<uint8_t> bytes;
  if (handle && handle->data) {
    const uint8_t* p = static_cast<const uint8_t*>(handle->data);
    bytes.assign(p, p + GetHandleSize(handle));
  }
  DisposeHandle(handle);
  return bytes;
}

}  // namespace korvo::testing
