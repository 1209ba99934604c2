// For death tests of code that reports on the standard output: the stop
// sequence writes its lines there, while a death test's matcher reads what
// the child writes on its standard error.
#pragma once

#include <unistd.h>

namespace fit::testing {

// In the child of a death test: sends the standard output to the standard
// error, so that the matcher sees the report line.
inline void SendOutputToErrors() { ::dup2(STDERR_FILENO, STDOUT_FILENO); }

}  // namespace fit::testing
