// The seam through which a face would read a picture or a movie frame. A
// holder forwards its queries to an inner reader; this system has no readers
// of picture or movie files, so every holder is built empty: not open, no
// picture or frame, last error 0.
#pragma once

#include <cstdint>
#include <memory>

namespace korvo {

class BitmapResource;
class SourceFileRef;

class PictureReader {
 public:
  virtual ~PictureReader() = default;
  // A picture owned by the caller, or null.
  virtual BitmapResource* GetPicture() = 0;
  virtual int32_t LastError() const = 0;
  virtual bool IsOpen() const = 0;
};

class MovieReader {
 public:
  virtual ~MovieReader() = default;
  virtual float FrameRate() const = 0;
  virtual int32_t FrameCount() const = 0;
  // A frame owned by the caller, or null.
  virtual BitmapResource* GetFrame(int32_t index) = 0;
  virtual int32_t LastError() const = 0;
  virtual bool IsOpen() const = 0;
};

class ReaderHolder {
 public:
  ReaderHolder() = default;
  ReaderHolder(const ReaderHolder&) = delete;
  ReaderHolder& operator=(const ReaderHolder&) = delete;
  virtual ~ReaderHolder() = default;
  virtual int32_t LastError() const noexcept = 0;
  virtual bool IsOpen() const noexcept = 0;
};

class PictureReaderHolder final : public ReaderHolder {
 public:
  // Keeps no reader: the path is never opened.
  explicit PictureReaderHolder(const SourceFileRef& file) noexcept;
  ~PictureReaderHolder() override;
  BitmapResource* GetPicture() noexcept;
  int32_t LastError() const noexcept override;
  bool IsOpen() const noexcept override;

 private:
  std::unique_ptr<PictureReader> reader_;
};

class MovieReaderHolder final : public ReaderHolder {
 public:
  // Keeps no reader: the path is never opened.
  explicit MovieReaderHolder(const SourceFileRef& file) noexcept;
  ~MovieReaderHolder() override;
  float FrameRate() const noexcept;
  int32_t FrameCount() const noexcept;
  BitmapResource* GetFrame(int32_t index) noexcept;
  int32_t LastError() const noexcept override;
  bool IsOpen() const noexcept override;

 private:
  std::unique_ptr<MovieReader> reader_;
};

}  // namespace korvo
