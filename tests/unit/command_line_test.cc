// The command line and the conversion of an argument to an integer.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "command_line.h"

namespace {

TEST(CommandArgument, WordsAsTheyStandAndEmptyBeyond) {
  static char program[] = "prog";
  static char stem[] = "run1.cst";
  static char empty[] = "";
  static char blanks[] = " a b ";
  static char* argv[] = {program, stem, empty, blanks, nullptr};
  fit::SetCommandLine(4, argv);
  EXPECT_EQ(fit::CommandArgument(1), "run1.cst");
  EXPECT_EQ(fit::CommandArgument(2), "");
  EXPECT_EQ(fit::CommandArgument(3), " a b ");
  EXPECT_EQ(fit::CommandArgument(4), "");
  EXPECT_EQ(fit::CommandArgument(100), "");
  EXPECT_EQ(fit::CommandArgument(0), "");
  EXPECT_EQ(fit::CommandArgument(-1), "");
  fit::SetCommandLine(0, nullptr);
  EXPECT_EQ(fit::CommandArgument(1), "");
}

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
