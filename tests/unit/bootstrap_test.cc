// Tests of the bootstrap (bootfit/bootstrap.h): the draws of a replicate, the
// account of the replicate fits and the spreads, one whole call in-process,
// and the real program at the counter's limit and stopped by Ctrl-C.
// The console output and boot.res of ordinary runs are covered by the
// end-to-end cases tests/e2e/cases/bootfit_*.
#include "bootfit/bootstrap.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/random.h"
#include "fitproblem/plateau_model.h"
#include "simplex/simplex.h"
#include "tests/support/fit_setups.h"
#include "tests/support/run_program.h"

namespace fit {
namespace {

// SeedFromClock at 13:45:30.25 gives 504958253, the seed of every test here.
constexpr std::uint32_t SEED_AT_FIXED_CLOCK = 504958253u;
TimeReading FixedClock() { return TimeReading{13, 45, 30, 25}; }

// Point k holds (k, 100 + k, 1000 + k), so a drawn copy shows its origin and
// that all three columns came along.
DataSet NumberedPoints() {
  DataSet full;
  for (int k = 1; k <= MAX_POINTS; ++k) full[k] = DataPoint{{Extended(k), 100.0L + k, 1000.0L + k}};
  return full;
}

std::vector<int> DrawnIndices(const DataSet& replicate, int m) {
  std::vector<int> indices;
  for (int j = 1; j <= m; ++j) {
    const DataPoint& point = replicate[j];
    const int k = static_cast<int>(point[1]);
    EXPECT_EQ(point[2], 100.0L + k) << "point " << j;
    EXPECT_EQ(point[3], 1000.0L + k) << "point " << j;
    indices.push_back(k);
  }
  return indices;
}

struct DrawCase {
  int m;
  std::vector<std::vector<int>> replicates;  // indices drawn, in point order
  std::uint32_t seedAfter;                   // after replicates x m steps
};

// Computed apart from the program with exact rationals:
// k = floor(1 + m * |s| / 2^31) for each new seed s of the sequence.
const DrawCase DRAW_CASES[] = {
    {1, {{1}, {1}, {1}}, 1473861400u},
    {2, {{2, 2}, {2, 2}, {1, 2}}, 1549882071u},
    {6, {{4, 5, 5, 4, 3, 5}, {4, 1, 1, 4, 4, 4}, {3, 4, 5, 3, 5, 3}}, 3378742939u},
    {7, {{5, 5, 5, 4, 3, 6, 5}, {1, 1, 4, 5, 5, 3, 5}}, 2893373295u},
};

TEST(BootstrapDraw, IndicesAndGeneratorStepsFromTheFixedSeed) {
  const DataSet full = NumberedPoints();
  for (const DrawCase& c : DRAW_CASES) {
    Random generator(SEED_AT_FIXED_CLOCK);
    DataSet replicate;
    replicate.fill(DataPoint{{-1.0L, -1.0L, -1.0L}});
    for (const std::vector<int>& expected : c.replicates) {
      DrawReplicate(full, c.m, generator, replicate);
      EXPECT_EQ(DrawnIndices(replicate, c.m), expected) << "m = " << c.m;
      // Nothing beyond point m is written.
      EXPECT_EQ(replicate[c.m + 1][1], -1.0L) << "m = " << c.m;
    }
    // Exactly m generator steps per replicate, no more and no fewer.
    EXPECT_EQ(generator.Seed(), c.seedAfter) << "m = " << c.m;
  }
}

TEST(BootstrapDraw, RandomOneDrawsTheLastPoint) {
  // 2796574515 is the seed before 2^31, the one seed whose successor makes
  // NextRandom give exactly 1; the formula would then name point m + 1.
  const DataSet full = NumberedPoints();
  for (const int m : {5, MAX_POINTS}) {
    Random generator(2796574515u);
    DataSet replicate;
    DrawReplicate(full, m, generator, replicate);
    EXPECT_EQ(replicate[1][1], Extended(m)) << "m = " << m;
  }
}

// Points 1..10 in three groups of 3, 5 and 2 (column 3 the group's number):
// every drawn point comes from its own place's group, so each replicate
// keeps every group's size; the generator takes one step per point; and one
// group of all points draws what the plain draw draws.
TEST(BootstrapDraw, WithinGroupsKeepsEveryGroupsPointsInItsPlaces) {
  DataSet full;
  const int group[] = {1, 1, 1, 2, 2, 2, 2, 2, 3, 3};
  for (int k = 1; k <= 10; ++k)
    full[k] = DataPoint{{Extended(k), 100.0L + k, Extended(group[k - 1])}};
  Random generator(SEED_AT_FIXED_CLOCK);
  Random plain(SEED_AT_FIXED_CLOCK);
  std::vector<int> seen(11, 0);
  for (int r = 0; r < 200; ++r) {
    DataSet replicate;
    DrawReplicate(full, 10, generator, replicate, 3);
    for (int j = 1; j <= 10; ++j) {
      const int k = static_cast<int>(replicate[j][1]);
      ASSERT_GE(k, 1);
      ASSERT_LE(k, 10);
      EXPECT_EQ(replicate[j][2], 100.0L + k);
      EXPECT_EQ(group[k - 1], group[j - 1]) << "point " << j << " drew " << k;
      ++seen[static_cast<std::size_t>(k)];
    }
    for (int j = 1; j <= 10; ++j) plain.NextRandom();
  }
  EXPECT_EQ(generator.Seed(), plain.Seed());
  for (int k = 1; k <= 10; ++k) EXPECT_GT(seen[static_cast<std::size_t>(k)], 0) << k;

  DataSet one = NumberedPoints();
  for (int k = 1; k <= MAX_POINTS; ++k) one[k][3] = 1.0L;
  for (const int m : {1, 7, MAX_POINTS}) {
    Random a(SEED_AT_FIXED_CLOCK), b(SEED_AT_FIXED_CLOCK);
    DataSet grouped, ungrouped;
    for (int r = 0; r < 3; ++r) {
      DrawReplicate(one, m, a, grouped, 3);
      DrawReplicate(one, m, b, ungrouped);
      for (int j = 1; j <= m; ++j) ASSERT_EQ(grouped[j], ungrouped[j]) << "m = " << m;
    }
  }
  // The generator's one value of exactly 1 draws the group's last point.
  Random last(2796574515u);
  DataSet replicate;
  DrawReplicate(full, 10, last, replicate, 3);
  EXPECT_EQ(replicate[1][1], 3.0L);
}

ParamVector Vector(std::initializer_list<Extended> values) {
  ParamVector v;
  int i = 1;
  for (const Extended x : values) v[i++] = x;
  return v;
}

struct ReplicateFit {
  ParamVector fit;
  std::int32_t iterations;
};

// One parameter, so slots 1 and 2 count; slot 3 must stay out of the sums.
// The deviations are taken from the full-data fit (1, 10), not from the mean
// of the replicates: with the mean the spreads would come out smaller.
TEST(BootstrapAccount, SumsOfFittedReplicatesOnly) {
  const ParamVector bestFit = Vector({1.0L, 10.0L, 0.0L});
  const std::int32_t limit = 50;
  const ReplicateFit fits[] = {
      {Vector({2.0L, 12.0L, 99.0L}), 20},
      {Vector({4.0L, 10.0L, 99.0L}), 49},
      {Vector({100.0L, 100.0L, 99.0L}), 50},  // used up the limit: counted out
      {Vector({2.0L, 9.0L, 99.0L}), 1},
  };
  ParamVector sums;
  std::int32_t fitted = 4;
  std::vector<bool> outcomes;
  for (const ReplicateFit& r : fits)
    outcomes.push_back(AccountReplicate(bestFit, r.fit, 1, r.iterations, limit, sums, fitted));
  EXPECT_EQ(outcomes, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(fitted, 3);
  EXPECT_EQ(sums[1], 1.0L + 9.0L + 1.0L);
  EXPECT_EQ(sums[2], 4.0L + 0.0L + 1.0L);
  EXPECT_EQ(sums[3], 0.0L);

  ParamVector spread = Vector({-1.0L, -1.0L, 7.0L});
  ComputeSpreads(sums, 1, fitted, spread);
  EXPECT_EQ(spread[1], std::sqrt(11.0L / 2.0L));
  EXPECT_EQ(spread[2], std::sqrt(5.0L / 2.0L));
  EXPECT_EQ(spread[3], 7.0L);  // beyond slot n + 1 nothing is written
}

TEST(BootstrapAccount, LimitBelowOneNeverCountsOut) {
  // The count of a finished fit is at least 1, so it never equals a limit of
  // 0 or below: only the spread test ended such a search.
  const ParamVector bestFit = Vector({1.0L, 1.0L});
  for (const std::int32_t limit : {0, -5}) {
    ParamVector sums;
    std::int32_t fitted = 1;
    EXPECT_TRUE(AccountReplicate(bestFit, Vector({3.0L, 1.0L}), 1, 1, limit, sums, fitted));
    EXPECT_EQ(fitted, 1);
    EXPECT_EQ(sums[1], 4.0L);
  }
}

struct SpreadCase {
  std::int32_t fitted;
  bool hasSpread;
  Extended first;  // spread of slot 1 from a sum of 36
};

TEST(BootstrapSpreads, DivisorIsFittedLessParameters) {
  // Two parameters, three slots.  No more fitted replicates than parameters
  // gives 0 in every slot, never a division by zero or a root of a negative.
  const SpreadCase cases[] = {
      {6, true, 3.0L},  {3, true, 6.0L},  {2, false, 0.0L},
      {1, false, 0.0L}, {0, false, 0.0L}, {-4, false, 0.0L},
  };
  const ParamVector sums = Vector({36.0L, 9.0L, 0.0L});
  for (const SpreadCase& c : cases) {
    ClearArithmeticFaults();
    ParamVector spread = Vector({-1.0L, -1.0L, -1.0L, 5.0L});
    EXPECT_EQ(HasSpread(c.fitted, 2), c.hasSpread) << c.fitted;
    ComputeSpreads(sums, 2, c.fitted, spread);
    EXPECT_EQ(spread[1], c.first) << c.fitted;
    EXPECT_EQ(spread[2], c.hasSpread ? std::sqrt(9.0L / (c.fitted - 2)) : 0.0L) << c.fitted;
    EXPECT_EQ(spread[3], 0.0L) << c.fitted;
    EXPECT_EQ(spread[4], 5.0L) << c.fitted;
    EXPECT_EQ(PendingArithmeticFault(), 0) << c.fitted;
  }
}

TEST(BootstrapBootLine, EverySlotInWidth13AndABlank) {
  // The last field, the objective value, is followed by its blank as well.
  EXPECT_EQ(FormatBootLine(Vector({1234.5678L, -0.000123456L, 0.0L}), 2),
            " 1.2346E+0003 -1.2346E-0004  0.0000E+0000 ");
  EXPECT_EQ(FormatBootLine(Vector({7.0L, 0.5L, 3.0L}), 1), " 7.0000E+0000  5.0000E-0001 ");
}

// The plateau problem of the end-to-end cases: six points, guesses (4.5, 7).
// The fit of the bootstrap calls below: the plateau model on six points.
const FitSpec PLATEAU_FIT = testing::TwoColumnFit(PLATEAU_MODEL, 2, 6, 500, 1e-8L);

DataSet PlateauPoints() {
  const Extended xy[6][2] = {{3.0L, 1.21L}, {4.0L, 2.05L}, {5.0L, 3.1L},
                             {6.0L, 3.9L},  {7.0L, 4.3L},  {9.0L, 4.6L}};
  DataSet points;
  for (int k = 1; k <= 6; ++k) points[k] = DataPoint{{xy[k - 1][0], xy[k - 1][1], 0.0L}};
  return points;
}

// True when `line` is `slots` fields " d.ddddE+dddd" (a blank or "-" first,
// "+" or "-" after the E), each followed by one blank.
bool IsBootLine(const std::string& line, int slots) {
  // b: a blank or "-", s: "+" or "-", d: a digit; anything else stands for itself.
  constexpr std::string_view FORM = "bd.ddddEsdddd ";
  if (line.size() != FORM.size() * static_cast<std::size_t>(slots)) return false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    const char f = FORM[i % FORM.size()];
    const bool ok = f == 'd'   ? c >= '0' && c <= '9'
                    : f == 'b' ? c == ' ' || c == '-'
                    : f == 's' ? c == '+' || c == '-'
                               : c == f;
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  EXPECT_EQ(start, bytes.size()) << "a part line at the end";
  return lines;
}

// A whole call in a fresh folder, with the clock fixed for the seed.
class BootstrapCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearArithmeticFaults();
    oldClock_ = SetClockSource(FixedClock);
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    home_ = here;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    SetClockSource(oldClock_);
    EXPECT_EQ(::chdir(home_.c_str()), 0);
  }

