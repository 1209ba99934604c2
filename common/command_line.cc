/*
 * Copies main's words after the program name into owned strings and looks them up by a 1-based
 * number.
 */
#include "common/command_line.h"

#include <cstddef>

namespace fit {

CommandLine::CommandLine(int argc, char** argv) {
  if (argv == nullptr) return;
  for (int n = 1; n < argc && argv[n] != nullptr; ++n) words_.emplace_back(argv[n]);
}

std::string CommandLine::Argument(int n) const {
  if (n < 1 || n > ArgumentCount()) return {};
  return words_[static_cast<std::size_t>(n - 1)];
}

}  // namespace fit
