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

}  // namespace korvo::host
