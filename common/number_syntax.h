// The integer and real syntaxes of number tokens and of the command line.
//
//   integer  [+|-] (digits with a value of at most 2147483647
//                   | "$" hex digits, either case, making at most 32 bits)
//            The hex digits are a 32-bit two's-complement pattern, and the
//            sign applies after the digits: "-$1" is -1, "$FFFFFFFF" is -1.
//   real     [+|-] digits ["." digits] [("E"|"e") integer within -4998..4998]
//            Either digit run may be empty, but a digit or the point must
//            come: "." is 0, "+" and "E5" are not numbers.  The value is the
//            decimal number correctly rounded to the extended format; beyond
//            its range it is no number, below it a denormal or 0.
//
// The Consume* helpers read from the front of a view and advance it past
// what they used, as a scanner does.  On success the view stands at the
// first character after the number (which may be anything).  On failure it
// stands at the character that broke the syntax or made an integer too large,
// or at the end when the text ended too early (a real out of range or with an
// exponent out of range leaves it after the number).  Overflow is checked
// before each digit is added, so no value ever wraps.  Nothing throws and
// nothing stops the program.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/real.h"

namespace fit {

// Decimal digits with a value of at most `limit`; false when no digit
// stands first or the value would exceed `limit`.
bool ConsumeDecimalDigits(std::string_view& in, std::uint32_t limit, std::uint32_t& value);

// Hex digits (either case) making at most 32 bits; false when no digit
// stands first or a digit would push a significant bit beyond 32.
bool ConsumeHexDigits(std::string_view& in, std::uint32_t& value);

// One integer in the integer syntax.
bool ConsumeInteger(std::string_view& in, std::int32_t& value);

// One real in the real syntax.  An "E" or "e" after the digits belongs to the
// number: a missing or malformed exponent fails.
bool ConsumeReal(std::string_view& in, Extended& value);

// Whole tokens: true (and the value) only when the token is exactly one
// number of its syntax, with nothing before or after it.
bool ParseIntegerToken(std::string_view token, std::int32_t& value);
bool ParseRealToken(std::string_view token, Extended& value);

struct ParsedInteger {
  std::int32_t value = 0;
  int errorPosition = 0;  // 0 when valid, else the 1-based position of the
                          // first unusable character (length + 1 when short)
};

// The integer conversion of a command-line text: leading blanks (byte 32) are
// skipped, then the rest must be exactly one integer.  Otherwise the value is
// 0 and errorPosition tells where the text went wrong.
ParsedInteger ParseInteger(std::string_view text);

}  // namespace fit
