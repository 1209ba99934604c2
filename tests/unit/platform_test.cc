// The environment variable that sets a count (BOOTFIT_THREADS).
#include "platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(PositiveIntegerFromEnvironment, OnlyAWholePositiveDecimalCounts) {
  const struct {
    const char* text;  // nullptr: unset
    int value;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"4", 4},
      {"1", 1},
      {"007", 7},
      {"1000000", 1000000},
      {"0", 0},
      {"000", 0},
      {"1000001", 0},               // beyond the largest count taken
      {"99999999999999999999", 0},  // no overflow on the way
      {"-2", 0},
      {"+2", 0},
      {" 2", 0},
      {"2 ", 0},
      {"2x", 0},
      {"$10", 0},
      {"1e3", 0},
  };
  constexpr const char* NAME = "FIT_TEST_COUNT";
  for (const auto& c : cases) {
    if (c.text == nullptr) {
      ::unsetenv(NAME);
    } else {
      ::setenv(NAME, c.text, 1);
    }
    EXPECT_EQ(fit::PositiveIntegerFromEnvironment(NAME), c.value)
        << '"' << (c.text ? c.text : "unset") << '"';
  }
  ::unsetenv(NAME);
}

}  // namespace
