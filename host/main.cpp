// korvo-host: loads a Korvo FX plug-in, shows what it declares, and renders
// pictures through it.
#include <iostream>
#include <string>
#include <vector>

#include "host/commands.h"
#include "host/temp_output.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int code = korvo::host::RunCommandLine(args, std::cout, std::cerr);
  std::cout.flush();
  // The process ends with `code`, the output renamed into place last of all.
  korvo::host::HostWorkFinished(code);
  return code;
}