  // Bootstrap with its report kept in `report_`; returns the generator as
  // the bootstrap started it.
  Random QuietBootstrap(const DataSet& points, ParamVector& bestFit, ParamVector& spread,
                        std::int32_t& replicateCount) {
    BootstrapChoices choices;
    choices.report = &report_;
    const BootstrapResult result =
        Bootstrap(PLATEAU_FIT, points, bestFit, spread, replicateCount, choices);
    replicateCount = result.fitted;
    return result.start;
  }

  StringSink report_;

  testing::ScopedTempDir temp_;
  const std::string& dir_ = temp_.Path();

 private:
  ClockSource oldClock_ = nullptr;
  std::string home_;
};

TEST_F(BootstrapCall, FullFitThenOneLinePerReplicate) {
  const DataSet points = PlateauPoints();
  ParamVector start = Vector({4.5L, 7.0L});
  // Slots beyond n + 1 travel with the whole full-data fit into every
  // replicate's start and so into the working vector.
  for (int i = 4; i <= MAX_PARAMS; ++i) start[i] = 0.25L * i;
  testing::WriteFileBytes(dir_ + "/boot.res", "an earlier run\r\n");

  const ParamVector expectedFit = SimplexFit(PLATEAU_FIT, points, start).vector;

  ParamVector bestFit = start;
  ParamVector spread;
  std::int32_t replicateCount = 4;
  const Random generator = QuietBootstrap(points, bestFit, spread, replicateCount);

  EXPECT_EQ(bestFit, expectedFit);  // the full-data fit draws nothing
  // Seeded from the clock.
  EXPECT_EQ(generator.Seed(), SEED_AT_FIXED_CLOCK);
  EXPECT_EQ(replicateCount, 4);
  for (int i = 1; i <= 3; ++i) EXPECT_GT(spread[i], 0.0L) << i;
  for (int i = 4; i <= MAX_PARAMS; ++i) EXPECT_EQ(spread[i], 0.25L * i) << i;

  const std::vector<std::string> lines = Lines(testing::ReadFileBytes(dir_ + "/boot.res"));
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) EXPECT_TRUE(IsBootLine(line, 3)) << line;
  // The report: the full-data block, then one block per replicate, each
  // with its slots and its iterations.
  const std::vector<std::string> report = Lines(report_.Text());
  ASSERT_EQ(report.size(), 5u * 5u);
  EXPECT_EQ(report[0], " best fit:");
  EXPECT_EQ(report[5], "bootstrapped set #   1 of    4 : parameters are");
  EXPECT_EQ(report[20], "bootstrapped set #   4 of    4 : parameters are");
  EXPECT_EQ(report[24].substr(0, 8), "it took ");
}

