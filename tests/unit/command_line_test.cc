// The command line (its integer conversion: number_syntax_test.cc).
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
