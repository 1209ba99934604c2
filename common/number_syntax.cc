#include "common/number_syntax.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace fit {

namespace {

constexpr std::uint32_t DECIMAL_LIMIT = 2147483647u;
// The magnitude of a real's exponent.
constexpr std::int32_t EXPONENT_LIMIT = 4998;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes a "+" or "-" from the front; true for "-".
bool ConsumeSign(std::string_view& in) {
  if (in.empty() || (in.front() != '+' && in.front() != '-')) return false;
  const bool negative = in.front() == '-';
  in.remove_prefix(1);
  return negative;
}

std::string_view ConsumeDigitRun(std::string_view& in) {
  std::size_t n = 0;
  while (n < in.size() && IsDigit(in[n])) ++n;
  const std::string_view run = in.substr(0, n);
  in.remove_prefix(n);
  return run;
}

// Converts "<digits>e<exponent>" (no sign, no point, so no locale can change
// its reading).  glibc rounds the decimal value correctly to the extended
// format; the sticky arithmetic flags the conversion raises are not faults of
// the program, so they are put back as they were.
Extended ConvertDecimal(const std::string& text) {
  std::fexcept_t savedFlags;
  std::fegetexceptflag(&savedFlags, FE_ALL_EXCEPT);
  const Extended value = std::strtold(text.c_str(), nullptr);
  std::fesetexceptflag(&savedFlags, FE_ALL_EXCEPT);
  return value;
}

}  // namespace

bool ConsumeDecimalDigits(std::string_view& in, std::uint32_t limit, std::uint32_t& value) {
  if (in.empty() || !IsDigit(in.front())) return false;
  std::uint32_t magnitude = 0;
  while (!in.empty() && IsDigit(in.front())) {
    const auto digit = static_cast<std::uint32_t>(in.front() - '0');
    // magnitude * 10 + digit <= limit, tested without forming the product.
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
    in.remove_prefix(1);
  }
  value = magnitude;
  return true;
}

bool ConsumeHexDigits(std::string_view& in, std::uint32_t& value) {
  if (in.empty() || HexValue(in.front()) < 0) return false;
  std::uint32_t magnitude = 0;
  while (!in.empty() && HexValue(in.front()) >= 0) {
    // A set bit among the top four would be shifted out.
    if (magnitude > 0x0FFFFFFFu) return false;
    magnitude = magnitude << 4 | static_cast<std::uint32_t>(HexValue(in.front()));
    in.remove_prefix(1);
  }
  value = magnitude;
  return true;
}

bool ConsumeInteger(std::string_view& in, std::int32_t& value) {
  const bool negative = ConsumeSign(in);
  std::uint32_t magnitude = 0;
  if (!in.empty() && in.front() == '$') {
    in.remove_prefix(1);
    if (!ConsumeHexDigits(in, magnitude)) return false;
  } else if (!ConsumeDecimalDigits(in, DECIMAL_LIMIT, magnitude)) {
    return false;
  }
  // The sign acts on the 32-bit pattern, so "-$80000000" stays INT32_MIN.
  const std::uint32_t pattern = negative ? 0u - magnitude : magnitude;
  value = static_cast<std::int32_t>(pattern);
  return true;
}

bool ConsumeReal(std::string_view& in, Extended& value) {
  const bool negative = ConsumeSign(in);
  const std::string_view integerDigits = ConsumeDigitRun(in);
  std::string_view fractionDigits;
  bool hasPoint = false;
  if (!in.empty() && in.front() == '.') {
    hasPoint = true;
    in.remove_prefix(1);
    fractionDigits = ConsumeDigitRun(in);
  }
  if (integerDigits.empty() && !hasPoint) return false;
  std::int32_t exponent = 0;
  if (!in.empty() && (in.front() == 'E' || in.front() == 'e')) {
    in.remove_prefix(1);
    if (!ConsumeInteger(in, exponent)) return false;
    if (exponent < -EXPONENT_LIMIT || exponent > EXPONENT_LIMIT) return false;
  }

  // The value is digits x 10^scale, with the point moved past the fraction.
  std::string digits;
  digits.reserve(integerDigits.size() + fractionDigits.size() + 24);
  digits.append(integerDigits).append(fractionDigits);
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    value = negative ? -0.0L : 0.0L;
    return true;
  }
  const long long scale =
      static_cast<long long>(exponent) - static_cast<long long>(fractionDigits.size());
  std::string text = digits.substr(first);
  text += 'e';
  text += std::to_string(scale);
  const Extended magnitude = ConvertDecimal(text);
  // Beyond the extended range; a value below it has become a denormal or 0.
  if (std::isinf(magnitude)) return false;
  value = negative ? -magnitude : magnitude;
  return true;
}

bool ParseIntegerToken(std::string_view token, std::int32_t& value) {
  std::int32_t parsed = 0;
  if (!ConsumeInteger(token, parsed) || !token.empty()) return false;
  value = parsed;
  return true;
}

bool ParseRealToken(std::string_view token, Extended& value) {
  Extended parsed = 0.0L;
  if (!ConsumeReal(token, parsed) || !token.empty()) return false;
  value = parsed;
  return true;
}

ParsedInteger ParseInteger(std::string_view text) {
  std::string_view in = text;
  while (!in.empty() && in.front() == ' ') in.remove_prefix(1);
  std::int32_t value = 0;
  if (!ConsumeInteger(in, value) || !in.empty())
    return ParsedInteger{0, static_cast<int>(text.size() - in.size() + 1)};
  return ParsedInteger{value, 0};
}

}  // namespace fit
