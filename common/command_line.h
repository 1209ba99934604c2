// The command line, as a value.  An argument is converted to an integer by
// ParseInteger (number_syntax.h).
//
// The shell has already split the command into words: argument n is the
// n-th word the process received, as it stands (an argument holding blanks
// stays one word, an empty one stays empty).  A program's main turns the
// words into its request once; nothing else reads them.
#pragma once

#include <string>
#include <vector>

#include "common/number_syntax.h"

namespace fit {

class CommandLine {
 public:
  CommandLine() = default;
  // The words of main's argc and argv; argv[0], the program, is left out.
  CommandLine(int argc, char** argv);
  // The words after the program's name.
  explicit CommandLine(std::vector<std::string> words) : words_(std::move(words)) {}

  // The n-th argument (n >= 1), empty when there is none.
  std::string Argument(int n) const;
  // The number of arguments after the program's own name.
  int ArgumentCount() const { return static_cast<int>(words_.size()); }

 private:
  std::vector<std::string> words_;
};

}  // namespace fit
