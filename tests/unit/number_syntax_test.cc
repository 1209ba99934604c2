// The integer and real syntaxes: the consume-from-the-front helpers, whole
// tokens as the reader takes them, and the integer conversion of a
// command-line text.
#include "common/number_syntax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

using fit::Extended;

// ---------------------------------------------------------------------------
// Consume helpers: the value and what is left of the view

struct ConsumeCase {
  const char* text;
  bool ok;
  std::int64_t value;  // when ok
  const char* rest;    // the view afterwards
};

void CheckConsumeInteger(const ConsumeCase& c) {
  std::string_view in = c.text;
  std::int32_t value = 0;
  EXPECT_EQ(fit::ConsumeInteger(in, value), c.ok) << '"' << c.text << '"';
  if (c.ok) {
    EXPECT_EQ(value, c.value) << '"' << c.text << '"';
  }
  EXPECT_EQ(in, c.rest) << '"' << c.text << '"';
}

TEST(ConsumeInteger, StopsAfterTheNumberOrAtTheUnusableCharacter) {
  const ConsumeCase cases[] = {
      {"12", true, 12, ""},
      {"12,5", true, 12, ",5"},
      {"-7 8", true, -7, " 8"},
      {"$1Fg", true, 31, "g"},
      {"+$ffffffff.", true, -1, "."},
      {"2147483647x", true, 2147483647, "x"},
      // No digit where one must stand.
      {"", false, 0, ""},
      {"-", false, 0, ""},
      {"$", false, 0, ""},
      {"-$x", false, 0, "x"},
      {"x1", false, 0, "x1"},
      {" 1", false, 0, " 1"},
      {"+-1", false, 0, "-1"},
  };
  for (const ConsumeCase& c : cases) CheckConsumeInteger(c);
}

TEST(ConsumeInteger, OverflowStopsAtTheDigitThatWouldNotFit) {
  const ConsumeCase cases[] = {
      {"2147483648", false, 0, "8"},
      {"21474836470", false, 0, "0"},
      {"-2147483648", false, 0, "8"},  // the magnitude is limited, not the value
      {"99999999999", false, 0, "99"},
      {"$100000000", false, 0, "0"},
      {"$123456789", false, 0, "9"},
      {"$000000000FFFFFFFF", true, -1, ""},  // leading zeros carry no bits
  };
  for (const ConsumeCase& c : cases) CheckConsumeInteger(c);
}

