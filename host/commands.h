// korvo-host's command line: list, info, render and sample.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/failure.h"

namespace korvo::host {

// The line for an error a plug-in flagged at `what` (a command's name) with
// its message; a plug-in without message texts (the DVE and the Cube carry
// none) gets a line that says so instead of one ending on a colon.
std::string PluginErrorText(const std::string& what, const std::string& message);

// args excludes the program name. Never throws. It installs the host's
// ending first (temp_output.h): an output it writes is renamed into place
// only as the process ends, once the caller has called HostWorkFinished.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace korvo::host
