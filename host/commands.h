// korvo-host's command line: info, render and sample.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace korvo::host {

enum ExitCode : int {
  kExitOk = 0,
  kExitPluginError = 1,  // the plug-in reported an error or misbehaved
  kExitBadInput = 2,     // bad arguments, files or plug-in libraries; an output that cannot be written
  kExitHostFailure = 3,  // the host itself failed: out of memory, or an unexpected fault
};

// args excludes the program name. Never throws.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvo::host
