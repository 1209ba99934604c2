// Number tokens: the pure syntax checks and the reader that applies them.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "run_program.h"

namespace {

using fit::Extended;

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
      {"-$1", -1},               // the sign applies after the digits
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
      "",     "+",     "-",          "$",           "+$",         "500.0",
      "1e5",  "12x",   "x12",        " 5",          "5 ",         "--5",
      "$-1",  "$G",    "$1G",        "2147483648",  "-2147483648", "99999999999",
      "$100000000",    "$0100000000", "1,000",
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
      {"1e$10", 1e16L},   // the exponent takes the integer syntax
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
      "",       "+",     "-",       "E5",      "e",        "+e1",      ".e",
      "1.5e",   "1e+",   "1e$",     "1e-",     "1,5",      "12,",      "1.5x",
      "1..5",   "1.5.",  "1e5.0",   "1e1e1",   "+-1",      "--1",      " 1",
      "1 ",     "inf",   "nan",     "0x1p3",   "1e2147483648",
      "1e4999", "0e4999", "1e-4999", "1e$1387",  // the exponent lies within -4998..4998
      "1.19e4932", "-1e4933",  // beyond the extended range
  };
  for (const std::string& token : cases) {
    Extended value = 0.0L;
    EXPECT_FALSE(fit::ParseRealToken(token, value)) << '"' << token << '"';
  }
}

// ---------------------------------------------------------------------------
// TextReader

class TextReaderTest : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A reader of a fresh file holding `bytes`.
  fit::TextReader& ReaderOf(const std::string& bytes) {
    const std::string path = dir_ + "/input";
    fit::testing::WriteFileBytes(path, bytes);
    EXPECT_TRUE(reader_.Open(path));
    return reader_;
  }

  std::string dir_ = fit::testing::MakeTempDir();
  fit::TextReader reader_;
};

std::string AllSeparators() {
  std::string separators;
  for (int b = 0; b <= 32; ++b)
    if (b != 26) separators += static_cast<char>(b);
  return separators;
}

TEST_F(TextReaderTest, EveryControlByteAndBlankSeparates) {
  const std::string s = AllSeparators();
  fit::TextReader& reader = ReaderOf(s + "12" + s + "-3" + "\r\n$1F" + s + "7.5e1" + s);
  EXPECT_EQ(reader.ReadInteger(), 12);
  EXPECT_EQ(reader.ReadInteger(), -3);
  EXPECT_FALSE(reader.AtEndOfData());
  EXPECT_EQ(reader.ReadInteger(), 31);
  EXPECT_EQ(reader.ReadReal(), 75.0L);
  EXPECT_TRUE(reader.AtEndOfData());
}

TEST_F(TextReaderTest, ReadsAtTheEndOfTheDataGiveZeroEveryTime) {
  const char* contents[] = {"", "  \r\n\r\n", "42\r\n\r\n  ", "42\x1a", "42 \x1a 43", "42\x1a" "43"};
  for (const char* content : contents) {
    fit::TextReader& reader = ReaderOf(content);
    if (!reader.AtEndOfData()) {
      EXPECT_EQ(reader.ReadInteger(), 42) << content;
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(reader.AtEndOfData()) << content;
      EXPECT_EQ(reader.ReadInteger(), 0) << content;
      EXPECT_EQ(reader.ReadReal(), 0.0L) << content;
    }
  }
}

TEST_F(TextReaderTest, AtEndOfDataLeavesTheNextTokenWhole) {
  fit::TextReader& reader = ReaderOf(" \r\n\t -5\r\n");
  EXPECT_FALSE(reader.AtEndOfData());
  EXPECT_FALSE(reader.AtEndOfData());
  EXPECT_EQ(reader.ReadInteger(), -5);
  EXPECT_TRUE(reader.AtEndOfData());
}

struct LongTokenCase {
  std::string token;
  bool real;
  Extended value;
};

