// The request of a run: its command line read once into typed fields, with
// the defaults of the options that are not given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bootfit/options.h"
#include "common/temporary_file.h"
#include "curvecalc/options.h"
#include "curvefit/options.h"
#include "tests/support/run_program.h"

namespace fit {
namespace {

// Runs in a temporary folder of its own: the file options reserve their
// temporary files there, and those go when the test ends.
class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char home[4096];
    ASSERT_NE(::getcwd(home, sizeof home), nullptr);
    home_ = home;
    ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
  }
  void TearDown() override {
    RemoveTemporaryFiles();
    EXPECT_EQ(::chdir(home_.c_str()), 0);
  }

  testing::ScopedTempDir dir_;
  std::string home_;
};

TEST_F(RequestTest, BootFitFieldsAndTheirDefaults) {
  const std::string longStem(70, 's');
  struct Case {
    std::vector<std::string> words;
    std::string stem, replicates, title;
    std::optional<std::uint32_t> seed;
    bool quiet, keepFits, levelGiven;
    Extended level;
  } cases[] = {
      {{"run", "200"}, "run", "200", "bootfit: run", std::nullopt, false, false, false, 0.95L},
      {{"run"}, "run", "", "bootfit: run", std::nullopt, false, false, false, 0.95L},
      {{"--seed", "$1F", "--quiet", "run", "5", "--level=0.9", "--title", "T"},
       "run",
       "5",
       "T",
       31u,
       true,
       false,
       true,
       0.9L},
      {{"run", "5", "--summary"},
       "run",
       "5",
       "bootfit: run",
       std::nullopt,
       false,
       true,
       false,
       0.95L},
      {{"run", "5", "--json", "r.json"},
       "run",
       "5",
       "bootfit: run",
       std::nullopt,
       false,
       true,
       false,
       0.95L},
      // The stem is cut to 60 characters, and the default title shows it as
      // the run uses it (as the JSON does); the echo keeps the word.
      {{longStem, "x"},
       std::string(60, 's'),
       "x",
       "bootfit: " + std::string(60, 's'),
       std::nullopt,
       false,
       false,
       false,
       0.95L},
  };
  for (const Case& c : cases) {
    const BootFitRequest request = ReadBootFitOptions(CommandLine(c.words));
    const std::string shown = c.words.front() + " ...";
    EXPECT_EQ(request.stem, c.stem) << shown;
    EXPECT_EQ(request.CommandArgument(1), c.words.front() == "--seed" ? "run" : c.words.front())
        << shown;
    EXPECT_EQ(request.CommandArgument(2), c.replicates) << shown;
    EXPECT_EQ(request.title, c.title) << shown;
    EXPECT_EQ(request.xLabel, "x") << shown;
    EXPECT_EQ(request.seed, c.seed) << shown;
    EXPECT_EQ(request.quiet, c.quiet) << shown;
    EXPECT_EQ(request.KeepFits(), c.keepFits) << shown;
    EXPECT_EQ(request.levelGiven, c.levelGiven) << shown;
    EXPECT_EQ(request.level.level, c.level) << shown;
  }
}

TEST_F(RequestTest, FileOptionsCarryTheirReservedFiles) {
  const CurveFitRequest request = ReadCurveFitOptions(
      CommandLine({"--csv", "t.csv", "run", "--plot=p.svg", "--summary", "--start", "auto"}));
  ASSERT_TRUE(request.csv && request.plot);
  EXPECT_FALSE(request.json);
  EXPECT_EQ(request.csv->Path(), "t.csv");
  EXPECT_EQ(request.plot->Path(), "p.svg");
  EXPECT_NE(request.csv->Slot(), request.plot->Slot());
  EXPECT_TRUE(request.summary);
  EXPECT_TRUE(request.startFromData);
  EXPECT_EQ(request.stem, "run");
  // Reserved, not written: only the two temporary files are there.
  int temporaries = 0;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    temporaries += entry.path().filename().string().starts_with(".fit-");
  EXPECT_EQ(temporaries, 2);
}

TEST_F(RequestTest, CurveCalcLabelsDefaultToItsOwnAxes) {
  const CurveCalcRequest plain = ReadCurveCalcOptions(CommandLine({"run"}));
  EXPECT_EQ(plain.title, "curvecalc: run");
  EXPECT_EQ(plain.xLabel, "x1");
  EXPECT_EQ(plain.yLabel, "model value");
  const CurveCalcRequest given = ReadCurveCalcOptions(CommandLine({"run", "--ylabel", "Y"}));
  EXPECT_EQ(given.yLabel, "Y");
  EXPECT_EQ(given.xLabel, "x1");
}

}  // namespace
}  // namespace fit
