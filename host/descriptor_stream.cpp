/*
 * Sends bytes to a descriptor with no buffering. The stream's buffer overrides both output paths,
 * and each goes through WriteWhole. A failed write comes back as a zero count or eof, which the
 * ostream takes as failure.
 */
#include "host/descriptor_stream.h"

#include <unistd.h>

#include <cerrno>

namespace korvo::host {

int WriteWhole(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    // EINTR repeats the same write. A write that takes zero bytes is reported as EIO, so the loop
    // cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

DescriptorStream::DescriptorStream(int fd) : std::ostream(nullptr), buffer_(fd) { rdbuf(&buffer_); }

std::streamsize DescriptorStream::Buffer::xsputn(const char* text, std::streamsize length) {
  if (length <= 0) return 0;
  return WriteWhole(fd_, text, static_cast<size_t>(length)) == 0 ? length : 0;
}

DescriptorStream::Buffer::int_type DescriptorStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  return WriteWhole(fd_, &byte, 1) == 0 ? c : traits_type::eof();
}

}  // namespace korvo::host
