/*
 * Provides Stream's typed, byte-swapped reads and writes, plus two concrete streams: HandleStream
 * grows a memory handle as it writes, and MemoryReadStream reads from a handle or a raw buffer.
 * The status is sticky: once a call fails, later transfers do nothing, and failed reads zero their
 * destination so callers get zeros rather than stale bytes. Every whole-number field and every
 * float passes through the ByteSwapper, so the record byte order is the reverse of the in-memory
 * order.
 */
#include "host_interface/stream.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace korvo {
namespace {

constexpr uint32_t Swap32(uint32_t v) noexcept {
  // Reverses the byte order: 0x11223344 becomes 0x44332211.
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}
constexpr uint16_t Swap16(uint16_t v) noexcept {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// The converter's operation for each whole-number field type.
int16_t Converted(const ByteSwapper& c, int16_t v) noexcept { return c.ConvertShort(v); }
uint16_t Converted(const ByteSwapper& c, uint16_t v) noexcept { return c.ConvertUShort(v); }
int32_t Converted(const ByteSwapper& c, int32_t v) noexcept { return c.ConvertLong(v); }
uint32_t Converted(const ByteSwapper& c, uint32_t v) noexcept { return c.ConvertULong(v); }

template <typename T>
void WriteField(Stream& stream, T value) noexcept {
  const T v = Converted(stream.GetConverter(), value);
  stream.WriteBytes(&v, sizeof v);
}

template <typename T>
T ReadField(Stream& stream) noexcept {
  // Starts at zero so the value is defined even when ReadBytes transfers nothing.
  T v = 0;
  stream.ReadBytes(&v, sizeof v);
  return Converted(stream.GetConverter(), v);
}

}  // namespace

// ---------------------------------------------------------------------------
// ByteSwapper

bool ByteSwapper::SwapsBytes() const noexcept { return true; }

Pixel* ByteSwapper::ConvertColor(Pixel* out, Pixel value) const noexcept {
  *out = Pixel::FromWord(Swap32(value.Word()));
  return out;
}

float ByteSwapper::ConvertFloat(float value) const noexcept {
  return std::bit_cast<float>(Swap32(std::bit_cast<uint32_t>(value)));
}

int32_t ByteSwapper::ConvertLong(int32_t value) const noexcept {
  return static_cast<int32_t>(Swap32(static_cast<uint32_t>(value)));
}
uint32_t ByteSwapper::ConvertULong(uint32_t value) const noexcept { return Swap32(value); }
int16_t ByteSwapper::ConvertShort(int16_t value) const noexcept {
  return static_cast<int16_t>(Swap16(static_cast<uint16_t>(value)));
}
uint16_t ByteSwapper::ConvertUShort(uint16_t value) const noexcept { return Swap16(value); }

// ---------------------------------------------------------------------------
// Stream

Stream::~Stream() = default;

// Each stream overrides only the directions it supports; the rest fail with kIoErr.
int16_t Stream::Skip(int32_t) noexcept { return Fail(kIoErr); }
int16_t Stream::Write(const void*, int32_t) noexcept { return Fail(kIoErr); }
int16_t Stream::Read(void*, int32_t) noexcept { return Fail(kIoErr); }

void Stream::WriteBytes(const void* data, int32_t n) noexcept {
  // Once the status is bad, no more bytes reach the underlying stream, so a failed record never
  // writes partial data after the failure.
  if (!ok()) return;
  SetStatus(Write(data, n));
}

void Stream::ReadBytes(void* data, int32_t n) noexcept {
  if (ok()) SetStatus(Read(data, n));
  // Whatever a failed read left is never handed on.
  if (!ok() && n > 0) std::memset(data, 0, static_cast<size_t>(n));
}

void Stream::SkipBytes(int32_t n) noexcept {
  if (!ok()) return;
  SetStatus(Skip(n));
}

void Stream::WriteU8(uint8_t value) noexcept { WriteBytes(&value, 1); }

void Stream::WriteI16(int16_t value) noexcept { WriteField(*this, value); }
void Stream::WriteU16(uint16_t value) noexcept { WriteField(*this, value); }
void Stream::WriteI32(int32_t value) noexcept { WriteField(*this, value); }
void Stream::WriteU32(uint32_t value) noexcept { WriteField(*this, value); }

// Floats travel as their bit pattern, so they are swapped like 32-bit integers and NaN payloads
// survive.
void Stream::WriteF32(float value) noexcept { WriteU32(std::bit_cast<uint32_t>(value)); }

void Stream::WriteColor(Pixel value) noexcept {
  Pixel swapped;
  GetConverter().ConvertColor(&swapped, value);
  WriteBytes(&swapped, 4);
}

void Stream::WritePString(const uint8_t* pstring) noexcept {
  static constexpr uint8_t kEmpty[1] = {0};
  if (!pstring) pstring = kEmpty;
  // Writes the length byte and exactly that many characters; a null string is written as the empty
  // string.
  WriteBytes(pstring, 1 + pstring[0]);
}

uint8_t Stream::ReadU8() noexcept {
  uint8_t v = 0;
  ReadBytes(&v, 1);
  return v;
}

int16_t Stream::ReadI16() noexcept { return ReadField<int16_t>(*this); }
uint16_t Stream::ReadU16() noexcept { return ReadField<uint16_t>(*this); }
int32_t Stream::ReadI32() noexcept { return ReadField<int32_t>(*this); }
uint32_t Stream::ReadU32() noexcept { return ReadField<uint32_t>(*this); }

float Stream::ReadF32() noexcept { return std::bit_cast<float>(ReadU32()); }

Pixel Stream::ReadColor() noexcept {
  Pixel raw(0, 0, 0, 0);
  ReadBytes(&raw, 4);
  Pixel out;
  GetConverter().ConvertColor(&out, raw);
  return out;
}

void Stream::ReadPString(uint8_t* pstring) noexcept {
  pstring[0] = ReadU8();
  // At most 255 bytes follow the length byte, so a 256-byte buffer is enough; a failed read resets
  // the length to 0.
  ReadBytes(pstring + 1, pstring[0]);
  if (!ok()) pstring[0] = 0;
}

void ReadSwappedShort(Stream& stream, int16_t& out) noexcept { out = stream.ReadI16(); }

// ---------------------------------------------------------------------------
// HandleStream

HandleStream::HandleStream(MemHandle** cell, int32_t growth_step) noexcept
    : cell_(cell), growth_step_(growth_step > 0 ? growth_step : kDocumentGrowth) {
  if (!cell_) {
    Fail(kParamErr);
    return;
  }
  // A null handle is replaced by a new one of one growth step.
  if (!*cell_) {
    *cell_ = NewHandle(growth_step_);
    SetStatus(HandleError());
    if (!*cell_) Fail(kMemFullErr);
  }
  capacity_ = GetHandleSize(*cell_);
  // A zero size may be an empty handle or an allocation failure, so the handle layer's error is
  // picked up as the status.
  if (capacity_ == 0) SetStatus(HandleError());
  // A handle that cannot hold anything is no place to write into.
  if (capacity_ == 0 && !*cell_) Fail(kMemFullErr);
}

HandleStream::~HandleStream() { Close(); }

int16_t HandleStream::Close() noexcept {
  // Closing twice only reports the status; the handle is trimmed once.
  if (closed_) return status();
  closed_ = true;
  if (cell_ && *cell_) {
    // Trims the handle to the bytes actually written; if it then has any other size, the stream
    // fails.
    SetHandleSize(*cell_, position_);
    if (const int16_t err = HandleError(); err != 0) Fail(err);
    capacity_ = GetHandleSize(*cell_);
    if (capacity_ != position_) Fail(kMemFullErr);
  }
  return status();
}

int16_t HandleStream::MakeRoom(int32_t n) noexcept {
  if (!ok()) return status();
  if (closed_) return Fail(kIoErr);  // nothing is written after the close
  if (n < 0) return Fail(kParamErr);
  if (!cell_ || !*cell_) return Fail(kMemFullErr);
  // position <= capacity always holds, so the difference cannot overflow.
  if (n <= capacity_ - position_) return 0;
  const int64_t needed = static_cast<int64_t>(position_) + n;
  const int64_t stepped = static_cast<int64_t>(capacity_) + growth_step_;
  // Grows by at least one step: capacity 100, position 90, step 64 and a 20-byte write give
  // max(110, 164) = 164.
  const int64_t wanted = std::max(needed, stepped);
  if (needed > INT32_MAX) return Fail(kMemFullErr);
  const int32_t new_size = static_cast<int32_t>(std::min<int64_t>(wanted, INT32_MAX));
  SetHandleSize(*cell_, new_size);
  if (const int16_t err = HandleError(); err != 0) return Fail(err);
  capacity_ = GetHandleSize(*cell_);
  // The handle may end up smaller than requested, so the size that was actually obtained is
  // checked again.
  if (capacity_ < needed) return Fail(kMemFullErr);
  return 0;
}

int16_t HandleStream::Skip(int32_t n) noexcept {
  if (const int16_t err = MakeRoom(n); err != 0) return err;
  // Skipping on a write stream reserves room and advances past bytes it does not write.
  position_ =
      static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(position_) + n, capacity_));
  return 0;
}

