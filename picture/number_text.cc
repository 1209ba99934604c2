#include "picture/number_text.h"

#include <algorithm>
#include <cmath>

#include "common/fields.h"

namespace fit {

namespace {

// |x| rounded to k significant digits (half away from zero on its 18
// correctly rounded digits, as the console's fields round) and the power of
// ten of the first digit.
struct RoundedDigits {
  std::string digits;  // k digits, the first not 0 unless x is 0
  int exponent = 0;
  bool negative = false;
  bool zero = false;
};

RoundedDigits RoundTo(Extended x, int k) {
  k = std::clamp(k, 1, 18);
  const DecimalDigits d = Digits18(Checked(x));
  RoundedDigits r;
  r.negative = d.negative;
  r.zero = d.zero;
  r.exponent = d.exponent;
  if (d.zero) {
    r.digits.assign(static_cast<std::size_t>(k), '0');
    return r;
  }
  r.digits.assign(d.digits, d.digits + k);
  if (k < 18 && d.digits[k] >= '5') {
    int i = k - 1;
    while (i >= 0 && r.digits[static_cast<std::size_t>(i)] == '9') {
      r.digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i >= 0) {
      ++r.digits[static_cast<std::size_t>(i)];
    } else {
      r.digits.insert(r.digits.begin(), '1');
      r.digits.pop_back();
      ++r.exponent;
    }
  }
  return r;
}

std::string Scientific(const RoundedDigits& r) {
  if (r.zero) return "0";
  std::string text = r.negative ? "-" : "";
  text += r.digits.front();
  if (r.digits.size() > 1) {
    text += '.';
    text.append(r.digits, 1);
  }
  text += 'E';
  text += std::to_string(r.exponent);
  return text;
}

std::string Fixed(const RoundedDigits& r) {
  if (r.zero) return "0";
  const int k = static_cast<int>(r.digits.size());
  std::string text = r.negative ? "-" : "";
  if (r.exponent >= k - 1) {
    text += r.digits;
    text.append(static_cast<std::size_t>(r.exponent - (k - 1)), '0');
  } else if (r.exponent >= 0) {
    text.append(r.digits, 0, static_cast<std::size_t>(r.exponent + 1));
    text += '.';
    text.append(r.digits, static_cast<std::size_t>(r.exponent + 1));
  } else {
    text += "0.";
    text.append(static_cast<std::size_t>(-r.exponent - 1), '0');
    text += r.digits;
  }
  return text;
}

// The shorter of the two forms; the fixed one on a tie.
std::string Shorter(const RoundedDigits& r) {
  std::string fixed = Fixed(r);
  std::string scientific = Scientific(r);
  return fixed.size() <= scientific.size() ? fixed : scientific;
}

// The power of ten of the first digit of x rounded to k digits.
int LeadingPower(Extended x, int k) { return RoundTo(x, k).exponent; }

// The largest magnitude written in the fixed form with decimals from an
// error: beyond it the scientific form is always the shorter.
constexpr Extended FIXED_LIMIT = 1e9L;
constexpr int MAX_FIXED_DECIMALS = 9;

}  // namespace

int DecimalExponent(Extended x) { return Digits18(Checked(x)).exponent; }

std::string CompactScientific(Extended x, int significant) {
  return Scientific(RoundTo(x, significant));
}

std::string ShortNumber(Extended x, int significant) { return Shorter(RoundTo(x, significant)); }

std::string TrimmedNumber(Extended x, int significant) {
  std::string text = ShortNumber(x, significant);
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return text;
  const std::size_t exponent = std::min(text.find('E'), text.size());
  std::size_t end = exponent;
  while (end > point + 1 && text[end - 1] == '0') --end;
  if (end == point + 1) --end;
  text.erase(end, exponent - end);
  return text;
}

EstimateDigits::EstimateDigits(Extended value, std::optional<Extended> error) {
  if (!error || Checked(*error) == 0.0L) return;
  fromError_ = true;
  // Two significant digits of the error; the carry of 0.0996 -> 0.10 moves
  // the last digit up one place.
  lastPower_ = LeadingPower(*error, 2) - 1;
  decimals_ = -lastPower_;
  const Extended magnitude = std::max(std::fabs(value), std::fabs(*error));
  fixed_ = decimals_ >= 0 && decimals_ <= MAX_FIXED_DECIMALS && magnitude < FIXED_LIMIT;
}

std::string EstimateDigits::Text(Extended x) const {
  if (!fromError_) return ShortNumber(x, 6);
  if (fixed_) {
    const std::string text = FormatFixed(Checked(x), 0, decimals_);
    // "-0.000" carries no sign worth showing.
    if (text.find_first_not_of("-0.") == std::string::npos) return text.substr(text[0] == '-');
    return text;
  }
  // As many digits as reach the error's last one, at least one.
  const int first = x == 0.0L ? lastPower_ : DecimalExponent(x);
  return CompactScientific(x, std::clamp(first - lastPower_ + 1, 1, 18));
}

std::string EstimateText(Extended value, std::optional<Extended> error) {
  const EstimateDigits digits(value, error);
  std::string text = digits.Text(value);
  if (!error) return text;
  text += ' ';
  text += UTF8_PLUS_MINUS;
  text += ' ';
  text += Checked(*error) == 0.0L ? "0" : digits.Text(*error);
  return text;
}

int CharacterCount(std::string_view text) {
  int count = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace fit
