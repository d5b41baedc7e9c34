// How the small plug-ins tell the host about failures and ask it whether to
// stop: a message in the out-data's return message with the
// display-error-message flag, a 16-bit latch that keeps the first error of a
// call, and the abort poll through the host's progress callback.
#pragma once

#include <cstdint>

namespace korvo {

class ImageBuffer;

// Error ids: the message of id n is string 42000 + n (group 420, number n).
enum : int16_t {
  kErrorSettingsFile = 1,
  kErrorPictureNotFound = 2,
  kErrorMemory = 3,
  kErrorKeyframeExists = 4,
  kErrorSettingsVersion = 5,
  kErrorBadHandle = 9,
  kErrorBadPicture = 10,
  kErrorBadMovie = 11,
  kErrorNumberRange = 12,
  kErrorOneEffectOnly = 15,
};
inline constexpr int16_t kErrorMessageGroup = 420;

// Status codes of the framework that are returned, not shown.
inline constexpr int32_t kStatusParamTable = 515;  // the parameter table could not be made

// Out flags the reports and polls set.
inline constexpr uint32_t kOutFlagShowMessage = 0x100;
// What an abort leaves in out_flags, by assignment: keep-resource-open,
// non-parameter-vary and expand-buffer. A message flag set earlier in the
// call is dropped with the rest.
inline constexpr uint32_t kOutFlagsAborted = 0x205;

namespace PlugIn {

// Keeps `code` when the latch holds 0; otherwise keeps the earlier code.
void LatchError(int16_t code) noexcept;
int16_t LatchedError() noexcept;
// Sets the latch back to 0 (done by StoreHostArgs at the start of a call).
void ClearErrorLatch() noexcept;

// Shows message `id` to the host: the string is copied verbatim (it is never
// used as a format) into return_msg, the display-error-message flag is
// ORed into out_flags, and the id is latched. An id without a message gives
// the empty text, flag and latch all the same.
void ReportError(int16_t id) noexcept;
// ReportError(kErrorMemory) unless the latch already holds it.
void ReportMemoryError() noexcept;

// The host's progress callback with (done, total); its answer (0 without a
// callback).
int32_t Progress(int32_t done, int32_t total) noexcept;
// Polls the host: any non-zero answer is a stop. On a stop the answer is
// latched (as 16 bits), out_flags becomes exactly kOutFlagsAborted and the
// poll answers true.
bool CheckAbort() noexcept;
// The same poll; on a stop it also fills `image` with transparent black
// (after latching, before setting the flags).
bool CheckAbortAndClear(ImageBuffer& image) noexcept;

}  // namespace PlugIn
}  // namespace korvo