TEST_F(TextReaderTest, OnlyTheFirstBytesOfALongTokenCount) {
  const LongTokenCase cases[] = {
      // 70 bytes, of which the first 64 read "1.000...".
      {"1." + std::string(62, '0') + "999999", true, 1.0L},
      {"0." + std::string(62, '0') + "5", true, 0.0L},
      {"1" + std::string(64, '0'), true, 1e63L},
      {std::string(31, '0') + "7" + "junk!", false, 7},
      {std::string(32, '0') + "5", false, 0},
  };
  for (const LongTokenCase& c : cases) {
    fit::TextReader& reader = ReaderOf(c.token + " 2");
    const Extended value = c.real ? reader.ReadReal() : reader.ReadInteger();
    EXPECT_EQ(value, c.value) << c.token;
    // The ignored rest is consumed with the token.
    EXPECT_EQ(reader.ReadInteger(), 2) << c.token;
  }
}

TEST_F(TextReaderTest, LargeFileIsReadAcrossBufferRefills) {
  // Several buffers' worth of tokens of varying width, so that tokens and
  // separator runs straddle the refills, then an end mark and more text.
  std::vector<std::int32_t> expected;
  std::string content;
  const char* separators[] = {" ", "\r\n", "\t\t\t"};
  const std::string longRun(300, ' ');
  for (int i = 0; content.size() < 400000; ++i) {
    const std::int32_t value = (i % 2 == 0 ? 1 : -1) * static_cast<std::int32_t>((i * 7919L) % 2000003);
    expected.push_back(value);
    content += std::to_string(value);
    content += i % 97 == 0 ? longRun : separators[i % 3];
  }
  content += "\x1a 99 98";
  fit::TextReader& reader = ReaderOf(content);
  std::size_t mismatches = 0;
  std::size_t count = 0;
  while (!reader.AtEndOfData()) {
    const std::int32_t value = reader.ReadInteger();
    if (count >= expected.size() || value != expected[count]) ++mismatches;
    ++count;
  }
  EXPECT_EQ(count, expected.size());
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(reader.ReadInteger(), 0);
}

// Death tests: the stop sequence writes its report line on the standard
// output, which the child sends to its standard error for the matcher.
void SendOutputToErrors() { ::dup2(STDERR_FILENO, STDOUT_FILENO); }

struct InvalidTokenCase {
  const char* content;
  bool real;
};

TEST(TextReaderDeathTest, InvalidTokenStopsWithCode106) {
  const InvalidTokenCase cases[] = {
      {"1,5", true},  {"E5", true},     {"+", true},           {"1.5e", true},
      {"12,", true},  {"500.0", false}, {"2147483648", false}, {"1.5", false},
  };
  const std::string dir = fit::testing::MakeTempDir();
  for (const InvalidTokenCase& c : cases) {
    const std::string path = dir + "/input";
    fit::testing::WriteFileBytes(path, std::string("1 ") + c.content + " 2");
    fit::TextReader reader;
    ASSERT_TRUE(reader.Open(path));
    ASSERT_EQ(reader.ReadInteger(), 1);
    EXPECT_EXIT(
        {
          SendOutputToErrors();
          if (c.real)
            reader.ReadReal();
          else
            reader.ReadInteger();
        },
        ::testing::ExitedWithCode(106), "Runtime error 106 at [0-9A-F]{4}:[0-9A-F]{4}\\.")
        << c.content;
  }
  std::filesystem::remove_all(dir);
}

TEST(TextReaderDeathTest, ReadFailureStopsWithCode100) {
  // Reading the process's own memory at offset 0 fails with EIO.
  fit::TextReader reader;
  ASSERT_TRUE(reader.Open("/proc/self/mem", fit::IoCheck::Tested));
  EXPECT_EXIT(
      {
        SendOutputToErrors();
        reader.ReadInteger();
      },
      ::testing::ExitedWithCode(100), "Runtime error 100 at ");
}

}  // namespace
