// Writing straight to a descriptor: the host's messages and output go out
// through no stream of the C library's, whose lock a plug-in's thread may
// hold (one waiting to read, one that logs).
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>

namespace korvo::host {

// Writes all `length` bytes of `text` to `fd`, as many writes as the system
// needs: 0, or the system's reason it stopped (EIO for a write that took
// nothing). Async-signal-safe.
int WriteWhole(int fd, const char* text, size_t length);

// An output stream that writes each piece it is given straight to a
// descriptor (one message, one write), keeping nothing back.
class DescriptorStream : public std::ostream {
 public:
  explicit DescriptorStream(int fd);

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(int fd) : fd_(fd) {}

   protected:
    std::streamsize xsputn(const char* text, std::streamsize length) override;
    int_type overflow(int_type c) override;

   private:
    int fd_;
  };
  Buffer buffer_;
};

}  // namespace korvo::host
