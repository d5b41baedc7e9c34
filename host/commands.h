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

// args excludes the program name. It installs the host's ending first and
// opens what of descriptors 0 to 2 is closed (process_ending.h): an output
// it writes is renamed into place only as the process ends, once the
// caller has called HostWorkFinished. It never throws; only the unwinding
// of a plug-in that ends the host's thread goes through it.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Writes `text`, a command's standard output, whole to standard output.
// When that fails, says "cannot write standard output: REASON" on `err`
// and gives the code of an output that cannot be written, unless `code`
// already says the command failed; else `code`.
int WriteStandardOutput(const std::string& text, int code, std::ostream& err);

}  // namespace korvo::host
