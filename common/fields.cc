// The number fields.  Digit generation (Digits18) is kept apart from layout:
// each field takes the 18 correctly rounded digits, rounds them once more,
// half away from zero, to what it shows, and only then places the sign, the
// point, the exponent and the padding.
#include "common/fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "common/stop.h"

namespace fit {

namespace {

/// Significant digits produced by Digits18.
constexpr int SIGNIFICANT = 18;

/// Fixed fields switch to the scientific form from this decimal exponent on.
constexpr int FIXED_EXPONENT_LIMIT = 36;

/// Decimals a fixed field shows at most.
constexpr int MAX_DECIMALS = 18;

/// Width of the scientific field with all 18 digits.
constexpr int FULL_SCIENTIFIC_WIDTH = SIGNIFICANT + 8;

/// Stops the program when x is infinite or NaN: with the pending arithmetic
/// fault if there is one, otherwise with 207 (invalid operation).
void RequireFinite(Extended x) {
  if (std::isfinite(x)) [[likely]]
    return;
  CheckArithmetic();
  RunError(207);
}

/// `text` right-aligned in `width` by blanks on the left; never cut.
std::string PadLeft(std::string_view text, int width) {
  std::string out;
  const std::size_t size = text.size();
  const std::size_t fill = width > 0 && static_cast<std::size_t>(width) > size
                               ? static_cast<std::size_t>(width) - size
                               : 0;
  out.reserve(fill + size);
  out.append(fill, ' ');
  out.append(text);
  return out;
}

/// Adds one unit in the last place of the decimal digits [first, last);
/// returns true when the carry ran out of the first digit (all were nines,
/// and all are now zeros).
bool IncrementDigits(char* first, char* last) {
  while (last != first) {
    --last;
    if (*last != '9') {
      ++*last;
      return false;
    }
    *last = '0';
  }
  return true;
}

/// The scientific text (without padding) of `d` with `k` significant digits,
/// 2 <= k <= 18: the 18 digits rounded half away from zero to k.
std::string ScientificText(DecimalDigits d, int k) {
  int exponent = d.exponent;
  if (k < SIGNIFICANT && d.digits[k] >= '5' && IncrementDigits(d.digits, d.digits + k)) {
    d.digits[0] = '1';  // 99..9 + 1 = 100..0: the rest is already zeros
    ++exponent;
  }
  char text[FULL_SCIENTIFIC_WIDTH];
  char* p = text;
  *p++ = d.negative ? '-' : ' ';
  *p++ = d.digits[0];
  *p++ = '.';
  p = std::copy(d.digits + 1, d.digits + k, p);
  *p++ = 'E';
  *p++ = exponent < 0 ? '-' : '+';
  int magnitude = exponent < 0 ? -exponent : exponent;  // at most 4932
  for (int i = 3; i >= 0; --i) {
    p[i] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  p += 4;
  return std::string(text, p);
}

/// The fixed text (without padding) of `d`, E < 36, with `decimals` in
/// 0..MAX_DECIMALS: the 18-digit value rounded half away from zero to that many
/// decimals; the integer part has no leading zeros.
std::string FixedText(const DecimalDigits& d, int decimals) {
  // Digit i of d stands for 10^(E - i).  Lay out the powers from
  // max(E, 0) down to -decimals, with one spare place in front for a carry.
  const int top = std::max(d.exponent, 0);
  const int count = top + 1 + decimals;  // at most 36 + MAX_DECIMALS
  char buffer[1 + FIXED_EXPONENT_LIMIT + MAX_DECIMALS];
  char* const digits = buffer + 1;
  for (int j = 0; j < count; ++j) {
    const int i = d.exponent - (top - j);
    digits[j] = i >= 0 && i < SIGNIFICANT ? d.digits[i] : '0';
  }
  // The digit for 10^-(decimals + 1) decides; beyond the 18 digits it is 0.
  const int decider = d.exponent + decimals + 1;
  char* first = digits;
  if (decider >= 0 && decider < SIGNIFICANT && d.digits[decider] >= '5' &&
      IncrementDigits(digits, digits + count)) {
    *--first = '1';
  }
  char* const point = digits + top + 1;  // end of the integer part
  std::string text;
  text.reserve(2 + static_cast<std::size_t>(point - first) + static_cast<std::size_t>(decimals));
  if (d.negative) text.push_back('-');
  text.append(first, point);
  if (decimals > 0) {
    text.push_back('.');
    text.append(point, point + decimals);
  }
  return text;
}

}  // namespace

DecimalDigits Digits18(Extended x) {
  RequireFinite(x);
  DecimalDigits d;
  d.negative = std::signbit(x);
  const Extended magnitude = std::fabs(x);
  // Zero, and anything too small to be a normal extended number, is zero.
  if (std::fpclassify(magnitude) != FP_NORMAL) {
    std::memset(d.digits, '0', sizeof d.digits);
    d.exponent = 0;
    d.zero = true;
    return d;
  }
  // "d.ddddddddddddddddde+EEEE": 1 + 1 + 17 + 2 + at most 4 characters.
  char text[40];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, magnitude,
                                               std::chars_format::scientific, SIGNIFICANT - 1);
  // Cannot fail for a finite value in this buffer; the layout is fixed.
  d.digits[0] = text[0];
  std::memcpy(d.digits + 1, text + 2, SIGNIFICANT - 1);
  const char* p = text + 1 + SIGNIFICANT;  // at the 'e'
  const bool negativeExponent = p[1] == '-';
  int exponent = 0;
  for (p += 2; p != r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  d.exponent = negativeExponent ? -exponent : exponent;
  d.zero = false;
  return d;
}

std::string FormatScientific(Extended x, int width) {
  // width - 8 digits, clamped without overflow for any int.
  const int k = width < 10 ? 2 : width > FULL_SCIENTIFIC_WIDTH ? SIGNIFICANT : width - 8;
  return PadLeft(ScientificText(Digits18(x), k), width);
}

std::string FormatFixed(Extended x, int width, int decimals) {
  decimals = std::clamp(decimals, 0, MAX_DECIMALS);
  const DecimalDigits d = Digits18(x);
  if (d.exponent >= FIXED_EXPONENT_LIMIT) return PadLeft(ScientificText(d, SIGNIFICANT), width);
  return PadLeft(FixedText(d, decimals), width);
}

std::string FormatInteger(std::int32_t i, int width) {
  char text[12];  // "-2147483648"
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, i);
  return PadLeft(std::string_view(text, static_cast<std::size_t>(r.ptr - text)), width);
}

std::string FormatChar(char c, int width) { return PadLeft(std::string_view(&c, 1), width); }

std::string FormatText(std::string_view s, int width) { return PadLeft(s, width); }

std::string FormatExact(Extended x) {
  x = Checked(x);
  char buffer[64];
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific, 20);
  return std::string(buffer, result.ptr);
}

}  // namespace fit
