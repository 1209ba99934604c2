// The command line and the conversion of an argument to an integer.
//
// The shell has already split the command into words: argument n is the
// n-th word the process received, as it stands (an argument holding blanks
// stays one word, an empty one stays empty).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fit {

void SetCommandLine(int argc, char** argv);

// The n-th argument (n >= 1), empty when there is none.
std::string CommandArgument(int n);

// The number of arguments after the program's own name.
int CommandArgumentCount();

struct ParsedInteger {
  std::int32_t value = 0;
  int errorPosition = 0;  // 0 when valid, else the 1-based position of the
                          // first unusable character (length + 1 when short)
};

// Leading blanks are skipped; the rest must be one integer: an optional sign,
// then decimal digits up to 2147483647, or "$" and hex digits making at most
// 32 bits (a two's-complement pattern).  The sign applies after the digits.
ParsedInteger ParseInteger(std::string_view text);

}  // namespace fit