int16_t HandleStream::Write(const void* data, int32_t n) noexcept {
  if (const int16_t err = MakeRoom(n); err != 0) return err;
  if (n == 0) return 0;
  if (!data) return Fail(kParamErr);
  std::memcpy(static_cast<uint8_t*>((*cell_)->data) + position_, data, static_cast<size_t>(n));
  position_ += n;
  return 0;
}

int16_t HandleStream::Read(void*, int32_t) noexcept { return Fail(kIoErr); }

// ---------------------------------------------------------------------------
// MemoryReadStream

MemoryReadStream::MemoryReadStream(const MemHandle* handle) noexcept
    : handle_(handle), size_(GetHandleSize(handle)) {}

MemoryReadStream::MemoryReadStream(const void* data, int32_t size) noexcept
    : data_(static_cast<const uint8_t*>(data)), size_(data && size > 0 ? size : 0) {}

const uint8_t* MemoryReadStream::Bytes(int32_t& size) const noexcept {
  if (handle_) {
    // Re-reads the handle's size on every access, so if the handle shrinks, reads stop at its
    // current end.
    size = std::min(size_, GetHandleSize(handle_));
    return static_cast<const uint8_t*>(handle_->data);
  }
  size = size_;
  return data_;
}

int16_t MemoryReadStream::Skip(int32_t n) noexcept {
  if (!ok()) return status();
  if (n < 0) return Fail(kParamErr);
  int32_t size = 0;
  Bytes(size);
  // Compares n against the remaining bytes instead of adding to the position, so a huge n cannot
  // overflow; a position past a shrunken end fails at once.
  if (position_ > size || n > size - position_) return Fail(kEofErr);
  position_ += n;
  return 0;
}

int16_t MemoryReadStream::Read(void* data, int32_t n) noexcept {
  if (!ok()) return status();
  if (n < 0) return Fail(kParamErr);
  int32_t size = 0;
  const uint8_t* bytes = Bytes(size);
  if (position_ > size || n > size - position_) return Fail(kEofErr);
  if (n == 0) return 0;
  if (!data || !bytes) return Fail(kParamErr);
  std::memcpy(data, bytes + position_, static_cast<size_t>(n));
  position_ += n;
  return 0;
}

int16_t MemoryReadStream::Write(const void*, int32_t) noexcept { return Fail(kIoErr); }

int32_t MemoryReadStream::ReadableBytes() const noexcept {
  int32_t size = 0;
  Bytes(size);
  // Zero when the position is at or past the end, including after the handle has shrunk.
  return position_ < size ? size - position_ : 0;
}

}  // namespace korvo
