// Tests of the number fields (common/fields.h): exact texts for edge inputs.
// The non-finite path stops the process and is tested by a probe elsewhere.
#include "common/fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace fit {
namespace {

// Values whose 18-digit form differs from their exact value in a way that
// matters (the exact values are in the comments).
const Extended ONE_THIRD = 1.0L / 3.0L;   // 3.33333333333333333342e-1
const Extended TWO_THIRDS = 2.0L / 3.0L;  // 6.66666666666666666685e-1
const Extended DENORMAL = LDBL_TRUE_MIN;
const Extended HALF_MIN = LDBL_MIN / 2;  // a denormal
const Extended BELOW_1E36 =
    std::nextafter(std::nextafter(1e36L, 0.0L), 0.0L);  // 9.99999999999999999835e35

// ---------------------------------------------------------------- Digits18

struct DigitsCase {
  Extended value;
  const char* digits;
  int exponent;
  bool negative;
  bool zero;
};

const DigitsCase DIGITS_CASES[] = {
    {1234.5678L, "123456780000000000", 3, false, false},
    {-0.000123456L, "123456000000000000", -4, true, false},
    {1.0L, "100000000000000000", 0, false, false},
    {ONE_THIRD, "333333333333333333", -1, false, false},
    {TWO_THIRDS, "666666666666666667", -1, false, false},
    {1.15L, "115000000000000000", 0, false, false},        // exact 1.1499999999999999999783
    {1.15, "114999999999999991", 0, false, false},         // the double 1.15
    {1e36L, "100000000000000000", 36, false, false},       // exact 9.99999999999999999979e35
    {LDBL_MAX, "118973149535723177", 4932, false, false},  // 1.18973149535723176502e4932
    {-LDBL_MAX, "118973149535723177", 4932, true, false},
    {LDBL_MIN, "336210314311209351", -4932, false, false},  // 3.36210314311209350626e-4932
    {1e4931L, "100000000000000000", 4931, false, false},
    {1e-4931L, "100000000000000000", -4931, false, false},
    {0.0L, "000000000000000000", 0, false, true},
    {-0.0L, "000000000000000000", 0, true, true},
    {DENORMAL, "000000000000000000", 0, false, true},
    {-DENORMAL, "000000000000000000", 0, true, true},
    {HALF_MIN, "000000000000000000", 0, false, true},
    {std::nextafter(LDBL_MIN, 0.0L), "000000000000000000", 0, false, true},  // largest denormal
};

TEST(Digits18, Table) {
  for (const DigitsCase& c : DIGITS_CASES) {
    const DecimalDigits d = Digits18(c.value);
    SCOPED_TRACE(c.digits);
    EXPECT_EQ(std::string(d.digits, 18), c.digits);
    EXPECT_EQ(d.exponent, c.exponent);
    EXPECT_EQ(d.negative, c.negative);
    EXPECT_EQ(d.zero, c.zero);
  }
}

// The digits and exponent agree with glibc's correctly rounded "%.17Le" for
// random normal values over the whole exponent range.
TEST(Digits18, AgreesWithPrintf) {
  std::mt19937_64 random(20240601);
  std::uniform_int_distribution<int> binaryExponent(LDBL_MIN_EXP - 1, LDBL_MAX_EXP - 1);
  for (int n = 0; n < 20000; ++n) {
    const std::uint64_t significand = random() | (std::uint64_t{1} << 63);
    Extended x = std::ldexp(static_cast<Extended>(significand), binaryExponent(random) - 63);
    if (n % 2 == 1) x = -x;
    ASSERT_TRUE(std::isnormal(x));
    char text[48];
    std::snprintf(text, sizeof text, "%.17Le", std::fabs(x));
    const DecimalDigits d = Digits18(x);
    std::string expected;
    expected += text[0];
    expected.append(text + 2, 17);
    ASSERT_EQ(std::string(d.digits, 18), expected) << text;
    ASSERT_EQ(d.exponent, std::atoi(text + 20)) << text;
    ASSERT_EQ(d.negative, x < 0);
    ASSERT_FALSE(d.zero);
  }
}

// ------------------------------------------------------- FormatScientific

struct ScientificCase {
  Extended value;
  int width;
  const char* expected;
};

const ScientificCase SCIENTIFIC_CASES[] = {
    // The width sets the digits, k = w - 8 within 2..18; a text longer than
    // the width is written whole, a shorter one padded on the left.
    {1234.5678L, 6, " 1.2E+0003"},
    {1234.5678L, 10, " 1.2E+0003"},
    {1234.5678L, 11, " 1.23E+0003"},
    {1234.5678L, 12, " 1.235E+0003"},
    {1234.5678L, 13, " 1.2346E+0003"},
    {1234.5678L, 14, " 1.23457E+0003"},
    {1234.5678L, 23, " 1.23456780000000E+0003"},
    {1234.5678L, 26, " 1.23456780000000000E+0003"},
    {1234.5678L, 27, "  1.23456780000000000E+0003"},
    {1234.5678L, 0, " 1.2E+0003"},
    {1234.5678L, -7, " 1.2E+0003"},
    {1234.5678L, std::numeric_limits<int>::min(), " 1.2E+0003"},
    {-1234.5678L, 12, "-1.235E+0003"},
    // Zero and its sign.
    {0.0L, 12, " 0.000E+0000"},
    {-0.0L, 12, "-0.000E+0000"},
    {0.0L, 26, " 0.00000000000000000E+0000"},
    // Carry through nines raises the exponent.
    {9.9996L, 12, " 1.000E+0001"},
    {0.99995L, 12, " 1.000E+0000"},
    {-9.96L, 10, "-1.0E+0001"},
    {999999.5L, 14, " 1.00000E+0006"},
    {9.99999999999999999e35L, 25, " 1.0000000000000000E+0036"},
    {9.99999999999999999e35L, 26, " 9.99999999999999999E+0035"},
    // Halves go away from zero, on the 18-digit value.
    {1.25L, 10, " 1.3E+0000"},
    {-1.25L, 10, "-1.3E+0000"},
    {0.125L, 10, " 1.3E-0001"},
    {1.15L, 10, " 1.2E+0000"},  // exact value below 1.15, 18 digits 1.15000...
    {1.15, 10, " 1.1E+0000"},   // the double: 1.14999999999999991
    {1.15, 26, " 1.14999999999999991E+0000"},
    // Fewest digits in a narrow field, padding in a wide one, a small negative.
    {1e-8L, 6, " 1.0E-0008"},
    {ONE_THIRD, 30, "     3.33333333333333333E-0001"},
    {-0.000123456L, 14, "-1.23456E-0004"},
    {TWO_THIRDS, 26, " 6.66666666666666667E-0001"},
    {TWO_THIRDS, 25, " 6.6666666666666667E-0001"},
    // Denormals are zero with their sign.
    {DENORMAL, 12, " 0.000E+0000"},
    {-DENORMAL, 12, "-0.000E+0000"},
    {HALF_MIN, 26, " 0.00000000000000000E+0000"},
    // The ends of the exponent range.
    {LDBL_MAX, 26, " 1.18973149535723177E+4932"},
    {LDBL_MAX, 10, " 1.2E+4932"},
    {-LDBL_MAX, 12, "-1.190E+4932"},
    {LDBL_MIN, 26, " 3.36210314311209351E-4932"},
    {LDBL_MIN, 12, " 3.362E-4932"},
    {1e4931L, 12, " 1.000E+4931"},
    {1e-4931L, 12, " 1.000E-4931"},
    {-1e-4931L, 26, "-1.00000000000000000E-4931"},
    {1e-10L, 12, " 1.000E-0010"},
    {1e100L, 12, " 1.000E+0100"},
    {1e-999L, 12, " 1.000E-0999"},
    {1e1000L, 12, " 1.000E+1000"},
};

TEST(FormatScientific, Table) {
  for (const ScientificCase& c : SCIENTIFIC_CASES)
    EXPECT_EQ(FormatScientific(c.value, c.width), c.expected) << "width " << c.width;
}

// k + 8 characters, k = w - 8 in 2..18, padded to w and never cut.
TEST(FormatScientific, Length) {
  for (int width = -3; width <= 40; ++width) {
    const std::size_t text = static_cast<std::size_t>(std::clamp(width - 8, 2, 18) + 8);
    const std::size_t expected = std::max(text, static_cast<std::size_t>(std::max(width, 0)));
    EXPECT_EQ(FormatScientific(-ONE_THIRD, width).size(), expected) << "width " << width;
  }
}

// ------------------------------------------------------------ FormatFixed

struct FixedCase {
  Extended value;
  int width;
  int decimals;
  const char* expected;
};

const FixedCase FIXED_CASES[] = {
    // Halves away from zero, rounding of the 18-digit value, a negative value
    // rounded to 0 keeps its sign, a text wider than the field is not cut,
    // and exponent 36 or more switches to the scientific form.
    {2.5L, 4, 0, "   3"},
    {-1.5L, 4, 0, "  -2"},
    {0.125L, 5, 2, " 0.13"},
    {0.15L, 3, 1, "0.2"},
    {-0.0004L, 6, 3, "-0.000"},
    {100.0L, 5, 3, "100.000"},
    {1e40L, 8, 2, " 1.00000000000000000E+0040"},
    // The 18-digit value decides, not the exact one.
    {9.995L, 8, 2, "   10.00"},  // exact 9.99499999999999999990
    {9.995, 8, 2, "    9.99"},   // the double: 9.99499999999999922
    {1.15L, 0, 1, "1.2"},        // exact 1.14999999999999999998
    {1.15, 0, 1, "1.1"},
    {0.15, 0, 1, "0.1"},  // the double: 0.149999999999999994
    {TWO_THIRDS, 0, 17, "0.66666666666666667"},
    {TWO_THIRDS, 0, 18, "0.666666666666666667"},
    {ONE_THIRD, 0, 18, "0.333333333333333333"},
    // Carry through nines, also out of the integer part.
    {9.5L, 0, 0, "10"},
    {99.96L, 0, 1, "100.0"},
    {-999.9996L, 0, 3, "-1000.000"},
    {0.9996L, 0, 3, "1.000"},
    {0.0995L, 0, 2, "0.10"},
    // Zero, sign and small values.
    {0.0L, 0, 0, "0"},
    {0.0L, 6, 2, "  0.00"},
    {-0.0L, 6, 2, " -0.00"},
    {-0.0L, 0, 0, "-0"},
    {0.0004L, 0, 3, "0.000"},
    {0.0005L, 0, 3, "0.001"},
    {-0.0005L, 0, 3, "-0.001"},
    {0.005L, 0, 2, "0.01"},
    {0.0009L, 5, 2, " 0.00"},  // first digit further right than the deciding one
    {-0.4L, 0, 0, "-0"},
    {0.5L, 0, 0, "1"},
    {1e-30L, 0, 18, "0.000000000000000000"},
    {5e-19L, 0, 18, "0.000000000000000001"},
    {4.9e-19L, 0, 18, "0.000000000000000000"},
    // Denormals are written as 0, keeping "-".
    {DENORMAL, 6, 2, "  0.00"},
    {-DENORMAL, 6, 2, " -0.00"},
    {HALF_MIN, 0, 0, "0"},
    // Smallest normals are 0 in this form; the largest values switch form.
    {LDBL_MIN, 0, 18, "0.000000000000000000"},
    {1e-4931L, 6, 2, "  0.00"},
    {-1e-4931L, 6, 2, " -0.00"},
    {1e4931L, 0, 2, " 1.00000000000000000E+4931"},
    {-LDBL_MAX, 30, 5, "    -1.18973149535723177E+4932"},
    // Decimals beyond 18 count as 18; below 0 as 0; missing decimals are 0.
    {1.5L, 0, 25, "1.500000000000000000"},
    {1.5L, 0, 18, "1.500000000000000000"},
    {2.5L, 0, -3, "3"},
    {12345.678L, 0, 18, "12345.678000000000000000"},
    {123456789012345678901234.0L, 0, 2, "123456789012345679000000.00"},
    // E = 35 stays fixed; E = 36 (of the 18-digit form) is scientific.
    {1e35L, 0, 0, "100000000000000000000000000000000000"},
    {1e35L, 0, 2, "100000000000000000000000000000000000.00"},
    {9.99999999999999999e35L, 0, 1, "999999999999999999000000000000000000.0"},
    {-9.99999999999999999e35L, 0, 18, "-999999999999999999000000000000000000.000000000000000000"},
    {1e36L, 8, 2, " 1.00000000000000000E+0036"},       // exact value below 1e36
    {BELOW_1E36, 8, 2, " 1.00000000000000000E+0036"},  // 9.99999999999999999835e35
    {-1e36L, 30, 0, "    -1.00000000000000000E+0036"},
    {1e36L, 26, 2, " 1.00000000000000000E+0036"},
    {1e36L, 27, 2, "  1.00000000000000000E+0036"},
    // Padding.
    {3.25L, 10, 1, "       3.3"},
    {-3.25L, 10, 1, "      -3.3"},
    {3.25L, -4, 1, "3.3"},
};

TEST(FormatFixed, Table) {
  for (const FixedCase& c : FIXED_CASES)
    EXPECT_EQ(FormatFixed(c.value, c.width, c.decimals), c.expected)
        << "width " << c.width << ", decimals " << c.decimals;
}

// ---------------------------------------------------------- FormatInteger

struct IntegerCase {
  std::int32_t value;
  int width;
  const char* expected;
};

const IntegerCase INTEGER_CASES[] = {
    {-5, 4, "  -5"},
    {0, 0, "0"},
    {123456, 4, "123456"},
    {0, 3, "  0"},
    {42, 2, "42"},
    {42, 1, "42"},
    {7, -3, "7"},
    {std::numeric_limits<std::int32_t>::min(), 0, "-2147483648"},
    {std::numeric_limits<std::int32_t>::min(), 13, "  -2147483648"},
    {std::numeric_limits<std::int32_t>::max(), 11, " 2147483647"},
};

TEST(FormatInteger, Table) {
  for (const IntegerCase& c : INTEGER_CASES)
    EXPECT_EQ(FormatInteger(c.value, c.width), c.expected) << c.value << " width " << c.width;
}

// ------------------------------------------------- FormatChar, FormatText

struct CharCase {
  char value;
  int width;
  const char* expected;
};

const CharCase CHAR_CASES[] = {
    {' ', 0, " "},   {'x', 0, "x"},  {'x', 1, "x"},
    {'x', 3, "  x"}, {'x', -2, "x"}, {PLUS_MINUS, 2, " \xF1"},
};

TEST(FormatChar, Table) {
  for (const CharCase& c : CHAR_CASES)
    EXPECT_EQ(FormatChar(c.value, c.width), c.expected) << "width " << c.width;
}

struct TextCase {
  const char* value;
  int width;
  const char* expected;
};

const TextCase TEXT_CASES[] = {
    {"ab", 4, "  ab"},  {"ab", 2, "ab"}, {"abc", 2, "abc"}, {"abc", 0, "abc"},
    {"abc", -1, "abc"}, {"", 3, "   "},  {"", 0, ""},
};

TEST(FormatText, Table) {
  for (const TextCase& c : TEXT_CASES)
    EXPECT_EQ(FormatText(c.value, c.width), c.expected) << '"' << c.value << "\" width " << c.width;
}

// ---------------------------------------------------------------- Faults

// Writing a field raises no arithmetic fault of its own, so a checkpoint
// after it reports only what the computation did.
TEST(FormatFields, RaiseNoArithmeticFault) {
  std::feclearexcept(FE_ALL_EXCEPT);
  for (const Extended x :
       {0.0L, -0.0L, DENORMAL, -HALF_MIN, LDBL_MIN, LDBL_MAX, -LDBL_MAX, ONE_THIRD}) {
    (void)FormatScientific(x, 26);
    (void)FormatFixed(x, 10, 18);
  }
  EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID), 0);
}

TEST(FormatExact, TwentyOneDigitsGiveTheValueBack) {
  const Extended values[] = {0.0L,
                             -0.0L,
                             1.0L / 3.0L,
                             -2.0L / 3.0L,
                             LDBL_MAX,
                             LDBL_MIN,
                             LDBL_TRUE_MIN,
                             4.99856040202646688L,
                             1e-300L,
                             1e4000L,
                             0x1.fffffffffffffffep-1L};
  for (Extended x : values) {
    const std::string text = FormatExact(x);
    const std::size_t e = text.find('e');
    ASSERT_NE(e, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, e).find_first_not_of("-0123456789."), std::string::npos) << text;
    EXPECT_EQ(e - (text[0] == '-' ? 1 : 0), 22u) << text;  // 21 digits and the point
    const Extended back = std::strtold(text.c_str(), nullptr);
    EXPECT_EQ(back, x) << text;
    EXPECT_EQ(std::signbit(back), std::signbit(x)) << text;
  }
}

}  // namespace
}  // namespace fit
