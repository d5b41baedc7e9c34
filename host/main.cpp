// korvo-host: loads a Korvo FX plug-in, shows what it declares, and renders
// pictures through it.
#include <dlfcn.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/process_ending.h"

namespace {

using ExitFunction = void (*)(int);

// The C library's own function of that name.
ExitFunction CLibrary(const char* name) {
  return reinterpret_cast<ExitFunction>(::dlsym(RTLD_NEXT, name));
}

const ExitFunction g_libraryExit = CLibrary("exit");
const ExitFunction g_libraryQuickExit = CLibrary("quick_exit");

}  // namespace

// The program's own exit and quick_exit: the program exports them (see
// host/CMakeLists.txt), so that every call the plug-ins make comes here too,
// and the host decides how the process ends however many threads end it at
// once (process_ending.h).
extern "C" __attribute__((visibility("default"))) void exit(int status) noexcept {
  korvo::host::EndThroughTheHost(status, g_libraryExit);
}

extern "C" __attribute__((visibility("default"))) void quick_exit(int status) noexcept {
  korvo::host::EndThroughTheHost(status, g_libraryQuickExit);
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The command's standard output is written whole at the end, where a
  // failure to write it is seen and said.
  std::ostringstream out;
  int code = korvo::host::RunCommandLine(args, out, std::cerr);
  code = korvo::host::WriteStandardOutput(std::move(out).str(), code, std::cerr);
  // The process ends with `code`, the output renamed into place last of all.
  korvo::host::HostWorkFinished(code);
  std::exit(code);
}
