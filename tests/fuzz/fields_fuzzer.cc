// The number fields on arbitrary extended values, against a formatting made
// here apart from the program's: the 18 digits come from printf's "%.17Le"
// (exact in glibc), the rounding half away from zero and the layout are
// written out again from the rules of the fields.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/fuzz_support.h"

namespace {

using fit::Extended;

struct Decimal {
  std::string digits;  // 18 digits
  int exponent = 0;    // of the first digit
};

Decimal Eighteen(Extended magnitude) {
  Decimal d;
  if (magnitude < LDBL_MIN) {  // zero and the denormals
    d.digits.assign(18, '0');
    return d;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.17Le", magnitude);
  d.digits = std::string(1, text[0]) + std::string(text + 2, 17);
  d.exponent = std::atoi(text + 20);
  return d;
}

// Rounds the first `keep` digits of `digits` half away from zero by the
// digit after them; true when the carry ran out of the first digit.
bool RoundHalfUp(std::string& digits, std::size_t keep) {
  const bool up = keep < digits.size() && digits[keep] >= '5';
  digits.resize(keep);
  if (!up) return false;
  for (std::size_t i = keep; i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
  return true;
}

std::string Pad(const std::string& text, int width) {
  return width > static_cast<int>(text.size())
             ? std::string(static_cast<std::size_t>(width) - text.size(), ' ') + text
             : text;
}

std::string Scientific(Extended x, int width) {
  const int k = std::clamp(width - 8, 2, 18);
  Decimal d = Eighteen(std::fabs(x));
  if (RoundHalfUp(d.digits, static_cast<std::size_t>(k))) {
    d.digits.resize(static_cast<std::size_t>(k));
    ++d.exponent;
  }
  char exponent[8];
  std::snprintf(exponent, sizeof exponent, "%c%04d", d.exponent < 0 ? '-' : '+',
                std::abs(d.exponent));
  const std::string text = std::string(std::signbit(x) ? "-" : " ") + d.digits[0] + "." +
                           d.digits.substr(1) + "E" + exponent;
  return Pad(text, width);
}

std::string Fixed(Extended x, int width, int decimals) {
  decimals = std::clamp(decimals, 0, 18);
  const Decimal d = Eighteen(std::fabs(x));
  if (d.exponent >= 36) return Pad(Scientific(x, 26), width);
  // All digits as one integer scaled by 10^(decimals): lay the 18 digits at
  // their places, from 10^max(E,0) down to 10^-(decimals + 1).
  std::string places;
  for (int power = std::max(d.exponent, 0); power >= -(decimals + 1); --power) {
    const int i = d.exponent - power;
    places += i >= 0 && i < 18 ? d.digits[static_cast<std::size_t>(i)] : '0';
  }
  std::string kept = places;
  RoundHalfUp(kept, places.size() - 1);
  const std::size_t integerDigits = kept.size() - static_cast<std::size_t>(decimals);
  std::string integer = kept.substr(0, integerDigits);
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  if (integer.empty()) integer = "0";
  std::string text = std::string(std::signbit(x) ? "-" : "") + integer;
  if (decimals > 0) text += "." + kept.substr(integerDigits);
  return Pad(text, width);
}

std::string Integer(std::int32_t i, int width) { return Pad(std::to_string(i), width); }

[[noreturn]] void Finding(const char* field, Extended x, int width, int decimals,
                          const std::string& got, const std::string& expected) {
  std::fprintf(stderr, "%s(%.20Lg, %d, %d): \"%s\", expected \"%s\"\n", field, x, width, decimals,
               got.c_str(), expected.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fit::fuzz::Prepare();
  if (size < 12) return 0;
  Extended x = 0.0L;
  std::memcpy(&x, data, 10);
  const int width = data[10] % 40;
  const int decimals = data[11] % 24 - 2;
  // Bit patterns that are no extended number at all (the unnormals) and the
  // values that never reach a field (infinities and NaNs) are left out.
  std::uint64_t significand;
  std::uint16_t signAndExponent;
  std::memcpy(&significand, data, 8);
  std::memcpy(&signAndExponent, data + 8, 2);
  const unsigned exponent = signAndExponent & 0x7FFFu;
  const bool integerBit = (significand >> 63) != 0;
  if ((exponent != 0) != integerBit || !std::isfinite(x)) return 0;

  const std::optional<fit::Fault> fault = fit::CatchFault([&] {
    const std::string scientific = fit::FormatScientific(x, width);
    if (scientific != Scientific(x, width))
      Finding("FormatScientific", x, width, 0, scientific, Scientific(x, width));
    const std::string fixed = fit::FormatFixed(x, width, decimals);
    if (fixed != Fixed(x, width, decimals))
      Finding("FormatFixed", x, width, decimals, fixed, Fixed(x, width, decimals));
    std::int32_t i;
    std::memcpy(&i, data, sizeof i);
    const std::string integer = fit::FormatInteger(i, width);
    if (integer != Integer(i, width))
      Finding("FormatInteger", x, width, 0, integer, Integer(i, width));
  });
  fit::fuzz::Settle();
  // A finite value is always written: no field may stop the program.
  if (fault) {
    std::fprintf(stderr, "a field stopped with %d on %.20Lg\n", fault->code, x);
    std::abort();
  }
  return 0;
}
