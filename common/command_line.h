// The command line.  An argument is converted to an integer by ParseInteger
// (number_syntax.h).
//
// The shell has already split the command into words: argument n is the
// n-th word the process received, as it stands (an argument holding blanks
// stays one word, an empty one stays empty).
#pragma once

#include <string>

#include "common/number_syntax.h"

namespace fit {

void SetCommandLine(int argc, char** argv);

// The n-th argument (n >= 1), empty when there is none.
std::string CommandArgument(int n);

// The number of arguments after the program's own name.
int CommandArgumentCount();

}  // namespace fit