TEST(ConsumeDecimalDigits, LimitIsInclusiveAndCheckedBeforeTheMultiply) {
  const struct {
    const char* text;
    std::uint32_t limit;
    bool ok;
    std::uint32_t value;
    const char* rest;
  } cases[] = {
      {"4294967295", 4294967295u, true, 4294967295u, ""},  // no wrap at 2^32 - 1
      {"4294967296", 4294967295u, false, 0, "6"},
      {"42949672950", 4294967295u, false, 0, "0"},
      {"4998", 4998, true, 4998, ""},
      {"4999", 4998, false, 0, "9"},
      {"007e", 7, true, 7, "e"},
      {"e7", 7, false, 0, "e7"},
  };
  for (const auto& c : cases) {
    std::string_view in = c.text;
    std::uint32_t value = 0;
    EXPECT_EQ(fit::ConsumeDecimalDigits(in, c.limit, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    EXPECT_EQ(in, c.rest) << c.text;
  }
}

TEST(ConsumeReal, StopsAfterTheNumber) {
  const struct {
    const char* text;
    Extended value;
    const char* rest;
  } cases[] = {
      {"1.5,2", 1.5L, ",2"},    {"-.5x", -0.5L, "x"}, {"7..", 7.0L, "."},
      {"2e3.5", 2000.0L, ".5"}, {"+3 4", 3.0L, " 4"},
  };
  for (const auto& c : cases) {
    std::string_view in = c.text;
    Extended value = 0.0L;
    EXPECT_TRUE(fit::ConsumeReal(in, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(in, c.rest) << c.text;
  }
  // An exponent mark belongs to the number: without a valid exponent the
  // number fails rather than ending before the mark.
  for (const char* text : {"1e", "1e+", "1ex", "1E$"}) {
    std::string_view in = text;
    Extended value = 0.0L;
    EXPECT_FALSE(fit::ConsumeReal(in, value)) << text;
  }
}

// ---------------------------------------------------------------------------
// ParseIntegerToken

struct IntegerTokenCase {
  const char* token;
  std::int32_t value;
};

TEST(ParseIntegerToken, AcceptsDecimalAndHexPatterns) {
  const IntegerTokenCase cases[] = {
      {"-12", -12},
      {"+7", 7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"0000000000002147483647", 2147483647},  // the value counts, not the digits
      {"$1F", 31},
      {"$ff", 255},
      {"$000000001", 1},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", INT32_MIN},  // a 32-bit two's-complement pattern
      {"$FFFFFFFF", -1},
      {"-$1", -1},  // the sign applies after the digits
      {"-$FFFFFFFF", 1},
      {"-$80000000", INT32_MIN},
  };
  for (const IntegerTokenCase& c : cases) {
    std::int32_t value = 12345;
    EXPECT_TRUE(fit::ParseIntegerToken(c.token, value)) << c.token;
    EXPECT_EQ(value, c.value) << c.token;
  }
}

TEST(ParseIntegerToken, RejectsAnythingElse) {
  const char* cases[] = {
      "",    "+",          "-",           "$",           "+$",         "500.0",       "1e5",
      "12x", "x12",        " 5",          "5 ",          "--5",        "$-1",         "$G",
      "$1G", "2147483648", "-2147483648", "99999999999", "$100000000", "$0100000000", "1,000",
  };
  for (const char* token : cases) {
    std::int32_t value = 0;
    EXPECT_FALSE(fit::ParseIntegerToken(token, value)) << token;
  }
}

// ---------------------------------------------------------------------------
// ParseRealToken

struct RealTokenCase {
  std::string token;
  Extended value;
};

const std::string SEVENTY_ZEROS_AFTER_POINT = "." + std::string(69, '0') + "1";

TEST(ParseRealToken, AcceptsTheDecimalNumberCorrectlyRounded) {
  const RealTokenCase cases[] = {
      {"1e5", 1e5L},
      {"-.5", -0.5L},
      {"7.", 7.0L},
      {"3.0E-0002", 0.03L},
      {".", 0.0L},
      {"-.", -0.0L},
      {"-0", -0.0L},
      {"+12.50e+1", 125.0L},
      {"00012.5000", 12.5L},
      {".5e1", 5.0L},
      {"0.1", 0.1L},
      {"1e$10", 1e16L},  // the exponent takes the integer syntax
      {"1E-$1", 0.1L},
      {"1e4932", 1e4932L},
      {"-1.18e4932", -1.18e4932L},  // just below the largest finite value
      // Exactly halfway between two neighbours (the spacing is 2 here): ties
      // go to the even significand, and a tail far behind tips the balance.
      {"18446744073709551617", 0x1p64L},
      {"18446744073709551619", 18446744073709551620.0L},
      {"1.8446744073709551617e19", 0x1p64L},
      {"18446744073709551617.00000000000000000000001", 18446744073709551618.0L},
      // The exponent scales the digits as written: only the product must fit.
      {SEVENTY_ZEROS_AFTER_POINT + "e4998", 1e4928L},
      {"1e-4998", 0.0L},  // below the smallest denormal
      {"0e4998", 0.0L},
  };
  for (const RealTokenCase& c : cases) {
    Extended value = 12345.0L;
    EXPECT_TRUE(fit::ParseRealToken(c.token, value)) << c.token;
    EXPECT_EQ(value, c.value) << c.token;
    EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.token;
  }
}

TEST(ParseRealToken, TinyValueBecomesADenormal) {
  Extended value = 0.0L;
  ASSERT_TRUE(fit::ParseRealToken("1e-4950", value));
  EXPECT_EQ(std::fpclassify(value), FP_SUBNORMAL);
  EXPECT_EQ(value, 1e-4950L);
}

TEST(ParseRealToken, RejectsBadSyntaxRangeAndOverflow) {
  const std::string cases[] = {
      "",          "+",       "-",       "E5",  "e",    "+e1",  ".e",    "1.5e",         "1e+",
      "1e$",       "1e-",     "1,5",     "12,", "1.5x", "1..5", "1.5.",  "1e5.0",        "1e1e1",
      "+-1",       "--1",     " 1",      "1 ",  "inf",  "nan",  "0x1p3", "1e2147483648", "1e4999",
      "0e4999",    "1e-4999", "1e$1387",  // the exponent lies within -4998..4998
      "1.19e4932", "-1e4933",             // beyond the extended range
  };
  for (const std::string& token : cases) {
    Extended value = 0.0L;
    EXPECT_FALSE(fit::ParseRealToken(token, value)) << '"' << token << '"';
  }
}

// ---------------------------------------------------------------------------
// ParseInteger

struct ParseCase {
  const char* text;
  std::int32_t value;
  int position;
};

TEST(ParseInteger, ValueOrPositionOfTheFirstUnusableCharacter) {
  const ParseCase cases[] = {
      {"12", 12, 0},
      {"  7", 7, 0},
      {"-12", -12, 0},
      {"+0", 0, 0},
      {"$1F", 31, 0},
      {"  $ff", 255, 0},
      {"2147483647", 2147483647, 0},
      {"$FFFFFFFF", -1, 0},
      {"-$80000000", INT32_MIN, 0},
      {"$000000001", 1, 0},
      // The text ends too early: its length plus 1.
      {"", 0, 1},
      {"   ", 0, 4},
      {"-", 0, 2},
      {"$", 0, 2},
      {"  +$", 0, 5},
      // A character that cannot be used.
      {"12x", 0, 3},
      {"7 ", 0, 2},
      {"1 2", 0, 2},
      {"\t7", 0, 1},
      {"--1", 0, 2},
      {"- 1", 0, 2},
      {"$fg", 0, 3},
      {"$-1", 0, 2},
      {"500.0", 0, 4},
      // Too large: the digit that made it so.
      {"2147483648", 0, 10},
      {"21474836470", 0, 11},
      {"-2147483648", 0, 11},
      {"99999999999x", 0, 10},
      {"$100000000", 0, 10},
      {" $0123456789", 0, 12},
  };
  for (const ParseCase& c : cases) {
    const fit::ParsedInteger parsed = fit::ParseInteger(c.text);
    EXPECT_EQ(parsed.value, c.value) << '"' << c.text << '"';
    EXPECT_EQ(parsed.errorPosition, c.position) << '"' << c.text << '"';
  }
}

}  // namespace
