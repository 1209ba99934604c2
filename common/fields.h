// The number fields in which all output is written, and the line end.
//
//   FormatScientific(1234.5678L, 12)  -> " 1.235E+0003"   k = w-8 digits (2..18)
//   FormatFixed(0.125L, 5, 2)         -> " 0.13"          half away from zero
//   FormatInteger(-5, 4)              -> "  -5"
//   FormatChar(' ', 0)                -> " "
//   FormatText("ab", 4)               -> "  ab"
//
// Reals are first written as their 18 significant decimal digits, correctly
// rounded to nearest; the field then rounds that digit string half away from
// zero to the digits or decimals it shows.  A text longer than its field is
// written whole, never cut.  Values below the smallest normal extended number
// are written as zero with their sign.  A value that is not finite never
// reaches a field: it stops the program with the pending arithmetic fault.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/real.h"

namespace fit {

inline constexpr std::string_view LINE_END = "\r\n";

// The plus-minus sign of the PC code page 437, written as one byte.
inline constexpr char PLUS_MINUS = static_cast<char>(241);

std::string FormatScientific(Extended x, int width);
std::string FormatFixed(Extended x, int width, int decimals);
std::string FormatInteger(std::int32_t i, int width);
std::string FormatChar(char c, int width);
std::string FormatText(std::string_view s, int width);

// x with 21 significant digits, "-1.23456789012345678901e-05": enough to give
// back the extended value exactly when read again (the tables that options
// write).  A value that is not finite stops the program with the pending
// arithmetic fault (207 if none).
std::string FormatExact(Extended x);

// The 18 correctly rounded significant digits of |x| and the decimal
// exponent of the first one; zero (and any denormal) gives all zeros and 0.
struct DecimalDigits {
  char digits[18];
  int exponent;
  bool negative;  // the sign bit, so -0 counts as negative
  bool zero;
};
DecimalDigits Digits18(Extended x);

}  // namespace fit
