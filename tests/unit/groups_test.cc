// The parts of curvefit --group that a run does not show one by one: the
// console capture of a thread and the table's CSV fields.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "common/console.h"
#include "grouping/group_runner.h"

namespace fit {
namespace {

TEST(ConsoleCapture, TakesThisThreadsLinesAndGivesThemBack) {
  std::string outer;
  std::string inner;
  std::string other;
  {
    const ConsoleCapture first(outer);
    WriteLine("one");
    {
      const ConsoleCapture second(inner);
      Write("two");
      WriteLineEnd();
      // Another thread's lines go to its own capture, not to this one.
      std::thread thread([&] {
        const ConsoleCapture own(other);
        WriteLine("elsewhere");
      });
      thread.join();
    }
    WriteLineWithNumber("three ", -42);
  }
  EXPECT_EQ(outer, "one\r\nthree -42\r\n");
  EXPECT_EQ(inner, "two\r\n");
  EXPECT_EQ(other, "elsewhere\r\n");
}

TEST(CsvField, QuotesWhatTheReaderWouldChange) {
  const struct {
    std::string text;
    std::string field;
  } cases[] = {
      {"A1", "A1"},
      {"", ""},
      {"a b", "a b"},  // blanks inside stay as they are
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"lf\nonly", "\"lf\nonly\""},
      {" lead", "\" lead\""},
      {"trail\t", "\"trail\t\""},
      {"semi;colon", "\"semi;colon\""},  // the other delimiters too
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvField(c.text), c.field) << c.text;
}

}  // namespace
}  // namespace fit
