// The reader of number tokens (the token syntaxes: number_syntax_test.cc).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "tests/support/death_output.h"
#include "tests/support/run_program.h"

namespace {

using fit::Extended;

// ---------------------------------------------------------------------------
// TextReader

class TextReaderTest : public ::testing::Test {
 protected:
  // A reader of a fresh file holding `bytes`.
  fit::TextReader& ReaderOf(const std::string& bytes) {
    const std::string path = dir_ + "/input";
    fit::testing::WriteFileBytes(path, bytes);
    EXPECT_TRUE(reader_.Open(path));
    return reader_;
  }

  fit::testing::ScopedTempDir temp_;
  const std::string& dir_ = temp_.Path();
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
  const char* contents[] = {"",
                            "  \r\n\r\n",
                            "42\r\n\r\n  ",
                            "42\x1a",
                            "42 \x1a 43",
                            "42\x1a"
                            "43"};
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

// `prefix`, `count` times `fill`, then `suffix`, built by appending (g++ 12
// sees a false overlap in a string inserted at the front, -Wrestrict).
std::string Spelled(std::string prefix, std::size_t count, char fill, std::string_view suffix) {
  prefix.append(count, fill);
  prefix.append(suffix);
  return prefix;
}

TEST_F(TextReaderTest, OnlyTheFirstBytesOfALongTokenCount) {
  const LongTokenCase cases[] = {
      // 70 bytes, of which the first 64 read "1.000...".
      {Spelled("1.", 62, '0', "999999"), true, 1.0L}, {Spelled("0.", 62, '0', "5"), true, 0.0L},
      {Spelled("1", 64, '0', ""), true, 1e63L},       {Spelled("", 31, '0', "7junk!"), false, 7},
      {Spelled("", 32, '0', "5"), false, 0},
  };
  for (const LongTokenCase& c : cases) {
    fit::TextReader& reader = ReaderOf(c.token + " 2");
    const Extended value = c.real ? reader.ReadReal() : reader.ReadInteger();
    EXPECT_EQ(value, c.value) << c.token;
    // The ignored rest is consumed with the token.
    EXPECT_EQ(reader.ReadInteger(), 2) << c.token;
  }
}

// The places the input check reports: lines counted by line feeds, columns
// in bytes from 1, whatever other separators stand between.
TEST_F(TextReaderTest, ScannedTokensKnowTheirPlaceAndWholeLength) {
  fit::TextReader& reader = ReaderOf(Spelled("12\t-3\r\n\r\n  \x01x", 40, '9', "\n\n\n 7"));
  std::string kept32(32, '9');  // the kept bytes of "x" and 40 nines
  kept32[0] = 'x';
  struct Expected {
    std::string kept;
    std::size_t length;
    int line;
    int column;
  };
  const Expected expected[] = {
      {"12", 2, 1, 1}, {"-3", 2, 1, 4}, {kept32, 41, 3, 4}, {"7", 1, 6, 2}, {"", 0, 6, 3}};
  for (const Expected& e : expected) {
    const fit::ScannedToken token = reader.ScanToken(fit::INTEGER_TOKEN_BYTES);
    EXPECT_EQ(token.kept, e.kept);
    EXPECT_EQ(token.length, e.length) << e.kept;
    EXPECT_EQ(token.line, e.line) << e.kept;
    EXPECT_EQ(token.column, e.column) << e.kept;
  }
}

TEST_F(TextReaderTest, AnEndMarkCountsAsEarlyOnlyWhenBytesFollowIt) {
  struct Case {
    std::string content;
    bool early;
    int line;
    int column;
  };
  const Case cases[] = {
      {"1 2\r\n\x1a", false, 0, 0},     // the mark as the last byte, as editors once wrote it
      {"1 2\r\n\x1a\r\n", true, 2, 1},  // anything after it is never read
      {"1 2", false, 0, 0},             // no mark at all
      // A mark at the last byte of the first buffer, with more to read.
      {Spelled("", (1 << 16) - 1, ' ',
               "\x1a"
               "3"),
       true, 1, 1 << 16},
  };
  for (const Case& c : cases) {
    fit::TextReader& reader = ReaderOf(c.content);
    while (!reader.AtEndOfData()) reader.ReadReal();
    int line = 0;
    int column = 0;
    EXPECT_EQ(reader.EndMarkBeforeMoreBytes(line, column), c.early) << c.content.size();
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(column, c.column);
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
    const std::int32_t value =
        (i % 2 == 0 ? 1 : -1) * static_cast<std::int32_t>((i * 7919L) % 2000003);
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

using fit::testing::SendOutputToErrors;

struct InvalidTokenCase {
  const char* content;
  bool real;
};

TEST(TextReaderDeathTest, InvalidTokenStopsWithCode106) {
  const InvalidTokenCase cases[] = {
      {"1,5", true}, {"E5", true},     {"+", true},           {"1.5e", true},
      {"12,", true}, {"500.0", false}, {"2147483648", false}, {"1.5", false},
  };
  const fit::testing::ScopedTempDir temp;
  const std::string& dir = temp.Path();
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
