#include "dve/reader_holder.h"

namespace korvo {

// The holders never open the path they are given: the system carries no
// picture or movie readers, and a path from a document is not to be trusted
// with the file system.
PictureReaderHolder::PictureReaderHolder(const SourceFileRef&) noexcept {}
PictureReaderHolder::~PictureReaderHolder() = default;

BitmapResource* PictureReaderHolder::GetPicture() noexcept {
  return reader_ ? reader_->GetPicture() : nullptr;
}

int32_t PictureReaderHolder::LastError() const noexcept {
  return reader_ ? reader_->LastError() : 0;
}

bool PictureReaderHolder::IsOpen() const noexcept { return reader_ && reader_->IsOpen(); }

MovieReaderHolder::MovieReaderHolder(const SourceFileRef&) noexcept {}
MovieReaderHolder::~MovieReaderHolder() = default;

float MovieReaderHolder::FrameRate() const noexcept {
  return reader_ ? reader_->FrameRate() : 0.0f;
}

int32_t MovieReaderHolder::FrameCount() const noexcept {
  return reader_ ? reader_->FrameCount() : 0;
}

BitmapResource* MovieReaderHolder::GetFrame(int32_t index) noexcept {
  return reader_ ? reader_->GetFrame(index) : nullptr;
}

int32_t MovieReaderHolder::LastError() const noexcept { return reader_ ? reader_->LastError() : 0; }

bool MovieReaderHolder::IsOpen() const noexcept { return reader_ && reader_->IsOpen(); }

}  // namespace korvo
