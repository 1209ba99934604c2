#include "common/command_line.h"

#include <cstddef>

namespace fit {

namespace {

// The words the process received; argv[0] is the program itself.
struct CommandLine {
  int argc = 0;
  char** argv = nullptr;
};

CommandLine commandLine;

}  // namespace

void SetCommandLine(int argc, char** argv) {
  commandLine.argc = argv != nullptr && argc > 0 ? argc : 0;
  commandLine.argv = argv;
}

std::string CommandArgument(int n) {
  if (n < 1 || n >= commandLine.argc || commandLine.argv[n] == nullptr) return {};
  return commandLine.argv[n];
}

int CommandArgumentCount() { return commandLine.argc > 1 ? commandLine.argc - 1 : 0; }

}  // namespace fit
