// Byte streams for the persistent document: every record is written and read
// field by field, big-endian, and opens with a 16-bit version.
//
// The status is sticky: the first non-zero result stays, and every later
// read, write or skip does nothing (a read that does nothing yields zero
// bytes). So a failed grow or a short read can never end as a record that
// looks whole; the caller checks the status once at the end.
#pragma once

#include <bit>
#include <cstdint>

#include "engine/pixel.h"
#include "host_interface/mem_handle.h"

namespace korvo {

static_assert(std::endian::native == std::endian::little,
              "the byte swapper turns little-endian values into the big-endian document order");

inline constexpr int16_t kIoErr = -36;     // wrong direction (read a writer, write a reader)
inline constexpr int16_t kEofErr = -39;    // reading or skipping past the end
inline constexpr int16_t kParamErr = -50;  // a negative byte count
inline constexpr int16_t kRecordFormatErr =
    5;  // a record version out of range, an impossible count

// The conversion between the host's byte order and the document's. Every
// conversion is its own inverse: writers convert before writing, readers
// after reading.
class ByteSwapper {
 public:
  virtual ~ByteSwapper() = default;
  virtual bool SwapsBytes() const noexcept;
  // The four bytes of `value` in reverse order, stored into `out`.
  virtual Pixel* ConvertColor(Pixel* out, Pixel value) const noexcept;
  // Reverses the bytes of a float's word. Callers that must keep every bit
  // (NaN payloads included) swap the word with ConvertULong instead.
  virtual float ConvertFloat(float value) const noexcept;
  virtual int32_t ConvertLong(int32_t value) const noexcept;
  virtual uint32_t ConvertULong(uint32_t value) const noexcept;
  virtual int16_t ConvertShort(int16_t value) const noexcept;
  virtual uint16_t ConvertUShort(uint16_t value) const noexcept;
};

class Stream {
 public:
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  virtual ~Stream();

  // The raw operations answer 0 or an error, and a failure also becomes the
  // (sticky) status. The base class neither reads nor writes: -36.
  virtual int16_t Skip(int32_t n) noexcept;
  virtual int16_t Write(const void* data, int32_t n) noexcept;
  virtual int16_t Read(void* data, int32_t n) noexcept;
  virtual const ByteSwapper& GetConverter() const noexcept = 0;
  // The bytes a reader may still read (0 for a stream that only writes).
  virtual int32_t ReadableBytes() const noexcept { return 0; }

  int16_t status() const noexcept { return status_; }
  bool ok() const noexcept { return status_ == 0; }
  // Records a result; only the first non-zero one is kept.
  void SetStatus(int16_t result) noexcept {
    if (status_ == 0) status_ = result;
  }

  // The version of the record being read, for nested readers.
  uint16_t version() const noexcept { return version_; }
  void set_version(uint16_t version) noexcept { version_ = version; }

  // Field helpers. Each stores its result into the status; once the status
  // is non-zero they do nothing and reads answer 0 (zeroed bytes).
  void WriteBytes(const void* data, int32_t n) noexcept;
  void ReadBytes(void* data, int32_t n) noexcept;
  void SkipBytes(int32_t n) noexcept;

  void WriteU8(uint8_t value) noexcept;
  void WriteI16(int16_t value) noexcept;
  void WriteU16(uint16_t value) noexcept;
  void WriteI32(int32_t value) noexcept;
  void WriteU32(uint32_t value) noexcept;
  // The float's 32-bit word, bit for bit.
  void WriteF32(float value) noexcept;
  // A pixel's four bytes in reverse memory order (blue, green, red, alpha).
  void WriteColor(Pixel value) noexcept;
  // The length byte, then that many characters.
  void WritePString(const uint8_t* pstring) noexcept;

  uint8_t ReadU8() noexcept;
  int16_t ReadI16() noexcept;
  uint16_t ReadU16() noexcept;
  int32_t ReadI32() noexcept;
  uint32_t ReadU32() noexcept;
  float ReadF32() noexcept;
  Pixel ReadColor() noexcept;
  // The length byte and that many characters into a 256-byte buffer; on a
  // failed read the buffer holds the empty string.
  void ReadPString(uint8_t* pstring) noexcept;

 protected:
  // Fails the stream with `result` (when it is non-zero) and answers it.
  int16_t Fail(int16_t result) noexcept {
    SetStatus(result);
    return result;
  }

 private:
  int16_t status_ = 0;
  uint16_t version_ = 0;
};

// Reads two bytes into `out` and converts them; the read's result goes into
// the stream's status (on failure `out` becomes 0).
void ReadSwappedShort(Stream& stream, int16_t& out) noexcept;

// Holds a stream's version-being-read while a reader runs and puts the old
// one back when it leaves, on every path.
class StreamVersionGuard {
 public:
  StreamVersionGuard(Stream& stream, uint16_t version) noexcept
      : stream_(stream), saved_(stream.version()) {
    stream.set_version(version);
  }
  ~StreamVersionGuard() { stream_.set_version(saved_); }
  StreamVersionGuard(const StreamVersionGuard&) = delete;
  StreamVersionGuard& operator=(const StreamVersionGuard&) = delete;

 private:
  Stream& stream_;
  uint16_t saved_;
};

// Writes into a memory handle, growing it as needed. The handle lives in a
// cell the caller owns; when the cell is empty a new handle is put in it.
class HandleStream final : public Stream {
 public:
  static constexpr int32_t kDocumentGrowth = 1000;
  static constexpr int32_t kTrackCopyGrowth = 512;

  explicit HandleStream(MemHandle** cell, int32_t growth_step = kDocumentGrowth) noexcept;
  // Close, when it has not been called.
  ~HandleStream() override;

  // Trims the handle to the bytes written and answers the final status: a
  // trim the memory refuses fails the stream too, since the handle's size
  // would then not be the written length. Nothing more is written after it.
  int16_t Close() noexcept;

  int16_t Skip(int32_t n) noexcept override;
  int16_t Write(const void* data, int32_t n) noexcept override;
  int16_t Read(void* data, int32_t n) noexcept override;  // -36: only writes
  const ByteSwapper& GetConverter() const noexcept override { return swapper_; }

  int32_t position() const noexcept { return position_; }
  int32_t capacity() const noexcept { return capacity_; }

 private:
  int16_t MakeRoom(int32_t n) noexcept;

  MemHandle** cell_;
  int32_t capacity_ = 0;
  int32_t position_ = 0;
  int32_t growth_step_;
  bool closed_ = false;
  ByteSwapper swapper_;
};

// Reads from a memory handle (or, for tests and fuzzing, a borrowed block of
// bytes). Never reads outside the data: a read or skip past the end is -39.
class MemoryReadStream final : public Stream {
 public:
  explicit MemoryReadStream(const MemHandle* handle) noexcept;
  MemoryReadStream(const void* data, int32_t size) noexcept;

  int16_t Skip(int32_t n) noexcept override;
  int16_t Write(const void* data, int32_t n) noexcept override;  // -36: only reads
  int16_t Read(void* data, int32_t n) noexcept override;
  const ByteSwapper& GetConverter() const noexcept override { return swapper_; }
  int32_t ReadableBytes() const noexcept override;

  int32_t size() const noexcept { return size_; }
  int32_t position() const noexcept { return position_; }

 private:
  // The bytes and their count as they are now (a handle's size may shrink).
  const uint8_t* Bytes(int32_t& size) const noexcept;

  const MemHandle* handle_ = nullptr;
  const uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  int32_t position_ = 0;
  ByteSwapper swapper_;
};

}  // namespace korvo
