// The command line (its integer conversion: number_syntax_test.cc).
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CommandLine, WordsAsTheyStandAndEmptyBeyond) {
  static char program[] = "prog";
  static char stem[] = "run1.cst";
  static char empty[] = "";
  static char blanks[] = " a b ";
  static char* argv[] = {program, stem, empty, blanks, nullptr};
  const fit::CommandLine line(4, argv);
  EXPECT_EQ(line.ArgumentCount(), 3);
  EXPECT_EQ(line.Argument(1), "run1.cst");
  EXPECT_EQ(line.Argument(2), "");
  EXPECT_EQ(line.Argument(3), " a b ");
  EXPECT_EQ(line.Argument(4), "");
  EXPECT_EQ(line.Argument(100), "");
  EXPECT_EQ(line.Argument(0), "");
  EXPECT_EQ(line.Argument(-1), "");
  // No words at all: argv may even be missing.
  EXPECT_EQ(fit::CommandLine(0, nullptr).ArgumentCount(), 0);
  EXPECT_EQ(fit::CommandLine(0, nullptr).Argument(1), "");
}

}  // namespace