TEST_F(BootstrapCall, NoReplicatesLeavesBootResEmpty) {
  // A negative count draws nothing, as 0 does.
  for (const std::int32_t requested : {0, -3}) {
    testing::WriteFileBytes(dir_ + "/boot.res", "an earlier run\r\n");
    ParamVector bestFit = Vector({4.5L, 7.0L});
    ParamVector spread;
    std::int32_t replicateCount = requested;
    EXPECT_EQ(QuietBootstrap(PlateauPoints(), bestFit, spread, replicateCount).Seed(),
              SEED_AT_FIXED_CLOCK)
        << requested;
    EXPECT_EQ(replicateCount, 0) << requested;
    EXPECT_EQ(spread, ParamVector{}) << requested;
    EXPECT_EQ(testing::ReadFileBytes(dir_ + "/boot.res"), "") << requested;
  }
}

// A fresh folder holding a problem of its own as run.cst and run.dat, for
// the real program.
struct ProblemDir : testing::ScopedTempDir {
  ProblemDir(const std::string& cst, const std::string& dat) {
    testing::WriteFileBytes(Path() + "/run.cst", cst);
    testing::WriteFileBytes(Path() + "/run.dat", dat);
  }
};

std::string BootFit() { return testing::BuildDir() + "/bin/bootfit"; }

