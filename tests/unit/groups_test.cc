// The parts of curvefit --group that a run does not show one by one: the
// console capture of a thread, the table's CSV fields, and what becomes of
// a fault that escapes a group's own traps.
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/platform.h"
#include "common/stop.h"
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

// A fault, a break or an exception that a group's function lets escape (as
// a fault in forming its table row would, outside its fit's trap) does not
// end the run on the thread that met it: it reaches `write` as the group's
// stop in the group's turn, after the groups before it, the same on one
// thread and on several.  (The run ends there, so the last group escapes.)
TEST(RunGroupsInOrder, CarriesWhatEscapesAGroupToItsTurn) {
  struct Written {
    std::string block;
    std::optional<int> stop;
    bool operator==(const Written&) const = default;
  };
  const struct {
    void (*escape)();
    int code;
  } cases[] = {
      {[] { RunError(205); }, 205},
      {[] { StopProgram(BREAK_CODE); }, BREAK_CODE},
      {[] { throw std::bad_alloc(); }, 203},
  };
  constexpr int GROUPS = 6;
  for (const auto& c : cases) {
    std::vector<Written> expected;
    for (int group = 1; group < GROUPS; ++group)
      expected.push_back({"block " + std::to_string(group), std::nullopt});
    expected.push_back({"", c.code});
    for (const int threads : {1, 4}) {
      std::vector<Written> written;
      RunGroupsInOrder(
          GROUPS, threads, 1,
          [&](int group) {
            GroupOutcome outcome;
            outcome.block = "block " + std::to_string(group);
            if (group == GROUPS) c.escape();
            return outcome;
          },
          [&](const GroupOutcome& outcome) {
            written.push_back(
                {outcome.block, outcome.stop ? std::optional(outcome.stop->code) : std::nullopt});
          });
      EXPECT_EQ(written, expected) << c.code << ", " << threads << " threads";
    }
  }
}

// What a group forms after its pipeline keeps the group's block when it
// faults: the fault becomes the stop, outside the fit.
TEST(FormGroupRecords, MakesAFaultTheGroupsStopAndKeepsItsBlock) {
  GroupOutcome formed;
  formed.block = "lines\r\n";
  FormGroupRecords(formed, [&] { formed.row = "a,b"; });
  EXPECT_FALSE(formed.stop);
  EXPECT_EQ(formed.row, "a,b");

  GroupOutcome faulted;
  faulted.block = "lines\r\n";
  faulted.stopInFit = true;
  FormGroupRecords(faulted, [] { RunError(207); });
  ASSERT_TRUE(faulted.stop);
  EXPECT_EQ(faulted.stop->code, 207);
  EXPECT_TRUE(faulted.stop->place);
  EXPECT_FALSE(faulted.stopInFit);
  EXPECT_EQ(faulted.block, "lines\r\n");
}

}  // namespace
}  // namespace fit
