// korvo-host: loads a Korvo FX plug-in, shows what it declares, and renders
// pictures through it.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/descriptor_stream.h"
#include "host/process_ending.h"

// The program's own exit and quick_exit: the program exports them (see
// host/CMakeLists.txt), so that every call the plug-ins make comes here too,
// and the host decides how the process ends however many threads end it at
// once (process_ending.h).
extern "C" __attribute__((visibility("default"))) void exit(int status) noexcept {
  korvo::host::EndThroughTheHost(status, korvo::host::LibraryEnd::kExit);
}

extern "C" __attribute__((visibility("default"))) void quick_exit(int status) noexcept {
  korvo::host::EndThroughTheHost(status, korvo::host::LibraryEnd::kQuickExit);
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The command's standard output is written whole at the end, where a
  // failure to write it is seen and said. Messages go straight to standard
  // error, through no stream a plug-in's thread may hold.
  std::ostringstream out;
  korvo::host::DescriptorStream err(STDERR_FILENO);
  int code = korvo::host::RunCommandLine(args, out, err);
  code = korvo::host::WriteStandardOutput(std::move(out).str(), code, err);
  // The process ends with `code`, the output renamed into place last of all.
  korvo::host::HostWorkFinished(code);
  std::exit(code);
}
