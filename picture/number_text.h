// Numbers as a picture writes them: as short as they can be for the digits
// they must show.
//
//   ShortNumber(0.0316289L, 6)        -> "0.0316289"   fixed: shorter
//   ShortNumber(3.16289e-7L, 6)       -> "3.16289E-7"  scientific: shorter
//   EstimateText(2.308741L, 0.02277L) -> "2.309 ± 0.023"
//
// Every number is first rounded by the scientific field of the console
// (18 correctly rounded digits, then half away from zero), so a picture and
// the console agree in every digit they both show.  A number has the fixed
// form where that is no longer than the scientific one ("d.dddE-n", the
// exponent without padding); on a tie the fixed form wins.  Zero is "0".
// The plus-minus sign is U+00B1, written in UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/real.h"

namespace fit {

// U+00B1 PLUS-MINUS SIGN in UTF-8.
inline constexpr std::string_view UTF8_PLUS_MINUS = "\xC2\xB1";

// The power of ten of the first significant digit of x (0 for 0).
int DecimalExponent(Extended x);

// x in the scientific form with `significant` digits (1..18): "3.16E-2".
std::string CompactScientific(Extended x, int significant);

// x with `significant` digits (1..18), fixed or scientific, whichever is shorter.
std::string ShortNumber(Extended x, int significant);

// ShortNumber without the zeros that end its fraction: 259 -> "259".
std::string TrimmedNumber(Extended x, int significant);

// How an estimate and the ends of its interval are written: to the last
// digit that the error's second significant digit stands at, or with six
// significant digits when there is no error (or it is 0).
class EstimateDigits {
 public:
  EstimateDigits(Extended value, std::optional<Extended> error);
  std::string Text(Extended x) const;

 private:
  bool fromError_ = false;
  bool fixed_ = false;
  int decimals_ = 0;   // of the fixed form
  int lastPower_ = 0;  // the power of ten of the last digit shown
};

// "2.309 ± 0.023", or the value alone ("2.30874") when there is no error.
std::string EstimateText(Extended value, std::optional<Extended> error);

// The number of characters (code points) of a UTF-8 text.
int CharacterCount(std::string_view text);

}  // namespace fit
