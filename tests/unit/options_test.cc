// The option layer: its options (options/program_options.h) and the
// temporary names of its files (options/option_file.h).  Refusals end the
// program; they are run as real programs by tests/options/options_test.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/stop.h"
#include "options/option_file.h"
#include "options/program_options.h"
#include "tests/support/run_program.h"

namespace fit {
namespace {

TEST(ParseSeed, DecimalAndDollarHexOverTheWhole32Bits) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> seed;
  } cases[] = {
      {"0", 0u},
      {"1", 1u},
      {"4294967295", 4294967295u},
      {"0004294967295", 4294967295u},
      {"$0", 0u},
      {"$FFFFFFFF", 4294967295u},
      {"$1f", 31u},
      {"$000000001", std::nullopt},  // nine digits are too many, even zeros
      {"4294967296", std::nullopt},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {"$", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"$G", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSeed(c.text), c.seed) << c.text;
}

// The options of a command line, as a list of "name=value" for checking.
std::string Read(std::vector<std::string> words) {
  static const ProgramDescription program{"prog",
                                          {"A", "B"},
                                          "usage: prog A B",
                                          {{"--seed", OptionKind::Value, 1, "N", {}},
                                           {"--csv", OptionKind::File, 2, "FILE", {}},
                                           {"--summary", OptionKind::Flag, 3, "", {}}},
                                          {},
                                          {}};
  const ProgramWords read = ReadOptions(program, CommandLine(std::move(words)));
  std::string out;
  for (const std::string& word : read.positional) out += "[" + word + "]";
  for (const GivenOption& option : read.options)
    out += std::string(option.rule->name) + "=" + option.value + ";";
  for (const std::string& word : read.ignored) out += "(" + word + ")";
  return out;
}

TEST(ReadOptions, PositionalArgumentsOptionsAndIgnoredWords) {
  const struct {
    std::vector<std::string> words;
    const char* read;
  } cases[] = {
      {{"a", "b"}, "[a][b]"},
      {{}, "[][]"},
      {{"a"}, "[a][]"},
      {{"a", "b", "--seed", "7", "--csv=x.csv"}, "[a][b]--seed=7;--csv=x.csv;"},
      {{"a", "b", "--summary", "--seed=$1F"}, "[a][b]--summary=;--seed=$1F;"},
      // Words that do not begin with "--" stay ignored, also between options.
      {{"a", "b", "stray", "-x", "--summary", "more"}, "[a][b]--summary=;(stray)(-x)(more)"},
      // Options may come first; the positional arguments follow together.
      {{"--summary", "a", "b"}, "[a][b]--summary=;"},
      {{"--seed", "7", "a", "b", "--csv", "x.csv"}, "[a][b]--seed=7;--csv=x.csv;"},
      {{"--summary", "a"}, "[a][]--summary=;"},
      // "--" ends the options: what follows is positional, whatever it looks like.
      {{"--", "--csv", "--summary"}, "[--csv][--summary]"},
      {{"--summary", "--", "-a", "b", "--seed"}, "[-a][b]--summary=;(--seed)"},
      {{"a", "b", "--", "--seed"}, "[a][b](--seed)"},
      // An equals sign keeps the rest of the word, "=" included.
      {{"a", "b", "--csv=a=b.csv"}, "[a][b]--csv=a=b.csv;"},
      // The value of an option is never taken for a positional argument.
      {{"--seed", "a", "b", "c"}, "[b][c]--seed=a;"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& word : c.words) shown += word + " ";
    EXPECT_EQ(Read(c.words), c.read) << shown;
  }
}

// The command lines of a program with a data form: --data stands for A, so
// B is the one positional argument; --where may be repeated.
std::string ReadWithData(std::vector<std::string> words) {
  static const ProgramDescription program{
      "prog",
      {"A", "B"},
      "usage: prog A B",
      {{"--seed", OptionKind::Value, 1, "N", {}},
       {"--data", OptionKind::Value, 2, "FILE.csv", {}},
       {"--where", OptionKind::Value, 3, "COL=VALUE", {}, true}},
      {},
      {},
      "--data",
      {"B"},
      "--data FILE.csv B"};
  const ProgramWords read = ReadOptions(program, CommandLine(std::move(words)));
  std::string out = read.data ? "data:" : "";
  for (const std::string& word : read.positional) out += "[" + word + "]";
  for (const GivenOption& option : read.options)
    out += std::string(option.rule->name) + "=" + option.value + ";";
  for (const std::string& word : read.ignored) out += "(" + word + ")";
  return out;
}

TEST(ReadOptions, TheDataFormTakesOnlyTheLaterPositionalArguments) {
  const struct {
    std::vector<std::string> words;
    const char* read;
  } cases[] = {
      {{"a", "b"}, "[a][b]"},
      {{"--data", "t.csv", "9"}, "data:[9]--data=t.csv;"},
      // Options on both sides of B: there is no A for them to stand between.
      {{"--data=t.csv", "9", "--seed", "1"}, "data:[9]--data=t.csv;--seed=1;"},
      {{"9", "--data", "t.csv", "x"}, "data:[9]--data=t.csv;(x)"},
      {{"--data", "t.csv"}, "data:[]--data=t.csv;"},
      // After "--" a word "--data" is a positional argument, not the option.
      {{"--", "--data", "9"}, "[--data][9]"},
      {{"--data", "t.csv", "--where", "a=1", "--where", "b=2", "9"},
       "data:[9]--data=t.csv;--where=a=1;--where=b=2;"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& word : c.words) shown += word + " ";
    EXPECT_EQ(ReadWithData(c.words), c.read) << shown;
  }
}

TEST(SameFile, NamesThatLeadToOneFile) {
  const testing::ScopedTempDir temp;
  const std::string& dir = temp.Path();
  testing::WriteFileBytes(dir + "/run.cst", "1");
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {dir + "/run.cst", dir + "/run.cst", true},
      {dir + "/run.cst", dir + "//./run.cst", true},
      {dir + "/boot.res", dir + "/x/../boot.res", true},  // neither exists
      {dir + "/run.cst", dir + "/run.dat", false},
      {dir + "/run.cst", dir + "/RUN.cst", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameFile(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(TemporaryNameFor, ShortHiddenAndNewBesideTheFile) {
  // The base name of the file does not count: a name of the longest legal
  // length still leaves room for the temporary one.
  const std::string prefix = ".fit-" + std::to_string(::getpid()) + "-";
  const std::string longest(255, 'n');
  struct Case {
    std::string path, folder;
  };
  const Case cases[] = {
      {"fits.csv", ""}, {"out/p.svg", "out/"}, {"/a/b/c", "/a/b/"}, {longest, ""}};
  std::set<std::string> seen;
  for (const Case& c : cases) {
    const std::string name = TemporaryNameFor(c.path);
    ASSERT_EQ(name.compare(0, c.folder.size() + prefix.size(), c.folder + prefix), 0) << name;
    EXPECT_LE(name.size() - c.folder.size(), 40u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    EXPECT_TRUE(seen.insert(name.substr(c.folder.size())).second) << name;
  }
}

}  // namespace
}  // namespace fit
