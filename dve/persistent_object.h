// The persistent base of the document's containers: an object that answers
// its counts and reads and writes itself as one record of a Stream. The slots
// between the current-face setter and Read are kept for the record layout of
// the containers; FaceSet gives them empty bodies.
#pragma once

#include <cstdint>

namespace korvo {

class Stream;

class PersistentObject {
 public:
  PersistentObject() = default;
  PersistentObject(const PersistentObject&) = delete;
  PersistentObject& operator=(const PersistentObject&) = delete;
  virtual ~PersistentObject() = default;

  virtual int16_t FaceCount() const noexcept = 0;
  virtual int16_t CurrentFace() const noexcept = 0;
  virtual void SetCurrentFace(int16_t face) noexcept = 0;
  virtual void Reserved4(int16_t value) noexcept = 0;
  virtual void Reserved5() noexcept = 0;
  virtual bool Reserved6() const noexcept = 0;
  virtual void Reserved7(int16_t value) noexcept = 0;
  virtual void Read(Stream& stream) noexcept = 0;
  virtual void Write(Stream& stream) noexcept = 0;
};

}  // namespace korvo
