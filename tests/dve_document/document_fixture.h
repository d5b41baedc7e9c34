// Helpers of the document tests: a bindable stand-in for the current
// effect, and writing a record into bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "host_interface/document_context.h"
#include "host_interface/mem_handle.h"
#include "host_interface/stream.h"

namespace korvo::test {

// Binds `context` as the current effect's facts for the scope, and counts
// the errors reported.
class ScopedDocumentContext {
 public:
  explicit ScopedDocumentContext(const DocumentContext& context) noexcept {
    Instance() = this;
    context_ = context;
    BindDocumentContext(&Source, &Sink);
  }
  ~ScopedDocumentContext() {
    BindDocumentContext(nullptr, nullptr);
    Instance() = nullptr;
  }
  ScopedDocumentContext(const ScopedDocumentContext&) = delete;
  ScopedDocumentContext& operator=(const ScopedDocumentContext&) = delete;

  DocumentContext context_;
  std::vector<int16_t> errors;

 private:
  static ScopedDocumentContext*& Instance() noexcept {
    static ScopedDocumentContext* instance = nullptr;
    return instance;
  }
  static bool Source(DocumentContext& out) noexcept {
    if (!Instance()) return false;
    out = Instance()->context_;
    return true;
  }
  static void Sink(int16_t id) noexcept {
    if (Instance()) Instance()->errors.push_back(id);
  }
};

inline DocumentContext WithDuration(int32_t duration) {
  DocumentContext c;
  c.duration = duration;
  return c;
}

// The bytes `write` puts into a fresh handle stream growing by `growthStep`
// (a large step keeps records of many megabytes from being copied for every
// few kilobytes); `status` gets the stream's final status.
inline std::vector<uint8_t> WriteToBytes(const std::function<void(Stream&)>& write,
                                         int16_t* status = nullptr,
                                         int32_t growthStep = HandleStream::kDocumentGrowth) {
  MemHandle* handle = nullptr;
  int16_t result = 0;
  {
    HandleStream stream(&handle, growthStep);
    write(stream);
    result = stream.Close();
  }
  const int32_t size = GetHandleSize(handle);
  const auto* data = static_cast<const uint8_t*>(handle ? handle->data : nullptr);
  std::vector<uint8_t> bytes(data, data + size);
  DisposeHandle(handle);
  if (status) *status = result;
  return bytes;
}

// Calls `read` on every proper prefix of `bytes` (0 .. size - 1 bytes, each
// in a buffer of exactly that size, so a sanitizer sees any overrun) and
// expects each read to end with a non-zero status.
template <typename Read>
void ExpectEveryTruncationRefused(const std::vector<uint8_t>& bytes, Read read) {
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    MemoryReadStream stream(prefix.data(), static_cast<int32_t>(cut));
    read(stream);
    if (stream.ok()) {
      ADD_FAILURE() << "a record cut after " << cut << " of " << bytes.size()
                    << " bytes read as whole";
      return;
    }
  }
}

}  // namespace korvo::test
