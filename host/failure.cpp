/*
 * Builds the "cannot write" failures. The errno form turns an error of 0 into an empty reason, so
 * the message ends at the name with no colon.
 */
#include "host/failure.h"

#include "host/message_text.h"

namespace korvo::host {

Failure CannotWrite(const std::string& name, const std::string& reason, int code) {
  return Failure{code, "cannot write " + Shown(name) + (reason.empty() ? "" : ": " + reason)};
}

Failure CannotWrite(const std::string& name, int error) {
  return CannotWrite(name, error != 0 ? SystemWords(error) : std::string());
}

Failure CannotWriteForLackOfMemory(const std::string& name) {
  return CannotWrite(name, "out of memory", kExitHostFailure);
}

}  // namespace korvo::host
