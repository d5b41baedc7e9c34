// How a host run fails: the exit code it ends with and its one-line message.
// The readers and writers hand their failures on as these values, so the
// exit code never depends on what a message happens to say (a file may be
// called "out of memory.png").
#pragma once

#include <string>
#include <utility>

namespace korvo::host {

enum ExitCode : int {
  kExitOk = 0,
  kExitPluginError = 1,  // the plug-in reported an error or misbehaved
  kExitBadInput = 2,  // bad arguments, files or plug-in libraries; an output that cannot be written
  kExitHostFailure = 3,  // the host itself failed: out of memory, or an unexpected fault
};

struct Failure {
  int code = kExitBadInput;
  std::string message;
};

inline Failure BadInput(std::string message) { return Failure{kExitBadInput, std::move(message)}; }
inline Failure OutOfMemory(const std::string& what) {
  return Failure{kExitHostFailure, what + ": out of memory"};
}

// "cannot write NAME: REASON" (NAME as messages show it, and no ": REASON"
// when `reason` is empty): how every write that fails is said, whatever it
// wrote (a picture in any format, its temporary, standard output). Bad
// input, the code of an output that cannot be written, unless `code` says
// otherwise (memory that runs out is the host's own failure).
Failure CannotWrite(const std::string& name, const std::string& reason, int code = kExitBadInput);
// The same with the system's words for `error` (an errno value; 0: none).
Failure CannotWrite(const std::string& name, int error);
// The same for memory that ran out.
Failure CannotWriteForLackOfMemory(const std::string& name);

}  // namespace korvo::host