TEST(BootstrapProgram, DrawsTheLargestCountTheCounterHolds) {
  // One iteration per fit keeps 32767 replicates quick; none of them fits.
  const ProblemDir problem("1 1e-8 4.5 7.0\n", "3.0 1.21\n4.0 2.05\n");
  const std::string& dir = problem.Path();
  const testing::ProgramRun run =
      testing::RunProgram(BootFit(), {"run", "32767"}, dir, {"FIT_CLOCK=13:45:30.25"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("\r\nbootstrapped set #32767 of 32767 : parameters are\r\n"),
            std::string::npos);
  EXPECT_TRUE(
      run.out.ends_with("\r\nfraction fitting: 0.000 %\r\n"
                        "too few fitted replicates for a spread\r\n"))
      << run.out.substr(run.out.size() - 200);
  EXPECT_EQ(Lines(testing::ReadFileBytes(dir + "/boot.res")).size(), 32767u);
}

// Starts `program` in `dir` with standard output to dir/stdout (or to
// `outFd`) and BOOTFIT_THREADS set to `threads`; the pid.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& dir, const std::string& threads, int outFd = -1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    testing::DefaultBreakSignals();
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    const int out = outFd >= 0 ? outFd : ::open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, STDOUT_FILENO);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::setenv("FIT_CLOCK", "13:45:30.25", 1);
    ::setenv("BOOTFIT_THREADS", threads.c_str(), 1);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(BootstrapProgram, BreakKeepsEveryWrittenLineWhole) {
  // 400 points make each replicate fit take a while, so the break lands in
  // the middle of the bootstrap, during a fit or between two.
  std::string dat;
  for (int k = 1; k <= 400; ++k) {
    const double x = 2.0 + k * 0.02;
    dat += std::to_string(x) + " " +
           std::to_string(4.5 - std::log10(1.0 + std::pow(10.0, 7.0 - x)) + 0.01 * std::sin(k)) +
           "\n";
  }
  // The sequential loop and the parallel one (whatever the machine has: the
  // variable only lowers the count, so on one processor both are sequential).
  for (const std::string threads : {"1", "4"}) {
    SCOPED_TRACE("BOOTFIT_THREADS=" + threads);
    const ProblemDir problem("500\n1e-8\n4.5\n7.0\n", dat);
    const std::string& dir = problem.Path();
    const pid_t pid = Spawn(BootFit(), {"run", "32767"}, dir, threads);
    ASSERT_GT(pid, 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (CountOf(testing::ReadFileBytes(dir + "/boot.res"), "\r\n") < 3 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 255);

    const std::string out = testing::ReadFileBytes(dir + "/stdout");
    const std::vector<std::string> lines = Lines(testing::ReadFileBytes(dir + "/boot.res"));
    ASSERT_GE(lines.size(), 3u);
    ASSERT_LT(lines.size(), 32767u) << "the run ended before the break";
    for (const std::string& line : lines) EXPECT_TRUE(IsBootLine(line, 3)) << line;
    // Each replicate whose line reached boot.res was reported, and no other.
    EXPECT_EQ(CountOf(out, "bootstrapped set #"), lines.size());
    EXPECT_EQ(out.find("fraction fitting"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\r\n"));
    // A break during a fit is reported by the fit's own handler as the last
    // line; one between two console lines ends the run without a line.
    const std::string abnormal = "\r\nabnormal exit from simplex procedure, error 255\r\n";
    const std::size_t at = out.find("abnormal exit");
    if (at != std::string::npos) {
      EXPECT_TRUE(out.ends_with(abnormal)) << out.substr(at);
    }
  }
}

// A plateau of 40 points, quick to fit.
std::string SmallPlateau() {
  std::string dat;
  for (int k = 1; k <= 40; ++k) {
    const double x = 2.0 + k * 0.15;
    dat += std::to_string(x) + " " +
           std::to_string(4.5 - std::log10(1.0 + std::pow(10.0, 7.0 - x)) + 0.01 * std::sin(k)) +
           "\n";
  }
  return dat;
}

TEST(BootstrapProgram, FileSizeLimitStopsWith101AndKeepsWholeLines) {
  struct LimitCase {
    const char* what;
    const char* blocks;  // the limit in blocks of 1024 bytes
    bool stdoutToFile;
  };
  const LimitCase cases[] = {
      {"boot.res reaches the limit", "4", false},
      {"the standard output, a file, reaches the limit", "16", true},
  };
  for (const LimitCase& c : cases) {
    const ProblemDir problem("500\n1e-8\n4.5\n7.0\n", SmallPlateau());
    const std::string& dir = problem.Path();
    const std::string command = std::string("ulimit -f ") + c.blocks + " && exec '" + BootFit() +
                                "' run 200" + (c.stdoutToFile ? " >stdout" : "");
    const testing::ProgramRun run =
        testing::RunProgram("/bin/bash", {"-c", command}, dir, {"FIT_CLOCK=13:45:30.25"});
    EXPECT_EQ(run.status, 101) << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    const std::string out = c.stdoutToFile ? testing::ReadFileBytes(dir + "/stdout") : run.out;
    const std::string bootRes = testing::ReadFileBytes(dir + "/boot.res");
    // Only whole lines in either file, each within the limit.
    EXPECT_LE(bootRes.size(), std::stoul(c.blocks) * 1024) << c.what;
    const std::vector<std::string> lines = Lines(bootRes);
    for (const std::string& line : lines) EXPECT_TRUE(IsBootLine(line, 3)) << c.what << line;
    EXPECT_TRUE(out.ends_with("\r\n")) << c.what;
    Lines(out);
    if (c.stdoutToFile) {
      EXPECT_LE(out.size(), std::stoul(c.blocks) * 1024) << c.what;
    } else {
      // Replicates 1..k reached both; the run stopped at k + 1's line.
      EXPECT_EQ(CountOf(out, "bootstrapped set #"), lines.size()) << c.what;
      EXPECT_NE(out.find("\r\nRuntime error 101 at "), std::string::npos) << c.what;
    }
  }
}

TEST(BootstrapProgram, ClosedStandardOutputIsAWriteErrorAndBootResGetsOnlyItsLines) {
  // No file the program opens may take the number of a closed standard
  // descriptor: the console lines would land in it.  1000 replicates fill
  // the console buffer while boot.res is open.
  const std::vector<std::vector<int>> closedSets = {{STDOUT_FILENO}, {0, 1, 2}};
  for (const std::vector<int>& closed : closedSets) {
    const std::string what = "closed: " + std::to_string(closed.size()) + " descriptor(s)";
    const ProblemDir problem("500\n1e-8\n4.5\n7.0\n", SmallPlateau());
    const std::string& dir = problem.Path();
    const std::string program = BootFit();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::setenv("FIT_CLOCK", "13:45:30.25", 1);
      for (const int fd : closed) ::close(fd);
      ::execl(program.c_str(), program.c_str(), "run", "1000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus)) << what;
    // The first console write that fails stops the run.
    EXPECT_EQ(WEXITSTATUS(wstatus), 101) << what;
    const std::vector<std::string> lines = Lines(testing::ReadFileBytes(dir + "/boot.res"));
    EXPECT_FALSE(lines.empty()) << what;
    for (const std::string& line : lines) EXPECT_TRUE(IsBootLine(line, 3)) << what << ": " << line;
  }
}

// Waits until boot.res holds `lines` line ends (or the run ended early).
void WaitForBootLines(const std::string& dir, std::size_t lines) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (CountOf(testing::ReadFileBytes(dir + "/boot.res"), "\r\n") < lines &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(BootstrapProgram, TerminationSignalsEndByThatSignalAfterWholeLines) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    for (const char* threads : {"1", "4"}) {
      const std::string what = std::string(::strsignal(signal)) + " on " + threads;
      const ProblemDir problem("500\n1e-8\n4.5\n7.0\n", SmallPlateau());
      const std::string& dir = problem.Path();
      const pid_t pid = Spawn(BootFit(), {"run", "32767"}, dir, threads);
      ASSERT_GT(pid, 0);
      WaitForBootLines(dir, 3);
      ASSERT_EQ(::kill(pid, signal), 0);
      int wstatus = 0;
      ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
      // Shells and supervisors see the signal, not an exit status.
      ASSERT_TRUE(WIFSIGNALED(wstatus)) << what << ": status " << wstatus;
      EXPECT_EQ(WTERMSIG(wstatus), signal) << what;
      const std::string out = testing::ReadFileBytes(dir + "/stdout");
      const std::vector<std::string> lines = Lines(testing::ReadFileBytes(dir + "/boot.res"));
      ASSERT_GE(lines.size(), 3u) << what;
      ASSERT_LT(lines.size(), 32767u) << what << ": the run ended before the signal";
      for (const std::string& line : lines) EXPECT_TRUE(IsBootLine(line, 3)) << what << line;
      // Every replicate in boot.res was shown: no buffered line was lost.
      EXPECT_EQ(CountOf(out, "bootstrapped set #"), lines.size()) << what;
      EXPECT_TRUE(out.ends_with("\r\n")) << what;
    }
  }
}

TEST(BootstrapProgram, BreakOnAFullPipeGivesAReaderEveryWholeLine) {
  // The reader of the pipe is slow: the pipe is full and the program blocked
  // in a write when the signal comes, and the reader reads on after it.
  struct SignalCase {
    int signal;
    const char* threads;
  };
  for (const SignalCase c : {SignalCase{SIGINT, "1"}, SignalCase{SIGTERM, "4"}}) {
    const std::string what = std::string(::strsignal(c.signal)) + " on " + c.threads;
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    const int full = ::fcntl(pipeEnds[1], F_GETPIPE_SZ) - 256;
    const ProblemDir problem("500\n1e-8\n4.5\n7.0\n", SmallPlateau());
    const std::string& dir = problem.Path();
    const pid_t pid = Spawn(BootFit(), {"run", "32767"}, dir, c.threads, pipeEnds[1]);
    ASSERT_GT(pid, 0);
    ::close(pipeEnds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int queued = 0;
    while ((::ioctl(pipeEnds[0], FIONREAD, &queued) != 0 || queued < full) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::kill(pid, c.signal), 0);
    std::string out;
    char bytes[1 << 16];
    for (ssize_t n; (n = ::read(pipeEnds[0], bytes, sizeof bytes)) != 0;) {
      if (n > 0) out.append(bytes, static_cast<std::size_t>(n));
      if (n < 0 && errno != EINTR) break;
    }
    ::close(pipeEnds[0]);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    if (c.signal == SIGINT) {
      ASSERT_TRUE(WIFEXITED(wstatus)) << what;
      EXPECT_EQ(WEXITSTATUS(wstatus), 255) << what;
    } else {
      ASSERT_TRUE(WIFSIGNALED(wstatus)) << what;
      EXPECT_EQ(WTERMSIG(wstatus), c.signal) << what;
    }
    // Only whole lines, and every replicate in boot.res reached the reader.
    EXPECT_TRUE(out.ends_with("\r\n")) << what << ": ..." << out.substr(out.size() - 40);
    Lines(out);
    const std::vector<std::string> lines = Lines(testing::ReadFileBytes(dir + "/boot.res"));
    ASSERT_LT(lines.size(), 32767u) << what << ": the run ended before the signal";
    EXPECT_EQ(CountOf(out, "bootstrapped set #"), lines.size()) << what;
  }
}

TEST(BootstrapProgram, BreakEndsARunWhoseOutputNobodyReads) {
  for (const char* threads : {"1", "4"}) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    const int capacity = ::fcntl(pipeEnds[1], F_GETPIPE_SZ);
    const ProblemDir problem("500\n1e-8\n4.5\n7.0\n", SmallPlateau());
    const std::string& dir = problem.Path();
    const pid_t pid = Spawn(BootFit(), {"run", "32767"}, dir, threads, pipeEnds[1]);
    ASSERT_GT(pid, 0);
    ::close(pipeEnds[1]);
    // The pipe fills and is never read: the program's next write waits.  It
    // writes whole lines to a pipe, so the pipe fills to within a line.
    const int full = capacity - 256;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int queued = 0;
    while ((::ioctl(pipeEnds[0], FIONREAD, &queued) != 0 || queued < full) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (queued < full) ::kill(pid, SIGKILL);
    ASSERT_GE(queued, full) << threads;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    // Liveness check: the blocked write is given up and the process ends.
    // Without that it waits on the pipe for ever; the bound is generous.
    int wstatus = 0;
    pid_t ended = 0;
    const auto liveness = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((ended = ::waitpid(pid, &wstatus, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < liveness)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
    }
    ::close(pipeEnds[0]);
    ASSERT_EQ(ended, pid) << threads << ": still blocked on its output after the break";
    ASSERT_TRUE(WIFEXITED(wstatus)) << threads;
    EXPECT_EQ(WEXITSTATUS(wstatus), 255) << threads;
    for (const std::string& line : Lines(testing::ReadFileBytes(dir + "/boot.res")))
      EXPECT_TRUE(IsBootLine(line, 3)) << threads << line;
  }
}

}  // namespace
}  // namespace fit
