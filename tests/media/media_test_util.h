// Bitmap files built field by field for the media tests, and a scratch
// folder per test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host_interface/mem_handle.h"

namespace korvo::testing {

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// What a bitmap file holds; rows are given top to bottom, each exactly the
// packed bytes of the row (the padding is added).
struct BmpSpec {
  bool fileHeader = true;
  uint32_t headerSize = 40;
  int32_t width = 2;
  int32_t height = 2;  // negative: rows stored top-down
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t colorsUsed = 0;
  std::vector<uint32_t> masks;  // in the header (52 and up) or after a 40-byte one
  std::vector<uint32_t> table;  // 0x00RRGGBB entries
  std::vector<std::vector<uint8_t>> rows;
  uint32_t gap = 0;  // bytes between the table and the pixels
  // When given, the pixel data as it is (run-length data), instead of rows.
  std::optional<std::vector<uint8_t>> data;
};

inline std::vector<uint8_t> BuildBmp(const BmpSpec& s) {
  std::vector<uint8_t> info;
  const uint32_t rows = static_cast<uint32_t>(s.height < 0 ? -s.height : s.height);
  const size_t rowBytes = ((size_t{s.bits} * static_cast<size_t>(s.width) + 31) / 32) * 4;
  if (s.headerSize == 12) {
    Put32(info, 12);
    Put16(info, static_cast<uint32_t>(s.width));
    Put16(info, rows);
    Put16(info, 1);
    Put16(info, s.bits);
  } else {
    Put32(info, s.headerSize);
    Put32(info, static_cast<uint32_t>(s.width));
    Put32(info, static_cast<uint32_t>(s.height));
    Put16(info, 1);
    Put16(info, s.bits);
    Put32(info, s.compression);
    Put32(info, static_cast<uint32_t>(s.data ? s.data->size() : rowBytes * rows));
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, s.colorsUsed);
    Put32(info, 0);
    for (size_t i = 0; info.size() < s.headerSize; ++i) {
      if (i < s.masks.size() && s.headerSize > 40)
        Put32(info, s.masks[i]);
      else if (info.size() == 56 && s.headerSize >= 108)
        Put32(info, 0x73524742);
      else
        info.push_back(0);
    }
    info.resize(s.headerSize);
  }
  std::vector<uint8_t> table;
  if (s.headerSize == 40)
    for (uint32_t m : s.masks) Put32(table, m);
  for (uint32_t c : s.table) {
    table.push_back(static_cast<uint8_t>(c));
    table.push_back(static_cast<uint8_t>(c >> 8));
    table.push_back(static_cast<uint8_t>(c >> 16));
    if (s.headerSize != 12) table.push_back(0);
  }
  std::vector<uint8_t> pixels = s.data.value_or(std::vector<uint8_t>{});
  for (uint32_t r = 0; r < rows && !s.data; ++r) {
    const auto& row = s.rows.at(s.height < 0 ? r : rows - 1 - r);
    std::vector<uint8_t> padded(row);
    padded.resize(rowBytes, 0);
    pixels.insert(pixels.end(), padded.begin(), padded.end());
  }
  std::vector<uint8_t> out;
  if (s.fileHeader) {
    const uint32_t offset = static_cast<uint32_t>(14 + info.size() + table.size() + s.gap);
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<uint32_t>(offset + pixels.size()));
    Put32(out, 0);
    Put32(out, offset);
  }
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), table.begin(), table.end());
  out.insert(out.end(), s.gap, 0xEE);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// A fresh folder, removed with its contents at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/korvo-media-XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Owns a handle for the test's length.
struct HandleOwner {
  MemHandle* h = nullptr;
  explicit HandleOwner(MemHandle* handle = nullptr) : h(handle) {}
  ~HandleOwner() { DisposeHandle(h); }
  HandleOwner(const HandleOwner&) = delete;
  HandleOwner& operator=(const HandleOwner&) = delete;
  const uint8_t* bytes() const { return static_cast<const uint8_t*>(h->data); }
  uint8_t* bytes() { return static_cast<uint8_t*>(h->data); }
};

}  // namespace korvo::testing
